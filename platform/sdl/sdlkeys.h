// Host keys of the SDL backend as virtual-key codes. Plain integers, so that callers need no SDL
// headers: scancodes are SDL_Scancode values, keycodes SDL_Keycode values.
#pragma once

#include <vector>

namespace vell::platform::detail {

// The virtual-key code of a key (the side-specific one for Shift, Control and Menu); -1 if none.
// Letters follow the keyboard layout (the keycode), everything else the key's position.
int VkFromSdlKey(int scancode, int keycode);
// The scancode of a virtual-key code (the first key that gives it); 0 if none.
int SdlScancodeFromVk(int vk);
// Every scancode the table knows.
std::vector<int> SdlMappedScancodes();
// VK_LSHIFT/VK_RSHIFT -> VK_SHIFT and so on: key messages carry the generic modifier codes.
int GenericVk(int vk);

// What a game-controller button (an SDL_GameControllerButton value) stands for: the d-pad is
// the arrow keys and A is Return, so menus, buttons, sliders and the message box are played
// as from the keyboard; Start is Escape; B is the right click (cancel, close) and X the left
// click at the pointer; the shoulder buttons turn the wheel at the pointer (left up: the
// message history in most games; right down). vk > 0: a key; wheel != 0: a wheel notch (only
// when pressed); otherwise mouse_button (0 left, 1 right). False: not seen by games.
struct PadAction {
  int vk = 0;
  int mouse_button = -1;
  int wheel = 0;
};
bool PadButtonAction(int controller_button, PadAction& out);

// The left stick (SDL_CONTROLLER_AXIS_LEFTX/LEFTY) plays as the arrow keys: pushed past
// kStickPress it holds the arrow of its side down, and lets it go once back within
// kStickRelease or on the other side (the gap keeps a stick resting near the edge from
// chattering). `held` is the axis's arrow held so far (0: none) and is updated; the key events
// come back in order (the old arrow up before the new one down). Other axes give none.
constexpr int kStickPress = 16000, kStickRelease = 8000;
struct StickKey {
  int vk;
  bool down;
};
std::vector<StickKey> StickAxisMotion(int axis, int value, int& held);

// The X11 id of an SDL window (an SDL_Window*, passed untyped); false on other video drivers.
bool SdlX11WindowId(void* sdl_window, unsigned long& id);

}  // namespace vell::platform::detail
