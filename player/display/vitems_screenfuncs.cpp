/*
 * Turns the game's current screen into a picture file and sets a desktop wallpaper for the system
 * media object. SaveScreen takes the composed screen from the display layer, PictureSize settles
 * the output size, ScaledPicture reads the surface into 0xRRGGBB values and box-averages them to
 * that size, EncodePicture picks a format from the extension, and StoreGameFile sends the bytes to
 * a save slot, the in-memory archive or the disk. SetWallPaper loads an image through the file
 * manager, rewrites it as a PNG in the user's save folder and hands that path to the platform.
 */
#include "player/display/vitems_screenfuncs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/bigstreams.h"
#include "common/dibx.h"
#include "common/hostfs.h"
#include "common/quils.h"
#include "common/quils_codecs.h"
#include "common/safewrite.h"
#include "common/userpaths.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "platform/platform.h"
#include "player/core/globals.h"
#include "player/core/trace.h"
#include "player/media/dshows_screen.h"
#include "player/display/vitems_layer.h"
#include "player/params/params.h"
#include "player/saved/savegames.h"

namespace vell {

namespace {

// Larger pictures than this are refused rather than allocated.
constexpr int32_t kMaxSide = 8192;
// 1 << 25 is 33,554,432 pixels. An 8192x8192 picture passes the side limit but fails this one with
// 67,108,864 pixels.
constexpr int64_t kMaxPixels = int64_t(1) << 25;

// Expands the 5- and 6-bit channels to 8 bits by copying their high bits into the low ones, so
// full scale stays full scale: for r = 31, 248 | 7 = 255, and for a 6-bit g = 63, 252 | 3 = 255.
// The 15-bit layout is 5-5-5 and the 16-bit layout 5-6-5. Any other depth keeps the low 24 bits.
uint32_t PixelRgb(uint32_t v, int bits) {
  uint32_t r, g, b;
  switch (bits) {
    case 15:
      r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
      return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    case 16:
      r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
      return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    default:
      return v & 0xFFFFFF;
  }
}

// Lowercasing lets ".PNG" and ".png" choose the same encoder.
std::string LowerExt(const std::string& name) {
  std::string ext = GameExtOf(name);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Only s is lowercased, so prefix must already be lowercase. An empty prefix always matches.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Splits each 0xRRGGBB value into R, G and B bytes followed by an opaque alpha of 255.
std::vector<uint8_t> Rgba(const std::vector<uint32_t>& rgb) {
  std::vector<uint8_t> out(rgb.size() * 4);
  for (size_t i = 0; i < rgb.size(); ++i) {
    out[i * 4] = static_cast<uint8_t>(rgb[i] >> 16);
    out[i * 4 + 1] = static_cast<uint8_t>(rgb[i] >> 8);
    out[i * 4 + 2] = static_cast<uint8_t>(rgb[i]);
    out[i * 4 + 3] = 255;
  }
  return out;
}

// Both helpers write little-endian, as the bitmap header requires.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A 24-bit bottom-up bitmap file.
std::vector<uint8_t> EncodeBmp(int32_t w, int32_t h, const std::vector<uint32_t>& rgb) {
  // Each row is padded to a multiple of 4 bytes: w = 5 gives 15 bytes, padded to 16. The 54 bytes
  // are the 14-byte file header plus the 40-byte info header, and 2835 pixels per metre is the
  // usual 72 dpi.
  const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
  const uint32_t image = row * static_cast<uint32_t>(h);
  std::vector<uint8_t> out;
  out.reserve(54 + image);
  out.push_back('B');
  out.push_back('M');
  Put32(out, 54 + image);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(h));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, image);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  // Rows are written from the bottom up with pixels in B, G, R byte order, and each row is
  // zero-padded to its full length.
  for (int32_t y = h - 1; y >= 0; --y) {
    const size_t start = out.size();
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = rgb[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v >> 16));
    }
    out.resize(start + row, 0);
  }
  return out;
}

// The host path of a disk name the game gives: relative names under the game's folder.
std::string DiskPath(const std::string& name) {
  std::string rest = name;
  bool absolute = false;
  // A drive letter is stripped and marks the name as absolute, and so does a leading slash.
  // "C:\pics\a.bmp" resolves "\pics\a.bmp" under "/". A relative name goes under the session's
  // data path, then the file manager's data folder, then the executable's folder, whichever is
  // first non-empty.
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    rest.erase(0, 2);
    absolute = true;
  }
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) absolute = true;
  std::string folder = absolute ? std::string("/") : Session().DataPath;
  if (folder.empty()) folder = VrFileManager().DataFolder();
  if (folder.empty()) folder = platform::ExecutableFolder();
  std::string host;
  ResolveGamePath(folder, rest, host);
  return host;
}

// True only when a platform exists and reports itself headless.
bool Headless() { return platform::HasPlatform() && platform::Platform().Headless(); }

}  // namespace

// Returns w*h values in row-major 0xRRGGBB order, or an empty vector when any size is zero or
// less. At the source size the unscaled copy is returned.
std::vector<uint32_t> ScaledPicture(TCustomDIBX& s, int32_t w, int32_t h) {
  const int32_t sw = s.Width(), sh = s.Height();
  std::vector<uint32_t> out;
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return out;
  const int bits = s.BitCount();
  std::vector<uint32_t> src(static_cast<size_t>(sw) * static_cast<size_t>(sh));
  for (int32_t y = 0; y < sh; ++y) {
    uint32_t* out_row = &src[static_cast<size_t>(y) * static_cast<size_t>(sw)];
    // Rows read straight from the memory where the surface lets us; pixel by pixel otherwise.
    const uint8_t* row = (bits == 32 || bits == 16 || bits == 15) ? s.Lock(0, y) : nullptr;
    if (row) {
      for (int32_t x = 0; x < sw; ++x) {
        uint32_t v;
        if (bits == 32) {
          std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
        } else {
          uint16_t p;
          std::memcpy(&p, row + static_cast<size_t>(x) * 2, 2);
          v = p;
        }
        out_row[x] = PixelRgb(v, bits);
      }
    } else {
      for (int32_t x = 0; x < sw; ++x) out_row[x] = PixelRgb(s.GetPixel(x, y), bits);
    }
    // Unlock is paired with the depths that called Lock.
    if (bits == 32 || bits == 16 || bits == 15) s.Unlock();
  }
  if (w == sw && h == sh) return src;
  out.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  // Each output pixel is the rounded average of its source block, which always has at least one
  // pixel. For 640 to 320 wide, x = 3 averages columns 6 and 7. For 320 to 640, x = 3 takes column
  // 1 alone.
  for (int32_t y = 0; y < h; ++y) {
    const int32_t y0 = static_cast<int32_t>(int64_t(y) * sh / h);
    const int32_t y1 = std::max(y0 + 1, static_cast<int32_t>(int64_t(y + 1) * sh / h));
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = static_cast<int32_t>(int64_t(x) * sw / w);
      const int32_t x1 = std::max(x0 + 1, static_cast<int32_t>(int64_t(x + 1) * sw / w));
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx) {
          const uint32_t v = src[static_cast<size_t>(yy) * static_cast<size_t>(sw) + static_cast<size_t>(xx)];
          r += v >> 16 & 255, g += v >> 8 & 255, b += v & 255, ++n;
        }
      out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<uint32_t>((r + n / 2) / n) << 16 | static_cast<uint32_t>((g + n / 2) / n) << 8 |
          static_cast<uint32_t>((b + n / 2) / n);
    }
  }
  return out;
}

// With both sizes at zero or less, the source size is used. With one missing, it is derived from
// the other keeping the aspect, rounded and at least 1: 640x480 with w = 320 gives h = (153600 +
// 320) / 640 = 240. w and h are updated even when the limits then fail.
bool PictureSize(int32_t sw, int32_t sh, int32_t& w, int32_t& h) {
  if (sw <= 0 || sh <= 0) return false;
  if (w <= 0 && h <= 0) {
    w = sw, h = sh;
  } else if (h <= 0) {
    h = static_cast<int32_t>(std::max<int64_t>(1, (int64_t(w) * sh + sw / 2) / sw));
  } else if (w <= 0) {
    w = static_cast<int32_t>(std::max<int64_t>(1, (int64_t(h) * sw + sh / 2) / sh));
  }
  return w <= kMaxSide && h <= kMaxSide && int64_t(w) * h <= kMaxPixels;
}

bool EncodePicture(const std::string& file_name, int32_t w, int32_t h, const std::vector<uint32_t>& rgb,
                   std::vector<uint8_t>& out) {
  // rgb must hold exactly w*h values.
  if (w <= 0 || h <= 0 || rgb.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) return false;
  const std::string ext = LowerExt(file_name);
  try {
    // The format follows the extension: .qil through a frame list with the default codec, .png
    // through a 32-bit surface, and .jpg or .jpeg at quality 90. Every other extension is written
    // as a BMP. Any exception gives false.
    if (ext == ".qil") {
      TQuilFrameList list;
      const std::vector<uint8_t> rgba = Rgba(rgb);
      FrameFromRgba(*list.AddFrame(), w, h, rgba.data());
      TMemoryStream m;
      list.SaveToStream(m, qcDefault);
      const uint8_t* p = m.Memory();
      out.assign(p, p + m.Size());
      return true;
    }
    if (ext == ".png") {
      TDIBX d(w, h, 32);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) d.SetPixel(x, y, rgb[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]);
      return EncodeSurfacePng(d, out);
    }
    if (ext == ".jpg" || ext == ".jpeg") {
      TQuilFrame frame(nullptr);
      const std::vector<uint8_t> rgba = Rgba(rgb);
      FrameFromRgba(frame, w, h, rgba.data());
      out = quil::EncodeJpegPlane(frame.Surface, 90);
      return !out.empty();
    }
    out = EncodeBmp(w, h, rgb);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The "save:" and "mem:" prefixes are matched without regard to case and need at least one
// character after them.
bool StoreGameFile(const std::string& name, const std::vector<uint8_t>& data) {
  if (StartsWithNoCase(name, "save:")) {
    TGameSaves* saves = CurrentGameSaves();
    if (!saves || name.size() <= 5) return false;
    TMemoryStream m;
    if (!data.empty()) m.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    m.SetPosition(0);
    return saves->StoreFile(name, m);
  }
  if (StartsWithNoCase(name, "mem:")) {
    if (name.size() <= 4) return false;
    TVrFileManager& files = VrFileManager();
    // With no archive yet, an empty collection is added so the memory entry has somewhere to live.
    if (files.ArchiveCount() == 0) files.AddCollection(std::make_unique<TVrFileCollection>());
    TVrFileCollection* first = files.Archive(0);
    // Any earlier entry of the same name is removed first, so the name appears only once.
    first->RemoveEntry(name);
    TVrFile* e = first->AddMemoryEntry(name);
    if (!data.empty()) e->Memory->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    e->Memory->SetPosition(0);
    return true;
  }
  // A name that SplitGameName reduces to nothing is refused before any disk access.
  if (SplitGameName(name).empty()) return false;
  std::string error;
  if (!TrySaveFileSafely(DiskPath(name), data.data(), data.size(), &error)) {
    Warn(name, "the picture of the screen cannot be written: " + error);
    return false;
  }
  // The file manager's listing of the folder may be of this same second: made anew.
  FlushHostFolderCache();
  return true;
}

// Returns false before InitScreen or for an index out of range, leaving the outputs untouched.
bool TDisplaySysMedia::GetDisplayMode(int32_t index, int32_t& width, int32_t& height, int32_t& bits, int32_t& rate) {
  TScreenManager* screen = layer_.Screen();
  if (!screen || index < 0 || index >= static_cast<int32_t>(screen->Modes().size())) return false;
  const TDisplayModeRec& m = screen->Modes()[static_cast<size_t>(index)];
  width = m.Width, height = m.Height, bits = m.Bits, rate = m.Rate;
  return true;
}

// ScreenPicture paints the changes of this tick first. A width or height of zero or less is
// derived by PictureSize, keeping the screen's aspect.
bool TDisplaySysMedia::SaveScreen(const AnsiString& file, int32_t width, int32_t height, bool flag) {
  (void)flag;  // carries no meaning for the picture
  TCustomDIBX* screen = layer_.ScreenPicture();
  if (!screen || file.empty()) return false;
  int32_t w = width, h = height;
  if (!PictureSize(screen->Width(), screen->Height(), w, h)) return false;
  std::vector<uint8_t> bytes;
  if (!EncodePicture(file, w, h, ScaledPicture(*screen, w, h), bytes)) return false;
  return StoreGameFile(file, bytes);
}

bool TDisplaySysMedia::SetWallPaper(const AnsiString& image, int32_t style) {
  // A headless run only logs the request to stderr and reports failure.
  if (Headless()) {
    std::fprintf(stderr, "wallpaper: %s %d\n", SjisToUtf8(image).c_str(), static_cast<int>(style));
    std::fflush(stderr);
    return false;
  }
  // Only styles 0 to 2 are passed on.
  if (style < 0 || style > 2) return false;
  try {
    TMemoryStream m;
    VrFileManager().Read(image, m);
    TQuilFrameList list;
    const std::string ext = LowerExt(image);
    // The loader follows the extension, and every other name goes through the frame list's own
    // stream loader. Only the first frame is used.
    if (ext == ".png") list.LoadPng(m);
    else if (ext == ".bmp" || ext == ".dib") list.LoadBmp(m);
    else list.LoadFromStream(m, true);
    if (list.Count() == 0) return false;
    const TQuilFrame& frame = *list.GetFrame(0);
    const std::vector<uint8_t> rgba = FrameToRgba(frame, false);
    const std::string folder = UserSaveFolder(vars_.SystemState().Title());
    std::error_code ec;
    // Errors from creating the folder are collected in ec and not checked, so a missing folder
    // shows up only when the save fails.
    std::filesystem::create_directories(folder, ec);
    // The same file name is used each time, so every new wallpaper overwrites the last.
    const std::string path = folder + "vellwall.png";
    SaveRgbaPng(path, frame.Surface.Width(), frame.Surface.Height(), rgba.data());
    return platform::SetDesktopWallpaper(path, style);
  } catch (const std::exception& e) {
    // Any exception from loading, converting or saving becomes a warning and a false result.
    Warn(image, std::string("the wallpaper cannot be made: ") + e.what());
    return false;
  }
}

}  // namespace vell
