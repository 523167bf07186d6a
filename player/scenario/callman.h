// The command interpreter: page cache, call stack, event dispatch and the per-tick step.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "player/core/trace.h"
#include "player/params/params.h"
#include "player/scenario/pages.h"

namespace vell {

// One queued event: the handler text of an event property, its arguments and its sender.
struct TVellEvent {
  std::string Handler;  // page, optionally ":label"
  std::vector<std::string> Args;
  std::string Sender;   // name of the object that posted it
  int32_t Level = 0;    // 0 while pending; the call level once dispatched
};

class TSession;

// The event queue the display layer owns.
class IEventQueue {
 public:
  virtual ~IEventQueue() = default;
  // Copies the next pending event out without taking it; false when none is pending.
  virtual bool Peek(TVellEvent& out) = 0;
  // Whether an event is pending (Peek without the copy).
  virtual bool HasPending() {
    TVellEvent e;
    return Peek(e);
  }
  // Marks the next pending event dispatched at level.
  virtual void Take(int32_t level) = 0;
  // Removes the next pending event (its handler page could not be read).
  virtual void DropNext() = 0;
  // Removes the dispatched events of a level.
  virtual void Acknowledge(int32_t level) = 0;
  // Removes the events that are still pending.
  virtual void DropPending() = 0;
  virtual void Clear() = 0;
};

// The queue of a call stack read without a running game (saved games read by the tools): it
// never holds an event.
class TNoEventQueue : public IEventQueue {
 public:
  bool Peek(TVellEvent&) override { return false; }
  bool HasPending() override { return false; }
  void Take(int32_t) override {}
  void DropNext() override {}
  void Acknowledge(int32_t) override {}
  void DropPending() override {}
  void Clear() override {}
};

// The plain in-memory queue (until the display layer brings its own).
class TEventQueue : public IEventQueue {
 public:
  void Post(TVellEvent ev) {
    ev.Level = 0;
    items_.push_back(std::move(ev));
  }
  bool Peek(TVellEvent& out) override;
  bool HasPending() override;
  void Take(int32_t level) override;
  void DropNext() override;
  void Acknowledge(int32_t level) override;
  void DropPending() override;
  void Clear() override { items_.clear(); }
  size_t Count() const { return items_.size(); }
  size_t PendingCount() const;

 private:
  std::deque<TVellEvent> items_;
};

// What the interpreter asks of the project and of the rest of the player.
class IScenarioHost : public IPageHost {
 public:
  // The page file's data (raises "%s:ファイルがありません" when missing).
  virtual void ReadPage(const std::string& name, TStream& dest) = 0;
  // The project's file-available check (may ask for a disc).
  virtual bool FileAvailable(const std::string& name) = 0;
  virtual void RequestLoad(int32_t slot) = 0;
  virtual void RequestSave(int32_t slot, const std::string& title, const std::string& page, int32_t pos) = 0;
  // Sets Closing and asks the main window to close.
  virtual void Terminate() = 0;
  // Display layer, data tables and history formats back to their start (the Reset command).
  virtual void ResetWorld() {}
  // True when an object of that name exists in the display layer.
  virtual bool ObjectExists(const std::string& name) { return !name.empty(); }
  // Runs a command whose work the display layer does; false when nothing took it (the command
  // then only advances).
  virtual bool DisplayCommand(TCommand& c, TCallMan& cm, int32_t& pos) {
    (void)c, (void)cm, (void)pos;
    return false;
  }
  // The display layer's part of the commands that last (Flip, TextIns, MovieStop); the command
  // keeps the state. Execute returns false when the command is done (it then advances).
  virtual void LastingStart(TCommand& c, TLastingState& st, TCallMan& cm) { (void)c, (void)st, (void)cm; }
  virtual bool LastingExecute(TCommand& c, TLastingState& st, TCallMan& cm) {
    (void)c, (void)st, (void)cm;
    return false;
  }
  virtual void LastingAbort(TCommand& c, TLastingState& st, TCallMan& cm) { (void)c, (void)st, (void)cm; }
  // A fault that stops the scenario (the call stack limit): shown to the user.
  virtual void ScenarioStopped(const std::string& message) { (void)message; }
};

// One call-stack frame.
struct TStack {
  std::string PageName;
  int32_t Position = 0;
  uint8_t Started = 0;
  uint8_t RunOn = 0;
  std::string ResultVar;
  std::vector<std::string> Args;
  std::string Sender;
  std::unique_ptr<TMemoryStream> State;   // the interrupted command's running state
  std::unique_ptr<TCustomParam> Holder;   // the called page's return value

  void Clear();
  void Save(TStream& s) const;
  void Load(TStream& s, TParamCollection& vars);
};

class TCallMan : public IWarnPlaceSource {
 public:
  static constexpr int32_t kCacheSize = 10;
  // Frames beyond this stop the scenario instead of exhausting memory.
  static constexpr int32_t kMaxDepth = 10000;

  TCallMan(TParamCollection& vars, IScenarioHost& host, IEventQueue& events);
  ~TCallMan();

  void Reset(const std::string& page_name);
  TPage* GetPage(const std::string& name, bool move_to_front);
  void Step();
  // One command; 0 continue, 2 yields, 1 returned into non-handler code, -1 into a handler.
  int32_t RunOne();
  // The same with the session of this thread already looked up.
  int32_t RunOne(TSession& session);
  bool Dispatch(int32_t level);

  int32_t ArgumentCount() const { return static_cast<int32_t>(args_.size()); }
  std::string Argument(int32_t i) const;
  std::string SenderName() const;
  TCustomParam* ResultHolder() const;

  void Save(TStream& s);
  void Load(TStream& s, int32_t version);
  // After a load with a resume page: the restored position goes into a new frame, the page
  // becomes current, at position pos when pos > 0 (else the restored position stays).
  void Resume(const std::string& page_name, int32_t pos);

  // Frames.
  int32_t Depth() const { return static_cast<int32_t>(stack_.size()); }
  TStack& Frame(int32_t i) { return *stack_[static_cast<size_t>(i)]; }
  // Pushes a frame; false (and the scenario stops) beyond kMaxDepth.
  bool Push(std::unique_ptr<TStack> frame);
  void ClearStack();
  // The system function DeleteStack: removes frame n (0 <= n < depth) with its variables.
  bool DeleteStack(int32_t n);

  // State the commands work with.
  TParamCollection& Vars() { return vars_; }
  IScenarioHost& Host() { return host_; }
  IEventQueue& Events() { return events_; }
  TPage* CurrentPage() const { return page_; }
  int32_t Position() const { return pos_; }
  void SetPosition(int32_t p) { pos_ = p; }
  bool RunOnFlag() const { return run_on_; }
  void SetRunOnFlag(bool b) { run_on_ = b; }
  bool StartedFlag() const { return started_; }
  int32_t Mode() const { return mode_; }
  int32_t EventLevel() const { return event_level_; }
  const std::string& Sender() const { return sender_; }
  std::vector<std::string>& Args() { return args_; }
  bool Halted() const { return halted_; }
  int32_t CacheCount() const { return static_cast<int32_t>(pages_.size()); }
  // Releases the pages whose names match (a rebuilt page is read again).
  void ForgetPages() { pages_.clear(); page_ = nullptr; }

  // The current page, position and command kind (warnings raised while a command runs).
  TWarnPlace WarnPlace() const override;

  // Splits a handler text into page and label (handler pages end in "vsb").
  static void SplitHandler(const std::string& handler, std::string& page, std::string& label);

 private:
  void TraceStep(const char* prefix, TPage* page, int32_t pos);
  // Reports a script error the scenario goes on after (once per cause).
  void ReportError(const TPage* page, int32_t index, const TCommand& c, const std::string& message);
  void Halt(const std::string& message);
  void SetDepth();

  TParamCollection& vars_;
  IScenarioHost& host_;
  IEventQueue& events_;
  std::vector<std::unique_ptr<TPage>> pages_;  // most recently used first
  TPage* page_ = nullptr;
  int32_t pos_ = 0;
  bool run_on_ = false;
  bool started_ = false;
  std::vector<std::string> args_;
  int32_t mode_ = 0;
  std::string sender_;
  int32_t event_level_ = 2;
  std::vector<std::unique_ptr<TStack>> stack_;
  TStack spare_;
  bool halted_ = false;
  // Set by run-one when the command moved the scenario on (position, page or stack).
  bool progressed_ = false;
  uint32_t resets_ = 0;  // counts resets (a command that resets has moved the scenario on)
  const TPage* traced_page_ = nullptr;
  int32_t traced_pos_ = -1;
};

}  // namespace vell
