// The table between SDL scancodes and virtual-key codes.
#include "platform/sdl/sdlkeys.h"

#include <SDL.h>

#include "platform/vkcodes.h"

namespace vell::platform::detail {
namespace {

// One row of the two-way table, searched by scancode in VkFromSdlKey, by vk in SdlScancodeFromVk,
// and listed whole by SdlMappedScancodes.
struct KeyEntry {
  SDL_Scancode scancode;
  int vk;
};

// Earlier entries win when a code occurs twice (VK_RETURN comes from both Return keys).
const KeyEntry kKeys[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN}, {SDL_SCANCODE_ESCAPE, VK_ESCAPE}, {SDL_SCANCODE_BACKSPACE, VK_BACK},
    {SDL_SCANCODE_TAB, VK_TAB}, {SDL_SCANCODE_SPACE, VK_SPACE},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS}, {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4}, {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5}, {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7}, {SDL_SCANCODE_GRAVE, VK_OEM_3}, {SDL_SCANCODE_COMMA, VK_OEM_COMMA},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD}, {SDL_SCANCODE_SLASH, VK_OEM_2}, {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102}, {SDL_SCANCODE_NONUSHASH, 0xDF /* VK_OEM_8 */},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT}, {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL}, {SDL_SCANCODE_PAUSE, VK_PAUSE},
    {SDL_SCANCODE_INSERT, VK_INSERT}, {SDL_SCANCODE_HOME, VK_HOME}, {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE}, {SDL_SCANCODE_END, VK_END}, {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
    {SDL_SCANCODE_RIGHT, VK_RIGHT}, {SDL_SCANCODE_LEFT, VK_LEFT}, {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP}, {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE}, {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT}, {SDL_SCANCODE_KP_PLUS, VK_ADD}, {SDL_SCANCODE_KP_ENTER, VK_RETURN},
    {SDL_SCANCODE_KP_1, VK_NUMPAD1}, {SDL_SCANCODE_KP_2, VK_NUMPAD2}, {SDL_SCANCODE_KP_3, VK_NUMPAD3},
    {SDL_SCANCODE_KP_4, VK_NUMPAD4}, {SDL_SCANCODE_KP_5, VK_NUMPAD5}, {SDL_SCANCODE_KP_6, VK_NUMPAD6},
    {SDL_SCANCODE_KP_7, VK_NUMPAD7}, {SDL_SCANCODE_KP_8, VK_NUMPAD8}, {SDL_SCANCODE_KP_9, VK_NUMPAD9},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0}, {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL}, {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR},
    {SDL_SCANCODE_APPLICATION, VK_APPS}, {SDL_SCANCODE_CLEAR, VK_CLEAR}, {SDL_SCANCODE_HELP, VK_HELP},
    {SDL_SCANCODE_SELECT, VK_SELECT}, {SDL_SCANCODE_EXECUTE, VK_EXECUTE}, {SDL_SCANCODE_SLEEP, VK_SLEEP},
    {SDL_SCANCODE_MUTE, 0xAD}, {SDL_SCANCODE_VOLUMEDOWN, 0xAE}, {SDL_SCANCODE_VOLUMEUP, 0xAF},
    {SDL_SCANCODE_LCTRL, VK_LCONTROL}, {SDL_SCANCODE_LSHIFT, VK_LSHIFT}, {SDL_SCANCODE_LALT, VK_LMENU},
    {SDL_SCANCODE_LGUI, VK_LWIN}, {SDL_SCANCODE_RCTRL, VK_RCONTROL}, {SDL_SCANCODE_RSHIFT, VK_RSHIFT},
    {SDL_SCANCODE_RALT, VK_RMENU}, {SDL_SCANCODE_RGUI, VK_RWIN},
    // Keys of Japanese keyboards.
    {SDL_SCANCODE_INTERNATIONAL1, VK_OEM_102}, {SDL_SCANCODE_INTERNATIONAL2, VK_KANA},
    {SDL_SCANCODE_INTERNATIONAL3, VK_OEM_5}, {SDL_SCANCODE_INTERNATIONAL4, VK_CONVERT},
    {SDL_SCANCODE_INTERNATIONAL5, VK_NONCONVERT}, {SDL_SCANCODE_LANG1, VK_KANA}, {SDL_SCANCODE_LANG2, VK_KANJI},
};

}  // namespace

// The ranges are checked before the table, so letters, digits and function keys need no rows. A
// scancode that none of them cover gives -1.
int VkFromSdlKey(int scancode, int keycode) {
  // The keycode is checked first so that the layout decides letters. With scancode SDL_SCANCODE_Q
  // and keycode 'a', the result is 'A'. A keycode outside 'a'..'z' falls through to the key's
  // position.
  if (keycode >= 'a' && keycode <= 'z') return keycode - 'a' + 'A';
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return scancode - SDL_SCANCODE_A + 'A';
  // Digit scancodes run 1 to 9 and then 0, so 0 is handled apart. SDL_SCANCODE_1 + 2 gives '1' + 2
  // = '3'.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return scancode - SDL_SCANCODE_1 + '1';
  if (scancode == SDL_SCANCODE_0) return '0';
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return scancode - SDL_SCANCODE_F1 + VK_F1;
  // The second function-key block continues 12 past VK_F1, so SDL_SCANCODE_F13 gives VK_F1 + 12.
  if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return scancode - SDL_SCANCODE_F13 + VK_F1 + 12;
  // A linear scan. Keypad Enter gives VK_RETURN just as Return does, so the two keys can't be told
  // apart afterwards.
  for (const auto& k : kKeys)
    if (k.scancode == scancode) return k.vk;
  return -1;
}

// Where several rows share a vk, the first row's scancode comes back. So VK_RETURN gives
// SDL_SCANCODE_RETURN (never keypad Enter), and VK_OEM_102 gives SDL_SCANCODE_NONUSBACKSLASH.
int SdlScancodeFromVk(int vk) {
  if (vk >= 'A' && vk <= 'Z') return SDL_SCANCODE_A + (vk - 'A');
  if (vk >= '1' && vk <= '9') return SDL_SCANCODE_1 + (vk - '1');
  if (vk == '0') return SDL_SCANCODE_0;
  if (vk >= VK_F1 && vk <= VK_F12) return SDL_SCANCODE_F1 + (vk - VK_F1);
  if (vk >= VK_F1 + 12 && vk <= VK_F24) return SDL_SCANCODE_F13 + (vk - VK_F1 - 12);
  // The table holds only side-specific modifiers, so the generic codes that GenericVk produces are
  // taken as the left key before the scan.
  if (vk == VK_SHIFT) vk = VK_LSHIFT;
  if (vk == VK_CONTROL) vk = VK_LCONTROL;
  if (vk == VK_MENU) vk = VK_LMENU;
  for (const auto& k : kKeys)
    if (k.vk == vk) return k.scancode;
  // 0 is SDL_SCANCODE_UNKNOWN.
  return 0;
}

std::vector<int> SdlMappedScancodes() {
  std::vector<int> codes;
  // One run covers letters and digits because SDL numbers A–Z, then 1–9, then 0, consecutively.
  for (int s = SDL_SCANCODE_A; s <= SDL_SCANCODE_0; ++s) codes.push_back(s);
  for (int s = SDL_SCANCODE_F1; s <= SDL_SCANCODE_F12; ++s) codes.push_back(s);
  for (int s = SDL_SCANCODE_F13; s <= SDL_SCANCODE_F24; ++s) codes.push_back(s);
  for (const auto& k : kKeys) codes.push_back(k.scancode);
  return codes;
}

// Undoes the side split that VkFromSdlKey produces; every other code passes through unchanged.
int GenericVk(int vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

}  // namespace vell::platform::detail

namespace vell::platform::detail {

// out is reset first, so fields a case doesn't set keep their defaults (vk 0, mouse_button -1,
// wheel 0). This also holds when false is returned.
bool PadButtonAction(int controller_button, PadAction& out) {
  out = PadAction();
  switch (controller_button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: out.vk = VK_UP; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: out.vk = VK_DOWN; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: out.vk = VK_LEFT; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: out.vk = VK_RIGHT; return true;
    case SDL_CONTROLLER_BUTTON_A: out.vk = VK_RETURN; return true;
    case SDL_CONTROLLER_BUTTON_B: out.mouse_button = 1; return true;
    case SDL_CONTROLLER_BUTTON_X: out.mouse_button = 0; return true;
    case SDL_CONTROLLER_BUTTON_START: out.vk = VK_ESCAPE; return true;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: out.wheel = 1; return true;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: out.wheel = -1; return true;
    default: return false;
  }
}

std::vector<StickKey> StickAxisMotion(int axis, int value, int& held) {
  std::vector<StickKey> out;
  if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY) return out;
  const bool x = axis == SDL_CONTROLLER_AXIS_LEFTX;
  // Negative values pick the low side: left on X, up on Y.
  const int low = x ? VK_LEFT : VK_UP, high = x ? VK_RIGHT : VK_DOWN;
  int want = 0;
  // Trace on X from held 0: 20000 presses VK_RIGHT; 10000 keeps it, being above kStickRelease;
  // 5000 gives want 0 and releases it. At -20000 with VK_RIGHT held, VK_RIGHT goes up and VK_LEFT
  // down. Exactly -16000 presses; exactly 8000 releases.
  if (value <= -kStickPress) want = low;
  else if (value >= kStickPress) want = high;
  else if (held == low && value < -kStickRelease) want = low;
  else if (held == high && value > kStickRelease) want = high;
  // An unchanged state gives no events, so a stick moving within one zone repeats nothing.
  if (want == held) return out;
  // The release goes before the press, so both arrows of an axis are never down together.
  if (held) out.push_back({held, false});
  if (want) out.push_back({want, true});
  held = want;
  return out;
}

}  // namespace vell::platform::detail
