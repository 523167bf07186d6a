// The glyph rasteriser: FreeType renders, fontconfig finds the faces. The classic Japanese face
// names map onto the metric-compatible IPA fonts; other names go through fontconfig matching.
//
// Sizes: a positive height is the cell height, as the old platform's fonts took it, so
// ascent + descent (the font's Windows ascent and descent scaled) equal the requested height and
// the em is height * units_per_em / (win_ascent + win_descent). A negative height is the em itself.
// The classic Japanese faces had a cell exactly one em high (ascent 220/256, descent 36/256 of the
// em) and the games lay text out on that square; their IPA stand-ins, whose own cell is taller,
// keep the classic cell, so a full-width character of "ＭＳ ゴシック" at 16 is 16 pixels wide.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "common/vellbase.h"
#include "platform/platform.h"
#include "platform/glyphs/outline_coverage.h"

namespace vell::platform {
namespace {

constexpr int kMaxHeight = 1024;  // larger requests are refused rather than allocated

// Folds a face name for comparison: full-width ASCII and the ideographic space become half-width,
// blanks go, letters become lower case ("ＭＳ Ｐゴシック" -> "mspゴシック").
std::string FoldFaceName(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < utf8.size()) {
      n = 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = (c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      n = 2;
    }
    if (n == 3 && cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (n == 3 && cp == 0x3000) cp = ' ';
    if (cp < 0x80 && (n == 1 || n == 3)) {
      if (cp != ' ' && cp != '\t') out.push_back(static_cast<char>(std::tolower(static_cast<int>(cp))));
    } else {
      out.append(utf8, i, n);
    }
    i += n;
  }
  return out;
}

struct FaceMapping {
  const char* folded;  // FoldFaceName of a classic name
  const char* family;  // IPA family
  const char* file;    // its file in the Debian packages, when fontconfig does not know it
};

const FaceMapping kFaceMap[] = {
    {"msゴシック", "IPAGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"},
    {"mspゴシック", "IPAPGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"},
    {"ms明朝", "IPAMincho", "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf"},
    {"msp明朝", "IPAPMincho", "/usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf"},
    {"msgothic", "IPAGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"},
    {"mspgothic", "IPAPGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"},
    {"msuigothic", "IPAPGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"},
    {"msmincho", "IPAMincho", "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf"},
    {"mspmincho", "IPAPMincho", "/usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf"},
};

struct FaceChoice {
  bool found = false;
  std::string path;
  int index = 0;
  std::string resolved_sjis;  // what ResolvedFace reports
  bool classic = false;  // a classic face name: the classic cell
};

std::once_flag g_fc_once;
bool g_fc_ok = false;

void EnsureFontconfig() {
  std::call_once(g_fc_once, [] { g_fc_ok = FcInit() == FcTrue; });
}

struct FcMatchResult {
  std::string path;
  int index = 0;
  std::vector<std::string> families;  // UTF-8, in the font's order
};

bool FcLookup(const std::string& family_utf8, bool bold, bool italic, FcMatchResult& out) {
  EnsureFontconfig();
  if (!g_fc_ok) return false;
  FcPattern* pat = FcPatternCreate();
  if (!family_utf8.empty())
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family_utf8.c_str()));
  // Unknown faces should fall back to a font that has the Japanese characters.
  FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return false;
  bool ok = false;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    out.path = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(match, FC_INDEX, 0, &out.index);
    FcChar8* fam = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
      out.families.push_back(reinterpret_cast<const char*>(fam));
    ok = true;
  }
  FcPatternDestroy(match);
  return ok;
}

bool HasFamily(const FcMatchResult& m, const std::string& family_utf8) {
  std::string want = FoldFaceName(family_utf8);
  for (const auto& f : m.families)
    if (FoldFaceName(f) == want) return true;
  return false;
}

bool FileExists(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

uint32_t DecodeOneUtf8(const std::string& s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || n != s.size()) return 0;
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t i = 1; i < n; ++i) cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool IsLead(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

constexpr auto kSameLevels = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}();
const uint8_t* const kSameLevel = kSameLevels.data();

class FtRasteriser : public IGlyphRasteriser {
 public:
  FtRasteriser() { ok_ = FT_Init_FreeType(&lib_) == 0; }

  ~FtRasteriser() override {
    for (auto& [key, face] : faces_) FT_Done_Face(face);
    if (ok_) FT_Done_FreeType(lib_);
    if (cp932_ != kNoIconv) iconv_close(cp932_);
  }

  std::string ResolvedFace(const std::string& face_sjis) override {
    FaceChoice c = Resolve(face_sjis, false, false);
    return c.found ? c.resolved_sjis : std::string();
  }

  bool SelectFont(const FontRequest& req) override {
    face_ = nullptr;
    advances_.clear();
    if (!ok_ || req.height > kMaxHeight || req.height < -kMaxHeight) return false;
    bool bold = req.weight >= 600;
    FaceChoice c = Resolve(req.face_sjis, bold, req.italic);
    if (!c.found) return false;
    FT_Face face = OpenFace(c.path, c.index);
    if (!face || !FT_IS_SCALABLE(face)) return false;

    int units = face->units_per_EM ? face->units_per_EM : 2048;
    int win_ascent = face->ascender, win_descent = -face->descender;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      win_ascent = os2->usWinAscent;
      win_descent = os2->usWinDescent;
    }
    if (c.classic) win_ascent = units * 220 / 256, win_descent = units - win_ascent;
    if (win_ascent + win_descent <= 0) win_ascent = units, win_descent = 0;
    int cell = win_ascent + win_descent;

    double em;  // pixels per em
    FontMetrics m;
    if (req.height >= 0) {
      int h = req.height == 0 ? 16 : req.height;
      em = static_cast<double>(h) * units / cell;
      m.height = h;
      m.ascent = static_cast<int>(std::lround(static_cast<double>(win_ascent) * h / cell));
      m.descent = h - m.ascent;
    } else {
      em = -req.height;
      m.ascent = static_cast<int>(std::lround(win_ascent * em / units));
      m.descent = static_cast<int>(std::lround(win_descent * em / units));
      m.height = m.ascent + m.descent;
    }
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) return false;
    double scale = em / units;
    m.underline_position = static_cast<int>(std::lround(face->underline_position * scale));
    m.underline_thickness = std::max(1, static_cast<int>(std::lround(face->underline_thickness * scale)));
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
      m.strikeout_position = static_cast<int>(std::lround(os2->yStrikeoutPosition * scale));
      m.strikeout_thickness = std::max(1, static_cast<int>(std::lround(os2->yStrikeoutSize * scale)));
    } else {
      m.strikeout_position = (m.ascent * 3 + 5) / 10;
      m.strikeout_thickness = m.underline_thickness;
    }
    face_ = face;
    metrics_ = m;
    // fontconfig reports a regular face asked for bold as bold (to be emboldened); the face's own
    // style decides whether FreeType must synthesise it.
    bool face_bold = (face->style_flags & FT_STYLE_FLAG_BOLD) || (os2 && os2->version != 0xFFFF && os2->usWeightClass >= 600);
    bool face_italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    synth_bold_ = bold && !face_bold;
    synth_italic_ = req.italic && !face_italic;
    return true;
  }

  bool Metrics(FontMetrics& out) override {
    if (!face_) return false;
    out = metrics_;
    return true;
  }

  bool Glyph(uint32_t sjis_code, GlyphFormat format, GlyphBitmap& out) override {
    out = GlyphBitmap();
    if (!face_) return false;
    bool mono = format == GlyphFormat::Mono;
    if (!LoadGlyph(sjis_code, mono)) return false;
    FT_GlyphSlot slot = face_->glyph;
    out.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points == 0) return true;  // a blank
    int levels = format == GlyphFormat::Gray2 ? 4 : format == GlyphFormat::Gray4 ? 16 : format == GlyphFormat::Gray8 ? 64 : 1;
    // Grey values (0..grays) to the format's levels through a table, made again only when they change.
    auto level_table = [&](unsigned grays) {
      const int key = static_cast<int>(grays) << 8 | (mono ? 0 : levels);
      if (key != level_key_) {
        for (unsigned g = 0; g < 256; ++g)
          level_table_[g] = static_cast<uint8_t>(mono ? (g * 2 >= grays ? 1 : 0) : (g * levels + grays / 2) / grays);
        level_key_ = key;
      }
      return level_table_;
    };
    std::vector<uint8_t>& full = full_;  // kept: every glyph fills it anew
    int w = 0, h = 0, bitmap_left = 0, bitmap_top = 0;
    // `full` holds grey values that become levels through `to_level` when the box is copied out,
    // those from `ink` up having some.
    const uint8_t* to_level = kSameLevel;
    unsigned ink = 1;
    if (!mono && slot->format == FT_GLYPH_FORMAT_OUTLINE &&
        coverage_.Render(slot->outline, full, bitmap_left, bitmap_top, w, h)) {
      if (w <= 0 || h <= 0) return true;
      to_level = level_table(255);
      while (ink < 256 && to_level[ink] == 0) ++ink;
      if (ink == 256) return true;
    } else {
      if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;
      const FT_Bitmap& bm = slot->bitmap;
      w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
      if (w <= 0 || h <= 0) return true;
      if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
      bitmap_left = slot->bitmap_left, bitmap_top = slot->bitmap_top;
      const uint8_t* grey =
          bm.pixel_mode == FT_PIXEL_MODE_GRAY ? level_table(bm.num_grays > 1 ? bm.num_grays - 1 : 255) : nullptr;
      full.resize(static_cast<size_t>(w) * h);
      int pitch = std::abs(bm.pitch);
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(bm.pitch >= 0 ? y : h - 1 - y) * pitch;
        uint8_t* out_row = &full[static_cast<size_t>(y) * w];
        if (grey) {
          for (int x = 0; x < w; ++x) out_row[x] = grey[row[x]];
          continue;
        }
        for (int x = 0; x < w; ++x) {
          unsigned v = (row[x >> 3] >> (7 - (x & 7))) & 1;
          if (!mono) v *= levels;
          out_row[x] = static_cast<uint8_t>(v);
        }
      }
    }
    // The black box is the part that has ink at the format's levels.
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = &full[static_cast<size_t>(y) * w];
      int a = 0;
      while (a < w && row[a] < ink) ++a;
      if (a == w) continue;
      int b = w - 1;
      while (row[b] < ink) --b;
      left = std::min(left, a), right = std::max(right, b);
      top = std::min(top, y), bottom = y;
    }
    if (right < 0) return true;
    out.width = right - left + 1;
    out.height = bottom - top + 1;
    out.origin_x = bitmap_left + left;
    out.origin_y = bitmap_top - top;
    out.levels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
      const uint8_t* from = &full[static_cast<size_t>(y + top) * w + left];
      uint8_t* to = &out.levels[static_cast<size_t>(y) * out.width];
      for (int x = 0; x < out.width; ++x) to[x] = to_level[from[x]];
    }
    return true;
  }

  bool Abc(uint32_t sjis_code, AbcWidths& out) override {
    out = AbcWidths();
    GlyphBitmap g;
    if (!Glyph(sjis_code, GlyphFormat::Gray8, g)) return false;
    if (g.width == 0) {
      out.c = g.advance;
      return true;
    }
    out.a = g.origin_x;
    out.b = g.width;
    out.c = g.advance - g.origin_x - g.width;
    return true;
  }

  int Kerning(uint32_t left_sjis, uint32_t right_sjis) override {
    if (!face_ || !FT_HAS_KERNING(face_)) return 0;
    uint32_t l = ToUnicode(left_sjis), r = ToUnicode(right_sjis);
    FT_UInt li = l ? FT_Get_Char_Index(face_, l) : 0, ri = r ? FT_Get_Char_Index(face_, r) : 0;
    FT_Vector v{};
    if (li == 0 || ri == 0 || FT_Get_Kerning(face_, li, ri, FT_KERNING_DEFAULT, &v) != 0) return 0;
    return static_cast<int>((v.x + 32) >> 6);
  }

  int TextWidth(const std::string& sjis) override {
    if (!face_) return 0;
    int width = 0;
    for (size_t i = 0; i < sjis.size(); ++i) {
      unsigned c = static_cast<unsigned char>(sjis[i]);
      uint32_t code = c;
      if (IsLead(c) && i + 1 < sjis.size()) code = c << 8 | static_cast<unsigned char>(sjis[++i]);
      auto it = advances_.find(code);
      if (it == advances_.end()) {
        int adv = LoadGlyph(code, false) ? static_cast<int>((face_->glyph->advance.x + 32) >> 6) : 0;
        it = advances_.emplace(code, adv).first;
      }
      width += it->second;
    }
    return width;
  }

 private:
  FaceChoice Resolve(const std::string& face_sjis, bool bold, bool italic) {
    std::string utf8 = SjisToUtf8(face_sjis);
    std::string folded = FoldFaceName(utf8);
    std::string key = folded + (bold ? "\x01" "b" : "") + (italic ? "\x01" "i" : "");
    auto cached = choices_.find(key);
    if (cached != choices_.end()) return cached->second;

    FaceChoice c;
    const FaceMapping* mapped = nullptr;
    for (const auto& m : kFaceMap)
      if (folded == m.folded) mapped = &m;
    FcMatchResult fc;
    if (mapped) {
      if (FcLookup(mapped->family, bold, italic, fc) && HasFamily(fc, mapped->family)) {
        c.found = true;
      } else if (FileExists(mapped->file)) {
        fc = FcMatchResult();
        fc.path = mapped->file;
        c.found = true;
      }
      c.resolved_sjis = face_sjis;
      c.classic = c.found;
    }
    if (!c.found && FcLookup(utf8, bold, italic, fc)) {
      c.found = true;
      if (!utf8.empty() && HasFamily(fc, utf8)) {
        c.resolved_sjis = face_sjis;
      } else {
        c.resolved_sjis = fc.families.empty() ? std::string() : Utf8ToSjis(fc.families.front());
      }
    }
    if (c.found) {
      c.path = fc.path;
      c.index = fc.index;
    }
    choices_[key] = c;
    return c;
  }

  FT_Face OpenFace(const std::string& path, int index) {
    auto key = std::make_pair(path, index);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(lib_, path.c_str(), index, &face) != 0) return nullptr;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    faces_[key] = face;
    return face;
  }

  // Unicode of a Shift-JIS code through code page 932; 0 when it has none.
  uint32_t ToUnicode(uint32_t code) {
    auto it = unicode_.find(code);
    if (it != unicode_.end()) return it->second;
    std::string bytes;
    if (code < 0x100) {
      if (!IsLead(code)) bytes.push_back(static_cast<char>(code));
    } else if (code <= 0xFFFF && IsLead(code >> 8)) {
      bytes.push_back(static_cast<char>(code >> 8));
      bytes.push_back(static_cast<char>(code & 0xFF));
    }
    uint32_t cp = 0;
    if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) < 0x80) {
      cp = static_cast<unsigned char>(bytes[0]);
    } else if (!bytes.empty()) {
      // One descriptor for the rasteriser's life: opening one costs more than the conversion.
      if (cp932_ == kNoIconv && !cp932_tried_) {
        cp932_ = iconv_open("UTF-8", "CP932");
        cp932_tried_ = true;
      }
      if (cp932_ != kNoIconv) {
        char out[8];
        char* src = bytes.data();
        char* dst = out;
        size_t left = bytes.size(), room = sizeof out;
        if (iconv(cp932_, &src, &left, &dst, &room) != static_cast<size_t>(-1) && left == 0)
          cp = DecodeOneUtf8(std::string(out, static_cast<size_t>(dst - out)));
        else
          iconv(cp932_, nullptr, nullptr, nullptr, nullptr);
      } else {
        std::string utf8 = SjisToUtf8(bytes);
        if (utf8 != "?") cp = DecodeOneUtf8(utf8);
      }
    }
    unicode_[code] = cp;
    return cp;
  }

  bool LoadGlyph(uint32_t sjis_code, bool mono) {
    uint32_t cp = ToUnicode(sjis_code);
    FT_UInt index = cp ? FT_Get_Char_Index(face_, cp) : 0;
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face_, index, flags) != 0) return false;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return true;
    if (synth_italic_) FT_GlyphSlot_Oblique(face_->glyph);
    if (synth_bold_) FT_GlyphSlot_Embolden(face_->glyph);
    return true;
  }

  bool ok_ = false;
  FT_Library lib_ = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> faces_;
  std::map<std::string, FaceChoice> choices_;
  std::unordered_map<uint32_t, uint32_t> unicode_;
  std::unordered_map<uint32_t, int> advances_;
  FT_Face face_ = nullptr;
  FontMetrics metrics_;
  bool synth_bold_ = false, synth_italic_ = false;
  static inline const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);
  iconv_t cp932_ = kNoIconv;  // Shift-JIS (code page 932) to UTF-8, opened on first need
  bool cp932_tried_ = false;
  std::vector<uint8_t> full_;  // the rendered glyph at the format's levels, before trimming
  OutlineCoverage coverage_;
  int level_key_ = -1;  // grey levels << 8 | format levels (0: monochrome) of level_table_
  uint8_t level_table_[256] = {};
};

}  // namespace

std::unique_ptr<IGlyphRasteriser> CreateGlyphRasteriser() { return std::make_unique<FtRasteriser>(); }

namespace {

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Whether fontconfig knows the family (by any of its names) or its Debian file is there.
bool FamilyInstalled(const FaceMapping& m) {
  FcMatchResult fc;
  if (FcLookup(m.family, false, false, fc) && HasFamily(fc, m.family)) return true;
  FILE* f = std::fopen(m.file, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

}  // namespace

std::vector<std::string> InstalledFontFamilies(bool fixed_pitch) {
  // The classic faces: the fixed-pitch pair and the proportional pair.
  static const struct {
    const char* utf8;
    bool fixed;
    size_t map;  // index into kFaceMap
  } kClassic[] = {{"ＭＳ ゴシック", true, 0}, {"ＭＳ Ｐゴシック", false, 1}, {"ＭＳ 明朝", true, 2}, {"ＭＳ Ｐ明朝", false, 3}};
  std::vector<std::string> out;
  EnsureFontconfig();
  for (const auto& c : kClassic)
    if ((!fixed_pitch || c.fixed) && FamilyInstalled(kFaceMap[c.map])) out.push_back(Utf8ToSjis(c.utf8));
  if (!g_fc_ok) return out;
  std::vector<std::string> rest;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
  FcFontSet* set = pat && os ? FcFontList(nullptr, pat, os) : nullptr;
  for (int i = 0; set && i < set->nfont; ++i) {
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
    if (fixed_pitch && spacing < FC_DUAL) continue;
    FcChar8* fam = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) != FcResultMatch || !fam) continue;
    const std::string utf8 = TrimBlanks(reinterpret_cast<const char*>(fam));
    const std::string sjis = Utf8ToSjis(utf8);
    // A name the game's code page cannot hold could not be asked for again: left out.
    if (utf8.empty() || SjisToUtf8(sjis) != utf8) continue;
    rest.push_back(sjis);
  }
  if (set) FcFontSetDestroy(set);
  if (os) FcObjectSetDestroy(os);
  if (pat) FcPatternDestroy(pat);
  std::sort(rest.begin(), rest.end());
  rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
  for (auto& r : rest)
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(std::move(r));
  return out;
}

}  // namespace vell::platform

#if defined(__SANITIZE_ADDRESS__)
// fontconfig loses a block while it parses its configuration files; that is not ours to fix, and
// every program that draws text would otherwise fail its leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
