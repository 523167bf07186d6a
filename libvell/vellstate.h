// State of the media helper library shared by its parts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "libvell/vell.h"

namespace vellib {

struct State {
  bool initialised = false;
  void* main_window = nullptr;
  void* panel = nullptr;
  void* module = nullptr;
  void* sound_object = nullptr;
  int32_t init_flag = 0;
  // The player's stream callbacks; every call goes through callback_mutex.
  VellStreamSizeFn size_fn = nullptr;
  VellStreamReadFn read_fn = nullptr;
  VellStreamPosFn pos_fn = nullptr;
  VellStreamSetPosFn set_pos_fn = nullptr;
  VellFpuFn save_fpu = nullptr;
  VellFpuFn restore_fpu = nullptr;
  std::mutex callback_mutex;

  // Ogg manager: the thread (or the player's tick) decodes the frames of the playing movies.
  // With none playing the thread sleeps until WakeOggThread.
  bool use_thread = true;
  std::mutex items_mutex;
  std::thread ogg_thread;
  std::mutex thread_mutex;
  std::condition_variable thread_wake;
  bool thread_stop = false;
  bool thread_work = false;     // a wake request not yet seen by the thread
  uint64_t thread_passes = 0;   // update passes the thread made (read by tests)
};

State& TheState();
// One update pass; true while something needs further passes (a movie plays).
bool UpdateOggItems();
bool UpdateVideos();
// Tells the thread that work may have arrived (an item starts or resumes playing).
void WakeOggThread();
void ClearItems();

}  // namespace vellib
