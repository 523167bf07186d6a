// Process-wide settings and clocks of the player, created before the main window.
#pragma once

#include <cstdint>
#include <string>

namespace vell {

// Milliseconds per frame: the time step of one frame for display objects.
extern int32_t FrameInterval;
// The screen is composed and presented only on every DrawDivisor-th tick.
extern int32_t DrawDivisor;
// Sum of all accepted tick deltas since start, and the last accepted delta (milliseconds).
extern int32_t GameClock;
extern int32_t TickDelta;
// Set once the player has begun to close (or failed to start): the frame tick does nothing.
extern bool Closing;
// True while the window/full-screen switch runs: the loop thread skips ticks.
extern bool SwitchingScreen;
// Sound settings from "game.ini".
extern bool DirectSoundSetting;
extern int32_t DelayTime;
extern bool UseWMP;
// Bounds of every HTTP download, from "game.ini" ([Vell] DownloadMaxBytes, DownloadTimeout).
extern int64_t DownloadMaxBytes;
extern int32_t DownloadTimeout;  // seconds
// When false the frame tick pumps the media library's Ogg update itself.
extern bool OggUseThread;
// Frame-rate meter: frames presented since the last measurement, and the last rate (frames
// per 2 seconds, as the screen manager reports it).
extern int32_t ScreenFrameCount;
extern int32_t ScreenFrameRate;
// The folder loose game files are looked up in (host path, trailing '/').
extern std::string DataPath;

// The main window's screen as the game sees it. The window keeps FullScreen and UpdateCount
// current; a switch the game asks for waits in FullScreenRequest until the window carries it
// out between ticks (never in the middle of a scenario step).
struct TScreenState {
  bool FullScreen = false;
  int FullScreenRequest = -1;  // -1 none, 0 the window, 1 full screen
  int32_t UpdateCount = 0;     // display update cycles done since start
};
extern TScreenState ScreenState;

}  // namespace vell
