// The command kinds: flow control, variables, waits, loops, requests to the project, and the
// records of the kinds whose work is done by the display layer, the history and the media.
#include <algorithm>

#include "player/scenario/callman.h"
#include "player/scenario/pages.h"
#include "player/core/globals.h"
#include "player/core/trace.h"

namespace vell {

namespace {

// Field positions follow the kind table.
enum { kCond = 0 };

// Only a condition that yields a value and is true counts as true; an expression that yields no
// value counts as false, the same as a false result.
bool CondTrue(TCommand&, TVellParser& e, TCallMan& cm) {
  bool b = false;
  return EvalFlag(e, cm.Vars(), b) && b;
}

// The position just past the last command, or 0 when there is no page.
int32_t EndOf(TPage* page) { return page ? page->Commands.Count() : 0; }

// ---------------------------------------------------------------- branches

class TComIf : public TCommand {
 public:
  using TCommand::TCommand;
  // pos moves past the If first, so a true condition simply falls into its block. Example: If at
  // indent 0 at position 3, commands 4-5 at indent 1, a false Elseif at 6, command 7 at indent 1,
  // Else at 8: the scan skips 4-5, steps to 7 at the Elseif, skips 7, and stops at 9, the Else's
  // first command.
  void Execute(TCallMan& cm, TPage*& page, int32_t& pos) override {
    ++pos;
    if (CondTrue(*this, Expr(kCond), cm)) return;
    // Skip the block: deeper commands are skipped; a shallower one ends the scan; at the same
    // depth a true Elseif or an Else opens its block, a false Elseif goes on to the next branch.
    TComList& list = page->Commands;
    // Running off the list leaves pos equal to Count.
    while (pos < list.Count()) {
      TCommand* c = list[pos];
      if (c->Indent > Indent) {
        ++pos;
        continue;
      }
      if (c->Indent < Indent) return;
      // A disabled Else or Elseif is not taken as a branch; it reaches the last return with pos on
      // it.
      if (c->Kind() == ckElse && !c->Disabled()) {
        ++pos;
        return;
      }
      // pos is moved past the Elseif before its condition is evaluated, so a true one leaves pos
      // at its first block command.
      if (c->Kind() == ckElseif && !c->Disabled()) {
        ++pos;
        bool b = false;
        if (EvalFlag(c->Field(kCond).Expr(), cm.Vars(), b) && b) return;
        // Its block is skipped like ours.
        continue;
      }
      // Any other command at the same depth ends the chain, and pos stays on it so it runs next.
      return;
    }
  }
};

// Reached after the previous branch ran: skip this branch's block.
void SkipBranch(TCommand& self, TPage* page, int32_t& pos) {
  // TComIf steps past the branches it picks, so an Elseif or Else only executes itself after the
  // branch above it ran to its end; each later branch in the chain then skips its own block the
  // same way.
  TComList& list = page->Commands;
  ++pos;
  while (pos < list.Count() && list[pos]->Indent > self.Indent) ++pos;
}

// Keeps the If's condition field but replaces Execute, because its condition is evaluated by the
// If's scan, not here.
class TComElseif : public TComIf {
 public:
  using TComIf::TComIf;
  void Execute(TCallMan&, TPage*& page, int32_t& pos) override { SkipBranch(*this, page, pos); }
};

class TComElse : public TCommand {
 public:
  using TCommand::TCommand;
  // Reports run-on whatever its stored byte says.
  bool RunOn() const override { return true; }
  void Execute(TCallMan&, TPage*& page, int32_t& pos) override { SkipBranch(*this, page, pos); }
};

// ---------------------------------------------------------------- labels and comments

class TComLabel : public TCommand {
 public:
  using TCommand::TCommand;
  // An exact, case-sensitive match on field 0.
  bool IsLabel(const std::string& name) const override { return Str(0) == name; }
};

// Inherits the label match on field 0, and always reports disabled and never run-on, whatever its
// stored bytes say.
class TComComment : public TComLabel {
 public:
  using TComLabel::TComLabel;
  bool RunOn() const override { return false; }
  bool Disabled() const override { return true; }
};

// ---------------------------------------------------------------- jumps and calls

// The page a jump or call names; an empty name means the current page.
std::string TargetPage(const std::string& name, TPage* page) {
  // Example: "" on page "a.pg" gives "a.pg"; a non-empty name is returned unchanged, and "" with
  // no page stays "".
  return name.empty() && page ? page->FileName : name;
}

class TComJump : public TCommand {
 public:
  using TCommand::TCommand;
  // Fields: 0 the page name, 1 the target position, 2 the condition. pos advances first, so a
  // false condition or a missing file goes on with the next command on the same page. The target
  // is a stored position, not a label lookup.
  void Execute(TCallMan& cm, TPage*& page, int32_t& pos) override {
    ++pos;
    if (!CondTrue(*this, Expr(2), cm)) return;
    std::string name = TargetPage(Str(0), page);
    if (!cm.Host().FileAvailable(name)) return Warn(name, FileMissingCause());
    page = cm.GetPage(name, true);
    pos = Int(1);
  }
};

class TComCall : public TCommand {
 public:
  using TCommand::TCommand;
  // The arguments are evaluated in the caller's variables before the switch. One that yields no
  // value is dropped, so later ones move down: with three arguments and a failing second, the
  // callee gets two. The frame records the caller's page, the position already past the Call, the
  // result variable name from field 2, and the caller's run-on flag, sender and arguments.
  void Execute(TCallMan& cm, TPage*& page, int32_t& pos) override {
    ++pos;
    if (!CondTrue(*this, Expr(3), cm)) return;
    std::string name = TargetPage(Str(0), page);
    if (!cm.Host().FileAvailable(name)) return Warn(name, FileMissingCause());
    std::vector<std::string> args;
    for (auto& e : Field(4).list) {
      std::string t;
      if (EvalText(e.Expr(), cm.Vars(), t)) args.push_back(std::move(t));
    }
    TPage* callee = cm.GetPage(name, true);
    auto f = std::make_unique<TStack>();
    f->PageName = page ? page->FileName : std::string();
    f->Position = pos;
    f->ResultVar = Str(2);
    f->RunOn = cm.RunOnFlag();
    f->Sender = cm.Sender();
    f->Args = cm.Args();
    // A result holder is made only for result kinds in the PT_INT to PT_STR range; otherwise the
    // frame has none.
    if (callee->ResultKind >= PT_INT && callee->ResultKind <= PT_STR)
      f->Holder = CreateParam(callee->ResultKind, &cm.Vars());
    // When the push is refused, pos is already past the Call, the page stays as it was, and the
    // evaluated arguments are discarded.
    if (!cm.Push(std::move(f))) return;
    cm.Args() = std::move(args);
    page = callee;
    pos = Int(1);
  }
};

class TComExit : public TCommand {
 public:
  using TCommand::TCommand;
  // A true condition sends pos past the last command; a false one moves on.
  void Execute(TCallMan& cm, TPage*& page, int32_t& pos) override {
    if (CondTrue(*this, Expr(kCond), cm)) pos = EndOf(page);
    else ++pos;
  }
};

class TComBreak : public TComExit {
 public:
  using TComExit::TComExit;
  // Field 1 is the target position, and a negative one means the end of the page. Example: -1 on a
  // page of 12 commands gives 12.
  void Execute(TCallMan& cm, TPage*& page, int32_t& pos) override {
    if (!CondTrue(*this, Expr(kCond), cm)) {
      ++pos;
      return;
    }
    pos = Int(1) < 0 ? EndOf(page) : Int(1);
  }
};

class TComContinue : public TComExit {
 public:
  using TComExit::TComExit;
  void Execute(TCallMan& cm, TPage*& page, int32_t& pos) override {
    // Same targets as Break; the advance only matters when the condition is false.
    ++pos;
    if (CondTrue(*this, Expr(kCond), cm)) pos = Int(1) < 0 ? EndOf(page) : Int(1);
  }
};

// ---------------------------------------------------------------- waits

class TComWait : public TCommand {
 public:
  using TCommand::TCommand;
  // A time that yields no value stays 0, which means no timed end. skip_ = 1 makes the first
  // execute after Start not count any time. The lock comes from field 2 and stays false when it
  // yields no value.
  void Start(TCallMan& cm) override {
    time_ = 0;
    EvalInt(Expr(1), cm.Vars(), time_);
    skip_ = 1;
    lock_ = false;
    EvalFlag(Expr(2), cm.Vars(), lock_);
  }
  // An empty condition counts as true and keeps the wait; only a condition that yields false ends
  // it. Example: time 100, tick delta 30: execute 1 uses up the skip, then 70, 40 and 10 remain,
  // and execute 5 reaches -20 and advances. With time 0 it waits until the condition turns false.
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    bool b = true;
    if (!ExprEmpty(Expr(kCond)) && EvalFlag(Expr(kCond), cm.Vars(), b) && !b) {
      ++pos;
      return;
    }
    if (time_ != 0) {
      if (skip_ > 0) {
        --skip_;
      } else {
        time_ -= Session().TickDelta;
        if (time_ <= 0) {
          ++pos;
          return;
        }
      }
    }
    // Each execute that stays on the command clears the call manager's run-on flag.
    cm.SetRunOnFlag(false);
  }
  bool BlocksEvents() const override { return lock_; }
  bool Yields() const override { return true; }
  // The tag, time, skip and lock are written in this order, and LoadState reads them back in the
  // same order.
  void SaveState(TStream& s) override {
    WriteStateTag(s);
    WriteInt(s, time_);
    WriteInt(s, skip_);
    WriteByte(s, lock_);
  }
  void LoadState(TStream& s) override {
    int32_t tag = ReadStateTag(s);
    time_ = ReadInt(s);
    skip_ = ReadInt(s);
    // State without a tag or with a tag below 100 has no lock byte, so lock_ keeps the value it
    // had.
    if (tag >= 100) lock_ = ReadByte(s) != 0;
  }

 private:
  int32_t time_ = 0;
  int32_t skip_ = 1;
  bool lock_ = false;
};

// Has no Execute of its own, so it uses TCommand's; it always yields and never reports run-on.
class TComDoEvent : public TCommand {
 public:
  using TCommand::TCommand;
  bool RunOn() const override { return false; }
  bool Yields() const override { return true; }
};

// ---------------------------------------------------------------- variables

class TComCalc : public TCommand {
 public:
  using TCommand::TCommand;
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    ++pos;
    // Field 0 is run only for its effects on the variables, and its result is ignored.
    if (!ExprEmpty(Expr(0))) Expr(0).Execute(cm.Vars());
  }
};

class TComVarNew : public TCommand {
 public:
  using TCommand::TCommand;
  // The name, kind (field 1) and scope (field 3) are passed to Declare, with the two numbers cut
  // to one byte. pos advances before the initial value, so a missing variable or an empty field 2
  // just moves on.
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    uint8_t kind = static_cast<uint8_t>(Int(1));
    uint8_t scope = static_cast<uint8_t>(Int(3));
    TParamCollectionItem* v = cm.Vars().Declare(Str(0), kind, scope);
    ++pos;
    if (!v || ExprEmpty(Expr(2))) return;
    TVellParser& e = Expr(2);
    e.Execute(cm.Vars());
    TCustomParam* r = e.Result();
    if (!r || !v->Value()) return;
    // The result is converted to the declared kind; any other kind keeps the value Declare gave
    // it.
    switch (v->Kind()) {
      case PT_INT: v->Value()->SetInt(r->AsInt()); break;
      case PT_FLOAT: v->Value()->SetFloat(r->AsFloat()); break;
      case PT_BOOL: v->Value()->SetFlag(r->AsFlag()); break;
      case PT_STR: v->Value()->SetStr(r->AsStr()); break;
      default: break;
    }
  }
};

class TComVarDel : public TCommand {
 public:
  using TCommand::TCommand;
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    ++pos;
    // An unknown name is ignored, and a system variable is never removed.
    if (TParamCollectionItem* v = cm.Vars().Find(Str(0))) {
      if (!v->IsSystem()) cm.Vars().Remove(v);
    }
  }
};

// ---------------------------------------------------------------- loops

class TComWhile : public TCommand {
 public:
  using TCommand::TCommand;
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    // A true condition enters the body; otherwise pos jumps to the stored position in field 1.
    if (CondTrue(*this, Expr(kCond), cm)) ++pos;
    else pos = Int(1);
  }
};

// Adds nothing to TCommand; it is only the base of the loop helpers below.
class TComRuntime : public TCommand {
 public:
  using TCommand::TCommand;
};

class TComWhileInit : public TComRuntime {
 public:
  using TComRuntime::TComRuntime;
  bool RunOn() const override { return true; }
  // Runs the init expression in field 0 once and moves on; it always reports run-on.
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    ++pos;
    if (!ExprEmpty(Expr(0))) Expr(0).Execute(cm.Vars());
  }
};

class TComWhileLoop : public TComWhileInit {
 public:
  using TComWhileInit::TComWhileInit;
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    // The jump back to field 1 is set first, then the step expression in field 0 runs.
    pos = Int(1);
    if (!ExprEmpty(Expr(0))) Expr(0).Execute(cm.Vars());
  }
};

// ---------------------------------------------------------------- requests to the project

class TComGameSave : public TCommand {
 public:
  using TCommand::TCommand;
  bool RunOn() const override { return false; }
  // A slot or title that yields no value is sent as 0 or "". Fields 1 and 2 go to the host as
  // stored, and the host does the saving.
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    ++pos;
    int32_t slot = 0;
    EvalInt(Expr(0), cm.Vars(), slot);
    std::string title;
    EvalText(Expr(3), cm.Vars(), title);
    cm.Host().RequestSave(slot, title, Str(1), Int(2));
  }
};

class TComGameLoad : public TCommand {
 public:
  using TCommand::TCommand;
  bool RunOn() const override { return false; }
  // A slot that yields no value is requested as 0.
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    ++pos;
    int32_t slot = 0;
    EvalInt(Expr(0), cm.Vars(), slot);
    cm.Host().RequestLoad(slot);
  }
};

class TComPCReset : public TCommand {
 public:
  using TCommand::TCommand;
  // Field 0 is the page, field 1 the position, and a non-zero field 2 picks the full reset.
  void Execute(TCallMan& cm, TPage*& page, int32_t& pos) override {
    TParamCollection& vars = cm.Vars();
    const std::string name = Str(0);
    int32_t target = Int(1);
    if (Int(2) != 0) {
      // Everything back to the page: locals of every level go, started commands of the
      // non-handler frames are cut short.
      for (int32_t d = cm.Depth(); d >= 0; --d) vars.DropLevel(d);
      // Only frames without a sender that have started are aborted. A failure for one frame is
      // only warned about, so the reset still happens.
      for (int32_t i = cm.Depth() - 1; i >= 0; --i) {
        TStack& f = cm.Frame(i);
        if (!f.Sender.empty() || !f.Started) continue;
        try {
          TPage* p = cm.GetPage(f.PageName, false);
          if (f.Position >= 0 && f.Position < p->Commands.Count()) p->Commands[f.Position]->Abort(cm);
        } catch (const std::exception& e) {
          Warn(std::string(), Format("a command of a frame it drops is not cut short: %s", e.what()));
        }
      }
      cm.Reset(name);
      page = cm.CurrentPage();
      pos = target;
      // The full reset clears all events, while the partial one below only drops the pending ones.
      cm.Events().Clear();
      return;
    }
    vars.DropLevel(cm.Depth());
    // h is the lowest frame with a sender. With none and a non-zero mode, every frame counts as
    // below it.
    int32_t h = -1;
    for (int32_t i = 0; i < cm.Depth(); ++i)
      if (!cm.Frame(i).Sender.empty()) {
        h = i;
        break;
      }
    if (h < 0 && cm.Mode() != 0) h = cm.Depth();
    bool rewritten = false;
    // The frames below h have no sender, so this rewrites only frame h-1. Example: depth 3 with a
    // sender on frame 2 rewrites frame 1 to resume at the target page and position, and drops its
    // variable level; the current command then advances.
    for (int32_t i = h - 1; i >= 0; --i) {
      TStack& f = cm.Frame(i);
      if (!f.Sender.empty()) continue;
      vars.DropLevel(i);
      f.PageName = name;
      f.Position = target;
      f.Started = 0;
      f.ResultVar.clear();
      f.Args.clear();
      f.State.reset();
      rewritten = true;
      break;
    }
    if (rewritten) {
      ++pos;
    } else {
      // With no frame to rewrite (no sender and mode 0, or a sender on frame 0), control jumps to
      // the target page and position at once.
      page = cm.GetPage(name, true);
      pos = target;
    }
    cm.Events().DropPending();
  }
};

class TComReset : public TComPCReset {
 public:
  using TComPCReset::TComPCReset;
  // Replaces the inherited Execute completely: the host world, all variables and the call manager
  // are reset, then control starts on page field 0 at position field 1.
  void Execute(TCallMan& cm, TPage*& page, int32_t& pos) override {
    cm.Host().ResetWorld();
    cm.Vars().Reset();
    cm.Reset(Str(0));
    page = cm.CurrentPage();
    pos = Int(1);
  }
};

class TComTerminate : public TCommand {
 public:
  using TCommand::TCommand;
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    // pos advances before the host is asked to end.
    ++pos;
    cm.Host().Terminate();
  }
};

// ---------------------------------------------------------------- display-layer kinds
//
// The records below are read whole so that every page loads. Their work belongs to the
// display object model: creation commands go to its registry (ApplyCreationProperties in the
// fixed creation order), the others to the named object, the message history or the media.
// Until that layer is linked they only advance.

// A command whose work the display layer does (when the host has one).
class TComDisplay : public TCommand {
 public:
  using TCommand::TCommand;
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    // The host gets pos and reports whether it handled the command; when it did, pos is left as
    // the host set it, otherwise the command only advances.
    if (cm.Host().DisplayCommand(*this, cm, pos)) return;
    ++pos;
  }
};

class TComComponent : public TComDisplay {
 public:
  using TComDisplay::TComDisplay;
  // The expression of a property, or nullptr when the page's set leaves it out.
  TVellParser* Property(int32_t id) {
    // A linear scan of the props of field 0, returning the first match.
    for (auto& [pid, e] : Field(0).props)
      if (pid == id) return &e.Expr();
    return nullptr;
  }
};

class TComControl : public TComComponent {
 public:
  using TComComponent::TComComponent;
};

class TComTimer : public TComComponent {
 public:
  using TComComponent::TComComponent;
};

class TComSound : public TComComponent {
 public:
  using TComComponent::TComComponent;
};

class TComCabinet : public TComComponent {
 public:
  using TComComponent::TComComponent;
};

// Flip, TextIns and MovieStop last over ticks: their running state lives here, their work is
// the display layer's (through the host). Without one they take their lock and advance.
class TComLasting : public TCommand {
 public:
  // lock_field is the index of the kind's lock field: 9 for Flip, 4 for TextIns and 3 for
  // MovieStop, as set in NewCommand.
  TComLasting(TComList* list, uint8_t kind, size_t lock_field) : TCommand(list, kind), lock_field_(lock_field) {}
  void Start(TCallMan& cm) override {
    // The state is cleared on each start so nothing carries over from an earlier run; the lock is
    // evaluated before the host fills in the rest.
    st_ = TLastingState{};
    EvalFlag(Expr(lock_field_), cm.Vars(), st_.Lock);
    cm.Host().LastingStart(*this, st_, cm);
  }
  bool BlocksEvents() const override { return st_.Lock; }
  // Flip: the time expression gave a value above 0; the others: they wait for their object.
  bool Yields() const override { return st_.Wait; }
  void Execute(TCallMan& cm, TPage*&, int32_t& pos) override {
    // True from the host keeps the command running and clears run-on; false ends it.
    if (cm.Host().LastingExecute(*this, st_, cm)) {
      cm.SetRunOnFlag(false);
      return;
    }
    ++pos;
  }
  void Abort(TCallMan& cm) override {
    // Only Flip has abort work for the host.
    if (Kind() == ckFlip) cm.Host().LastingAbort(*this, st_, cm);
  }
  void SaveState(TStream& s) override {
    WriteStateTag(s);
    // Flip saves its lock and hide-old flag; the others save the object name, the wait flag and
    // the lock. LoadState reads them in the same order.
    if (Kind() == ckFlip) {
      WriteByte(s, st_.Lock);
      WriteByte(s, st_.HideOld);
    } else {
      WriteString(s, st_.Object);
      WriteByte(s, st_.Wait);
      WriteByte(s, st_.Lock);
    }
  }
  void LoadState(TStream& s) override {
    int32_t tag = ReadStateTag(s);
    if (Kind() == ckFlip) {
      // Back from an event handler a running flip goes on where it was. Otherwise (a loaded
      // game) the screens were saved as they were: the flip ends on its next execute.
      if (st_.Phase == 0 || st_.Finish) {
        st_ = TLastingState{};
        st_.Finish = true;
      }
      if (tag >= 100) {
        st_.Lock = ReadByte(s) != 0;
        st_.HideOld = ReadByte(s) != 0;
      }
      return;
    }
    st_ = TLastingState{};
    st_.Object = ReadString(s);
    st_.Wait = ReadByte(s) != 0;
    // For an integer tag this is the same test as >= 100: untagged data has no lock byte.
    if (tag > 99) st_.Lock = ReadByte(s) != 0;
  }

 private:
  size_t lock_field_;
  TLastingState st_;
};

}  // namespace

std::unique_ptr<TCommand> NewCommand(TComList* list, uint8_t kind) {
  // The high bit is masked off, so 0x85 builds a Call with kind 5. Every code from 0 to 60 has a
  // class here, and 61-127 reach the default.
  uint8_t k = kind & 0x7F;
  switch (k) {
    case ckIf: return std::make_unique<TComIf>(list, k);
    case ckElseif: return std::make_unique<TComElseif>(list, k);
    case ckElse: return std::make_unique<TComElse>(list, k);
    case ckLabel: return std::make_unique<TComLabel>(list, k);
    case ckJump: return std::make_unique<TComJump>(list, k);
    case ckCall: return std::make_unique<TComCall>(list, k);
    case ckExit: return std::make_unique<TComExit>(list, k);
    case ckWait: return std::make_unique<TComWait>(list, k);
    case ckFlip: return std::make_unique<TComLasting>(list, k, 9);
    case ckCalc: return std::make_unique<TComCalc>(list, k);
    case ckVarNew: return std::make_unique<TComVarNew>(list, k);
    case ckVarDel: return std::make_unique<TComVarDel>(list, k);
    case ckTextIns: return std::make_unique<TComLasting>(list, k, 4);
    case ckMovieStop: return std::make_unique<TComLasting>(list, k, 3);
    case ckComment: return std::make_unique<TComComment>(list, k);
    case ckWhile: return std::make_unique<TComWhile>(list, k);
    case ckWhileInit: return std::make_unique<TComWhileInit>(list, k);
    case ckWhileLoop: return std::make_unique<TComWhileLoop>(list, k);
    case ckBreak: return std::make_unique<TComBreak>(list, k);
    case ckContinue: return std::make_unique<TComContinue>(list, k);
    case ckGameSave: return std::make_unique<TComGameSave>(list, k);
    case ckGameLoad: return std::make_unique<TComGameLoad>(list, k);
    case ckPCReset: return std::make_unique<TComPCReset>(list, k);
    case ckReset: return std::make_unique<TComReset>(list, k);
    case ckTerminate: return std::make_unique<TComTerminate>(list, k);
    case ckDoEvent: return std::make_unique<TComDoEvent>(list, k);
    case ckTimer: return std::make_unique<TComTimer>(list, k);
    case ckSound: return std::make_unique<TComSound>(list, k);
    case ckSaveCabinet:
    case ckLoadCabinet: return std::make_unique<TComCabinet>(list, k);
    case ckBoxNew: case ckImgNew: case ckMesNew: case ckMovie: case ckCinema: case ckCaption: case ckMenu:
    case ckButton: case ckParticleNew: case ckFireNew: case ckEditNew: case ckMemoNew: case ckMapImgNew:
    case ckWaveNew: case ckTileNew: case ckSliderNew: case ckScrollbarNew: case ckGaugeNew: case ckCGCaption:
    case ckPrevMenuNew:
      return std::make_unique<TComControl>(list, k);
    case ckGetProp: case ckSetProp: case ckObjDel: case ckClrHist: case ckMenuClose: case ckTextClr:
    case ckCallHist: case ckClrRead: case ckMediaPlay: case ckPropMotion: case ckFormatHist:
      return std::make_unique<TComDisplay>(list, k);
    default:
      throw Exception(SJ("不正なコマンド"));
  }
}

}  // namespace vell
