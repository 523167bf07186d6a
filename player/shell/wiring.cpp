/*
 * Wires the player's subsystems behind the TGameHooks steps the window runs. TScenarioHooks builds
 * the scenario side in a fixed order: variables, system functions and data tables (CreateParams),
 * then the project, saved games and file access (CreateProject); it frees them in reverse
 * (project, then system functions, then variables). TDisplayGameHooks wraps an inner hooks object
 * made by a factory, sends each step to the shared display layer and the inner object in a set
 * order, and binds the layer into the variables. Both install save-game callbacks in the global
 * SaveParts and clear them on teardown. The file also holds the trace's warning path, the
 * fast-forward clock step and a JSON-lines text hook.
 */
#include "player/shell/wiring.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/inifiles.h"
#include "common/vrfiles.h"
#include "platform/platform.h"
#include "common/vellbase.h"
#include "player/core/globals.h"
#include "player/media/dshows.h"
#include "player/media/velldll.h"
#include "player/kinds/vitemex_film.h"
#include "player/kinds/vitemex_images.h"
#include "player/kinds/vitemex_media.h"
#include "player/kinds/vitemex_messagebox.h"
#include "player/kinds/vitemex_inlineimages.h"
#include "player/display/vitems_bridge.h"
#include "player/display/vitems_layer.h"
#include "player/objects/vitems_textapi.h"
#include "player/params/params.h"
#include "player/params/sysfuncs.h"
#include "player/saved/dbs_funcs.h"
#include "player/saved/histories.h"
#include "player/saved/savegames.h"
#include "player/scenario/project.h"
#include "player/shell/sysfiles.h"
#include "player/text/rkwords.h"

namespace vell {

namespace {

// Sets Closing and asks the main window to close (the normal close sequence follows).
void AskToClose() {
  // Closing is set even without a platform, so headless runs still see the request; with a window,
  // the quit event goes through its queue so the view's own close sequence runs.
  Session().Closing = true;
  if (!platform::HasPlatform()) return;
  platform::InputEvent ev;
  ev.kind = platform::InputEvent::kQuit;
  platform::Platform().Window().PushEvent(ev);
}

// The "game.ini" files that may hold the section [Vell], in the order they are read: beside the
// player, then in the data folder (a translation ships it), then the per-user settings of the
// game ($XDG_CONFIG_HOME/vell/<title>/game.ini); the last one that says a key decides.
std::vector<std::string> VellSettingsFiles(const std::string& exe_folder, const std::vector<std::string>& args,
                                           const std::string& title) {
  std::vector<std::string> files = {exe_folder + "game.ini"};
  // args[0] is the data folder; a '/' is added only when missing, so "data" and "data/" both give
  // "data/game.ini".
  if (!args.empty()) files.push_back(args[0] + (args[0].empty() || args[0].back() != '/' ? "/" : "") + "game.ini");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise $HOME/.config is used, and
  // /tmp/.config when HOME is unset or empty.
  const std::string root = config && *config == '/' ? config : std::string(home && *home ? home : "/tmp") + "/.config";
  // The title is cleaned and converted from Shift-JIS to UTF-8 to form the folder name.
  files.push_back(root + "/vell/" + SjisToUtf8(SanitiseTitle(title)) + "/game.ini");
  std::vector<std::string> present;
  std::error_code ec;
  // The error_code overload makes a failed check count as "not present" instead of throwing, so
  // unreadable paths are just skipped.
  for (const std::string& f : files)
    if (std::filesystem::is_regular_file(f, ec)) present.push_back(f);
  return present;
}

// Later files override earlier ones, but a file counts only when it gives a non-empty value; with
// no file saying anything the result is false.
bool ProportionalTextSetting(const std::vector<std::string>& files) {
  bool on = false;
  for (const std::string& f : files) {
    TIniFile ini(f);
    const std::string v = ini.ReadString("Vell", "ProportionalText", std::string());
    // Example: "1" beside the player and "0" in the per-user file gives false, since the per-user
    // file is read last.
    if (!v.empty()) on = ini.ReadBool("Vell", "ProportionalText", false);
  }
  return on;
}

// DownloadMaxBytes and DownloadTimeout (seconds); a value that is not a positive number is
// passed over.
void ReadDownloadLimits(const std::vector<std::string>& files) {
  // Defaults of 16 MiB (16 << 20 bytes) and 30 seconds are set on every call, before any file can
  // override them.
  Session().DownloadMaxBytes = int64_t(16) << 20;
  Session().DownloadTimeout = 30;
  auto positive = [](const std::string& v, int64_t& out) {
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    // The whole string must parse as a decimal number: "", "10k", "0" and "-5" are rejected and
    // leave the value from earlier files in place.
    if (v.empty() || !end || *end != '\0' || n <= 0) return false;
    out = n;
    return true;
  };
  for (const std::string& f : files) {
    TIniFile ini(f);
    int64_t n = 0;
    if (positive(ini.ReadString("Vell", "DownloadMaxBytes", std::string()), n)) Session().DownloadMaxBytes = n;
    // The timeout is capped at one day (86400 seconds) before narrowing to int32, so "100000"
    // gives 86400.
    if (positive(ini.ReadString("Vell", "DownloadTimeout", std::string()), n))
      Session().DownloadTimeout = static_cast<int32_t>(std::min<int64_t>(n, 24 * 3600));
  }
}

}  // namespace

// ---------------------------------------------------------------- scenario engine

class TScenarioHooks::TUi : public IProjectUi {
 public:
  // Headless runs show nothing.
  void Message(const std::string& caption, const std::string& text, Icon icon) override {
    if (!platform::HasPlatform()) return;
    // Any icon other than Warning or Information shows no icon.
    platform::MbIcon i = icon == Icon::Warning       ? platform::MbIcon::Warning
                         : icon == Icon::Information ? platform::MbIcon::Information
                                                     : platform::MbIcon::None;
    platform::Platform().MessageBoxes().Show(caption, text, platform::MbButtons::Ok, i);
  }
  bool OkCancel(const std::string& caption, const std::string& text) override {
    // Headless, the question is answered as Cancel.
    if (!platform::HasPlatform()) return false;
    return platform::Platform().MessageBoxes().Show(caption, text, platform::MbButtons::OkCancel,
                                                    platform::MbIcon::Information) == platform::MbResult::Ok;
  }
  // The title is only stored; nothing is shown from here.
  void SetTitle(const std::string& title) override { title_ = title; }
  void CloseMainWindow() override { AskToClose(); }
  std::string title_;
};

// What the system variables and DeleteStack need from the interpreter and the settings.
class TScenarioHooks::TState : public ISystemState, public ISysInterpreter {
 public:
  // Set by CreateProject and cleared by FreeProject; every override falls back to an empty string,
  // zero or null while there is no project or call manager.
  TProject* project = nullptr;
  TCustomParam* ResultHolder() override { return cm() ? cm()->ResultHolder() : nullptr; }
  int32_t ParamCount() override { return cm() ? cm()->ArgumentCount() : 0; }
  std::string ParamStr(int32_t i) override { return cm() ? cm()->Argument(i) : std::string(); }
  std::string Sender() override { return cm() ? cm()->SenderName() : std::string(); }
  int32_t ScreenWidth() override { return project ? project->Settings.ScreenWidth : 0; }
  int32_t ScreenHeight() override { return project ? project->Settings.ScreenHeight : 0; }
  std::string Title() override { return project ? project->Title : std::string(); }
  // The game clock of the session, not wall time.
  int32_t TickCount() override { return Session().GameClock; }
  bool DeleteStack(int32_t n) override { return cm() && cm()->DeleteStack(n); }

 private:
  TCallMan* cm() const { return project ? project->CallMan() : nullptr; }
};

// The world as the project sees it: the display world (none in runs without one), and a new
// game's Reset also drops the ordinary data tables.
class TScenarioHooks::TWorld : public IScenarioWorld {
 public:
  // Both pointers may be null: inner_ when the run has no display world, tables_ before
  // CreateParams.
  TWorld(IScenarioWorld* inner, TDBManager* tables) : inner_(inner), tables_(tables) {}
  bool ExecuteCommand(TCommand& c, TCallMan& cm, int32_t& pos) override {
    return inner_ && inner_->ExecuteCommand(c, cm, pos);
  }
  bool ObjectExists(const std::string& name) override { return inner_ && inner_->ObjectExists(name); }
  // The display world resets before the ordinary data tables.
  void Reset() override {
    if (inner_) inner_->Reset();
    if (tables_) tables_->Reset();
  }
  void LastingStart(TCommand& c, TLastingState& st, TCallMan& cm) override {
    if (inner_) inner_->LastingStart(c, st, cm);
  }
  bool LastingExecute(TCommand& c, TLastingState& st, TCallMan& cm) override {
    return inner_ && inner_->LastingExecute(c, st, cm);
  }
  void LastingAbort(TCommand& c, TLastingState& st, TCallMan& cm) override {
    if (inner_) inner_->LastingAbort(c, st, cm);
  }

 private:
  IScenarioWorld* inner_;
  TDBManager* tables_;
};

// queue and world may be null; the UI and state objects are made once here and live as long as the
// hooks.
TScenarioHooks::TScenarioHooks(std::vector<std::string> args, std::string exe_folder, IEventQueue* queue,
                               IScenarioWorld* world)
    : args_(std::move(args)),
      exe_folder_(std::move(exe_folder)),
      queue_(queue),
      world_(world),
      ui_(std::make_unique<TUi>()),
      state_(std::make_unique<TState>()) {}

// Teardown reverses creation: the project uses the system functions and variables, so it goes
// first.
TScenarioHooks::~TScenarioHooks() {
  FreeProject();
  FreeSysFuncs();
  FreeParams();
}

void TScenarioHooks::CreateParams() {
  vars_ = std::make_unique<TParamCollection>();
  // The variables read system values through state_; TDisplayGameHooks may later put its own
  // wrapper in front of it.
  vars_->SetSystemState(state_.get());
  sysfuncs_ = std::make_unique<TSysFuncMan>();
  sysfuncs_->SetInterpreter(state_.get());
  // The global function table points at these system functions until FreeSysFuncs clears it.
  SetSysFuncTable(sysfuncs_.get());
  // The data tables: files through the file manager, the ordinary ones saved with each game
  // and the status ones with the status data.
  tables_ = std::make_unique<TDBManager>();
  // The whole file replaces data; any std::exception from the file manager becomes a false result
  // instead of escaping into the table code.
  tables_->Reader = [](const AnsiString& name, std::string& data) {
    try {
      TMemoryStream m;
      VrFileManager().Read(name, m);
      data.assign(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  table_funcs_ = std::make_unique<TDBSysTables>(*tables_);
  sysfuncs_->SetTables(table_funcs_.get());
  // The callbacks hold a raw pointer to the tables; FreeParams clears them before the tables are
  // freed. The status flag selects table set 1 or 0.
  SaveParts().SaveTables = [t = tables_.get()](TStream& s, bool status) { t->Save(s, status ? 1 : 0); };
  SaveParts().LoadTables = [t = tables_.get()](TStream& s, bool status) { t->Load(s, status ? 1 : 0); };
}

bool TScenarioHooks::CreateProject() {
  // Parameters are created on demand, so CreateProject works with or without an earlier
  // CreateParams.
  if (!vars_) CreateParams();
  project_world_ = std::make_unique<TWorld>(world_, tables_.get());
  // Without an outside queue the project uses the hooks' own events_ queue.
  project_ = std::make_unique<TProject>(VrFileManager(), *vars_, queue_ ? *queue_ : events_, *ui_, nullptr,
                                        project_world_.get());
  // From here the system variables see the project.
  state_->project = project_.get();
  // An empty folder given at construction means the platform's executable folder.
  const std::string exe_folder = exe_folder_.empty() ? platform::ExecutableFolder() : exe_folder_;
  // Saved games: "save.dat" in the data folder (with arguments) or beside the player.
  TSavePathRules rules;
  rules.args = args_;
  rules.exe_folder = exe_folder;
  // The saves are registered with both the project and the system functions, and FreeProject
  // unregisters both.
  saves_ = std::make_unique<TGameSaves>(*project_, *vars_, *ui_, std::move(rules));
  project_->SetSaves(saves_.get());
  sysfuncs_->SetSaves(saves_.get());
  // Files, choosers and addresses: relative disk names are under the game's folder, "save:"
  // files go into the saved-game data.
  TSysFiles::TEnv env;
  // An empty data folder yields an empty string; otherwise the absolute path (the raw folder if
  // that fails), always ending in '/', e.g. "data" under /home/u gives "/home/u/data/".
  env.GameFolder = [] {
    std::error_code ec;
    const std::string folder = VrFileManager().DataFolder();
    if (folder.empty()) return folder;
    std::string abs = std::filesystem::absolute(folder, ec).string();
    if (ec) abs = folder;
    return abs.back() == '/' ? abs : abs + "/";
  };
  // Exceptions while storing are reported as a warning naming the file and turned into false.
  env.StoreSaveFile = [s = saves_.get()](const std::string& name, const TMemoryStream& data) {
    try {
      return s->StoreFile(name, data);
    } catch (const std::exception& e) {
      Warn(name, e.what());
      return false;
    }
  };
  // The title is read at each call, so it reflects what the project holds by then.
  env.Title = [p = project_.get()] { return p->Title; };
  sys_files_ = std::make_unique<TSysFiles>(VrFileManager(), std::move(env));
  sysfuncs_->SetFiles(sys_files_.get());
  sysfuncs_->SetDialogs(sys_files_.get());
  // Message boxes read back from a saved game fetch their insertion's text from its page.
  SetInsertionSource([p = project_.get()](const std::string& page, int32_t pos, std::string& text) {
    TCallMan* cm = p->CallMan();
    TPage* pg = nullptr;
    try {
      pg = cm ? cm->GetPage(page, false) : nullptr;
    } catch (const std::exception& e) {
      Warn(std::string(), Format("a message box of a saved game stays empty: %s", e.what()));
      return false;  // the page file is gone or damaged: the box stays empty
    }
    if (!pg || pos < 0 || pos >= pg->Commands.Count()) return false;
    TCommand* c = pg->Commands[pos];
    if (!c || c->Kind() != ckTextIns) return false;
    text = c->Field(0).s;
    return true;
  });
  // The result is kept but the settings below are still read, so Session values are set even when
  // creation fails.
  bool ok = project_->Create(args_, exe_folder);
  // Before the first page makes any text object.
  const std::vector<std::string> settings = VellSettingsFiles(exe_folder, args_, project_->Title);
  Session().ProportionalText = ProportionalTextSetting(settings);
  ReadDownloadLimits(settings);
  // A failed Create asks the player to close through the Closing flag.
  if (!ok) Session().Closing = true;
  return ok;
}

// Without a project the defaults are 640x480, tool bar on and no pause when inactive.
int TScenarioHooks::ScreenWidth() { return project_ ? project_->Settings.ScreenWidth : 640; }
int TScenarioHooks::ScreenHeight() { return project_ ? project_->Settings.ScreenHeight : 480; }
bool TScenarioHooks::WantsToolBar() { return project_ ? project_->ShowToolBar : true; }
bool TScenarioHooks::PauseWhenInactive() { return project_ && project_->PauseWhenInactive; }
std::string TScenarioHooks::GameTitle() { return project_ ? project_->Title : std::string(); }

void TScenarioHooks::StepProject() {
  if (project_) project_->Step();
}

// False when there is no project.
bool TScenarioHooks::RunPendingJump() { return project_ && project_->RunPending(); }

void TScenarioHooks::FreeProject() {
  // Cleared first so the insertion callback, which holds the project pointer, cannot run after the
  // project is gone.
  SetInsertionSource(nullptr);
  if (project_) {
    project_->Destroy();
    // Cleared right after Destroy so system variables no longer reach into the project.
    state_->project = nullptr;
    project_.reset();
  }
  if (sys_files_) {
    if (sysfuncs_) {
      // The system functions drop their file and dialog pointers before the object behind them is
      // freed.
      sysfuncs_->SetFiles(nullptr);
      sysfuncs_->SetDialogs(nullptr);
    }
    sys_files_.reset();
  }
  if (saves_) {
    if (sysfuncs_) sysfuncs_->SetSaves(nullptr);
    saves_.reset();
  }
}

void TScenarioHooks::FreeSysFuncs() {
  if (sysfuncs_) {
    // The global table is cleared only when it still points at these system functions.
    if (GetSysFuncTable() == sysfuncs_.get()) SetSysFuncTable(nullptr);
    sysfuncs_.reset();
  }
}

void TScenarioHooks::FreeParams() {
  if (tables_) {
    // The save callbacks are cleared before the tables they point at are freed; sysfuncs_ may
    // already be gone after FreeSysFuncs, hence the check.
    SaveParts().SaveTables = nullptr;
    SaveParts().LoadTables = nullptr;
    if (sysfuncs_) sysfuncs_->SetTables(nullptr);
    table_funcs_.reset();
    tables_.reset();
  }
  vars_.reset();
}

bool TScenarioHooks::DumpVariables(std::string& out) {
  // False before CreateParams or after FreeParams.
  if (!vars_) return false;
  vell::DumpVariables(*vars_, out);
  return true;
}

// ---------------------------------------------------------------- display layer

namespace {

// Wraps the inner hooks (usually a TScenarioHooks) with the shared display layer: most steps go to
// both, input reaches the layer first, and the variables are bound to the layer's system state.
class TDisplayGameHooks : public TGameHooks {
 public:
  // state_, queue_ and world_ are built on the layer before the inner hooks, because the factory
  // receives references to queue_ and world_.
  explicit TDisplayGameHooks(const TInnerHooksFactory& make_inner)
      : layer_(DisplayLayer()), state_(layer_), queue_(layer_), world_(layer_) {
    // The interpreter takes its events from the objects, runs the display kinds through the
    // object model, and asks it about senders and resets.
    inner_ = make_inner(queue_, world_);
    // Null when the inner hooks are not a TScenarioHooks; Bind and the extra work in FreeSysFuncs
    // then do nothing.
    scenario_ = dynamic_cast<TScenarioHooks*>(inner_.get());
    // The objects' part of a saved game.
    SaveParts().SaveObjects = [this](TStream& s) { layer_.SaveState(s); };
    SaveParts().LoadObjects = [this](TStream& s, int32_t version) { layer_.LoadState(s, version); };
    // The read marks live in the status data.
    SaveParts().SaveReadMarks = [](TStream& s) { TextRead().Save(s); };
    SaveParts().LoadReadMarks = [](TStream& s, int32_t version) { TextRead().Load(s, version); };
    // So does the loaded-image cache's low-colour setting.
    SaveParts().GetMatchScreenDepth = [] { return QuilMan().MatchScreenDepth(); };
    SaveParts().SetMatchScreenDepth = [](bool on) { QuilMan().SetMatchScreenDepth(on); };
    // The message histories: every format from 135 on, one old record into the default before.
    SaveParts().SaveHistory = [](TStream& s) { TextHistoryFormats().SaveFormats(s); };
    SaveParts().LoadHistory = [](TStream& s, int32_t version) {
      if (version >= 135) TextHistoryFormats().LoadFormats(s, version);
      else TextHistoryFormats().LoadOldHistory(s, version);
    };
    // Pages laid out into the histories load their inline pictures as message boxes do.
    TextHistoryFormats().ImageLoader = LoadTextPicture;
    // Motion files (".vmq") move the controls that show them.
    SetMotionFilmFactory(OpenFilmMotion);
  }
  // Callbacks are cleared first, then Unbind restores the variables' system state while they still
  // exist, then the inner hooks are freed, and the layer is finalised last.
  ~TDisplayGameHooks() override {
    SaveParts().SaveObjects = nullptr;
    SaveParts().LoadObjects = nullptr;
    SaveParts().SaveReadMarks = nullptr;
    SaveParts().LoadReadMarks = nullptr;
    SaveParts().GetMatchScreenDepth = nullptr;
    SaveParts().SetMatchScreenDepth = nullptr;
    SaveParts().SaveHistory = nullptr;
    SaveParts().LoadHistory = nullptr;
    TextHistoryFormats().ImageLoader = nullptr;
    SetMotionFilmFactory(nullptr);
    Unbind();
    inner_.reset();
    layer_.Finalize();
  }

  void CreateDisplay() override {
    // The layer is created before the inner display.
    layer_.Create();
    inner_->CreateDisplay();
  }
  void CreateParams() override {
    inner_->CreateParams();
    // Bind runs after the variables exist and again after CreateProject; the check in Bind keeps
    // the second call from wrapping state_ around itself.
    Bind();
  }
  void InitDisplay() override { inner_->InitDisplay(); }
  bool CreateProject() override {
    bool ok = inner_->CreateProject();
    Bind();
    return ok;
  }
  void MediaInit() override {
    inner_->MediaInit();
    // The layer's screen is sized from the inner hooks' dimensions after their media start, then
    // the media managers start.
    layer_.InitScreen(inner_->ScreenWidth(), inner_->ScreenHeight());
    MediaInitManagers();
  }
  void InitColor() override { inner_->InitColor(); }
  bool HasProject() override { return inner_->HasProject(); }
  int ScreenWidth() override { return inner_->ScreenWidth(); }
  int ScreenHeight() override { return inner_->ScreenHeight(); }
  bool WantsToolBar() override { return inner_->WantsToolBar(); }
  bool PauseWhenInactive() override { return inner_->PauseWhenInactive(); }
  std::string GameTitle() override { return inner_->GameTitle(); }

  void UpdateBases() override {
    inner_->UpdateBases();
    layer_.UpdateBases();
  }
  void StepProject() override { inner_->StepProject(); }
  void PostStep() override { inner_->PostStep(); }
  bool RunPendingJump() override { return inner_->RunPendingJump(); }
  void Compose(TFrameTarget& target) override {
    // If MediaInit has not sized the screen yet, it is done here; the layer composes before the
    // inner hooks, which draw over it.
    if (!layer_.Screen()) layer_.InitScreen(inner_->ScreenWidth(), inner_->ScreenHeight());
    layer_.Compose(target);
    inner_->Compose(target);
  }
  void PresentDone() override {
    layer_.PresentDone();
    inner_->PresentDone();
  }

  void KeyDown(int vk) override {
    // Every key and mouse event reaches the layer before the inner hooks.
    layer_.KeyDown(vk);
    inner_->KeyDown(vk);
  }
  void KeyUp(int vk) override {
    layer_.KeyUp(vk);
    inner_->KeyUp(vk);
  }
  void MouseDown(int x, int y, int button) override {
    layer_.MouseDown(x, y, button);
    inner_->MouseDown(x, y, button);
  }
  void MouseUp(int x, int y, int button) override {
    layer_.MouseUp(x, y, button);
    inner_->MouseUp(x, y, button);
  }
  void MouseMove(int x, int y) override {
    layer_.MouseMove(x, y);
    inner_->MouseMove(x, y);
  }
  void Wheel(bool up) override {
    layer_.Wheel(up);
    inner_->Wheel(up);
  }
  // Key repeats, text input and composition go only to the layer; the inner hooks never see them.
  void KeyRepeat(int vk) override { layer_.KeyRepeat(vk); }
  void TextInput(const std::string& sjis) override { layer_.TextInput(sjis); }
  void Composition(const std::string& sjis, int cursor) override { layer_.Composition(sjis, cursor); }
  // Activation changes go only to the inner hooks.
  void Activated() override { inner_->Activated(); }
  void Deactivated() override { inner_->Deactivated(); }
  void FreeSurfaces() override {
    layer_.FreeSurfaces();
    inner_->FreeSurfaces();
  }
  void ReloadSurfaces() override {
    layer_.ReloadSurfaces();
    inner_->ReloadSurfaces();
  }
  void SuspendMedia() override {
    // All media are suspended globally before the inner hooks suspend theirs; resuming uses the
    // same order.
    SuspendAllMedia();
    inner_->SuspendMedia();
  }
  void ResumeMedia() override {
    ResumeAllMedia();
    inner_->ResumeMedia();
  }

  void FreeProject() override { inner_->FreeProject(); }
  void FreeSysFuncs() override {
    // The object and media rows are detached before the inner hooks free the system functions they
    // live in.
    if (scenario_ && scenario_->SysFuncs()) {
      scenario_->SysFuncs()->SetObjects(nullptr);
      scenario_->SysFuncs()->SetMedia(nullptr);
    }
    inner_->FreeSysFuncs();
  }
  void FreeParams() override {
    // Unbind runs first so the variables get their original system state back before they are
    // freed.
    Unbind();
    inner_->FreeParams();
  }
  void FinalizeDisplay() override {
    // The inner display is finalised before the layer, the reverse of CreateDisplay.
    inner_->FinalizeDisplay();
    layer_.Finalize();
  }
  void MediaFinal() override {
    // The media managers stop before the inner hooks' media, the reverse of MediaInit.
    MediaFinalManagers();
    inner_->MediaFinal();
  }
  bool DumpVariables(std::string& out) override { return inner_->DumpVariables(out); }

 private:
  // The variables read mouse, keys and screen through the layer; the function table's object
  // rows go to it.
  void Bind() {
    TParamCollection* vars = scenario_ ? scenario_->Variables() : nullptr;
    // Nothing is bound without a scenario and its variables.
    if (!vars) return;
    // Wraps only once: the layer's state takes the variables' current state as its inner and then
    // becomes their system state.
    if (&vars->SystemState() != &state_) {
      state_.SetInner(&vars->SystemState());
      vars->SetSystemState(&state_);
    }
    // Remembered so Unbind restores only the variables it bound.
    bound_ = vars;
    InstallDisplayLayer(layer_, *vars, scenario_->SysFuncs());
    // Pictures load through the project's file check with the game's image key.
    TScenarioHooks* sc = scenario_;
    SetImageVariables(vars);
    // The project is looked up through sc at each call, so the check follows a project created or
    // freed later; without a project the file manager answers.
    QuilMan().Environment.FileExists = [sc](const std::string& name) {
      return sc->Project() ? sc->Project()->FileAvailable(name) : VrFileManager().Exists(name);
    };
    // The image key is 0 while there is no project.
    QuilMan().Environment.ImageKey = [sc]() { return sc->Project() ? sc->Project()->Settings.ImageKey : 0; };
  }
  void Unbind() {
    SetImageVariables(nullptr);
    DetachImageCache();
    // The original system state is restored only if these are still the scenario's variables and
    // state_ is still in front of them.
    if (bound_ && scenario_ && bound_ == scenario_->Variables() && &bound_->SystemState() == &state_)
      bound_->SetSystemState(state_.Inner());
    bound_ = nullptr;
  }

  TDisplayLayer& layer_;
  TDisplaySystemState state_;
  TTimerQueue queue_;
  TDisplayWorld world_;
  std::unique_ptr<TGameHooks> inner_;
  TScenarioHooks* scenario_ = nullptr;
  TParamCollection* bound_ = nullptr;
};

}  // namespace

std::unique_ptr<TGameHooks> NewDisplayHooks(const TInnerHooksFactory& make_inner) {
  return std::make_unique<TDisplayGameHooks>(make_inner);
}

std::unique_ptr<TGameHooks> NewPlayerHooks(const std::vector<std::string>& args, const std::string& exe_folder) {
  // The lambda holds args and exe_folder by reference; it is called inside the TDisplayGameHooks
  // constructor, while both are still alive.
  return NewDisplayHooks([&](IEventQueue& queue, IScenarioWorld& world) -> std::unique_ptr<TGameHooks> {
    return std::make_unique<TScenarioHooks>(args, exe_folder, &queue, &world);
  });
}

// ---------------------------------------------------------------- trace

bool TPlayerTrace::Active() const { return VellLogActive(); }

void TPlayerTrace::Write(const std::string& line) { VellLogWrite(line); }

void TPlayerTrace::Warning(const std::string& line) {
  // Every warning goes to the log and, converted to UTF-8, to stderr before the notice and strict
  // handling.
  VellLogWrite(line);
  std::fprintf(stderr, "%s\n", SjisToUtf8(line).c_str());
  std::function<void(const std::string&)> notices;
  bool close = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The target is copied under the lock and called after it is released, so a target that calls
    // back into this trace does not block on mutex_.
    notices = notices_;
    // In strict mode only the first warning is recorded and triggers a close; later warnings are
    // only logged and shown.
    if (strict_ && strict_failure_.empty()) {
      strict_failure_ = line;
      close = true;
    }
  }
  if (notices) {
    std::string text = line;
    // Known prefixes are removed for the notice, e.g. "warning: file missing" is shown as "file
    // missing".
    for (const char* prefix : {"warning: ", "script error: "})
      if (text.compare(0, std::strlen(prefix), prefix) == 0) text.erase(0, std::strlen(prefix));
    notices(text);
  }
  // Called after the lock is released.
  if (close) AskToClose();
}

void TPlayerTrace::SetNoticeTarget(std::function<void(const std::string& sjis)> target) {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_ = std::move(target);
}

std::string TPlayerTrace::StrictFailure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty while no strict failure has happened.
  return strict_failure_;
}

namespace {

// Either stdout (for "-") or a file this code opened; InstallTextHook closes only the latter.
std::FILE* g_text_hook_file = nullptr;
// Once set it stays set; InstallTextHook never clears it.
bool g_text_hook_failed = false;
// The Ctrl key code as KeyHeld checks it, for fast-forward.
constexpr int kVkControl = 0x11;

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

void WriteTextHook(const std::string& box, const std::string& text) {
  if (!g_text_hook_file) return;
  // One JSON object per line, with box and text converted from Shift-JIS to UTF-8.
  const std::string line = "{\"box\": " + JsonString(SjisToUtf8(box)) + ", \"text\": " + JsonString(SjisToUtf8(text)) + "}\n";
  // Each line is flushed at once; a short write or a failed flush marks the hook as failed.
  if (std::fwrite(line.data(), 1, line.size(), g_text_hook_file) != line.size() || std::fflush(g_text_hook_file) != 0)
    g_text_hook_failed = true;
}

}  // namespace

int32_t ClockStep(int32_t delta) {
  TDisplayLayer& layer = DisplayLayer();
  // While the layer exists and Ctrl is held the step is multiplied by kFastForward; otherwise the
  // delta passes unchanged.
  return layer.Created() && layer.KeyHeld(kVkControl) ? delta * kFastForward : delta;
}

bool TextHookFailed() { return g_text_hook_failed; }

bool InstallTextHook(const std::string& file) {
  // Any earlier file is closed (stdout is left open) and the hook removed before the new one is
  // set up.
  if (g_text_hook_file && g_text_hook_file != stdout) std::fclose(g_text_hook_file);
  g_text_hook_file = nullptr;
  SetTextHook(nullptr);
  // An empty name only removes the hook and counts as success.
  if (file.empty()) return true;
  g_text_hook_file = file == "-" ? stdout : std::fopen(file.c_str(), "wb");
  // When the file cannot be opened the result is false and no hook stays installed.
  if (!g_text_hook_file) return false;
  SetTextHook(&WriteTextHook);
  return true;
}

}  // namespace vell
