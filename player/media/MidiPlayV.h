// The MIDI sequencer: sends the events of a TMidiV to a MIDI output port from a 10 ms timer.
// Live runs use a timer thread on the steady clock; headless runs drive every sequencer from the
// game clock (MidiClockTick) so that what is sent, and when, is the same on every run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midiout.h"
#include "player/media/MidiV.h"

namespace vell {

class TSession;
class TMMTimer;

// One session's MIDI timing and ports (TSession::MidiClock): the game clock's time and the
// sequencers it drives, the mapper's port and the port removals told so far.
struct TMidiClockState {
  std::mutex Mutex;
  int64_t Now = 0;
  std::vector<TMMTimer*> Timers;
  std::mutex MapperMutex;
  std::string MapperPort;
  std::atomic<int> PortRemovals{0};
  // The reasons a port could not be opened that were told already (once each).
  std::mutex ToldMutex;
  std::vector<std::string> Told;
};

// The MIDI state of the session of this thread.
TMidiClockState& MidiClock();

// Sequencers created afterwards are driven by the game clock (headless runs) or by their own
// timer thread (false, the default): TSession::MidiGameClock.
bool MidiGameClock();
// Game-clock mode: advances every sequencer's timer to game time `now_ms` (called every frame).
void MidiClockTick(int64_t now_ms);

// The port the MIDI mapper (device -1) opens: the one of that name when it is listed, otherwise
// the first (the synthesizer). Set from the settings of the settings dialog.
void SetMidiMapperPort(const std::string& name);
// The index in names of the mapper's port `wanted` (0 when it is not listed).
int MidiMapperIndex(const std::vector<std::string>& names, const std::string& wanted);

// The MIDI port in use went away (scripted in headless runs; live ports also tell by
// themselves): every sequencer moves to the default port, the built-in synthesizer, and sends it
// the piece's state so far (programs, controllers, system-exclusive messages).
void MidiPortRemoved();

// The sequencer's timer: a callback every interval while enabled and not held.
class TMMTimer {
 public:
  using Callback = std::function<void(int64_t now_ms)>;
  TMMTimer(Callback callback, bool game_clock);
  ~TMMTimer();
  TMMTimer(const TMMTimer&) = delete;
  TMMTimer& operator=(const TMMTimer&) = delete;

  void SetInterval(int ms);
  void SetEnabled(bool on);
  bool Enabled() const;
  void Hold();
  // Holds, then waits until no callback is running.
  void WaitIdle();
  void Release();
  // The timer's clock: the game clock or the steady clock, in milliseconds.
  int64_t Now() const;
  // Game-clock mode: runs the callback for each whole interval up to now_ms.
  void AdvanceTo(int64_t now_ms);
  bool GameClock() const { return game_clock_; }

 private:
  void Run();

  Callback callback_;
  const bool game_clock_;
  TMidiClockState* clock_;  // of the session the timer was made in
  TSession* session_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  int interval_ = 100;
  bool enabled_ = false, held_ = false, running_ = false, terminated_ = false;
  int64_t next_ = 0;  // time of the next callback
  std::thread thread_;
};

class TMidiPlayV : public TMidiV {
 public:
  TMidiPlayV();
  ~TMidiPlayV() override;

  // Opens an output port: -1 the default port (the mapper), otherwise an index of DeviceNames().
  bool Open(int device);
  bool IsOpen() const { return port_ != nullptr; }
  // Why the last Open failed (UTF-8).
  const std::string& OpenError() const { return open_error_; }
  // Stops, reads the file and makes sure of the channel volumes.
  void Load(TStream& stream);
  void Load(const uint8_t* data, size_t size);
  // GM System On as a long message; sent before every start.
  void ResetDevice();
  void PlayFrom(int32_t ms);
  void Stop();
  void Close();
  // Sets controller `controller`'s percentage on every channel (volume: controller 7).
  void SetMaster(int controller, int percent);
  bool IsPlaying() const { return timer_.Enabled(); }
  int32_t Position() const;
  int32_t Length() const;
  void SetRepeat(bool on);
  bool GetRepeat() const;
  bool Finished() const;
  void AllNotesOff();
  // Beats per minute of the last tempo sent (120 before any).
  int Tempo() const;
  // Output ports found at creation.
  const std::vector<std::string>& DeviceNames() const { return device_names_; }
  // The open port (null when closed).
  platform::MidiOut* Port() { return port_.get(); }

 protected:
  void ResetVolumeTable() override;

 private:
  class MixAdapter;
  void Tick(int64_t now);
  void SendEvent(const TMidiMsgEvent& ev, int64_t time);
  void SendBytes(const uint8_t* bytes, size_t n, int64_t time);
  void AllNotesOffLocked(int64_t time);
  void FallBackToDefaultPort(int64_t now);

  mutable std::recursive_mutex cs_;
  size_t index_ = 0;
  int64_t position_ = 0;
  int64_t prev_tick_ = 0;
  bool repeat_ = false;
  uint8_t controllers_[16][128] = {};
  uint8_t master_[16][128];
  int tempo_bpm_ = 120;
  std::vector<std::string> device_names_;
  std::unique_ptr<platform::MidiOut> port_;
  std::unique_ptr<MixAdapter> mix_;
  std::string open_error_;
  int removals_seen_ = 0;  // MidiPortRemoved calls this sequencer has followed
  TMMTimer timer_;
};

}  // namespace vell
