// The interpreter: ticks, run-on, waits, blocks, loops, calls and returns, events, saved
// state, and the limits that keep a tick from running for ever.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "player/core/trace.h"
#include "scenario_test_util.h"

namespace vell::test {
namespace {

// A trailing "+" makes a command run on within the same tick. A plain command runs and then ends
// the tick. In the first case all three commands run on tick 1. In the second, `VarNew`, then n =
// 1, then n = 2 take three ticks.
TEST(Interpreter, RunOnDecidesHowManyCommandsATickRuns) {
  struct Case {
    const char* text;
    int ticks_to_finish;
  } cases[] = {
      {"VarNew+ \"n\" type=1\nCalc+ {n = n + 1}\nCalc+ {n = n + 1}\n", 1},
      {"VarNew \"n\" type=1\nCalc {n = n + 1}\nCalc {n = n + 1}\n", 3},
  };
  for (auto& c : cases) {
    Scenario s;
    s.host.AddPage("p.vsb", c.text);
    s.cm.Reset("p.vsb");
    int t = 0;
    // The cap of 10 makes a regression fail rather than hang.
    while (s.Int("n") != 2 && t < 10) {
      s.cm.Step();
      ++t;
    }
    EXPECT_EQ(t, c.ticks_to_finish) << c.text;
  }
}

TEST(Interpreter, WaitCountsTickDeltasAfterItsFirstTick) {
  Scenario s;
  s.host.AddPage("p.vsb", "VarNew+ \"done\" type=1\nWait time={100}\nCalc {done = 1}\n");
  s.cm.Reset("p.vsb");
  // Set after `Reset` but before the first `Step`, so every tick of the wait sees a delta of 30.
  Session().TickDelta = 30;
  s.cm.Step();  // VarNew and the wait's first tick
  int ticks = 1;
  while (s.Int("done") != 1 && ticks < 50) {
    s.cm.Step();
    ++ticks;
  }
  // First tick skipped, then 30 + 30 + 30 + 30 >= 100 on the fifth, Calc on the sixth.
  EXPECT_EQ(ticks, 6);
}

TEST(Interpreter, WaitWithoutConditionAndTimeNeverEnds) {
  Scenario s;
  s.host.AddPage("p.vsb", "Wait\nVarNew \"after\" type=1\n");
  s.cm.Reset("p.vsb");
  s.Ticks(200);
  // The wait never finishes, so position stays at the first command and "after" is never created.
  EXPECT_EQ(s.cm.Position(), 0);
  EXPECT_EQ(s.vars.Find("after"), nullptr);
}

TEST(Interpreter, BranchChainsTakeExactlyOneBranch) {
  const char* page =
      "VarNew+ \"r\" type=4\n"
      "If+ {x == 1}\n"
      "  Calc+ {r = r ++ \"a\"}\n"
      "Elseif+ {x == 2}\n"
      "  Calc+ {r = r ++ \"b\"}\n"
      "Elseif+ {x == 3}\n"
      "  Calc+ {r = r ++ \"c\"}\n"
      "Else+\n"
      "  Calc+ {r = r ++ \"d\"}\n"
      "Calc+ {r = r ++ \"!\"}\n";
  for (auto [x, want] : std::vector<std::pair<int, std::string>>{{1, "a!"}, {2, "b!"}, {3, "c!"}, {4, "d!"}}) {
    Scenario s;
    TParamCollectionItem* v = s.vars.Add(PT_INT);
    v->SetName("x");
    v->Value()->SetInt(x);
    s.host.AddPage("p.vsb", page);
    s.cm.Reset("p.vsb");
    // One `Step` is enough because every command in the page runs on.
    s.cm.Step();
    EXPECT_EQ(s.Text("r"), want) << x;
  }
}

TEST(Interpreter, LoopsWithBreakAndContinue) {
  Scenario s;
  s.host.AddPage("p.vsb",
                 "VarNew+ \"i\" type=1\nVarNew+ \"sum\" type=1\n"
                 "WhileInit+ {i = 0}\n"
                 "While+ {i < 100}\n"
                 "  Calc+ {i = i + 1}\n"
                 "  Continue+ {i % 2 == 0}\n"
                 "  Break+ {i > 9}\n"
                 "  Calc+ {sum = sum + i}\n"
                 "WhileLoop+\n"
                 "VarNew \"end\" type=1 value={1}\n");
  s.cm.Reset("p.vsb");
  s.cm.Step();
  // Odd i from 1 to 9 are summed and even i continue. At i = 10 `Continue` fires before `Break`
  // can. At i = 11 `Break` fires, leaving sum 25 and i = 11.
  EXPECT_EQ(s.Int("sum"), 1 + 3 + 5 + 7 + 9);
  EXPECT_EQ(s.Int("i"), 11);
  // The plain `VarNew` after the loop still runs in this tick; it is what ends it.
  EXPECT_EQ(s.Int("end"), 1);
}

TEST(Interpreter, BreakWithNegativeTargetEndsThePage) {
  Scenario s;
  s.host.AddPage("main.vsb", "VarNew+ \"r\" type=1\nCall+ \"sub.vsb\" cond={TRUE}\nCalc {r = r + 10}\n");
  // target=-1 leaves sub.vsb before r = 1. Back in main, only the Calc runs, so r = 0 + 10.
  s.host.AddPage("sub.vsb", "Break+ {TRUE} target=-1\nCalc+ {r = 1}\n");
  s.cm.Reset("main.vsb");
  s.cm.Step();
  EXPECT_EQ(s.Int("r"), 10);
}

TEST(Interpreter, CallPassesArgumentsAndReturnsTheResult) {
  Scenario s;
  s.host.AddPage("main.vsb",
                 "VarNew+ \"r\" type=1\nVarNew+ \"a\" type=4\nCalc+ {SetArray(a, 3)}\n"
                 "Call+ \"twice.vsb\" cond={TRUE} result=\"r\" args=[{20} {1}]\n"
                 "Call+ \"twice.vsb\" cond={TRUE} result=\"a[2]\" args=[{r}]\n");
  // Result is ParamStr[0] * 2 + ParamCount. The first call gives 20 * 2 + 2 = 42 into r. The
  // second gives 42 * 2 + 1 = 85 into the array element, read back as text "85".
  s.host.AddPage("twice.vsb", "page result=1\nCalc+ {@Result = @ParamStr[0] * 2 + @ParamCount}\n");
  s.cm.Reset("main.vsb");
  s.cm.Step();
  EXPECT_EQ(s.Int("r"), 42);
  EXPECT_EQ(s.vars.Find("a")->Value()->StrAt(2), "85");
  EXPECT_EQ(s.cm.Depth(), 0);
}

TEST(Interpreter, LocalsOfACallLevelGoWhenItReturns) {
  Scenario s;
  // "loc" has scope=2, tied to sub.vsb's call level. Once that level returns, `VarExists` yields
  // FALSE.
  s.host.AddPage("main.vsb", "Call+ \"sub.vsb\" cond={TRUE}\nVarNew \"seen\" type=3 value={VarExists(\"loc\")}\n");
  s.host.AddPage("sub.vsb", "VarNew+ \"loc\" type=1 scope=2 value={5}\n");
  s.cm.Reset("main.vsb");
  s.Ticks(2);
  EXPECT_EQ(s.Text("seen"), "FALSE");
  EXPECT_EQ(s.vars.Find("loc"), nullptr);
}

TEST(Interpreter, EndOfStartPageStopsButEventsStillRun) {
  Scenario s;
  s.host.AddPage("main.vsb", "VarNew \"clicks\" type=1\n");
  s.host.AddPage("ev\\click.vsb", "Calc+ {clicks = clicks + 1}\nLabel \"second\"\nCalc+ {clicks = clicks + 10}\n");
  s.cm.Reset("main.vsb");
  s.Ticks(3);
  s.events.Post({"ev\\click.vsb", {}, "btn"});
  // The ".dat" name selects click.vsb starting at label "second". The first event adds 1 + 10 and
  // the second adds 10, giving 21.
  s.events.Post({"ev\\click.dat:second", {}, "btn"});
  s.Ticks(1);
  EXPECT_EQ(s.Int("clicks"), 11 + 10);
  EXPECT_EQ(s.events.Count(), 0u);
  EXPECT_EQ(s.cm.Mode(), 0);
}

TEST(Interpreter, AYieldingHandlerLetsANewerEventRunNested) {
  Scenario s;
  s.host.AddPage("main.vsb", "VarNew \"log\" type=4\nWait\n");
  s.host.AddPage("slow.vsb", "Calc+ {log = log ++ \"s1\"}\nWait time={40}\nCalc+ {log = log ++ \"s2\"}\n");
  s.host.AddPage("fast.vsb", "Calc+ {log = log ++ \"f\"}\n");
  s.cm.Reset("main.vsb");
  s.Ticks(2);
  s.events.Post({"slow.vsb", {}, "a"});
  s.Ticks(1);
  EXPECT_EQ(s.Text("log"), "s1");
  // While slow.vsb sits in its wait the manager reports mode 2, and the next event runs nested
  // ahead of it.
  EXPECT_EQ(s.cm.Mode(), 2);
  s.events.Post({"fast.vsb", {}, "b"});
  s.Ticks(1);
  EXPECT_EQ(s.Text("log"), "s1f");
  s.Ticks(5);
  EXPECT_EQ(s.Text("log"), "s1fs2");
  EXPECT_EQ(s.events.Count(), 0u);
}

TEST(Interpreter, LockedWaitHoldsEvents) {
  Scenario s;
  // lock={TRUE} holds posted events until this wait ends. Only the plain `Wait` after it lets the
  // handler run.
  s.host.AddPage("main.vsb", "VarNew+ \"n\" type=1\nWait time={50} lock={TRUE}\nWait\n");
  s.host.AddPage("ev.vsb", "Calc+ {n = n + 1}\n");
  s.cm.Reset("main.vsb");
  s.cm.Step();
  s.events.Post({"ev.vsb", {}, "x"});
  s.cm.Step();
  EXPECT_EQ(s.Int("n"), 0);
  s.Ticks(6);
  EXPECT_EQ(s.Int("n"), 1);
}

TEST(Interpreter, HandlerTextsNamePageAndLabel) {
  // The second byte of the double-byte character equals ':', so it must not be taken as the label
  // separator.
  const std::string dbcs_colon = std::string("ev\\") + "\x83\x3a" + "x.vsb";  // a trail byte 0x3A
  struct Case {
    std::string handler, page, label;
  } cases[] = {
      {"ev\\click.vsb:start", "ev\\click.vsb", "start"},
      {"ev\\click.dat", "ev\\click.vsb", ""},
      {"a:b\\c.vsb", "a:b\\c.vsb", ""},
      {dbcs_colon, dbcs_colon, ""},
      {"p.vsb:l.x", "p.vsb:vsb", ""},
  };
  // ".dat" is replaced by ".vsb". A colon before a backslash, or inside a double-byte character,
  // does not split off a label.
  for (auto& c : cases) {
    std::string page, label;
    TCallMan::SplitHandler(c.handler, page, label);
    EXPECT_EQ(page, c.page) << c.handler;
    EXPECT_EQ(label, c.label) << c.handler;
  }
}

TEST(Interpreter, AFailingOrStayingCommandEndsTheTick) {
  // A failing command stays where it is, ends the tick, runs again on the next one and is
  // reported once.
  {
    LinesTrace trace;
    TraceScope scope(trace);
    Scenario s;
    // `VarNew` with an empty name fails, which the test uses as a command that cannot succeed.
    s.host.AddPage("p.vsb", "VarNew+ \"\" type=1\n");
    Session().GameClock = 0;
    s.cm.Reset("p.vsb");
    EXPECT_EQ(s.cm.RunOne(), 0);
    // Three more ticks retry the same failing command. The error is still reported only once, and
    // the trace shows a single step.
    s.Ticks(3);
    EXPECT_EQ(s.cm.Position(), 0);
    ASSERT_EQ(trace.errors.size(), 1u);
    EXPECT_EQ(trace.errors[0].rfind("script error: p.vsb #0 VarNew: ", 0), 0u) << trace.errors[0];
    EXPECT_GT(trace.errors[0].size(), std::string("script error: p.vsb #0 VarNew: ").size());
    // Steps that were traced: the failing command once (it never moved on).
    EXPECT_EQ(trace.text, "00000000 : p.vsb(1)\n");
  }
  // A run-on command that jumps to itself ends the tick instead of looping within it.
  {
    LinesTrace trace;
    TraceScope scope(trace);
    Scenario s;
    // `Jump+` to its own position would loop forever within a tick if run-on were honoured.
    // Instead it ends the tick, and position stays 1.
    s.host.AddPage("p.vsb", "Label \"x\"\nJump+ \"p.vsb\" target=1 cond={TRUE}\n");
    s.cm.Reset("p.vsb");
    s.Ticks(3);
    EXPECT_EQ(s.cm.Position(), 1);
    EXPECT_TRUE(trace.errors.empty());
  }
}

TEST(Interpreter, EndlessRecursionStopsTheScenarioInOrder) {
  Scenario s;
  // Each level stores its depth and calls itself again. The limit halts the scenario, unwinds to
  // depth 0 and logs one "stopped:" line.
  s.host.AddPage("p.vsb", "VarNew+ \"d\" type=1 scope=1 value={@StackCount}\nCall+ \"p.vsb\" cond={TRUE}\n");
  s.cm.Reset("p.vsb");
  s.cm.Step();
  EXPECT_TRUE(s.cm.Halted());
  EXPECT_EQ(s.cm.Depth(), 0);
  ASSERT_EQ(s.host.log.size(), 1u);
  EXPECT_EQ(s.host.log[0].rfind("stopped:", 0), 0u);
  s.Ticks(2);  // nothing runs any more
}

TEST(Interpreter, SavedStateInsideACallAssignsTheResultAfterLoading) {
  std::string saved;
  FakeHost pages;
  {
    Scenario s;
    s.host.AddPage("main.vsb", "VarNew+ \"r\" type=1\nCall+ \"sub.vsb\" cond={TRUE} result=\"r\" args=[{\"7\"}]\nCalc {r = r + 1}\n");
    // The save happens during sub.vsb's long wait, at depth 1. After loading, the result 7 * 3 =
    // 21 is assigned to r and main's Calc adds 1, giving 22.
    s.host.AddPage("sub.vsb", "page result=1\nWait time={1000}\nCalc+ {@Result = @ParamStr[0] * 3}\n");
    pages.files = s.host.files;
    s.cm.Reset("main.vsb");
    s.Ticks(3);
    ASSERT_EQ(s.cm.Depth(), 1);
    TMemoryStream m;
    s.vars.SaveGame(m);
    // The call manager is saved after the variables; loading below reads them in the same order.
    s.cm.Save(m);
    saved = Str(m);
  }
  Scenario s;
  s.host.files = pages.files;
  TReadOnlyMemoryStream in(saved.data(), static_cast<int64_t>(saved.size()));
  // Variables are loaded before the call manager, matching the save order, at format version 140.
  s.vars.LoadGame(in, 140);
  s.cm.Load(in, 140);
  EXPECT_EQ(s.cm.Depth(), 1);
  EXPECT_EQ(s.cm.Argument(0), "7");
  s.Ticks(80);
  EXPECT_EQ(s.Int("r"), 22);
}

TEST(Interpreter, RequestsResetsAndTerminate) {
  Scenario s;
  s.host.AddPage("p.vsb",
                 "VarNew+ \"keep\" type=1 scope=3 value={1}\nVarNew+ \"gone\" type=1\n"
                 "GameSave {3} page=\"resume.vsb\" pos=4 title={\"T\"}\nGameLoad {2}\nTerminate\n"
                 "Reset \"q.vsb\" target=1\n");
  s.host.AddPage("q.vsb", "Calc {keep = 5}\nVarNew \"after\" type=1\n");
  s.cm.Reset("p.vsb");
  s.Ticks(3);
  EXPECT_EQ(s.host.save_slot, 3);
  EXPECT_EQ(s.host.save_title, "T");
  EXPECT_EQ(s.host.save_page, "resume.vsb");
  EXPECT_EQ(s.host.save_pos, 4);
  EXPECT_EQ(s.host.load_slot, 2);
  s.Ticks(3);
  EXPECT_TRUE(s.host.terminated);
  EXPECT_TRUE(s.host.reset_world);
  EXPECT_EQ(s.vars.Find("gone"), nullptr);
  // Ordinary variables such as "gone" are cleared by the reset, while scope=3 ones keep their
  // value.
  EXPECT_EQ(s.Int("keep"), 1);  // status variables survive; target 1 skips the Calc
  EXPECT_NE(s.vars.Find("after"), nullptr);
}

TEST(Interpreter, PCResetFromAHandlerRewritesTheMainFrame) {
  Scenario s;
  s.host.AddPage("main.vsb", "VarNew \"n\" type=1\nWait\n");
  // The handler still runs its Calc (n = 1). Main then continues in other.vsb, adding 100 for 101.
  s.host.AddPage("ev.vsb", "PCReset+ \"other.vsb\" target=0\nCalc+ {n = 1}\n");
  s.host.AddPage("other.vsb", "Calc+ {n = n + 100}\n");
  s.cm.Reset("main.vsb");
  s.Ticks(2);
  s.events.Post({"ev.vsb", {}, "b"});
  s.Ticks(2);
  EXPECT_EQ(s.Int("n"), 101);
  EXPECT_EQ(s.cm.CurrentPage()->FileName, "other.vsb");
}

TEST(Interpreter, DeleteStackRemovesOneFrameAndItsVariables) {
  Scenario s;
  s.host.AddPage("a.vsb", "Call+ \"b.vsb\" cond={TRUE}\n");
  s.host.AddPage("b.vsb", "VarNew+ \"lb\" type=1 scope=1\nCall+ \"c.vsb\" cond={TRUE}\n");
  s.host.AddPage("c.vsb", "VarNew+ \"lc\" type=1 scope=1\nWait\n");
  s.cm.Reset("a.vsb");
  s.cm.Step();
  ASSERT_EQ(s.cm.Depth(), 2);
  // At depth 2 the call passes the current depth and is refused. 1 removes b.vsb's level and its
  // variable "lb".
  EXPECT_FALSE(s.cm.DeleteStack(2));
  EXPECT_TRUE(s.cm.DeleteStack(1));  // the level b.vsb's variables belong to
  EXPECT_EQ(s.cm.Depth(), 1);
  EXPECT_EQ(s.vars.Find("lb"), nullptr);
  ASSERT_NE(s.vars.Find("lc"), nullptr);
  // c.vsb's variable moves down one level along with its frame.
  EXPECT_EQ(s.vars.Find("lc")->OwnerDepth(), 1);
}

TEST(Interpreter, PageCacheKeepsTenPagesBesidesTheCurrentOne) {
  Scenario s;
  std::string main;
  for (int i = 0; i < 15; ++i) {
    std::string name = "p" + std::to_string(i) + ".vsb";
    s.host.AddPage(name, "Label+ \"x\"\n");
    main += "Call+ \"" + name + "\" cond={TRUE}\n";
  }
  s.host.AddPage("main.vsb", main);
  s.cm.Reset("main.vsb");
  s.cm.Step();
  EXPECT_EQ(s.cm.CacheCount(), TCallMan::kCacheSize);
  EXPECT_EQ(s.cm.CurrentPage()->FileName, "main.vsb");
  // The most recent pages are served from the cache, the oldest were let go: with the files
  // gone, only cached pages can still be had.
  s.host.files.clear();
  for (int i = 6; i < 15; ++i) EXPECT_NO_THROW(s.cm.GetPage("p" + std::to_string(i) + ".vsb", false)) << i;
  EXPECT_NO_THROW(s.cm.GetPage("main.vsb", false));
  for (int i = 0; i < 6; ++i) EXPECT_THROW(s.cm.GetPage("p" + std::to_string(i) + ".vsb", false), Exception) << i;
}

}  // namespace
}  // namespace vell::test

namespace vell::test {
namespace {

TEST(Interpreter, TraceWritesOneLinePerCommandAndEvent) {
  LinesTrace trace;
  TraceScope scope(trace);
  {
    Scenario s;
    s.host.AddPage("p.vsb", "VarNew+ \"a\" type=1 line=10\nWait line=20\n");
    s.host.AddPage("ev.vsb", "Calc+ {a = 1} line=5\n");
    // The clock appears in each trace line as eight hex digits, here "00001234".
    Session().GameClock = 0x1234;
    s.cm.Reset("p.vsb");
    s.cm.Step();
    s.cm.Step();  // the waiting command is not traced again
    s.events.Post({"ev.vsb", {}, "x"});
    s.cm.Step();
  }
  const std::string& text = trace.text;
  EXPECT_EQ(text.rfind("00001234 : p.vsb(10)\n", 0), 0u) << text;
  EXPECT_NE(text.find("00001234 : p.vsb(20)"), std::string::npos) << text;
  EXPECT_NE(text.find(" : <Event>ev.vsb(5)"), std::string::npos) << text;
  // The waiting command is traced once, and once more when the handler has returned to it.
  size_t n = 0;
  // Counts every occurrence of the waiting command's trace entry.
  for (size_t at = text.find("p.vsb(20)"); at != std::string::npos; at = text.find("p.vsb(20)", at + 1)) ++n;
  EXPECT_EQ(n, 2u) << text;
}

}  // namespace
}  // namespace vell::test

namespace vell::test {
namespace {

// A counter the captureless display lambda can reach.
int g_display_calls = 0;

TEST(Interpreter, DisplayKindsGoToTheHostsDisplayLayer) {
  Scenario s;
  s.host.display = [](TCommand& c, TCallMan&, int32_t& pos) {
    // Returning false hands other kinds, here `ImgNew`, back to the interpreter.
    if (c.Kind() != ckObjDel) return false;
    ++g_display_calls;
    // `ObjDel` sits at position 1. Adding 2 moves on to position 3, so the `VarNew` for "skipped"
    // never runs.
    pos += 2;  // the layer decides where the scenario goes on
    return true;
  };
  s.host.AddPage("p.vsb", "ImgNew+ PR_NAME={\"a\"}\nObjDel+ {\"a\"}\nVarNew+ \"skipped\" type=1\nVarNew \"after\" type=1\n");
  s.cm.Reset("p.vsb");
  s.cm.Step();
  EXPECT_EQ(g_display_calls, 1);
  EXPECT_EQ(s.vars.Find("skipped"), nullptr);
  EXPECT_NE(s.vars.Find("after"), nullptr);
}

}  // namespace
}  // namespace vell::test
