/*
 * Checks OutlineCoverage against FreeType by comparing the grey bitmap it makes with the library's
 * own anti-aliased output for the same outline. ExpectSame renders the outline both ways into a
 * Rendered and requires the same box and identical bytes. The outlines come from installed fonts
 * (plain, emboldened and slanted), from hand-built contours, and from cases that Render must
 * refuse.
 */
#include "platform/glyphs/outline_coverage.h"

#include <gtest/gtest.h>

#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_BITMAP_H

#include <cstdio>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace vell::platform {
namespace {

// left and top are the pixel coordinates of the box's top-left corner in y-up space, so top is the
// upper edge. A false ok means the renderer declined.
struct Rendered {
  bool ok = false;
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> grey;  // rows top-down
};

Rendered Ours(OutlineCoverage& r, const FT_Outline& o) {
  Rendered out;
  out.ok = r.Render(o, out.grey, out.left, out.top, out.width, out.height);
  // Trims grey to width × height, so the == comparison sees only the pixels of the box.
  if (out.ok) out.grey.resize(static_cast<size_t>(out.width) * out.height);
  return out;
}

// The library's own anti-aliased rendering of the outline over the same pixel box.
Rendered Library(FT_Library lib, const FT_Outline& o) {
  Rendered out;
  FT_BBox cbox;
  FT_Outline_Get_CBox(&o, &cbox);
  // Floors the minimum and ceils the maximum from 26.6 to whole pixels. For example, xMin 13 gives
  // 0 and xMax 555 gives (555+63)>>6 = 9, a width of 9. For negative values the shift still
  // floors, so -300 gives -5.
  const long x0 = cbox.xMin >> 6, y0 = cbox.yMin >> 6, x1 = (cbox.xMax + 63) >> 6, y1 = (cbox.yMax + 63) >> 6;
  out.ok = true, out.left = static_cast<int>(x0), out.top = static_cast<int>(y1);
  out.width = static_cast<int>(x1 - x0), out.height = static_cast<int>(y1 - y0);
  // An outline with an empty box counts as rendered with no pixels, which matches what the
  // renderer gives for an empty outline.
  if (out.width == 0 || out.height == 0) return out;
  out.grey.assign(static_cast<size_t>(out.width) * out.height, 0);
  FT_Outline moved;
  // Works on a copy so the caller's outline is not moved. If the copy cannot be made, the default
  // Rendered with ok false is returned.
  if (FT_Outline_New(lib, static_cast<FT_UInt>(o.n_points), o.n_contours, &moved) != 0) return Rendered{};
  FT_Outline_Copy(&o, &moved);
  // Moves the outline by whole pixels, so the box's bottom-left corner sits at the origin, where
  // FT_Outline_Get_Bitmap puts the bitmap's bottom-left.
  FT_Outline_Translate(&moved, -64 * x0, -64 * y0);
  FT_Bitmap bm;
  FT_Bitmap_Init(&bm);
  bm.width = static_cast<unsigned>(out.width), bm.rows = static_cast<unsigned>(out.height);
  // A positive pitch stores rows top-down into the zeroed out.grey, with 256 grey levels.
  bm.pitch = out.width, bm.pixel_mode = FT_PIXEL_MODE_GRAY, bm.num_grays = 256, bm.buffer = out.grey.data();
  out.ok = FT_Outline_Get_Bitmap(lib, &moved, &bm) == 0;
  FT_Outline_Done(lib, &moved);
  return out;
}

// An outline by hand: contours of (x, y, tag) in 26.6.
struct Shape {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  FT_Outline Outline() {
    FT_Outline o{};
    o.n_points = static_cast<short>(points.size()), o.n_contours = static_cast<short>(ends.size());
    o.points = points.data(), o.tags = tags.data(), o.contours = ends.data();
    return o;
  }
  Shape& Contour(std::initializer_list<std::array<long, 3>> pts) {
    for (const auto& p : pts) points.push_back(FT_Vector{p[0], p[1]}), tags.push_back(static_cast<char>(p[2]));
    // Each contour's end is the index of its last point, counted over all the points so far.
    ends.push_back(static_cast<short>(points.size() - 1));
    return *this;
  }
};

class OutlineCoverageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&lib_), 0); }
  void TearDown() override { FT_Done_FreeType(lib_); }
  // A mismatch in position is only an expectation, but a mismatch in size stops the check, because
  // comparing pixel buffers of different sizes tells nothing.
  void ExpectSame(const FT_Outline& o, const std::string& what) {
    const Rendered ours = Ours(r_, o), theirs = Library(lib_, o);
    ASSERT_TRUE(ours.ok) << what;
    ASSERT_TRUE(theirs.ok) << what;
    EXPECT_EQ(ours.left, theirs.left) << what;
    EXPECT_EQ(ours.top, theirs.top) << what;
    ASSERT_EQ(ours.width, theirs.width) << what;
    ASSERT_EQ(ours.height, theirs.height) << what;
    EXPECT_TRUE(ours.grey == theirs.grey) << what;
  }
  FT_Library lib_ = nullptr;
  OutlineCoverage r_;
};

// The tags are long so they fit in the std::array<long, 3> rows that Contour takes.
constexpr long kOn = FT_CURVE_TAG_ON, kConic = FT_CURVE_TAG_CONIC, kCubic = FT_CURVE_TAG_CUBIC;

// Every n-th glyph of the Japanese faces the player maps the classic names to, hinted at text and
// display sizes, plain, emboldened and slanted as the player synthesises them.
TEST_F(OutlineCoverageTest, SameBytesAsTheLibraryForTheInstalledFaces) {
  // Fonts missing from these fixed paths are skipped, but at least one must load.
  const char* files[] = {"/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
                         "/usr/share/fonts/truetype/fonts-japanese-mincho.ttf",
                         "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  int faces = 0;
  long compared = 0;
  for (const char* file : files) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib_, file, 0, &face) != 0) continue;
    ++faces;
    for (int size : {7, 9, 12, 16, 20, 24, 33, 48, 96, 200}) {
      // At 72 dpi the size in points equals pixels, and size * 64 is that size in 26.6.
      ASSERT_EQ(FT_Set_Char_Size(face, 0, size * 64, 72, 72), 0);
      // Small sizes take every 41st glyph and large ones every 401st. Each look starts at its own
      // offset, so the three looks test different glyphs.
      const long step = size <= 48 ? 41 : 401;
      for (int look = 0; look < 3; ++look)
        for (long g = look; g < face->num_glyphs; g += step) {
          // FT_LOAD_NO_BITMAP forces the outline path. Glyphs that still are not outlines are
          // skipped.
          if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) continue;
          if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
          if (look == 1) FT_GlyphSlot_Embolden(face->glyph);
          if (look == 2) FT_GlyphSlot_Oblique(face->glyph);
          char what[160];
          std::snprintf(what, sizeof what, "%s size %d glyph %ld look %d", file, size, g, look);
          ExpectSame(face->glyph->outline, what);
          ++compared;
          // Stops at the first failure so one defect does not flood the log. The open face is
          // released by FT_Done_FreeType in TearDown.
          if (HasFailure()) return;
        }
    }
    FT_Done_Face(face);
  }
  ASSERT_GT(faces, 0) << "no face to compare with (the Japanese fonts are a dependency of the tests)";
  // More than 1000 comparisons guards against the sampling quietly covering almost nothing.
  EXPECT_GT(compared, 1000);
}

// Contours the faces above may not have: starting off the curve, runs of control points, points on
// the box's far edges, slivers, a contour of one point, opposite windings, lines that only touch.
TEST_F(OutlineCoverageTest, SameBytesForOddContours) {
  struct Case {
    const char* what;
    Shape shape;
  };
  std::vector<Case> cases;
  cases.push_back({"square on whole pixels", Shape().Contour({{0, 0, kOn}, {0, 640, kOn}, {640, 640, kOn}, {640, 0, kOn}})});
  cases.push_back({"square off the grid", Shape().Contour({{13, 7, kOn}, {13, 601, kOn}, {555, 601, kOn}, {555, 7, kOn}})});
  cases.push_back({"negative coordinates",
                   Shape().Contour({{-300, -211, kOn}, {-300, 97, kOn}, {5, 97, kOn}, {5, -211, kOn}})});
  cases.push_back({"starts off the curve, ends on it",
                   Shape().Contour({{320, 700, kConic}, {640, 320, kOn}, {320, -60, kConic}, {0, 320, kOn}})});
  cases.push_back({"starts and ends off the curve (midpoint start)",
                   Shape().Contour({{333, 701, kConic}, {645, 321, kConic}, {319, -63, kConic}, {3, 317, kConic}})});
  cases.push_back({"odd midpoints of negative sums",
                   Shape().Contour({{-333, -701, kConic}, {-645, 321, kConic}, {319, 63, kConic}, {3, -317, kConic}})});
  cases.push_back({"deep arc (many steps)", Shape().Contour({{0, 0, kOn}, {6400, 9000, kConic}, {12800, 0, kOn}})});
  cases.push_back({"shallow arc (one line)", Shape().Contour({{0, 0, kOn}, {320, 10, kConic}, {640, 0, kOn}, {320, 300, kOn}})});
  cases.push_back({"sliver", Shape().Contour({{0, 0, kOn}, {3, 900, kOn}, {5, 0, kOn}})});
  cases.push_back({"flat", Shape().Contour({{0, 100, kOn}, {900, 101, kOn}, {900, 100, kOn}})});
  // A single point encloses no area, so both renderers must agree on a blank result.
  cases.push_back({"one point", Shape().Contour({{77, 77, kOn}})});
  cases.push_back({"one point and a square", Shape().Contour({{1000, 1000, kOn}}).Contour({{0, 0, kOn}, {0, 200, kOn}, {200, 200, kOn}, {200, 0, kOn}})});
  cases.push_back({"hole (opposite winding)",
                   Shape()
                       .Contour({{0, 0, kOn}, {0, 640, kOn}, {640, 640, kOn}, {640, 0, kOn}})
                       .Contour({{160, 160, kOn}, {480, 160, kOn}, {480, 480, kOn}, {160, 480, kOn}})});
  // The inner square winds the same way as the outer one, so coverage adds up there and must be
  // clamped at full, not overflow.
  cases.push_back({"same winding twice (clamped)",
                   Shape()
                       .Contour({{0, 0, kOn}, {0, 640, kOn}, {640, 640, kOn}, {640, 0, kOn}})
                       .Contour({{100, 100, kOn}, {100, 500, kOn}, {500, 500, kOn}, {500, 100, kOn}})});
  cases.push_back({"steep and shallow slopes",
                   Shape().Contour({{0, 0, kOn}, {1, 1000, kOn}, {1000, 999, kOn}, {999, 1, kOn}, {500, 3, kOn}})});
  for (auto& c : cases) ExpectSame(c.shape.Outline(), c.what);
}

// What it leaves to the library, and outlines it must not read past.
TEST_F(OutlineCoverageTest, LeavesToTheLibraryWhatItDoesNotDraw) {
  // A renderer that declines returns false, which leaves the outline to the library.
  auto refused = [&](FT_Outline o) {
    Rendered out = Ours(r_, o);
    return !out.ok;
  };
  Shape cubic;
  // Cubic segments are declined, whether they sit in the middle of a contour or at its start.
  cubic.Contour({{0, 0, kOn}, {100, 600, kCubic}, {500, 600, kCubic}, {640, 0, kOn}});
  EXPECT_TRUE(refused(cubic.Outline()));
  Shape starts_cubic;
  starts_cubic.Contour({{100, 600, kCubic}, {0, 0, kOn}, {640, 0, kOn}});
  EXPECT_TRUE(refused(starts_cubic.Outline()));
  Shape square;
  square.Contour({{0, 0, kOn}, {0, 640, kOn}, {640, 640, kOn}, {640, 0, kOn}});
  FT_Outline o = square.Outline();
  // Outlines flagged for even-odd fill or for overlaps are declined too.
  o.flags = FT_OUTLINE_EVEN_ODD_FILL;
  EXPECT_TRUE(refused(o));
  o.flags = FT_OUTLINE_OVERLAP;
  EXPECT_TRUE(refused(o));
  o = square.Outline();
  short bad_end = 9;  // past the points
  o.contours = &bad_end;
  EXPECT_TRUE(refused(o));
  Shape huge;  // a box the grid would not hold
  // 64 * 4000 is 4000 pixels in 26.6.
  huge.Contour({{0, 0, kOn}, {0, 64 * 4000, kOn}, {64 * 4000, 0, kOn}});
  EXPECT_TRUE(refused(huge.Outline()));
  Shape far;  // a box the library refuses
  far.Contour({{64L * 40000, 0, kOn}, {64L * 40000, 640, kOn}, {64L * 40000 + 640, 0, kOn}});
  EXPECT_TRUE(refused(far.Outline()));

  // An outline with no points is not refused: it renders successfully to an empty box.
  FT_Outline empty{};
  Rendered none = Ours(r_, empty);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.width * none.height, 0);
}

}  // namespace
}  // namespace vell::platform
