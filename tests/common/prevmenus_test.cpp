// The preview-menu reader: every version's fields land where the version gates put them,
// wrong magic and versions raise the system's messages, and a file cut at any byte gives a
// clean error.
#include <gtest/gtest.h>

#include <string>

#include "common/bigstreams.h"
#include "common/prevmenus.h"
#include "common/vellbase.h"

namespace {

// Appends v as four bytes, least significant first.
void Int(std::string& s, int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}
// Writes a 32-bit length, then the bytes with no terminator.
void Str(std::string& s, const std::string& v) {
  Int(s, static_cast<int32_t>(v.size()));
  s += v;
}

// One item written field by field as the version has it; names are "f<n>" in file order.
std::string File(int version, int items) {
  // The header is the magic and three version digits, then width, height and item count. The error
  // test replaces these parts by cutting at 12 and 15 bytes.
  std::string s = "VellPrevMenu" + std::to_string(version);
  Int(s, 320);
  Int(s, 200);
  Int(s, items);
  for (int i = 0; i < items; ++i) {
    int n = 0;
    // Numbers each name in write order, so Files must list them as f0, f1 and so on, as read.
    auto name = [&] { Str(s, "f" + std::to_string(n++)); };
    // X and Y are 10 + i and 20 + i, so item 1 reads 11 and 21.
    Int(s, 10 + i);
    Int(s, 20 + i);
    Str(s, "normal");
    s.push_back('\x07');
    Str(s, "item" + std::to_string(i));
    Str(s, "hover");
    Str(s, "pressed");
    Str(s, "clicked");
    // Each gate adds fields only above a version: disabled from 101, the first pair of names from
    // 103, the second pair from 102, the tick fields from 104, and one name each from 105 and 106.
    if (version > 100) Str(s, "disabled");
    if (version > 102) { name(); name(); }
    name(); name(); name();
    if (version > 101) { name(); name(); }
    Int(s, 5);
    Int(s, 6);
    name();
    if (version > 103) {
      Str(s, "ticked");
      Str(s, "tickedhover");
      name(); name(); name();
      // Written as i + 1, so item 1's Group is 2 from version 104 on.
      Int(s, i + 1);
    }
    if (version > 104) name();
    if (version > 105) name();
  }
  return s;
}

vell::TPrevMenuFile Read(const std::string& bytes) {
  vell::TReadOnlyMemoryStream m(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
  return vell::ReadPrevMenu(m);
}

TEST(PrevMenuReader, EveryVersionGate) {
  // Name counts follow the gates: 4 up to 101, then +2 at 102, +2 at 103, +3 at 104, and +1 at
  // each of 105 and 106.
  struct Case { int version; size_t files; bool disabled, ticked; } cases[] = {
      {100, 4, false, false}, {101, 4, true, false}, {102, 6, true, false}, {103, 8, true, false},
      {104, 11, true, true}, {105, 12, true, true}, {106, 13, true, true},
  };
  for (auto& c : cases) {
    vell::TPrevMenuFile f = Read(File(c.version, 2));
    ASSERT_EQ(f.Items.size(), 2u) << c.version;
    EXPECT_EQ(f.Width, 320);
    EXPECT_EQ(f.Height, 200);
    const auto& it = f.Items[1];
    EXPECT_EQ(it.X, 11);
    EXPECT_EQ(it.Y, 21);
    EXPECT_EQ(it.Flag, 7);
    EXPECT_EQ(it.Text, "item1");
    EXPECT_EQ(it.Clicked, "clicked") << c.version;
    EXPECT_EQ(it.Disabled, c.disabled ? "disabled" : "") << c.version;
    EXPECT_EQ(it.Ticked, c.ticked ? "ticked" : "") << c.version;
    EXPECT_EQ(it.TickedHover, c.ticked ? "tickedhover" : "") << c.version;
    EXPECT_EQ(it.Group, c.ticked ? 2 : 0) << c.version;
    EXPECT_EQ(it.Value1, 5) << c.version;
    EXPECT_EQ(it.Value2, 6) << c.version;
    ASSERT_EQ(it.Files.size(), c.files) << c.version;
    for (size_t k = 0; k < it.Files.size(); ++k) EXPECT_EQ(it.Files[k], "f" + std::to_string(k)) << c.version;
  }
}

// Each block of further names opens with its hover name; the rest and the single names play
// at a click.
TEST(PrevMenuReader, FurtherNamesSplitIntoHoverAndClickFiles) {
  using V = std::vector<std::string>;
  // For 102 the names are f0-f2, then f3-f4, then the single f5, so hover gets f0 and f3 and click
  // gets the rest.
  struct Case { int version; V hover, click; } cases[] = {
      {100, {"f0"}, {"f1", "f2", "f3"}},
      {102, {"f0", "f3"}, {"f1", "f2", "f4", "f5"}},
      {103, {"f0", "f2", "f5"}, {"f1", "f3", "f4", "f6", "f7"}},
      {106, {"f0", "f2", "f5", "f8"}, {"f1", "f3", "f4", "f6", "f7", "f9", "f10", "f11", "f12"}},
  };
  for (auto& c : cases) {
    vell::TPrevMenuFile f = Read(File(c.version, 1));
    EXPECT_EQ(f.Items[0].HoverFiles, c.hover) << c.version;
    EXPECT_EQ(f.Items[0].ClickFiles, c.click) << c.version;
  }
}

TEST(PrevMenuReader, WrongMagicAndVersionsRaiseTheirMessages) {
  const std::string format = SJ("VellPreviewMenu:このファイル形式には対応していません");
  const std::string version = SJ("VellPreviewMenu:このバージョンのファイル形式には対応していません");
  std::string good = File(106, 1);
  struct Case { std::string bytes; std::string message; } cases[] = {
      {"VellPrevMenX" + good.substr(12), format}, {"", format},
      {"VellPrevMenu099" + good.substr(15), version}, {"VellPrevMenu107" + good.substr(15), version},
      {"VellPrevMenu1a0" + good.substr(15), version},
  };
  for (auto& c : cases) {
    try {
      Read(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const vell::EReadError&) {
      ADD_FAILURE() << "read error instead of the message";
    } catch (const vell::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(PrevMenuReader, EveryTruncationIsACleanError) {
  for (int v : {100, 104, 106}) {
    std::string good = File(v, 3);
    // Every cut from 15 bytes, where the version digits end, up to one byte short of the whole
    // file must throw.
    for (size_t n = 15; n < good.size(); ++n)
      EXPECT_THROW(Read(good.substr(0, n)), vell::Exception) << v << " cut at " << n;
    EXPECT_NO_THROW(Read(good));
  }
  // An item count far beyond the bytes left is refused before anything is allocated.
  std::string huge = "VellPrevMenu106";
  Int(huge, 1);
  Int(huge, 1);
  Int(huge, 0x7FFFFFFF);
  // The count is refused as a read error, since no bytes follow it.
  EXPECT_THROW(Read(huge), vell::EReadError);
}

}  // namespace
