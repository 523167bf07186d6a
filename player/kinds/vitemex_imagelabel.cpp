/*
 * Lays out and draws a caption whose characters are cells cut from a glyph picture. SetSource
 * loads the picture into Glyphs. Recompute splits Text into lines, turns each whole character into
 * its position in MapText, and sizes the control from the longest row and the line count.
 * PaintSelf walks those index rows and copies each cell of the current frame at a moving pen.
 * Setters that change the layout call Recompute, those that change only the look call Invalidate,
 * and LoadState reloads the picture and recomputes after restoring the fields.
 */
#include "player/kinds/vitemex_imagelabel.h"

#include <algorithm>

#include "common/bigstreams.h"
#include "common/jconvert.h"
#include "common/vellbase.h"
#include "player/core/globals.h"
#include "player/saved/objstates.h"

namespace vell {
namespace {

// Width and Height are clamped into 0..32768, so a huge text or glyph size cannot overflow the
// int32 size.
constexpr int32_t kMaxSide = 1 << 15;  // a caption larger than this is cut

// Each piece is one character of JCharSize bytes, capped at the bytes left, so a lead byte at the
// very end becomes a one-byte piece instead of reading past the string.
std::vector<std::string> CharactersOf(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = std::min(JCharSize(s, i), s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

void TVellCGLabel::SetSource(const std::string& file) {
  Source = file;
  // An empty name clears the glyphs rather than asking the loader for an empty file.
  if (file.empty()) Glyphs.Clear();
  else Glyphs.Load(file);
  Invalidate();
}

void TVellCGLabel::Recompute() {
  // Invalidating before the size changes covers the old area, and the call at the end covers the
  // new one.
  Invalidate();
  indexes_.clear();
  const std::vector<std::string> map = CharactersOf(MapText);
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one break, while a lone CR or LF each ends a line, so "a\n\nb" gives the
      // lines "a", "" and "b".
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
      lines.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
    // The second byte of a double-byte character is taken with its lead, so it is never tested as
    // a line break.
    if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < Text.size()) cur.push_back(Text[++i]);
  }
  if (!cur.empty()) lines.push_back(cur);  // a final line break adds no empty line
  size_t longest = 0;
  for (const auto& line : lines) {
    std::vector<int32_t> row;
    for (const auto& ch : CharactersOf(line)) {
      // A character missing from the map gets -1. When the map repeats a character, its first
      // position wins.
      auto it = std::find(map.begin(), map.end(), ch);
      row.push_back(it == map.end() ? -1 : static_cast<int32_t>(it - map.begin()));
    }
    longest = std::max(longest, row.size());
    indexes_.push_back(std::move(row));
  }
  const int64_t n = static_cast<int64_t>(indexes_.size());
  const int64_t w = static_cast<int64_t>(longest) * GlyphWidth;
  // Line spacing sits only between lines: 3 lines of 16-pixel glyphs with LineSpace 4 give 3*16 +
  // 4*2 = 56, and no lines give 0.
  const int64_t h = n * GlyphHeight + LineSpace * std::max<int64_t>(0, n - 1);
  Width = static_cast<int32_t>(std::clamp<int64_t>(w, 0, kMaxSide));
  Height = static_cast<int32_t>(std::clamp<int64_t>(h, 0, kMaxSide));
  Invalidate();
}

bool TVellCGLabel::Tick() {
  // Only a picture with more than one frame animates, and a redraw is asked for only when Step
  // reports that the frame index moved.
  if (Glyphs.Count() > 1 && !AniPausedFlag && Glyphs.Step(Session().TickDelta)) Invalidate();
  return TVellControl::Tick();
}

// Each character's cell of the current frame at the pen; the pen moves by the glyph width also
// for characters the map does not hold.
void TVellCGLabel::PaintSelf(TCustomDIBX& surface) {
  // The glyph size guards also keep the divisions below away from zero.
  if (!Visible || Width <= 0 || Height <= 0 || Alpha <= 0 || GlyphWidth <= 0 || GlyphHeight <= 0) return;
  // The index is clamped into the frame range, and Frame may still give null for an empty list,
  // which the next line handles.
  TQuilItemFrame* frame = Glyphs.Frame(std::clamp(Glyphs.Index, 0, std::max(0, Glyphs.Count() - 1)));
  if (!frame || !frame->Surface) return;
  TCustomDIBX* pic = frame->Surface.get();
  TCustomDIBX* mask = frame->MaskSurface.get();
  // Cells count in the untrimmed frame; the surface holds the trimmed part at the offset.
  const int32_t fw = pic->Width() + frame->OffsetX, fh = pic->Height() + frame->OffsetY;
  // A partial column is dropped: a 100-pixel-wide frame with 16-pixel glyphs has 6 columns, and
  // indexes beyond rows times columns draw nothing.
  const int32_t columns = fw / GlyphWidth;
  if (columns <= 0) return;
  const int64_t cells = int64_t(fh / GlyphHeight) * columns;
  const bool key = !mask && pic->TransparentValue >= 0;
  // Alpha 1..254 blends, 255 draws plainly, and 256..511 adds with level Alpha-256. For example,
  // 300 adds at 44, while 256 or above 511 draws nothing.
  const bool add = Alpha > 255;
  const int32_t level = add ? Alpha - 256 : Alpha;
  if (level <= 0 || Alpha > 511) return;
  int32_t y = AbsTop();
  for (const auto& line : indexes_) {
    const int32_t len = static_cast<int32_t>(line.size());
    int32_t x = AbsLeft();
    // HAlign 1 centres each line in Width and 2 right-aligns it. A Width of 40 with three 8-pixel
    // glyphs moves the pen 8 right when centred.
    if (HAlign == 1) x += (Width - len * GlyphWidth) / 2;
    else if (HAlign == 2) x += Width - len * GlyphWidth;
    for (int32_t index : line) {
      if (index >= 0 && index < cells) {
        // Index 7 with 6 columns of 16x16 cells is column 1, row 1, so the cell starts at (16,16)
        // in the untrimmed frame.
        TRect sr = Bounds((index % columns) * GlyphWidth - frame->OffsetX, (index / columns) * GlyphHeight - frame->OffsetY,
                          GlyphWidth, GlyphHeight);
        int32_t dx = x, dy = y;
        // The part of the cell the trimmed surface holds.
        if (sr.Left < 0) dx -= sr.Left, sr.Left = 0;
        if (sr.Top < 0) dy -= sr.Top, sr.Top = 0;
        sr.Right = std::min(sr.Right, pic->Width());
        sr.Bottom = std::min(sr.Bottom, pic->Height());
        if (sr.Right > sr.Left && sr.Bottom > sr.Top) {
          if (add) {
            if (mask) surface.DrawMaskAdd(dx, dy, level, mask, FlipVFlag, FlipHFlag, sr, pic);
            else surface.DrawAdd(dx, dy, level, FlipVFlag, FlipHFlag, key, sr, pic);
          } else if (Alpha == 255) {
            if (mask) surface.DrawMask(dx, dy, mask, FlipVFlag, FlipHFlag, sr, pic);
            else surface.Draw(dx, dy, FlipVFlag, FlipHFlag, key, sr, pic);
          } else {
            if (mask) surface.DrawMaskAlpha(dx, dy, level, mask, FlipVFlag, FlipHFlag, sr, pic);
            else surface.DrawAlpha(dx, dy, level, FlipVFlag, FlipHFlag, key, sr, pic);
          }
        }
      }
      // The pen advances for every character, drawn or not, matching the width Recompute gave.
      x += GlyphWidth;
    }
    y += GlyphHeight + LineSpace;
  }
}

bool TVellCGLabel::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_TEXT: v = TPropValue::OfStr(Text); return true;
    case PR_MAPTEXT: v = TPropValue::OfStr(MapText); return true;
    case PR_GLYPHWIDTH: v = TPropValue::OfInt(GlyphWidth); return true;
    case PR_GLYPHHEIGHT: v = TPropValue::OfInt(GlyphHeight); return true;
    case PR_LINESPACE: v = TPropValue::OfInt(LineSpace); return true;
    case PR_HALIGN: v = TPropValue::OfInt(HAlign); return true;
    case PR_ALPHA: v = TPropValue::OfInt(Alpha); return true;
    case PR_FLIPH: v = TPropValue::OfBool(FlipHFlag); return true;
    case PR_FLIPV: v = TPropValue::OfBool(FlipVFlag); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

// Layout fields rebuild the indexes and size, look-only fields just redraw, and OnIdle needs
// neither.
bool TVellCGLabel::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    case PR_TEXT: Text = v.AsStr(); Recompute(); return true;
    case PR_MAPTEXT: MapText = v.AsStr(); Recompute(); return true;
    case PR_GLYPHWIDTH: GlyphWidth = v.AsInt(); Recompute(); return true;
    case PR_GLYPHHEIGHT: GlyphHeight = v.AsInt(); Recompute(); return true;
    case PR_LINESPACE: LineSpace = v.AsInt(); Recompute(); return true;
    case PR_HALIGN: HAlign = v.AsInt(); Invalidate(); return true;
    case PR_ALPHA: Alpha = v.AsInt(); Invalidate(); return true;
    case PR_FLIPH: FlipHFlag = v.AsBool(); Invalidate(); return true;
    case PR_FLIPV: FlipVFlag = v.AsBool(); Invalidate(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

// After the control part, the fields in the order the caption holds them: Source (loaded again
// on reading), text, character map, glyph width and height, line spacing, flips, alignment,
// Alpha and the idle handler.
void TVellCGLabel::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TCGLabelState st;
  st.Source = Source, st.Text = Text, st.MapText = MapText;
  st.GlyphWidth = GlyphWidth, st.GlyphHeight = GlyphHeight, st.LineSpace = LineSpace;
  st.FlipH = FlipHFlag, st.FlipV = FlipVFlag;
  st.HAlign = HAlign, st.Alpha = Alpha;
  st.OnIdle = OnIdle;
  // Written with the current save version. LoadState reads with the version it is given.
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellCGLabel::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TCGLabelState st;
  TArchiveReader a(s, version);
  Transfer(a, st);
  Text = st.Text, MapText = st.MapText;
  GlyphWidth = st.GlyphWidth, GlyphHeight = st.GlyphHeight, LineSpace = st.LineSpace;
  FlipHFlag = st.FlipH, FlipVFlag = st.FlipV;
  HAlign = st.HAlign, Alpha = st.Alpha;
  OnIdle = st.OnIdle;
  // The picture is loaded again from its name rather than stored, and Recompute comes last so the
  // size follows the restored text and glyph sizes.
  SetSource(st.Source);
  Recompute();
}

}  // namespace vell
