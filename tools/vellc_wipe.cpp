// vellc wipe: one frame of a screen transition between two pictures (and, optionally, the
// whole run as an animated GIF), so that authors can preview a transition and tests can
// check single frames.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/dibx.h"
#include "common/quils_cache.h"
#include "player/composition/wipes.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// Accepts only a whole decimal string within plus or minus 1,000,000,000, so "5s" and "" are
// refused.
bool ParseInt(const std::string& s, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
  out = int(v);
  return true;
}

// A picture file (PNG, BMP or the first frame of a layered image) as a 32-bit surface.
bool LoadPicture(const std::string& path, TCustomDIBX& into) {
  TMemoryStream in;
  try {
    // A file that cannot be read gives a false return instead of an exception, as does a stream
    // that LoadFromStream rejects.
    in.LoadFromFile(path);
  } catch (const std::exception&) {
    return false;
  }
  in.SetPosition(0);
  into.SetSize(1, 1, 32);
  return into.LoadFromStream(in, std::string());
}

// ---- animated GIF (a fixed 6 x 7 x 6 colour cube, LZW) ----

class GifWriter {
 public:
  // The header and palette are written at once, so frames can be appended in order and Save only
  // adds the trailer. Palette index r*42 + g*6 + b holds 6 red, 7 green and 6 blue levels; the
  // last four of the 256 entries are black and unused.
  GifWriter(int w, int h, int delay_cs) : w_(w), h_(h), delay_(delay_cs) {
    Bytes("GIF89a");
    Word(w);
    Word(h);
    out_.push_back(0xF7);  // global table of 256 entries
    out_.push_back(0);
    out_.push_back(0);
    for (int i = 0; i < 256; ++i) {
      // Entry i has r = i/42, g = (i/6)%7 and b = i%6, so entry 251 is 5, 6, 5, which is full
      // white.
      const int r = i / 42, g = (i / 6) % 7, b = i % 6;
      const bool used = i < 252;
      out_.push_back(uint8_t(used ? r * 255 / 5 : 0));
      out_.push_back(uint8_t(used ? g * 255 / 6 : 0));
      out_.push_back(uint8_t(used ? b * 255 / 5 : 0));
    }
    // Loop for ever.
    const uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    out_.insert(out_.end(), std::begin(loop), std::end(loop));
  }

  void Frame(TCustomDIBX& s) {
    // Graphic control block with no disposal or transparency flags and the delay in hundredths of
    // a second, low byte first.
    const uint8_t gce[] = {0x21, 0xF9, 4, 0, uint8_t(delay_ & 0xFF), uint8_t(delay_ >> 8), 0, 0};
    out_.insert(out_.end(), std::begin(gce), std::end(gce));
    // Image descriptor covering the whole canvas at 0,0, with no local colour table and no
    // interlacing.
    out_.push_back(0x2C);
    Word(0);
    Word(0);
    Word(w_);
    Word(h_);
    out_.push_back(0);
    std::vector<uint8_t> idx;
    idx.reserve(size_t(w_) * size_t(h_));
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        const uint32_t v = s.GetPixel(x, y);
        const int r = int((v >> 16) & 0xFF), g = int((v >> 8) & 0xFF), b = int(v & 0xFF);
        // Each channel rounds to the nearest cube level. White gives r = (5*255+127)/255 = 5, g =
        // 6 and b = 5, so the index is 5*42 + 6*6 + 5 = 251, the matching palette entry.
        idx.push_back(uint8_t(((r * 5 + 127) / 255) * 42 + ((g * 6 + 127) / 255) * 6 + (b * 5 + 127) / 255));
      }
    Lzw(idx);
  }

  bool Save(const std::string& path) {
    // Adds the trailer byte, so Save must be called once, after the last frame.
    out_.push_back(0x3B);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out_.data(), 1, out_.size(), f) == out_.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  void Bytes(const char* s) {
    while (*s) out_.push_back(uint8_t(*s++));
  }
  void Word(int v) {
    out_.push_back(uint8_t(v & 0xFF));
    out_.push_back(uint8_t((v >> 8) & 0xFF));
  }
  // Codes of 8-bit pixels; the table restarts when it fills.
  void Lzw(const std::vector<uint8_t>& px) {
    // The minimum code size is 8. Codes start 9 bits wide and are packed into acc low bit first,
    // then flushed one byte at a time.
    out_.push_back(8);
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int nbits = 0, size = 9;
    auto put = [&](int code) {
      acc |= uint32_t(code) << nbits;
      nbits += size;
      while (nbits >= 8) {
        data.push_back(uint8_t(acc & 0xFF));
        acc >>= 8;
        nbits -= 8;
      }
    };
    const int clear = 256, end = 257;
    // The dictionary is a flat array indexed by prefix code * 256 + next byte, holding that
    // string's code or -1. 4096 * 256 entries cover every 12-bit prefix.
    std::vector<int> table(4096 * 256, -1);
    int next = 258;
    put(clear);
    int cur = -1;
    for (uint8_t c : px) {
      if (cur < 0) {
        cur = c;
        continue;
      }
      // The current string is extended while the dictionary has it; otherwise its code is emitted
      // and the string plus this byte is added.
      const int found = table[size_t(cur) * 256 + c];
      if (found >= 0) {
        cur = found;
        continue;
      }
      put(cur);
      if (next < 4096) {
        table[size_t(cur) * 256 + c] = next++;
        // The width grows once next passes the current limit. After code 511 is assigned, next is
        // 512, which is not above 512; after code 512 it is 513, so 10-bit codes start. Growth
        // stops at 12 bits.
        if (next > (1 << size) && size < 12) ++size;
      } else {
        // When all 4096 codes are used, a clear code is sent, and the dictionary, next and the
        // width start again. The pair that did not fit is not added.
        put(clear);
        std::fill(table.begin(), table.end(), -1);
        next = 258;
        size = 9;
      }
      cur = c;
    }
    if (cur >= 0) put(cur);
    put(end);
    // Leftover bits are written as a last byte. The bits above them are zero, because acc was
    // shifted down.
    if (nbits > 0) data.push_back(uint8_t(acc & 0xFF));
    // The data goes out in sub-blocks of at most 255 bytes, each led by its length, and a
    // zero-length block ends the image.
    for (size_t i = 0; i < data.size(); i += 255) {
      const size_t n = std::min<size_t>(255, data.size() - i);
      out_.push_back(uint8_t(n));
      out_.insert(out_.end(), data.begin() + ptrdiff_t(i), data.begin() + ptrdiff_t(i + n));
    }
    out_.push_back(0);
  }

  int w_, h_, delay_;
  std::vector<uint8_t> out_;
};

int Run(const std::vector<std::string>& args) {
  const char* usage =
      "usage: wipe KIND OLD.png NEW.png --at T --duration D [--reverse] [--param1 N] [--param2 N] "
      "[--mask FILE] -o OUT.png [--frames N --gif OUT.gif]";
  std::vector<std::string> pos;
  int at = -1, duration = -1, frames = 0;
  bool reverse = false, has_p1 = false, has_p2 = false;
  int p1 = 0, p2 = 0;
  std::string mask, out, gif;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](int& v) {
      // i advances only when the value parses, and a failure ends parsing with exit code 2.
      if (i + 1 >= args.size() || !ParseInt(args[i + 1], v)) return false;
      ++i;
      return true;
    };
    auto text = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    bool ok = true;
    if (a == "--at") ok = value(at);
    else if (a == "--duration") ok = value(duration);
    else if (a == "--reverse") reverse = true;
    else if (a == "--param1") ok = has_p1 = value(p1);
    else if (a == "--param2") ok = has_p2 = value(p2);
    else if (a == "--mask") ok = text(mask);
    else if (a == "-o") ok = text(out);
    else if (a == "--frames") ok = value(frames);
    else if (a == "--gif") ok = text(gif);
    else if (!a.empty() && a[0] == '-') return Fail("unknown option " + a + "\n" + usage, 2);
    else pos.push_back(a);
    if (!ok) return Fail("bad value for " + a + "\n" + usage, 2);
  }
  int kind = 0;
  // Exactly three positionals are needed: KIND, the old picture and the new one.
  if (pos.size() != 3 || !ParseInt(pos[0], kind)) return Fail(usage, 2);
  if (kind < 1 || kind > kWipeKindCount) return Fail("KIND must be 1..38", 2);
  if (duration <= 0) return Fail("--duration must be above 0", 2);
  if (out.empty() && gif.empty()) return Fail("no output (-o OUT.png or --gif OUT.gif)", 2);
  if (!out.empty() && at < 0) return Fail("--at T (0 or more) is needed for -o", 2);
  if (!gif.empty() && frames < 1) return Fail("--gif needs --frames N (1 or more)", 2);
  if (frames > 10000) return Fail("--frames: at most 10000", 2);

  TDIBX old_pic(1, 1, 32), new_pic(1, 1, 32);
  if (!LoadPicture(pos[1], old_pic)) return Fail("cannot read the picture " + pos[1]);
  if (!LoadPicture(pos[2], new_pic)) return Fail("cannot read the picture " + pos[2]);
  if (old_pic.Width() != new_pic.Width() || old_pic.Height() != new_pic.Height())
    return Fail("the two pictures differ in size");
  // The mask is loaded here only to report an unreadable file before rendering. The wipe loads it
  // again by name through the loader set below.
  if (!mask.empty()) {
    TDIBX probe(1, 1, 32);
    if (!LoadPicture(mask, probe)) return Fail("cannot read the mask " + mask);
  }
  // Gives the wipe code the loader it uses for mask files by name. The loader is reset to nullptr
  // at the end of a successful run.
  SetWipeMaskLoader([](const std::string& name, TCustomDIBX& into) { return LoadPicture(name, into); });

  TDIBX output(old_pic.Width(), old_pic.Height(), 32);
  auto render = [&](int t, TDIBX& target) {
    // A fresh transition for every frame: a frame depends only on its time.
    target.Assign(&old_pic);
    auto w = CreateWipe(kind, &target, &old_pic, &new_pic);
    w->Duration = duration;
    w->SetReverse(reverse ? 1 : 0);
    if (has_p1) w->SetParam(0, p1);
    if (has_p2) w->SetParam(1, p2);
    if (!mask.empty()) w->SetMaskFile(mask);
    w->Start();
    w->Elapsed = t;
    // At or after the end the screen shows the new picture.
    if (w->Step()) target.Assign(&new_pic);
  };
  if (!out.empty()) {
    render(at, output);
    if (!SaveSurfaceToPng(output, out)) return Fail("cannot write " + out);
  }
  if (!gif.empty()) {
    // The delay in hundredths of a second is D milliseconds times 100/1000, shared among the
    // frames, with a minimum of 2. D = 1000 with 4 frames gives a delay of 25.
    const int delay = std::max(2, (duration * 100 / 1000) / frames);  // durations read as ms
    GifWriter g(output.Width(), output.Height(), delay);
    // Frames run from 0 to N inclusive, so there are N+1 pictures: D = 1000 and N = 4 give times
    // 0, 250, 500, 750 and 1000. The product is taken in 64 bits because D can reach 1e9 and N
    // 10000.
    for (int f = 0; f <= frames; ++f) {
      render(int(int64_t(duration) * f / frames), output);
      g.Frame(output);
    }
    if (!g.Save(gif)) return Fail("cannot write " + gif);
  }
  SetWipeMaskLoader(nullptr);
  return 0;
}

// A namespace-scope object, built during static initialization, that hands the command name, help
// text and Run to VellcCommand.
const VellcCommand wipe_cmd(
    "wipe",
    "wipe KIND OLD.png NEW.png --at T --duration D [--reverse] [--param1 N] [--param2 N] [--mask FILE] -o OUT.png "
    "[--frames N --gif OUT.gif]  one frame of transition KIND (1-38)",
    Run);

}  // namespace
}  // namespace vell::vellc
