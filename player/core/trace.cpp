/*
 * Sends warnings and script errors to the session's trace sink. Warn and ReportScriptError build a
 * line with FormatWarning and pass it through WarnOnce, which forwards each distinct line once.
 * Without a sink, Trace returns a silent one.
 */
#include "player/core/trace.h"

#include "common/vellbase.h"
#include "player/core/session.h"

namespace vell {
namespace {

class TSilentTrace : public ITrace {
 public:
  bool Active() const override { return false; }
  void Write(const std::string&) override {}
  void Warning(const std::string&) override {}
};

}  // namespace

void ITrace::WarnOnce(const std::string& line) {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once kMaxCauses + 1 lines are held, and the cap line has been sent, every later line returns
    // here, so the set stops growing; a line seen before returns here as well.
    if (seen_.size() >= kMaxCauses + 1 || !seen_.insert(line).second) return;
    // A cause that varies on every tick must not fill the memory: past the limit one line
    // says so and the rest are dropped.
    last = seen_.size() == kMaxCauses + 1;
  }
  Warning(last ? std::string("warning: too many different warnings; the rest are not shown") : line);
}

ITrace& Trace() {
  if (ITrace* sink = Session().TraceSink) return *sink;
  // Writes nothing: what it remembers of causes seen changes nothing anyone observes.
  static TSilentTrace silent;
  return silent;
}

TWarnPlace CurrentWarnPlace() { return t_warn_place ? t_warn_place->WarnPlace() : TWarnPlace{}; }

std::string FormatWarning(const char* prefix, const TWarnPlace& place, const std::string& file,
                          const std::string& cause) {
  std::string line = prefix;
  line += ':';
  // Example: page "start", index 3, kind "text" and file "a.png" give "warning: start #3 text:
  // a.png: cause". An empty page leaves out the index and the kind as well.
  if (!place.Page.empty()) {
    line += ' ' + place.Page;
    if (place.Index >= 0) line += " #" + std::to_string(place.Index);
    if (!place.Kind.empty()) line += ' ' + place.Kind;
    line += ':';
  }
  if (!file.empty()) line += ' ' + file + ':';
  line += ' ' + cause;
  return line;
}

void Warn(const std::string& file, const std::string& cause) { Warn(CurrentWarnPlace(), file, cause); }

void Warn(const TWarnPlace& place, const std::string& file, const std::string& cause) {
  // Returning early without a sink skips formatting a line that the silent trace would drop.
  if (!Session().TraceSink) return;
  Trace().WarnOnce(FormatWarning("warning", place, file, cause));
}

void ReportScriptError(const TWarnPlace& place, const std::string& cause) {
  if (!Session().TraceSink) return;
  Trace().WarnOnce(FormatWarning("script error", place, std::string(), cause));
}

const std::string& FileMissingCause() {
  static const std::string cause = SJ("ファイルがありません");
  return cause;
}

}  // namespace vell
