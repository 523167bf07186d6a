// The warning channel: how a warning line is made, that each cause is told once, and that the
// interpreter tells where the game went on after a fault (the page, the command, the file).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "player/core/trace.h"
#include "scenario_test_util.h"

namespace vell::test {
namespace {

TEST(Warnings, LinesLeaveOutWhatIsNotKnown) {
  struct Case {
    TWarnPlace place;
    const char* file;
    const char* expect;
  } cases[] = {
      {{"start.vsb", 3, "ImgNew"}, "a.qil", "warning: start.vsb #3 ImgNew: a.qil: gone"},
      {{"start.vsb", 3, ""}, "", "warning: start.vsb #3: gone"},
      {{"start.vsb", -1, ""}, "a.qil", "warning: start.vsb: a.qil: gone"},
      {{}, "a.qil", "warning: a.qil: gone"},
      {{}, "", "warning: gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWarning("warning", c.place, c.file, "gone"), c.expect);
}

class PlaceOf : public IWarnPlaceSource {
 public:
  explicit PlaceOf(TWarnPlace p) : p_(std::move(p)) {}
  TWarnPlace WarnPlace() const override { return p_; }

 private:
  TWarnPlace p_;
};

TEST(Warnings, EachCauseIsToldOnceAndTheCommandInForceNamesIt) {
  LinesTrace trace;
  TraceScope scope(trace);
  Warn("a.qil", "gone");
  {
    PlaceOf outer({"p.vsb", 1, "ImgNew"});
    TWarnPlaceScope in_outer(&outer);
    Warn("a.qil", "gone");
    Warn("a.qil", "gone");  // the same cause: not again
    {
      PlaceOf inner({"q.vsb", 0, "Sound"});
      TWarnPlaceScope in_inner(&inner);
      Warn("b.ogg", "gone");
    }
    Warn("b.ogg", "gone");  // the outer command again
    ReportScriptError(CurrentWarnPlace(), "Division by zero");
  }
  Warn("a.qil", "gone");  // outside every command, as the first one
  EXPECT_EQ(trace.errors, (std::vector<std::string>{"warning: a.qil: gone", "warning: p.vsb #1 ImgNew: a.qil: gone",
                                                    "warning: q.vsb #0 Sound: b.ogg: gone",
                                                    "warning: p.vsb #1 ImgNew: b.ogg: gone",
                                                    "script error: p.vsb #1 ImgNew: Division by zero"}));
}

TEST(Warnings, ACauseThatChangesEveryTickCannotFillTheMemory) {
  LinesTrace trace;
  TraceScope scope(trace);
  for (size_t i = 0; i < ITrace::kMaxCauses + 50; ++i) Warn(std::string(), "tick " + std::to_string(i));
  ASSERT_EQ(trace.errors.size(), ITrace::kMaxCauses + 1);
  EXPECT_EQ(trace.errors.back(), "warning: too many different warnings; the rest are not shown");
}

// The bytes of a page cut after its version and part of its header.
std::string DamagedPage() { return PageBytes("Wait\n").substr(0, 7); }

// Faults the interpreter goes on after: each is told once (the scenario runs on for ticks),
// naming the page and command where there is one and the file it was reading.
TEST(Warnings, TheInterpreterTellsWhereItWentOnAfterAFault) {
  struct Case {
    const char* what;
    std::function<void(Scenario&)> setup;  // p.vsb, which starts, and what it reaches
    std::vector<std::string> expect;
    std::function<void(Scenario&)> started = nullptr;  // once p.vsb runs
  } cases[] = {
      {"a call of a missing page",
       [](Scenario& s) { s.host.AddPage("p.vsb", "Call+ \"nothere.vsb\" cond={TRUE}\nWait\n"); },
       {"warning: p.vsb #0 Call: nothere.vsb: " + SJ("ファイルがありません")}},
      {"a jump to a missing page",
       [](Scenario& s) {
         s.host.AddPage("p.vsb", "Label \"top\"\nJump+ \"nothere.vsb\" cond={TRUE}\nWait time={16}\n"
                                 "Jump+ \"p.vsb\" target=:top cond={TRUE}\n");
       },
       {"warning: p.vsb #1 Jump: nothere.vsb: " + SJ("ファイルがありません")}},
      {"a call of a damaged page names the damaged page",
       [](Scenario& s) {
         s.host.AddPage("p.vsb", "Call+ \"bad.vsb\" cond={TRUE}\nWait\n");
         s.host.files["bad.vsb"] = DamagedPage();
       },
       {"script error: p.vsb #0 Call: bad.vsb:Stream read error"}},
      {"a page of a newer version is left empty",
       [](Scenario& s) {
         s.host.AddPage("p.vsb", "Call+ \"new.vsb\" cond={TRUE}\nWait\n");
         std::string page = PageBytes("Wait\n");
         page[3] = 0x7F;  // version 0x7F0000xx
         s.host.files["new.vsb"] = page;
       },
       {"warning: p.vsb #0 Call: new.vsb: page version " + std::to_string(0x7F000000 | static_cast<uint8_t>(PageBytes("Wait\n")[0])) +
        " is newer than this player reads; the page is left empty"}},
      {"a result that cannot be assigned back",
       [](Scenario& s) {
         s.host.AddPage("p.vsb", "Call+ \"q.vsb\" cond={TRUE} result=\"nosuch[1]\"\nWait\n");
         s.host.AddPage("q.vsb", "page result=1\nCalc+ {@Result = 5}\n");
       },
       {"warning: p.vsb #0 Call: the result cannot be assigned to nosuch[1]: \"nosuch\"" + SJ(" 変数がありません")}},
      {"an event whose handler page is missing waits",
       [](Scenario& s) {
         s.host.AddPage("p.vsb", "Wait\n");
         s.events.Post({"ev\\gone.vsb", {}, "btn"});
       },
       {"warning: ev\\gone.vsb: the handler of an event of \"btn\" waits: " + SJ("ファイルがありません")}},
      {"an event whose handler page is damaged is dropped",
       [](Scenario& s) {
         s.host.AddPage("p.vsb", "Wait\n");
         s.host.files["bad.vsb"] = DamagedPage();
         s.events.Post({"bad.vsb", {}, "btn"});
         s.events.Post({"bad.vsb", {}, "btn"});
       },
       {"warning: an event of \"btn\" is dropped, its handler cannot be read: bad.vsb:Stream read error"}},
      {"a page that cannot be read again on return",
       [](Scenario& s) {
         // q.vsb waits, then calls ten pages: p.vsb leaves the cache and is damaged meanwhile.
         s.host.AddPage("p.vsb", "Call+ \"q.vsb\" cond={TRUE}\nWait\n");
         std::string q = "Wait time={32}\n";
         for (int i = 0; i < 10; ++i) {
           s.host.AddPage("r" + std::to_string(i) + ".vsb", "Label+ \"x\"\n");
           q += "Call+ \"r" + std::to_string(i) + ".vsb\" cond={TRUE}\n";
         }
         s.host.AddPage("q.vsb", q);
       },
       {"warning: q.vsb: the page to return to cannot be read, the scenario stops: p.vsb:Stream read error"},
       [](Scenario& s) { s.host.files["p.vsb"] = DamagedPage(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinesTrace trace;
    TraceScope scope(trace);
    Scenario s;
    c.setup(s);
    s.cm.Reset("p.vsb");
    if (c.started) c.started(s);
    s.Ticks(20);
    EXPECT_EQ(trace.errors, c.expect);
  }
}

}  // namespace
}  // namespace vell::test
