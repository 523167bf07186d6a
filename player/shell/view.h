// The main window TFormView: the start-up sequence, the paced frame loop, the frame tick,
// window/full-screen switching, input routing and the close sequence.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/userpaths.h"  // InstanceMutexName
#include "platform/platform.h"
#include "player/core/gamehooks.h"
#include "player/shell/harness.h"
#include "player/shell/notices.h"
#include "player/shell/runconfigs.h"
#include "player/shell/toolbar.h"

namespace vell {

// The loop thread: measures time and asks the main thread to run a tick about every 15 ms.
class TLoopThread {
 public:
  // request(delta) runs on the loop thread and must block until the main thread ran the tick
  // (the platform's synchronise-with-main-thread call).
  explicit TLoopThread(std::function<void(int32_t)> request);
  ~TLoopThread();
  void Start();
  void Terminate();  // signals and waits
  void Suspend();
  void Resume();
  // Forget the time that passed since the last tick (after a pause).
  void ResetTimeBase();

 private:
  void Main();
  std::function<void(int32_t)> request_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable event_;
  bool terminated_ = false;
  bool suspended_ = false;
  bool reset_ = false;
};

// Rounds "DelayTime" down to a multiple of 100 and clamps it to 100..500.
int32_t NormaliseDelayTime(int32_t value);
// Accepts a delta measured by the loop thread: false (nothing advances) for 300 ms or more.
bool AcceptTickDelta(uint32_t delta);
// The file name of a screenshot taken at `when` in `folder` (trailing '/'): "YYYY-MM-DD_HH-MM-SS.png",
// "-2", "-3" ... added before ".png" while the name is taken.
std::string UniqueScreenshotName(const std::string& folder, const std::tm& when);
// The folder of a game's screenshots: the pictures folder + the cleaned title ("VellPlayer" for a
// title without a usable name), trailing '/'.
std::string ScreenshotFolder(const std::string& pictures, const std::string& title_sjis);

class TFormView {
 public:
  // hooks: the subsystems' steps (outlive the view).
  TFormView(platform::Backend& backend, TGameHooks& hooks, const THarnessOptions& options,
            std::vector<std::string> args);
  ~TFormView();

  // The start-up sequence. False when the player closes before the message loop.
  bool Create();
  // The message loop until the window closes; then the close sequence. Returns the exit code.
  int Run();

  // Operations offered to the rest of the player.
  void SetFullScreen(bool on);
  void AskQuit();
  void PostClose() { close_requested_ = true; }
  int64_t TicksRun() const { return ticks_; }
  // A screenshot asked for could not be written (the run then ends with an error code).
  bool ScreenshotFailed() const { return screenshot_failed_; }
  // A screenshot, the variable dump or the input record could not be written.
  bool OutputFailed() const { return screenshot_failed_ || dump_vars_failed_ || record_failed_; }
  // The frame tick (run by the loop; public for benchmarks and the media library's wake-up).
  void FrameTick();
  // Shows a notice (Shift-JIS, a warning the game went on after) from the next tick on, for a
  // few seconds; headless it is also written to stderr as "notice: TEXT". Any thread.
  void Notice(const std::string& sjis);

 private:
  void RunMediaStartup();
  void LocateGameData();
  void LayoutPanel();
  void HandleEvent(const platform::InputEvent& ev, bool scripted);
  void MediumRemoved();
  void RouteMouse(const platform::InputEvent& ev);
  bool PlayerKey(int vk) const;
  void RequestClose();
  void Activate(bool active);
  void Draw();
  void RedrawToolBar();
  void PresentClient(bool whole);
  void ShowNotices();
  void PaintNotices(std::vector<platform::Rect>& dirty);
  void TakeScreenshot(const std::string& path);
  // F12 / Print Screen: the game picture into the pictures folder, told in the window's title.
  void SaveUserScreenshot();
  // Ctrl+Up / Ctrl+Down: the listener's volume, kept in the settings file.
  void StepVolume(bool up);
  // A short notice in the window's title (never in the game picture); RestoreCaption ends it.
  void CaptionNotice(const std::string& sjis);
  void RestoreCaption();
  void ApplyRememberedWindow();
  void RememberWindow();
  void CloseSequence();
  void DispatchScripted();
  void AfterTick();
  int RunFixed();
  int RunRealTime();
  void MeterFrameRate(int32_t elapsed);

  platform::Backend& backend_;
  platform::IWindow& window_;
  TGameHooks& hooks_;
  THarnessOptions options_;
  std::vector<std::string> args_;

  std::unique_ptr<TLoopThread> loop_;
  std::mutex sync_mutex_;
  std::condition_variable sync_cv_;
  bool tick_requested_ = false;
  bool tick_done_ = false;
  bool stopping_ = false;  // the close sequence began: no more synchronised ticks
  int32_t requested_delta_ = 0;

  TToolBar toolbar_;
  bool dock_visible_ = false;  // the project asks for the tool bar
  bool dock_shown_ = false;    // currently drawn (full screen hides it off the top row)
  int panel_left_ = 0, panel_top_ = 0;
  int screen_w_ = 640, screen_h_ = 480;
  int client_w_ = 640, client_h_ = 480;
  std::vector<uint32_t> client_;  // the window's picture: dock and game panel
  std::vector<uint32_t> game_;    // the game panel's picture (screen-sized)
  bool first_present_ = true;
  TNoticePanel notices_;
  platform::Rect notice_rect_;  // where the panel was last drawn, in the window's picture
  std::mutex notice_mutex_;
  std::vector<std::string> pending_notices_;

  bool active_ = true;
  bool paused_ = false;
  int tick_counter_ = 0;
  int skip1_ = 0, skip2_ = 0;
  bool full_screen_ = false;
  bool close_requested_ = false;
  bool medium_removed_ = false;  // told once, then the player closes
  bool screenshot_failed_ = false;
  bool dump_vars_failed_ = false;
  bool record_failed_ = false;
  bool alt_down_ = false;    // Alt is held (for Alt+Enter and Alt+F4)
  bool ctrl_down_ = false;   // Ctrl is held (for Ctrl+Up and Ctrl+Down)
  TPlayerSettings settings_;
  std::string caption_;            // the window's own caption (the game's title)
  uint32_t caption_until_ = 0;     // NowMs() at which a caption notice ends; 0: none shown
  bool remembered_full_screen_ = false;
  int swallowed_up_ = 0;     // the release of a player key, kept from the game

  int64_t ticks_ = 0;
  int64_t next_rss_clock_ = 0;  // game time of the next --rss-every report
  int32_t meter_accum_ = 0;
  uint32_t meter_last_ = 0;
  std::vector<TScriptedEvent> script_;
  size_t script_pos_ = 0;
  std::vector<platform::InputEvent> releases_;  // second halves of "click" and "key"
  std::ofstream record_;
};

}  // namespace vell
