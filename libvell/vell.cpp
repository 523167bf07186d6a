// The media helper library. This part holds the library's state, its stream callbacks and
// the Ogg manager's update thread; the decoders plug into the managers.
#include "libvell/vell.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "libvell/vellstate.h"

namespace vellib {

// Function-local static: created once on first use, with C++ serialising concurrent first calls.
State& TheState() {
  static State s;
  return s;
}

namespace {

void OggThreadMain() {
  State& s = TheState();
  std::unique_lock<std::mutex> lock(s.thread_mutex);
  while (!s.thread_stop) {
    ++s.thread_passes;
    // Cleared before the lock is dropped, so a WakeOggThread arriving during the update leaves it
    // set, and the next wait returns at once instead of missing that wake.
    s.thread_work = false;
    lock.unlock();
    // Runs unlocked so that WakeOggThread and StopThread are not held up by a pass.
    const bool busy = UpdateOggItems();
    lock.lock();
    // Every 10 ms while a movie plays; otherwise asleep until work arrives.
    if (busy)
      s.thread_wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return s.thread_stop; });
    else
      s.thread_wake.wait(lock, [&] { return s.thread_stop || s.thread_work; });
  }
}

void StopThread() {
  State& s = TheState();
  {
    std::lock_guard<std::mutex> lock(s.thread_mutex);
    // Set under the lock before notifying, so the thread cannot miss it between its check and its
    // wait.
    s.thread_stop = true;
  }
  s.thread_wake.notify_all();
  if (s.ogg_thread.joinable()) s.ogg_thread.join();
}

void StartThread() {
  State& s = TheState();
  // A running thread is left alone; after StopThread has joined it, joinable is false and a new
  // one can start.
  if (s.ogg_thread.joinable()) return;
  s.thread_stop = false;
  s.ogg_thread = std::thread(OggThreadMain);
}

}  // namespace

bool UpdateOggItems() {
  State& s = TheState();
  // Holds items_mutex for the whole pass, whether the thread or vellOggmanUpdate called it.
  std::lock_guard<std::mutex> lock(s.items_mutex);
  return UpdateVideos();
}

void WakeOggThread() {
  State& s = TheState();
  {
    std::lock_guard<std::mutex> lock(s.thread_mutex);
    s.thread_work = true;
  }
  s.thread_wake.notify_all();
}

}  // namespace vellib

extern "C" {

int32_t vellVersion(void) { return VELL_LIBRARY_VERSION; }

int32_t vellInit(void* main_window, void* panel, void* module, void* sound_object, VellStreamSizeFn size_fn,
                 VellStreamReadFn read_fn, VellStreamPosFn pos_fn, VellStreamSetPosFn set_pos_fn,
                 VellFpuFn save_fpu, VellFpuFn restore_fpu, int32_t flag) {
  vellib::State& s = vellib::TheState();
  std::lock_guard<std::mutex> lock(s.callback_mutex);
  s.main_window = main_window;
  s.panel = panel;
  s.module = module;
  s.sound_object = sound_object;
  s.size_fn = size_fn;
  s.read_fn = read_fn;
  s.pos_fn = pos_fn;
  s.set_pos_fn = set_pos_fn;
  s.save_fpu = save_fpu;
  s.restore_fpu = restore_fpu;
  s.init_flag = flag;
  s.initialised = true;
  return -1;
}

void vellFinal(void) {
  // The thread is stopped before the items are cleared, so no pass runs over them while they are
  // removed.
  vellib::StopThread();
  vellib::ClearItems();
  vellib::State& s = vellib::TheState();
  std::lock_guard<std::mutex> lock(s.callback_mutex);
  s.initialised = false;
  s.size_fn = nullptr;
  s.read_fn = nullptr;
  s.pos_fn = nullptr;
  s.set_pos_fn = nullptr;
}

void vellOggmanSetUseThread(int32_t use_thread) {
  vellib::State& s = vellib::TheState();
  s.use_thread = use_thread != 0;
  // The thread starts only after vellInit; a request before it, or turning the flag off, stops any
  // running thread.
  if (s.use_thread && s.initialised)
    vellib::StartThread();
  else
    vellib::StopThread();
}

void vellOggmanUpdate(void) {
  // With the update thread running the thread pumps; a caller's pump is then a no-op.
  if (vellib::TheState().use_thread && vellib::TheState().ogg_thread.joinable()) return;
  vellib::UpdateOggItems();
}

}  // extern "C"
