/*
 * Links the scenario interpreter to the player shell. The Set functions store the arguments, exe
 * folder, event queue, callbacks and saves factory in globals before the hooks exist.
 * TScenarioHooks owns the variables, system functions, saves, project, event queue and dialogs,
 * and CreateProject builds them with the variables first. TScenarioState answers system-variable
 * queries through the project's call manager. g_hooks points at the live hooks for the accessors
 * at the end.
 */
#include "player/scenario/scenario_hooks.h"

#include <memory>

#include "common/vrfiles.h"
#include "platform/platform.h"
#include "player/params/params.h"
#include "player/params/sysfuncs.h"
#include "player/scenario/project.h"
#include "player/shell/globals.h"

namespace vell {
namespace {

std::vector<std::string> g_args;
std::string g_exe_folder;
IEventQueue* g_queue = nullptr;
bool (*g_object_exists)(const std::string&) = nullptr;
void (*g_reset_world)() = nullptr;
TScenarioSavesFactory g_saves_factory = nullptr;

class TPlayerUi : public IProjectUi {
 public:
  void Message(const std::string& caption, const std::string& text, Icon icon) override {
    // Without a platform, messages are dropped and OkCancel answers false, the same as Cancel.
    if (!platform::HasPlatform()) return;
    platform::MbIcon i = icon == Icon::Warning       ? platform::MbIcon::Warning
                         : icon == Icon::Information ? platform::MbIcon::Information
                                                     : platform::MbIcon::None;
    platform::Platform().MessageBoxes().Show(caption, text, platform::MbButtons::Ok, i);
  }
  bool OkCancel(const std::string& caption, const std::string& text) override {
    if (!platform::HasPlatform()) return false;
    return platform::Platform().MessageBoxes().Show(caption, text, platform::MbButtons::OkCancel,
                                                    platform::MbIcon::Information) == platform::MbResult::Ok;
  }
  void SetTitle(const std::string& title) override { title_ = title; }
  void CloseMainWindow() override {
    // Closing is set even without a platform; the quit event only goes to a real window.
    Closing = true;
    if (!platform::HasPlatform()) return;
    platform::InputEvent ev;
    ev.kind = platform::InputEvent::kQuit;
    platform::Platform().Window().PushEvent(ev);
  }
  std::string title_;
};

class TScenarioHooks;
TScenarioHooks* g_hooks = nullptr;

// What the system variables and DeleteStack need from the interpreter and the settings.
class TScenarioState : public ISystemState, public ISysInterpreter {
 public:
  TProject* project = nullptr;
  // With no project or call manager, each query returns null, 0 or an empty string.
  TCustomParam* ResultHolder() override { return cm() ? cm()->ResultHolder() : nullptr; }
  int32_t ParamCount() override { return cm() ? cm()->ArgumentCount() : 0; }
  std::string ParamStr(int32_t i) override { return cm() ? cm()->Argument(i) : std::string(); }
  std::string Sender() override { return cm() ? cm()->SenderName() : std::string(); }
  int32_t ScreenWidth() override { return project ? project->Settings.ScreenWidth : 0; }
  int32_t ScreenHeight() override { return project ? project->Settings.ScreenHeight : 0; }
  std::string Title() override { return project ? project->Title : std::string(); }
  int32_t TickCount() override { return GameClock; }
  bool DeleteStack(int32_t n) override { return cm() && cm()->DeleteStack(n); }

 private:
  TCallMan* cm() const { return project ? project->CallMan() : nullptr; }
};

class TScenarioHooks : public TGameHooks {
 public:
  TScenarioHooks() { g_hooks = this; }
  // The project goes first because Destroy still runs the exit page with the variables and system
  // functions. The system functions go next, then the variables.
  ~TScenarioHooks() override {
    FreeProject();
    FreeSysFuncs();
    FreeParams();
    if (g_hooks == this) g_hooks = nullptr;
  }

  // The same state object serves both the variables and the system functions, and the new function
  // table becomes the global one.
  void CreateParams() override {
    vars = std::make_unique<TParamCollection>();
    vars->SetSystemState(&state);
    sysfuncs = std::make_unique<TSysFuncMan>();
    sysfuncs->SetInterpreter(&state);
    SetSysFuncTable(sysfuncs.get());
  }

  bool CreateProject() override {
    if (!vars) CreateParams();
    // The event queue set through SetScenarioEventQueue takes precedence over the hooks' own one.
    project = std::make_unique<TProject>(VrFileManager(), *vars, g_queue ? *g_queue : events, ui);
    project->ObjectExistsFn = g_object_exists;
    project->ResetWorldFn = g_reset_world;
    state.project = project.get();
    const std::string exe_folder = g_exe_folder.empty() ? platform::ExecutableFolder() : g_exe_folder;
    // Stays null until SetFlipScreen registers a screen. Without one, Start and Execute end the
    // flip with no screen work.
    if (g_saves_factory) {
      saves.reset(g_saves_factory(*project, *vars, ui, g_args, exe_folder));
      project->SetSaves(saves.get());
      // The system functions get the saves only when the saves object also implements ISysSaves.
      if (auto* s = dynamic_cast<ISysSaves*>(saves.get()); s && sysfuncs) sysfuncs->SetSaves(s);
    }
    bool ok = project->Create(g_args, exe_folder);
    if (!ok) Closing = true;
    return ok;
  }
  bool HasProject() override { return project != nullptr; }
  int ScreenWidth() override { return project ? project->Settings.ScreenWidth : 640; }
  int ScreenHeight() override { return project ? project->Settings.ScreenHeight : 480; }
  bool WantsToolBar() override { return project ? project->ShowToolBar : true; }
  bool PauseWhenInactive() override { return project && project->PauseWhenInactive; }
  std::string GameTitle() override { return project ? project->Title : std::string(); }

  void StepProject() override {
    if (project) project->Step();
  }
  bool RunPendingJump() override { return project && project->RunPending(); }

  // The state is detached before the project is freed, so its queries fall back to neutral values.
  // The system functions drop the saves before the saves object is destroyed.
  void FreeProject() override {
    if (project) {
      project->Destroy();
      state.project = nullptr;
      project.reset();
    }
    if (saves) {
      if (sysfuncs) sysfuncs->SetSaves(nullptr);
      saves.reset();
    }
  }
  void FreeSysFuncs() override {
    if (sysfuncs) {
      // Clears the global table only while it still points at these functions.
      if (GetSysFuncTable() == sysfuncs.get()) SetSysFuncTable(nullptr);
      sysfuncs.reset();
    }
  }
  void FreeParams() override { vars.reset(); }

  bool DumpVariables(std::string& out) override {
    if (!vars) return false;
    vell::DumpVariables(*vars, out);
    return true;
  }

  std::unique_ptr<TParamCollection> vars;
  std::unique_ptr<TSysFuncMan> sysfuncs;
  std::unique_ptr<IProjectSaves> saves;
  std::unique_ptr<TProject> project;
  TEventQueue events;
  TPlayerUi ui;
  TScenarioState state;
};

}  // namespace

void SetScenarioArguments(const std::vector<std::string>& args) { g_args = args; }
void SetScenarioExeFolder(const std::string& folder) { g_exe_folder = folder; }
void SetScenarioEventQueue(IEventQueue* queue) { g_queue = queue; }
void SetScenarioObjectExists(bool (*fn)(const std::string& name)) { g_object_exists = fn; }
void SetScenarioResetWorld(void (*fn)()) { g_reset_world = fn; }
void SetScenarioSavesFactory(TScenarioSavesFactory factory) { g_saves_factory = factory; }

TGameHooks* NewScenarioGameHooks() { return new TScenarioHooks(); }

// Each accessor returns null when no hooks exist.
TProject* ScenarioProject() { return g_hooks ? g_hooks->project.get() : nullptr; }
TParamCollection* ScenarioVariables() { return g_hooks ? g_hooks->vars.get() : nullptr; }
TEventQueue* ScenarioEvents() { return g_hooks ? &g_hooks->events : nullptr; }

}  // namespace vell
