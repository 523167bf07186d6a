// The flip command: optional snapshot and object moves at its start, then a transition that
// runs on the game clock while the command stays on its position, then the base switch.
#include "player/scenario/pages_flip.h"

#include <algorithm>

#include "player/scenario/callman.h"
#include "player/scenario/pages.h"
#include "player/core/globals.h"

namespace vell {

namespace {

IFlipScreen* g_flip_screen = nullptr;

// Field positions of the record.
enum { kKind, kTime, kReverse, kKeep, kNames, kHideOld, kParam1, kParam2, kSource, kLock };

// Appends each non-empty line of text to out, splitting at CR, LF or CRLF. The loop runs up to i
// == size so that the last piece is pushed too. For "a\r\nb\n\nc", the CRLF is skipped as one
// break and the blank line adds nothing, giving a, b, c.
void SplitLines(const std::string& text, std::vector<std::string>& out) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    if (i > start) out.push_back(text.substr(start, i - start));
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

class TComFlip : public TCommand {
 public:
  using TCommand::TCommand;

  // Reads the record's fields. A missing or non-positive time leaves positive_ false and time_ at
  // 1; for example, t = -5 gives time_ 1. When keep is given, a positive time first snapshots the
  // screen, and a non-positive time makes the first Execute finish the flip. In both cases the
  // objects are then moved.
  void Start(TCallMan& cm) override {
    TParamCollection& vars = cm.Vars();
    kind_ = 0;
    EvalInt(Expr(kKind), vars, kind_);
    // Kinds above 38 fall back to kind 0.
    if (kind_ > 38) kind_ = 0;
    int32_t t = 0;
    const bool has_time = EvalInt(Expr(kTime), vars, t);
    positive_ = has_time && t > 0;
    time_ = has_time ? std::max(t, 1) : 1;
    lock_ = false;
    EvalFlag(Expr(kLock), vars, lock_);
    hide_old_ = false;
    EvalFlag(Expr(kHideOld), vars, hide_old_);
    bool reverse = false;
    EvalFlag(Expr(kReverse), vars, reverse);
    std::vector<std::string> names;
    for (auto& e : Field(kNames).list) {
      std::string text;
      if (EvalText(e.Expr(), vars, text)) SplitLines(text, names);
    }
    phase_ = 0;
    finish_now_ = false;
    IFlipScreen* screen = FlipScreen();
    int32_t keep = 0;
    if (EvalInt(Expr(kKeep), vars, keep)) {
      if (positive_) {
        if (screen) screen->MakeSnapshot();
      } else {
        finish_now_ = true;
      }
      // Keep 1 moves the objects named in names; any other value moves the objects that are not
      // named.
      if (screen) screen->MoveToOtherBase(keep == 1, names);
    }
    if (finish_now_ || !screen) return;
    int32_t p1 = 0, p2 = 0;
    const bool has_p1 = EvalInt(Expr(kParam1), vars, p1);
    const bool has_p2 = EvalInt(Expr(kParam2), vars, p2);
    std::string source;
    const bool has_source = EvalText(Expr(kSource), vars, source);
    // Kind 0 (and any kind without a transition) switches at once.
    if (!screen->StartTransition(kind_, time_, reverse, has_p1 ? &p1 : nullptr, has_p2 ? &p2 : nullptr,
                                 has_source ? &source : nullptr))
      finish_now_ = true;
  }

  // Runs on each step until the flip ends. The first call only moves to phase 1. The second call
  // records the clock start. Later calls advance the transition by the elapsed time. Each of these
  // returns with pos unchanged. For example, with time_ 500 started at clock 1000, a call at 1200
  // advances by 200, and a call at 1500 finishes and moves pos on.
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    IFlipScreen* screen = FlipScreen();
    // A transition that is not there any more (a game loaded in the middle of the flip)
    // ends the flip with the screen switched.
    if (!finish_now_ && (!screen || !screen->TransitionRunning())) finish_now_ = true;
    if (!finish_now_) {
      if (phase_ == 0) {
        phase_ = 1;
        cm.SetRunOnFlag(false);
        return;
      }
      if (phase_ == 1) {
        start_ = GameClock;
        phase_ = 2;
        cm.SetRunOnFlag(false);
        return;
      }
      const int32_t elapsed = GameClock - start_;
      if (elapsed < time_) {
        screen->AdvanceTransition(elapsed);
        cm.SetRunOnFlag(false);
        return;
      }
    }
    Finish(false);
    ++pos;
  }

  // An aborted flip passes cabinets_too, so hide_old deletes cabinets as well; a normal end does
  // not.
  void Abort(TCallMan&) override { Finish(true); }
  bool Yields() const override { return positive_; }
  bool BlocksEvents() const override { return lock_; }

  // Saves only the two flags. The phase, clock start and time are left out.
  void SaveState(TStream& s) override {
    WriteStateTag(s);
    WriteByte(s, lock_);
    WriteByte(s, hide_old_);
  }
  void LoadState(TStream& s) override {
    // A tag below 100 leaves both flags as they were.
    if (ReadStateTag(s) >= 100) {
      lock_ = ReadByte(s) != 0;
      hide_old_ = ReadByte(s) != 0;
    }
  }

 private:
  // Clears finish_now_ and the phase so the same command can run again from Start.
  void Finish(bool cabinets_too) {
    finish_now_ = false;
    phase_ = 0;
    if (IFlipScreen* screen = FlipScreen()) screen->FinishFlip(hide_old_, cabinets_too);
  }

  int32_t kind_ = 0;
  int32_t time_ = 1;
  bool positive_ = false;
  bool lock_ = false;
  bool hide_old_ = false;
  bool finish_now_ = false;
  int phase_ = 0;
  int32_t start_ = 0;
};

}  // namespace

void SetFlipScreen(IFlipScreen* screen) { g_flip_screen = screen; }
IFlipScreen* FlipScreen() { return g_flip_screen; }

std::unique_ptr<TCommand> NewFlipCommand(TComList* list, uint8_t kind) { return std::make_unique<TComFlip>(list, kind); }

}  // namespace vell
