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

  // Ogg manager: items register an update function; the thread (or the player's tick) runs them.
  bool use_thread = true;
  std::mutex items_mutex;
  std::vector<std::function<void()>> ogg_updaters;
  uint64_t update_count = 0;
  std::thread ogg_thread;
  std::mutex thread_mutex;
  std::condition_variable thread_wake;
  bool thread_stop = false;
};

State& TheState();
void UpdateOggItems();
void UpdateVideos();
void ClearItems();

}  // namespace vellib
