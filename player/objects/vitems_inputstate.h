// The key and focus state of a screen list: keys held, pushed and repeating with their
// countdowns, the codes that changed since the last pump, the focused control and the cursor
// hooks. The mouse state lives with each base (TBaseMouse).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vell {

class TVellControl;

class TVellInputState {
 public:
  static constexpr int32_t KeyRepeatDelay = 300;
  static constexpr int32_t KeyRepeatInterval = 50;

  // Fed by the window.
  void SetKey(uint8_t vk, bool held);
  void SetKeyPressed(uint8_t vk) { pushed_[vk] = 1; }
  bool KeyHeld(uint8_t vk) const { return held_[vk] != 0; }
  bool KeyPushed(uint8_t vk) const { return pushed_now_[vk] != 0; }
  bool KeyRepeated(uint8_t vk) const { return repeat_now_[vk] != 0; }

  // Pump steps: this tick's latches, the key events to the focused control, then the repeat
  // countdowns by the elapsed milliseconds (the flags and codes start over).
  void LatchKeys();
  void DeliverKeys();
  void StepRepeat(int32_t elapsed);

  // Focus. SetFocus posts focus-out/focus-in; the plain setter changes nothing else.
  TVellControl* Focused() const { return focused_; }
  void SetFocus(TVellControl* c);
  void SetFocusedQuietly(TVellControl* c) { focused_ = c; }
  void RequestFocusSearch() { focus_search_ = true; }
  void CancelFocusSearch() { focus_search_ = false; }
  bool FocusSearchPending() const { return focus_search_; }
  // Drops the focus without events (the control is leaving) and asks for a new search.
  void LoseFocus() {
    focused_ = nullptr;
    focus_search_ = true;
  }

  // Cursor: where the name comes from when the hit object has none, and who installs it.
  void SetDefaultCursor(std::function<std::string()> fn) { default_cursor_ = std::move(fn); }
  void SetCursorInstaller(std::function<void(const std::string& file)> fn) { cursor_installer_ = std::move(fn); }
  std::string DefaultCursorName() const { return default_cursor_ ? default_cursor_() : std::string(); }
  void InstallCursor(const std::string& file) const {
    if (cursor_installer_) cursor_installer_(file);
  }

 private:
  std::array<uint8_t, 256> held_{}, pushed_{}, pushed_now_{}, repeat_{}, repeat_now_{};
  std::array<int32_t, 256> countdown_{};
  TVellControl* focused_ = nullptr;
  bool focus_search_ = false;
  bool down_flag_ = false, up_flag_ = false, repeat_flag_ = false;
  std::vector<int32_t> down_codes_, up_codes_, repeat_codes_;
  std::function<std::string()> default_cursor_;
  std::function<void(const std::string& file)> cursor_installer_;
};

}  // namespace vell
