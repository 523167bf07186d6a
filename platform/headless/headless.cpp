// The headless backend: a window in memory, scripted input, message boxes answered by a rule.
// Used by tests and by runs without a display.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#if defined(__unix__) || defined(__APPLE__)
#define VELL_HEADLESS_SIGNALS 1
#endif

#include "common/vellbase.h"
#include "platform/common/internal.h"

namespace vell::platform::detail {
namespace {

// Waits never last longer than this: nobody can type into a headless window, so a long wait only
// slows scripted runs down.
constexpr uint32_t kMaxHeadlessWaitMs = 10;

// Set by SIGINT/SIGTERM once the player asked for it; read by the event loop.
volatile std::sig_atomic_t g_quit_signal = 0;
#if VELL_HEADLESS_SIGNALS
// Only sets the flag; PollEvent later turns it into a quit event on the event loop's thread.
extern "C" void OnQuitSignal(int) { g_quit_signal = 1; }
#endif

// The window exists only in memory. Its frame is a flat pixel vector. Its events come from a deque
// that PushEvent, PollEvent and WaitEvent share under mutex_, with cv_ waking any waiter.
class HeadlessWindow : public IWindow {
 public:
  void SetCaption(const std::string& sjis) override { caption_ = sjis; }

  // Negative sizes clamp to 0. An unchanged size keeps the current frame. A new size replaces the
  // frame with zeros, e.g. 640x480 gives 307200 black pixels. The size_t cast keeps large products
  // from overflowing int.
  void SetClientSize(int width, int height) override {
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    frame_.assign(static_cast<size_t>(width) * height, 0);
  }

  void ClientSize(int& width, int& height) const override {
    width = width_;
    height = height_;
  }

  bool SetFullScreen(bool on) override {
    full_screen_ = on;
    return true;
  }
  bool IsFullScreen() const override { return full_screen_; }

  void Present(const uint32_t* pixels, int pitch, const std::vector<Rect>& dirty) override {
    detail::CopyDirtyRects(frame_, width_, height_, pixels, pitch, dirty);
  }

  // Fails while either side is zero, so a successful snapshot always carries at least one pixel.
  bool Snapshot(std::vector<uint32_t>& pixels, int& width, int& height) const override {
    if (width_ <= 0 || height_ <= 0) return false;
    pixels = frame_;
    width = width_;
    height = height_;
    return true;
  }

  // The quit signal is checked before the queue, so a quit arrives even when scripted events are
  // still waiting. The flag is cleared here, so each signal yields one quit event.
  bool PollEvent(InputEvent& ev) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (g_quit_signal) {
      g_quit_signal = 0;
      ev = InputEvent();
      ev.kind = InputEvent::kQuit;
      return true;
    }
    if (queue_.empty()) return false;
    ev = queue_.front();
    queue_.pop_front();
    return true;
  }

  void PushEvent(const InputEvent& ev) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(ev);
    }
    cv_.notify_all();
  }

  // The wait is capped, e.g. a 1000 ms timeout waits at most 10 ms. It ends early on Wake or when
  // an event is already queued, so a push made before the call still ends it. Resetting woken_
  // makes one Wake end only one wait.
  void WaitEvent(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(std::min(timeout_ms, kMaxHeadlessWaitMs)),
                 [this] { return woken_ || !queue_.empty(); });
    woken_ = false;
  }

  void Wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

  void ShowCursor(bool show) override { cursor_shown_ = show; }

  // An empty file is accepted as is. Otherwise the result only reports whether the bytes decode,
  // and the decoded image is dropped.
  bool SetCursorFromFile(const std::vector<uint8_t>& bytes) override {
    if (bytes.empty()) return true;
    CursorImage image;
    return DecodeCursorFile(bytes, image);
  }

  // One mode, the same on every machine, so that runs compare alike.
  std::vector<DisplayMode> DisplayModes() const override { return {DisplayMode{800, 600, 32, 60}}; }

  void DesktopSize(int& width, int& height) const override {
    width = 1920;
    height = 1080;
  }

 private:
  std::string caption_;
  int width_ = 0, height_ = 0;
  bool full_screen_ = false;
  bool cursor_shown_ = true;
  std::vector<uint32_t> frame_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<InputEvent> queue_;
  bool woken_ = false;
};

// Each Show takes its answer from the rule and logs caption, text and answer to stderr as one
// line. The mutex keeps the rule advancing in call order and keeps log lines from interleaving.
class HeadlessMessageBoxes : public IMessageBoxes {
 public:
  explicit HeadlessMessageBoxes(const std::string& rule) : rule_(rule) {}

  MbResult Show(const std::string& caption_sjis, const std::string& text_sjis, MbButtons buttons, MbIcon,
                int default_index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++shown_;
    MbResult answer = rule_.Next(buttons, default_index);
    std::string line = "msgbox: " + OneLine(SjisToUtf8(caption_sjis)) + " | " + OneLine(SjisToUtf8(text_sjis)) +
                       " | " + ResultWord(answer) + "\n";
    // Flushed at once so the line is visible even if the run ends abruptly.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return answer;
  }

 private:
  std::mutex mutex_;
  AnswerRule rule_;
};

// The clipboard of a run nobody sees: kept here, and handed to a file so that tests can read it.
class HeadlessClipboard : public IClipboard {
 public:
  // An empty file name keeps the text in memory only.
  explicit HeadlessClipboard(std::string file) : file_(std::move(file)) {}
  void SetText(const std::string& sjis) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = sjis;
    if (file_.empty()) return;
    // "wb" replaces the file on every SetText. When the file cannot be opened, the text is still
    // kept in memory.
    if (std::FILE* f = std::fopen(file_.c_str(), "wb")) {
      const std::string utf8 = SjisToUtf8(sjis);
      std::fwrite(utf8.data(), 1, utf8.size(), f);
      std::fclose(f);
    }
  }
  std::string Text() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string file_, text_;
};

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(const BackendOptions& options)
      : boxes_(options.answer_rule), clipboard_(options.clipboard_file) {
#if VELL_HEADLESS_SIGNALS
    // Handlers are installed only when the options ask for them; otherwise SIGINT and SIGTERM keep
    // their previous behaviour.
    if (options.quit_on_signals) {
      struct sigaction sa {};
      sa.sa_handler = OnQuitSignal;
      sigemptyset(&sa.sa_mask);
      sigaction(SIGINT, &sa, nullptr);
      sigaction(SIGTERM, &sa, nullptr);
    }
#endif
  }
  bool Headless() const override { return true; }
  IWindow& Window() override { return window_; }
  IMessageBoxes& MessageBoxes() override { return boxes_; }
  // The rasteriser is created on first use rather than in the constructor.
  IGlyphRasteriser& Glyphs() override {
    if (!glyphs_) glyphs_ = CreateGlyphRasteriser();
    return *glyphs_;
  }
  IClipboard& Clipboard() override { return clipboard_; }

 private:
  HeadlessWindow window_;
  HeadlessMessageBoxes boxes_;
  HeadlessClipboard clipboard_;
  std::unique_ptr<IGlyphRasteriser> glyphs_;
};

}  // namespace

std::unique_ptr<Backend> CreateHeadlessBackend(const BackendOptions& options) {
  return std::make_unique<HeadlessBackend>(options);
}

}  // namespace vell::platform::detail
