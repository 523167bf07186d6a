#include "player/saved/savedata.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/hash.h"
#include "common/header.h"
#include "common/safewrite.h"
#include "common/userpaths.h"
#include "common/vellbase.h"
#include "player/core/trace.h"
#include "player/saved/histories.h"
#include "player/saved/objstates.h"
#include "player/text/readmarks.h"

namespace vell {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- names

const std::string& StatusEntryName() {
  static const std::string name = "STATUSSAVEDATA";
  return name;
}

std::string GameEntryName(int32_t slot) { return "GAMESAVEDATA" + std::to_string(slot); }

int32_t SlotOfEntryName(const std::string& name) {
  static const std::string prefix = "GAMESAVEDATA";
  if (name.size() <= prefix.size() || !AnsiSameText(name.substr(0, prefix.size()), prefix)) return -1;
  int64_t v = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    v = v * 10 + (name[i] - '0');
    if (v > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(v);
}

bool IsSaveFileName(const std::string& name) {
  return name.size() >= 5 && AnsiSameText(name.substr(0, 5), "save:");
}

// ---------------------------------------------------------------- path

namespace {

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The player's folder takes the file when a probe file can be made there. A folder that grants
// nobody the right to write (chmod a-w: a copy meant to stay as it is) is passed over even by
// root, who could write there all the same.
bool CanWriteIn(const std::string& folder) {
  std::error_code ec;
  const fs::perms p = fs::status(folder, ec).permissions();
  if (!ec && p != fs::perms::unknown &&
      (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) == fs::perms::none)
    return false;
  const std::string probe = folder + "save.dat.$$$";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  bool there = fs::exists(probe, ec);
  ::unlink(probe.c_str());
  return there;
}

// The files of one folder's saved games: the file, its previous generation, a damaged file set
// aside.
constexpr const char* kSaveFileNames[] = {"save.dat", "save.dat.1", "save.dat.broken"};

// Moves one file; across file systems a copy that reached the disk, and only then the removal of
// the original. False (the original left in place) when it cannot.
bool MoveSaveFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  std::error_code ec;
  const std::string part = to + ".part";
  if (!fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(part, ec);
    return false;
  }
  int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::rename(part.c_str(), to.c_str()) != 0) {
    fs::remove(part, ec);
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

// The saved games an earlier player kept in `legacy` come to `folder` once: only while `folder`
// has no "save.dat" of its own, and no file is put over one that is already there (what cannot
// be moved stays where it was). The emptied old folder goes.
void MoveLegacySaves(const std::string& legacy, const std::string& folder) {
  std::error_code ec;
  if (legacy.empty() || !fs::is_regular_file(legacy + "save.dat", ec) || fs::exists(folder + "save.dat", ec)) return;
  if (fs::equivalent(legacy, folder, ec)) return;
  for (const char* name : kSaveFileNames) {
    const std::string from = legacy + name, to = folder + name;
    if (!fs::is_regular_file(from, ec) || fs::exists(to, ec)) continue;
    if (!MoveSaveFile(from, to))
      Warn("save.dat", Utf8ToSjis(Format("cannot move %s to %s; it stays there", from.c_str(), to.c_str())));
  }
  ::rmdir(legacy.c_str());  // only when nothing else is left in it
}

}  // namespace

bool InsideInstalledData(const std::string& folder, const std::string& exe_folder) {
  std::error_code ec;
  const fs::path data = fs::weakly_canonical(folder, ec);
  if (ec || folder.empty()) return false;
  std::vector<fs::path> installed{VELL_INSTALL_DATA_FOLDER};
  // An installed tree moved elsewhere (or installed under another prefix) keeps the relation.
  fs::path exe = fs::path(exe_folder).lexically_normal();
  if (!exe.has_filename()) exe = exe.parent_path();
  if (!exe_folder.empty() && exe.filename() == VELL_BIN_FOLDER_NAME) installed.push_back(exe / VELL_DATA_FOLDER_FROM_BIN);
  for (const fs::path& p : installed) {
    const fs::path root = fs::weakly_canonical(p, ec);
    if (ec || root.empty() || !fs::is_directory(root, ec)) continue;
    const fs::path rel = data.lexically_relative(root);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

std::string ComputeSavePath(const TSavePathRules& rules, std::string* unwritable) {
  std::error_code ec;
  std::string own;  // the folder the file belongs in, when it can be written there
  if (!rules.args.empty()) {
    own = WithSlash(rules.args[0]);
    const bool installed = InsideInstalledData(own, rules.exe_folder);
    if (!rules.medium_gone && !installed && (!fs::is_directory(own, ec) || CanWriteIn(own))) return own + "save.dat";
    if (unwritable && !rules.medium_gone && !installed) *unwritable = own;
  } else {
    own = WithSlash(rules.exe_folder);
    if (!rules.medium_gone && CanWriteIn(own)) return own + "save.dat";
  }
  // The same folder the installer looks in when it removes saved games.
  std::string folder = UserSaveFolder(rules.title, rules.user_data_root);
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) throw Exception(SJ("データファイルを作成することができません"));
  const std::string path = folder + "save.dat";
  MoveLegacySaves(LegacyUserSaveFolder(rules.title, rules.user_data_root), folder);
  // What was saved where the file belongs comes along, its previous generation too.
  if (fs::is_regular_file(own + "save.dat", ec) && !fs::exists(path, ec)) {
    // Copies of a read-only folder's files are made writable for their owner.
    const auto writable = fs::perms::owner_read | fs::perms::owner_write;
    if (fs::copy_file(own + "save.dat", path, fs::copy_options::skip_existing, ec))
      fs::permissions(path, writable, fs::perm_options::add, ec);
    if (fs::is_regular_file(own + "save.dat.1", ec) &&
        fs::copy_file(own + "save.dat.1", path + ".1", fs::copy_options::skip_existing, ec))
      fs::permissions(path + ".1", writable, fs::perm_options::add, ec);
  }
  return path;
}

// ---------------------------------------------------------------- file

TSaveData::TSaveData(std::string host_path) : path_(std::move(host_path)) {}
TSaveData::~TSaveData() = default;

bool TSaveData::Exists() const {
  std::error_code ec;
  return fs::is_regular_file(path_, ec);
}

void TSaveData::Open() {
  archive_ = std::make_unique<TVrFileCollection>();
  broken_ = salvaged_ = false;
  all_readable_ = -1;
  broken_reason_.clear();
  lost_.clear();
  from_previous_.clear();
  if (!Exists()) return;
  auto blob = std::make_shared<std::vector<uint8_t>>();
  {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
      broken_ = true;
      broken_reason_ = "cannot open " + path_;
      return;
    }
    in.seekg(0, std::ios::end);
    auto size = static_cast<int64_t>(in.tellg());
    in.seekg(0);
    if (size < 0) size = 0;
    blob->resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(blob->data()), size);
    if (in.gcount() != size) {
      broken_ = true;
      broken_reason_ = "cannot read " + path_;
      return;
    }
  }
  OpenBytes(std::move(blob));
  if (use_previous_) MergePrevious();
}

void TSaveData::OpenBytes(std::shared_ptr<const std::vector<uint8_t>> blob) {
  archive_ = std::make_unique<TVrFileCollection>();
  broken_ = salvaged_ = false;
  all_readable_ = -1;
  broken_reason_.clear();
  lost_.clear();
  from_previous_.clear();
  try {
    archive_->OpenMemory(blob);
    return;
  } catch (const std::exception& e) {
    broken_reason_ = e.what();
  }
  // A file cut short, or an offset overwritten: the entries whose data is still there.
  try {
    archive_->SalvageMemory(std::move(blob), lost_);
    salvaged_ = true;
    Warn("save.dat", Format("damaged (%s); the entries still readable are kept", broken_reason_.c_str()));
  } catch (const std::exception&) {
    archive_ = std::make_unique<TVrFileCollection>();
    lost_.clear();
    broken_ = true;
    Warn("save.dat", Format("not a saved-game file; it is kept aside as save.dat.broken at the next save: %s",
                            broken_reason_.c_str()));
  }
}

bool TSaveData::EntryReadable(const TVrFile& e) {
  try {
    return archive_->VerifyEntry(e);
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (AnsiSameText(n, name)) return true;
  return false;
}

void Unlist(std::vector<std::string>& names, const std::string& name) {
  for (size_t i = names.size(); i-- > 0;)
    if (AnsiSameText(names[i], name)) names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

void TSaveData::MergePrevious() {
  std::error_code ec;
  const bool have_previous = fs::is_regular_file(PreviousPath(), ec);
  const bool directory_damaged = broken_ || salvaged_;
  if (!have_previous && !directory_damaged) return;  // nothing to stand in, nothing to tell
  std::vector<std::string> bad;
  for (const std::string& name : EntryNames())
    if (!EntryReadable(*archive_->Entry(name))) bad.push_back(name);
  all_readable_ = bad.empty() ? 1 : 0;
  if (bad.empty() && !directory_damaged) return;
  for (const std::string& name : bad)
    if (!Listed(lost_, name)) lost_.push_back(name);
  if (!have_previous) return;
  TSaveData older(PreviousPath());
  older.Open();
  for (const std::string& name : older.EntryNames()) {
    // A sound directory holds every entry there is: only its damaged ones are replaced.
    if (archive_->Entry(name) ? !Listed(bad, name) : !directory_damaged) continue;
    TMemoryStream data;
    try {
      older.Read(name, data);
    } catch (const std::exception&) {
      continue;
    }
    TVrFile* e = archive_->Entry(name);
    if (e == nullptr) e = archive_->AddMemoryEntry(name);
    e->Memory = std::make_unique<TMemoryStream>();
    e->Memory->WriteBuffer(data.Memory(), data.Size());
    e->Stored = 0;
    e->CopyStored = 0;
    e->ChecksumOfUncompressed = 1;
    e->Checksum = static_cast<int32_t>(crc32(0, data.Memory(), static_cast<uInt>(data.Size())));
    Unlist(lost_, name);
    from_previous_.push_back(name);
  }
}

std::vector<std::string> TSaveData::EntryNames() const {
  std::vector<std::string> names;
  if (!archive_) return names;
  for (int32_t i = 0; i < archive_->Count(); ++i)
    if (archive_->Item(i)->Name() != TVrFileCollection::EndName()) names.push_back(archive_->Item(i)->Name());
  return names;
}

bool TSaveData::Has(const std::string& name) const { return archive_ && archive_->Entry(name) != nullptr; }

void TSaveData::Read(const std::string& name, TMemoryStream& out) {
  out.Clear();
  TVrFile* e = archive_ ? archive_->Entry(name) : nullptr;
  if (!e) throw Exception(name + SJ(":ファイルがありません"));
  if (!archive_->VerifyEntry(*e)) throw Exception(name + ": checksum mismatch");
  archive_->ReadEntryData(*e, out);
  out.SetPosition(0);
}

std::vector<TSaveEntryInfo> TSaveData::List() {
  std::vector<TSaveEntryInfo> list;
  for (const std::string& name : EntryNames()) {
    TSaveEntryInfo info;
    info.name = name;
    info.slot = SlotOfEntryName(name);
    info.size = static_cast<int64_t>(archive_->Entry(name)->Size);
    TMemoryStream m;
    try {
      if (info.slot >= 0) {
        const TGameSaveHead head = ReadGameHead(*this, name, m, TGameSaveHead::kTitle);
        info.version = head.Version;
        info.title = head.Title;
      } else {
        Read(name, m);
        TArchiveReader a(m, 0);
        if (AnsiSameText(name, StatusEntryName())) TransferStatusHead(a, info.version);
      }
      info.size = m.Size();
      info.readable = true;
    } catch (const std::exception& e) {
      info.error = e.what();
    }
    list.push_back(std::move(info));
  }
  return list;
}

namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

bool TSaveData::KeepBrokenCopy() {
  std::error_code ec;
  if (!Exists()) return true;
  std::string last;
  for (int k = 1; k < 1000; ++k) {
    std::string aside = path_ + ".broken" + (k == 1 ? std::string() : std::to_string(k));
    if (fs::exists(aside, ec)) {
      last = aside;
      continue;
    }
    if (!last.empty() && FileBytes(last) == FileBytes(path_)) return true;
    if (fs::copy_file(path_, aside, ec)) return true;
    fs::remove(aside, ec);  // a copy cut short is no copy
    return false;
  }
  return false;
}

void TSaveData::Replace(const std::string& name, const TMemoryStream& data, bool keep_old_copy) {
  Open();  // the file as it is now
  bool lost = broken_ || salvaged_ || keep_old_copy || !from_previous_.empty();
  // Only a sound file becomes the previous generation: a damaged one would push out the copy
  // its damaged entries can still be had from.
  bool sound = !lost && Exists();
  TVrFileCollection& out = *archive_;
  if (sound && all_readable_ < 0) {
    all_readable_ = 1;
    for (const std::string& n : EntryNames())
      if (!EntryReadable(*out.Entry(n))) all_readable_ = 0;
  }
  sound = sound && all_readable_ == 1;
  // Entries of the old file go over with their stored bytes as they are (damaged ones too: they
  // keep saying so); files of formats without checksums are read and compressed again.
  while (out.Entry(name)) out.RemoveEntry(name);
  const bool as_is = out.Version() >= 101;
  for (int32_t i = out.Count() - 1; i >= 0; --i) {
    TVrFile* e = out.Item(i);
    if (e->Name() == TVrFileCollection::EndName() || e->Memory) continue;
    if (as_is) {
      e->CopyStored = 1;
      continue;
    }
    auto copy = std::make_unique<TMemoryStream>();
    try {
      out.ReadEntryData(*e, *copy);
      e->Memory = std::move(copy);
    } catch (const std::exception& ex) {
      lost = true;  // cannot be carried over: the old file is kept aside
      Warn("save.dat",
           Format("the entry %s cannot be carried over; the old file is kept aside: %s", e->Name().c_str(), ex.what()));
      sound = false;
      out.Delete(i);
    }
  }
  TVrFile* n = out.AddMemoryEntry(name);
  n->Memory->WriteBuffer(data.Memory(), const_cast<TMemoryStream&>(data).Size());
  TMemoryStream file;
  out.Write(file);
  // A damaged or unreadable file is written over only once a copy of it is safe elsewhere.
  if (lost && !KeepBrokenCopy())
    throw Exception(SJ("データファイルを作成することができません") + "\r\n" + path_ +
                    ": the damaged file cannot be copied aside, so it is left as it is");
  WriteFileAtomic(path_, file.Memory(), static_cast<size_t>(file.Size()), SJ("データファイルを作成することができません"),
                  sound ? PreviousPath() : std::string());
  // Written from what was read whole: nothing to stand in for.
  const bool use_previous = use_previous_;
  use_previous_ = false;
  Open();
  use_previous_ = use_previous;
}

// ---------------------------------------------------------------- parts read over

void SkipHistoryRecord(TStream& s, int32_t revision) {
  TArchiveSkipper a(s, revision);
  TVellNewHistory none(nullptr);
  Transfer(a, none);
}

void SkipHistoryFormats(TStream& s, int32_t revision) {
  TArchiveSkipper a(s, revision);
  std::vector<std::unique_ptr<TVellHistoryFormat>> none;
  TransferFormats(a, none);
}

namespace {

template <class A>
void OverHistoryPart(A& a) {
  if (a.Revision() >= 135) {
    std::vector<std::unique_ptr<TVellHistoryFormat>> formats;
    TransferFormats(a, formats);
  } else {
    TVellNewHistory history(nullptr);
    Transfer(a, history);
  }
}

}  // namespace

void SkipHistoryPart(TStream& s, int32_t revision) {
  TArchiveSkipper a(s, revision);
  OverHistoryPart(a);
}

void PrintHistoryPart(TStream& s, int32_t revision, std::string& out, std::string (*text)(const std::string&)) {
  TArchivePrinter a(s, revision, out, text);
  OverHistoryPart(a);
}

void PrintTablesPart(TStream& s, int32_t revision, std::string& out, std::string (*text)(const std::string&)) {
  TArchivePrinter a(s, revision, out, text);
  TStoredTables tables;
  Transfer(a, tables, false);
}

void WriteEmptyHistoryFormats(TStream& s) {
  // The default format "" with no history: nothing pending, no layout settings.
  std::vector<std::unique_ptr<TVellHistoryFormat>> formats;
  formats.push_back(std::make_unique<TVellHistoryFormat>());
  TVellNewHistory& h = formats.back()->History;
  h.PendLast = 0;
  for (int32_t* v : {&h.Engine.DefaultSize, &h.Engine.DefaultBorderWidth, &h.Engine.DefaultShadowWidth,
                     &h.Engine.ViewWidth, &h.Engine.ViewHeight, &h.Engine.LineSpacing})
    *v = 0;
  TArchiveWriter a(s, kHistoryRevision);
  TransferFormats(a, formats);
}

namespace {

// The read marks and the tables the status holds while their owner is absent: passed over when
// read, empty when written.
template <class A>
void NoReadMarks(TStream& s) {
  A a(s, kStatusVersion);
  std::vector<TReadMarkItem> none;
  TReadMarkPending pending;
  TransferReadMarks(a, none, pending);
}
template <class A>
void NoTables(TStream& s, bool status) {
  A a(s, kStatusVersion);
  TStoredTables none;
  Transfer(a, none, status);
}

}  // namespace

void SkipReadMarks(TStream& s) { NoReadMarks<TArchiveSkipper>(s); }
void WriteEmptyReadMarks(TStream& s) { NoReadMarks<TArchiveWriter>(s); }
void SkipTables(TStream& s, bool status) { NoTables<TArchiveSkipper>(s, status); }
void WriteEmptyTables(TStream& s, bool status) { NoTables<TArchiveWriter>(s, status); }

// ---------------------------------------------------------------- index

void TGameSaveIndex::Write(TStream& s) const {
  TArchiveWriter a(s, kGameSaveVersion);
  TGameSaveIndex copy = *this;
  Transfer(a, copy);
}

bool TGameSaveIndex::Read(const TMemoryStream& data) {
  const int64_t size = const_cast<TMemoryStream&>(data).Size();
  if (size < kBytes) return false;
  TReadOnlyMemoryStream tail(data.Memory() + size - kBytes, kBytes);
  TArchiveReader a(tail, kGameSaveVersion);
  TGameSaveIndex x;
  try {
    Transfer(a, x);
  } catch (const EReadError&) {
    return false;
  }
  *this = x;
  return objects > 0 && objects <= history && history <= callman && callman <= variables && variables <= tables &&
         tables <= end && end == size - kBytes;
}

// ---------------------------------------------------------------- parts

TGameSaveHead ReadGameHead(TSaveData& file, const std::string& name, TMemoryStream& m, int last) {
  file.Read(name, m);
  TArchiveReader a(m, 0);
  TGameSaveHead head;
  Transfer(a, head, TGameSaveHead::kVersion, last);
  return head;
}

namespace {

using TPartFn = std::function<void(TStream&, int32_t)>;

// The parts of a game entry in stored order: each one's reader or writer in TGameEntryParts,
// where the index keeps its start, the revision it is stored from, the pass over it for readers
// without its owner (none: through the index) and its empty form for writers without it.
struct TGamePartDesc {
  const char* name;
  TPartFn TGameEntryParts::*fn;
  int64_t TGameSaveIndex::*start;
  int32_t since;
  void (*skip)(TStream&, int32_t);
  void (*empty)(TStream&);
};
const TGamePartDesc kGameParts[] = {
    {"objects", &TGameEntryParts::Objects, &TGameSaveIndex::objects, 0, SkipDisplayState, nullptr},
    {"history", &TGameEntryParts::History, &TGameSaveIndex::history, 0, SkipHistoryPart, WriteEmptyHistoryFormats},
    {"callman", &TGameEntryParts::CallMan, &TGameSaveIndex::callman, 0, nullptr, nullptr},
    {"variables", &TGameEntryParts::Variables, &TGameSaveIndex::variables, 0, nullptr, nullptr},
    {"tables", &TGameEntryParts::Tables, &TGameSaveIndex::tables, 123, [](TStream& s, int32_t) { SkipTables(s, false); },
     [](TStream& s) { WriteEmptyTables(s, false); }},
};

}  // namespace

void ReadGameParts(TMemoryStream& m, int32_t version, const TGameEntryParts& parts) {
  TGameSaveIndex index;
  const bool indexed = index.Read(m);
  constexpr size_t n = sizeof kGameParts / sizeof kGameParts[0];
  for (size_t i = 0; i < n; ++i) {
    const TGamePartDesc& d = kGameParts[i];
    if (version < d.since) continue;
    if (parts.Begin) parts.Begin(d.name, m.Position());
    if (const TPartFn& reader = parts.*d.fn) {
      reader(m, version);
    } else if (d.skip) {
      d.skip(m, version);
    } else if (indexed) {
      m.SetPosition(i + 1 < n ? index.*kGameParts[i + 1].start : index.end);
    } else {
      throw EReadError("Stream read error");
    }
  }
  if (parts.Begin) parts.Begin("end", m.Position());
}

void WriteGameParts(TMemoryStream& out, const TGameEntryParts& parts) {
  TGameSaveIndex index;
  for (const TGamePartDesc& d : kGameParts) {
    index.*d.start = out.Position();
    if (const TPartFn& writer = parts.*d.fn) {
      writer(out, kGameSaveVersion);
    } else if (d.empty) {
      d.empty(out);
    }
  }
  index.end = out.Position();
  index.Write(out);
}

void ReadGamePartsPastObjects(TMemoryStream& m, int32_t version, TGameEntryParts parts) {
  TGameSaveIndex index;
  if (index.Read(m)) parts.CallMan = nullptr;
  ReadGameParts(m, version, parts);
}

}  // namespace vell
