// vellc qil: layered images: describe, export frames as PNG, build from PNG files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/quils.h"
#include "common/vellbase.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// Parses a 32-bit value, rejecting empty text, trailing characters and values out of range.
bool ParseInt(const std::string& text, int32_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-0 octal. "0x1F" gives 31, while "08" fails because
  // the parse stops at the '8'.
  long long v = std::strtoll(text.c_str(), &end, 0);
  // errno is cleared beforehand so that an overflow reported by strtoll is caught. The range
  // INT32_MIN to UINT32_MAX lets both signed and unsigned spellings of a key through.
  if (errno || *end || v < INT32_MIN || v > UINT32_MAX) return false;
  // Values above INT32_MAX keep their bit pattern, so "0xFFFFFFFF" gives -1.
  out = static_cast<int32_t>(static_cast<uint32_t>(v));  // keys are 32-bit patterns
  return true;
}

// The options shared by the three qil commands. key 0 is the default, jpeg 0 means no quality was
// given, and delay defaults to 100. error holds the first problem found, and empty means none.
struct Args {
  std::vector<std::string> files;
  std::string output;
  int32_t key = 0;
  int32_t jpeg = 0;
  int32_t delay = 100;
  std::string error;
};

// allow_jpeg enables --jpeg and --delay. Without it they count as unknown options. The value
// lambda moves past the option's value, or it records an error and returns null.
Args ParseArgs(const std::vector<std::string>& args, bool allow_jpeg) {
  Args a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    auto value = [&](const char* name) -> const std::string* {
      if (i + 1 >= args.size()) {
        a.error = std::string(name) + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    if (s == "-o" || s == "--output") {
      if (auto* v = value("-o")) a.output = *v;
    } else if (s == "--key") {
      // A null v means the missing value has already been recorded as the error.
      if (auto* v = value("--key"); v && !ParseInt(*v, a.key)) a.error = "bad --key value \"" + *v + "\"";
    } else if (allow_jpeg && s == "--jpeg") {
      // Quality must be 1 to 100, so 0 and 101 are both refused.
      if (auto* v = value("--jpeg"); v && (!ParseInt(*v, a.jpeg) || a.jpeg < 1 || a.jpeg > 100))
        a.error = "--jpeg takes a quality of 1 to 100";
    } else if (allow_jpeg && s == "--delay") {
      if (auto* v = value("--delay"); v && !ParseInt(*v, a.delay)) a.error = "bad --delay value";
    } else if (s.size() > 1 && s[0] == '-') {
      a.error = "unknown option " + s;
    } else {
      a.files.push_back(s);
    }
    // Parsing stops at the first error, so only that one is reported.
    if (!a.error.empty()) break;
  }
  return a;
}

bool KnownPicture(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The extension is lowercased first, so "A.QIL" and "b.Png" are accepted.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".qil" || ext == ".png" || ext == ".bmp" || ext == ".dib";
}

std::string Utf8(const std::string& sjis) { return SjisToUtf8(sjis); }

// Describes how a plane is stored, going only by the list's version and header. mask selects the
// mask plane over the colour plane.
std::string PlaneEncoding(const TQuilFrameList& list, bool mask) {
  const TQuilHeaderInfo& h = list.Header;
  // Every plane of a list below version 103 is described as "rows, zlib".
  if (list.Version < 103) return "rows, zlib";
  if (!mask && h.Compression == qcNonreversible) return "JPEG";
  // Mask planes of a non-reversible list are zlib-compressed, even though their colour planes are
  // JPEG.
  const bool zlib = h.Compression == qcDefault || (mask && h.Compression == qcNonreversible);
  std::string s;
  // Tiles are named only when both sides are positive and the compression is not non-reversible.
  // For example, default compression with 64x64 tiles and scrambling gives "tiles 64x64, zlib,
  // scrambled".
  if (h.TileWidth > 0 && h.TileHeight > 0 && h.Compression != qcNonreversible)
    s = "tiles " + std::to_string(h.TileWidth) + "x" + std::to_string(h.TileHeight);
  else
    s = "rows";
  s += zlib ? ", zlib" : ", stored";
  if (h.Scrambled && h.Compression != qcNonreversible) s += ", scrambled";
  return s;
}

int Info(const std::vector<std::string>& args) {
  Args a = ParseArgs(args, false);
  // Argument errors exit with code 2, the same as usage errors.
  if (!a.error.empty()) return Fail(a.error, 2);
  if (a.files.size() != 1) return Fail("usage: vellc qil info FILE [--key N]", 2);
  const std::string& path = a.files[0];
  if (!KnownPicture(path)) return Fail(path + ": not a .qil, .png or .bmp file");
  TQuilFrameList list(a.key);
  // Layers are kept so that each one can be listed below.
  list.KeepLayers = true;
  list.LoadFromFile(path);
  // After KnownPicture, a four-character extension ending in 'l' or 'L' can only be ".qil". Only
  // such files print the header fields.
  const bool qil = std::filesystem::path(path).extension().string().size() == 4 &&
                   (path.back() == 'l' || path.back() == 'L');
  std::printf("file: %s\n", path.c_str());
  if (qil) {
    const TQuilHeaderInfo& h = list.Header;
    std::printf("version: %d\n", list.Version);
    std::printf("frames: %d (header %d)\n", list.Count(), h.FrameCount);
    std::printf("compression: %d (%s)\n", h.Compression, QuilCompressionName(h.Compression));
    std::printf("scrambled: %s\n", h.Scrambled ? "yes" : "no");
    std::printf("tiles: %dx%d\n", h.TileWidth, h.TileHeight);
    std::printf("jpeg quality: %d\n", h.JpegQuality);
    // Only the low 24 bits of the background are printed, as six hex digits.
    std::printf("background: 0x%06X\n", static_cast<unsigned>(list.BackgroundColor) & 0xFFFFFFu);
    std::printf("base layer opaque: %s\n", list.BaseLayerOpaque ? "yes" : "no");
  } else {
    std::printf("frames: %d\n", list.Count());
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TQuilFrame& f = *list.GetFrame(i);
    std::printf("frame %d: \"%s\" %dx%dx%d delay %d flag %d", i, Utf8(f.Name).c_str(), f.Surface.Width(),
                f.Surface.Height(), f.Surface.BitCount(), f.Delay, f.Flag);
    // A negative TransparentValue, and a TransparentColor of -1, are left out of the line.
    if (f.TransparentValue >= 0) std::printf(" transparent 0x%X", static_cast<unsigned>(f.TransparentValue));
    if (f.TransparentColor != -1) std::printf(" colour 0x%06X", static_cast<unsigned>(f.TransparentColor));
    std::printf("%s regions %zu/%zu layers %d\n", f.HasMask() ? " mask" : "", f.RegionsA.size(), f.RegionsB.size(),
                f.LayerCount());
    for (int32_t j = 0; j < f.LayerCount(); ++j) {
      const TQuilLayer& l = *f.GetLayer(j);
      std::printf("  layer %d: \"%s\" %s opacity %d transparent %d%s colour %d bytes (%s)", j, Utf8(l.Name).c_str(),
                  l.Visible ? "visible" : "hidden", l.Opacity, l.TransparentValue,
                  l.MaskInEffect ? " mask-in-effect" : "", l.ColourBlockSize, PlaneEncoding(list, false).c_str());
      // The mask description is printed only for layers that have mask bytes.
      if (l.MaskBlockSize > 0) std::printf(" mask %d bytes (%s)", l.MaskBlockSize, PlaneEncoding(list, true).c_str());
      std::printf("\n");
    }
  }
  return 0;
}

int ToPng(const std::vector<std::string>& args) {
  Args a = ParseArgs(args, false);
  if (!a.error.empty()) return Fail(a.error, 2);
  if (a.files.size() != 1 || a.output.empty()) return Fail("usage: vellc qil to-png FILE -o DIR [--key N]", 2);
  const std::string& path = a.files[0];
  if (!KnownPicture(path)) return Fail(path + ": not a .qil, .png or .bmp file");
  TQuilFrameList list(a.key);
  // Without KeepLayers, each frame is written as the single picture that FrameToRgba produces from
  // it.
  list.LoadFromFile(path);
  std::error_code ec;
  // Missing parent folders are created too. A folder that already exists does not count as an
  // error.
  std::filesystem::create_directories(a.output, ec);
  if (ec) return Fail(a.output + ": " + ec.message());
  for (int32_t k = 0; k < list.Count(); ++k) {
    const TQuilFrame& f = *list.GetFrame(k);
    std::vector<uint8_t> rgba = FrameToRgba(f, false);
    // Frames are named by their index, from frame0.png upward.
    std::string out = (std::filesystem::path(a.output) / ("frame" + std::to_string(k) + ".png")).string();
    SaveRgbaPng(out, f.Surface.Width(), f.Surface.Height(), rgba.data());
  }
  std::printf("%d frame(s) written to %s\n", list.Count(), a.output.c_str());
  return 0;
}

int FromPng(const std::vector<std::string>& args) {
  Args a = ParseArgs(args, true);
  if (!a.error.empty()) return Fail(a.error, 2);
  if (a.files.empty() || a.output.empty())
    return Fail("usage: vellc qil from-png A.png [B.png ...] -o FILE [--jpeg QUALITY] [--key N] [--delay MS]", 2);
  TPngToQilOptions options;
  // jpeg stays 0 when --jpeg is not given.
  options.JpegQuality = a.jpeg;
  options.ImageKey = a.key;
  options.Delay = a.delay;
  // Only the note is printed here. The options are passed on unchanged either way.
  if (a.key != 0 && a.jpeg > 0)
    std::fprintf(stderr, "vellc: note: with an image key the planes are stored uncompressed (no JPEG)\n");
  ConvertPngsToQil(a.files, a.output, options);
  // The frame count printed is the number of input files.
  std::printf("%zu frame(s) written to %s\n", a.files.size(), a.output.c_str());
  return 0;
}

// The help text gives each command's usage and what it does.
VellcCommand info_cmd("qil info", "qil info FILE [--key N]             describe a layered image (or PNG/BMP)", Info);
VellcCommand to_png_cmd("qil to-png", "qil to-png FILE -o DIR [--key N]    write each frame as DIR/frame<k>.png (RGBA)",
                        ToPng);
VellcCommand from_png_cmd("qil from-png",
                          "qil from-png A.png [B.png ...] -o FILE [--jpeg Q] [--key N] [--delay MS]  build a .qil",
                          FromPng);

}  // namespace
}  // namespace vell::vellc
