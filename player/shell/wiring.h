// The one place where the player's subsystems are connected: the scenario engine (variables,
// function table, project, interpreter) and the display layer around it, each given what it
// needs from the others when it is built. The shell hands the result to the main window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/core/gamehooks.h"
#include "player/core/session.h"
#include "player/core/trace.h"
#include "player/scenario/callman.h"
#include "player/scenario/project.h"
#include "player/shell/harness.h"

namespace vell {

class TParamCollection;
class TSysFuncMan;
class TGameSaves;
class TDBManager;
class TDBSysTables;
class TSysFiles;

// The scenario engine's steps: the variables, the system-function table, the project and its
// interpreter.
class TScenarioHooks : public TGameHooks {
 public:
  // args: the player's data-path arguments (empty: locate through "install.dat"); exe_folder:
  // the folder taken for the player's own (host path, trailing '/'; empty: the executable's).
  // queue and world: the display layer's (nullptr: a plain in-memory queue, no world).
  TScenarioHooks(std::vector<std::string> args, std::string exe_folder, IEventQueue* queue = nullptr,
                 IScenarioWorld* world = nullptr);
  ~TScenarioHooks() override;

  void CreateParams() override;
  bool CreateProject() override;
  bool HasProject() override { return project_ != nullptr; }
  int ScreenWidth() override;
  int ScreenHeight() override;
  bool WantsToolBar() override;
  bool PauseWhenInactive() override;
  std::string GameTitle() override;
  void StepProject() override;
  bool RunPendingJump() override;
  void FreeProject() override;
  void FreeSysFuncs() override;
  void FreeParams() override;
  bool DumpVariables(std::string& out) override;

  // The running parts (nullptr while absent).
  TProject* Project() const { return project_.get(); }
  TParamCollection* Variables() const { return vars_.get(); }
  TSysFuncMan* SysFuncs() const { return sysfuncs_.get(); }
  TEventQueue& Events() { return events_; }

 private:
  class TUi;
  class TState;
  class TWorld;
  std::vector<std::string> args_;
  std::string exe_folder_;
  IEventQueue* queue_;
  IScenarioWorld* world_;
  TEventQueue events_;
  std::unique_ptr<TUi> ui_;
  std::unique_ptr<TState> state_;
  std::unique_ptr<TParamCollection> vars_;
  std::unique_ptr<TDBManager> tables_;  // the data tables, with the variables for the whole run
  std::unique_ptr<TDBSysTables> table_funcs_;
  std::unique_ptr<TWorld> project_world_;  // the world the project sees: world_ and the tables
  std::unique_ptr<TSysFuncMan> sysfuncs_;
  std::unique_ptr<TGameSaves> saves_;  // outlives the project, which writes the status at its end
  std::unique_ptr<TSysFiles> sys_files_;  // the file, chooser and address rows, with the project
  std::unique_ptr<TProject> project_;
};

// The display layer's steps around inner ones. make_inner builds the inner steps over the
// layer's event queue and world; when they are a TScenarioHooks the layer is bound to its
// variables and function table.
using TInnerHooksFactory = std::function<std::unique_ptr<TGameHooks>(IEventQueue& queue, IScenarioWorld& world)>;
std::unique_ptr<TGameHooks> NewDisplayHooks(const TInnerHooksFactory& make_inner);

// The session of one run of the player, with the clocks its options ask for: headless runs
// drive the MIDI sequencers from the game clock (so does --midi-out), and with a fixed delta
// they mix the sound on the clock's ticks too.
std::unique_ptr<TSession> NewPlayerSession(const THarnessOptions& options);

// Opens the outputs the options ask for in the session of this thread (--text-hook,
// --audio-out); false when one of them cannot be opened, each cause a line in `failures`
// (the game still plays so that the other outputs are made).
bool OpenPlayerOutputs(const THarnessOptions& options, std::vector<std::string>& failures);
// Completes and closes them at the end of the run; false when any of them was not written whole.
bool ClosePlayerOutputs(const THarnessOptions& options, std::vector<std::string>& failures);

// "--text-hook FILE": every message page once fully shown goes to FILE ("-": standard output),
// one JSON object a line {"box": NAME, "text": TEXT} in UTF-8, for the session of this thread.
// False when FILE cannot be opened.
bool InstallTextHook(const std::string& file);
// True once a line could not be written to the text hook's file.
bool TextHookFailed();

// The clock step of one tick: while Ctrl is held the game's clock runs kFastForward times
// faster (message boxes also finish and turn their pages by themselves then).
constexpr int32_t kFastForward = 8;
int32_t ClockStep(int32_t delta);

// The whole player: the scenario engine inside the display layer.
std::unique_ptr<TGameHooks> NewPlayerHooks(const std::vector<std::string>& args, const std::string& exe_folder = "");

// The trace sink of the player: the trace library's lines (when it is loaded); warnings also
// on stderr and, through the notice target, in the window. With strict set, the first warning
// asks the player to close (exit code 3).
class TPlayerTrace : public ITrace {
 public:
  explicit TPlayerTrace(bool strict) : strict_(strict) {}
  bool Active() const override;
  void Write(const std::string& line) override;
  void Warning(const std::string& line) override;
  // Where notices go (the window); nullptr: nowhere. Notices are the warning lines without
  // their "warning: " or "script error: " prefix.
  void SetNoticeTarget(std::function<void(const std::string& sjis)> target);
  // The first warning in strict mode (Shift-JIS), empty while none.
  std::string StrictFailure() const;

 private:
  bool strict_;
  mutable std::mutex mutex_;
  std::string strict_failure_;
  std::function<void(const std::string&)> notices_;
};

}  // namespace vell
