// Menus, buttons, sliders and preview menus without the player: the list box's scroll bar
// (arrows with repeat, page steps, thumb drag, wheel), the frame alignments, slider keys, a
// button's clicked motion, and saved states read from records built field by field.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/bigstreams.h"
#include "common/vrfiles.h"
#include "objects_test_util.h"
#include "player/media/dshows.h"
#include "player/objects/vitemex_button.h"
#include "player/objects/vitemex_media.h"
#include "player/objects/vitemex_prevmenu.h"
#include "player/objects/vitemex_menu.h"
#include "player/objects/vitemex_slider.h"

namespace vell::test {
namespace {

namespace fs = std::filesystem;

void Set(TVellObject& o, int32_t id, int32_t v) { SetProp(o, id, TPropValue::OfInt(v)); }
void Set(TVellObject& o, int32_t id, const std::string& v) { SetProp(o, id, TPropValue::OfStr(v)); }
int32_t Get(TVellObject& o, int32_t id) { return GetProp(o, id).AsInt(); }

// A loose data folder; pictures are written as PNG from a colour function.
struct DataFolder {
  fs::path dir = fs::temp_directory_path() / ("vell_objctl_" + std::to_string(getpid()));
  DataFolder() {
    fs::create_directories(dir);
    VrFileManager().SetDataFolder(dir.string() + "/");
  }
  ~DataFolder() {
    VrFileManager().SetDataFolder("");
    fs::remove_all(dir);
  }
  void Picture(const std::string& name, int w, int h, const std::function<uint32_t(int, int)>& colour) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t c = colour(x, y);
        size_t i = (static_cast<size_t>(y) * w + x) * 3;
        rgb[i] = static_cast<uint8_t>(c >> 16);
        rgb[i + 1] = static_cast<uint8_t>(c >> 8);
        rgb[i + 2] = static_cast<uint8_t>(c);
      }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&img, (dir / name).c_str(), 0, rgb.data(), 0, nullptr));
  }
};

// ---------------------------------------------------------------- menu scroll bar

// Scroll picture cells (8 x 8 each, from the top): up, down, thumb, track, pressed up, down, thumb.
constexpr uint32_t kUp = 0xFF0000, kDown = 0x00FF00, kThumb = 0x0000FF, kTrack = 0xFFFF00, kUpP = 0xFF00FF,
                   kDownP = 0x00FFFF, kThumbP = 0x800000;

struct ScrollMenu {
  DataFolder data;
  Scene s{240, 240};
  TVellMenu* menu = nullptr;
  int32_t w = 0, h = 0;
  static constexpr int32_t T = 8, kSpan = 6;  // 10 items, 4 rows
  ScrollMenu() {
    const uint32_t cells[7] = {kUp, kDown, kThumb, kTrack, kUpP, kDownP, kThumbP};
    data.Picture("sb.png", T, 7 * T, [&](int, int y) { return cells[y / T]; });
    menu = static_cast<TVellMenu*>(CreateByKind(&s.list, LT_MENU));
    Set(*menu, PR_NAME, "m");
    Set(*menu, PR_TEXT, "a\nb\nc\nd\ne\nf\ng\nh\ni\nj");
    Set(*menu, PR_ROWCOUNT, 4);
    Set(*menu, PR_SCROLLSOURCE, "sb.png");
    Set(*menu, PR_COLOR, 0);
    menu->MediaCommand(0);
    s.Tick();
    w = Get(*menu, PR_WIDTH);
    h = Get(*menu, PR_HEIGHT);
  }
  int32_t X() const { return w - T / 2; }  // inside the bar
  int32_t Room() const { return h - 3 * T; }
  // Where the thumb starts for a first visible item (inverse of the drag rule).
  int32_t ThumbAt(int32_t top) const { return T + static_cast<int32_t>(std::lround(double(top) * Room() / kSpan)); }
  int32_t Top() { return Get(*menu, PR_TOPINDEX); }
  void Press(int32_t x, int32_t y) {
    s.list.MouseMoveTo(x, y);
    s.list.MouseButton(0, true);
    s.Tick();
  }
  void Release() {
    s.list.MouseButton(0, false);
    s.Tick();
  }
};

TEST(MenuScrollBar, PartsArePlacedAndDrawnFromTheirCells) {
  ScrollMenu m;
  ASSERT_GT(m.Room(), 8) << "room for the thumb to move";
  struct Case { int32_t y; uint32_t want; const char* what; } cases[] = {
      {0, kUp, "up arrow at the top"}, {ScrollMenu::T - 1, kUp, "up arrow's last row"},
      {ScrollMenu::T, kThumb, "thumb right below the arrow at the first item"},
      {2 * ScrollMenu::T - 1, kThumb, "thumb's last row"}, {2 * ScrollMenu::T, kTrack, "track below the thumb"},
      {m.h - ScrollMenu::T - 1, kTrack, "track above the down arrow"}, {m.h - 1, kDown, "down arrow at the bottom"},
  };
  for (auto& c : cases) EXPECT_EQ(m.s.Pixel(m.X(), c.y), c.want) << c.what << " y " << c.y;
  EXPECT_EQ(m.s.Pixel(m.w - ScrollMenu::T - 1, 1), 0u) << "the item area ends where the bar starts";
}

TEST(MenuScrollBar, ArrowRepeatsAfterTheKeyDelayThenEveryInterval) {
  ScrollMenu m;
  m.Press(m.X(), m.h - 2);  // the down arrow; one tick of 15 ms has passed
  EXPECT_EQ(m.Top(), 1);
  EXPECT_EQ(m.s.Pixel(m.X(), m.h - 2), kDownP) << "pressed while the mouse stays on it";
  // 300 ms after the press the first repeat, then one every 50 ms.
  struct Step { int ticks; int32_t top; } steps[] = {{18, 1}, {1, 2}, {3, 2}, {1, 3}, {3, 4}};
  int elapsed = 1;
  for (auto& st : steps) {
    for (int i = 0; i < st.ticks; ++i) m.s.Tick();
    elapsed += st.ticks;
    EXPECT_EQ(m.Top(), st.top) << "after " << elapsed * 15 << " ms";
  }
  m.s.list.MouseMoveTo(m.X(), 1);  // onto the up arrow: the held down arrow stops
  for (int i = 0; i < 10; ++i) m.s.Tick();
  EXPECT_EQ(m.Top(), 4);
  EXPECT_EQ(m.s.Pixel(m.X(), m.h - 2), kDown) << "no longer pressed once the mouse left it";
  m.Release();
  m.Press(m.X(), 1);
  EXPECT_EQ(m.Top(), 3) << "up arrow";
  EXPECT_EQ(m.s.Pixel(m.X(), 1), kUpP);
  m.Release();
  EXPECT_EQ(m.s.Pixel(m.X(), 1), kUp);
}

TEST(MenuScrollBar, TrackPagesAndThumbFollowsTheMouse) {
  ScrollMenu m;
  m.Press(m.X(), m.h - ScrollMenu::T - 1);  // track below the thumb: one page forward
  EXPECT_EQ(m.Top(), 4);
  m.Release();
  int32_t tt = m.ThumbAt(4);
  EXPECT_EQ(m.s.Pixel(m.X(), tt), kThumb);
  EXPECT_EQ(m.s.Pixel(m.X(), tt - 1), kTrack);
  m.Press(m.X(), ScrollMenu::T);  // the track right below the up arrow: one page back
  EXPECT_EQ(m.Top(), 0);
  m.Release();
  // Dragging the thumb: top = round(span * (mouse - track start - thumb / 2) / (length - 3 thumb)).
  m.Press(m.X(), ScrollMenu::T + 3);
  EXPECT_EQ(m.s.Pixel(m.X(), ScrollMenu::T), kThumbP) << "held thumb";
  for (int32_t y : {ScrollMenu::T + 12, m.h / 2, m.h - 10, m.h + 30, -20, 20}) {
    m.s.list.MouseMoveTo(m.X(), y);
    m.s.Tick();
    double want = std::round(double(ScrollMenu::kSpan) * (y - ScrollMenu::T - ScrollMenu::T / 2) / m.Room());
    EXPECT_EQ(m.Top(), static_cast<int32_t>(std::clamp(want, 0.0, double(ScrollMenu::kSpan)))) << "mouse y " << y;
  }
  m.Release();
  int32_t top = m.Top();
  m.s.list.MouseMoveTo(5, 5);
  m.s.list.WheelNotch(false);
  m.s.Tick();
  EXPECT_EQ(m.Top(), top + 1) << "a wheel notch down scrolls one item";
  m.s.list.WheelNotch(true);
  m.s.Tick();
  EXPECT_EQ(m.Top(), top);
}

// ---------------------------------------------------------------- frame alignments

TEST(MenuFrames, EdgeAndBackgroundPicturesTileWithTheirAlignments) {
  DataFolder data;
  constexpr uint32_t kCorner = 0x808080, kA = 0xFF0000, kB = 0x0000FF;
  // Corners solid; the horizontal pieces change colour half-way across, the vertical ones
  // half-way down; the background is a 6 x 6 checker of four 3 x 3 squares. The points
  // checked on the background lie in the margins, outside the items' text.
  data.Picture("c.png", 4, 4, [](int, int) { return kCorner; });
  data.Picture("h.png", 4, 4, [](int x, int) { return x < 2 ? kA : kB; });
  data.Picture("v.png", 4, 4, [](int, int y) { return y < 2 ? kA : kB; });
  data.Picture("bg.png", 6, 6, [](int x, int y) { return (x < 3) == (y < 3) ? kA : kB; });
  auto colour_h = [](int32_t col) { return col < 2 ? kA : kB; };
  // The tile column under x when tiles of size n start at `start`.
  auto col_at = [](int32_t x, int32_t start, int32_t n) { return ((x - start) % n + n) % n; };
  // Tiling start of a part [lo, hi) for tiles of size n: the rule the frames follow.
  auto start_of = [](int32_t lo, int32_t hi, int32_t n, int32_t align) {
    if (align == 0) return lo;
    if (align == 2) return hi - n;  // the last tile ends at hi
    return lo + (hi - lo - n) / 2;  // a tile centred on the part's middle
  };
  for (int32_t align : {0, 1, 2}) {
    Scene s{240, 240};
    auto* menu = static_cast<TVellMenu*>(CreateByKind(&s.list, LT_MENU));
    Set(*menu, PR_TEXT, "alpha\nbeta\ngamma");
    Set(*menu, PR_ROWCOUNT, 3);
    Set(*menu, PR_MARGINX, 7);
    Set(*menu, PR_MARGINY, 5);
    for (int32_t id : {PR_BORDERSOURCETL, PR_BORDERSOURCETR, PR_BORDERSOURCEBL, PR_BORDERSOURCEBR})
      Set(*menu, id, "c.png");
    Set(*menu, PR_BORDERSOURCETC, "h.png");
    Set(*menu, PR_BORDERSOURCEBC, "h.png");
    Set(*menu, PR_BORDERSOURCECL, "v.png");
    Set(*menu, PR_BORDERSOURCECR, "v.png");
    Set(*menu, PR_BORDERSOURCECC, "bg.png");
    for (int32_t id : {PR_BORDERHALIGNT, PR_BORDERHALIGNC, PR_BORDERHALIGNB, PR_BORDERVALIGNL, PR_BORDERVALIGNC,
                       PR_BORDERVALIGNR})
      Set(*menu, id, align);
    menu->MediaCommand(0);
    s.Tick();
    int32_t w = Get(*menu, PR_WIDTH), h = Get(*menu, PR_HEIGHT);
    ASSERT_GT(w, 20);
    ASSERT_GT(h, 20);
    EXPECT_EQ(Get(*menu, PR_BORDERHALIGNC), align);
    int32_t hs = start_of(4, w - 4, 4, align), vs = start_of(4, h - 4, 4, align);
    int32_t bx = start_of(4, w - 4, 6, align), by = start_of(4, h - 4, 6, align);
    for (int32_t x : {4, 5, 6, 7, w / 2, w - 7, w - 6, w - 5}) {
      EXPECT_EQ(s.Pixel(x, 1), colour_h(col_at(x, hs, 4))) << "top edge, align " << align << " x " << x;
      EXPECT_EQ(s.Pixel(x, h - 2), colour_h(col_at(x, hs, 4))) << "bottom edge, align " << align << " x " << x;
    }
    for (int32_t y : {4, 5, 6, h / 2, h - 6, h - 5}) {
      EXPECT_EQ(s.Pixel(1, y), colour_h(col_at(y, vs, 4))) << "left edge, align " << align << " y " << y;
      EXPECT_EQ(s.Pixel(w - 2, y), colour_h(col_at(y, vs, 4))) << "right edge, align " << align << " y " << y;
    }
    for (auto [x, y] : {std::pair{4, 4}, {w - 5, h - 5}, {6, h - 6}, {w - 8, 5}}) {
      bool left = col_at(x, bx, 6) < 3, top = col_at(y, by, 6) < 3;
      EXPECT_EQ(s.Pixel(x, y), left == top ? kA : kB) << "background, align " << align << " at " << x << "," << y;
    }
    EXPECT_EQ(s.Pixel(0, 0), kCorner);
    EXPECT_EQ(s.Pixel(w - 1, h - 1), kCorner);
  }
}

// ---------------------------------------------------------------- button motions

// A film of a few frames that moves its control one pixel a frame.
class TStepFilm : public IMotionFilm {
 public:
  TStepFilm(TVellControl& c, int32_t frames) : c_(c), frames_(frames) {}
  int32_t FrameCount() override { return frames_; }
  int32_t LoopStart() override { return 0; }
  bool HasPath() override { return true; }
  void SetOrigin(int32_t x, int32_t y) override { ox_ = x, oy_ = y; }
  void SetBasePriority(int32_t) override {}
  void ShowFrame(int32_t f) override { c_.SetMotionPos(ox_ + f, oy_); }

 private:
  TVellControl& c_;
  int32_t frames_;
  int32_t ox_ = 0, oy_ = 0;
};

int CountEvents(TVellBaseList& list, uint8_t id) {
  int n = 0;
  for (int32_t k = 0; k < list.Events().Count(); ++k)
    if (list.Events().Item(k).EventId == id) ++n;
  return n;
}

TEST(ButtonMotion, ClickedStateMotionEndsWithPlayEndAutoScrapOrRepeat) {
  // Motions of 4 frames (about 67 ms): the hover motion loops, the clicked one ends.
  SetMotionFilmFactory([](TVellControl& c, const std::string&) { return std::make_unique<TStepFilm>(c, 4); });
  DataFolder data;
  data.Picture("n.png", 20, 10, [](int, int) { return 0xFF0000u; });
  struct Case { bool autoscrap, repeat; int ends; bool alive; const char* what; } cases[] = {
      {false, false, 1, true, "plain: one play-end, the button stays"},
      {true, false, 0, false, "auto-scrap: destroyed at the end, no play-end"},
      {false, true, 0, true, "repeat: the motion restarts, no play-end"},
  };
  for (auto& c : cases) {
    Scene s{100, 60};
    auto* b = static_cast<TVellButton*>(CreateByKind(&s.list, LT_BUTTON));
    Set(*b, PR_NAME, "b");
    Set(*b, PR_SOURCE, "n.png");
    Set(*b, PR_HOVERSOURCE, "h.vmq");
    Set(*b, PR_CLICKEDSOURCE, "c.vmq");
    Set(*b, PR_ONPLAYEND, "end.vsb");
    Set(*b, PR_AUTOSCRAP, c.autoscrap);
    Set(*b, PR_REPEAT, c.repeat);
    Set(*b, PR_LEFT, 10);
    Set(*b, PR_TOP, 10);
    s.list.MouseMoveTo(15, 15);
    int ends = 0;
    for (int i = 0; i < 20; ++i) {  // hovering: the hover motion loops without play-ends
      s.Tick();
      ends += CountEvents(s.list, PR_ONPLAYEND);
      s.list.Events().Clear();
    }
    EXPECT_EQ(b->State(), TVellButton::bsHover) << c.what;
    EXPECT_EQ(ends, 0) << "a looping state's motion never ends; " << c.what;
    s.list.MouseButton(0, true);
    s.Tick();
    s.list.MouseButton(0, false);
    s.Tick();
    EXPECT_TRUE(s.list.FindObject("b") == nullptr || b->State() == TVellButton::bsClicked) << c.what;
    for (int i = 0; i < 30; ++i) {
      s.Tick();
      ends += CountEvents(s.list, PR_ONPLAYEND);
      s.list.Events().Clear();
    }
    EXPECT_EQ(ends, c.ends) << c.what;
    EXPECT_EQ(s.list.FindObject("b") != nullptr, c.alive) << c.what;
    if (c.alive) {
      EXPECT_EQ(GetProp(*b, PR_PLAYING).AsBool(), c.repeat) << c.what;
    }
  }
  SetMotionFilmFactory(nullptr);
}

// ---------------------------------------------------------------- preview-menu files

class RecItem : public TDMediaItem {
 public:
  bool GetRepeat() override { return false; }
  void SetRepeat(bool) override {}
  int32_t GetPan() override { return 0; }
  int32_t GetVolume() override { return 0; }
  void SetPan(int32_t) override {}
  void SetVolume(int32_t) override {}
  int32_t GetPosition() override { return 0; }
  void SetPosition(int32_t) override {}
  int32_t GetLength() override { return 500; }
  bool IsEnd() override { return false; }
  bool IsPlaying() override { return playing; }
  bool IsPaused() override { return false; }
  void Play() override { playing = true; }
  void Pause() override {}
  bool playing = false;
};

// Records which files were made into items and whether they play.
class RecManager : public TMediaManager {
 public:
  std::vector<std::string> names;
  std::vector<std::string> Playing() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < items_.size(); ++i)
      if (static_cast<RecItem*>(items_[i].get())->playing) out.push_back(names[i]);
    return out;
  }

 protected:
  std::unique_ptr<TDMediaItem> MakeItem(const std::string& name) override {
    names.push_back(name);
    return std::make_unique<RecItem>();
  }
};

void PutInt(std::string& s, int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}
void PutStr(std::string& s, const std::string& v) {
  PutInt(s, static_cast<int32_t>(v.size()));
  s += v;
}

TEST(PrevMenuFiles, HoverAndClickPlayTheirSoundsAndTheClickMotionDelaysTheEnd) {
  SetMotionFilmFactory([](TVellControl& c, const std::string&) { return std::make_unique<TStepFilm>(c, 4); });
  RegisterMediaKinds();
  for (bool autoscrap : {false, true}) {
    RecManager manager;  // outlives the scene, whose sound objects give their items back
    SetManagerForTests(&manager);
    DataFolder data;
    fs::create_directories(data.dir / "pm");
    data.Picture("pm/n.png", 20, 10, [](int, int) { return 0xFF0000u; });
    for (const char* f : {"pm/hover.wav", "pm/click.ogg", "pm/tick.wav"}) std::ofstream(data.dir / f) << "x";
    // Version 100, two items of 20 x 10 at (10, 10) and (40, 10). The block of three further
    // names: hover sound, click sound, click motion; the single name: a second click sound.
    std::string f = "VellPrevMenu100";
    PutInt(f, 100);
    PutInt(f, 40);
    PutInt(f, 2);
    for (int i = 0; i < 2; ++i) {
      PutInt(f, 10 + 30 * i);
      PutInt(f, 10);
      PutStr(f, "n.png");
      f.push_back('\0');
      PutStr(f, i == 0 ? "first" : "second");
      for (int k = 0; k < 3; ++k) PutStr(f, "");  // hover, pressed, clicked pictures
      PutStr(f, i == 0 ? "hover.wav" : "");
      PutStr(f, "click.ogg");
      PutStr(f, i == 0 ? "go.vmq" : "");
      PutInt(f, 0);
      PutInt(f, 0);
      PutStr(f, i == 0 ? "tick.wav" : "");
    }
    std::ofstream(data.dir / "pm" / "menu.pmn", std::ios::binary) << f;
    Scene s{100, 60};
    auto* pm = static_cast<TVellPrevMenu*>(CreateByKind(&s.list, LT_PREVMENU));
    Set(*pm, PR_NAME, "pm");
    Set(*pm, PR_ONPLAYEND, "end.vsb");
    Set(*pm, PR_ONSELECT, "sel.vsb");
    Set(*pm, PR_AUTOSCRAP, autoscrap);
    Set(*pm, PR_SOURCE, "pm\\menu.pmn");
    ASSERT_EQ(pm->ItemCount(), 2);
    s.list.MouseMoveTo(15, 15);
    s.Tick();
    EXPECT_EQ(manager.Playing(), std::vector<std::string>{"pm\\hover.wav"}) << "hover sound, named from the menu's folder";
    s.list.MouseButton(0, true);
    s.Tick();
    s.list.MouseButton(0, false);
    s.Tick();
    EXPECT_EQ(manager.Playing(), (std::vector<std::string>{"pm\\hover.wav", "pm\\click.ogg", "pm\\tick.wav"}));
    EXPECT_EQ(CountEvents(s.list, PR_ONSELECT), 1);
    EXPECT_EQ(CountEvents(s.list, PR_ONPLAYEND), 0) << "the click motion is still running";
    EXPECT_EQ(pm->PendingAnimations(), 1);
    s.list.Events().Clear();
    int ends = 0;
    bool gone = false;
    for (int i = 0; i < 12; ++i) {
      s.Tick();
      ends += CountEvents(s.list, PR_ONPLAYEND);
      s.list.Events().Clear();
      gone = gone || s.list.FindObject("pm") == nullptr;
    }
    EXPECT_EQ(ends, autoscrap ? 0 : 1) << "one play end when the motion ends";
    EXPECT_EQ(gone, autoscrap) << "an auto-scrap menu goes when its click motion ends";
    EXPECT_EQ(manager.Playing().size(), 3u) << "click sounds outlive the menu";
    if (!autoscrap) {
      // The second item has a click sound and no motion: its play end comes with the click.
      s.list.MouseMoveTo(45, 15);
      s.Tick();
      s.list.MouseButton(0, true);
      s.Tick();
      s.list.MouseButton(0, false);
      s.Tick();
      EXPECT_EQ(CountEvents(s.list, PR_ONPLAYEND), 1);
      EXPECT_EQ(manager.names.back(), "pm\\click.ogg");
    }
  }
  SetManagerForTests(nullptr);
  SetMotionFilmFactory(nullptr);
}

}  // namespace
}  // namespace vell::test
