#include "player/shell/view.h"
#include "common/sjis.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/bigstreams.h"
#include "common/inifiles.h"
#include "common/safewrite.h"
#include "common/userpaths.h"
#include "common/vrfiles.h"
#include "common/vellbase.h"
#include "player/media/MidiPlayV.h"
#include "player/media/velldll.h"
#include "player/media/wavouts.h"
#include "player/saved/savegames.h"
#include "player/shell/datafiles.h"
#include "player/shell/wiring.h"
#include "player/core/globals.h"

namespace vell {

namespace {

// The peak resident size (kB) since the last call: the kernel's high-water mark, which is then
// reset to the present size. Where it cannot be reset, the peak since the start.
long PeakResidentKbSinceLastCall() {
  long kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "VmHWM:") == 0) kb = std::strtol(line.c_str() + 6, nullptr, 10);
  if (kb == 0) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    kb = usage.ru_maxrss;
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  return kb;
}

}  // namespace

// ---------------------------------------------------------------- helpers

int32_t NormaliseDelayTime(int32_t value) {
  int32_t v = value - value % 100;
  if (value < 0 && value % 100 != 0) v -= 100;  // round down, also below zero
  return std::clamp(v, 100, 500);
}

bool AcceptTickDelta(uint32_t delta) { return delta < 300; }

std::string UniqueScreenshotName(const std::string& folder, const std::tm& when) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &when);
  std::error_code ec;
  std::string name = std::string(stamp) + ".png";
  for (int n = 2; std::filesystem::exists(folder + name, ec) && n < 100000; ++n)
    name = std::string(stamp) + "-" + std::to_string(n) + ".png";
  return name;
}

std::string ScreenshotFolder(const std::string& pictures, const std::string& title_sjis) {
  std::string name = SjisToUtf8(SanitiseTitle(title_sjis));
  if (name.empty() || name == "." || name == "..") name = "VellPlayer";
  std::string folder = pictures;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name + "/";
}

namespace {

bool SystemLanguageJapanese() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return std::strncmp(v, "ja", 2) == 0;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- loop thread

TLoopThread::TLoopThread(std::function<void(int32_t)> request) : request_(std::move(request)) {}

TLoopThread::~TLoopThread() { Terminate(); }

void TLoopThread::Start() { thread_ = std::thread([this] { Main(); }); }

void TLoopThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
    suspended_ = false;
  }
  event_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TLoopThread::Suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  suspended_ = true;
}

void TLoopThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_ = false;
  }
  event_.notify_all();
}

void TLoopThread::ResetTimeBase() {
  std::lock_guard<std::mutex> lock(mutex_);
  reset_ = true;
}

void TLoopThread::Main() {
  uint32_t last = platform::NowMs();
  uint32_t wait = 1;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    event_.wait_for(lock, std::chrono::milliseconds(std::max<uint32_t>(1, wait)), [&] { return terminated_; });
    if (terminated_) return;
    if (suspended_) {
      event_.wait(lock, [&] { return terminated_ || !suspended_; });
      if (terminated_) return;
      last = platform::NowMs();
      continue;
    }
    if (reset_) {
      reset_ = false;
      last = platform::NowMs();
    }
    uint32_t now = platform::NowMs();
    uint32_t delta = now - last;
    // Ticks start about every 15 ms. The old platform's 1 ms wait lasted a whole timer period;
    // here waits are exact, so a tick waits out the rest of its 15 ms instead of running early.
    if (delta < 15) {
      wait = 15 - delta;
      continue;
    }
    wait = 1;
    if (AcceptTickDelta(delta)) {
      lock.unlock();
      request_(static_cast<int32_t>(delta));
      lock.lock();
      uint32_t spent = platform::NowMs() - now;
      wait = spent < 15 ? 15 - spent : 1;  // a tick longer than 15 ms is followed by a 1 ms wait
    }
    last = now;
  }
}

// ---------------------------------------------------------------- the form

TFormView::TFormView(platform::Backend& backend, TGameHooks& hooks, const THarnessOptions& options,
                     std::vector<std::string> args)
    : backend_(backend), window_(backend.Window()), hooks_(hooks), options_(options), args_(std::move(args)) {}

TFormView::~TFormView() = default;

bool TFormView::Create() {
  // "FormCreate"
  std::string exe_folder = platform::ExecutableFolder();
  std::error_code ec;
  if (std::filesystem::exists(exe_folder + "game.ini", ec)) {
    TIniFile ini(exe_folder + "game.ini");
    Session().UseWMP = ini.ReadBool("Video", "UseWMP", Session().UseWMP);
  }
  // The listener's settings: the settings file, "game.ini" beside the player where it has no say.
  settings_ = ReadPlayerSettings(exe_folder + "game.ini", PlayerSettingsPath());
  Session().DirectSoundSetting = settings_.direct_sound;
  Session().DelayTime = NormaliseDelayTime(settings_.delay_time);
  // The port the settings dialog chose stands behind the MIDI mapper.
  SetMidiMapperPort(settings_.midi_port);
  platform::SetAudioDeviceName(settings_.sound_device);
  platform::SetOutputVolume(settings_.master_volume);
  platform::SetOutputMuted(false);
  window_.SetScaleMode(settings_.scaling);
  window_.SetCaption("VellPlayer");
  Session().ScreenState = TScreenState();
  Session().ScreenState.FullScreen = full_screen_;
  try {
    LocateGameData();
  } catch (const Exception& e) {
    // A corrupt archive: shown, then the player closes.
    backend_.MessageBoxes().Show("Error", e.Message(), platform::MbButtons::Ok, platform::MbIcon::Error);
    Session().Closing = true;
    close_requested_ = true;
    return false;
  }
  for (const std::string& name : options_.check_files) {
    try {
      TMemoryStream m;
      Files().Read(Utf8ToSjis(name), m);
      std::fprintf(stderr, "file: %s size=%lld\n", name.c_str(), static_cast<long long>(m.Size()));
    } catch (const Exception& e) {
      std::fprintf(stderr, "file: %s error=%s\n", name.c_str(), SjisToUtf8(e.Message()).c_str());
    }
  }

  // "TBasePanel.Create"
  hooks_.CreateDisplay();
  // The variable collection and the system-function table.
  hooks_.CreateParams();

  // Media start-up now (deferred initialisation is not configured in this player).
  try {
    RunMediaStartup();
  } catch (const Exception& e) {
    backend_.MessageBoxes().Show("Error", e.Message(), platform::MbButtons::Ok, platform::MbIcon::Error);
    Session().Closing = true;
  }
  if (Session().Closing) close_requested_ = true;
  return !Session().Closing;
}

void TFormView::LocateGameData() {
  std::string exe_folder = platform::ExecutableFolder();
  std::error_code ec;
  if (args_.empty()) {
    Session().DataPath = exe_folder;
    FilesSetDataFolder(Session().DataPath);
    // An archive beside the player, then one appended to the player itself.
    if (std::filesystem::is_regular_file(exe_folder + "game.dat", ec)) FilesAddArchive(exe_folder + "game.dat", false);
    std::string exe = platform::ExecutablePath();
    if (FilesHasArchiveTrailer(exe)) FilesAddArchive(exe, true);
    return;
  }
  Session().DataPath = args_[0];
  if (Session().DataPath.empty() || Session().DataPath.back() != '/') Session().DataPath += '/';
  FilesSetDataFolder(Session().DataPath);
  // A folder adds its "game.dat", a file is an archive (appended to an executable, or on its own
  // after the data folder); each archive once.
  std::vector<std::filesystem::path> added;
  auto add = [&](const std::string& path, bool appended) {
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    if (std::find(added.begin(), added.end(), canonical) != added.end()) return;
    added.push_back(canonical);
    FilesAddArchive(path, appended);
  };
  for (size_t i = 0; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    std::string folder = a;
    if (folder.empty() || folder.back() != '/') folder += '/';
    if (std::filesystem::is_regular_file(folder + "game.dat", ec)) add(folder + "game.dat", false);
    else if (std::filesystem::is_regular_file(a, ec) && (i > 0 || FilesHasArchiveTrailer(a))) add(a, FilesHasArchiveTrailer(a));
  }
}

void TFormView::RunMediaStartup() {
  // Sound output comes with the media subsystem; a failure here is ignored as before.
  hooks_.InitDisplay();
  Session().Closing = true;
  if (hooks_.CreateProject()) Session().Closing = false;
  if (Session().Closing) return;
  hooks_.MediaInit();
  hooks_.InitColor();

  std::string title = hooks_.GameTitle();
  caption_ = title.empty() ? std::string("VellPlayer") : title;
  window_.SetCaption(caption_);
  ApplyRememberedWindow();
  dock_visible_ = hooks_.WantsToolBar();
  dock_shown_ = dock_visible_;
  screen_w_ = std::max(1, hooks_.ScreenWidth());
  screen_h_ = std::max(1, hooks_.ScreenHeight());
  game_.assign(static_cast<size_t>(screen_w_) * screen_h_, 0);
  LayoutPanel();

  if (!options_.headless || options_.fixed_delta == 0) {
    loop_ = std::make_unique<TLoopThread>([this](int32_t delta) {
      std::unique_lock<std::mutex> lock(sync_mutex_);
      if (stopping_) return;
      requested_delta_ = delta;
      tick_requested_ = true;
      tick_done_ = false;
      window_.Wake();
      sync_cv_.wait(lock, [&] { return tick_done_ || stopping_; });
    });
  }
}

void TFormView::LayoutPanel() {
  // Client: the screen plus the dock when it is shown in a window; full screen keeps the
  // screen size and the dock overlays the top rows.
  client_w_ = screen_w_;
  client_h_ = screen_h_ + ((dock_visible_ && !full_screen_) ? TToolBar::kDockHeight : 0);
  panel_left_ = (client_w_ - screen_w_) / 2;
  if (full_screen_) panel_top_ = (client_h_ - screen_h_) / 2;
  else panel_top_ = dock_visible_ ? TToolBar::kDockHeight : 0;
  client_.assign(static_cast<size_t>(client_w_) * client_h_, 0);
  window_.SetClientSize(client_w_, client_h_);
  first_present_ = true;
  notice_rect_ = {};
}

// ---------------------------------------------------------------- frame tick

void TFormView::FrameTick() {
  if (Session().Closing) return;
  // Headless runs: the sequencers' timers advance with the game clock.
  if (MidiGameClock()) MidiClockTick(Session().GameClock);
  if (!hooks_.HasProject()) return;
  if (skip1_ > 0) {
    --skip1_;
    return;
  }
  FilesTick(Session().TickDelta);
  hooks_.UpdateBases();
  hooks_.StepProject();
  if (Session().Closing) return;
  if (!Session().OggUseThread && VellDll().vellOggmanUpdate) VellDll().vellOggmanUpdate();
  hooks_.PostStep();
  // A switch the game asked for ("@FullScr") is carried out here, outside the scenario's step.
  if (Session().ScreenState.FullScreenRequest >= 0) {
    const bool on = Session().ScreenState.FullScreenRequest == 1;
    Session().ScreenState.FullScreenRequest = -1;
    SetFullScreen(on);
  }
  if (hooks_.RunPendingJump()) skip2_ = 1;
  if (skip2_ > 0) {
    --skip2_;
    return;
  }
  tick_counter_ = (tick_counter_ + 1) % std::max(1, Session().DrawDivisor);
  if (tick_counter_ != 0) return;
  Draw();
}

void TFormView::Draw() {
  ++Session().ScreenState.UpdateCount;
  TFrameTarget target;
  target.pixels = game_.data();
  target.pitch = screen_w_ * 4;
  target.width = screen_w_;
  target.height = screen_h_;
  hooks_.Compose(target);
  // Copy the changed parts of the game picture into the window's picture.
  std::vector<platform::Rect> dirty;
  if (target.full || first_present_) {
    target.dirty.assign(1, platform::Rect{0, 0, screen_w_, screen_h_});
  }
  for (auto r : target.dirty) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, screen_w_);
    r.bottom = std::min(r.bottom, screen_h_);
    if (r.Empty()) continue;
    for (int y = r.top; y < r.bottom; ++y) {
      int cy = y + panel_top_;
      if (cy < 0 || cy >= client_h_) continue;
      if (dock_shown_ && cy < TToolBar::kDockHeight) continue;  // the dock stays on top
      std::memcpy(&client_[static_cast<size_t>(cy) * client_w_ + r.left + panel_left_],
                  &game_[static_cast<size_t>(y) * screen_w_ + r.left], static_cast<size_t>(r.Width()) * 4);
    }
    dirty.push_back(platform::Rect{r.left + panel_left_, r.top + panel_top_, r.right + panel_left_, r.bottom + panel_top_});
  }
  // The notices stay over what the game drew under them.
  if (!notices_.Empty()) {
    bool under = first_present_;
    for (const platform::Rect& d : dirty)
      under = under || (d.left < notice_rect_.right && notice_rect_.left < d.right && d.top < notice_rect_.bottom &&
                        notice_rect_.top < d.bottom);
    if (under) PaintNotices(dirty);
  }
  if (first_present_) {
    if (dock_shown_) toolbar_.Draw(client_.data(), client_w_ * 4, client_w_, &backend_.Glyphs());
    window_.Present(client_.data(), client_w_ * 4, {});
    first_present_ = false;
  } else if (!dirty.empty()) {
    window_.Present(client_.data(), client_w_ * 4, dirty);
  }
  ++Session().ScreenFrameCount;
  hooks_.PresentDone();
}

void TFormView::MeterFrameRate(int32_t elapsed) {
  meter_accum_ += elapsed;
  if (meter_accum_ >= 2000) {
    Session().ScreenFrameRate = static_cast<int32_t>(static_cast<int64_t>(Session().ScreenFrameCount) * 2000 / meter_accum_);
    meter_accum_ = 0;
    Session().ScreenFrameCount = 0;
  }
}

void TFormView::RedrawToolBar() {
  if (client_.empty()) return;
  if (dock_shown_) {
    toolbar_.Draw(client_.data(), client_w_ * 4, client_w_, &backend_.Glyphs());
  } else {
    // Full screen: the game picture comes back where the dock was.
    for (int cy = 0; cy < std::min(TToolBar::kDockHeight, client_h_); ++cy) {
      int y = cy - panel_top_;
      if (y < 0 || y >= screen_h_) continue;
      std::memcpy(&client_[static_cast<size_t>(cy) * client_w_ + panel_left_], &game_[static_cast<size_t>(y) * screen_w_],
                  static_cast<size_t>(screen_w_) * 4);
    }
  }
  if (!first_present_)
    window_.Present(client_.data(), client_w_ * 4, {platform::Rect{0, 0, client_w_, std::min(TToolBar::kDockHeight, client_h_)}});
}

void TFormView::Notice(const std::string& sjis) {
  std::lock_guard<std::mutex> lock(notice_mutex_);
  pending_notices_.push_back(sjis);
}

void TFormView::ShowNotices() {
  if (client_.empty()) return;  // no window picture yet: shown once there is one
  std::vector<std::string> fresh;
  {
    std::lock_guard<std::mutex> lock(notice_mutex_);
    fresh.swap(pending_notices_);
  }
  // Fixed-clock runs count the fixed clock, so that notices last as many ticks on every run.
  const uint32_t now = loop_ ? platform::NowMs() : static_cast<uint32_t>(ticks_ * options_.fixed_delta);
  bool changed = notices_.Expire(now);
  for (const std::string& text : fresh) {
    notices_.Add(text, now);
    if (options_.headless) std::fprintf(stderr, "notice: %s\n", SjisToUtf8(text).c_str());
    changed = true;
  }
  if (!changed) return;
  std::vector<platform::Rect> dirty;
  PaintNotices(dirty);
  if (!first_present_) window_.Present(client_.data(), client_w_ * 4, dirty);
}

void TFormView::PaintNotices(std::vector<platform::Rect>& dirty) {
  platform::Rect now = notices_.Bounds(screen_w_, screen_h_);
  if (!now.Empty()) now = {now.left + panel_left_, now.top + panel_top_, now.right + panel_left_, now.bottom + panel_top_};
  platform::Rect area = now;
  if (area.Empty()) {
    area = notice_rect_;
  } else if (!notice_rect_.Empty()) {
    area = {std::min(area.left, notice_rect_.left), std::min(area.top, notice_rect_.top),
            std::max(area.right, notice_rect_.right), std::max(area.bottom, notice_rect_.bottom)};
  }
  if (area.Empty()) return;
  // The game's own picture first, then the panel blended over it.
  for (int cy = std::max(area.top, 0); cy < std::min(area.bottom, client_h_); ++cy) {
    int y = cy - panel_top_;
    if (y < 0 || y >= screen_h_ || (dock_shown_ && cy < TToolBar::kDockHeight)) continue;
    std::memcpy(&client_[static_cast<size_t>(cy) * client_w_ + panel_left_], &game_[static_cast<size_t>(y) * screen_w_],
                static_cast<size_t>(screen_w_) * 4);
  }
  if (!now.Empty() && panel_top_ >= 0 && panel_top_ + screen_h_ <= client_h_)
    notices_.Draw(&client_[static_cast<size_t>(panel_top_) * client_w_ + panel_left_], client_w_ * 4, screen_w_, screen_h_,
                  &backend_.Glyphs());
  notice_rect_ = now;
  dirty.push_back(area);
}

void TFormView::PresentClient(bool whole) {
  if (client_.empty()) return;
  if (whole) window_.Present(client_.data(), client_w_ * 4, {});
}

// ---------------------------------------------------------------- input

void TFormView::HandleEvent(const platform::InputEvent& ev, bool scripted) {
  using E = platform::InputEvent;
  if (record_.is_open() && !scripted) {
    platform::InputEvent rec = ev;
    rec.x -= panel_left_;
    rec.y -= panel_top_;
    std::string line = FormatInputEvent(ticks_, rec);
    if (!line.empty()) record_ << line << '\n';
  }
  switch (ev.kind) {
    case E::kQuit:
      close_requested_ = true;
      return;
    case E::kClose:
      RequestClose();
      return;
    case E::kExpose:
      PresentClient(true);
      return;
    case E::kActivate:
      alt_down_ = false;
      Activate(true);
      return;
    case E::kDeactivate:
      alt_down_ = false;
      Activate(false);
      return;
    case E::kAudioDeviceAdded:
      WavOutDeviceAdded();
      return;
    case E::kAudioDeviceRemoved:
      WavOutDeviceRemoved();
      return;
    case E::kMidiPortRemoved:
      MidiPortRemoved();
      return;
    case E::kMediumRemoved:
      MediumRemoved();
      return;
    default:
      break;
  }
  if (!active_) return;
  switch (ev.kind) {
    case E::kKeyDown:
      if (ev.vk == platform::VK_MENU) alt_down_ = true;
      if (ev.vk == platform::VK_CONTROL) ctrl_down_ = true;
      if (PlayerKey(ev.vk)) {
        // The player's own keys: F11 and Alt+Enter switch full screen, Alt+F4 closes, F12 and
        // Print Screen take a screenshot, Ctrl+Up and Ctrl+Down set the listener's volume (held,
        // they repeat). Their releases stay away from the game too.
        swallowed_up_ = ev.vk;
        const bool volume = ev.vk == platform::VK_UP || ev.vk == platform::VK_DOWN;
        if (ev.repeat && !volume) return;
        if (volume) StepVolume(ev.vk == platform::VK_UP);
        else if (ev.vk == platform::VK_F12 || ev.vk == platform::VK_SNAPSHOT) SaveUserScreenshot();
        else if (ev.vk == platform::VK_F4) RequestClose();
        else SetFullScreen(!full_screen_);
        return;
      }
      if (ev.repeat) {
        // Repeats reach only a text field being typed into (the game has its own repeat).
        if (ev.vk > 0 && ev.vk < 256) hooks_.KeyRepeat(ev.vk);
        return;
      }
      if (ev.vk > 0 && ev.vk < 256) hooks_.KeyDown(ev.vk);
      return;
    case E::kText:
      hooks_.TextInput(ev.text);
      return;
    case E::kCompose:
      hooks_.Composition(ev.text, ev.cursor);
      return;
    case E::kKeyUp:
      if (ev.vk == platform::VK_MENU) alt_down_ = false;
      if (ev.vk == platform::VK_CONTROL) ctrl_down_ = false;
      if (ev.vk == swallowed_up_) {
        swallowed_up_ = 0;
        return;
      }
      if (ev.vk > 0 && ev.vk < 256) hooks_.KeyUp(ev.vk);
      return;
    case E::kWheel:
      hooks_.Wheel(ev.wheel > 0);
      return;
    case E::kMouseDown:
    case E::kMouseUp:
    case E::kMouseMove:
      RouteMouse(ev);
      return;
    default:
      return;
  }
}

bool TFormView::PlayerKey(int vk) const {
  return vk == platform::VK_F11 || vk == platform::VK_F12 || vk == platform::VK_SNAPSHOT ||
         (alt_down_ && (vk == platform::VK_RETURN || vk == platform::VK_F4)) ||
         (ctrl_down_ && (vk == platform::VK_UP || vk == platform::VK_DOWN));
}

void TFormView::RouteMouse(const platform::InputEvent& ev) {
  using E = platform::InputEvent;
  bool over_dock = dock_shown_ && ev.y >= 0 && ev.y < TToolBar::kDockHeight;
  // Full screen: the dock shows when the pointer reaches the top row and stays while the
  // pointer is on it, so that its buttons can be reached.
  if (full_screen_ && dock_visible_ && ev.kind == E::kMouseMove && toolbar_.Pressed() == TToolBar::kNone) {
    bool want = dock_shown_ ? ev.y < TToolBar::kDockHeight : ev.y <= 0;
    if (want != dock_shown_) {
      dock_shown_ = want;
      RedrawToolBar();
    }
    over_dock = dock_shown_ && ev.y < TToolBar::kDockHeight;
  }
  if (over_dock || toolbar_.Pressed() != TToolBar::kNone) {
    TToolBar::Button hit = over_dock ? toolbar_.HitTest(ev.x, ev.y) : TToolBar::kNone;
    bool changed = toolbar_.SetHot(hit);
    if (ev.kind == E::kMouseDown && ev.button == 0) changed |= toolbar_.SetPressed(hit);
    if (ev.kind == E::kMouseUp) {
      TToolBar::Button pressed = toolbar_.Pressed();
      changed |= toolbar_.SetPressed(TToolBar::kNone);
      if (changed) RedrawToolBar();
      if (pressed != TToolBar::kNone && pressed == hit) {
        if (pressed == TToolBar::kQuit) AskQuit();
        else SetFullScreen(!full_screen_);
      }
      return;
    }
    if (changed) RedrawToolBar();
    if (over_dock) return;
  } else if (toolbar_.SetHot(TToolBar::kNone)) {
    RedrawToolBar();
  }
  int x = ev.x - panel_left_, y = ev.y - panel_top_;
  switch (ev.kind) {
    case E::kMouseDown:
      hooks_.MouseDown(x, y, ev.button);
      break;
    case E::kMouseUp:
      hooks_.MouseUp(x, y, ev.button);
      break;
    default:
      hooks_.MouseMove(x, y);
      break;
  }
}

void TFormView::Activate(bool active) {
  // The listener's mute follows the focus whether or not the game pauses; the game's own sound
  // state is not touched.
  if (settings_.mute_when_inactive && platform::OutputMuted() == active) {
    platform::SetOutputMuted(!active);
    if (options_.headless) std::fprintf(stderr, "mute: %s\n", active ? "off" : "on");
  }
  if (active == active_) {
    if (active && loop_) loop_->ResetTimeBase();
    return;
  }
  bool pause = hooks_.PauseWhenInactive();
  if (!active) {
    if (!pause) return;  // the game keeps running
    if (loop_) loop_->Suspend();
    active_ = false;
    paused_ = true;
    hooks_.SuspendMedia();
    hooks_.Deactivated();
  } else {
    if (paused_) {
      if (loop_) loop_->Resume();
      paused_ = false;
    }
    active_ = true;
    if (loop_) loop_->ResetTimeBase();
    hooks_.ResumeMedia();
    hooks_.Activated();
  }
}

// ---------------------------------------------------------------- operations

// The window's close button and Alt+F4 ask as the dock's quit button does (a game in progress
// would lose what is not saved); a game already ending just closes.
void TFormView::RequestClose() {
  if (Session().Closing) close_requested_ = true;
  else AskQuit();
}

void TFormView::AskQuit() {
  std::string title = hooks_.GameTitle();
  if (title.empty()) title = "VellPlayer";
  std::string text = SystemLanguageJapanese() ? Format(SJ("「%s」を終了しますか？").c_str(), title.c_str())
                                              : Format("Do you want to exit %s?", title.c_str());
  bool was_closing = Session().Closing;
  Session().Closing = true;  // the game does not advance while the question is open
  platform::MbResult r = backend_.MessageBoxes().Show(title, text, platform::MbButtons::YesNo, platform::MbIcon::Question);
  if (r == platform::MbResult::Yes) {
    close_requested_ = true;
  } else {
    Session().Closing = was_closing;
  }
}

void TFormView::SetFullScreen(bool on) {
  if (on == full_screen_) return;
  Session().SwitchingScreen = true;
  hooks_.FreeSurfaces();
  hooks_.SuspendMedia();
  bool ok = window_.SetFullScreen(on);
  if (ok) {
    full_screen_ = on;
    Session().ScreenState.FullScreen = on;
    dock_shown_ = dock_visible_ && !on;
    LayoutPanel();
  } else {
  }
  hooks_.ReloadSurfaces();
  hooks_.ResumeMedia();
  Session().SwitchingScreen = false;
  // Everything is presented again from the kept game picture.
  first_present_ = true;
  Draw();
}

void TFormView::TakeScreenshot(const std::string& path) {
  if (!platform::WritePng(path, game_, screen_w_, screen_h_)) {
    std::fprintf(stderr, "vellplayer: cannot write screenshot %s\n", path.c_str());
    screenshot_failed_ = true;
  } else if (options_.headless) {
    std::fprintf(stderr, "screenshot: %s\n", path.c_str());
  }
}

void TFormView::SaveUserScreenshot() {
  const std::string folder = ScreenshotFolder(platform::PicturesFolder(), hooks_.GameTitle());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  localtime_r(&now, &when);
  const std::string path = folder + UniqueScreenshotName(folder, when);
  if (!platform::WritePng(path, game_, screen_w_, screen_h_)) {
    std::fprintf(stderr, "vellplayer: cannot write screenshot %s\n", path.c_str());
    CaptionNotice(SystemLanguageJapanese() ? SJ("スクリーンショットを保存できませんでした") : "Screenshot not saved");
    return;
  }
  if (options_.headless) std::fprintf(stderr, "screenshot: %s\n", path.c_str());
  const std::string name = Utf8ToSjis(std::filesystem::path(path).filename().string());
  CaptionNotice((SystemLanguageJapanese() ? SJ("スクリーンショット: ") : std::string("Screenshot: ")) + name);
}

void TFormView::StepVolume(bool up) {
  settings_.master_volume = StepMasterVolume(settings_.master_volume, up);
  platform::SetOutputVolume(settings_.master_volume);
  // Kept for the next run; the file's other settings are read afresh so that a dialog's change
  // made meanwhile is not undone.
  TPlayerSettings stored = ReadPlayerSettings(platform::ExecutableFolder() + "game.ini", PlayerSettingsPath());
  stored.master_volume = settings_.master_volume;
  std::string error;
  if (!WritePlayerSettings(stored, PlayerSettingsPath(), error)) std::fprintf(stderr, "vellplayer: %s\n", error.c_str());
  if (options_.headless) std::fprintf(stderr, "volume: %d\n", settings_.master_volume);
  CaptionNotice((SystemLanguageJapanese() ? SJ("音量 ") : std::string("Volume ")) +
                std::to_string(settings_.master_volume) + "%");
}

void TFormView::CaptionNotice(const std::string& sjis) {
  window_.SetCaption(caption_ + " - " + sjis);
  caption_until_ = std::max<uint32_t>(1, platform::NowMs() + 3000);
}

void TFormView::RestoreCaption() {
  if (caption_until_ == 0 || static_cast<int32_t>(platform::NowMs() - caption_until_) < 0) return;
  caption_until_ = 0;
  window_.SetCaption(caption_);
}

void TFormView::ApplyRememberedWindow() {
  const std::string title = hooks_.GameTitle();
  if (title.empty() || backend_.Headless()) return;
  const TWindowState w = ReadWindowState(WindowStatePath(title));
  if (w.known) window_.SetPlacement(w.x, w.y, w.width, w.height);
  remembered_full_screen_ = w.full_screen;
}

void TFormView::RememberWindow() {
  const std::string title = hooks_.GameTitle();
  if (title.empty() || backend_.Headless()) return;
  TWindowState w;
  w.known = window_.Placement(w.x, w.y, w.width, w.height);
  if (!w.known) return;
  w.full_screen = full_screen_;
  if (!WriteWindowState(w, WindowStatePath(title)))
    std::fprintf(stderr, "vellplayer: cannot write %s\n", WindowStatePath(title).c_str());
}

// The medium the game is played from went away (a disc or a stick taken out: its folder is
// gone). Nothing more can be read: the player says so once and closes through its normal
// sequence, the status going to the per-user folder since the game's own cannot be written.
void TFormView::MediumRemoved() {
  if (medium_removed_) return;
  medium_removed_ = true;
  std::string name = Session().DataPath;
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  if (TGameSaves* saves = CurrentGameSaves()) saves->MediumGone();
  backend_.MessageBoxes().Show("Error", Utf8ToSjis(name) + SJ(":ファイルがありません"), platform::MbButtons::Ok,
                               platform::MbIcon::Error);
  Session().Closing = true;
  close_requested_ = true;
}

// ---------------------------------------------------------------- loops

void TFormView::DispatchScripted() {
  for (auto& r : releases_) HandleEvent(r, true);
  releases_.clear();
  while (script_pos_ < script_.size() && script_[script_pos_].tick <= ticks_) {
    const TScriptedEvent& se = script_[script_pos_++];
    platform::InputEvent ev = se.event;
    ev.x += panel_left_;
    ev.y += panel_top_;
    if (ev.kind == platform::InputEvent::kMouseDown || ev.kind == platform::InputEvent::kMouseUp) {
      platform::InputEvent mv = ev;
      mv.kind = platform::InputEvent::kMouseMove;
      HandleEvent(mv, true);
    }
    HandleEvent(ev, true);
    if (se.press_and_release) {
      platform::InputEvent up = ev;
      up.kind = ev.kind == platform::InputEvent::kKeyDown ? platform::InputEvent::kKeyUp : platform::InputEvent::kMouseUp;
      releases_.push_back(up);
    }
  }
}

void TFormView::AfterTick() {
  // A folder that vanished under the game is a medium taken out.
  std::error_code ec;
  if (!medium_removed_ && !Session().DataPath.empty() && !std::filesystem::is_directory(Session().DataPath, ec)) MediumRemoved();
  ShowNotices();
  RestoreCaption();
  for (auto& [tick, path] : options_.screenshots_at)
    if (tick == ticks_) TakeScreenshot(path);
  if (options_.rss_every > 0 && next_rss_clock_ == 0) next_rss_clock_ = options_.rss_every;
  if (options_.rss_every > 0 && Session().GameClock >= next_rss_clock_) {
    std::fprintf(stderr, "rss: clock=%d rss_kb=%ld\n", Session().GameClock, PeakResidentKbSinceLastCall());
    while (next_rss_clock_ <= Session().GameClock) next_rss_clock_ += options_.rss_every;
  }
  if (options_.ticks > 0 && ticks_ >= options_.ticks) close_requested_ = true;
}

int TFormView::RunFixed() {
  // Deterministic: every tick advances the clock by the fixed delta, without waiting.
  while (!close_requested_) {
    ++ticks_;
    DispatchScripted();
    platform::InputEvent ev;
    while (window_.PollEvent(ev)) HandleEvent(ev, false);
    if (close_requested_) break;
    if (!paused_) {
      Session().TickDelta = ClockStep(options_.fixed_delta);
      Session().GameClock += Session().TickDelta;
      MeterFrameRate(options_.fixed_delta);
      FrameTick();
      // The sound of this tick's game time, mixed after the tick's commands.
      WavOutFixedTick(Session().GameClock);
    }
    AfterTick();
  }
  return 0;
}

int TFormView::RunRealTime() {
  loop_->Start();
  while (!close_requested_) {
    window_.WaitEvent(50);
    platform::InputEvent ev;
    while (window_.PollEvent(ev)) HandleEvent(ev, false);
    bool run = false;
    int32_t delta = 0;
    {
      std::lock_guard<std::mutex> lock(sync_mutex_);
      if (tick_requested_) {
        run = true;
        delta = requested_delta_;
        tick_requested_ = false;
      }
    }
    if (run) {
      if (!Session().SwitchingScreen) {
        uint32_t now = platform::NowMs();
        if (meter_last_ != 0) MeterFrameRate(static_cast<int32_t>(now - meter_last_));
        meter_last_ = now;
        ++ticks_;
        DispatchScripted();
        Session().TickDelta = ClockStep(delta);
        Session().GameClock += Session().TickDelta;
        FrameTick();
        AfterTick();
      }
      {
        std::lock_guard<std::mutex> lock(sync_mutex_);
        tick_done_ = true;
      }
      sync_cv_.notify_all();
    }
  }
  return 0;
}

int TFormView::Run() {
  if (!options_.input_file.empty()) {
    std::string text, error;
    std::error_code ec;
    // A folder opens as a stream whose first read throws: it is refused by name first.
    if (std::filesystem::is_directory(options_.input_file, ec)) {
      error = "--input: " + options_.input_file + " is a folder, not an input script";
    } else {
      try {
        std::ifstream in(options_.input_file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && text.empty()) error = "cannot read " + options_.input_file;
      } catch (const std::exception&) {
        error = "cannot read " + options_.input_file;
      }
    }
    if (error.empty()) ParseInputScript(text, script_, error);
    if (!error.empty()) {
      std::fprintf(stderr, "vellplayer: %s\n", error.c_str());
      CloseSequence();
      return 2;
    }
    std::stable_sort(script_.begin(), script_.end(), [](auto& a, auto& b) { return a.tick < b.tick; });
  }
  if (!options_.record.empty()) {
    record_.open(options_.record, std::ios::binary | std::ios::trunc);
    if (!record_.is_open()) {
      std::fprintf(stderr, "vellplayer: --record: cannot write %s\n", options_.record.c_str());
      record_failed_ = true;
    }
  }
  int code = 0;
  if (!close_requested_) {
    // The window shows full screen as it was left.
    if (remembered_full_screen_) SetFullScreen(true);
    Draw();
    code = loop_ ? RunRealTime() : RunFixed();
  }
  CloseSequence();
  return code;
}

void TFormView::CloseSequence() {
  if (!options_.screenshot.empty()) TakeScreenshot(options_.screenshot);
  if (hooks_.HasProject()) RememberWindow();
  if (!options_.dump_vars.empty()) {
    std::string out;
    if (!hooks_.DumpVariables(out)) out.clear();
    std::string error;
    if (!TrySaveFileSafely(options_.dump_vars, out.data(), out.size(), &error)) {
      std::fprintf(stderr, "vellplayer: --dump-vars: %s\n", error.c_str());
      dump_vars_failed_ = true;
    }
  }
  Session().Closing = true;
  {
    // A tick the loop thread is waiting for will not run any more.
    std::lock_guard<std::mutex> lock(sync_mutex_);
    stopping_ = true;
  }
  sync_cv_.notify_all();
  if (loop_) {
    loop_->Terminate();
    loop_.reset();
  }
  hooks_.FreeProject();
  hooks_.FreeSysFuncs();
  hooks_.FreeParams();
  hooks_.FinalizeDisplay();
  hooks_.MediaFinal();
  if (VellDll().vellFinal) VellDll().vellFinal();
  if (record_.is_open()) {
    record_.close();
    if (record_.fail()) {
      std::fprintf(stderr, "vellplayer: --record: cannot write %s\n", options_.record.c_str());
      record_failed_ = true;
    }
  }
}

}  // namespace vell
