// The media library's decoders on hand-made files: what they open, what they refuse before
// allocating for it, and the pictures they give.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "libvell/vell_decoders.h"

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A RIFF WAVE file of PCM samples: format tag 1, the given rate, channels and bits, and
// `data_bytes` bytes of a repeating ramp; the block size is worked out unless one is given.
std::vector<uint8_t> Wav(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes, int block = -1) {
  std::vector<uint8_t> b;
  for (char c : std::string("RIFF")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, 36 + data_bytes);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, channels);
  Put32(b, rate);
  const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  Put32(b, rate * align);
  Put16(b, block >= 0 ? static_cast<uint16_t>(block) : align);
  Put16(b, bits);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  Put32(b, data_bytes);
  for (uint32_t i = 0; i < data_bytes; ++i) b.push_back(static_cast<uint8_t>(i * 7));
  return b;
}

TEST(MediaDecoders, OpenOrRefuseByTheHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool opens;
    int64_t frames;       // at 44,100 Hz, when it opens
    const char* refusal;  // the reason given, when it does not
  };
  const Case cases[] = {
      {"8-bit mono 22050 Hz, one second", Wav(22050, 1, 8, 22050), true, 44100, ""},
      {"16-bit stereo 44100 Hz, half a second", Wav(44100, 2, 16, 44100 * 2), true, 22050, ""},
      // Not ours to read (24 bits): handed on, and still a plain second of sound.
      {"24-bit mono 48000 Hz", Wav(48000, 1, 24, 48000 * 3), true, 44100, ""},
      // A damaged rate of 268 MHz: the resampler would take gigabytes for its tables.
      {"absurd rate", Wav(0x10005622u, 1, 24, 4096), false, 0, "268457506 Hz"},
      // A rate of a few hertz makes every sample tens of thousands: minutes for a few kilobytes.
      {"16-bit mono at 1 Hz", Wav(1, 1, 16, 4096), false, 0, "unsupported sound: 1 Hz"},
      {"21-bit mono at 999 Hz", Wav(999, 1, 21, 4096), false, 0, "unsupported sound: 999 Hz"},
      {"too many channels", Wav(44100, 64, 16, 64 * 2 * 100), false, 0, "64 channels"},
      // Every WAV block has a size; the general reader goes wrong after a seek without one.
      {"handed on with a block size of 0", Wav(22050, 1, 24, 4096, 0), false, 0, "a WAV block size of 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto pcm = vellib::OpenPcm(vellib::MemoryByteSource(c.bytes.data(), static_cast<int64_t>(c.bytes.size())), error);
    if (!c.opens) {
      EXPECT_EQ(pcm, nullptr);
      // Refused from the header, before the converter is built.
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      continue;
    }
    ASSERT_NE(pcm, nullptr) << error;
    EXPECT_NEAR(static_cast<double>(pcm->Length()), static_cast<double>(c.frames), 2.0);
    std::vector<int16_t> buf(2 * 1024);
    EXPECT_EQ(pcm->Read(buf.data(), 1024), 1024);
  }
}

// One 4:2:0 picture of w x h in a YUV4MPEG stream, in four quarters split at an even column
// and row: red top left, blue top right, lime bottom left, white bottom right. The chroma
// planes are half size rounded up, so every chroma sample lies within one quarter.
std::vector<uint8_t> Y4m(int w, int h, int sx, int sy) {
  struct Yuv {
    uint8_t y, u, v;
  };
  const Yuv red{81, 90, 240}, blue{41, 240, 110}, lime{145, 54, 34}, white{235, 128, 128};
  auto at = [&](int x, int y) { return y < sy ? (x < sx ? red : blue) : (x < sx ? lime : white); };
  const std::string head = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip A1:1 C420jpeg\nFRAME\n";
  std::vector<uint8_t> b(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.push_back(at(x, y).y);
  for (uint8_t Yuv::*plane : {&Yuv::u, &Yuv::v})
    for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w; x += 2) b.push_back(at(x, y).*plane);
  return b;
}

// Movies of odd and even sizes come out as whole pictures of their size, every row in its
// place. The scaler's own rows are wider than the picture: a row copied from the wrong place
// shows as a quarter's colour out of its place.
TEST(MediaDecoders, MoviePicturesOfEverySizeComeOutWhole) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {2, 2}, {3, 5}, {17, 9}, {37, 26}, {64, 48}, {101, 3}};
  for (const Size& z : sizes) {
    SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
    const int sx = z.w / 2 / 2 * 2, sy = z.h / 2 / 2 * 2;
    const std::vector<uint8_t> bytes = Y4m(z.w, z.h, sx, sy);
    std::string error;
    auto movie = vellib::OpenMovie(vellib::MemoryByteSource(bytes.data(), static_cast<int64_t>(bytes.size())),
                                   nullptr, error);
    ASSERT_NE(movie, nullptr) << error;
    vellib::VideoFrame f;
    ASSERT_TRUE(movie->FrameAt(0, f));
    ASSERT_EQ(f.width, z.w);
    ASSERT_EQ(f.height, z.h);
    ASSERT_EQ(f.pixels.size(), static_cast<size_t>(z.w) * z.h);
    int wrong = 0;
    for (int y = 0; y < z.h; ++y)
      for (int x = 0; x < z.w; ++x) {
        // Next to a meeting line the colour planes are interpolated across it; the rest is plain.
        if (std::abs(2 * x + 1 - 2 * sx) <= 4 || std::abs(2 * y + 1 - 2 * sy) <= 4) continue;
        const uint32_t want = y < sy ? (x < sx ? 0xFF0000 : 0x0000FF) : (x < sx ? 0x00FF00 : 0xFFFFFF);
        const uint32_t got = f.pixels[static_cast<size_t>(y) * z.w + x];
        bool near = (got >> 24) == 0;  // no alpha left in
        for (int sh : {16, 8, 0})
          near = near && std::abs(static_cast<int>((got >> sh) & 0xFF) - static_cast<int>((want >> sh) & 0xFF)) <= 12;
        if (!near && wrong++ < 5) ADD_FAILURE() << "at " << x << "," << y << std::hex << ": " << got << " for " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
