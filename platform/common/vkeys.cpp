// Names of virtual-key codes, for scripted input ("VK_RETURN", "RETURN", "13", "0x0D", "A").
#include <cctype>
#include <cstdlib>

#include "platform/platform.h"

namespace vell::platform {
namespace {

struct VkNameEntry {
  int vk;
  const char* name;  // without the "VK_" prefix; the first entry of a code is its canonical name
};

// Several names may share a code. Name lookup accepts any of them, case-insensitively, while
// VkName reports only the first. Letters and digits have no entries because they map to their
// ASCII codes.
constexpr VkNameEntry kVkNames[] = {
    {0x01, "LBUTTON"}, {0x02, "RBUTTON"}, {0x03, "CANCEL"}, {0x04, "MBUTTON"}, {0x05, "XBUTTON1"},
    {0x06, "XBUTTON2"}, {0x08, "BACK"}, {0x08, "BACKSPACE"}, {0x09, "TAB"}, {0x0C, "CLEAR"},
    {0x0D, "RETURN"}, {0x0D, "ENTER"}, {0x10, "SHIFT"}, {0x11, "CONTROL"}, {0x11, "CTRL"},
    {0x12, "MENU"}, {0x12, "ALT"}, {0x13, "PAUSE"}, {0x14, "CAPITAL"}, {0x14, "CAPSLOCK"},
    {0x15, "KANA"}, {0x15, "HANGUL"}, {0x17, "JUNJA"}, {0x18, "FINAL"}, {0x19, "KANJI"},
    {0x1B, "ESCAPE"}, {0x1B, "ESC"}, {0x1C, "CONVERT"}, {0x1D, "NONCONVERT"}, {0x1E, "ACCEPT"},
    {0x1F, "MODECHANGE"}, {0x20, "SPACE"}, {0x21, "PRIOR"}, {0x21, "PAGEUP"}, {0x21, "PGUP"},
    {0x22, "NEXT"}, {0x22, "PAGEDOWN"}, {0x22, "PGDN"}, {0x23, "END"}, {0x24, "HOME"},
    {0x25, "LEFT"}, {0x26, "UP"}, {0x27, "RIGHT"}, {0x28, "DOWN"}, {0x29, "SELECT"},
    {0x2A, "PRINT"}, {0x2B, "EXECUTE"}, {0x2C, "SNAPSHOT"}, {0x2C, "PRINTSCREEN"},
    {0x2D, "INSERT"}, {0x2D, "INS"}, {0x2E, "DELETE"}, {0x2E, "DEL"}, {0x2F, "HELP"},
    {0x5B, "LWIN"}, {0x5C, "RWIN"}, {0x5D, "APPS"}, {0x5F, "SLEEP"},
    {0x60, "NUMPAD0"}, {0x61, "NUMPAD1"}, {0x62, "NUMPAD2"}, {0x63, "NUMPAD3"}, {0x64, "NUMPAD4"},
    {0x65, "NUMPAD5"}, {0x66, "NUMPAD6"}, {0x67, "NUMPAD7"}, {0x68, "NUMPAD8"}, {0x69, "NUMPAD9"},
    {0x6A, "MULTIPLY"}, {0x6B, "ADD"}, {0x6C, "SEPARATOR"}, {0x6D, "SUBTRACT"}, {0x6E, "DECIMAL"},
    {0x6F, "DIVIDE"},
    {0x70, "F1"}, {0x71, "F2"}, {0x72, "F3"}, {0x73, "F4"}, {0x74, "F5"}, {0x75, "F6"},
    {0x76, "F7"}, {0x77, "F8"}, {0x78, "F9"}, {0x79, "F10"}, {0x7A, "F11"}, {0x7B, "F12"},
    {0x7C, "F13"}, {0x7D, "F14"}, {0x7E, "F15"}, {0x7F, "F16"}, {0x80, "F17"}, {0x81, "F18"},
    {0x82, "F19"}, {0x83, "F20"}, {0x84, "F21"}, {0x85, "F22"}, {0x86, "F23"}, {0x87, "F24"},
    {0x90, "NUMLOCK"}, {0x91, "SCROLL"}, {0x91, "SCROLLLOCK"},
    {0xA0, "LSHIFT"}, {0xA1, "RSHIFT"}, {0xA2, "LCONTROL"}, {0xA2, "LCTRL"}, {0xA3, "RCONTROL"},
    {0xA3, "RCTRL"}, {0xA4, "LMENU"}, {0xA4, "LALT"}, {0xA5, "RMENU"}, {0xA5, "RALT"},
    {0xA6, "BROWSER_BACK"}, {0xA7, "BROWSER_FORWARD"}, {0xAD, "VOLUME_MUTE"},
    {0xAE, "VOLUME_DOWN"}, {0xAF, "VOLUME_UP"}, {0xB0, "MEDIA_NEXT_TRACK"},
    {0xB1, "MEDIA_PREV_TRACK"}, {0xB2, "MEDIA_STOP"}, {0xB3, "MEDIA_PLAY_PAUSE"},
    {0xBA, "OEM_1"}, {0xBB, "OEM_PLUS"}, {0xBC, "OEM_COMMA"}, {0xBD, "OEM_MINUS"},
    {0xBE, "OEM_PERIOD"}, {0xBF, "OEM_2"}, {0xC0, "OEM_3"}, {0xDB, "OEM_4"}, {0xDC, "OEM_5"},
    {0xDD, "OEM_6"}, {0xDE, "OEM_7"}, {0xDF, "OEM_8"}, {0xE2, "OEM_102"}, {0xE5, "PROCESSKEY"},
    {0xF6, "ATTN"}, {0xFA, "PLAY"}, {0xFB, "ZOOM"}, {0xFE, "OEM_CLEAR"},
};

// Single punctuation characters name the key that types them on a US layout.
constexpr struct {
  char c;
  int vk;
} kPunctuation[] = {{';', 0xBA}, {'=', 0xBB}, {',', 0xBC}, {'-', 0xBD}, {'.', 0xBE}, {'/', 0xBF},
                    {'`', 0xC0}, {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE}, {' ', 0x20},
                    {'*', 0x6A}, {'+', 0x6B}};

// True only when both strings have the same length and match ignoring ASCII case: "return" equals
// "RETURN", but "RETURNX" does not.
bool EqualNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return i == a.size() && b[i] == 0;
}

}  // namespace

int VkFromName(const std::string& raw) {
  // Trim blanks around the name, but keep a lone space as the space bar.
  size_t b = 0, e = raw.size();
  while (b < e && std::isspace(static_cast<unsigned char>(raw[b])) && e - b > 1) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(raw[e - 1])) && e - b > 1) --e;
  // Trimming always leaves at least one character, so " " and "  " both become " ", the space bar,
  // while " A " becomes "A".
  std::string name = raw.substr(b, e - b);
  if (name.empty()) return -1;

  // One character: the key of that character (so "1" is the digit key, not code 1).
  if (name.size() == 1) {
    unsigned char c = static_cast<unsigned char>(name[0]);
    // A lower-case letter gives the code of its capital: 'a' gives 0x41.
    if (std::isalpha(c)) return std::toupper(c);
    if (std::isdigit(c)) return c;
    for (const auto& p : kPunctuation)
      if (p.c == static_cast<char>(c)) return p.vk;
    // Any other single character, such as '!', names no key.
    return -1;
  }

  // Numbers: decimal ("13") or hexadecimal ("0x0D"), within the byte range of key codes.
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    // Hex needs at least one digit after "0x". "0x" alone is parsed as decimal and rejected at the
    // 'x'.
    bool hex = name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X');
    const char* digits = name.c_str() + (hex ? 2 : 0);
    if (*digits == 0) return -1;
    char* end = nullptr;
    long v = std::strtol(digits, &end, hex ? 16 : 10);
    // The whole string must be consumed and the value must lie in 1 to 254: "0x0D" and "13" give
    // 13, while "255" and "13a" give -1.
    if (*end != 0 || (!hex && *digits == '-') || v < 1 || v > 254) return -1;
    return static_cast<int>(v);
  }

  std::string bare = name;
  // The prefix is stripped only when more follows, so "vk_return" becomes "return", but "VK_"
  // alone is looked up as is and fails.
  if (bare.size() > 3 && EqualNoCase(bare.substr(0, 3), "VK_")) bare = bare.substr(3);
  // After the prefix, a single letter or digit maps as it would bare, but punctuation such as
  // "VK_;" is rejected.
  if (bare.size() == 1) {  // VK_A, VK_0
    unsigned char c = static_cast<unsigned char>(bare[0]);
    if (std::isalpha(c)) return std::toupper(c);
    if (std::isdigit(c)) return c;
    return -1;
  }
  // The scan returns the first name that matches: "enter" gives 0x0D.
  for (const auto& entry : kVkNames)
    if (EqualNoCase(bare, entry.name)) return entry.vk;
  return -1;
}

std::string VkName(int vk) {
  // Letters and digits name themselves because the table has no entries for them: 0x41 gives "A".
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, static_cast<char>(vk));
  for (const auto& entry : kVkNames)
    if (entry.vk == vk) return std::string("VK_") + entry.name;
  // A code with no table entry gives an empty string.
  return std::string();
}

}  // namespace vell::platform
