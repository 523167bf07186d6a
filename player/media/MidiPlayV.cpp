// The MIDI sequencer and its timer.
#include "player/media/MidiPlayV.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "player/core/session.h"
#include "player/media/mixsource.h"

namespace vell {

namespace {

// Steady-clock milliseconds serve as the live timer's clock and as the deadlines of Run, which
// share the steady clock's epoch.
int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const uint8_t kGmSystemOn[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

}  // namespace

TMidiClockState& MidiClock() { return Session().MidiClock.Ensure(); }

void SetMidiMapperPort(const std::string& name) {
  TMidiClockState& c = MidiClock();
  // The lock is needed because Open reads the mapper name.
  std::lock_guard<std::mutex> lock(c.MapperMutex);
  c.MapperPort = name;
}

int MidiMapperIndex(const std::vector<std::string>& names, const std::string& wanted) {
  auto at = std::find(names.begin(), names.end(), wanted);
  // With names {"A","B"}, "B" gives 1 and an unlisted name gives 0.
  return at == names.end() ? 0 : static_cast<int>(at - names.begin());
}

bool MidiGameClock() { return Session().MidiGameClock; }

void MidiClockTick(int64_t now_ms) {
  TMidiClockState& c = MidiClock();
  std::vector<TMMTimer*> timers;
  {
    // The list is copied under the lock and the callbacks run after it is released, so they can
    // take the same mutex (Now does) without blocking on it.
    std::lock_guard<std::mutex> lock(c.Mutex);
    c.Now = now_ms;
    timers = c.Timers;
  }
  // Game-clock timers are created, advanced and destroyed on the main thread only.
  for (TMMTimer* t : timers) t->AdvanceTo(now_ms);
}

// ---------------------------------------------------------------- TMMTimer

TMMTimer::TMMTimer(Callback callback, bool game_clock)
    : callback_(std::move(callback)), game_clock_(game_clock), clock_(&MidiClock()), session_(&Session()) {
  // A game-clock timer has no thread; MidiClockTick drives it through the session's list until the
  // destructor takes it out.
  if (game_clock_) {
    std::lock_guard<std::mutex> lock(clock_->Mutex);
    clock_->Timers.push_back(this);
  } else {
    // The callbacks run with the timer's session bound (its mix sources, its ports).
    thread_ = std::thread([this] {
      TSessionScope bound(*session_);
      Run();
    });
  }
}

TMMTimer::~TMMTimer() {
  if (game_clock_) {
    std::lock_guard<std::mutex> lock(clock_->Mutex);
    clock_->Timers.erase(std::remove(clock_->Timers.begin(), clock_->Timers.end(), this), clock_->Timers.end());
    return;
  }
  {
    // Run checks terminated_ in both of its waits, so the notify wakes it and the join returns.
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

int64_t TMMTimer::Now() const {
  if (!game_clock_) return SteadyMs();
  std::lock_guard<std::mutex> lock(clock_->Mutex);
  return clock_->Now;
}

void TMMTimer::SetInterval(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The interval is at least 1 ms, since AdvanceTo relies on next_ moving forward to end its loop.
  interval_ = std::max(1, ms);
}

void TMMTimer::SetEnabled(bool on) {
  int64_t now = Now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a switch from off to on schedules the first callback, one interval ahead: now 5000 with
    // interval 10 gives 5010. Enabling again while on keeps the schedule.
    if (on && !enabled_) next_ = now + interval_;
    enabled_ = on;
  }
  cv_.notify_all();
}

bool TMMTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void TMMTimer::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void TMMTimer::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Setting held_ first makes Run and AdvanceTo skip further callbacks while this waits.
  held_ = true;
  // A callback waiting here for itself (a tick that stops the sequence) would never end.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  // In game-clock mode running_ is never set, so this returns at once.
  idle_cv_.wait(lock, [this] { return !running_; });
}

void TMMTimer::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
}

void TMMTimer::AdvanceTo(int64_t now_ms) {
  for (;;) {
    int64_t at;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // With next_ 100, interval 10 and now 125, the loop calls back at 100, 110 and 120, leaving
      // next_ at 130.
      if (!enabled_ || held_ || next_ > now_ms) return;
      at = next_;
      next_ += interval_;
    }
    // The callback runs without mutex_, so it may call the timer's own methods.
    callback_(at);
  }
}

void TMMTimer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return terminated_ || enabled_; });
    if (terminated_) return;
    // next_ holds steady-clock milliseconds, so it converts straight to a steady_clock deadline.
    auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(next_));
    // A true predicate means the timer was disabled or terminated while waiting, so the loop
    // starts over.
    if (cv_.wait_until(lock, deadline, [this] { return terminated_ || !enabled_; })) continue;
    int64_t now = SteadyMs();
    // Steps stay on the interval grid; after a stall the next step is one interval from now.
    next_ = std::max(next_ + interval_, now + 1);
    // While held, the schedule still advances but no callback runs.
    if (held_) continue;
    // The running_ flag lets WaitIdle wait for this call to end while mutex_ is released.
    running_ = true;
    lock.unlock();
    callback_(now);
    lock.lock();
    running_ = false;
    idle_cv_.notify_all();
  }
}

// ---------------------------------------------------------------- TMidiPlayV

// Renders a synthesizer port into the player's mix.
class TMidiPlayV::MixAdapter : public IMixSource {
 public:
  // Registration lasts as long as the adapter, so resetting mix_ before port_ stops the mixer
  // pulling from a port that is about to go.
  explicit MixAdapter(platform::MidiOut* port) : port_(port) { RegisterMixSource(this); }
  ~MixAdapter() override { UnregisterMixSource(this); }
  void MixInto(int32_t* acc, int frames) override { port_->MixInto(acc, frames); }

 private:
  platform::MidiOut* port_;
};

// timer_ is the last member, so it is built after everything its callback uses and destroyed
// first, joining its thread.
TMidiPlayV::TMidiPlayV() : timer_([this](int64_t now) { Tick(now); }, MidiGameClock()) {
  // Ticks come every 10 ms.
  timer_.SetInterval(10);
  for (const platform::MidiPortInfo& p : platform::MidiOutPorts()) device_names_.push_back(p.name);
  // Every master percentage starts at 100, which passes controller values through unchanged.
  for (auto& row : master_) std::fill(std::begin(row), std::end(row), uint8_t{100});
}

TMidiPlayV::~TMidiPlayV() { Close(); }

bool TMidiPlayV::Open(int device) {
  Close();
  // For the mapper, a named port is looked up by index. With no name set, the negative device goes
  // to OpenMidiOut as it is.
  if (device < 0) {
    TMidiClockState& c = MidiClock();
    std::lock_guard<std::mutex> lock(c.MapperMutex);
    if (!c.MapperPort.empty()) device = MidiMapperIndex(device_names_, c.MapperPort);
  }
  std::unique_ptr<platform::MidiOut> port = platform::OpenMidiOut(device, open_error_);
  if (!port) {
    // Said once per reason: music stays silent, and the terminal tells why (for example which
    // package brings a SoundFont).
    TMidiClockState& c = MidiClock();
    std::lock_guard<std::mutex> lock(c.ToldMutex);
    // Each distinct error text is printed once per session.
    if (std::find(c.Told.begin(), c.Told.end(), open_error_) == c.Told.end()) {
      c.Told.push_back(open_error_);
      std::fprintf(stderr, "vellplayer: MIDI: %s\n", open_error_.c_str());
    }
  }
  std::lock_guard<std::recursive_mutex> lock(cs_);
  port_ = std::move(port);
  // Only removals counted after this open make Tick fall back.
  removals_seen_ = MidiClock().PortRemovals.load();
  // An adapter is made only for ports that render audio themselves.
  if (port_ && port_->RendersAudio()) mix_ = std::make_unique<MixAdapter>(port_.get());
  return port_ != nullptr;
}

void TMidiPlayV::Load(TStream& stream) {
  // Stopping first keeps the timer callback out of the event list while it is replaced.
  Stop();
  std::lock_guard<std::recursive_mutex> lock(cs_);
  ReadSmf(stream);
  index_ = 0;
  position_ = 0;
}

void TMidiPlayV::Load(const uint8_t* data, size_t size) {
  Stop();
  std::lock_guard<std::recursive_mutex> lock(cs_);
  ReadSmf(data, size);
  index_ = 0;
  position_ = 0;
}

void TMidiPlayV::ResetVolumeTable() {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  for (auto& row : controllers_) row[7] = 127;
}

void TMidiPlayV::ResetDevice() {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  SendBytes(kGmSystemOn, sizeof kGmSystemOn, timer_.Now());
}

void TMidiPlayV::PlayFrom(int32_t ms) {
  // WaitIdle holds the timer and waits out a running tick before it is disabled.
  timer_.WaitIdle();
  timer_.SetEnabled(false);
  {
    std::lock_guard<std::recursive_mutex> lock(cs_);
    int64_t now = timer_.Now();
    size_t target = 0;
    // With events at 0, 500 and 1000, seeking to 700 lands on the event at 500. A time past the
    // end, or before the first event, lands on index 0.
    auto exact = std::find_if(events_.begin(), events_.end(), [ms](const TMidiMsgEvent& e) { return e.time == ms; });
    if (exact != events_.end()) {
      target = static_cast<size_t>(exact - events_.begin());
    } else {
      auto later = std::find_if(events_.begin(), events_.end(), [ms](const TMidiMsgEvent& e) { return e.time > ms; });
      if (later != events_.end() && later != events_.begin()) target = static_cast<size_t>(later - events_.begin()) - 1;
    }
    // A backward seek silences notes and chases from the beginning. A forward seek silences notes
    // and chases on from the current index; the same index changes nothing.
    if (target < index_) {
      AllNotesOffLocked(now);
      index_ = 0;
      position_ = 0;
    } else if (target > index_) {
      AllNotesOffLocked(now);
    }
    // Chase: everything but the notes, so the new position starts with its controllers,
    // programs and system-exclusive state.
    for (; index_ < target && index_ < events_.size(); ++index_) {
      const TMidiMsgEvent& ev = events_[index_];
      position_ = ev.time;
      if (ev.kind == MK_NOTEON || ev.kind == MK_NOTEOFF) continue;
      SendEvent(ev, now);
      // The pause after a GS reset happens only in live runs, so game-clock runs stay the same
      // every time.
      if (ev.kind == MK_GSRESET && !timer_.GameClock()) platform::SleepMs(10);
    }
    // The first tick after the seek measures elapsed time from here.
    prev_tick_ = timer_.Now();
  }
  timer_.Release();
  timer_.SetEnabled(true);
}

void TMidiPlayV::Stop() {
  // A stopped sequencer is left alone, with no notes-off sent.
  if (!timer_.Enabled()) return;
  timer_.WaitIdle();
  timer_.SetEnabled(false);
  timer_.Release();
  if (!timer_.GameClock()) platform::SleepMs(1);
  AllNotesOff();
}

void TMidiPlayV::Close() {
  Stop();
  // Holding and disabling keeps any callback from running while the port is taken away.
  timer_.Hold();
  timer_.SetEnabled(false);
  std::unique_ptr<platform::MidiOut> port;
  {
    std::lock_guard<std::recursive_mutex> lock(cs_);
    if (port_) ResetDevice();
    mix_.reset();  // the mixer stops pulling before the port goes
    // The moved port is destroyed only when the function returns, after the timer is released.
    port = std::move(port_);
  }
  timer_.Release();
}

void TMidiPlayV::SetMaster(int controller, int percent) {
  if (controller < 0 || controller > 127) return;
  percent = std::clamp(percent, 0, 1000);
  std::lock_guard<std::recursive_mutex> lock(cs_);
  // A percentage is stored capped at 255, so 300 is kept as 255.
  for (int ch = 0; ch < 16; ++ch) master_[ch][controller] = static_cast<uint8_t>(std::min(percent, 255));
  // When not playing, only the table changes; later controller events are scaled by it as they are
  // sent.
  if (!timer_.Enabled()) return;
  int64_t now = timer_.Now();
  for (int ch = 0; ch < 16; ++ch) {
    // A controller at 100 with 50 percent sends 50; with 200 percent it sends 127.
    int value = std::min(127, controllers_[ch][controller] * master_[ch][controller] / 100);
    uint8_t msg[3] = {static_cast<uint8_t>(0xB0 + ch), static_cast<uint8_t>(controller), static_cast<uint8_t>(value)};
    SendBytes(msg, 3, now);
  }
}

int32_t TMidiPlayV::Position() const {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  return static_cast<int32_t>(std::min<int64_t>(position_, INT32_MAX));
}

int32_t TMidiPlayV::Length() const {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  // The length is the time of the last event.
  return events_.empty() ? 0 : events_.back().time;
}

void TMidiPlayV::SetRepeat(bool on) {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  repeat_ = on;
}

bool TMidiPlayV::GetRepeat() const {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  return repeat_;
}

bool TMidiPlayV::Finished() const {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  // A repeating sequence never reports finished.
  return !repeat_ && index_ >= events_.size();
}

int TMidiPlayV::Tempo() const {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  return tempo_bpm_;
}

void TMidiPlayV::AllNotesOff() {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  AllNotesOffLocked(timer_.Now());
}

// All notes off does not end notes held by the sustain pedal: the pedal is released first, so
// nothing keeps sounding after a stop, a pause, a seek or a loop.
void TMidiPlayV::AllNotesOffLocked(int64_t time) {
  for (int ch = 0; ch < 16; ++ch) {
    // Only channels with a non-zero pedal (controller 64) get a pedal-off, and the stored value is
    // cleared.
    if (controllers_[ch][64] == 0) continue;
    controllers_[ch][64] = 0;
    uint8_t msg[3] = {static_cast<uint8_t>(0xB0 + ch), 64, 0};
    SendBytes(msg, 3, time);
  }
  for (int ch = 0; ch < 16; ++ch) {
    // Controller 123 is sent on all 16 channels.
    uint8_t msg[3] = {static_cast<uint8_t>(0xB0 + ch), 123, 0};
    SendBytes(msg, 3, time);
  }
}

// Each sequencer compares this count with its removals_seen_ on its next tick.
void MidiPortRemoved() { ++MidiClock().PortRemovals; }

void TMidiPlayV::FallBackToDefaultPort(int64_t now) {
  // Recording the count first means the fallback runs once per removal, even when the new port
  // fails to open.
  removals_seen_ = MidiClock().PortRemovals.load();
  mix_.reset();  // the mixer stops pulling before the port goes
  port_.reset();
  std::string error;
  port_ = platform::OpenMidiOut(0, error);
  // Without a port, later sends are dropped by SendBytes.
  if (!port_) {
    std::fprintf(stderr, "vellplayer: MIDI: the port went away and %s; the music goes on silently\n", error.c_str());
    return;
  }
  std::fprintf(stderr, "vellplayer: MIDI: the port went away; the music goes on on the default port\n");
  if (port_->RendersAudio()) mix_ = std::make_unique<MixAdapter>(port_.get());
  // The new port knows nothing of the piece: a reset, then everything but the notes so far.
  SendBytes(kGmSystemOn, sizeof kGmSystemOn, now);
  for (size_t i = 0; i < index_ && i < events_.size(); ++i) {
    const TMidiMsgEvent& ev = events_[i];
    if (ev.kind != MK_NOTEON && ev.kind != MK_NOTEOFF) SendEvent(ev, now);
  }
}

void TMidiPlayV::SendBytes(const uint8_t* bytes, size_t n, int64_t time) {
  // With no port, bytes are dropped.
  if (port_) port_->Send(bytes, n, time);
}

void TMidiPlayV::SendEvent(const TMidiMsgEvent& ev, int64_t time) {
  const std::vector<uint8_t>& m = ev.message;
  switch (ev.msg_type) {
    case MT_SHORT:
      if (ev.kind == MK_CONTROL && m.size() >= 3) {
        // The raw value is stored and the scaled one sent, so value 100 at 80 percent sends 80.
        int ch = m[0] & 15, c = m[1] & 0x7F;
        controllers_[ch][c] = m[2] & 0x7F;
        uint8_t msg[3] = {m[0], m[1], static_cast<uint8_t>(std::min(127, controllers_[ch][c] * master_[ch][c] / 100))};
        SendBytes(msg, 3, time);
      } else {
        SendBytes(m.data(), m.size(), time);
      }
      break;
    // Meta events other than tempo are never sent.
    case MT_SYSEX: SendBytes(m.data(), m.size(), time); break;
    case MT_META:
      if (ev.kind == MK_TEMPO && m.size() >= 5) {
        // The tempo is three bytes of microseconds per quarter note: 500000 gives 120 bpm, and a
        // zero tempo is ignored.
        uint32_t tempo = (uint32_t{m[2]} << 16) | (uint32_t{m[3]} << 8) | m[4];
        if (tempo > 0) tempo_bpm_ = static_cast<int>(60000000u / tempo);
      }
      break;
  }
}

// Every timer interval: sends the events whose time has come. Events are sent with the game
// time they were due at: the tick's time less how far the position has passed them.
void TMidiPlayV::Tick(int64_t now) {
  std::lock_guard<std::recursive_mutex> lock(cs_);
  // The sequencer falls back when a removal was told after its port opened, or when the port
  // reports itself gone.
  if (port_ && (MidiClock().PortRemovals.load() != removals_seen_ || port_->Gone())) FallBackToDefaultPort(now);
  if (index_ >= events_.size()) return;
  // The step is clamped to 0..1000 ms, so a clock that goes back never rewinds and a long stall
  // advances by at most one second. A prev_tick_ of 1000 and now 1010 add 10.
  int64_t elapsed = std::clamp<int64_t>(now - prev_tick_, 0, 1000);
  int64_t start = prev_tick_;
  position_ += elapsed;
  prev_tick_ = now;
  for (;;) {
    if (index_ >= events_.size()) {
      // The end (the last event is sent too: a file without an end-of-track event would
      // otherwise keep its last note sounding).
      if (!repeat_) break;
      AllNotesOffLocked(now);
      index_ = 0;
      position_ = events_.front().time;
      continue;
    }
    const TMidiMsgEvent& ev = events_[index_];
    // Only events strictly before the position are sent in this tick.
    if (ev.time >= position_) break;
    // With start 1000, now 1010, position 2010 and an event at 2003, the event is stamped 1003,
    // but never earlier than the previous tick.
    SendEvent(ev, std::max(start, now - (position_ - ev.time)));
    ++index_;
  }
}

}  // namespace vell
