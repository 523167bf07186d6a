// The preview-menu file: a ready-made panel of picture buttons (size, then per item its
// position, pictures for every state, further files played at clicks and hovers, its text and
// its group). Versions 100 to 106; each adds fields at the end of the item record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bigstreams.h"

namespace vell {

struct TPrevMenuItem {
  int32_t X = 0, Y = 0;
  std::string Normal, Hover, Pressed, Clicked, Disabled, Ticked, TickedHover;
  uint8_t Flag = 0;  // the byte after the normal picture
  std::string Text;
  // The further names in file order (sounds or motions played at clicks and hovers).
  std::vector<std::string> Files;
  // The same names by when they play. Each block of further names in the record starts with
  // the one played when the item becomes hovered; the others of the block (and the single
  // names) play when it is clicked. A name ending in ".vmq" is a motion of the item's picture,
  // any other a sound. Empty names are left out.
  std::vector<std::string> HoverFiles, ClickFiles;
  int32_t Value1 = 0, Value2 = 0;  // the two 32-bit values after the hover names
  int32_t Group = 0;               // 0 none; items of one positive group behave as radio buttons
};

struct TPrevMenuFile {
  int32_t Version = 0;
  int32_t Width = 0, Height = 0;
  std::vector<TPrevMenuItem> Items;
};

// Reads a preview-menu file. A wrong magic or an unsupported version raises the system's
// messages; a truncated or absurd file raises EReadError.
TPrevMenuFile ReadPrevMenu(TStream& s);

// The file as text (one header line, then one block per item), for the tools.
std::string DumpPrevMenu(const TPrevMenuFile& f);

}  // namespace vell
