// The shell's rules that need no window: delay rounding, the instance mutex name, the tick
// delta rule, the harness options, the scripted-input format, the loop thread and the notice
// panel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/jconvert.h"
#include "common/vellbase.h"
#include "platform/platform.h"
#include "player/shell/harness.h"
#include "player/shell/notices.h"
#include "player/shell/view.h"

namespace vell {
namespace {

TEST(ShellRules, DelayTimeRoundsDownThenClamps) {
  struct Case { int in, out; } cases[] = {
      {50, 100}, {99, 100}, {100, 100}, {199, 100}, {250, 200}, {499, 400}, {500, 500}, {900, 500}, {-150, 100},
  };
  for (auto c : cases) EXPECT_EQ(NormaliseDelayTime(c.in), c.out) << c.in;
}

TEST(ShellRules, InstanceMutexName) {
  struct Case { std::string path, name; } cases[] = {
      {"C:\\Game\\", "C:-GAME-"},
      {"C:\\Game", "C:-GAME-"},
      {"/home/u/games/one", "-HOME-U-GAMES-ONE-"},
      {"/home/u/games/one/", "-HOME-U-GAMES-ONE-"},
      // A trail byte 0x5C ("表" is 0x95 0x5C) is not a delimiter, and stays as it is.
      {std::string("/g/\x95\x5c"), std::string("-G-\x95\x5c-")},
      {std::string("/g/\x83\x5c\x83\x74"), std::string("-G-\x83\x5c\x83\x74-")},
  };
  for (auto& c : cases) EXPECT_EQ(InstanceMutexName(c.path), c.name) << c.path;
}

TEST(ShellRules, TickDeltasOf300MsOrMoreAdvanceNothing) {
  EXPECT_TRUE(AcceptTickDelta(0));
  EXPECT_TRUE(AcceptTickDelta(15));
  EXPECT_TRUE(AcceptTickDelta(299));
  EXPECT_FALSE(AcceptTickDelta(300));
  EXPECT_FALSE(AcceptTickDelta(450));
}

TEST(HarnessOptions, TakenOutBeforeThePlayersArguments) {
  THarnessOptions o;
  std::vector<std::string> rest;
  std::string err;
  ASSERT_TRUE(ParseHarnessOptions({"--headless", "/data", "--fixed-delta", "16", "--ticks=100", "--screenshot-at",
                                   "5:a.png", "--screenshot-at", "7:b.png", "/more", "--answer", "yes,no"},
                                  o, rest, err))
      << err;
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.fixed_delta, 16);
  EXPECT_EQ(o.ticks, 100);
  EXPECT_EQ(o.answer_rule, "yes,no");
  ASSERT_EQ(o.screenshots_at.size(), 2u);
  EXPECT_EQ(o.screenshots_at[1].first, 7);
  EXPECT_EQ(o.screenshots_at[1].second, "b.png");
  EXPECT_EQ(rest, (std::vector<std::string>{"/data", "/more"}));
}

TEST(HarnessOptions, MalformedOptionsAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"--fixed-delta"}, {"--fixed-delta", "0"}, {"--fixed-delta", "x"}, {"--ticks", "-1"},
      {"--screenshot-at", "a.png"}, {"--screenshot-at", "5:"}, {"--bogus"}, {"--rss-every", "0"}, {"--rss-every"},
  };
  for (auto& args : bad) {
    THarnessOptions o;
    std::vector<std::string> rest;
    std::string err;
    EXPECT_FALSE(ParseHarnessOptions(args, o, rest, err)) << args[0];
    EXPECT_FALSE(err.empty());
  }
}

TEST(InputScript, ParsesEveryEventKind) {
  std::vector<TScriptedEvent> ev;
  std::string err;
  ASSERT_TRUE(ParseInputScript("# comment\n"
                               "1 click 10 20\n"
                               "2 click 11 21 right\n"
                               "3 down 1 2 middle\n"
                               "3 up 1 2\n"
                               "4 move 5 6\n"
                               "5 key 13\n"
                               "6 keydown VK_SPACE\n"
                               "6 keyup 32\n"
                               "7 wheel up\n"
                               "8 wheel down   # trailing comment\n"
                               "9 deactivate\n"
                               "10 activate\n",
                               ev, err))
      << err;
  ASSERT_EQ(ev.size(), 12u);
  using E = platform::InputEvent;
  EXPECT_EQ(ev[0].event.kind, E::kMouseDown);
  EXPECT_TRUE(ev[0].press_and_release);
  EXPECT_EQ(ev[1].event.button, 1);
  EXPECT_EQ(ev[2].event.button, 2);
  EXPECT_EQ(ev[3].event.kind, E::kMouseUp);
  EXPECT_EQ(ev[4].event.kind, E::kMouseMove);
  EXPECT_EQ(ev[5].event.vk, 13);
  EXPECT_TRUE(ev[5].press_and_release);
  EXPECT_EQ(ev[6].event.vk, 32);
  EXPECT_EQ(ev[7].event.kind, E::kKeyUp);
  EXPECT_EQ(ev[8].event.wheel, 1);
  EXPECT_EQ(ev[9].event.wheel, -1);
  EXPECT_EQ(ev[10].event.kind, E::kDeactivate);
  EXPECT_EQ(ev[11].tick, 10);
}

TEST(InputScript, ErrorsNameTheLine) {
  const char* bad[] = {"x click 1 2", "1 click 1", "1 fly", "1 key NOSUCHKEY", "1 wheel sideways", "1 down 1 2 thumb",
                       "1 text", "1 text abc", "1 text \"open", "1 text \"\"", "1 compose \"ab\" 3", "1 compose \"ab\" x"};
  for (const char* text : bad) {
    std::vector<TScriptedEvent> ev;
    std::string err;
    EXPECT_FALSE(ParseInputScript(std::string("\n") + text + "\n", ev, err)) << text;
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
  }
}

TEST(InputScript, TypedTextAndCompositionsAreShiftJisInside) {
  using E = platform::InputEvent;
  struct Case {
    const char* line;
    E::Kind kind;
    std::string text;  // Shift-JIS
    int cursor;
  } cases[] = {
      {"1 text \"ミナ\"", E::kText, SJ("ミナ"), 0},
      {"1 text \"a # b\"  # a comment after the quote", E::kText, "a # b", 0},
      {"1 text \"say \\\"hi\\\" \\\\ \\n\"", E::kText, "say \"hi\" \\ \n", 0},
      {"1 compose \"かな\"", E::kCompose, SJ("かな"), 2},  // the caret at the end by default
      {"1 compose \"かな\" 1", E::kCompose, SJ("かな"), 1},
      {"1 compose \"\"", E::kCompose, "", 0},  // the composition ends
      {"1 audio-remove", E::kAudioDeviceRemoved, "", 0},
      {"1 audio-add", E::kAudioDeviceAdded, "", 0},
      {"1 midi-remove", E::kMidiPortRemoved, "", 0},
      {"1 medium-remove", E::kMediumRemoved, "", 0},
  };
  for (const auto& c : cases) {
    std::vector<TScriptedEvent> ev;
    std::string err;
    ASSERT_TRUE(ParseInputScript(c.line, ev, err)) << c.line << ": " << err;
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event.kind, c.kind) << c.line;
    EXPECT_EQ(ev[0].event.text, c.text) << c.line;
    EXPECT_EQ(ev[0].event.cursor, c.cursor) << c.line;
    // Recorded and read again, the event is the same.
    std::vector<TScriptedEvent> back;
    const std::string rec = FormatInputEvent(1, ev[0].event);
    ASSERT_TRUE(ParseInputScript(rec, back, err)) << rec << ": " << err;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].event.kind, c.kind) << rec;
    EXPECT_EQ(back[0].event.text, c.text) << rec;
    EXPECT_EQ(back[0].event.cursor, c.cursor) << rec;
  }
}

TEST(InputScript, RecordedLinesReadBack) {
  using E = platform::InputEvent;
  std::vector<E> events(6);
  events[0].kind = E::kMouseDown, events[0].x = 3, events[0].y = 4, events[0].button = 1;
  events[1].kind = E::kMouseUp, events[1].x = 3, events[1].y = 4;
  events[2].kind = E::kMouseMove, events[2].x = -2, events[2].y = 9;
  events[3].kind = E::kKeyDown, events[3].vk = 65;
  events[4].kind = E::kWheel, events[4].wheel = -1;
  events[5].kind = E::kDeactivate;
  std::string text;
  for (size_t i = 0; i < events.size(); ++i) text += FormatInputEvent(static_cast<int64_t>(i), events[i]) + "\n";
  std::vector<TScriptedEvent> back;
  std::string err;
  ASSERT_TRUE(ParseInputScript(text, back, err)) << err << "\n" << text;
  ASSERT_EQ(back.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(back[i].tick, static_cast<int64_t>(i));
    EXPECT_EQ(back[i].event.kind, events[i].kind);
    EXPECT_EQ(back[i].event.x, events[i].x);
    EXPECT_EQ(back[i].event.button, events[i].button);
    EXPECT_EQ(back[i].event.vk, events[i].vk);
    EXPECT_EQ(back[i].event.wheel, events[i].wheel);
  }
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// The loop thread's protocol on the fixed clock (every NowMs() call advances it by 20 ms), so
// that its deltas are exact whatever the machine's load: ticks with the measured deltas, at most
// the tick in flight after suspending, the pause not counted after resuming, none after
// termination.
TEST(LoopThread, TicksSuspendsResumesAndTerminates) {
  platform::SetFixedClock(20);
  std::mutex m;
  std::vector<int32_t> deltas;
  std::atomic<int> calls{0};
  TLoopThread loop([&](int32_t delta) {
    std::lock_guard<std::mutex> lock(m);
    deltas.push_back(delta);
    ++calls;
  });
  auto wait_for_calls = [&](int n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls.load() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return calls.load() >= n;
  };
  loop.Start();
  ASSERT_TRUE(wait_for_calls(5));
  loop.Suspend();
  const int suspended_at = calls.load();
  {
    // The first tick measures from the start (one step); each later one also spans the clock
    // reading that timed the tick before it (two steps).
    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(deltas.size(), 5u);
    EXPECT_EQ(deltas[0], 20);
    for (size_t i = 1; i < deltas.size(); ++i) EXPECT_EQ(deltas[i], 40) << "tick " << i;
  }
  // 200 ms pass on the clock while suspended; only a tick already in flight may still finish.
  for (int i = 0; i < 10; ++i) platform::NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int after_suspension = calls.load();
  EXPECT_LE(after_suspension - suspended_at, 1);
  loop.Resume();
  ASSERT_TRUE(wait_for_calls(after_suspension + 3));
  {
    // The pause is not counted into the first delta after resuming (it would be 220 ms or more).
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(deltas[static_cast<size_t>(after_suspension)], 20);
  }
  loop.Terminate();
  const int ended_at = calls.load();
  for (int i = 0; i < 10; ++i) platform::NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), ended_at);
  loop.Terminate();  // a second termination is harmless
  platform::SetFixedClock(std::nullopt);
}

// The notice panel: newest lines at the bottom of the area, at most three, gone after their
// time; drawn as a dark band with light text, nothing outside the band touched.
TEST(NoticePanel, ShowsTheNewestLinesForAWhileInABandAtTheBottom) {
  TNoticePanel panel;
  constexpr int kW = 200, kH = 120;
  EXPECT_TRUE(panel.Bounds(kW, kH).Empty());
  panel.Add("start.vsb #1 ImgNew: a.qil", 1000);
  platform::Rect one = panel.Bounds(kW, kH);
  EXPECT_EQ(one.left, 0);
  EXPECT_EQ(one.right, kW);
  EXPECT_EQ(one.bottom, kH);
  EXPECT_GE(one.Height(), TNoticePanel::kLineHeight);
  for (int i = 0; i < 4; ++i) panel.Add("line " + std::to_string(i), 2000 + i);
  platform::Rect three = panel.Bounds(kW, kH);
  EXPECT_EQ(three.Height() - one.Height(), 2 * TNoticePanel::kLineHeight);  // kMaxLines lines, no more

  std::vector<uint32_t> pixels(kW * kH, 0xFFFFFF);
  std::unique_ptr<platform::IGlyphRasteriser> glyphs = platform::CreateGlyphRasteriser();
  panel.Draw(pixels.data(), kW * 4, kW, kH, glyphs.get());
  int changed_outside = 0, band = 0, ink = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * kW + x];
      if (y < three.top) {
        changed_outside += p != 0xFFFFFF;
      } else {
        band += (p & 0xFF) < 0x80;  // darkened
        ink += (p & 0xFF) >= 0x80;  // text over the band
      }
    }
  EXPECT_EQ(changed_outside, 0);
  EXPECT_GT(band, three.Width() * three.Height() / 2);
  if (glyphs) {
    EXPECT_GT(ink, 0);
  }

  EXPECT_FALSE(panel.Expire(2000 + TNoticePanel::kShowMs - 1));
  EXPECT_TRUE(panel.Expire(2000 + TNoticePanel::kShowMs + 1));  // "line 1" went
  EXPECT_EQ(panel.Bounds(kW, kH).Height(), three.Height() - TNoticePanel::kLineHeight);
  EXPECT_TRUE(panel.Expire(2003 + TNoticePanel::kShowMs));
  EXPECT_TRUE(panel.Empty());
}

}  // namespace
}  // namespace vell
