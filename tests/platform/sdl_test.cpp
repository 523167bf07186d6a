#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform/sdl/sdlkeys.h"

namespace vell::platform {
namespace {

TEST(SdlKeys, TableRoundTrip) {
  using namespace detail;
  int mapped = 0;
  for (int scancode : SdlMappedScancodes()) {
    int vk = VkFromSdlKey(scancode, 0);
    ASSERT_GT(vk, 0) << scancode;
    ++mapped;
    // Every code the keyboard gives has a name for scripts, and leads back to a key giving it.
    EXPECT_FALSE(VkName(vk).empty()) << vk;
    int back = SdlScancodeFromVk(vk);
    ASSERT_NE(0, back) << vk;
    EXPECT_EQ(vk, VkFromSdlKey(back, 0)) << vk;
  }
  EXPECT_GT(mapped, 100);
  // Letters follow the layout's keycode; the modifiers arrive as the generic codes.
  EXPECT_EQ('Z', VkFromSdlKey(SdlScancodeFromVk('Y'), 'z'));
  EXPECT_EQ(VK_SHIFT, GenericVk(VkFromSdlKey(SdlScancodeFromVk(VK_RSHIFT), 0)));
  EXPECT_EQ(VK_MENU, GenericVk(VK_LMENU));
  EXPECT_EQ(VK_RETURN, GenericVk(VK_RETURN));
  EXPECT_EQ(SdlScancodeFromVk(VK_LCONTROL), SdlScancodeFromVk(VK_CONTROL));
  EXPECT_EQ(0, SdlScancodeFromVk(0xE7));
}

// The SDL backend on the dummy driver: everything but the screen itself.
class SdlDummyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    BackendOptions options;
    options.allow_offscreen = true;
    backend_ = CreateBackend(options, error);
    if (!backend_) GTEST_SKIP() << "SDL cannot start: " << error;
  }
  std::unique_ptr<Backend> backend_;
};

TEST_F(SdlDummyTest, PresentSnapshotAndEvents) {
  EXPECT_FALSE(backend_->Headless());
  EXPECT_FALSE(DisplayAvailable());  // the dummy driver is no display
  IWindow& w = backend_->Window();
  w.SetCaption("VellPlayer");
  w.SetClientSize(16, 8);
  int cw = 0, ch = 0;
  w.ClientSize(cw, ch);
  EXPECT_EQ(16, cw);
  std::vector<uint32_t> pic(16 * 8, 0x00FF00);
  w.Present(pic.data(), 16 * 4, {});
  for (auto& p : pic) p = 0x0000FF;
  w.Present(pic.data(), 16 * 4, {Rect{2, 2, 4, 3}});
  std::vector<uint32_t> shot;
  int sw = 0, sh = 0;
  ASSERT_TRUE(w.Snapshot(shot, sw, sh));
  ASSERT_EQ(16, sw);
  ASSERT_EQ(8, sh);
  EXPECT_EQ(0x0000FFu, shot[2 * 16 + 3]);
  EXPECT_EQ(0x00FF00u, shot[2 * 16 + 4]);
  EXPECT_EQ(0x00FF00u, shot[0]);

  InputEvent ev;
  while (w.PollEvent(ev)) {
  }
  InputEvent key;
  key.kind = InputEvent::kKeyDown;
  key.vk = VK_F5;
  w.PushEvent(key);
  uint32_t t0 = NowMs();
  w.WaitEvent(3000);
  EXPECT_LT(NowMs() - t0, 2000u);
  bool seen = false;
  while (w.PollEvent(ev)) seen = seen || (ev.kind == InputEvent::kKeyDown && ev.vk == VK_F5);
  EXPECT_TRUE(seen);

  // Wake ends a wait early; an empty wait lasts about as long as asked.
  w.Wake();
  t0 = NowMs();
  w.WaitEvent(3000);
  EXPECT_LT(NowMs() - t0, 2000u);
  t0 = NowMs();
  w.WaitEvent(30);
  EXPECT_GE(NowMs() - t0, 20u);

  EXPECT_TRUE(w.SetCursorFromFile({}));
  EXPECT_FALSE(w.SetCursorFromFile({0, 0, 2, 0}));
  w.ShowCursor(false);
  w.ShowCursor(true);
  EXPECT_FALSE(w.DisplayModes().empty());
  int dw = 0, dh = 0;
  w.DesktopSize(dw, dh);
  EXPECT_GT(dw, 0);
}

// Host input as the game sees it: mouse positions in picture pixels, keys as virtual keys.
TEST_F(SdlDummyTest, HostInputIsTranslated) {
  IWindow& w = backend_->Window();
  w.SetClientSize(320, 240);
  SDL_Window* host = SDL_GetWindowFromID(1);
  ASSERT_TRUE(host);
  SDL_SetWindowSize(host, 640, 480);  // the user doubles the window
  InputEvent ev;
  while (w.PollEvent(ev)) {
  }
  auto push = [](SDL_Event e) { ASSERT_EQ(1, SDL_PushEvent(&e)); };
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 101, e.button.y = 51;
  push(e);
  SDL_zero(e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_RSHIFT;
  e.key.keysym.sym = SDLK_RSHIFT;
  e.key.repeat = 1;
  push(e);
  SDL_zero(e);
  e.type = SDL_KEYUP;
  e.key.keysym.scancode = SDL_SCANCODE_Q;
  e.key.keysym.sym = 'a';  // a French layout: the key at Q types 'a'
  push(e);
  SDL_zero(e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_X1;  // no such button for the game
  push(e);
  SDL_zero(e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -2;
  push(e);
  SDL_zero(e);
  e.type = SDL_QUIT;
  push(e);

  std::vector<InputEvent> got;
  while (w.PollEvent(ev))
    if (ev.kind != InputEvent::kExpose && ev.kind != InputEvent::kActivate && ev.kind != InputEvent::kMouseMove)
      got.push_back(ev);
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ(InputEvent::kMouseDown, got[0].kind);
  EXPECT_EQ(1, got[0].button);
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(SDL_GetRenderer(host), &ow, &oh);
  ASSERT_EQ(640, ow);  // the picture is shown at 2x
  ASSERT_EQ(480, oh);
  EXPECT_EQ(50, got[0].x);
  EXPECT_EQ(25, got[0].y);
  EXPECT_EQ(InputEvent::kKeyDown, got[1].kind);
  EXPECT_EQ(VK_SHIFT, got[1].vk);
  EXPECT_TRUE(got[1].repeat);
  EXPECT_EQ(InputEvent::kKeyUp, got[2].kind);
  EXPECT_EQ('A', got[2].vk);
  EXPECT_EQ(InputEvent::kWheel, got[3].kind);
  EXPECT_EQ(-2, got[3].wheel);
  EXPECT_EQ(InputEvent::kQuit, got[4].kind);
}

// A game controller without a device: its button events, pushed as SDL would send them,
// arrive as the keys and clicks they stand for; clicks land where the pointer last was.
TEST_F(SdlDummyTest, ControllerButtonsPlayAsKeysAndClicks) {
  IWindow& w = backend_->Window();
  w.SetClientSize(320, 240);
  SDL_Window* host = SDL_GetWindowFromID(1);
  ASSERT_TRUE(host);
  SDL_SetWindowSize(host, 640, 480);  // shown at 2x: window points are halved
  InputEvent ev;
  while (w.PollEvent(ev)) {
  }
  auto push = [](SDL_Event e) { ASSERT_EQ(1, SDL_PushEvent(&e)); };
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 200, e.motion.y = 120;
  push(e);
  struct Case {
    Uint8 button;
    bool down;
    InputEvent::Kind kind;
    int vk, mouse;
  } cases[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, true, InputEvent::kKeyDown, VK_UP, -1},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, false, InputEvent::kKeyUp, VK_UP, -1},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, true, InputEvent::kKeyDown, VK_DOWN, -1},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, true, InputEvent::kKeyDown, VK_LEFT, -1},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false, InputEvent::kKeyUp, VK_RIGHT, -1},
      {SDL_CONTROLLER_BUTTON_A, true, InputEvent::kKeyDown, VK_RETURN, -1},
      {SDL_CONTROLLER_BUTTON_A, false, InputEvent::kKeyUp, VK_RETURN, -1},
      {SDL_CONTROLLER_BUTTON_B, true, InputEvent::kMouseDown, 0, 1},
      {SDL_CONTROLLER_BUTTON_B, false, InputEvent::kMouseUp, 0, 1},
      {SDL_CONTROLLER_BUTTON_X, true, InputEvent::kMouseDown, 0, 0},
      {SDL_CONTROLLER_BUTTON_X, false, InputEvent::kMouseUp, 0, 0},
      {SDL_CONTROLLER_BUTTON_START, true, InputEvent::kKeyDown, VK_ESCAPE, -1},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true, InputEvent::kWheel, 0, -1},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false, InputEvent::kNone, 0, -1},  // one notch a press
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true, InputEvent::kWheel, 0, -1},
      {SDL_CONTROLLER_BUTTON_GUIDE, true, InputEvent::kNone, 0, -1},  // not for the game
  };
  for (auto& c : cases) {
    SDL_zero(e);
    e.type = c.down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = c.button;
    e.cbutton.state = c.down ? SDL_PRESSED : SDL_RELEASED;
    push(e);
  }
  std::vector<InputEvent> got;
  while (w.PollEvent(ev))
    if (ev.kind != InputEvent::kExpose && ev.kind != InputEvent::kActivate) got.push_back(ev);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(InputEvent::kMouseMove, got[0].kind);
  EXPECT_EQ(100, got[0].x);
  EXPECT_EQ(60, got[0].y);
  std::vector<const Case*> seen;
  for (auto& c : cases)
    if (c.kind != InputEvent::kNone) seen.push_back(&c);
  ASSERT_EQ(seen.size() + 1, got.size()) << "one event per mapped button, none for the others";
  for (size_t i = 0; i < seen.size(); ++i) {
    const InputEvent& g = got[i + 1];
    EXPECT_EQ(seen[i]->kind, g.kind) << i;
    if (seen[i]->kind == InputEvent::kWheel) {
      EXPECT_EQ(seen[i]->button == SDL_CONTROLLER_BUTTON_LEFTSHOULDER ? 1 : -1, g.wheel) << i;
      EXPECT_EQ(100, g.x) << "at the pointer " << i;
      EXPECT_EQ(60, g.y) << i;
    } else if (seen[i]->vk != 0) {
      EXPECT_EQ(seen[i]->vk, g.vk) << i;
    } else {
      EXPECT_EQ(seen[i]->mouse, g.button) << i;
      EXPECT_EQ(100, g.x) << "at the pointer " << i;
      EXPECT_EQ(60, g.y) << i;
    }
  }
}

// The left stick as arrow keys, pushed through the backend as SDL sends its axis motions: one
// arrow per axis held while the stick stays on its side past the release point, the old arrow
// let go before the new one when the stick swings across, nothing from the other axes.
TEST_F(SdlDummyTest, TheLeftStickHoldsTheArrowKeys) {
  IWindow& w = backend_->Window();
  InputEvent ev;
  while (w.PollEvent(ev)) {
  }
  struct Motion {
    Uint8 axis;
    Sint16 value;
  } motions[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, 9000},     // within the gap: nothing yet
      {SDL_CONTROLLER_AXIS_LEFTX, 20000},    // right down
      {SDL_CONTROLLER_AXIS_LEFTX, 12000},    // still past the release point: held
      {SDL_CONTROLLER_AXIS_LEFTX, -32768},   // swung across: right up, left down
      {SDL_CONTROLLER_AXIS_LEFTY, 32767},    // down down, left still held
      {SDL_CONTROLLER_AXIS_RIGHTX, 32767},   // not for the game
      {SDL_CONTROLLER_AXIS_LEFTX, -3000},    // left up
      {SDL_CONTROLLER_AXIS_LEFTY, 7000},     // down up
      {SDL_CONTROLLER_AXIS_LEFTY, 0},        // nothing
  };
  for (const Motion& m : motions) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = m.axis;
    e.caxis.value = m.value;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  std::vector<std::pair<InputEvent::Kind, int>> got;
  while (w.PollEvent(ev))
    if (ev.kind == InputEvent::kKeyDown || ev.kind == InputEvent::kKeyUp) got.push_back({ev.kind, ev.vk});
  const std::vector<std::pair<InputEvent::Kind, int>> want = {
      {InputEvent::kKeyDown, VK_RIGHT}, {InputEvent::kKeyUp, VK_RIGHT}, {InputEvent::kKeyDown, VK_LEFT},
      {InputEvent::kKeyDown, VK_DOWN},  {InputEvent::kKeyUp, VK_LEFT},  {InputEvent::kKeyUp, VK_DOWN},
  };
  EXPECT_EQ(want, got);
}

TEST_F(SdlDummyTest, MessageBoxWithoutAScreenTakesTheDefault) {
  ::testing::internal::CaptureStderr();
  MbResult r = backend_->MessageBoxes().Show("Cap", "Text", MbButtons::YesNoCancel, MbIcon::Question, 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(MbResult::No, r);
  EXPECT_EQ("msgbox: Cap | Text | No\n", err);
}

// An off-screen driver is no display: refused unless the caller allows it, with a reason.
TEST(SdlBackend, OffscreenDriverIsRefused) {
  for (const char* driver : {"dummy", "offscreen"}) {
    setenv("SDL_VIDEODRIVER", driver, 1);
    std::string error;
    EXPECT_FALSE(CreateBackend(BackendOptions{}, error)) << driver;
    EXPECT_NE(std::string::npos, error.find(driver)) << error;
  }
  unsetenv("SDL_VIDEODRIVER");
}

// With a real display (an X server or Wayland): the window covers the display in full screen,
// placed at the display's origin, and comes back at its own size. Skipped where there is none.
TEST(SdlDisplay, FullScreenCoversTheDisplay) {
  unsetenv("SDL_VIDEODRIVER");
  if (!DisplayAvailable()) GTEST_SKIP() << "no display";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the X11 and GL libraries SDL loads leak blocks of their own";
#endif
  std::string error;
  auto backend = CreateBackend(BackendOptions{}, error);
  if (!backend) GTEST_SKIP() << "the display cannot be opened: " << error;
  IWindow& w = backend->Window();
  w.SetClientSize(320, 240);
  std::vector<uint32_t> pic(320 * 240, 0x336699);
  w.Present(pic.data(), 320 * 4, {});
  SDL_Window* host = SDL_GetWindowFromID(1);
  ASSERT_TRUE(host);
  int dw = 0, dh = 0;
  w.DesktopSize(dw, dh);
  ASSERT_TRUE(w.SetFullScreen(true));
  InputEvent ev;
  // The server (and a window manager) take their time: up to 3 s until the window settles.
  int ww = 0, wh = 0, wx = -1, wy = -1;
  for (int i = 0; i < 300 && (ww != dw || wh != dh); ++i) {
    while (w.PollEvent(ev)) {
    }
    SleepMs(10);
    SDL_GetWindowSize(host, &ww, &wh);
  }
  SDL_GetWindowPosition(host, &wx, &wy);
  SDL_Rect bounds;
  ASSERT_EQ(0, SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(host), &bounds));
  EXPECT_EQ(dw, ww);
  EXPECT_EQ(dh, wh);
  EXPECT_EQ(bounds.x, wx);
  EXPECT_EQ(bounds.y, wy);
  ASSERT_TRUE(w.SetFullScreen(false));
  for (int i = 0; i < 300 && (ww != 320 || wh != 240); ++i) {
    while (w.PollEvent(ev)) {
    }
    SleepMs(10);
    SDL_GetWindowSize(host, &ww, &wh);
  }
  EXPECT_EQ(320, ww);
  EXPECT_EQ(240, wh);
  std::vector<uint32_t> shot;
  int sw = 0, sh = 0;
  ASSERT_TRUE(w.Snapshot(shot, sw, sh));
  EXPECT_EQ(0x336699u, shot[0]);
}

TEST(SdlBackend, NoDisplayNoBackend) {
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string error;
  EXPECT_FALSE(CreateBackend(BackendOptions{}, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(DisplayAvailable());
  BackendOptions headless;
  headless.headless = true;
  EXPECT_TRUE(CreateBackend(headless, error));
}

}  // namespace
}  // namespace vell::platform
