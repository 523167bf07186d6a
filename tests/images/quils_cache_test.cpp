// The loaded-image cache: keys, sharing, release, conversion to the screen's depth, reloads,
// and the drawing of cached frames.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/quils.h"
#include "common/quils_cache.h"
#include "common/vellbase.h"

namespace vell {
namespace {

// Runs a frame list through the writer, so SetUp can place real file bytes in the in-memory file
// map.
std::vector<uint8_t> SaveList(TQuilFrameList& list) {
  TMemoryStream m;
  list.SaveToStream(m);
  return m.Bytes();
}

class QuilCache : public ::testing::Test {
 protected:
  // The cache reaches files and the display only through Environment. These lambdas serve files_
  // and depth_, so a test changes depth_ to act as another screen.
  void SetUp() override {
    cache_.Environment.FileExists = [this](const std::string& n) { return files_.count(n) > 0; };
    cache_.Environment.ReadFile = [this](const std::string& n, TMemoryStream& m) {
      // The stream is cleared and rewound, so every read starts at the file's first byte.
      // files_.at throws for a name that is not in the map.
      m.Clear();
      const auto& b = files_.at(n);
      m.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
      m.SetPosition(0);
    };
    // Read on every call, so setting depth_ before an Acquire or ReloadAll changes the conversion
    // that follows.
    cache_.Environment.ScreenDepth = [this] { return depth_; };

    // image\a.qil: two frames, 24-bit, frame 0 keyed on green with content at (1,1)-(3,2),
    // frame 1 with delay 0.
    TQuilFrameList a;
    TQuilFrame* f0 = a.AddFrame();
    f0->Surface.SetSize(4, 3, 24);
    f0->Surface.Fill(0x00FF00);
    f0->Surface.SetPixel(1, 1, 0x112233);
    f0->Surface.SetPixel(2, 1, 0x445566);
    f0->TransparentValue = 0x00FF00;
    f0->Delay = 30;
    // The second rectangle has zero width. The tests expect it to be dropped, both untrimmed and
    // trimmed.
    f0->RegionsA = {TQuilRect{0, 0, 4, 3}, TQuilRect{2, 2, 2, 3}};
    TQuilFrame* f1 = a.AddFrame();
    f1->Surface.SetSize(4, 3, 24);
    f1->Surface.Fill(0x010203);
    // Stored as 0 here. The cache is expected to report it as 1.
    f1->Delay = 0;
    files_["image\\a.qil"] = SaveList(a);

    // image\m.qil: one 32-bit frame with a mask and a fourth byte set in its pixels.
    TQuilFrameList m;
    TQuilFrame* g = m.AddFrame();
    g->Surface.SetSize(2, 2, 32);
    g->Surface.Fill(0xAB804020);
    // Every pixel gets mask value 128, which the draw test uses for a half blend.
    g->Surface.CreateMask(128);
    files_["image\\m.qil"] = SaveList(m);
    // A signature, then only three bytes of the four-byte header length, so decoding must fail.
    files_["image\\bad.qil"] = {'Q', 'u', 'i', 'l', '1', '0', '6', 40, 0, 0};
  }

  TQuilCollection cache_;
  std::map<std::string, std::vector<uint8_t>> files_;
  int depth_ = 32;
  // Two distinct addresses, used only as user identities for Acquire and Release.
  int u1_ = 0, u2_ = 0;
};

TEST_F(QuilCache, KeysSharingAndRelease) {
  TQuilItem* a = cache_.Acquire(&u1_, "image\\a.qil", false, false);
  TQuilItem* b = cache_.Acquire(&u2_, "image\\a.qil", false, false);
  // The two flags are part of the key, so this call creates a second entry and a second decode.
  TQuilItem* mt = cache_.Acquire(&u1_, "image\\a.qil", true, true);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, mt);
  EXPECT_EQ(mt->Name(), "image\\a.qil?m?t");
  EXPECT_EQ(cache_.Acquire(&u1_, "image\\a.qil", false, false), a);  // a user counts once
  EXPECT_EQ(a->Users.size(), 2u);
  EXPECT_EQ(cache_.Count(), 2);
  EXPECT_EQ(cache_.DecodeCount(), 2);  // hits decode nothing

  // u1 stops being a user, but u2 still holds the entry, so the count stays at 2.
  cache_.Release(a, &u1_);
  EXPECT_EQ(cache_.Count(), 2);
  cache_.Release(a, &u1_);  // not a user any more: nothing
  EXPECT_EQ(cache_.Count(), 2);
  // The last user leaves and the plain entry is dropped. The flagged entry is still held by u1 and
  // stays.
  cache_.Release(a, &u2_);
  EXPECT_EQ(cache_.Count(), 1);
  EXPECT_EQ(cache_.Find("image\\a.qil"), nullptr);
  EXPECT_EQ(cache_.Find("image\\a.qil?m?t"), mt);
}

TEST_F(QuilCache, FramesDelaysTrimAndRegions) {
  TQuilItem* a = cache_.Acquire(&u1_, "image\\a.qil", false, false);
  ASSERT_EQ(a->FrameCount(), 2);
  EXPECT_EQ(a->Width, 4);
  EXPECT_EQ(a->Height, 3);
  EXPECT_EQ(a->Frame(1)->Delay, 1);  // delay 0 counts 1
  // The adjusted delays summed: 30 + 1 = 31.
  EXPECT_EQ(a->TotalDelay, 31);
  TQuilItemFrame* f = a->Frame(0);
  EXPECT_EQ(f->TransparentColor, 0x00FF00);
  EXPECT_EQ(f->Surface->TransparentValue, 0x00FF00);
  EXPECT_EQ(f->MaskSurface, nullptr);
  EXPECT_EQ(f->SubRects().size(), 1u);  // the empty rectangle is not worth drawing

  // Trimming keeps only the non-key pixels at (1,1) and (2,1), giving offset (1, 1) and a 2 x 1
  // surface inside the untrimmed 4 x 3 frame.
  TQuilItem* t = cache_.Acquire(&u1_, "image\\a.qil", true, true);
  EXPECT_EQ(t->Width, 4);  // untrimmed size
  TQuilItemFrame* tf = t->Frame(0);
  EXPECT_EQ(tf->OffsetX, 1);
  EXPECT_EQ(tf->OffsetY, 1);
  EXPECT_EQ(tf->Surface->Width(), 2);
  EXPECT_EQ(tf->Surface->Height(), 1);
  ASSERT_NE(tf->MaskSurface, nullptr);  // mask asked for: built from the key
  // Trimmed pixel (0,0) is source pixel (1,1), which does not match the key, so its mask is fully
  // opaque.
  EXPECT_EQ(tf->MaskSurface->GetPixel(0, 0), 255u);
  EXPECT_EQ(tf->Surface->GetPixel(1, 0), 0x445566u);
  ASSERT_EQ(tf->Surface->RegionsA.size(), 1u);
  // The 4 x 3 rectangle is clipped to the trimmed area and shifted by the offset, giving {0, 0, 2,
  // 1}.
  EXPECT_EQ(tf->Surface->RegionsA[0], (TRect{0, 0, 2, 1}));
  EXPECT_EQ(t->Frame(1)->OffsetX, 0);  // nothing to trim in an opaque frame
}

TEST_F(QuilCache, ScreenDepthConversion) {
  struct Case {
    int depth;
    uint32_t keyed_pixel, masked_pixel;
  };
  // 0x112233 in 5-6-5: r 0x11>>3=2, g 0x22>>2=8, b 0x33>>3=6.
  for (Case c : {Case{32, 0x112233, 0x804020}, Case{24, 0x112233, 0x804020}, Case{16, (2u << 11) | (8u << 5) | 6u,
                                                                                      (16u << 11) | (16u << 5) | 4u},
                 Case{15, (2u << 10) | (4u << 5) | 6u, (16u << 10) | (8u << 5) | 4u}}) {
    depth_ = c.depth;
    // A fresh collection per depth, sharing the same Environment, so no surface converted at an
    // earlier depth is reused.
    TQuilCollection fresh;
    fresh.Environment = cache_.Environment;
    TQuilItem* a = fresh.Acquire(&u1_, "image\\a.qil", false, false);
    TCustomDIBX* s = a->Frame(0)->Surface.get();
    EXPECT_EQ(s->BitCount(), c.depth);
    EXPECT_EQ(s->GetPixel(1, 1), c.keyed_pixel) << c.depth;
    // The key is converted to green's pixel value at the new depth, so the keyed pixel at (0,0)
    // still equals TransparentValue.
    EXPECT_EQ(s->TransparentValue, s->ColourToPixel(0x00FF00)) << c.depth;
    EXPECT_EQ(s->GetPixel(0, 0), static_cast<uint32_t>(s->TransparentValue)) << c.depth;
    TQuilItem* m = fresh.Acquire(&u1_, "image\\m.qil", false, false);
    // For 0x804020 at depth 16: r 0x80>>3=16, g 0x40>>2=16, b 0x20>>3=4. At depth 15, green shifts
    // by 3 instead, giving 8.
    EXPECT_EQ(m->Frame(0)->Surface->GetPixel(1, 1), c.masked_pixel) << c.depth;  // fourth byte cleared
    ASSERT_NE(m->Frame(0)->MaskSurface, nullptr);
    EXPECT_EQ(m->Frame(0)->MaskSurface->GetPixel(1, 1), 128u);
  }
}

TEST_F(QuilCache, MissingFilesErrorsAndReloads) {
  // A missing file does not throw here. With a mask asked for, it yields one placeholder frame, 8
  // pixels wide, keyed on 0 and carrying a mask.
  TQuilItem* p = cache_.Acquire(&u1_, "image\\none.qil", false, true);
  ASSERT_EQ(p->FrameCount(), 1);
  EXPECT_EQ(p->Frame(0)->Surface->Width(), 8);
  EXPECT_EQ(p->Frame(0)->Surface->TransparentValue, 0);
  EXPECT_NE(p->Frame(0)->MaskSurface, nullptr);

  try {
    // The decode error must name the file, and the failed name must leave no entry in the cache.
    cache_.Acquire(&u1_, "image\\bad.qil", false, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("image\\bad.qil"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(cache_.Find("image\\bad.qil"), nullptr);

  TQuilItem* a = cache_.Acquire(&u1_, "image\\a.qil", false, false);
  TCustomDIBX* keyed = a->Frame(0)->Surface.get();
  TCustomDIBX* plain = a->Frame(1)->Surface.get();
  const int64_t decodes = cache_.DecodeCount();
  // Turning depth matching on triggers a reload. The decode count rises by exactly one and both
  // frames keep their surface objects.
  cache_.SetMatchScreenDepth(true);
  EXPECT_TRUE(cache_.MatchScreenDepth());
  EXPECT_EQ(cache_.DecodeCount(), decodes + 1);
  EXPECT_EQ(a->Frame(0)->Surface.get(), keyed);  // keyed without mask: untouched
  EXPECT_EQ(a->Frame(1)->Surface.get(), plain);  // same surface, pixels refreshed
  cache_.SetMatchScreenDepth(true);              // no change, no reload
  EXPECT_EQ(cache_.DecodeCount(), decodes + 1);

  depth_ = 16;
  // With depth_ at 16, ReloadAll converts both frames. Pure green in 5-6-5 is 0x3F << 5 = 0x07E0.
  cache_.ReloadAll(true);
  EXPECT_EQ(a->Frame(0)->Surface->BitCount(), 16);
  EXPECT_EQ(a->Frame(1)->Surface->BitCount(), 16);
  EXPECT_EQ(a->Frame(0)->Surface->TransparentValue, 0x07E0);
  cache_.RestoreAll();
}

TEST_F(QuilCache, DrawByLevelAndTiles) {
  TQuilItem* m = cache_.Acquire(&u1_, "image\\m.qil", false, false);  // mask 128, pixel 0x804020
  TQuilItem* a = cache_.Acquire(&u1_, "image\\a.qil", false, false);  // keyed frame 0
  TDIBX target(4, 3, 32);
  struct Case {
    TQuilItemFrame* frame;
    int level;
    uint32_t at_1_1;
  };
  // Level 255 draws normally and 0 draws nothing. Above 256 the cases expect additive drawing at
  // strength level - 256: for blue, 0x33 * 128 >> 8 = 0x19.
  const std::vector<Case> cases = {
      {m->Frame(0), 255, 0x402010},  // mask 128 over black: (0x80 * 128) >> 8
      {m->Frame(0), 0, 0},
      {a->Frame(0), 255, 0x112233},
      {a->Frame(0), 256 + 128, 0x081119},  // additive at strength 128
  };
  for (const Case& c : cases) {
    // Cleared to black before each case, so each result shows exactly one draw.
    target.Clear(0);
    DrawItemFrame(*c.frame, target, 0, 0, c.level, false, false,
                  TRect{0, 0, c.frame->Surface->Width(), c.frame->Surface->Height()});
    EXPECT_EQ(target.GetPixel(1, 1), c.at_1_1) << c.level;
  }
  // Keyed pixels are skipped.
  target.Clear(0x999999);
  // Drawn over grey: (0,0) holds the green key, so the grey must survive there.
  DrawItemFrame(*a->Frame(0), target, 0, 0, 255, false, false, TRect{0, 0, 4, 3});
  EXPECT_EQ(target.GetPixel(0, 0), 0x999999u);

  // Tiles: a 2 x 1 source (columns 1, 2 of row 1) over 5 x 2 starting at source column 1.
  TDIBX wide(5, 2, 32);
  // The 2 x 1 strip A B is repeated over 5 columns, starting one column into the strip, so each
  // row reads B A B A B. The strip is one row high, so both target rows match.
  DrawItemFrameTiled(*a->Frame(0), wide, TRect{0, 0, 5, 2}, 255, false, false, 0, 1, TRect{1, 1, 3, 2});
  const uint32_t A = 0x112233, B = 0x445566;
  const std::vector<uint32_t> row = {B, A, B, A, B};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(wide.GetPixel(x, 0), row[static_cast<size_t>(x)]) << x;
    EXPECT_EQ(wide.GetPixel(x, 1), row[static_cast<size_t>(x)]) << x;
  }
  wide.Clear(0);
  DrawItemFrameTiled(*a->Frame(0), wide, TRect{0, 0, 5, 1}, 255, false, true, 0, 1, TRect{1, 1, 3, 2});
  // Mirrored: pieces B | A B | A B laid from the right, each drawn mirrored.
  const std::vector<uint32_t> mirrored = {B, A, B, A, B};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(wide.GetPixel(x, 0), mirrored[static_cast<size_t>(x)]) << x;
}

TEST_F(QuilCache, SurfacesLoadLayeredImages) {
  // A 16-bit surface loading a layered image takes the image's 4 x 3 size but keeps its own depth.
  // Pixel 0x112233 becomes 5-6-5 (2, 8, 6).
  TDIBX s(1, 1, 16);
  const auto& bytes = files_["image\\a.qil"];
  TReadOnlyMemoryStream m(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(s.LoadFromStream(m, "0"));
  EXPECT_EQ(s.Width(), 4);
  EXPECT_EQ(s.BitCount(), 16);
  EXPECT_EQ(s.GetPixel(1, 1), (2u << 11) | (8u << 5) | 6u);
}

}  // namespace
}  // namespace vell
