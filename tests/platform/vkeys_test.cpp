/*
 * Checks the two-way mapping between key names and virtual-key codes: VkFromName accepts several
 * spellings of a name, decimal or hex numbers and single characters, and each code from 1 to 255
 * that VkName names must parse back to itself.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace vell::platform {
namespace {

// A single character names its key before it is read as a number, so "0" and "1" give the digit
// keys, while "00", "255", "0x1FF" and text after a number give -1.
TEST(VkFromName, Cases) {
  const struct {
    const char* name;
    int vk;
  } cases[] = {
      {"VK_RETURN", VK_RETURN}, {"RETURN", VK_RETURN}, {"vk_return", VK_RETURN}, {"Enter", VK_RETURN},
      {"13", 13}, {"0x0D", 13}, {"0X0d", 13}, {" VK_ESCAPE ", VK_ESCAPE}, {"A", 'A'}, {"a", 'A'},
      {"VK_A", 'A'}, {"1", '1'}, {"VK_0", '0'}, {"F1", VK_F1}, {"VK_F24", VK_F24}, {"F13", VK_F1 + 12},
      {"SPACE", VK_SPACE}, {" ", VK_SPACE}, {"LSHIFT", VK_LSHIFT}, {"VK_RMENU", VK_RMENU},
      {"PAGEUP", VK_PRIOR}, {"VK_NEXT", VK_NEXT}, {"NUMPAD7", VK_NUMPAD7}, {",", VK_OEM_COMMA},
      {"VK_OEM_102", VK_OEM_102}, {"255", -1}, {"0", '0'}, {"00", -1}, {"-1", -1}, {"0x", -1},
      {"0x1FF", -1}, {"13abc", -1}, {"", -1}, {"VK_", -1}, {"VK_NOPE", -1}, {"F25", -1}, {"@", -1},
      {"\xE3\x81\x82", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.vk, VkFromName(c.name)) << '"' << c.name << '"';
}

TEST(VkFromName, EveryNamedCodeRoundTrips) {
  int named = 0;
  for (int vk = 1; vk < 256; ++vk) {
    std::string name = VkName(vk);
    if (name.empty()) continue;
    ++named;
    EXPECT_EQ(vk, VkFromName(name)) << name;
  }
  EXPECT_GT(named, 150);  // letters, digits, F keys, numpad, OEM keys, modifiers...
  EXPECT_EQ("VK_RETURN", VkName(VK_RETURN));
  EXPECT_EQ("Q", VkName('Q'));
  EXPECT_EQ("", VkName(0));
}

}  // namespace
}  // namespace vell::platform
