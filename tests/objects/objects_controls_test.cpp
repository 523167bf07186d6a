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
#include "player/kinds/vitemex_button.h"
#include "player/kinds/vitemex_media.h"
#include "player/kinds/vitemex_previewmenu.h"
#include "player/kinds/vitemex_menu.h"
#include "player/kinds/vitemex_slider.h"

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

// ---------------------------------------------------------------- slider drag

// The whole int range over one pixel of track, dragged while a script moves the slider far off
// the screen: the step is beyond int64 and the value saturates at the end it is dragged toward.
TEST(SliderDrag, HugeStepsSaturateAtTheEnds) {
  struct Case {
    int32_t left;  // the slider's position once the drag has begun
    int32_t mouse_x;
    int32_t value;
  } cases[] = {
      {0, 3, INT32_MIN},  // where the press took the thumb (at 1, pressed 3 pixels into it)
      {0, 4, INT32_MAX},  // one pixel on
      {INT32_MAX, 0, INT32_MIN},
      {-1000000000, 1200000000, INT32_MAX},
      {1000000000, -1200000000, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mouse_x);
    Scene s;
    auto* slider = CreateByKind(&s.list, LT_SLIDER);
    Set(*slider, PR_WIDTH, 9);  // a thumb of 8 leaves one pixel of track
    Set(*slider, PR_HEIGHT, 8);
    Set(*slider, PR_MAX, INT32_MAX);
    Set(*slider, PR_MIN, INT32_MIN);
    Set(*slider, PR_VALUE, 0);
    s.list.MouseMoveTo(4, 4);
    s.list.MouseButton(0, true);
    s.Tick();
    Set(*slider, PR_LEFT, c.left);
    s.list.MouseMoveTo(c.mouse_x, 4);
    s.Tick();
    EXPECT_EQ(Get(*slider, PR_VALUE), c.value);
  }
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
  TStepFilm(TVellControl& c, int32_t frames) : c_(&c), frames_(frames) {}
  void Attach(TVellControl& c) override { c_ = &c; }
  int32_t FrameCount() override { return frames_; }
  int32_t LoopStart() override { return 0; }
  bool HasPath() override { return true; }
  void SetOrigin(int32_t x, int32_t y) override { ox_ = x, oy_ = y; }
  void SetBasePriority(int32_t) override {}
  void ShowFrame(int32_t f) override { c_->SetMotionPos(ox_ + f, oy_); }

 private:
  TVellControl* c_;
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

// ---------------------------------------------------------------- saved states

// A record written field by field: little-endian 32-bit integers, bytes, strings as a 32-bit
// count and the bytes.
struct Rec {
  std::string b;
  Rec& I(int32_t v) {
    PutInt(b, v);
    return *this;
  }
  Rec& B(uint8_t v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  Rec& S(const std::string& v) {
    PutStr(b, v);
    return *this;
  }
};

// The object and control parts of a control named `name` at (3, 4), 30 x 20, without
// children, as a saved game of version v has them.
std::string ControlPart(const std::string& name, int32_t v) {
  Rec r;
  r.S(name).I(7);
  if (v > 103) r.I(0);
  if (v >= 120) r.S("tag");
  r.I(3).I(4).I(30).I(20).I(0).I(0).B(0);
  if (v >= 130) r.I(0).I(0).I(0).I(0);
  if (v > 103) r.I(0).I(0).I(0).I(0).B(0);
  r.B(1).I(-1).I(0).I(0).I(1).I(1).B(0).S("");
  r.S("");  // mouse move
  if (v > 101) r.S("");
  for (int i = 0; i < 7; ++i) r.S("");
  if (v > 117) {
    r.B(0);
    for (int i = 0; i < 5; ++i) r.S("");
  }
  r.I(0);  // children
  return r.b;
}

struct StateCase {
  const char* what;
  uint8_t kind;
  int32_t version;
  std::string own;  // the kind's fields after the control part
  std::vector<std::pair<int32_t, std::string>> props;  // property id, value as text
};

std::string AsText(const TPropValue& v) { return v.Type == kPropStr ? v.Str : std::to_string(v.AsInt()); }

std::vector<StateCase> StateCases() {
  std::vector<StateCase> cases;
  // Button: picture part (alpha, zooms, angle, flips, afterimages; frame time, index,
  // brightness, paused, extra pause), picture object part (repeat, auto-scrap, source, play
  // end, idle when v > 103), then hover, pressed and clicked pictures, group, all-up,
  // selected, caption, font name, height, style (byte), colour, antialias, notify handler.
  for (int32_t v : {145, 103}) {
    Rec r;
    r.I(200).I(256).I(256).I(0).B(0).B(0).I(0).I(0);  // the picture fields are in every version
    r.I(0).I(0).I(0).B(0).I(0);
    r.B(1).B(0).S("n.png").S("end.vsb");
    if (v > 103) r.S("idle.vsb");
    r.S("h.png").S("p.png").S("c.png").I(2).B(1).B(1).S("Yes").S("Gothic").I(18).B(5).I(0x123456).B(1).S("note.vsb");
    std::vector<std::pair<int32_t, std::string>> props = {
        {PR_ALPHA, "200"}, {PR_REPEAT, "1"}, {PR_SOURCE, "n.png"}, {PR_ONPLAYEND, "end.vsb"},
        {PR_ONIDLE, v > 103 ? "idle.vsb" : ""}, {PR_HOVERSOURCE, "h.png"}, {PR_PRESSEDSOURCE, "p.png"},
        {PR_CLICKEDSOURCE, "c.png"}, {PR_GROUPINDEX, "2"}, {PR_ALLOWALLUP, "1"}, {PR_SELECTED, "1"},
        {PR_TEXT, "Yes"}, {PR_FONTNAME, "Gothic"}, {PR_FONTHEIGHT, "18"}, {PR_FONTSTYLE, "5"},
        {PR_FONTCOLOR, std::to_string(0x123456)}, {PR_ANTIALIAS, "1"}, {PR_ONNOTIFY, "note.vsb"}};
    cases.push_back({v > 103 ? "button" : "button, version 103", LT_BUTTON, v, r.b, props});
  }
  {
    // Menu: text, index, top index, rows, margins, border width and colour, hover colour,
    // alignment, line spacing, alpha; fonts; nine frames, six alignments, scroll and check
    // pictures; item flags; then open state, delay, auto-scrap, right-click close, handlers.
    Rec r;
    r.S("one\ntwo\nthree\nfour").I(2).I(1).I(2).I(6).I(5).I(1).I(0xFF).I(0xFF00).I(1).I(3).I(250);
    r.S("Mincho").I(20).B(1).I(0x10).I(2).I(0x20).I(0x30).B(2).I(1).I(0x40).B(1);
    for (int i = 0; i < 9; ++i) r.S("f" + std::to_string(i) + ".png");
    r.I(2).I(1).I(0).I(0).I(1).I(2);
    r.S("sb.png").S("ck.png").I(4).B(1).B(2).B(4).B(0);
    r.I(0).I(300).B(1).B(0);
    for (const char* h : {"sel", "in", "out", "idle", "opening", "opened", "closing", "closed"}) r.S(h);
    cases.push_back({"menu", LT_MENU, 145, r.b,
                     {{PR_TEXT, "one\ntwo\nthree\nfour"}, {PR_INDEX, "2"}, {PR_TOPINDEX, "1"}, {PR_ROWCOUNT, "2"},
                      {PR_MARGINX, "6"}, {PR_MARGINY, "5"}, {PR_BORDERWIDTH, "1"}, {PR_BORDERCOLOR, "255"},
                      {PR_HOVERCOLOR, std::to_string(0xFF00)}, {PR_HALIGN, "1"}, {PR_LINESPACE, "3"},
                      {PR_ALPHA, "250"}, {PR_FONTNAME, "Mincho"}, {PR_FONTHEIGHT, "20"}, {PR_FONTSTYLE, "1"},
                      {PR_FONTHOVERSTYLE, "2"}, {PR_FONTHOVERBORDERCOLOR, "64"}, {PR_ANTIALIAS, "1"},
                      {PR_BORDERSOURCETL, "f0.png"}, {PR_BORDERSOURCEBR, "f8.png"}, {PR_BORDERHALIGNT, "2"},
                      {PR_BORDERHALIGNC, "1"}, {PR_BORDERVALIGNR, "2"}, {PR_SCROLLSOURCE, "sb.png"},
                      {PR_CHECKSOURCE, "ck.png"}, {PR_DELAY, "300"}, {PR_AUTOSCRAP, "1"}, {PR_RCLICKSCRAP, "0"},
                      {PR_ONSELECT, "sel"}, {PR_ONMAPOUT, "out"}, {PR_ONIDLE, "idle"}, {PR_ONCLOSED, "closed"}}});
  }
  {
    // Slider: Min, Max, Value, orientation (byte), track, thumb, arrow pictures, small and
    // large change, bar size, paused (byte), notify, hold, release, idle handlers.
    Rec r;
    r.I(-5).I(50).I(20).B(1).S("tr.png").S("th.png").S("bt.png").I(3).I(9).I(12).B(1);
    for (const char* h : {"note", "hold", "rel", "idle"}) r.S(h);
    cases.push_back({"scroll bar", LT_SCROLLBAR, 145, r.b,
                     {{PR_MIN, "-5"}, {PR_MAX, "50"}, {PR_VALUE, "20"}, {PR_ORIENTATION, "1"},
                      {PR_SOURCE, "tr.png"}, {PR_THUMBSOURCE, "th.png"}, {PR_BUTTONSOURCE, "bt.png"},
                      {PR_SMALLCHANGE, "3"}, {PR_LARGECHANGE, "9"}, {PR_BARSIZE, "12"}, {PR_PAUSED, "1"},
                      {PR_ONNOTIFY, "note"}, {PR_ONHOLD, "hold"}, {PR_ONRELEASE, "rel"}, {PR_ONIDLE, "idle"}}});
  }
  {
    // Gauge: source, Min, Max, Value, the shown value, Paused and Orientation (bytes),
    // Duration, Delay, Reverse (byte), a string (the idle handler) and the bar size.
    Rec r;
    r.S("gg.png").I(0).I(100).I(40).I(40).B(0).B(1).I(1000).I(500).B(1).S("idle").I(64);
    cases.push_back({"gauge", LT_GAUGE, 145, r.b,
                     {{PR_SOURCE, "gg.png"}, {PR_MAX, "100"}, {PR_VALUE, "40"}, {PR_ORIENTATION, "1"},
                      {PR_DURATION, "1000"}, {PR_DELAY, "500"}, {PR_REVERSE, "1"}, {PR_ONIDLE, "idle"},
                      {PR_BARSIZE, "64"}}});
  }
  return cases;
}

TEST(ControlStates, FieldsLandWhereTheRecordPutsThemAndAreWrittenBackInTheSameOrder) {
  for (const StateCase& c : StateCases()) {
    Scene s;
    TVellObject* o = CreateByKind(&s.list, c.kind);
    ASSERT_NE(o, nullptr) << c.what;
    std::string bytes = ControlPart("obj", c.version) + c.own;
    TReadOnlyMemoryStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
    o->LoadState(in, c.version);
    EXPECT_EQ(in.Position(), in.Size()) << c.what << ": every field read";
    EXPECT_EQ(o->Name(), "obj") << c.what;
    for (auto& [id, want] : c.props) EXPECT_EQ(AsText(GetProp(*o, id)), want) << c.what << " property " << id;
    if (c.version != 145) continue;
    TMemoryStream out;
    o->SaveState(out);
    std::string written(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
    ASSERT_GE(written.size(), c.own.size()) << c.what;
    EXPECT_EQ(written.size(), bytes.size()) << c.what;
    EXPECT_TRUE(written.substr(written.size() - c.own.size()) == c.own) << c.what << ": the kind's fields as read";
  }
}

TEST(ControlStates, MenuItemFlagsAndButtonGroupComeBack) {
  auto cases = StateCases();
  Scene s;
  auto* menu = static_cast<TVellMenu*>(CreateByKind(&s.list, LT_MENU));
  std::string bytes = ControlPart("m", 145) + cases[2].own;
  TReadOnlyMemoryStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
  menu->LoadState(in, 145);
  EXPECT_TRUE(menu->ItemFlag(0, IVellItemOwner::ifChecked));
  EXPECT_FALSE(menu->ItemFlag(1, IVellItemOwner::ifEnabled));
  EXPECT_FALSE(menu->ItemFlag(2, IVellItemOwner::ifVisible));
  EXPECT_TRUE(menu->ItemFlag(3, IVellItemOwner::ifEnabled));
  EXPECT_EQ(menu->OpenState(), 0) << "saved open";
  auto* b = static_cast<TVellButton*>(CreateByKind(&s.list, LT_BUTTON));
  bytes = ControlPart("b", 145) + cases[0].own;
  TReadOnlyMemoryStream bin(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
  b->LoadState(bin, 145);
  EXPECT_EQ(b->State(), TVellButton::bsPressed) << "a selected member shows pressed";
  for (size_t k : {4u, 5u}) {  // a scroll bar and a gauge as well
    TVellObject* o = CreateByKind(&s.list, cases[k - 1].kind);
    bytes = ControlPart("o" + std::to_string(k), 145) + cases[k - 1].own;
    TReadOnlyMemoryStream oin(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
    o->LoadState(oin, 145);
  }
  // The whole screen list again, through a second list.
  TMemoryStream saved;
  s.list.SaveState(saved);
  if (const char* dir = std::getenv("VELL_WRITE_SEEDS")) {
    std::string seed(1, static_cast<char>(145 - 100));  // the fuzz target's version byte
    seed.append(reinterpret_cast<const char*>(saved.Memory()), static_cast<size_t>(saved.Size()));
    std::ofstream(std::string(dir) + "/controls", std::ios::binary) << seed;
  }
  Scene again;
  saved.SetPosition(0);
  again.list.LoadState(saved, 145);
  auto* m2 = dynamic_cast<TVellMenu*>(again.list.FindObject("m"));
  ASSERT_NE(m2, nullptr);
  EXPECT_FALSE(m2->ItemFlag(2, IVellItemOwner::ifVisible));
  EXPECT_EQ(AsText(GetProp(*m2, PR_ONCLOSED)), "closed");
  auto* b2 = dynamic_cast<TVellButton*>(again.list.FindObject("b"));
  ASSERT_NE(b2, nullptr);
  EXPECT_TRUE(GetProp(*b2, PR_SELECTED).AsBool());
  ASSERT_NE(again.list.FindObject("o5"), nullptr);
  EXPECT_EQ(GetProp(*again.list.FindObject("o5"), PR_BARSIZE).AsInt(), 64);
}

TEST(ControlStates, EveryTruncationIsACleanError) {
  for (const StateCase& c : StateCases()) {
    std::string bytes = ControlPart("obj", c.version) + c.own;
    for (size_t n = 0; n < bytes.size(); ++n) {
      Scene s;
      TVellObject* o = CreateByKind(&s.list, c.kind);
      TReadOnlyMemoryStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(n));
      EXPECT_THROW(o->LoadState(in, c.version), Exception) << c.what << " cut at " << n;
    }
  }
  // An item-flag count beyond the bytes left is refused before anything is allocated.
  std::string own = StateCases()[2].own;
  size_t at = own.find("ck.png") + 6;  // the flag count follows the check picture
  own.replace(at, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  std::string menu = ControlPart("m", 145) + own;
  Scene s;
  TVellObject* o = CreateByKind(&s.list, LT_MENU);
  TReadOnlyMemoryStream in(reinterpret_cast<const uint8_t*>(menu.data()), static_cast<int64_t>(menu.size()));
  EXPECT_THROW(o->LoadState(in, 145), EReadError);
}

}  // namespace
}  // namespace vell::test
