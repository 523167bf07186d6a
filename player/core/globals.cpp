/*
 * Holds process-wide settings and clocks, each starting at the value of the like-named TSession
 * member; DownloadMaxBytes is 16 << 20 bytes.
 */
#include "player/core/globals.h"

namespace vell {

int32_t FrameInterval = 16;
int32_t DrawDivisor = 1;
int32_t GameClock = 0;
int32_t TickDelta = 0;
bool Closing = false;
bool SwitchingScreen = false;
bool DirectSoundSetting = true;
int32_t DelayTime = 500;
bool UseWMP = false;
int64_t DownloadMaxBytes = int64_t(16) << 20;
int32_t DownloadTimeout = 30;
bool OggUseThread = true;
int32_t ScreenFrameCount = 0;
int32_t ScreenFrameRate = 0;
std::string DataPath;
TScreenState ScreenState;

}  // namespace vell
