/*
 * Runs scenario pages one command at a time and keeps the call stack, the nesting of events and
 * the saved form of both. TEventQueue marks each event with a level: 0 means pending, and a
 * positive level is the dispatch depth that took it. TCallMan caches loaded pages and executes the
 * command at page_/pos_ through RunOne. It pushes a TStack frame when an event handler or Resume
 * interrupts, and pops the frame when the page ends. Step drives a state machine in mode_ that
 * interleaves the main scenario with nested handlers. Save and Load keep the position, frames and
 * event level in one fixed order.
 */
#include "player/scenario/callman.h"

#include <algorithm>

#include "common/hash.h"
#include "player/params/params_parser.h"
#include "player/core/globals.h"
#include "player/core/trace.h"

namespace vell {

// ---------------------------------------------------------------- event queue

bool TEventQueue::Peek(TVellEvent& out) {
  // Returns the first pending event in queue order, skipping events that were already taken.
  for (auto& e : items_)
    if (e.Level == 0) {
      out = e;
      return true;
    }
  return false;
}

// Marks the same event Peek returns, so the queue must not change between the two calls.
void TEventQueue::Take(int32_t level) {
  for (auto& e : items_)
    if (e.Level == 0) {
      e.Level = level;
      return;
    }
}

void TEventQueue::DropNext() {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->Level == 0) {
      items_.erase(it);
      return;
    }
}

void TEventQueue::Acknowledge(int32_t level) {
  // Drops every event taken at exactly this level. Pending events and events at other levels stay.
  std::erase_if(items_, [level](const TVellEvent& e) { return e.Level == level; });
}

void TEventQueue::DropPending() {
  std::erase_if(items_, [](const TVellEvent& e) { return e.Level == 0; });
}

bool TEventQueue::HasPending() {
  if (items_.empty()) return false;  // the common case, without walking the queue
  for (auto& e : items_)
    if (e.Level == 0) return true;
  return false;
}

size_t TEventQueue::PendingCount() const {
  return static_cast<size_t>(std::count_if(items_.begin(), items_.end(), [](auto& e) { return e.Level == 0; }));
}

// ---------------------------------------------------------------- frames

void TStack::Clear() {
  // Resets every field, including the owned state and holder, so a reused frame carries nothing
  // over.
  PageName.clear();
  Position = 0;
  Started = 0;
  RunOn = 0;
  ResultVar.clear();
  Args.clear();
  Sender.clear();
  State.reset();
  Holder.reset();
}

namespace {

void WriteStrings(TStream& s, const std::vector<std::string>& v) {
  WriteInt(s, static_cast<int32_t>(v.size()));
  for (auto& x : v) WriteString(s, x);
}

std::vector<std::string> ReadStrings(TStream& s) {
  // The count passes through CheckedCount with 4 as the smallest size of one string before it
  // sizes the reserve.
  int32_t n = s.CheckedCount(ReadInt(s), 4);
  std::vector<std::string> v;
  v.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v.push_back(ReadString(s));
  return v;
}

}  // namespace

// The field order must match Load. The state is written with a length prefix (0 when there is
// none), and the holder with its kind byte first (0 when there is none).
void TStack::Save(TStream& s) const {
  WriteString(s, PageName);
  WriteInt(s, Position);
  WriteByte(s, Started);
  WriteByte(s, RunOn);
  WriteString(s, ResultVar);
  WriteStrings(s, Args);
  WriteString(s, Sender);
  if (State) {
    WriteInt(s, static_cast<int32_t>(State->Size()));
    s.WriteBuffer(State->Memory(), State->Size());
  } else {
    WriteInt(s, 0);
  }
  if (Holder) {
    WriteByte(s, Holder->Kind());
    Holder->SaveToStream(s);
  } else {
    WriteByte(s, 0);
  }
}

void TStack::Load(TStream& s, TParamCollection& vars) {
  // Clear runs first, so State and Holder stay empty when the stream holds 0 for them.
  Clear();
  PageName = ReadString(s);
  Position = ReadInt(s);
  Started = ReadByte(s);
  RunOn = ReadByte(s);
  ResultVar = ReadString(s);
  Args = ReadStrings(s);
  Sender = ReadString(s);
  int32_t size = s.CheckedCount(ReadInt(s), 1);
  if (size > 0) {
    State = std::make_unique<TMemoryStream>();
    State->SetSize(size);
    s.ReadBuffer(State->Memory(), size);
    State->SetPosition(0);
  }
  uint8_t kind = ReadByte(s);
  if (kind != 0) {
    // A non-zero kind recreates the holder bound to vars, which then reads its own data.
    Holder = CreateParam(kind, &vars);
    Holder->LoadFromStream(s);
  }
}

// ---------------------------------------------------------------- call manager

TCallMan::TCallMan(TParamCollection& vars, IScenarioHost& host, IEventQueue& events)
    : vars_(vars), host_(host), events_(events) {}

TCallMan::~TCallMan() {
  // page_ is cleared before the pages it points into are destroyed.
  page_ = nullptr;
  pages_.clear();
}

void TCallMan::SetDepth() { vars_.SetCurrentDepth(Depth()); }

void TCallMan::ClearStack() {
  stack_.clear();
  SetDepth();
}

bool TCallMan::Push(std::unique_ptr<TStack> frame) {
  // At kMaxDepth frames the push is refused and the scenario halts. Callers check the result and
  // leave page_ alone when it is false.
  if (Depth() >= kMaxDepth) {
    Halt(Format(SJ("コールスタックが%d段を超えたため、シナリオを停止しました").c_str(), kMaxDepth));
    return false;
  }
  stack_.push_back(std::move(frame));
  SetDepth();
  return true;
}

void TCallMan::Halt(const std::string& message) {
  // An orderly stop: the frames and their variables go, the scenario stays at its place and
  // runs nothing more.
  for (int32_t i = vars_.Count() - 1; i >= 0; --i) {
    TParamCollectionItem* v = vars_.Item(i);
    if (!v->IsSystem() && v->OwnerDepth() >= 0) vars_.Remove(v);
  }
  ClearStack();
  run_on_ = false;
  mode_ = 0;
  // While halted_ is set, Step returns at once. Reset and Load clear it.
  halted_ = true;
  host_.ScenarioStopped(message);
}

void TCallMan::Reset(const std::string& page_name) {
  // The page is fetched before any state changes, so an unreadable page throws and leaves the
  // interpreter as it was.
  TPage* p = GetPage(page_name, true);
  page_ = p;
  pos_ = 0;
  started_ = false;
  args_.clear();
  mode_ = 0;
  ClearStack();
  sender_.clear();
  // Releases the events taken at levels 1 through the current event level; pending events stay.
  // For example, event_level_ 4 clears levels 1 to 4 and the level goes back to 2.
  for (int32_t l = 1; l <= event_level_; ++l) events_.Acknowledge(l);
  event_level_ = 2;
  halted_ = false;
  // RunOne compares resets_ to see whether a command reset the interpreter.
  ++resets_;
}

TPage* TCallMan::GetPage(const std::string& name, bool move_to_front) {
  // Searched by exact file name. With move_to_front, a hit moves to index 0, so the most recently
  // used page comes first.
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i]->FileName == name) {
      TPage* p = pages_[i].get();
      if (move_to_front && i > 0) {
        std::unique_ptr<TPage> keep = std::move(pages_[i]);
        pages_.erase(pages_.begin() + static_cast<long>(i));
        pages_.insert(pages_.begin(), std::move(keep));
      }
      return p;
    }
  }
  auto page = std::make_unique<TPage>(&vars_);
  try {
    TMemoryStream data;
    host_.ReadPage(name, data);
    data.SetPosition(0);
    page->Load(name, data, &host_);
  } catch (const Exception& e) {
    // The error names the page that could not be read, not the command that wanted it.
    if (e.Message().compare(0, name.size(), name) == 0) throw;
    throw Exception(name + ":" + e.Message());
  }
  TPage* p = page.get();
  if (move_to_front) {
    // After a new page is put in front, the cache is trimmed from the back down to kCacheSize. The
    // trim stops when the last page is page_, so the current page is never released. Appending
    // does not trim.
    pages_.insert(pages_.begin(), std::move(page));
    while (static_cast<int32_t>(pages_.size()) > kCacheSize && pages_.back().get() != page_) pages_.pop_back();
  } else {
    pages_.push_back(std::move(page));
  }
  return p;
}

std::string TCallMan::Argument(int32_t i) const {
  // An index outside the arguments gives an empty string.
  return (i >= 0 && i < ArgumentCount()) ? args_[static_cast<size_t>(i)] : std::string();
}

std::string TCallMan::SenderName() const {
  // A sender is reported only while a handler runs (mode_ not 0) and only while its object still
  // exists.
  if (mode_ == 0 || sender_.empty() || !host_.ObjectExists(sender_)) return std::string();
  return sender_;
}

TCustomParam* TCallMan::ResultHolder() const { return stack_.empty() ? nullptr : stack_.back()->Holder.get(); }

void TCallMan::TraceStep(const char* prefix, TPage* page, int32_t pos) {
  // The line is 0 without a page or when pos is outside the commands.
  int32_t line = (page && pos >= 0 && pos < page->Commands.Count()) ? page->Commands[pos]->Line : 0;
  vell::Trace().Write(Format("%.8x : %s%s(%d)", static_cast<uint32_t>(Session().GameClock), prefix,
                      page ? page->FileName.c_str() : "", line));
}

void TCallMan::ReportError(const TPage* page, int32_t index, const TCommand& c, const std::string& message) {
  ReportScriptError(TWarnPlace{page ? page->FileName : std::string(), index, KindInfo(c.Kind()).name}, message);
}

TWarnPlace TCallMan::WarnPlace() const {
  TWarnPlace p;
  // Without a page the place stays empty. Kind is set only when pos_ points at a command.
  if (!page_) return p;
  p.Page = page_->FileName;
  p.Index = pos_;
  if (pos_ >= 0 && pos_ < page_->Commands.Count()) p.Kind = KindInfo(page_->Commands[pos_]->Kind()).name;
  return p;
}

int32_t TCallMan::RunOne() { return RunOne(Session()); }

int32_t TCallMan::RunOne(TSession& session) {
  // The result is 0 when the tick may go on and 2 when the command yields. After a page end and a
  // return, it is 1 when the restored frame has no sender and -1 when it has one.
  progressed_ = false;
  if (page_ && pos_ >= 0 && pos_ < page_->Commands.Count()) {
    TCommand* c = page_->Commands[pos_];
    TPage* at_page = page_;
    int32_t at_pos = pos_;
    // Snapshots used by still_there and by the progress checks below.
    uint32_t resets = resets_;
    // A command that reset the interpreter may have released its own page (and itself).
    auto still_there = [&] { return page_ == at_page && resets == resets_; };
    // Without a sink nothing is traced (the silent one is never active).
    ITrace* sink = session.TraceSink;
    // The step is traced only when the position changed since the last trace, so a command that
    // waits over many ticks is traced once.
    if (sink && sink->Active() && (traced_page_ != page_ || traced_pos_ != pos_)) {
      TraceStep("", page_, pos_);
      traced_page_ = page_;
      traced_pos_ = pos_;
    }
    bool yield = false;
    // Warnings raised by the command's effects name it.
    TWarnPlaceScope place(this);
    try {
      // Start runs once for each arrival at a command. started_ stays true while the command waits
      // or is retried.
      if (!started_) {
        // A disabled command is passed over without Start and counts as progress.
        if (c->Disabled()) {
          ++pos_;
          progressed_ = true;
          return 0;
        }
        c->Start(*this);
        started_ = true;
      }
      run_on_ = c->RunOn();
      yield = c->Yields();
      // The command works on copies: an error leaves the position where it was, so the
      // command is tried again.
      TPage* page = page_;
      int32_t pos = pos_;
      size_t depth = stack_.size();
      c->Execute(*this, page, pos);
      // An expression that stopped on an error leaves its value out; the command went on.
      if (still_there() && TVellParser::AnyLastError()) {
        std::string expr_error = c->ExpressionError();
        if (!expr_error.empty()) ReportError(at_page, at_pos, *c, expr_error);
      }
      // A new page or position means the command moved on, and the next command starts fresh. A
      // changed stack depth, a halt or a reset also ends this command's run and counts as
      // progress.
      if (page != page_ || pos != pos_) {
        page_ = page;
        pos_ = pos;
        started_ = false;
        progressed_ = true;
      } else if (stack_.size() != depth || halted_ || resets != resets_) {
        started_ = false;
        progressed_ = true;
      }
    } catch (const Exception& e) {
      // The command runs again on the next step; the error is reported once.
      if (still_there()) ReportError(at_page, at_pos, *c, e.Message());
    } catch (const std::exception& e) {
      if (still_there()) ReportError(at_page, at_pos, *c, e.what());
    }
    return yield ? 2 : 0;
  }
  // The page has ended.
  if (stack_.empty()) {
    // With no frame to return to, the main scenario has finished. progressed_ stays false, so Step
    // stops.
    run_on_ = false;
    return 0;
  }
  progressed_ = true;
  // The variables of the current depth are dropped before the frame is popped.
  vars_.DropLevel(Depth());
  spare_.Clear();
  {
    // The popped frame moves into spare_, which holds the last returned frame; Save writes it too.
    std::unique_ptr<TStack> top = std::move(stack_.back());
    stack_.pop_back();
    SetDepth();
    spare_ = std::move(*top);
  }
  TStack& f = spare_;
  const std::string returning_from = page_ ? page_->FileName : std::string();
  if (!f.ResultVar.empty() && f.Holder) {
    // The Call that asked for the result stands just before the position returned to.
    const TWarnPlace call{f.PageName, f.Position - 1, "Call"};
    std::string error;
    try {
      // A known variable converts the holder's value into its own kind.
      if (TParamCollectionItem* v = vars_.Find(f.ResultVar)) {
        if (v->Value()) v->Value()->ConvertFrom(*f.Holder);
      } else {
        // An element such as a[2]: assign the value as text, converted to the element's kind.
        std::string value = f.Holder->AsStr(), quoted;
        // Quotes and backslashes are escaped so the value stays one string literal. For example,
        // ab"c is written as "ab\"c".
        for (char ch : value) {
          if (ch == '"' || ch == '\\') quoted += '\\';
          quoted += ch;
        }
        TMemoryStream code;
        CompileToStream(f.ResultVar + " = \"" + quoted + "\"", code);
        code.SetPosition(0);
        TVellParser assign;
        assign.LoadFromStream(code);
        assign.Execute(vars_);
        error = assign.LastError();
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty())
      Warn(call, std::string(), Format("the result cannot be assigned to %s: %s", f.ResultVar.c_str(), error.c_str()));
  }
  try {
    // The caller's page is fetched by name, so it is read again if the cache let it go.
    page_ = GetPage(f.PageName, true);
  } catch (const std::exception& e) {
    // The caller's page cannot be read again: the scenario stops where it is.
    page_ = nullptr;
    Warn(TWarnPlace{returning_from, -1, std::string()}, std::string(),
         Format("the page to return to cannot be read, the scenario stops: %s", e.what()));
  }
  pos_ = f.Position;
  started_ = f.Started != 0;
  run_on_ = f.RunOn != 0;
  args_ = f.Args;
  sender_ = f.Sender;
  // Saved command state is restored only when the frame has some and the position still points at
  // a command.
  if (f.State && page_ && pos_ >= 0 && pos_ < page_->Commands.Count()) {
    f.State->SetPosition(0);
    try {
      page_->Commands[pos_]->LoadState(*f.State);
    } catch (const std::exception& e) {
      Warn(WarnPlace(), std::string(), Format("the interrupted command cannot resume its state: %s", e.what()));
    }
  }
  return sender_.empty() ? 1 : -1;
}

namespace {

// Where each Shift-JIS character of s starts.
std::vector<size_t> CharStarts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); i += SjisCharLen(s, i)) starts.push_back(i);
  return starts;
}

}  // namespace

void TCallMan::SplitHandler(const std::string& handler, std::string& page, std::string& label) {
  // Positions of the characters (a trail byte is never a separator).
  const std::vector<size_t> starts = CharStarts(handler);
  page = handler;
  label.clear();
  // Characters are scanned from the end. The first single-byte ':' splits off the label. A '.' or
  // '\' met first ends the scan without a label, so "main.vsb:go" gives label "go", but in
  // "a:b.txt" the colon is not reached.
  for (size_t k = starts.size(); k-- > 0;) {
    char ch = handler[starts[k]];
    // A character is single-byte when the next character starts one byte later, or when it ends
    // the string.
    bool single = k + 1 == starts.size() ? starts[k] + 1 == handler.size() : starts[k + 1] == starts[k] + 1;
    if (!single) continue;
    if (ch == '.' || ch == '\\') break;
    if (ch == ':') {
      label = handler.substr(starts[k] + 1);
      page = handler.substr(0, starts[k]);
      break;
    }
  }
  // The last three characters become "vsb".
  const std::vector<size_t> ps = CharStarts(page);
  // The last three characters are replaced. For example, "main.txt" becomes "main.vsb", and a name
  // shorter than three characters becomes "vsb".
  size_t cut = ps.size() >= 3 ? ps[ps.size() - 3] : 0;
  page = page.substr(0, cut) + "vsb";
}

bool TCallMan::Dispatch(int32_t level) {
  // A started command that blocks events keeps every event queued.
  if (started_ && page_ && pos_ >= 0 && pos_ < page_->Commands.Count() && page_->Commands[pos_]->BlocksEvents())
    return false;
  if (!events_.HasPending()) return false;
  TVellEvent ev;
  if (!events_.Peek(ev)) return false;
  std::string page_name, label;
  SplitHandler(ev.Handler, page_name, label);
  if (!host_.FileAvailable(page_name)) {
    // Stays queued: a disc may bring the page later.
    Warn(TWarnPlace{}, page_name, Format("the handler of an event of \"%s\" waits: %s", ev.Sender.c_str(),
                                         FileMissingCause().c_str()));
    return false;
  }
  TPage* target;
  try {
    target = GetPage(page_name, true);
  } catch (const std::exception& e) {
    events_.DropNext();  // a page that cannot be read would hold the queue for ever
    Warn(TWarnPlace{}, std::string(),
         Format("an event of \"%s\" is dropped, its handler cannot be read: %s", ev.Sender.c_str(), e.what()));
    return false;
  }
  auto f = std::make_unique<TStack>();
  // The interrupted position, with its started flag, arguments, sender and command state, goes
  // into a frame that RunOne returns to.
  f->PageName = page_ ? page_->FileName : std::string();
  f->Position = pos_;
  f->Started = started_;
  f->Args = args_;
  f->Sender = sender_;
  f->RunOn = run_on_;
  if (started_ && page_ && pos_ >= 0 && pos_ < page_->Commands.Count()) {
    f->State = std::make_unique<TMemoryStream>();
    page_->Commands[pos_]->SaveState(*f->State);
  }
  // The event Peek returned is marked as taken at level.
  events_.Take(level);
  if (!Push(std::move(f))) return false;
  page_ = target;
  // A negative result from FindLabel is clamped to the start of the page.
  pos_ = label.empty() ? 0 : std::max(0, target->FindLabel(label));
  if (vell::Trace().Active()) TraceStep("<Event>", page_, pos_);
  started_ = false;
  args_ = ev.Args;
  sender_ = ev.Sender;
  // mode_ 1 tells Step that a handler is running.
  mode_ = 1;
  return true;
}

void TCallMan::Step() {
  // Looked up once: commands run within this thread's session.
  TSession& session = Session();
  if (session.Closing || halted_) return;
  // Each tick runs at least one command of the main scenario.
  run_on_ = true;
  // Modes traced: 0 runs the main scenario and may dispatch at level 1. 1 runs that handler. A
  // yield there moves to mode 2, which dispatches at event_level_ on the next tick. 3 runs that
  // nested handler, and its return drops the level and goes back to 2. Dispatch failing at level 2
  // resumes mode 1.
  while ((run_on_ || mode_ != 0) && !session.Closing && !halted_) {
    switch (mode_) {
      case 0:
        // Nothing to dispatch without a pending event (the common case, checked first).
        if (events_.HasPending() && Dispatch(1)) continue;
        RunOne(session);
        break;
      case 1: {
        int32_t r = RunOne(session);
        // The level-1 handler returned, so its event is acknowledged and the main scenario
        // continues.
        if (r == 1) {
          events_.Acknowledge(1);
          mode_ = 0;
          run_on_ = true;
        } else if (r == 2) {
          event_level_ = 2;
          mode_ = 2;
          return;
        }
        break;
      }
      case 2:
        if (Dispatch(event_level_)) {
          ++event_level_;
          mode_ = 3;
        } else {
          // Nothing new to dispatch: a nested handler at event_level_ above 2 goes on in mode 3,
          // otherwise the yielded level-1 handler goes on in mode 1.
          mode_ = event_level_ > 2 ? 3 : 1;
        }
        continue;
      case 3: {
        int32_t r = RunOne(session);
        if (r == 1 || r == -1) {
          // The nested handler returned, so its level is acknowledged. At level 2, mode 2 may
          // dispatch again.
          --event_level_;
          events_.Acknowledge(event_level_);
          if (event_level_ <= 2) mode_ = 2;
        } else if (r == 2) {
          mode_ = 2;
          return;
        }
        break;
      }
      default:
        mode_ = 0;
        break;
    }
    // A command that neither moved on nor changed the page (it waits, or it failed) ends the
    // tick: it runs again on the next one.
    if (!progressed_) return;
  }
}

// ---------------------------------------------------------------- saved state

void TCallMan::Save(TStream& s) {
  // The order must match Load. The sender is written blank when its object is gone, and the
  // current command's state comes last, only when it was started.
  WriteString(s, page_ ? page_->FileName : std::string());
  WriteInt(s, pos_);
  WriteByte(s, run_on_);
  WriteByte(s, started_);
  WriteInt(s, mode_);
  WriteString(s, (sender_.empty() || !host_.ObjectExists(sender_)) ? std::string() : sender_);
  WriteStrings(s, args_);
  spare_.Save(s);
  WriteInt(s, Depth());
  for (auto& f : stack_) f->Save(s);
  WriteInt(s, event_level_);
  if (started_ && page_ && pos_ >= 0 && pos_ < page_->Commands.Count()) page_->Commands[pos_]->SaveState(s);
}

void TCallMan::Load(TStream& s, int32_t version) {
  std::string name = ReadString(s);
  int32_t pos = ReadInt(s);
  bool run_on = ReadByte(s) != 0;
  bool started = ReadByte(s) != 0;
  int32_t mode = ReadInt(s);
  std::string sender = ReadString(s);
  std::vector<std::string> args = ReadStrings(s);
  TStack spare;
  spare.Load(s, vars_);
  // Every frame takes at least 24 bytes.
  int32_t n = s.CheckedCount(ReadInt(s), 24);
  // More frames than kMaxDepth are refused as a read error.
  if (n > kMaxDepth) throw EReadError("Stream read error");
  std::vector<std::unique_ptr<TStack>> frames;
  for (int32_t i = 0; i < n; ++i) {
    auto f = std::make_unique<TStack>();
    f->Load(s, vars_);
    // A frame's sender whose object no longer exists is cleared.
    if (!f->Sender.empty() && !host_.ObjectExists(f->Sender)) f->Sender.clear();
    frames.push_back(std::move(f));
  }
  // Saves older than version 116 have no event level and get 2, the value Reset sets.
  int32_t level = version >= 116 ? ReadInt(s) : 2;
  // Everything is read into locals first, so a read that throws leaves the running interpreter as
  // it was. GetPage is the first step that can change state.
  page_ = name.empty() ? nullptr : GetPage(name, true);
  pos_ = pos;
  run_on_ = run_on;
  started_ = started;
  mode_ = mode;
  sender_ = (!sender.empty() && host_.ObjectExists(sender)) ? sender : std::string();
  args_ = std::move(args);
  spare_ = std::move(spare);
  stack_ = std::move(frames);
  SetDepth();
  event_level_ = level;
  halted_ = false;
  // The command state is read last, matching where Save put it.
  if (started_ && page_ && pos_ >= 0 && pos_ < page_->Commands.Count()) page_->Commands[pos_]->LoadState(s);
}

void TCallMan::Resume(const std::string& page_name, int32_t pos) {
  // The current position is pushed as a frame, so RunOne returns to it when the resumed page ends.
  // If Push fails, page_ stays as it was.
  TPage* page = GetPage(page_name, true);
  auto f = std::make_unique<TStack>();
  f->PageName = page_ ? page_->FileName : std::string();
  f->Position = pos_;
  f->RunOn = run_on_;
  f->Started = started_;
  f->Sender = sender_;
  f->Args = args_;
  if (!Push(std::move(f))) return;
  page_ = page;
  // A pos of 0 or below leaves pos_ unchanged.
  if (pos > 0) pos_ = pos;
}

// ---------------------------------------------------------------- DeleteStack

bool TCallMan::DeleteStack(int32_t n) {
  // n counts frames from the bottom, with 0 the oldest. An index out of range returns false.
  if (n < 0 || n >= Depth()) return false;
  vars_.DropLevel(n);
  stack_.erase(stack_.begin() + n);
  // Variables of deeper levels move down with their frames.
  for (int32_t i = 0; i < vars_.Count(); ++i) {
    TParamCollectionItem* v = vars_.Item(i);
    // For example, deleting frame 1 of 3 moves a variable at owner depth 2 to depth 1.
    if (v->OwnerDepth() > n) v->SetOwnerDepth(v->OwnerDepth() - 1);
  }
  SetDepth();
  return true;
}

}  // namespace vell
