// The saved-game file "save.dat": an archive holding the persistent status ("STATUSSAVEDATA"),
// one entry per saved game ("GAMESAVEDATA" + slot) and files stored under "save:" names. Where
// it lives, how it is read entry by entry, and how it is rewritten without ever leaving a
// broken file behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/userpaths.h"  // SanitiseTitle, UserDataRoot, UserSaveFolder
#include "common/vrfiles.h"

namespace vell {

constexpr int32_t kGameSaveVersion = 145;
constexpr int32_t kStatusVersion = 103;
// Saved games older than this cannot be read.
constexpr int32_t kOldestGameSave = 107;

const std::string& StatusEntryName();  // "STATUSSAVEDATA"
std::string GameEntryName(int32_t slot);  // "GAMESAVEDATA" + decimal slot
// The slot of a game entry's name; -1 for other names.
int32_t SlotOfEntryName(const std::string& name);
// True for names beginning with "save:" (any letter case).
bool IsSaveFileName(const std::string& name);


// Where "save.dat" is: with arguments, in the data folder; else the player's folder when a probe
// file can be made there; else a per-user folder named by the title (an existing "save.dat" of
// the player's folder is copied there first). A data folder that exists but where no probe file
// can be made (read-only) is passed over for the per-user folder in the same way, and named in
// *unwritable. Raises "データファイルを作成することができません" when no folder can be made.
// Host paths (UTF-8), folders with a trailing '/'.
struct TSavePathRules {
  std::vector<std::string> args;
  std::string exe_folder;
  std::string title;           // Shift-JIS
  std::string user_data_root;  // "" = UserDataRoot()
};
std::string ComputeSavePath(const TSavePathRules& rules, std::string* unwritable = nullptr);

// What one entry of the file holds, as far as it can be read.
struct TSaveEntryInfo {
  std::string name;
  int32_t slot = -1;       // game entries
  int64_t size = 0;        // uncompressed bytes (stored bytes when unreadable)
  bool readable = false;
  int32_t version = 0;     // game entries: the leading version; status: the "Status" digits
  std::string title;       // game entries
  std::string error;       // why it cannot be read (Shift-JIS)
};

class TSaveData {
 public:
  explicit TSaveData(std::string host_path);
  ~TSaveData();

  const std::string& Path() const { return path_; }
  // The previous generation, kept beside the file on every rewrite: "<path>.1".
  std::string PreviousPath() const { return path_ + ".1"; }
  bool Exists() const;
  // Entries the file lacks or cannot give are taken from the previous generation when it has
  // them readable (the player; the tools show the file as it is).
  void UsePreviousGeneration(bool on) { use_previous_ = on; }
  // Reads the file's directory (the whole file is held in memory). A missing file gives no
  // entries (the previous generation is not looked at: the file was removed on purpose). A file
  // whose directory can be read but whose data is cut short gives the entries that can still be
  // found (Salvaged() is true, the others are in Lost()); a file that is not a readable archive
  // gives none and Broken() is true.
  void Open();
  // The same over bytes held in memory (tools, fuzzing).
  void OpenBytes(std::shared_ptr<const std::vector<uint8_t>> blob);
  bool Broken() const { return broken_; }
  const std::string& BrokenReason() const { return broken_reason_; }
  bool Salvaged() const { return salvaged_; }
  // Entries named in the file whose data is gone: left out of a salvaged directory, or (with
  // the previous generation in use) failing their checksum with no replacement there.
  const std::vector<std::string>& Lost() const { return lost_; }
  // Entries taken from the previous generation.
  const std::vector<std::string>& FromPrevious() const { return from_previous_; }
  // The file was damaged and what could be had of it and of the previous generation is used.
  bool Recovered() const { return broken_ || salvaged_ || !from_previous_.empty(); }

  std::vector<std::string> EntryNames() const;
  bool Has(const std::string& name) const;
  // The entry's data, checked against its checksum; raises Exception when it cannot be read.
  void Read(const std::string& name, TMemoryStream& out);
  std::vector<TSaveEntryInfo> List();

  // Rewrites the file with the entry replaced (the other entries keep their order and their stored
  // bytes, damaged or not; the new one comes last) and replaces the file atomically. A sound old
  // file becomes the previous generation once the new one is on the disk. A damaged file (its
  // directory, or an entry replaced from the previous generation) is first kept as
  // "save.dat.broken" (or .broken2 ...) instead, as is the old file when keep_old_copy is set.
  // Raises on failure, leaving the old file as it was. The directory is read again afterwards.
  void Replace(const std::string& name, const TMemoryStream& data, bool keep_old_copy = false);
  // Copies the file as it is to "save.dat.broken" (.broken2 ...), unless the last such copy holds
  // the same bytes already.
  void KeepBrokenCopy();

 private:
  bool EntryReadable(const TVrFile& e);
  void MergePrevious();

  std::string path_;
  std::unique_ptr<TVrFileCollection> archive_;
  bool use_previous_ = false;
  bool broken_ = false;
  bool salvaged_ = false;
  int all_readable_ = -1;  // every entry read back whole: 1, 0, or -1 not checked yet
  std::string broken_reason_;
  std::vector<std::string> lost_, from_previous_;
};

// Parts of a saved game whose owners may be absent: each is read over (validated) so that the
// next part is found. Raise EReadError on malformed data.
void SkipHistoryFormats(TStream& s, int32_t revision);   // revision >= 135
void SkipHistoryRecord(TStream& s, int32_t revision);    // one history record
void SkipReadMarks(TStream& s);
void SkipTables(TStream& s, bool status);
// The empty forms written while the owner is absent: the registry with the default format and an
// empty history, an empty read-mark table, and no tables.
void WriteEmptyHistoryFormats(TStream& s);
void WriteEmptyReadMarks(TStream& s);
void WriteEmptyTables(TStream& s, bool status);

// The game entry's trailer: where each part begins, so that tools can reach the variables without
// the game's pages. Readers that stop after the tables never see it.
struct TGameSaveIndex {
  static constexpr char kMagic[8] = {'V', 'e', 'l', 'l', 'I', 'd', 'x', '1'};
  int64_t objects = 0, history = 0, callman = 0, variables = 0, tables = 0, end = 0;
  void Write(TStream& s) const;
  // False when the data has no (valid) trailer.
  bool Read(const TMemoryStream& data);
};

}  // namespace vell
