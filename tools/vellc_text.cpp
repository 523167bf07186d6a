// vellc text: what the text engine makes of tagged text. render lays a text out and writes one
// page as a picture (inline pictures read from a folder); compile writes the stored glyph list;
// dump prints one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/dibx.h"
#include "common/hostfs.h"
#include "common/quils_cache.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/text/fontpixels.h"
#include "common/jconvert.h"
#include "player/text/rkwords.h"
#include "tools/textform/sourcetext.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// Command-line settings shared by render and compile, of which compile reads only text and output.
// colour starts as 0xFFFFFF, the same in either byte order. ok and error carry a parse failure
// back, and a later failure overwrites the earlier message.
struct TextArgs {
  std::string text, output;
  int width = 640, height = 480, size = 12, quality = 3, page = 0;
  std::string font;
  std::string data = ".";  // the folder inline picture names are looked up in
  int32_t colour = 0xFFFFFF;
  bool proportional = false;
  bool ok = true;
  std::string error;
};

// Accepts only a whole decimal string within plus or minus 1,000,000, so "12px" and "" are
// refused.
bool ToInt(const std::string& s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < -1000000 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

TextArgs Parse(const std::vector<std::string>& args) {
  TextArgs a;
  bool have_text = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Reads the next argument as a number. i is advanced even when that fails, so a bad value is
    // never taken as TEXT, and parsing goes on with ok already false.
    auto value = [&](int& into) {
      if (i + 1 >= args.size() || !ToInt(args[i + 1], into)) {
        a.ok = false;
        a.error = s + " needs a number";
      }
      ++i;
    };
    if (s == "-o" || s == "--output") {
      if (i + 1 < args.size()) a.output = args[++i];
      else a.ok = false, a.error = "-o needs a file";
    } else if (s == "--width") value(a.width);
    else if (s == "--height") value(a.height);
    else if (s == "--size") value(a.size);
    else if (s == "--quality") value(a.quality);
    else if (s == "--page") value(a.page);
    else if (s == "--proportional") a.proportional = true;
    else if (s == "--color") {
      // --color takes hex RRGGBB and swaps red and blue into the stored order: "FF8000" gives
      // 0x0080FF. A missing value leaves 0 and raises no error.
      int c = 0;
      if (i + 1 < args.size()) c = static_cast<int>(std::strtol(args[i + 1].c_str(), nullptr, 16));
      a.colour = (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16;
      ++i;
    } else if (s == "--font") {
      // Font names are converted to Shift-JIS, the encoding the text engine compares them in.
      if (i + 1 < args.size()) a.font = Utf8ToSjis(args[++i]);
    } else if (s == "--data") {
      if (i + 1 < args.size()) a.data = args[++i];
      else a.ok = false, a.error = "--data needs a folder";
    } else if (!have_text) {
      a.text = s;
      have_text = true;
    } else {
      a.ok = false;
      a.error = "unexpected argument " + s;
    }
  }
  if (!have_text && a.ok) a.ok = false, a.error = "no text";
  return a;
}

// TEXT as Shift-JIS lines: UTF-8 from the command line, or the bytes of @FILE.
bool TextLines(const std::string& text, std::vector<std::string>& lines, std::string& error) {
  std::string sjis;
  // The bytes of @FILE are used as they are, taken to be Shift-JIS, with no character check.
  if (!text.empty() && text[0] == '@') {
    try {
      TMemoryStream m;
      m.LoadFromFile(text.substr(1));
      sjis.assign(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    } catch (const std::exception& e) {
      error = SjisToUtf8(e.what());
      return false;
    }
  } else {
    // Characters Shift-JIS cannot hold are refused rather than drawn as "?".
    std::string bad;
    size_t column = 1;
    // Walks the UTF-8 text by the lead byte's length (1 to 4 bytes), cut short at the end of the
    // string. column counts characters from 1, so the third character is reported as "column 3".
    // ASCII characters are never checked.
    for (size_t i = 0; i < text.size(); ++column) {
      const unsigned char lead = static_cast<unsigned char>(text[i]);
      size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (i + n > text.size()) n = text.size() - i;
      const std::string ch = text.substr(i, n);
      if (lead >= 0x80 && !HasSjisForm(ch)) {
        if (!bad.empty()) bad += ", ";
        bad += "column " + std::to_string(column) + " \"" + ch + "\"";
      }
      i += n;
    }
    if (!bad.empty()) {
      error = "TEXT holds characters Shift-JIS cannot hold (" + bad + ")";
      return false;
    }
    sjis = Utf8ToSjis(text);
  }
  std::string cur;
  // Splits at CR, LF or CRLF. The byte after a Shift-JIS lead byte is copied along with it and is
  // never tested as a line break.
  for (size_t i = 0; i < sjis.size(); ++i) {
    char c = sjis[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < sjis.size() && sjis[i + 1] == '\n') ++i;
      lines.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
    if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < sjis.size()) cur.push_back(sjis[++i]);
  }
  // The last line is always added, so "a\n" gives "a" and an empty line, and empty text gives one
  // empty line.
  lines.push_back(cur);
  return true;
}

// Inline pictures as the player loads them (the image cache's decoders), from game names
// (backslashes, any letter case): loose files of a host folder, then the entries of its
// "game.dat" when it has one (an installed game's folder). A picture that is missing or cannot
// be read is reported and drawn as nothing.
class TFolderPictures {
 public:
  // The cache callbacks capture this, so a TFolderPictures must stay where it was built for as
  // long as the cache is used. An unreadable game.dat is reported, and the loose files are still
  // used.
  explicit TFolderPictures(std::string folder) : folder_(std::move(folder)) {
    files_.SetDataFolder(folder_);
    const std::string archive = FindGameFile(folder_, "game.dat");
    if (!archive.empty()) {
      try {
        files_.AddArchive(archive);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "vellc: %s: %s (its pictures are not used)\n", archive.c_str(),
                     SjisToUtf8(e.what()).c_str());
      }
    }
    cache_.Environment.FileExists = [this](const std::string& name) { return files_.Exists(name); };
    cache_.Environment.ReadFile = [this](const std::string& name, TMemoryStream& dest) { files_.Read(name, dest); };
    cache_.Environment.ScreenDepth = [] { return 32; };
  }
  bool Load(const std::string& name, std::vector<TWdImgFrame>& frames) {
    // frames is emptied first, so every false return leaves no frames.
    frames.clear();
    const std::string shown = SjisToUtf8(name);
    if (!files_.Exists(name)) {
      std::fprintf(stderr, "vellc: picture %s not found in %s (drawn as nothing)\n", shown.c_str(), folder_.c_str());
      return false;
    }
    // Held here while the frames are copied, so the file is decoded once and its error shown.
    int hold = 0;
    TQuilItem* item = nullptr;
    try {
      // Acquire can raise when a file cannot be decoded; this becomes a false return with the
      // message on stderr.
      item = cache_.Acquire(&hold, name, false, false);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vellc: picture %s: %s (drawn as nothing)\n", shown.c_str(), SjisToUtf8(e.what()).c_str());
      return false;
    }
    const bool ok = RkLoadPictureFrames(cache_, name, frames);
    // The hold is released whether or not frames were found.
    if (item) cache_.Release(item, &hold);
    if (ok) return true;
    std::fprintf(stderr, "vellc: picture %s has no frames (drawn as nothing)\n", shown.c_str());
    return false;
  }

 private:
  std::string folder_;
  TVrFileManager files_;
  TQuilCollection cache_;
};

int Render(const std::vector<std::string>& args) {
  TextArgs a = Parse(args);
  if (!a.ok) return UsageError(a.error);
  if (a.output.empty()) return UsageError("-o OUT.png is required");
  // Each side of the view must be from 1 to 8192 pixels.
  if (a.width <= 0 || a.height <= 0 || a.width > 8192 || a.height > 8192) return UsageError("bad view size");
  std::vector<std::string> lines;
  std::string error;
  if (!TextLines(a.text, lines, error)) return Fail(error);
  TRkWord w;
  w.ViewWidth = a.width;
  w.ViewHeight = a.height;
  w.DefaultSize = a.size;
  w.Quality = a.quality;
  w.DefaultColor = a.colour;
  w.Proportional = a.proportional;
  if (!a.font.empty()) w.DefaultFont = a.font;
  if (!HostDirExists(a.data)) return Fail(a.data + ": not a folder");
  TFolderPictures pictures(a.data);
  // The loader keeps a reference to pictures, which lives until Render returns.
  w.ImageLoader = [&pictures](const std::string& name, std::vector<TWdImgFrame>& frames) {
    return pictures.Load(name, frames);
  };
  try {
    // A text error does not stop the render. The message goes to stderr, and the glyphs set before
    // the error are laid out.
    w.SetText(lines);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vellc: %s (the glyphs before it are shown)\n", SjisToUtf8(e.what()).c_str());
  }
  std::vector<std::unique_ptr<TWdPage>> pages;
  // Variables are expanded before Layout splits the glyphs into pages. The --page number counts
  // from 0.
  w.ExpandVars(0, -1, false);
  w.Layout(pages, 0, -1);
  w.ViewWidth = a.width;
  TDIBX out;
  out.SetSize(a.width, a.height, 32);
  // The surface is cleared to 0, giving the black background the help text names.
  out.Clear(0);
  if (a.page < 0 || a.page >= static_cast<int>(pages.size())) {
    // An empty layout with the default page 0 is not an error: a black picture is written and "0
    // pages" is printed. Any other page outside 0 to count-1 fails before a file is written.
    if (!pages.empty() || a.page != 0)
      return Fail(Format("page %d does not exist (%d pages)", a.page, static_cast<int>(pages.size())));
  } else {
    TWdPage& p = *pages[static_cast<size_t>(a.page)];
    w.RenderPage(p);
    // RenderPage prepares the page, and DrawPage then draws it at the top-left corner of the
    // surface.
    w.DrawPage(p, out, 0, 0);
  }
  if (!SaveSurfaceToPng(out, a.output)) return Fail("cannot write " + a.output);
  std::printf("%d pages\n", static_cast<int>(pages.size()));
  return 0;
}

int Compile(const std::vector<std::string>& args) {
  TextArgs a = Parse(args);
  if (!a.ok) return UsageError(a.error);
  if (a.output.empty()) return UsageError("-o OUT.bin is required");
  std::vector<std::string> lines;
  std::string error;
  if (!TextLines(a.text, lines, error)) return Fail(error);
  TRkWord w;
  try {
    // Unlike render, a text error here fails the command and writes no file.
    w.SetText(lines);
  } catch (const std::exception& e) {
    return Fail(SjisToUtf8(e.what()));
  }
  TMemoryStream m;
  w.SaveGlyphs(m);
  FILE* f = std::fopen(a.output.c_str(), "wb");
  if (!f) return Fail("cannot write " + a.output);
  bool ok = std::fwrite(m.Memory(), 1, static_cast<size_t>(m.Size()), f) == static_cast<size_t>(m.Size());
  // Success needs the whole buffer written and the close to succeed. A short write still closes
  // the file.
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : Fail("cannot write " + a.output);
}

// Gives the UTF-8 form of a Shift-JIS string, with CR, LF, tab and byte 1 written as escapes so
// that each glyph stays on one tab-separated line.
std::string Printable(const std::string& sjis) {
  std::string out;
  for (char c : SjisToUtf8(sjis)) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\x01': out += "\\1"; break;
      default: out += c;
    }
  }
  return out;
}

int Dump(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("usage: vellc text dump FILE.bin");
  TRkWord w;
  try {
    TMemoryStream m;
    m.LoadFromFile(args[0]);
    w.LoadGlyphs(m);
  } catch (const std::exception& e) {
    return Fail(SjisToUtf8(e.what()));
  }
  static const char* const kAlign[] = {"none", "left", "right", "center", "top", "bottom"};
  // Alignment values 0 to 5 are shown by name, and any other value as "?".
  auto align = [](int32_t a) { return a >= 0 && a <= 5 ? kAlign[a] : "?"; };
  for (int32_t i = 0; i < w.Count(); ++i) {
    const TWdGlyph* g = w.Glyph(i);
    const int32_t pos = w.StoredPosition(g);
    std::string line;
    // Columns are kind, text, decoration index and stored position, followed by optional key=value
    // extras. "-" fills a column a kind does not have, and kinds not listed are skipped.
    switch (g->Kind()) {
      case WK_CHAR: {
        auto* c = static_cast<const TWdChar*>(g);
        line = Format("char\t%s\t%d\t%d", Printable(c->Text()).c_str(), w.Decorations().IndexOf(c->Decor), pos);
        if (!c->Link.empty()) line += "\tlink=" + Printable(c->Link);
        if (c->Delay) line += Format("\tdelay=%d", c->Delay);
        break;
      }
      case WK_ALIGN: line = Format("align\t%s\t-\t%d", align(static_cast<const TWdOpeAlign*>(g)->Align), pos); break;
      case WK_RETURN:
        // A return with PageBreak set is shown as "clear"; any other return is shown as "br".
        line = Format("%s\t-\t-\t%d", static_cast<const TWdOpeReturn*>(g)->PageBreak ? "clear" : "br", pos);
        break;
      case WK_INDENT: line = Format("indent\t-\t-\t%d", pos); break;
      case WK_UNDENT: line = Format("undent\t-\t-\t%d", pos); break;
      case WK_EVENT: {
        auto* e = static_cast<const TWdOpeEvent*>(g);
        line = Format("%s\t%s\t-\t%d", e->End ? "event-end" : "event", Printable(e->Text).c_str(), pos);
        break;
      }
      case WK_VAR:
      case WK_HISTCHAR: {
        auto* v = static_cast<const TWdOpeVar*>(g);
        // A var or histchar whose expression text is empty is shown as "(compiled)".
        line = Format("%s\t%s\t%d\t%d", g->Kind() == WK_VAR ? "var" : "histchar",
                      v->Expr.empty() ? "(compiled)" : Printable(v->Expr).c_str(),
                      w.Decorations().IndexOf(v->Decor), pos);
        if (!v->Link.empty()) line += "\tlink=" + Printable(v->Link);
        if (v->Delay) line += Format("\tdelay=%d", v->Delay);
        break;
      }
      case WK_IMG: {
        auto* m = static_cast<const TWdImg*>(g);
        line = Format("img\t%s\t-\t%d\talign=%s", Printable(m->Name).c_str(), pos, align(m->ImgAlign));
        if (!m->Link.empty()) line += "\tlink=" + Printable(m->Link);
        if (m->Delay) line += Format("\tdelay=%d", m->Delay);
        break;
      }
      default: continue;
    }
    std::printf("%s\n", line.c_str());
  }
  // After the glyphs comes one line per decoration, numbered by the index the glyph lines refer
  // to.
  for (int32_t i = 0; i < w.Decorations().Count(); ++i) {
    const TDecorate& d = *w.Decorations().At(i);
    std::printf("decoration %d\tuses=%d color=%d border-color=%d shadow-color=%d size=%d style=%d font=%s "
                "nobr=%d ruby=%s border=%d shadow=%d\n",
                i, d.UseCount, d.Color, d.BorderColor, d.ShadowColor, d.Size, d.Style,
                Printable(d.FontName).c_str(), d.NoBreak, Printable(d.Ruby).c_str(), d.BorderWidth, d.ShadowWidth);
  }
  return 0;
}

const VellcCommand kRender("text render",
                           "text render TEXT|@FILE -o OUT.png [--width W] [--height H] [--font NAME] [--size N] "
                           "[--quality Q] [--page K] [--color RRGGBB] [--data DIR] [--proportional]   lay out and draw page K (white text on "
                           "black; inline pictures from DIR and its game.dat, default the current folder)",
                           Render);
const VellcCommand kCompile("text compile", "text compile TEXT|@FILE -o OUT.bin   the stored glyph list", Compile);
const VellcCommand kDump("text dump", "text dump FILE.bin   one glyph a line (kind, character, decoration, position), then the decorations",
                         Dump);

}  // namespace
}  // namespace vell::vellc
