// The project's saved games: the persistent status restored at start and written at start-up's
// end, at exit and after every save; GameSave and GameLoad carried out between ticks; the slot
// list; files stored under "save:" names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "player/params/sysfuncs.h"
#include "player/saved/savedata.h"
#include "player/scenario/project.h"

namespace vell {

// What the owners of the saved parts bring. A part without its owner is read over when loaded and
// written in its empty form; the status parts without their owner keep the bytes they were read
// with, so that the status survives runs in which the owner is absent.
class TGameSaves;

struct TSaveParts {
  std::function<void(TStream&)> SaveObjects;
  std::function<void(TStream&, int32_t version)> LoadObjects;
  // Versions from 135 on: the history formats; below: reset them and read one history record.
  std::function<void(TStream&)> SaveHistory;
  std::function<void(TStream&, int32_t version)> LoadHistory;
  std::function<void(TStream&)> SaveReadMarks;
  std::function<void(TStream&, int32_t version)> LoadReadMarks;
  std::function<bool()> GetMatchScreenDepth;
  std::function<void(bool)> SetMatchScreenDepth;
  std::function<void(TStream&, bool status)> SaveTables;
  std::function<void(TStream&, bool status)> LoadTables;
  std::function<void()> RefreshMessageBoxes;
  // The saved-game file of the running game (nullptr: none).
  TGameSaves* Current = nullptr;
};
// The parts of the session of this thread (empty until the owners install theirs).
TSaveParts& SaveParts();

class TGameSaves : public IProjectSaves, public ISysSaves {
 public:
  // rules.title is taken from the project when the path is first needed.
  TGameSaves(TProject& project, TParamCollection& vars, IProjectUi& ui, TSavePathRules rules);
  ~TGameSaves() override;

  void RestoreStatus() override;
  void WriteStatus() override;
  void RebuildSlots(std::vector<std::pair<std::string, int32_t>>& slots) override;
  void LoadGame(int32_t slot) override;
  void SaveGame(int32_t slot, const std::string& title, const std::string& page, int32_t pos) override;

  // ISysSaves.
  AnsiString GetSaveCaption(int32_t slot) override { return project_.SlotTitle(slot); }
  void ListSaveCaptions(std::vector<AnsiString>& captions, std::vector<int32_t>& slots) override;

  // Rewrites "save.dat" with the "save:" entry replaced and keeps a memory copy in the file
  // manager's first archive. False when the file could not be written.
  bool StoreFile(const std::string& name, const TMemoryStream& data);

  // The path, computed at the first use (raises "データファイルを作成することができません"). A
  // data folder that cannot be written is passed over for the per-user folder, and the player
  // is told once.
  const std::string& Path();
  // The game's medium went away: the file goes to the per-user folder from now on (what is
  // still readable of the old one is copied there first).
  void MediumGone();

  // The entries as written.
  void BuildStatusEntry(TMemoryStream& out);
  void BuildGameEntry(TMemoryStream& out, const std::string& title, const std::string& page, int32_t pos);

 private:
  void Unusable(bool close);
  // The file with the previous generation standing in for what it lost; the first damage found
  // is told to the player.
  void OpenFile(TSaveData& file);
  // kept_aside: the damaged file was copied to "save.dat.broken" (otherwise it is never written over).
  void TellRecovery(const TSaveData& file, bool kept_aside);
  void KeepInFileManager(const std::string& name, const TMemoryStream& data);

  TProject& project_;
  TParamCollection& vars_;
  IProjectUi& ui_;
  TSavePathRules rules_;
  std::string path_;
  bool recovery_told_ = false;
  // The status on disk is of a newer version: it is never overwritten by this run.
  bool status_blocked_ = false;
  // The status entry could not be read: the old file is kept aside before it is replaced.
  bool status_unreadable_ = false;
  // Status parts read while their owner is absent, written back as they were.
  std::string kept_read_marks_;
  bool have_read_marks_ = false;
  uint8_t kept_match_depth_ = 0;
  std::string kept_tables_;
  bool have_tables_ = false;
};

// The factory the scenario engine takes (SetScenarioSavesFactory): with arguments the first
// names the data folder the file goes into.
IProjectSaves* NewGameSaves(TProject& project, TParamCollection& vars, IProjectUi& ui,
                            const std::vector<std::string>& args, const std::string& exe_folder);

// The saved games of the running project (nullptr when there is none).
TGameSaves* CurrentGameSaves();

}  // namespace vell
