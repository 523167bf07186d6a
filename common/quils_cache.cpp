/*
 * Keeps decoded pictures shared between display objects. Acquire builds a key from the file name
 * and the mask and trim flags and looks it up. On a miss, Load reads and decodes the file, then
 * copies each frame into a surface at the screen's depth through CopyFrameToSurface, along with
 * its regions, transparent value and mask. Each entry records its users, and Release frees it when
 * the last one leaves. ReloadAll and SetMatchScreenDepth run Load again over existing entries,
 * reusing or replacing their surfaces. DrawItemFrame picks the blend by level, and
 * DrawItemFrameTiled cuts a destination into source-sized pieces that it hands to DrawItemFrame.
 */
#include "common/quils_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"

namespace vell {

// A frame without a surface yields an empty list; rectangles of zero or negative width or height,
// such as Right == Left, are skipped.
std::vector<TRect> TQuilItemFrame::SubRects() const {
  std::vector<TRect> out;
  if (!Surface) return out;
  for (const TRect& r : Surface->RegionsA)
    if (r.Right > r.Left && r.Bottom > r.Top) out.push_back(r);
  return out;
}

// ---------------------------------------------------------------- frame to surface

namespace {

// Builds a pixel from 8-bit channels: 15 keeps the top 5 bits of each (5-5-5), 16 gives green 6
// bits (5-6-5), and any other depth gives 0x00RRGGBB. For example r=255, g=128, b=0 at 16 gives
// (31<<11)|(32<<5)|0 = 0xFC00.
inline uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, int depth) {
  switch (depth) {
    case 15: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case 16: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    default: return b | (g << 8) | (r << 16);
  }
}

// Linear search of all 256 entries by squared distance; ties keep the lower index because only a
// strictly smaller distance replaces the best. The 64-bit differences keep negative values from
// wrapping.
int NearestEntry(const std::array<TPaletteEntry, 256>& pal, uint32_t r, uint32_t g, uint32_t b) {
  int best = 0;
  int64_t best_d = INT64_MAX;
  for (int i = 0; i < 256; ++i) {
    int64_t dr = int64_t(pal[size_t(i)].Red) - r, dg = int64_t(pal[size_t(i)].Green) - g,
            db = int64_t(pal[size_t(i)].Blue) - b;
    int64_t d = dr * dr + dg * dg + db * db;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

// Sizes dst first, so even an empty or unlockable target ends up with the frame's dimensions. It
// then converts row by row, taking a fast path chosen by the source and destination bit counts and
// otherwise going through each pixel's colour.
void CopyFrameToSurface(const TDIBSurface& src, TCustomDIBX& dst, int depth) {
  const int w = src.Width(), h = src.Height();
  dst.SetSize(w, h, depth);
  if (w == 0 || h == 0) return;
  // Rows are addressed from the locked base with the target's own stride, which can differ from
  // the source row size.
  uint8_t* base = dst.Lock(0, 0);
  if (!base) return;
  const ptrdiff_t stride = dst.Stride();
  const int sbits = src.BitCount();
  const int dbits = dst.BitCount();
  std::array<TPaletteEntry, 256> dst_pal{};
  // An 8-bit target takes the source palette as it is when the source is 8-bit, so indices can be
  // copied directly. Otherwise it keeps its current palette and colours are matched to it by
  // NearestEntry.
  if (dbits == 8) {
    if (sbits == 8) {
      for (size_t i = 0; i < 256; ++i) {
        uint32_t p = src.Palette[i];
        dst_pal[i] = TPaletteEntry{uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), 0};
      }
      dst.SetPalette(dst_pal);
    } else {
      dst_pal = dst.GetPalette();
    }
  }
  // One-entry colour cache shared by all rows: runs of the same colour skip the conversion, which
  // for 8-bit targets is a 256-entry search.
  int32_t last_colour = -1;
  uint32_t last_pixel = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.Row(y);
    uint8_t* d = base + stride * y;
    if (dbits == 32 && sbits == 32) {
      // Pixels copied with the fourth byte cleared.
      for (int x = 0; x < w; ++x) {
        uint32_t v;
        std::memcpy(&v, s + x * 4, 4);
        v &= 0x00FFFFFFu;
        std::memcpy(d + x * 4, &v, 4);
      }
    } else if (dbits == 32 && sbits == 24) {
      // 24-bit source pixels gain a zero fourth byte, the same as the 32-to-32 path.
      for (int x = 0; x < w; ++x) {
        d[x * 4] = s[x * 3];
        d[x * 4 + 1] = s[x * 3 + 1];
        d[x * 4 + 2] = s[x * 3 + 2];
        d[x * 4 + 3] = 0;
      }
    } else if (dbits == sbits && dbits != 8) {
      // Equal non-palette depths copy the packed row bytes unchanged.
      std::memcpy(d, s, size_t(TDIBSurface::RowBytes(w, sbits)));
    } else if (dbits == 8 && sbits == 8) {
      // 8-bit rows hold one index per pixel, so w bytes cover the row; the indices stay valid
      // because the palette was copied above.
      std::memcpy(d, s, size_t(w));
    } else {
      for (int x = 0; x < w; ++x) {
        const COLORREF c = src.PixelToColour(src.GetPixel(x, y));
        if (c != last_colour) {
          last_colour = c;
          // The colour holds red in the low byte and blue in bits 16..23.
          const uint32_t r = c & 255, g = (c >> 8) & 255, b = (c >> 16) & 255;
          last_pixel = dbits == 8 ? uint32_t(NearestEntry(dst_pal, r, g, b)) : Pack(r, g, b, dbits);
        }
        // 15- and 16-bit pixels are written low byte first; any depth other than 8, 15, 16 or 24
        // is stored as 4 bytes.
        switch (dbits) {
          case 8: d[x] = uint8_t(last_pixel); break;
          case 15:
          case 16:
            d[x * 2] = uint8_t(last_pixel);
            d[x * 2 + 1] = uint8_t(last_pixel >> 8);
            break;
          case 24:
            d[x * 3] = uint8_t(last_pixel);
            d[x * 3 + 1] = uint8_t(last_pixel >> 8);
            d[x * 3 + 2] = uint8_t(last_pixel >> 16);
            break;
          default: std::memcpy(d + x * 4, &last_pixel, 4); break;
        }
      }
    }
  }
  dst.Unlock();
  dst.Changed();
}

namespace {

// The mask is an 8-bit surface the size of the frame. Source mask rows hold one byte per pixel and
// are copied into the mask's own stride; an empty frame leaves the mask sized but unfilled.
void CopyMask(const TDIBSurface& src, TDIBX& mask) {
  mask.SetSize(src.Width(), src.Height(), 8);
  if (src.IsEmpty()) return;
  uint8_t* base = mask.Lock(0, 0);
  if (!base) return;
  for (int y = 0; y < src.Height(); ++y)
    std::memcpy(base + mask.Stride() * y, src.MaskRow(y), size_t(src.Width()));
  mask.Unlock();
}

// Converts region rectangles field by field, keeping their order.
std::vector<TRect> ToRects(const std::vector<TQuilRect>& in) {
  std::vector<TRect> out;
  out.reserve(in.size());
  for (const TQuilRect& r : in) out.push_back(TRect{r.Left, r.Top, r.Right, r.Bottom});
  return out;
}

// Reverses the key built by Acquire. The flags are found anywhere in the key, but the suffixes are
// removed from the end, "?t" first because Acquire appends it last. For example "pic.png?m?t"
// gives trim and mask true and file "pic.png".
void ParseKey(const std::string& key, std::string& file, bool& trim, bool& mask) {
  file = key;
  trim = key.find("?t") != std::string::npos;
  mask = key.find("?m") != std::string::npos;
  if (file.size() >= 2 && file.compare(file.size() - 2, 2, "?t") == 0) file.resize(file.size() - 2);
  if (file.size() >= 2 && file.compare(file.size() - 2, 2, "?m") == 0) file.resize(file.size() - 2);
}

// Looks for the last dot or path separator so that a dot in a folder name is not taken as the
// extension: "a.dir\\pic" gives an empty string and "Pic.PNG" gives ".png".
std::string LowerExtension(const std::string& name) {
  size_t dot = name.find_last_of(".\\/");
  if (dot == std::string::npos || name[dot] != '.') return "";
  return AnsiLowerCase(name.substr(dot));
}

// The file's frames, decoded by its kind (layered images; PNG and BMP pictures too).
void DecodeFile(TMemoryStream& data, const std::string& name, TQuilFrameList& list) {
  const std::string ext = LowerExtension(name);
  try {
    data.SetPosition(0);
    if (ext == ".png")
      list.LoadPng(data);
    else if (ext == ".bmp" || ext == ".dib")
      list.LoadBmp(data);
    else
      list.LoadFromStream(data, false);
  } catch (const Exception& e) {
    // The rethrown message is prefixed with the file name and a colon. Exceptions of other types
    // pass through unchanged.
    throw Exception(Format("%s:%s", name.c_str(), e.Message().c_str()));
  }
}

}  // namespace

// The image key is parsed as a decimal number, and text that is not a number gives 0. Only the
// first frame is copied, at the surface's current bit count; false means the stream held no
// frames.
bool LoadQuilSurface(TStream& stream, const std::string& image_key, TCustomDIBX& surface) {
  const int32_t key = static_cast<int32_t>(std::strtoll(image_key.c_str(), nullptr, 10));
  TQuilFrameList list(key);
  list.LoadFromStream(stream, true);
  if (list.Count() == 0) return false;
  CopyFrameToSurface(list.GetFrame(0)->Surface, surface, surface.BitCount());
  return true;
}

// ---------------------------------------------------------------- the collection

TQuilCollection::TQuilCollection() = default;

int TQuilCollection::Depth() const {
  // Falls back to 32 when no depth callback is set or when it reports 0 or less.
  int d = Environment.ScreenDepth ? Environment.ScreenDepth() : 0;
  return d > 0 ? d : 32;
}

std::unique_ptr<TCustomDIBX> TQuilCollection::NewSurface() const {
  const int d = Depth();
  // Surfaces start at 1 x 1 and are resized later by CopyFrameToSurface or SetSize.
  if (Environment.UseScreenSurfaces && Environment.UseScreenSurfaces())
    return std::make_unique<TDxDIBX>(1, 1, d);
  return std::make_unique<TDIBX>(1, 1, d);
}

// With fresh false the entry is updated in place. Its frame count, Width, Height, delays and
// transparent colours stay as first loaded, and extra decoded frames are ignored.
void TQuilCollection::Load(TQuilItem& item, bool fresh, bool recreate) {
  std::string file;
  bool trim, mask;
  ParseKey(item.Name(), file, trim, mask);
  const bool exists = Environment.FileExists ? Environment.FileExists(file) : VrFileManager().Exists(file);
  const int depth = Depth();
  if (!exists) {
    // Reloading a file that has since gone missing keeps the old frames.
    if (!fresh) return;
    // Nothing to show: an 8 x 8 frame keyed on its only value draws as nothing.
    auto f = std::make_unique<TQuilItemFrame>();
    f->Surface = NewSurface();
    f->Surface->SetSize(8, 8, depth);
    f->Surface->Clear(0);
    f->Surface->TransparentValue = 0;
    if (mask) f->MaskSurface = std::make_unique<TDIBX>(8, 8, 8);
    item.Frames.push_back(std::move(f));
    item.TotalDelay = 1;
    return;
  }
  TMemoryStream data;
  if (Environment.ReadFile)
    Environment.ReadFile(file, data);
  else
    VrFileManager().Read(file, data);
  TQuilFrameList list(Environment.ImageKey ? Environment.ImageKey() : 0);
  DecodeFile(data, file, list);
  // A decode that throws leaves before this point and is not counted.
  ++decodes_;
  if (mask) list.BuildMasks();
  if (list.Count() == 0) return;
  if (fresh) {
    item.Width = list.GetFrame(0)->Surface.Width();
    item.Height = list.GetFrame(0)->Surface.Height();
    item.TotalDelay = 0;
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    TQuilFrame& frame = *list.GetFrame(i);
    TQuilItemFrame* f;
    if (fresh) {
      item.Frames.push_back(std::make_unique<TQuilItemFrame>());
      f = item.Frames.back().get();
    } else {
      // A reload never adds frames; decoded frames beyond the entry's count are dropped.
      if (i >= item.FrameCount()) break;
      f = item.Frames[static_cast<size_t>(i)].get();
      // Keyed pictures without masks keep their surfaces unless the depth changed.
      if (!recreate && frame.TransparentColor != -1 && !frame.HasMask()) continue;
    }
    f->OffsetX = f->OffsetY = 0;
    TQuilRect content;
    // TrimToContent reports the content rectangle, whose top-left becomes the frame's offset;
    // otherwise the offset stays 0.
    if (trim && frame.TrimToContent(content)) {
      f->OffsetX = content.Left;
      f->OffsetY = content.Top;
    }
    // A reload without recreate keeps the existing surface object and only rewrites its pixels;
    // CopyFrameToSurface resizes it.
    if (fresh || recreate || !f->Surface) f->Surface = NewSurface();
    CopyFrameToSurface(frame.Surface, *f->Surface, depth);
    f->Surface->RegionsA = ToRects(frame.RegionsA);
    f->Surface->RegionsB = ToRects(frame.RegionsB);
    // The key is converted through the target surface because its depth can differ from the
    // decoded frame's.
    f->Surface->TransparentValue = frame.TransparentColor == -1 ? -1 : f->Surface->ColourToPixel(frame.TransparentColor);
    // Frames with their own mask copy it. Frames that have none but whose key asked for one get a
    // blank mask of the frame's size. Otherwise any old mask is dropped, so drawing falls back to
    // colour keying.
    if (frame.HasMask() || mask) {
      if (!f->MaskSurface) f->MaskSurface = std::make_unique<TDIBX>();
      if (frame.HasMask())
        CopyMask(frame.Surface, *f->MaskSurface);
      else
        f->MaskSurface->SetSize(frame.Surface.Width(), frame.Surface.Height(), 8);
    } else {
      f->MaskSurface.reset();
    }
    if (fresh) {
      f->TransparentColor = frame.TransparentColor;
      // A delay of 0 or less becomes 1, so TotalDelay is at least the frame count.
      f->Delay = frame.Delay > 0 ? frame.Delay : 1;
      item.TotalDelay += f->Delay;
    }
  }
}

// The key order, "?m" then "?t", must match what ParseKey strips. Load runs before Add, so an
// exception from it leaves the collection unchanged. Acquiring again with the same user does not
// add that user twice.
TQuilItem* TQuilCollection::Acquire(void* user, const std::string& name, bool trim, bool mask) {
  std::string key = name;
  if (mask) key += "?m";
  if (trim) key += "?t";
  TQuilItem* item = Find(key);
  if (!item) {
    auto fresh = std::make_unique<TQuilItem>();
    fresh->SetName(key);
    Load(*fresh, true, true);  // an error leaves nothing behind
    item = Add(std::move(fresh));
  }
  if (std::find(item->Users.begin(), item->Users.end(), user) == item->Users.end()) item->Users.push_back(user);
  return item;
}

// Null items, items of another collection and unregistered users are ignored. After the last user
// is removed the item is deleted, so the caller's pointer must not be used again.
void TQuilCollection::Release(TQuilItem* item, void* user) {
  if (!item || item->Collection() != this) return;
  auto it = std::find(item->Users.begin(), item->Users.end(), user);
  if (it == item->Users.end()) return;
  item->Users.erase(it);
  if (item->Users.empty()) Delete(item->Index());
}

void TQuilCollection::ReloadAll(bool recreate_surfaces) {
  std::exception_ptr first;
  // Errors are collected instead of ending the loop, so one bad file does not leave later entries
  // stale; only the first error is rethrown.
  for (int32_t i = 0; i < Count(); ++i) {
    try {
      Load(*Item(i), false, recreate_surfaces);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void TQuilCollection::RestoreAll() {
  for (int32_t i = 0; i < Count(); ++i)
    for (auto& f : Item(i)->Frames) {
      if (f->Surface) f->Surface->Restore();
      if (f->MaskSurface) f->MaskSurface->Restore();
    }
}

// Setting the current value again does nothing; a change reloads every entry and keeps its
// surfaces.
void TQuilCollection::SetMatchScreenDepth(bool value) {
  if (value == match_screen_depth_) return;
  match_screen_depth_ = value;
  ReloadAll(false);
}

// ---------------------------------------------------------------- drawing

void DrawItemFrame(TQuilItemFrame& frame, TCustomDIBX& target, int x, int y, int level, bool mirror_v,
                   bool mirror_h, const TRect& source) {
  TCustomDIBX* src = frame.Surface.get();
  // Levels of 0 or less draw nothing.
  if (!src || level <= 0) return;
  // A mask surface takes precedence over the colour key. The additive strength passed on is level
  // - 256, so level 256 means strength 0.
  if (TDIBX* mask = frame.MaskSurface.get()) {
    if (level < 255)
      target.DrawMaskAlpha(x, y, level, mask, mirror_v, mirror_h, source, src);
    else if (level == 255)
      target.DrawMask(x, y, mask, mirror_v, mirror_h, source, src);
    else
      target.DrawMaskAdd(x, y, level - 256, mask, mirror_v, mirror_h, source, src);
    return;
  }
  // A TransparentValue of -1 means no colour key.
  const bool key = src->TransparentValue != -1;
  if (level < 255)
    target.DrawAlpha(x, y, level, mirror_v, mirror_h, key, source, src);
  else if (level == 255)
    target.Draw(x, y, mirror_v, mirror_h, key, source, src);
  else
    target.DrawAdd(x, y, level - 256, mirror_v, mirror_h, key, source, src);
}

void DrawItemFrameTiled(TQuilItemFrame& frame, TCustomDIBX& target, const TRect& dest, int level, bool mirror_v,
                        bool mirror_h, int offset_y, int offset_x, const TRect& source) {
  const int sw = source.Right - source.Left, sh = source.Bottom - source.Top;
  if (sw <= 0 || sh <= 0) return;
  // Brings the offset into 0..sh-1 even when it is negative. With sh 10 and offset_y -3 it gives
  // 7, so the first band is source rows 7..9; later bands start at 0 because the loop step resets
  // sy.
  int sy = ((offset_y % sh) + sh) % sh;
  for (int y = dest.Top; y < dest.Bottom; sy = 0) {
    // The last band in each direction is cut to whatever is left of dest.
    const int h = std::min(sh - sy, dest.Bottom - y);
    int sx = ((offset_x % sw) + sw) % sw;
    for (int x = dest.Left; x < dest.Right; sx = 0) {
      const int w = std::min(sw - sx, dest.Right - x);
      const TRect piece{source.Left + sx, source.Top + sy, source.Left + sx + w, source.Top + sy + h};
      // Mirroring places each piece at the opposite side of dest. With dest 0..25 and a first
      // piece at x 0 of width 3, dx is 22; the mirror flags are also passed on to DrawItemFrame.
      const int dx = mirror_h ? dest.Left + dest.Right - x - w : x;
      const int dy = mirror_v ? dest.Top + dest.Bottom - y - h : y;
      DrawItemFrame(frame, target, dx, dy, level, mirror_v, mirror_h, piece);
      x += w;
    }
    y += h;
  }
}

}  // namespace vell
