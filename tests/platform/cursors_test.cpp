#include <gtest/gtest.h>

#include "platform/common/internal.h"

namespace vell::platform::detail {
namespace {

void Put16(std::vector<uint8_t>& b, int v) {
  b.push_back(v & 255);
  b.push_back((v >> 8) & 255);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (i * 8)) & 255);
}

std::vector<uint8_t> InfoHeader(int w, int h, int bpp, int colours = 0) {
  std::vector<uint8_t> b;
  Put32(b, 40);
  Put32(b, w);
  Put32(b, h);
  Put16(b, 1);
  Put16(b, bpp);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, colours);
  Put32(b, 0);
  return b;
}

// A 4 x 2 cursor, 1 bit per pixel: palette black/white; the colour rows and the AND mask bottom-up.
std::vector<uint8_t> MonoCursor(int hot_x, int hot_y) {
  std::vector<uint8_t> dib = InfoHeader(4, 4, 1, 2);
  Put32(dib, 0x000000);
  Put32(dib, 0xFFFFFF);
  // Colour rows (bottom row first): bottom = 1010, top = 0110.
  Put32(dib, 0xA0);
  Put32(dib, 0x60);
  // AND rows: bottom = 0001 (last pixel see-through), top = 1000 (first pixel see-through).
  Put32(dib, 0x10);
  Put32(dib, 0x80);
  std::vector<uint8_t> file;
  Put16(file, 0);
  Put16(file, 2);
  Put16(file, 1);
  file.insert(file.end(), {4, 2, 2, 0});
  Put16(file, hot_x);
  Put16(file, hot_y);
  Put32(file, static_cast<uint32_t>(dib.size()));
  Put32(file, 22);
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

TEST(Cursors, MonochromeCurWithMask) {
  CursorImage img;
  ASSERT_TRUE(DecodeCursorFile(MonoCursor(3, 1), img));
  EXPECT_EQ(4, img.width);
  EXPECT_EQ(2, img.height);
  EXPECT_EQ(3, img.hot_x);
  EXPECT_EQ(1, img.hot_y);
  auto px = [&](int x, int y) { return &img.rgba[(y * 4 + x) * 4]; };
  // Top row 0110 with AND 1000: the first pixel is black under a set mask bit, so see-through.
  EXPECT_EQ(0, px(0, 0)[3]);
  EXPECT_EQ(255, px(1, 0)[0]);
  EXPECT_EQ(255, px(1, 0)[3]);
  EXPECT_EQ(0, px(3, 0)[0]);
  EXPECT_EQ(255, px(3, 0)[3]);
  // Bottom row 1010 with AND 0001: the last pixel is black and masked.
  EXPECT_EQ(255, px(0, 1)[0]);
  EXPECT_EQ(0, px(3, 1)[3]);
}

TEST(Cursors, AniTakesItsFirstFrameAndBmpIsOpaque) {
  std::vector<uint8_t> frame = MonoCursor(1, 0);
  std::vector<uint8_t> list = {'f', 'r', 'a', 'm', 'i', 'c', 'o', 'n'};
  Put32(list, static_cast<uint32_t>(frame.size()));
  list.insert(list.end(), frame.begin(), frame.end());
  if (frame.size() & 1) list.push_back(0);
  std::vector<uint8_t> anih = {'a', 'n', 'i', 'h'};
  Put32(anih, 36);
  anih.resize(anih.size() + 36, 0);
  std::vector<uint8_t> ani = {'R', 'I', 'F', 'F'};
  Put32(ani, static_cast<uint32_t>(4 + anih.size() + 8 + list.size()));
  ani.insert(ani.end(), {'A', 'C', 'O', 'N'});
  ani.insert(ani.end(), anih.begin(), anih.end());
  ani.insert(ani.end(), {'L', 'I', 'S', 'T'});
  Put32(ani, static_cast<uint32_t>(list.size()));
  ani.insert(ani.end(), list.begin(), list.end());
  CursorImage img;
  ASSERT_TRUE(DecodeCursorFile(ani, img));
  EXPECT_EQ(4, img.width);
  EXPECT_EQ(1, img.hot_x);

  // A 2 x 2 24-bit .bmp, top-down; rows padded to 8 bytes.
  std::vector<uint8_t> dib = InfoHeader(2, -2, 24);
  dib.insert(dib.end(), {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> bmp = {'B', 'M'};
  Put32(bmp, static_cast<uint32_t>(14 + dib.size()));
  Put32(bmp, 0);
  Put32(bmp, 54);
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  ASSERT_TRUE(DecodeCursorFile(bmp, img));
  EXPECT_EQ(2, img.width);
  EXPECT_EQ(0, img.hot_x);
  const uint8_t expected[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255};
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + 16), img.rgba);
}

TEST(Cursors, DamagedFilesAreRefused) {
  std::vector<uint8_t> good = MonoCursor(0, 0);
  CursorImage img;
  for (size_t n = 0; n < good.size() - 8; ++n) {  // the mask may be missing; anything shorter fails
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    EXPECT_FALSE(DecodeCursorFile(cut, img)) << n;
  }
  std::vector<uint8_t> huge = good;
  huge[22 + 4] = 0xFF, huge[22 + 5] = 0xFF;  // width 65535
  EXPECT_FALSE(DecodeCursorFile(huge, img));
  std::vector<uint8_t> bad_offset = good;
  bad_offset[18] = 0xF0;
  EXPECT_FALSE(DecodeCursorFile(bad_offset, img));
  EXPECT_FALSE(DecodeCursorFile({'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'A', 'C', 'O', 'N', 'L', 'I', 'S', 'T',
                                 0xFF, 0xFF, 0xFF, 0x7F}, img));
}

}  // namespace
}  // namespace vell::platform::detail
