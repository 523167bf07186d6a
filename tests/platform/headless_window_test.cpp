/*
 * Tests the headless backend's window and the process-wide helpers beside it: the clock, PNG
 * writing, platform registration and shell open. Each test builds its own backend through
 * Headless() and drives its IWindow directly. Present takes a pixel pointer, a byte pitch and
 * dirty rectangles, and Snapshot reads the frame back for checking. Events pushed into the window
 * come back out of PollEvent in order, and WaitEvent is checked both with events pending and with
 * none.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/platform.h"

namespace vell::platform {
namespace {

// The error text is discarded; every test uses the returned backend as it is.
std::unique_ptr<Backend> Headless() {
  BackendOptions options;
  options.headless = true;
  std::string error;
  return CreateBackend(options, error);
}

TEST(HeadlessWindow, PresentCopiesOnlyDirtyRectangles) {
  auto backend = Headless();
  IWindow& w = backend->Window();
  std::vector<uint32_t> shot;
  int sw = 0, sh = 0;
  EXPECT_FALSE(w.Snapshot(shot, sw, sh));  // no size yet
  w.SetClientSize(8, 6);
  int cw = 0, ch = 0;
  w.ClientSize(cw, ch);
  EXPECT_EQ(8, cw);
  EXPECT_EQ(6, ch);

  // The picture has a wider pitch than its width, as surfaces with padded rows do.
  const int pitch_px = 10;
  std::vector<uint32_t> pic(pitch_px * 6, 0x111111);
  // The pitch is in bytes: 10 pixels of 4 bytes gives 40, so the last two pixels of each 8-wide
  // row must be skipped.
  w.Present(pic.data(), pitch_px * 4, {});  // no rectangles: all of it
  ASSERT_TRUE(w.Snapshot(shot, sw, sh));
  ASSERT_EQ(8, sw);
  ASSERT_EQ(6, sh);
  for (uint32_t p : shot) EXPECT_EQ(0x111111u, p);

  for (auto& p : pic) p = 0xFF0000;
  // One rectangle inside, one reaching outside (clipped), one empty, one fully outside.
  w.Present(pic.data(), pitch_px * 4, {Rect{1, 1, 3, 2}, Rect{6, 4, 20, 20}, Rect{5, 5, 5, 6}, Rect{-5, -5, -1, -1}});
  ASSERT_TRUE(w.Snapshot(shot, sw, sh));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      // Only the pixels covered by the first two rectangles turn red; every other pixel keeps the
      // grey from the full present.
      bool dirty = (x >= 1 && x < 3 && y == 1) || (x >= 6 && y >= 4);
      EXPECT_EQ(dirty ? 0xFF0000u : 0x111111u, shot[y * 8 + x]) << x << "," << y;
    }

  // A new size starts from a black frame.
  w.SetClientSize(4, 4);
  ASSERT_TRUE(w.Snapshot(shot, sw, sh));
  EXPECT_EQ(16u, shot.size());
  for (uint32_t p : shot) EXPECT_EQ(0u, p);
}

TEST(HeadlessWindow, EventQueueKeepsOrderAndWakes) {
  auto backend = Headless();
  IWindow& w = backend->Window();
  InputEvent ev;
  EXPECT_FALSE(w.PollEvent(ev));
  InputEvent a;
  a.kind = InputEvent::kKeyDown;
  a.vk = VK_RETURN;
  InputEvent b;
  b.kind = InputEvent::kMouseDown;
  b.x = 10, b.y = 20, b.button = 1;
  w.PushEvent(a);
  w.PushEvent(b);
  uint32_t t0 = NowMs();
  w.WaitEvent(5000);  // returns at once: events are pending
  EXPECT_LT(NowMs() - t0, 1000u);
  ASSERT_TRUE(w.PollEvent(ev));
  EXPECT_EQ(InputEvent::kKeyDown, ev.kind);
  EXPECT_EQ(VK_RETURN, ev.vk);
  ASSERT_TRUE(w.PollEvent(ev));
  EXPECT_EQ(InputEvent::kMouseDown, ev.kind);
  EXPECT_EQ(10, ev.x);
  EXPECT_EQ(1, ev.button);
  EXPECT_FALSE(w.PollEvent(ev));

  // Nobody can type into it: an empty wait is short however long it was asked to be.
  t0 = NowMs();
  w.WaitEvent(5000);
  EXPECT_LT(NowMs() - t0, 1000u);

  // An event pushed from another thread is seen after the wait.
  std::thread other([&] {
    InputEvent q;
    q.kind = InputEvent::kQuit;
    w.PushEvent(q);
    w.Wake();
  });
  other.join();
  // The thread has already been joined, so the quit event is queued before this wait starts.
  w.WaitEvent(100);
  ASSERT_TRUE(w.PollEvent(ev));
  EXPECT_EQ(InputEvent::kQuit, ev.kind);
}

TEST(HeadlessWindow, ModesFullScreenAndCursor) {
  auto backend = Headless();
  IWindow& w = backend->Window();
  auto modes = w.DisplayModes();
  // Exactly one mode, whatever the machine: 800 x 600, 32 bits, 60 Hz.
  ASSERT_EQ(1u, modes.size());
  EXPECT_EQ(800, modes[0].width);
  EXPECT_EQ(600, modes[0].height);
  EXPECT_EQ(32, modes[0].bpp);
  EXPECT_EQ(60, modes[0].rate);
  int dw = 0, dh = 0;
  w.DesktopSize(dw, dh);
  EXPECT_EQ(1920, dw);
  EXPECT_FALSE(w.IsFullScreen());
  EXPECT_TRUE(w.SetFullScreen(true));
  EXPECT_TRUE(w.IsFullScreen());
  // An empty cursor file is accepted, while three stray bytes are refused.
  EXPECT_TRUE(w.SetCursorFromFile({}));
  EXPECT_FALSE(w.SetCursorFromFile({1, 2, 3}));
}

TEST(HeadlessWindow, SnapshotAsPng) {
  auto backend = Headless();
  IWindow& w = backend->Window();
  w.SetClientSize(3, 2);
  // Pixels are 0xRRGGBB, and the pitch of 12 is 3 pixels of 4 bytes with no padding.
  std::vector<uint32_t> pic = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000};
  w.Present(pic.data(), 12, {});
  std::vector<uint32_t> shot;
  int sw = 0, sh = 0;
  ASSERT_TRUE(w.Snapshot(shot, sw, sh));
  std::string path = (std::filesystem::temp_directory_path() / ("vell-shot-" + std::to_string(getpid()) + ".png")).string();
  ASSERT_TRUE(WritePng(path, shot, sw, sh));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  // With the RGB format this is width times height times 3 bytes; the stride of 0 below means rows
  // are packed.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  ASSERT_EQ(3u, image.width);
  ASSERT_EQ(2u, image.height);
  for (size_t i = 0; i < pic.size(); ++i)
    EXPECT_EQ(pic[i], static_cast<uint32_t>(rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2])) << i;
  std::filesystem::remove(path);
  EXPECT_FALSE(WritePng("/nonexistent-vell/x.png", shot, sw, sh));
  EXPECT_FALSE(WritePng(path, shot, 4, 2));  // more pixels asked than given
}

TEST(Clock, FixedClockAdvancesByItsStep) {
  // Under a fixed clock every NowMs call moves time on by the step, so successive calls read 15
  // and then 30, and SleepMs adds nothing.
  SetFixedClock(15);
  EXPECT_EQ(15u, NowMs());
  EXPECT_EQ(30u, NowMs());
  uint32_t t = NowMs();
  SleepMs(100000);  // returns at once
  EXPECT_EQ(t + 15, NowMs());
  SetFixedClock(std::nullopt);
  uint32_t a = NowMs();
  SleepMs(20);
  // Back on the real clock; the bound of 19 rather than 20 allows for a millisecond of rounding.
  EXPECT_GE(NowMs() - a, 19u);
}

TEST(Platform, RegistrationAndShellLog) {
  auto backend = Headless();
  // No platform is registered at the start, and SetPlatform(nullptr) at the end puts it back that
  // way for later tests in the process.
  EXPECT_FALSE(HasPlatform());
  SetPlatform(backend.get());
  ASSERT_TRUE(HasPlatform());
  EXPECT_TRUE(Platform().Headless());
  ::testing::internal::CaptureStderr();
  // Headless, ShellOpen opens nothing: it writes the target to stderr and reports success.
  EXPECT_TRUE(ShellOpen("https://example.invalid/a b"));
  EXPECT_EQ("shellopen: https://example.invalid/a b\n", ::testing::internal::GetCapturedStderr());
  SetPlatform(nullptr);
  EXPECT_FALSE(HasPlatform());
}

}  // namespace
}  // namespace vell::platform
