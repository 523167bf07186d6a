// The player's trace: the interpreter's step lines and the reports of script errors that the
// interpreter recovers from. The shell installs the sink (the trace library, stderr when
// headless); without one nothing is written.
#pragma once

#include <string>

namespace vell {

class ITrace {
 public:
  virtual ~ITrace() = default;
  // True when step lines are wanted (writing them costs a format per command).
  virtual bool Active() const = 0;
  // One trace line (Shift-JIS).
  virtual void Write(const std::string& line) = 0;
  // A script error the game goes on after (Shift-JIS): always reported, once per place.
  virtual void ScriptError(const std::string& line) = 0;
};

// The sink in force (a silent one when none is installed).
ITrace& Trace();
// Installs sink (nullptr: the silent one); the caller keeps it alive while installed.
void InstallTrace(ITrace* sink);

}  // namespace vell
