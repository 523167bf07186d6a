/*
 * Keeps the project's saved games in a single save.dat file and links it to the scenario engine.
 * Each TGameSaves registers itself as the session's current saves and works out the file path the
 * first time it is needed. It builds and reads two kinds of entry: the persistent status and one
 * game entry per slot. Each part of an entry goes through a callback in the session's TSaveParts.
 * When a status part's callback is missing, the bytes that were read for it are kept and written
 * back unchanged. Opens go through OpenFile, so a recovery is reported at most once per run.
 */
#include "player/saved/savegames.h"

#include <cstring>
#include <filesystem>

#include "common/header.h"
#include "common/vellbase.h"
#include "player/core/globals.h"
#include "player/core/trace.h"

namespace vell {

namespace {


// Copies the bytes of m from offset from up to, but not including, to. Callers take to after
// skipping forward from from. For example, from=40 and to=52 keeps the 12 bytes that the skip
// passed over.
std::string Bytes(const TMemoryStream& m, int64_t from, int64_t to) {
  return std::string(reinterpret_cast<const char*>(m.Memory()) + from, static_cast<size_t>(to - from));
}

}  // namespace

// The parts live in the session. Callbacks installed by their owners, and the Current pointer, are
// seen by every caller in that session.
TSaveParts& SaveParts() { return Session().SaveParts.Ensure(); }

TGameSaves* CurrentGameSaves() { return SaveParts().Current; }

IProjectSaves* NewGameSaves(TProject& project, TParamCollection& vars, IProjectUi& ui,
                            const std::vector<std::string>& args, const std::string& exe_folder) {
  // Only the arguments and the executable folder are filled in here. Path fills in the title from
  // the project.
  TSavePathRules rules;
  rules.args = args;
  rules.exe_folder = exe_folder;
  return new TGameSaves(project, vars, ui, std::move(rules));
}

TGameSaves::TGameSaves(TProject& project, TParamCollection& vars, IProjectUi& ui, TSavePathRules rules)
    : project_(project), vars_(vars), ui_(ui), rules_(std::move(rules)) {
  // The newest instance replaces any earlier one as current. The destructor clears the pointer
  // only while it still points here, so destroying an older instance keeps the newer registration.
  SaveParts().Current = this;
}

TGameSaves::~TGameSaves() {
  if (SaveParts().Current == this) SaveParts().Current = nullptr;
}

const std::string& TGameSaves::Path() {
  // An empty path_ doubles as the cache flag. MediumGone clears it to force a new computation
  // under changed rules.
  if (path_.empty()) {
    rules_.title = project_.Title;
    std::string unwritable;
    path_ = ComputeSavePath(rules_, &unwritable);
    // ComputeSavePath reports through unwritable the folder it had to pass over. The player sees
    // both locations, converted to Shift-JIS, only when this computation fell back.
    if (!unwritable.empty())
      ui_.Message(SJ("情報"),
                  Utf8ToSjis(unwritable) + SJ(" には書き込めないため、セーブデータは次の場所に保存します") + "\r\n" +
                      Utf8ToSjis(path_),
                  IProjectUi::Icon::Information);
  }
  return path_;
}

void TGameSaves::MediumGone() {
  // The flag is set before the path is cleared, so the next Path call computes under the new rule.
  rules_.medium_gone = true;
  path_.clear();
}

void TGameSaves::OpenFile(TSaveData& file) {
  // The previous generation is enabled before Open, so entries lost from a damaged file can be
  // filled in from it while the file is opened.
  file.UsePreviousGeneration(true);
  file.Open();
  // recovery_told_ limits the message to the first recovered open of the run. Later opens recover
  // without telling the player.
  if (file.Recovered() && !recovery_told_) {
    recovery_told_ = true;
    TellRecovery(file, file.KeepBrokenCopy());
  }
}

void TGameSaves::TellRecovery(const TSaveData& file, bool kept_aside) {
  std::string text = SJ("セーブデータが壊れていました") + "\r\n" + Utf8ToSjis(file.Path()) + "\r\n";
  // some_own is true when the damaged file itself still yielded entries. Together with whether
  // anything came from save.dat.1, it picks one of four summaries.
  const bool some_own = !file.Broken() && !file.EntryNames().empty();
  if (!file.FromPrevious().empty()) {
    text += some_own ? SJ("読み出せた部分と、一つ前のセーブデータ (save.dat.1) から復元しました")
                     : SJ("一つ前のセーブデータ (save.dat.1) から復元しました");
  } else if (some_own) {
    text += SJ("読み出せた部分を復元しました");
  } else {
    text += SJ("読み出せるデータはありませんでした");
  }
  if (!file.Lost().empty()) {
    std::string lost;
    for (const std::string& name : file.Lost()) {
      // A lost entry is named by its slot number when SlotOfEntryName recognises it, by a fixed
      // label for the status entry, and otherwise by its raw name.
      const int32_t slot = SlotOfEntryName(name);
      if (!lost.empty()) lost += SJ("、");
      lost += slot >= 0 ? SJ("スロット") + std::to_string(slot)
                        : AnsiSameText(name, StatusEntryName()) ? SJ("ステータス") : name;
    }
    text += "\r\n" + SJ("失われたデータ: ") + lost;
  }
  text += "\r\n" + (kept_aside ? SJ("壊れたファイルは save.dat.broken として残します")
                               : SJ("壊れたファイルを別の場所に残せないため、上書きせずにそのまま残します（セーブはできません）"));
  ui_.Message(SJ("警告"), text, IProjectUi::Icon::Warning);
}

// ---------------------------------------------------------------- status

void TGameSaves::BuildStatusEntry(TMemoryStream& out) {
  // The entry is a head, then variables, read marks, one match-depth byte and tables.
  // RestoreStatus reads a version-103 status back in this same order.
  out.Clear();
  TArchiveWriter a(out, kStatusVersion);
  int32_t version = kStatusVersion;
  TransferStatusHead(a, version);
  vars_.SaveStatus(out);
  TSaveParts& parts = SaveParts();
  // Each part prefers the live owner, then the bytes kept from the last read, then an empty form.
  // A run without the owner therefore writes back what an earlier run stored.
  if (parts.SaveReadMarks) {
    parts.SaveReadMarks(out);
  } else if (have_read_marks_) {
    out.WriteBuffer(kept_read_marks_.data(), static_cast<int64_t>(kept_read_marks_.size()));
  } else {
    WriteEmptyReadMarks(out);
  }
  // The depth byte follows the same order but has no have-flag. kept_match_depth_ starts at 0, so
  // without a getter and without a read, 0 is written.
  WriteByte(out, parts.GetMatchScreenDepth ? (parts.GetMatchScreenDepth() ? 1 : 0) : kept_match_depth_);
  if (parts.SaveTables) {
    parts.SaveTables(out, true);
  } else if (have_tables_) {
    out.WriteBuffer(kept_tables_.data(), static_cast<int64_t>(kept_tables_.size()));
  } else {
    WriteEmptyTables(out, true);
  }
}

void TGameSaves::RestoreStatus() {
  // Neither the Path call nor the open is caught here, so an unusable location or file reaches the
  // caller.
  TSaveData file(Path());
  OpenFile(file);
  // Stored files become readable like game files.
  for (const std::string& name : file.EntryNames()) {
    // Only entries with save-file names are copied into memory. A failed read skips that one
    // entry, so the others and the status still load.
    if (!IsSaveFileName(name)) continue;
    TMemoryStream m;
    try {
      file.Read(name, m);
    } catch (const std::exception& e) {
      Warn("save.dat", Format("the stored file %s cannot be read: %s", name.c_str(), e.what()));
      continue;
    }
    KeepInFileManager(name, m);
  }
  // Without a status entry, status_unreadable_ stays false.
  if (!file.Has(StatusEntryName())) return;
  TMemoryStream m;
  try {
    file.Read(StatusEntryName(), m);
  } catch (const std::exception& e) {
    status_unreadable_ = true;
    Warn("save.dat", Format("the persistent status cannot be read, the game starts without it: %s", e.what()));
    return;
  }
  int32_t version = 0;
  try {
    // The head is read first, so the version is known before any part is read.
    TArchiveReader a(m, 0);
    TransferStatusHead(a, version);
  } catch (const std::exception&) {
    // A broken head only marks the entry unreadable; no warning is written.
    status_unreadable_ = true;
    return;
  }
  if (version > kStatusVersion) {
    status_blocked_ = true;  // written by a newer player: left alone
    Warn("save.dat", Format("the persistent status of version %d is newer than this player; it is left alone", version));
    return;
  }
  TSaveParts& parts = SaveParts();
  try {
    vars_.LoadStatus(m);
    // Version gates, traced: version 100 carries read marks only, 101 and 102 add the depth byte,
    // and 103 and later also carry tables. Below 100 there are only the variables.
    if (version >= 100) {
      if (parts.LoadReadMarks) {
        parts.LoadReadMarks(m, version);
      } else {
        // Without an owner, the read marks are skipped and their exact bytes are kept for
        // BuildStatusEntry.
        int64_t at = m.Position();
        SkipReadMarks(m);
        kept_read_marks_ = Bytes(m, at, m.Position());
        have_read_marks_ = true;
      }
    }
    if (version > 100) {
      uint8_t depth = ReadByte(m);
      if (parts.SetMatchScreenDepth) parts.SetMatchScreenDepth(depth != 0);
      // The byte is kept even when an owner applied it. BuildStatusEntry uses it only when the
      // getter is missing.
      kept_match_depth_ = depth;
    }
    if (version >= 103) {
      if (parts.LoadTables) {
        parts.LoadTables(m, true);
      } else {
        int64_t at = m.Position();
        SkipTables(m, true);
        kept_tables_ = Bytes(m, at, m.Position());
        have_tables_ = true;
      }
    }
  } catch (const std::exception& e) {
    // A failure partway through leaves in place any parts that were already applied.
    status_unreadable_ = true;
    Warn("save.dat", Format("the persistent status cannot be read, the game starts without it: %s", e.what()));
  }
}

void TGameSaves::WriteStatus() {
  // Returning before Path means a blocked status never touches the disk.
  if (status_blocked_) return;
  try {
    const std::string& path = Path();
    // Path runs before this check, so its fallback message can appear even when saves are not
    // kept.
    if (!project_.PersistSaves) return;
    std::error_code ec;
    // A missing folder silently skips the write. The error_code overload keeps is_directory from
    // throwing.
    if (!std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec)) return;
    TMemoryStream entry;
    BuildStatusEntry(entry);
    TSaveData file(path);
    file.UsePreviousGeneration(true);
    file.Replace(StatusEntryName(), entry, status_unreadable_);
    // The flag is cleared only after Replace returns, so after a failed write the next write still
    // passes true.
    status_unreadable_ = false;
  } catch (const std::exception& e) {
    // The status is written again at the next save and at exit.
    Warn("save.dat", Format("the persistent status cannot be written: %s", e.what()));
  }
}

// ---------------------------------------------------------------- slots

void TGameSaves::RebuildSlots(std::vector<std::pair<std::string, int32_t>>& slots) {
  // The list comes from the file, not from the project's titles. Entries that are not slots, such
  // as the status and stored files, give a negative slot and are skipped.
  slots.clear();
  TSaveData file(Path());
  OpenFile(file);
  for (const std::string& name : file.EntryNames()) {
    const int32_t slot = SlotOfEntryName(name);
    if (slot < 0) continue;
    // An entry that cannot be read says so where its title would be.
    std::string title = SJ("このセーブデータは使用できません");
    try {
      TMemoryStream m;
      // Only the head as far as kTitle is read.
      title = ReadGameHead(file, name, m, TGameSaveHead::kTitle).Title;
    } catch (const std::exception& e) {
      Warn("save.dat", Format("the saved game of slot %d cannot be read: %s", slot, e.what()));
    }
    // An unreadable slot is still listed, with the fallback title, so it stays visible.
    slots.emplace_back(title, slot);
  }
}

void TGameSaves::ListSaveCaptions(std::vector<AnsiString>& captions, std::vector<int32_t>& slots) {
  // Appends without clearing either vector, and keeps captions and slots index-aligned.
  for (auto& [title, slot] : project_.Slots) {
    captions.push_back(title);
    slots.push_back(slot);
  }
}

// ---------------------------------------------------------------- games

void TGameSaves::BuildGameEntry(TMemoryStream& out, const std::string& title, const std::string& page, int32_t pos) {
  out.Clear();
  TSaveParts& parts = SaveParts();
  TArchiveWriter a(out, kGameSaveVersion);
  TGameSaveHead head;
  head.Title = title;
  head.Page = page;
  head.Pos = pos;
  Transfer(a, head);
  TGameEntryParts writers;
  // Only parts whose owner is present get a writer. Variables always get one.
  if (parts.SaveObjects) writers.Objects = [&parts](TStream& s, int32_t) { parts.SaveObjects(s); };
  if (parts.SaveHistory) writers.History = [&parts](TStream& s, int32_t) { parts.SaveHistory(s); };
  // The call manager is captured by pointer, which is used only while WriteGameParts runs.
  if (TCallMan* cm = project_.CallMan()) writers.CallMan = [cm](TStream& s, int32_t) { cm->Save(s); };
  writers.Variables = [this](TStream& s, int32_t) { vars_.SaveGame(s); };
  if (parts.SaveTables) writers.Tables = [&parts](TStream& s, int32_t) { parts.SaveTables(s, false); };
  WriteGameParts(out, writers);
}

void TGameSaves::SaveGame(int32_t slot, const std::string& title, const std::string& page, int32_t pos) {
  // An empty title or a negative slot is ignored without any message.
  if (title.empty() || slot < 0) return;
  try {
    TMemoryStream entry;
    // The entry is built completely in memory before save.dat is opened.
    BuildGameEntry(entry, title, page, pos);
    TSaveData file(Path());
    file.UsePreviousGeneration(true);
    file.Replace(GameEntryName(slot), entry);
  } catch (const Exception& e) {
    // Exceptions of the project's own type show their own message; any other failure shows a fixed
    // one.
    ui_.Message(SJ("警告"), e.Message(), IProjectUi::Icon::Warning);
    return;
  } catch (const std::exception& e) {
    ui_.Message(SJ("警告"), SJ("データファイルを作成することができません"), IProjectUi::Icon::Warning);
    return;
  }
  // The slot title and the status are updated only after the entry was written.
  project_.SetSlotTitle(slot, title);
  WriteStatus();
}

void TGameSaves::Unusable(bool close) {
  if (close) {
    // Closing is set before the window is closed, which stops Step's loop.
    Session().Closing = true;
    ui_.Message(SJ("警告"), SJ("このセーブデータは使用できません") + "\r\n" + SJ("終了します"), IProjectUi::Icon::Warning);
    ui_.CloseMainWindow();
  } else {
    ui_.Message(SJ("警告"), SJ("このセーブデータは使用できません"), IProjectUi::Icon::Warning);
  }
}

void TGameSaves::LoadGame(int32_t slot) {
  TMemoryStream m;
  try {
    TSaveData file(Path());
    // A missing file or a missing slot entry returns without any message.
    if (!file.Exists()) return;
    OpenFile(file);
    if (!file.Has(GameEntryName(slot))) return;
    file.Read(GameEntryName(slot), m);
  } catch (const std::exception&) {
    // Damaged data is found before anything of the running game is touched: the game goes on.
    Unusable(false);
    return;
  }
  TGameSaveHead head;
  TArchiveReader a(m, 0);
  try {
    // Only the version field is read at first, so the version is checked before the rest of the
    // entry is interpreted with it.
    Transfer(a, head, TGameSaveHead::kVersion, TGameSaveHead::kVersion);
  } catch (const std::exception&) {
    Unusable(false);
    return;
  }
  const int32_t version = head.Version;
  // A format that is too old closes the session. A format that is too new only reports the entry
  // as unusable.
  if (version < kOldestGameSave) {
    Session().Closing = true;
    ui_.Message(SJ("警告"), SJ("セーブファイルの形式が古いため読めません") + "\r\n" + SJ("save.dat を削除してから実行してください"),
                IProjectUi::Icon::Warning);
    ui_.CloseMainWindow();
    return;
  }
  if (version > kGameSaveVersion) {
    Unusable(false);
    return;
  }
  TSaveParts& parts = SaveParts();
  try {
    // The rest of the head is read from the point where the version read stopped.
    Transfer(a, head, TGameSaveHead::kTitle, TGameSaveHead::kPos);
    TGameEntryParts readers;
    readers.Objects = parts.LoadObjects;
    readers.History = parts.LoadHistory;
    if (TCallMan* cm = project_.CallMan()) {
      // head is captured by reference and used while ReadGameParts runs. After the stack loads, a
      // non-empty saved page pushes the loaded position and continues at that page.
      readers.CallMan = [cm, &head](TStream& s, int32_t v) {
        cm->Load(s, v);
        if (!head.Page.empty()) cm->Resume(head.Page, head.Pos);
      };
    }
    readers.Variables = [this](TStream& s, int32_t v) { vars_.LoadGame(s, v); };
    if (parts.LoadTables) readers.Tables = [&parts](TStream& s, int32_t) { parts.LoadTables(s, false); };
    ReadGameParts(m, version, readers);
    if (parts.RefreshMessageBoxes) parts.RefreshMessageBoxes();
  } catch (const std::exception&) {
    // Parts may already have been applied to the running game, so the session closes instead of
    // going on.
    Unusable(true);
  }
}

// ---------------------------------------------------------------- stored files

void TGameSaves::KeepInFileManager(const std::string& name, const TMemoryStream& data) {
  TVrFileManager& files = project_.Files();
  // The first archive is created when there is none, so entries always go into archive 0.
  if (files.ArchiveCount() == 0) files.AddCollection(std::make_unique<TVrFileCollection>());
  TVrFileCollection* first = files.Archive(0);
  // Removing the old entry first makes a repeated name replace it instead of adding a second one.
  first->RemoveEntry(name);
  TVrFile* e = first->AddMemoryEntry(name);
  e->Memory->WriteBuffer(data.Memory(), const_cast<TMemoryStream&>(data).Size());
  e->Memory->SetPosition(0);
}

bool TGameSaves::StoreFile(const std::string& name, const TMemoryStream& data) {
  // The memory copy is made before the write, so the file can be read in this run even when
  // storing fails.
  KeepInFileManager(name, data);
  try {
    TSaveData file(Path());
    file.UsePreviousGeneration(true);
    file.Replace(name, data);
  } catch (const std::exception& e) {
    Warn("save.dat", Format("the file %s is kept for this run only, it cannot be stored: %s", name.c_str(), e.what()));
    return false;
  }
  return true;
}

}  // namespace vell
