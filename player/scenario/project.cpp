/*
 * Reads and writes the settings file and runs the player's start-up and shut-down. TFolderDiskList
 * maps folders to disc numbers for FileAvailable. TProjectSetting reads version-gated fields.
 * Create finds the data through install.dat when given no arguments, loads vell.vpb into Settings
 * and copies it into the project and the disc prompt. It then restores the status, adds initial
 * variables and resets a new call manager to the start page. Step drives that call manager,
 * RunPending carries out the load and save requests stored between steps, and Destroy runs the
 * exit page and writes the status.
 */
#include "player/scenario/project.h"

#include <filesystem>

#include "common/hash.h"
#include "common/installset.h"
#include "player/core/globals.h"
#include "player/core/trace.h"

namespace vell {

// ---------------------------------------------------------------- folder table

namespace {

// An empty string becomes a lone backslash, so "A" and "A\" compare equal once both go through
// here.
std::string WithBackslash(std::string s) {
  if (s.empty() || s.back() != '\\') s += '\\';
  return s;
}

}  // namespace

// Walks from the full path up through its parent folders and returns the disc of the first folder
// entry that matches case-insensitively, or 0 when none does. For example, with the entry
// ("Data\Bgm", 2), the path "Data\Bgm\a.ogg" misses, then "Data\Bgm" matches and gives 2. The
// guard caps the walk at 4096 levels.
int32_t TFolderDiskList::DiscOf(const std::string& path) const {
  std::string p = path;
  for (int guard = 0; !p.empty() && guard < 4096; ++guard) {
    std::string key = WithBackslash(p);
    for (auto& [folder, disc] : Items)
      if (AnsiSameText(WithBackslash(folder), key)) return disc;
    // Up one folder: "A\B\C" -> "A\B", "A\B\" -> "A\B" -> "A".
    while (!p.empty() && p.back() == '\\') p.pop_back();
    int64_t at = SjisLastBackslash(p);
    // A negative position means no backslash is left, so p empties and the walk ends.
    p = at < 0 ? std::string() : p.substr(0, static_cast<size_t>(at));
  }
  return 0;
}

void TFolderDiskList::Read(TStream& s) {
  Items.clear();
  // 8 is the least size of a record: its string's length field and its disc integer.
  int32_t n = s.CheckedCount(ReadInt(s), 8);
  for (int32_t i = 0; i < n; ++i) {
    std::string folder = ReadString(s);
    int32_t disc = ReadInt(s);
    Items.emplace_back(std::move(folder), disc);
  }
}

void TFolderDiskList::Write(TStream& s) const {
  WriteInt(s, static_cast<int32_t>(Items.size()));
  for (auto& [folder, disc] : Items) {
    WriteString(s, folder);
    WriteInt(s, disc);
  }
}

// ---------------------------------------------------------------- settings file

void TProjectSetting::Read(TStream& s) try {
  *this = TProjectSetting();
  Version = ReadInt(s);
  if (Version > kVersion) throw Exception(SJ("このバージョンには対応していません"));
  Title = ReadString(s);
  ScreenWidth = ReadInt(s);
  ScreenHeight = ReadInt(s);
  FullWidth = ReadInt(s);
  FullHeight = ReadInt(s);
  StartPage = ReadString(s);
  if (Version >= 110) ExitPage = ReadString(s);
  RegistryKey = ReadString(s);
  ImageKey = ReadInt(s);
  if (Version >= 104) PersistSaves = ReadByte(s);
  if (Version >= 106) Unused106 = ReadByte(s);
  if (Version >= 109) MediaExts = ReadString(s);
  if (Version >= 113) PauseWhenInactive = ReadByte(s);
  if (Version >= 114) Reserved114 = ReadByte(s);
  if (Version >= 116) ShowToolBar = ReadByte(s);
  InsertDiscMessage = ReadString(s);
  QuitMessage = ReadString(s);
  // Every record takes at least its kind byte and its name's length.
  int32_t n = s.CheckedCount(ReadInt(s), 5);
  for (int32_t i = 0; i < n; ++i) {
    TInitialVar v;
    v.Kind = ReadByte(s);
    v.Name = ReadString(s);
    // A record of any other kind carries no value; it is still kept, and CreateInitialVars skips
    // it.
    switch (v.Kind) {
      case PT_INT: v.Int = ReadInt(s); break;
      case PT_FLOAT: v.Float = ReadExtended(s); break;
      case PT_BOOL: v.Flag = ReadByte(s); break;
      case PT_STR: v.Str = ReadString(s); break;
      default: break;
    }
    InitialVars.push_back(std::move(v));
  }
  Folders.Read(s);
} catch (const std::bad_alloc&) {
  RaiseReadOutOfMemory();
}

// Mirrors Read gate by gate, so a setting written at any version reads back field for field.
void TProjectSetting::Write(TStream& s) const {
  WriteInt(s, Version);
  WriteString(s, Title);
  WriteInt(s, ScreenWidth);
  WriteInt(s, ScreenHeight);
  WriteInt(s, FullWidth);
  WriteInt(s, FullHeight);
  WriteString(s, StartPage);
  if (Version >= 110) WriteString(s, ExitPage);
  WriteString(s, RegistryKey);
  WriteInt(s, ImageKey);
  if (Version >= 104) WriteByte(s, PersistSaves);
  if (Version >= 106) WriteByte(s, Unused106);
  if (Version >= 109) WriteString(s, MediaExts);
  if (Version >= 113) WriteByte(s, PauseWhenInactive);
  if (Version >= 114) WriteByte(s, Reserved114);
  if (Version >= 116) WriteByte(s, ShowToolBar);
  WriteString(s, InsertDiscMessage);
  WriteString(s, QuitMessage);
  WriteInt(s, static_cast<int32_t>(InitialVars.size()));
  for (auto& v : InitialVars) {
    WriteByte(s, v.Kind);
    WriteString(s, v.Name);
    switch (v.Kind) {
      case PT_INT: WriteInt(s, v.Int); break;
      case PT_FLOAT: WriteExtended(s, v.Float); break;
      case PT_BOOL: WriteByte(s, v.Flag); break;
      case PT_STR: WriteString(s, v.Str); break;
      default: break;
    }
  }
  Folders.Write(s);
}

// ---------------------------------------------------------------- project

TProject::TProject(TVrFileManager& files, TParamCollection& vars, IEventQueue& events, IProjectUi& ui,
                   IProjectSaves* saves, IScenarioWorld* world)
    : files_(files), vars_(vars), events_(events), ui_(ui), saves_(saves ? saves : &no_saves_), world_(world) {}

TProject::~TProject() { callman_.reset(); }

namespace {

bool HostFileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path return false instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// FindDisc tests each candidate install file with this predicate. A file that fails to load counts
// as no match. The path FindDisc returns is empty when nothing matched; otherwise it is added as
// an archive.
bool TProject::SearchDiscs(const std::string& title) {
  std::string game = files_.FindDisc([&](const std::string& install) {
    TVellInstallSet set;
    try {
      set.LoadFromFile(install);
    } catch (const std::exception&) {
      return false;
    }
    return set.Title == title;
  });
  if (game.empty()) return false;
  files_.AddArchive(game);
  return true;
}

bool TProject::LocateInstalledData(const std::string& exe_folder) {
  // The exe folder becomes the data folder only when it holds install.dat and no data folder is
  // set yet.
  if (HostFileExists(exe_folder + "install.dat") && files_.DataFolder().empty()) files_.SetDataFolder(exe_folder);
  if (!files_.Exists("install.dat")) {
    ui_.Message(SJ("情報"), SJ("インストールし直してください"), IProjectUi::Icon::Information);
    return false;
  }
  TVellInstallSet set;
  {
    TMemoryStream m;
    files_.Read("install.dat", m);
    // Read leaves the position at the end of what it wrote, so the stream is rewound before
    // parsing.
    m.SetPosition(0);
    set.Read(m);
  }
  const std::string title = set.Title;
  const bool full = set.FullInstall != 0;
  // A game.dat beside the player is always added. A full install then needs no disc, and neither
  // does one whose archives are already loaded.
  if (HostFileExists(exe_folder + "game.dat")) {
    files_.AddArchive(exe_folder + "game.dat");
    if (full) return true;
  } else if (files_.ArchiveCount() > 0 && full) {
    return true;
  }
  // The disc: asked for until it is found or the user gives up. The number of prompts is
  // bounded so that an unattended player cannot spin for ever.
  for (int tries = 0; tries < 1000; ++tries) {
    if (SearchDiscs(title)) return true;
    // OK on the insert-disc prompt searches again. Cancel asks whether to quit, where OK gives up
    // and Cancel searches again.
    if (ui_.OkCancel(SJ("情報"), SJ("ディスクを入れてください"))) continue;
    if (ui_.OkCancel(Title, QuitMessage)) return false;
  }
  return false;
}

bool TProject::Create(const std::vector<std::string>& args, const std::string& exe_folder) {
  // Closing is set first so that every early return leaves it set; it is cleared only once the
  // initial variables exist.
  Session().Closing = true;
  // With arguments, the install lookup is skipped and the data is expected to be reachable
  // already.
  if (args.empty() && !LocateInstalledData(exe_folder)) return false;

  TMemoryStream data;
  try {
    files_.Read("vell.vpb", data);
  } catch (const std::exception& e) {
    // No message box (the main window just closes), but the reason is told.
    Warn(TWarnPlace{}, std::string(), Format("the player closes, the project cannot be read: %s", e.what()));
    return false;
  }
  if (data.Size() == 0) {
    ui_.Message(SJ("警告"), SJ("プロジェクトがありません"), IProjectUi::Icon::Warning);
    return false;
  }
  data.SetPosition(0);
  Settings.Read(data);  // a newer version raises its message to the shell
  Title = Settings.Title;
  InsertDiscMessage = Settings.InsertDiscMessage;
  QuitMessage = Settings.QuitMessage;
  MediaExts = Settings.MediaExts;
  ShowToolBar = Settings.ShowToolBar != 0;
  PersistSaves = Settings.PersistSaves != 0;
  PauseWhenInactive = Settings.PauseWhenInactive != 0;
  Folders = Settings.Folders;
  ui_.SetTitle(Title);
  // For a 640×480 screen, this gives the centre 320, 240.
  WipeCentreX = Settings.ScreenWidth / 2;
  WipeCentreY = Settings.ScreenHeight / 2;
  files_.DiscPrompt.Caption = Title;
  files_.DiscPrompt.ProjectTitle = Title;
  files_.DiscPrompt.InsertMessage = InsertDiscMessage;
  files_.DiscPrompt.QuitMessage = QuitMessage;
  // Each disc-prompt hook is filled only when unset, so hooks supplied earlier are kept.
  if (!files_.DiscPrompt.AskOkCancel)
    files_.DiscPrompt.AskOkCancel = [this](const std::string& caption, const std::string& text) {
      return ui_.OkCancel(caption, text);
    };
  if (!files_.DiscPrompt.ReadInstallInfo)
    files_.DiscPrompt.ReadInstallInfo = [](const std::string& host_path, std::string& title, int32_t& disc) {
      try {
        TVellInstallSet set;
        set.LoadFromFile(host_path);
        title = set.Title;
        disc = set.DiscNumber;
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
  if (!files_.DiscPrompt.OnQuit) files_.DiscPrompt.OnQuit = [this] { ui_.CloseMainWindow(); };

  // Restoring the status before CreateInitialVars lets restored variables keep their values.
  saves_->RestoreStatus();
  CreateInitialVars();
  Session().Closing = false;
  Slots.clear();
  saves_->RebuildSlots(Slots);

  // When present, this file's folder table replaces the one from vell.vpb. If it cannot be read,
  // the vell.vpb table stays and a warning is logged.
  if (files_.Exists("/original_vell.vpb")) {
    try {
      TMemoryStream m;
      files_.Read("/original_vell.vpb", m);
      m.SetPosition(0);
      TProjectSetting original;
      original.Read(m);
      Folders = original.Folders;
    } catch (const std::exception& e) {
      Warn("/original_vell.vpb", Format("its folder table is not used: %s", e.what()));
    }
  }

  callman_ = std::make_unique<TCallMan>(vars_, *this, events_);
  if (!FileAvailable(Settings.StartPage)) {
    ui_.Message(SJ("警告"), SJ("スタートページがありません"), IProjectUi::Icon::Warning);
    Session().Closing = true;
    return false;
  }
  try {
    // If the error arose while the player was already closing, no message box is shown.
    callman_->Reset(Settings.StartPage);
  } catch (const Exception& e) {
    if (!Session().Closing) ui_.Message(SJ("警告"), e.Message(), IProjectUi::Icon::Warning);
    Session().Closing = true;
    return false;
  }
  // The status as it stands once the game is up (initial variables included).
  saves_->WriteStatus();
  return true;
}

// Skips records whose kind is outside PT_INT..PT_STR, whose name is empty or whose name already
// exists. A variable whose name is refused is removed again. Because of the range check, the
// default branch only sees PT_STR.
void TProject::CreateInitialVars() {
  for (const TInitialVar& r : Settings.InitialVars) {
    if (r.Kind < PT_INT || r.Kind > PT_STR || r.Name.empty()) continue;
    if (vars_.Find(r.Name)) continue;  // restored from the status: keeps its value
    TParamCollectionItem* v = vars_.Add(r.Kind);
    try {
      v->SetName(r.Name);
    } catch (const std::exception& e) {
      Warn("vell.vpb", Format("the initial variable %s is not made: %s", r.Name.c_str(), e.what()));
      vars_.Remove(v);
      continue;
    }
    v->SetStatus(true);
    switch (r.Kind) {
      case PT_INT: v->Value()->SetInt(r.Int); break;
      case PT_FLOAT: v->Value()->SetFloat(r.Float); break;
      case PT_BOOL: v->Value()->SetFlag(r.Flag != 0); break;
      default: v->Value()->SetStr(r.Str); break;
    }
  }
}

// Runs the exit page for one step, leaves Closing set whether or not that worked, and writes the
// status only when Create got far enough to make the call manager.
void TProject::Destroy() {
  if (callman_ && !Settings.ExitPage.empty()) {
    try {
      callman_->Reset(Settings.ExitPage);
      // The exit page runs one step as if the player were not closing; then it is.
      Session().Closing = false;
      callman_->Step();
      Session().Closing = true;
    } catch (const std::exception& e) {
      Warn(Settings.ExitPage, Format("the exit page does not run: %s", e.what()));
      Session().Closing = true;
    }
  }
  if (callman_) saves_->WriteStatus();
  callman_.reset();
  Slots.clear();
  Folders.Items.clear();
}

void TProject::Step() {
  if (callman_) callman_->Step();
}

// Carries out the load before the save. Each request is cleared before it is tried, so a failing
// one is reported once and not repeated. Returns true only when a load succeeded.
bool TProject::RunPending() {
  bool loaded = false;
  if (PendingLoad >= 0) {
    int32_t slot = PendingLoad;
    PendingLoad = -1;
    try {
      saves_->LoadGame(slot);
      loaded = true;
    } catch (const Exception& e) {
      Trace().WarnOnce(Format("script error: load of slot %d: %s", slot, e.Message().c_str()));
    }
  }
  if (PendingSave >= 0) {
    int32_t slot = PendingSave;
    PendingSave = -1;
    try {
      saves_->SaveGame(slot, PendingSaveTitle, PendingSaveComment, PendingSaveValue);
    } catch (const Exception& e) {
      Trace().WarnOnce(Format("script error: save to slot %d: %s", slot, e.Message().c_str()));
    }
  }
  return loaded;
}

// The page and position are stored as the save's comment and value.
void TProject::RequestSave(int32_t slot, const std::string& title, const std::string& page, int32_t pos) {
  PendingSave = slot;
  PendingSaveTitle = title;
  PendingSaveComment = page;
  PendingSaveValue = pos;
}

// An existing file is available. Otherwise, a file outside any disc folder is not. Media files
// whose extension is listed in MediaExts return false without a prompt; any other file asks for
// its disc.
bool TProject::FileAvailable(const std::string& name) {
  if (files_.Exists(name)) return true;
  int32_t disc = Folders.DiscOf(name);
  if (disc <= 0) return false;
  // Optional media never ask for a disc.
  std::string ext;
  int64_t dot = -1;
  for (size_t i = 0; i < name.size(); ++i) {
    // Skips the trail byte of a double-byte character so that it is never taken for a dot or a
    // backslash.
    if (IsSjisLeadByte(static_cast<uint8_t>(name[i])) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (name[i] == '.') dot = static_cast<int64_t>(i);
    if (name[i] == '\\') dot = -1;
  }
  if (dot >= 0) ext = AnsiLowerCase(name.substr(static_cast<size_t>(dot))) + ".";
  // The trailing dots keep matches whole. For "Bgm\Song.OGG", ext is ".ogg.", which is found in
  // ".wav.wma.ogg.mid.". ".og." would not be found there.
  if (!ext.empty() && (AnsiLowerCase(MediaExts) + ".").find(ext) != std::string::npos) return false;
  return files_.RequestDisc(disc);
}

void TProject::ReadPage(const std::string& name, TStream& dest) { files_.Read(name, dest); }

void TProject::RefuseOldPage(const std::string& file_name) {
  ui_.Message(SJ("警告"), file_name + "\r\n" + SJ("リビルドしてください"), IProjectUi::Icon::Warning);
  Session().Closing = true;
  ui_.CloseMainWindow();
}

void TProject::Terminate() {
  Session().Closing = true;
  ui_.CloseMainWindow();
}

void TProject::ScenarioStopped(const std::string& message) {
  ui_.Message(SJ("警告"), message, IProjectUi::Icon::Warning);
}

std::string TProject::SlotTitle(int32_t slot) const {
  // Returns the first entry for the slot, or an empty title when there is none.
  for (auto& [title, n] : Slots)
    if (n == slot) return title;
  return std::string();
}

// Renames the first entry for the slot, or appends a new entry when there is none.
void TProject::SetSlotTitle(int32_t slot, const std::string& title) {
  for (auto& [t, n] : Slots)
    if (n == slot) {
      t = title;
      return;
    }
  Slots.emplace_back(title, slot);
}

}  // namespace vell
