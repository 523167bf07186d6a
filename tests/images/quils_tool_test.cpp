// PNG files into a layered image and back: the library function the game builder calls, and
// the vellc commands around it.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/quils.h"
#include "common/vellbase.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// Decodes the PNG at path into tightly packed 8-bit RGBA and reports its size through w and h. A
// failing libpng call is recorded with EXPECT and the path, not stopped, so the caller still gets
// a buffer to compare and the failure names the file.
std::vector<uint8_t> DecodeRgba(const std::string& path, int& w, int& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
  // The format is set after begin_read, which fills in the file's own format, so libpng converts
  // to RGBA. PNG_IMAGE_SIZE on the next line depends on this format, so the order matters.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  // A row stride of 0 asks libpng for packed rows, width * 4 bytes, which matches the buffer sized
  // above.
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) << path;
  png_image_free(&image);
  return out;
}

// Two pictures of different kinds made here: RGBA with every alpha, and opaque RGB.
class PngRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel runs of this test binary out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("vell_qil_tool_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::vector<uint8_t> a(37 * 23 * 4), b(16 * 9 * 4);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
    // Every fourth byte is alpha, so b is fully opaque; only its colour bytes vary.
    for (size_t i = 0; i < b.size(); ++i) b[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 13);
    SaveRgbaPng((dir_ / "a.png").string(), 37, 23, a.data());
    SaveRgbaPng((dir_ / "b.png").string(), 16, 9, b.data());
    // The order matters: ExpectSameAsSources compares frameK.png with pngs_[K].
    pngs_ = {(dir_ / "a.png").string(), (dir_ / "b.png").string()};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Expects frame_dir to hold frame0.png, frame1.png and so on, one per source, and requires each
  // one to match its source in size and in every RGBA byte.
  void ExpectSameAsSources(const std::string& frame_dir) {
    for (size_t k = 0; k < pngs_.size(); ++k) {
      int w1, h1, w2, h2;
      std::vector<uint8_t> src = DecodeRgba(pngs_[k], w1, h1);
      std::vector<uint8_t> back = DecodeRgba((fs::path(frame_dir) / ("frame" + std::to_string(k) + ".png")).string(), w2, h2);
      EXPECT_EQ(w1, w2);
      EXPECT_EQ(h1, h2);
      EXPECT_EQ(src, back) << "frame " << k;
    }
  }

  fs::path dir_;
  std::vector<std::string> pngs_;
};

TEST_F(PngRoundTrip, LibraryConversionKeepsPixelsWithAndWithoutKey) {
  // Each key is given both to the writer and to the list that reads the file, so each pass writes
  // and reads with the same key.
  for (int32_t key : {0, 555}) {
    TPngToQilOptions options;
    options.ImageKey = key;
    options.Delay = 80;
    std::string qil = (dir_ / "out.qil").string();
    ConvertPngsToQil(pngs_, qil, options);
    TQuilFrameList list(key);
    list.LoadFromFile(qil);
    ASSERT_EQ(list.Count(), 2);
    // The frame is named after its source file without the extension: a.png gives "a".
    EXPECT_EQ(list.GetFrame(0)->Name, "a");
    EXPECT_EQ(list.GetFrame(1)->Delay, 80);
    EXPECT_TRUE(list.GetFrame(0)->HasMask());
    EXPECT_FALSE(list.GetFrame(1)->HasMask());  // opaque: no mask
    // Each key gets its own output folder so the two passes don't overwrite each other's frames.
    std::string frames = (dir_ / ("frames" + std::to_string(key))).string();
    fs::create_directories(frames);
    for (int32_t k = 0; k < list.Count(); ++k) {
      const TQuilFrame& f = *list.GetFrame(k);
      std::vector<uint8_t> rgba = FrameToRgba(f, false);
      SaveRgbaPng((fs::path(frames) / ("frame" + std::to_string(k) + ".png")).string(), f.Surface.Width(),
                  f.Surface.Height(), rgba.data());
    }
    // Exact byte equality: the round trip must lose nothing for either kind of picture.
    ExpectSameAsSources(frames);
  }
}

TEST_F(PngRoundTrip, ErrorsNameTheFile) {
  std::string broken = (dir_ / "broken.png").string();
  {
    TMemoryStream m;
    // Only 16 bytes, so decoding stops partway.
    m.WriteBuffer("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // The block ends the stream's life before the converter reads the file.
    m.SaveToFile(broken);
  }
  try {
    // The good file comes first, so the error is raised after one frame has already been read.
    // Default options are used.
    ConvertPngsToQil({pngs_[0], broken}, (dir_ / "x.qil").string());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("broken.png"), std::string::npos) << e.Message();
  }
  // A failed conversion must leave no partial output file.
  EXPECT_FALSE(fs::exists(dir_ / "x.qil"));
}

TEST_F(PngRoundTrip, VellcFromPngThenToPng) {
  const fs::path vellc = fs::path(VELL_BIN_DIR) / "vellc";
  // Skipped rather than failed when the command-line tool has not been built.
  if (!fs::exists(vellc)) GTEST_SKIP() << "vellc not built";
  const std::string qil = (dir_ / "cmd.qil").string();
  std::string cmd = vellc.string() + " qil from-png " + pngs_[0] + " " + pngs_[1] + " -o " + qil + " --key 9 > /dev/null";
  // std::system gives 0 only when the shell ran the command and the command exited with 0.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // to-png must use the same key as from-png. It writes frameK.png files into the folder, which
  // ExpectSameAsSources reads back.
  cmd = vellc.string() + " qil to-png " + qil + " -o " + (dir_ / "cmd").string() + " --key 9 > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ExpectSameAsSources((dir_ / "cmd").string());
  cmd = vellc.string() + " qil info " + qil + " > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  cmd = vellc.string() + " qil info " + (dir_ / "missing.qil").string() + " 2> /dev/null";
  // A missing input must give a nonzero exit. Its error output is thrown away.
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace vell
