// The running game: its settings file "vell.vpb", the start-up that locates the game data,
// the initial variables, the pending load and save requests and the file-available rule.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vrfiles.h"
#include "player/params/params.h"
#include "player/scenario/callman.h"

namespace vell {

// Folder -> disc number.
class TFolderDiskList {
 public:
  std::vector<std::pair<std::string, int32_t>> Items;
  int32_t DiscOf(const std::string& path) const;
  void Read(TStream& s);
  void Write(TStream& s) const;
};

// One initial variable of the settings file.
struct TInitialVar {
  uint8_t Kind = PT_INT;  // 1 integer, 2 real, 3 flag, 4 string; others carry no value
  std::string Name;
  int32_t Int = 0;
  Extended Float = 0;
  uint8_t Flag = 0;
  std::string Str;
};

class TProjectSetting {
 public:
  static constexpr int32_t kVersion = 116;
  int32_t Version = kVersion;
  std::string Title;
  int32_t ScreenWidth = 640, ScreenHeight = 480;
  int32_t FullWidth = 640, FullHeight = 480;
  std::string StartPage;
  std::string ExitPage;
  std::string RegistryKey;
  int32_t ImageKey = 0;
  uint8_t PersistSaves = 1;
  uint8_t Unused106 = 0;  // read and written back; the player does not act on it
  std::string MediaExts = ".wav.wma.ogg.mid";
  uint8_t PauseWhenInactive = 0;
  uint8_t Reserved114 = 0;
  uint8_t ShowToolBar = 1;
  std::string InsertDiscMessage;
  std::string QuitMessage;
  std::vector<TInitialVar> InitialVars;
  TFolderDiskList Folders;

  // A version above 116 raises "このバージョンには対応していません".
  void Read(TStream& s);
  // Writes the format of Version (every gate honoured).
  void Write(TStream& s) const;
};

// The dialogs and services the start-up needs from the player.
class IProjectUi {
 public:
  virtual ~IProjectUi() = default;
  enum class Icon { None, Information, Warning };
  virtual void Message(const std::string& caption, const std::string& text, Icon icon) = 0;
  virtual bool OkCancel(const std::string& caption, const std::string& text) = 0;
  // The application title and the main window's caption.
  virtual void SetTitle(const std::string& title) { (void)title; }
  // Sets Closing and asks the main window to close.
  virtual void CloseMainWindow() {}
};

// The saved-game file: persistent status, slot list, loads and saves. The saved-game
// subsystem implements it; without one nothing is restored or written, and a load or a save
// fails with "not available" (reported, never taken as done).
class IProjectSaves {
 public:
  virtual ~IProjectSaves() = default;
  virtual void RestoreStatus() {}
  virtual void WriteStatus() {}
  virtual void RebuildSlots(std::vector<std::pair<std::string, int32_t>>& slots) { (void)slots; }
  // Raise on failure.
  virtual void LoadGame(int32_t slot) {
    (void)slot;
    throw Exception("GameLoad: not available");
  }
  virtual void SaveGame(int32_t slot, const std::string& title, const std::string& comment, int32_t value) {
    (void)slot, (void)title, (void)comment, (void)value;
    throw Exception("GameSave: not available");
  }
};

// What the display layer does for the interpreter: the commands whose work is its own (object
// creation, properties, deletion, cabinets, text, media), the sender test and the Reset
// command. Without one, those commands only advance.
class IScenarioWorld {
 public:
  virtual ~IScenarioWorld() = default;
  // Runs the command and moves pos past it, or returns false for a kind it does not run.
  // Errors propagate.
  virtual bool ExecuteCommand(TCommand& c, TCallMan& cm, int32_t& pos) = 0;
  virtual bool ObjectExists(const std::string& name) = 0;
  // Objects, data tables and history formats back to their start.
  virtual void Reset() = 0;
  // The commands that last (Flip, TextIns, MovieStop), as IScenarioHost has them.
  virtual void LastingStart(TCommand& c, TLastingState& st, TCallMan& cm) { (void)c, (void)st, (void)cm; }
  virtual bool LastingExecute(TCommand& c, TLastingState& st, TCallMan& cm) {
    (void)c, (void)st, (void)cm;
    return false;
  }
  virtual void LastingAbort(TCommand& c, TLastingState& st, TCallMan& cm) { (void)c, (void)st, (void)cm; }
};

class TProject : public IScenarioHost {
 public:
  // files, variables, the event queue, the saves and the world outlive the project.
  TProject(TVrFileManager& files, TParamCollection& vars, IEventQueue& events, IProjectUi& ui,
           IProjectSaves* saves = nullptr, IScenarioWorld* world = nullptr);
  ~TProject() override;

  // The start-up. args: the player's data-path arguments (empty: locate through
  // "install.dat"); exe_folder: the player's folder (host path, trailing '/'). False on
  // failure (Closing stays set); the settings-version error propagates.
  bool Create(const std::vector<std::string>& args, const std::string& exe_folder);
  // The exit page, then the persistent status.
  void Destroy();
  void Step();
  bool RunPending();

  void RequestLoad(int32_t slot) override { PendingLoad = slot; }
  void RequestSave(int32_t slot, const std::string& title, const std::string& page, int32_t pos) override;
  bool FileAvailable(const std::string& name) override;
  void ReadPage(const std::string& name, TStream& dest) override;
  void RefuseOldPage(const std::string& file_name) override;
  void Terminate() override;
  void ScenarioStopped(const std::string& message) override;
  bool ObjectExists(const std::string& name) override {
    return world_ ? world_->ObjectExists(name) : !name.empty();
  }
  void ResetWorld() override {
    if (world_) world_->Reset();
  }
  bool DisplayCommand(TCommand& c, TCallMan& cm, int32_t& pos) override {
    return world_ && world_->ExecuteCommand(c, cm, pos);
  }
  void LastingStart(TCommand& c, TLastingState& st, TCallMan& cm) override {
    if (world_) world_->LastingStart(c, st, cm);
  }
  bool LastingExecute(TCommand& c, TLastingState& st, TCallMan& cm) override {
    return world_ && world_->LastingExecute(c, st, cm);
  }
  void LastingAbort(TCommand& c, TLastingState& st, TCallMan& cm) override {
    if (world_) world_->LastingAbort(c, st, cm);
  }

  std::string SlotTitle(int32_t slot) const;
  void SetSlotTitle(int32_t slot, const std::string& title);

  TCallMan* CallMan() const { return callman_.get(); }
  // The saved-game subsystem (nullptr: nothing is restored or written).
  void SetSaves(IProjectSaves* saves) { saves_ = saves ? saves : &no_saves_; }
  TVrFileManager& Files() { return files_; }

  // Settings (copied from the settings file).
  TProjectSetting Settings;
  std::string Title = SJ("情報");
  std::string InsertDiscMessage = SJ("ディスク%dを入れてから[OK]をクリックしてください");
  std::string QuitMessage = SJ("終了します");
  std::string MediaExts = "wav.wma.ogg";
  bool ShowToolBar = true, PersistSaves = true, PauseWhenInactive = false;
  TFolderDiskList Folders;
  std::vector<std::pair<std::string, int32_t>> Slots;
  // Default parameters of the wipe kind 30: half the screen size.
  int32_t WipeCentreX = 0, WipeCentreY = 0;

  int32_t PendingLoad = -1;
  int32_t PendingSave = -1;
  std::string PendingSaveTitle, PendingSaveComment;
  int32_t PendingSaveValue = 0;

 private:
  bool LocateInstalledData(const std::string& exe_folder);
  bool SearchDiscs(const std::string& title);
  void CreateInitialVars();

  TVrFileManager& files_;
  TParamCollection& vars_;
  IEventQueue& events_;
  IProjectUi& ui_;
  IProjectSaves* saves_;
  IProjectSaves no_saves_;
  IScenarioWorld* world_;
  std::unique_ptr<TCallMan> callman_;
};

}  // namespace vell
