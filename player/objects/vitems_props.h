// The property table of the display objects: every property id with its name, label, value
// type, creation default and the kinds that implement it; the object kinds; the order in which
// a creation command applies its properties. Free of surfaces and variables so that every part
// of the player (commands, expressions, tools) can use it.
#pragma once

#include <cstdint>
#include <string>

#include "player/saved/objkinds.h"

namespace vell {

class TCustomParam;

// Property ids.
enum : uint8_t {
  PR_NAME = 0, PR_PARENT = 1, PR_SOURCE = 2, PR_LEFT = 3, PR_TOP = 4, PR_WIDTH = 5, PR_HEIGHT = 6,
  PR_ZOOMX = 7, PR_COLOR = 8, PR_BORDERWIDTH = 9, PR_BORDERCOLOR = 10, PR_ALPHA = 11,
  PR_PRIORITY = 12, PR_OFFSETX = 13, PR_OFFSETY = 14, PR_FONTNAME = 15, PR_FONTHEIGHT = 16,
  PR_FONTSTYLE = 17, PR_LINESPACE = 18, PR_FONTCOLOR = 19, PR_FONTLINKCOLOR = 20,
  PR_FONTBORDERCOLOR = 21, PR_FONTHOVERCOLOR = 22, PR_FONTHOVERSTYLE = 23, PR_HOVERCOLOR = 24,
  PR_ANTIALIAS = 25, PR_DELAY = 26, PR_PAUSED = 27, PR_VOLUME = 28, PR_REPEAT = 29,
  PR_BALANCE = 30, PR_ANGLE = 31, PR_ONPLAYING = 32, PR_ONNOTIFY = 33, PR_ONMOUSEMOVE = 34,
  PR_ONMOUSEOUT = 35, PR_ONLBTNDOWN = 36, PR_ONLBTNUP = 37, PR_ONRBTNDOWN = 38, PR_ONRBTNUP = 39,
  PR_ONWHEELDOWN = 40, PR_ONWHEELUP = 41, PR_BRIGHTNESS = 42, PR_ONPLAYEND = 43, PR_INDEX = 44,
  PR_COUNT = 45, PR_ONLINK = 46, PR_VISIBLE = 47, PR_COLCOUNT = 48, PR_ROWCOUNT = 49, PR_TEXT = 50,
  PR_MARGINX = 51, PR_MARGINY = 52, PR_HALIGN = 53, PR_BORDERSOURCETL = 54, PR_BORDERSOURCETC = 55,
  PR_BORDERSOURCETR = 56, PR_BORDERSOURCECL = 57, PR_BORDERSOURCECC = 58, PR_BORDERSOURCECR = 59,
  PR_BORDERSOURCEBL = 60, PR_BORDERSOURCEBC = 61, PR_BORDERSOURCEBR = 62, PR_BORDERHALIGNT = 63,
  PR_BORDERHALIGNC = 64, PR_BORDERHALIGNB = 65, PR_BORDERVALIGNL = 66, PR_BORDERVALIGNC = 67,
  PR_BORDERVALIGNR = 68, PR_SCROLLSOURCE = 69, PR_CHECKSOURCE = 70, PR_AUTOSCRAP = 71,
  PR_ONSELECT = 72, PR_RCLICKSCRAP = 73, PR_ONOPENING = 74, PR_ONOPENED = 75, PR_ONCLOSING = 76,
  PR_ONCLOSED = 77, PR_CARETX = 78, PR_CARETY = 79, PR_IGNOREMOUSE = 80, PR_TEXTPAUSED = 81,
  PR_TEXTDELAY = 82, PR_HOVERSOURCE = 83, PR_PRESSEDSOURCE = 84, PR_GROUPINDEX = 85,
  PR_ALLOWALLUP = 86, PR_SELECTED = 87, PR_CAPTUREMASK = 88, PR_POWER = 89, PR_ORIGWIDTH = 90,
  PR_ORIGHEIGHT = 91, PR_APPEARX = 92, PR_APPEARY = 93, PR_PARTMOTION = 94, PR_PARAM1 = 95,
  PR_PARAM2 = 96, PR_TOPINDEX = 97, PR_READONLY = 98, PR_CURSOR = 99, PR_POSZOOMED = 100,
  PR_ONPLAYSTART = 101, PR_PARAM3 = 102, PR_ONMOUSEIN = 103, PR_ONMAPIN = 104, PR_ONMAPOUT = 105,
  PR_MAPSOURCE = 106, PR_AMP = 107, PR_WAVELEN = 108, PR_SCROLLX = 109, PR_SCROLLY = 110,
  PR_FLIPH = 111, PR_FLIPV = 112, PR_ONIDLE = 113, PR_DISTANCEX = 114, PR_DISTANCEY = 115,
  PR_CLIPLEFT = 116, PR_CLIPTOP = 117, PR_CLIPWIDTH = 118, PR_CLIPHEIGHT = 119, PR_DURATION = 120,
  PR_THUMBSOURCE = 121, PR_BUTTONSOURCE = 122, PR_MIN = 123, PR_MAX = 124, PR_VALUE = 125,
  PR_ORIENTATION = 126, PR_SMALLCHANGE = 127, PR_LARGECHANGE = 128, PR_MAPTEXT = 129,
  PR_GLYPHWIDTH = 130, PR_GLYPHHEIGHT = 131, PR_ZOOMY = 132, PR_CLICKEDSOURCE = 133,
  PR_ANIPAUSED = 134, PR_ONHOLD = 135, PR_ONRELEASE = 136, PR_REVERSE = 137, PR_PLAYING = 138,
  PR_REWINDONLOAD = 139, PR_COMPOTYPE = 140, PR_FONTSHADOWCOLOR = 141, PR_FONTBORDER = 142,
  PR_FONTSHADOW = 143, PR_ONKEYDOWN = 144, PR_ONKEYUP = 145, PR_ONKEYREPEAT = 146,
  PR_HANDLEKEY = 147, PR_ONFOCUSIN = 148, PR_ONFOCUSOUT = 149, PR_OVERLAY = 150, PR_TAG = 151,
  PR_CAPTURELINK = 152, PR_FONTHOVERBORDER = 153, PR_FONTHOVERBORDERCOLOR = 154,
  PR_FONTHOVERSHADOW = 155, PR_FONTHOVERSHADOWCOLOR = 156, PR_BARSIZE = 157, PR_MUTEONLOAD = 158,
  PR_PLUSX = 159, PR_PLUSY = 160, PR_CARETHEIGHT = 161, PR_REPEATPOS = 162, PR_BLURSPAN = 163,
  PR_BLURDELAY = 164,
};
constexpr int32_t kPropCount = 165;

// Object kinds (what PR_COMPOTYPE reports and saved states record): player/saved/objkinds.h.

// Mouse transparency (PR_IGNOREMOUSE).
enum : uint8_t { IM_NONE = 0, IM_ALL = 1, IM_CLICK = 2, IM_LCLICK = 3, IM_RCLICK = 4 };

// Value types as scenario variables see them (the variable kind codes).
constexpr uint8_t kPropInt = 1;
constexpr uint8_t kPropFloat = 2;
constexpr uint8_t kPropBool = 3;
constexpr uint8_t kPropStr = 4;

// A property value in its own type.
struct TPropValue {
  uint8_t Type = kPropInt;
  int32_t Int = 0;  // int and bool
  long double Float = 0;
  std::string Str;

  static TPropValue OfInt(int32_t v) { TPropValue p; p.Type = kPropInt; p.Int = v; return p; }
  static TPropValue OfBool(bool v) { TPropValue p; p.Type = kPropBool; p.Int = v ? 1 : 0; return p; }
  static TPropValue OfFloat(long double v) { TPropValue p; p.Type = kPropFloat; p.Float = v; return p; }
  static TPropValue OfStr(std::string v) { TPropValue p; p.Type = kPropStr; p.Str = std::move(v); return p; }
  // Values of another type are taken as the nearest meaning (numbers truncate, text parses).
  int32_t AsInt() const;
  bool AsBool() const { return AsInt() != 0; }
  long double AsFloat() const;
  std::string AsStr() const;
};

struct TPropInfo {
  const char* Name;         // "PR_LEFT"
  const char* DisplayUtf8;  // the label; a two-line label has its lines joined by '\n'
  uint8_t Type;
  bool HasDefault;          // applied at creation when the expression is empty
  int32_t DefaultInt;       // int and bool defaults
  const char* DefaultStr;
  uint32_t Kinds;           // bit n: kind n implements it
};

// KindBit, kControlKinds, kAllKinds: player/saved/objkinds.h.

// The row of an id, or nullptr outside 0..164.
const TPropInfo* PropInfo(int32_t id);
// The id of a PR_ name, -1 when none.
int32_t PropByName(const std::string& name);
// The label in Shift-JIS ("" outside the table).
std::string PropDisplayName(int32_t id);
// Type of an id (kPropStr outside the table).
uint8_t PropType(int32_t id);
// True when objects of that kind implement the property.
bool KindImplements(uint8_t kind, int32_t id);
// True when every visual kind implements it (the properties every control has).
bool ControlProperty(int32_t id);
// The value a creation command applies for an empty expression.
TPropValue PropCreationDefault(int32_t id);
// The value read from an object whose kind lacks the property. is_control: the object is a
// visual control (PR_COLOR reads white on the others); width/height: the object's size.
TPropValue PropFallback(int32_t id, bool is_control, int32_t width, int32_t height);
// Read-only ids: writes do nothing.
bool PropReadOnly(int32_t id);
// Frame-image index of PR_BORDERSOURCETL..BR, the grid cell of the alignment ids, the index
// of PR_PARAM1..3; -1 for other ids.
int32_t PropIndex(int32_t id);

// The creation order: a permutation of the 165 ids.
extern const uint8_t CreationOrder[kPropCount];

// Kinds: "LT_BOX", and the label in Shift-JIS; "" outside 0..27.
const char* KindName(int32_t kind);
std::string KindDisplayName(int32_t kind);

// Converts between property values and variables.
TPropValue PropValueFrom(int32_t id, const TCustomParam& v);
void StorePropValue(const TPropValue& v, TCustomParam& dest);

}  // namespace vell
