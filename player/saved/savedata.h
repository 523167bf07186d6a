// The saved-game file "save.dat": an archive holding the persistent status ("STATUSSAVEDATA"),
// one entry per saved game ("GAMESAVEDATA" + slot) and files stored under "save:" names. Where
// it lives, how it is read entry by entry, and how it is rewritten without ever leaving a
// broken file behind.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/archiver.h"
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
// file can be made there; else the per-user folder of the title (UserSaveFolder). A data folder
// that exists but where no probe file can be made, or that grants nobody write permission
// (read-only), is passed over for the per-user folder in the same way, and named in *unwritable.
// A data folder inside the installation's data folder (InsideInstalledData: the installed demo)
// is never written, even by whoever could: it saves in the per-user folder, as its usual place
// (not named in *unwritable).
// The per-user folder first takes the saved games of the earlier per-user folder
// (LegacyUserSaveFolder, moved once), else a copy of those of the passed-over folder. Raises "データファイルを作成することができません" when no folder can be made.
// Host paths (UTF-8), folders with a trailing '/'.
struct TSavePathRules {
  std::vector<std::string> args;
  std::string exe_folder;
  std::string title;           // Shift-JIS
  std::string user_data_root;  // "" = UserDataRoot()
  // The medium the game was played from went away: the per-user folder in any case.
  bool medium_gone = false;
};
std::string ComputeSavePath(const TSavePathRules& rules, std::string* unwritable = nullptr);

// Whether `folder` is, or lies inside, the data folder of the installation the player in
// `exe_folder` belongs to ("../share" of its "bin" folder as installed, and the configured one).
bool InsideInstalledData(const std::string& folder, const std::string& exe_folder);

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
  // "save.dat.broken" (or .broken2 ...) instead, as is the old file when keep_old_copy is set;
  // when that copy cannot be made the file is not replaced. Raises on failure, leaving the old
  // file as it was. The directory is read again afterwards.
  void Replace(const std::string& name, const TMemoryStream& data, bool keep_old_copy = false);
  // Copies the file as it is to "save.dat.broken" (.broken2 ...), unless the last such copy holds
  // the same bytes already. False when no copy could be made (the file cannot be read, or the
  // folder takes no new file): Replace then refuses to write over it.
  bool KeepBrokenCopy();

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

// ---------------------------------------------------------------- stored records
// One transfer function per record (see common/archiver.h), shared by the player's loader and
// writer, the passes over parts whose owners are absent, and the tools.

// The head of a game entry: the version, the title, and the page and command position the game
// goes on from. The fields in stored order are numbered so that a reader may stop early: the
// slot list reads the version and title, the loader checks the version before reading on.
struct TGameSaveHead {
  enum Field { kVersion, kTitle, kPage, kPos };
  int32_t Version = kGameSaveVersion;
  std::string Title, Page;
  int32_t Pos = 0;
};
template <class A>
void Transfer(A& a, TGameSaveHead& h, int first = TGameSaveHead::kVersion, int last = TGameSaveHead::kPos) {
  auto in = [&](int f) { return f >= first && f <= last; };
  if (in(TGameSaveHead::kVersion)) a.I32(h.Version);
  if (in(TGameSaveHead::kTitle)) a.Str(h.Title);
  if (in(TGameSaveHead::kPage)) a.Str(h.Page);
  if (in(TGameSaveHead::kPos)) a.I32(h.Pos);
}

// The head of the status entry: "Status" and the version in three digits. Entries of the first
// revision have none (version 0, nothing is read); a head whose digits are not digits raises
// EReadError.
template <class A>
void TransferStatusHead(A& a, int32_t& version) {
  if constexpr (A::kSaving) {
    std::string head = Format("Status%.3d", version);
    a.Raw(reinterpret_cast<uint8_t*>(head.data()), 9);
  } else {
    TStream& s = a.Stream();
    const int64_t at = s.Position();
    char head[9] = {};
    version = 0;
    if (s.Read(head, 9) != 9 || std::memcmp(head, "Status", 6) != 0) {
      s.SetPosition(at);
      return;
    }
    for (int i = 6; i < 9; ++i) {
      if (head[i] < '0' || head[i] > '9') throw EReadError("bad status head");
      version = version * 10 + (head[i] - '0');
    }
  }
}

// The data tables part (no owner yet: passed over when loaded, written empty).
struct TStoredTableField {
  int32_t Size = 0;  // bytes per record
  std::string Name;
  uint8_t Kind = 0;
};
struct TStoredTable {
  uint8_t Flags = 0;
  std::string Name;
  uint8_t Kind = 0;
  std::vector<TStoredTableField> Fields;
  int32_t Records = 0;
  std::string Data;  // Records records of the fields' sizes
  int32_t Tail = 0;
};
struct TStoredTables {
  int32_t Format = 100;
  std::vector<TStoredTable> Tables;
  std::string Name;  // game entries only
};
// Fields larger than this are a corrupt record.
constexpr int32_t kMaxTableFieldBytes = 1 << 24;
template <class A>
void Transfer(A& a, TStoredTables& t, bool status) {
  a.I32(t.Format);
  if (t.Format != 100) throw EReadError("Stream read error");
  a.List(t.Tables, 18, [&a](TStoredTable& tb) {
    a.U8(tb.Flags);
    a.Str(tb.Name);
    a.U8(tb.Kind);
    int64_t record = 0;
    a.List(tb.Fields, 9, [&](TStoredTableField& f) {
      a.I32(f.Size);
      a.Str(f.Name);
      a.U8(f.Kind);
      if (f.Size < 0 || f.Size > kMaxTableFieldBytes) throw EReadError("Stream read error");
      record += f.Size;
    });
    tb.Records = a.Count(tb.Records, record);
    a.Block(tb.Data, record * tb.Records);
    a.I32(tb.Tail);
  });
  if (!status) a.Str(t.Name);
}

// The histories part of a game entry at revision r: every format from 135 on, one history
// record (the default format's) before.
void SkipHistoryPart(TStream& s, int32_t revision);
// The histories and tables parts field by field (the tools' dumps; see TArchivePrinter).
void PrintHistoryPart(TStream& s, int32_t revision, std::string& out, std::string (*text)(const std::string&) = nullptr);
void PrintTablesPart(TStream& s, int32_t revision, std::string& out, std::string (*text)(const std::string&) = nullptr);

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
  static constexpr int64_t kBytes = 6 * 8 + 8;
  int64_t objects = 0, history = 0, callman = 0, variables = 0, tables = 0, end = 0;
  void Write(TStream& s) const;
  // False when the data has no (valid) trailer.
  bool Read(const TMemoryStream& data);
};
// The trailer's fields: where each part begins, where the last ends, then the magic (a reader
// raises EReadError on any other).
template <class A>
void Transfer(A& a, TGameSaveIndex& x) {
  for (int64_t* v : {&x.objects, &x.history, &x.callman, &x.variables, &x.tables, &x.end}) a.I64(*v);
  uint8_t magic[8];
  std::memcpy(magic, TGameSaveIndex::kMagic, 8);
  a.Raw(magic, 8);
  if (std::memcmp(magic, TGameSaveIndex::kMagic, 8) != 0) throw EReadError("Stream read error");
}

// The parts of a game entry after its head, in stored order: the display objects, the
// histories, the call stack, the variables and (from 123) the data tables. Each reader gets the
// stream at its part's start and leaves it at the part's end. A part without a reader is passed
// over where it has a description of its own (display objects, histories, tables), else reached
// through the part index; without the index the entry cannot be read on ("Stream read error").
struct TGameEntryParts {
  std::function<void(TStream&, int32_t version)> Objects, History, CallMan, Variables, Tables;
  // Told where each part begins ("objects", "history", "callman", "variables", "tables") and
  // where the last one ends ("end").
  std::function<void(const char* part, int64_t at)> Begin;
};
// Reads the game entry name of file into m and its head from the version up to the field last,
// leaving m after that field. Raises Exception when the entry or its head cannot be read.
TGameSaveHead ReadGameHead(TSaveData& file, const std::string& name, TMemoryStream& m,
                           int last = TGameSaveHead::kPos);

// Reads the parts of the game entry m, whose head has been read, as the player loads them.
void ReadGameParts(TMemoryStream& m, int32_t version, const TGameEntryParts& parts);
// Writes the parts after the head at the current revision, each by its writer in parts, else in
// its empty form (the histories' and the tables'; none for the others), then the part index.
void WriteGameParts(TMemoryStream& out, const TGameEntryParts& parts);

// The same for a reader without the object model (the tools): the display objects are passed
// over by their description (or read by parts.Objects, which prints them), and with the part
// index the call stack is passed over too (its running command's state has the layout of the
// game's pages, which the reader then need not have).
void ReadGamePartsPastObjects(TMemoryStream& m, int32_t version, TGameEntryParts parts);

}  // namespace vell
