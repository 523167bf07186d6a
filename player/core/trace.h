// The player's trace: the interpreter's step lines, and the one channel for everything the
// game goes on after although it went wrong (script errors, files that are missing or cannot
// be read, expressions of objects that fail on a later tick, dropped events). The shell
// gives the session its sink (the trace library, stderr, the window's notices); without one nothing is
// written.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

namespace vell {

// Where a warning arose: the page and the command (position and kind); an empty page is none.
struct TWarnPlace {
  std::string Page;
  int32_t Index = -1;
  std::string Kind;
};

// What the interpreter is running on this thread, asked only when a warning is raised.
class IWarnPlaceSource {
 public:
  virtual ~IWarnPlaceSource() = default;
  virtual TWarnPlace WarnPlace() const = 0;
};

class ITrace {
 public:
  virtual ~ITrace() = default;
  // True when step lines are wanted (writing them costs a format per command).
  virtual bool Active() const = 0;
  // One trace line (Shift-JIS).
  virtual void Write(const std::string& line) = 0;
  // A warning line (Shift-JIS), "script error: ..." or "warning: ...", each cause once.
  virtual void Warning(const std::string& line) = 0;

  // Passes line to Warning the first time it is seen (any thread). Past kMaxCauses distinct
  // lines one last line says that the rest are not shown.
  void WarnOnce(const std::string& line);
  static constexpr size_t kMaxCauses = 1000;

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;
};

// The sink of the session (a silent one when it has none: TSession::TraceSink).
ITrace& Trace();

// The place of the command being run on this thread (an empty place outside commands).
TWarnPlace CurrentWarnPlace();
// While alive, warnings raised on this thread without a place of their own name source's.
// The source of this thread (nullptr outside commands); inline, as a scope opens per command.
inline thread_local const IWarnPlaceSource* t_warn_place = nullptr;
class TWarnPlaceScope {
 public:
  explicit TWarnPlaceScope(const IWarnPlaceSource* source) : saved_(t_warn_place) { t_warn_place = source; }
  ~TWarnPlaceScope() { t_warn_place = saved_; }
  TWarnPlaceScope(const TWarnPlaceScope&) = delete;
  TWarnPlaceScope& operator=(const TWarnPlaceScope&) = delete;

 private:
  const IWarnPlaceSource* saved_;
};

// The warning line: "<prefix>: PAGE #INDEX KIND: FILE: CAUSE", parts that are empty left out.
std::string FormatWarning(const char* prefix, const TWarnPlace& place, const std::string& file,
                          const std::string& cause);
// Reports a problem the game goes on after: file is the file that was being read (may be
// empty), cause what went wrong (Shift-JIS). The first form names the current command.
void Warn(const std::string& file, const std::string& cause);
void Warn(const TWarnPlace& place, const std::string& file, const std::string& cause);
// A command that failed (it is tried again on the next step): "script error: ...".
void ReportScriptError(const TWarnPlace& place, const std::string& cause);

// The cause of a file that is found nowhere.
const std::string& FileMissingCause();

}  // namespace vell
