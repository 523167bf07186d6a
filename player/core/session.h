// The running game: everything one player owns, in one object. The shell makes it (see
// player/shell/wiring.cpp) and binds it to the threads that run the game; code below the shell
// reaches the session of its thread through Session(). Two sessions bound to two threads (or
// taken in turn on one) are two games that share nothing.
//
// The session sits in the lowest layer: what higher layers own (the display layer, the image
// cache, the media managers ...) is held in typed parts, declared here only by name and made
// by the layer that defines them, the first time they are asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/vrfiles.h"
#include "player/core/trace.h"

namespace vell {

class TDisplayLayer;
class TDisplayParts;
class TQuilCollection;
struct TMediaManagers;
class TVellReadList;
class TVellHistoryFormatManager;
struct TSaveParts;
class ISysFuncTable;
struct TMixerState;
struct TMidiClockState;
struct TFontPixelParts;
struct TWipeParts;
struct TTextHookOutput;

// One part of the session of a type a higher layer defines. It is made on first use by the code
// that knows the type (Ensure), and destroyed with the session.
template <class T>
class TSessionPart {
 public:
  TSessionPart() = default;
  ~TSessionPart() { Reset(); }
  TSessionPart(const TSessionPart&) = delete;
  TSessionPart& operator=(const TSessionPart&) = delete;

  T* Get() const { return part_.load(std::memory_order_acquire); }
  // The part; make() returns a new T the first time (any thread: made once).
  template <class Make>
  T& Ensure(Make make) {
    if (T* p = Get()) return *p;
    std::lock_guard<std::mutex> lock(mutex_);
    if (T* p = Get()) return *p;
    T* p = make();
    free_ = [](T* x) { delete x; };
    part_.store(p, std::memory_order_release);
    return *p;
  }
  T& Ensure() {
    return Ensure([] { return new T(); });
  }
  // Destroys the part (the next Ensure makes a new one).
  void Reset() {
    if (T* p = part_.exchange(nullptr, std::memory_order_acq_rel)) free_(p);
  }

 private:
  std::atomic<T*> part_{nullptr};
  void (*free_)(T*) = nullptr;
  std::mutex mutex_;
};

// The main window's screen as the game sees it. The window keeps FullScreen and UpdateCount
// current; a switch the game asks for waits in FullScreenRequest until the window carries it
// out between ticks (never in the middle of a scenario step).
struct TScreenState {
  bool FullScreen = false;
  int FullScreenRequest = -1;  // -1 none, 0 the window, 1 full screen
  int32_t UpdateCount = 0;     // display update cycles done since start
};

class TSession {
 public:
  TSession() = default;
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // ---- settings and clocks
  // Milliseconds per frame: the time step of one frame for display objects.
  int32_t FrameInterval = 16;
  // The screen is composed and presented only on every DrawDivisor-th tick.
  int32_t DrawDivisor = 1;
  // Sum of all accepted tick deltas since start, and the last accepted delta (milliseconds).
  int32_t GameClock = 0;
  int32_t TickDelta = 0;
  // Set once the player has begun to close (or failed to start): the frame tick does nothing.
  bool Closing = false;
  // True while the window/full-screen switch runs: the loop thread skips ticks.
  bool SwitchingScreen = false;
  // Sound settings from "game.ini".
  bool DirectSoundSetting = true;
  int32_t DelayTime = 500;
  bool UseWMP = false;
  // Bounds of every HTTP download, from "game.ini" ([Vell] DownloadMaxBytes, DownloadTimeout).
  int64_t DownloadMaxBytes = int64_t(16) << 20;
  int32_t DownloadTimeout = 30;  // seconds
  // When false the frame tick pumps the media library's Ogg update itself.
  bool OggUseThread = true;
  // Headless runs with a fixed clock: the mix follows the game clock tick by tick (no mixing
  // thread), so that what is heard, and captured, is the same on every run.
  bool FixedAudioClock = false;
  // MIDI sequencers made from now on follow the game clock instead of a timer thread.
  bool MidiGameClock = false;
  // Frame-rate meter: frames presented since the last measurement, and the last rate (frames
  // per 2 seconds, as the screen manager reports it).
  int32_t ScreenFrameCount = 0;
  int32_t ScreenFrameRate = 0;
  // The folder loose game files are looked up in (host path, trailing '/').
  std::string DataPath;
  TScreenState ScreenState;

  // Text objects made from now on lay out proportionally ("game.ini": ProportionalText).
  bool ProportionalText = false;
  // The system functions expressions are compiled against and call (nullptr: none).
  ISysFuncTable* SysFuncTable = nullptr;

  // ---- the trace sink (nullptr: nothing is written); the caller keeps it alive while set
  ITrace* TraceSink = nullptr;

  // ---- parts of the higher layers, destroyed in the reverse order of this list
  // The file manager of the game: bound to the thread with the session (VrFileManager()).
  TSessionPart<TVrFileManager> Files;
  TSessionPart<TMixerState> Mixer;  // outlives the media managers, whose sounds it mixes
  TSessionPart<TMidiClockState> MidiClock;
  TSessionPart<TMediaManagers> MediaManagers;
  TSessionPart<TFontPixelParts> FontPixels;
  TSessionPart<TWipeParts> Wipes;
  TSessionPart<TQuilCollection> ImageCache;
  TSessionPart<TSaveParts> SaveParts;
  TSessionPart<TVellHistoryFormatManager> Histories;
  TSessionPart<TVellReadList> ReadMarks;
  TSessionPart<TDisplayParts> DisplayParts;
  TSessionPart<TDisplayLayer> Display;
  TSessionPart<TTextHookOutput> TextHookOutput;
};

// The session bound to this thread; without one, the process's own (tools and tests that
// run a single game; its file manager is the process's VrFileManager()).
TSession& Session();

// Binds session to this thread while alive (the previous binding comes back after).
class TSessionScope {
 public:
  explicit TSessionScope(TSession& session);
  ~TSessionScope();
  TSessionScope(const TSessionScope&) = delete;
  TSessionScope& operator=(const TSessionScope&) = delete;

 private:
  TSession* saved_;
  TVrFileManager* saved_files_;
};

}  // namespace vell
