/*
 * Parses a preview-menu stream into a TPrevMenuFile and renders one as text for the tools.
 * ReadPrevMenu checks the 12-byte magic and three ASCII version digits. It then reads the panel
 * size, an item count and one record per item, whose fields grow with the version. The block
 * helper puts every further name into Files, empty ones included, and each non-empty name also
 * into HoverFiles or ClickFiles. DumpPrevMenu walks the result and prints only the non-empty
 * strings.
 */
#include "common/prevmenus.h"

#include <cstring>

#include "common/header.h"
#include "common/vellbase.h"

namespace vell {

namespace {
// The least bytes an item record of the oldest version takes (counts and empty strings).
constexpr int64_t kMinItemBytes = 4 + 4 + 4 + 1 + 4 + 4 * 3 + 4 + 4 * 2 + 4 * 2 + 4;
}  // namespace

TPrevMenuFile ReadPrevMenu(TStream& s) {
  char magic[12];
  // Fifteen bytes are the magic plus the three version digits, so a stream too short to hold them
  // gets the format message.
  if (s.Size() - s.Position() < 15) throw Exception(SJ("VellPreviewMenu:このファイル形式には対応していません"));
  s.ReadBuffer(magic, 12);
  if (std::memcmp(magic, "VellPrevMenu", 12) != 0)
    throw Exception(SJ("VellPreviewMenu:このファイル形式には対応していません"));
  char digits[3];
  s.ReadBuffer(digits, 3);
  int32_t version = 0;
  // The digits are plain decimal with no sign or blank: "105" gives 1*100 + 0*10 + 5 = 105, and
  // any other byte raises the version message.
  for (char c : digits) {
    if (c < '0' || c > '9') throw Exception(SJ("VellPreviewMenu:このバージョンのファイル形式には対応していません"));
    version = version * 10 + (c - '0');
  }
  if (version < 100 || version > 106)
    throw Exception(SJ("VellPreviewMenu:このバージョンのファイル形式には対応していません"));
  TPrevMenuFile f;
  f.Version = version;
  f.Width = ReadInt(s);
  f.Height = ReadInt(s);
  int32_t count = ReadInt(s);
  // The count is checked against kMinItemBytes per item, the least an oldest-version record takes,
  // before reserve sizes the vector from it.
  s.CheckedCount(count, kMinItemBytes);
  f.Items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TPrevMenuItem it;
    it.X = ReadInt(s);
    it.Y = ReadInt(s);
    it.Normal = ReadString(s);
    it.Flag = ReadByte(s);
    it.Text = ReadString(s);
    it.Hover = ReadString(s);
    it.Pressed = ReadString(s);
    it.Clicked = ReadString(s);
    if (version > 100) it.Disabled = ReadString(s);
    // A block of further names: the first plays at hover, the rest at a click.
    auto block = [&](int n) {
      for (int k = 0; k < n; ++k) {
        it.Files.push_back(ReadString(s));
        const std::string& name = it.Files.back();
        if (name.empty()) continue;
        (k == 0 && n > 1 ? it.HoverFiles : it.ClickFiles).push_back(name);
      }
    };
    // The reads follow file order: a two-name block from version 103, a three-name block, a
    // two-name block from 102, the two values, a single name, then the version 104 fields and the
    // single names of 105 and 106.
    if (version > 102) block(2);
    block(3);
    if (version > 101) block(2);
    it.Value1 = ReadInt(s);
    it.Value2 = ReadInt(s);
    block(1);
    if (version > 103) {
      it.Ticked = ReadString(s);
      it.TickedHover = ReadString(s);
      block(3);
      it.Group = ReadInt(s);
    }
    if (version > 104) block(1);
    if (version > 105) block(1);
    f.Items.push_back(std::move(it));
  }
  return f;
}

// The header line comes first, then one line of numbers per item followed by indented key="value"
// lines; field skips empty strings, so absent pictures and empty name slots print nothing.
std::string DumpPrevMenu(const TPrevMenuFile& f) {
  std::string out = "version=" + std::to_string(f.Version) + " width=" + std::to_string(f.Width) +
                    " height=" + std::to_string(f.Height) + " items=" + std::to_string(f.Items.size()) + "\n";
  auto field = [&](const char* key, const std::string& v) {
    if (!v.empty()) out += std::string("  ") + key + "=\"" + v + "\"\n";
  };
  for (size_t i = 0; i < f.Items.size(); ++i) {
    const TPrevMenuItem& it = f.Items[i];
    out += "item " + std::to_string(i) + " x=" + std::to_string(it.X) + " y=" + std::to_string(it.Y) +
           " group=" + std::to_string(it.Group) + " byte=" + std::to_string(it.Flag) +
           " values=" + std::to_string(it.Value1) + "," + std::to_string(it.Value2) + "\n";
    field("text", it.Text);
    field("normal", it.Normal);
    field("hover", it.Hover);
    field("pressed", it.Pressed);
    field("clicked", it.Clicked);
    field("disabled", it.Disabled);
    field("ticked", it.Ticked);
    field("tickedhover", it.TickedHover);
    // Each file key carries its index in Files, so a slot holding an empty name shows as a missing
    // number.
    for (size_t k = 0; k < it.Files.size(); ++k) field(("file" + std::to_string(k)).c_str(), it.Files[k]);
    for (const std::string& h : it.HoverFiles) field("athover", h);
    for (const std::string& c : it.ClickFiles) field("atclick", c);
  }
  return out;
}

}  // namespace vell
