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

}  // namespace vell::platform::detail
