// The archive format (a scrambled directory followed by stored or zlib-compressed entries)
// and the process-wide file manager that resolves game-relative names against loose files,
// open archives and disc roots.
//
// Game names are Shift-JIS with backslashes and ignore letter case. Host paths (archive
// files, data folder, disc roots, temporary folder) are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/hash.h"

namespace vell {

// One entry of an archive.
class TVrFile : public THashCollectionItem {
 public:
  uint64_t Offset = 0;  // absolute position of the data in the archive stream
  uint64_t Size = 0;    // stored bytes
  uint8_t Stored = 0;   // 1 stored as is, 0 one zlib stream
  int32_t Timestamp = 0;  // DOS packed date and time, 0 when absent
  int32_t Checksum = 0;   // CRC-32
  uint8_t ChecksumOfUncompressed = 0;
  // Data added at run time; reads return it and never touch the archive file.
  std::unique_ptr<TMemoryStream> Memory;
  // Written again (formats 101 and 102) with its stored bytes, stored flag and checksum as they
  // are, never inflated: rewriting an archive keeps even an entry whose data is damaged.
  uint8_t CopyStored = 0;

  void Assign(const THashCollectionItem& source) override;
};

class TVrFileCollection;

// Progress of Write: called before (after = false) and after each entry; setting cancel ends
// the write with failure. written is the number of bytes written for the entry (after only).
using TVrProgressFn = std::function<void(TVrFileCollection& archive, TVrFile& entry, bool& cancel, int32_t count,
                                         int32_t index, int64_t written, bool after)>;
// Shows an error text (Shift-JIS) to the user; the writer calls it with "エラー:" + entry name.
using TVrShowErrorFn = std::function<void(const std::string& text)>;
// Finds a resource of a module: returns false when the module cannot be loaded; otherwise
// fills data (empty when the resource is missing or empty) and returns true.
using TVrResourceLookup = std::function<bool(const std::string& module_path, const std::string& name,
                                             const std::string& type, std::vector<uint8_t>& data)>;

// True when the file ends with the 6-byte trailer (a 32-bit position P, then "ve") of an
// archive appended to an executable, with P inside the file.
bool HasArchiveTrailer(const std::string& host_path);

// The archive.
class TVrFileCollection : public THashCollectionOf<TVrFile> {
 public:
  static constexpr int32_t kSeed = 2094731865;
  static constexpr int32_t kVersion = 102;
  // Memory entries above this size, and files from 5,242,880 bytes on, are stored as is.
  static constexpr int64_t kMaxCompressed = 5242879;
  static const std::string& EndName();  // "\EOF\"

  enum class OpenMode {
    Auto,        // ".exe"/".scr": appended to an executable; else the ".ext" companion or the file
    Plain,       // the directory at position 0 (or in the ".ext" companion)
    Appended,    // the directory at the position the 6-byte trailer names
  };

  TVrFileCollection();
  ~TVrFileCollection() override;

  // Clears and loads the directory of an archive file. A missing file leaves the archive empty
  // (the path is then taken as its folder). A corrupt directory raises Exception naming the
  // archive (and the entry where it can); the archive is then left empty.
  void OpenFile(const std::string& host_path, OpenMode mode = OpenMode::Auto);
  // Loads the directory of an archive held in memory (the blob's position 0 is the base).
  void OpenMemory(std::shared_ptr<const std::vector<uint8_t>> blob, const std::string& folder = std::string());
  // What can still be found of a damaged archive in memory (a file cut short, an offset
  // overwritten): the directory must be whole and of a format with checksums (101 on); entries
  // whose data lies outside the blob or between offsets out of order are left out and their
  // names appended to lost. Raises as OpenMemory when the directory itself cannot be read.
  void SalvageMemory(std::shared_ptr<const std::vector<uint8_t>> blob, std::vector<std::string>& lost);
  // A resource archive: when the lookup cannot load the module the archive stays empty; an empty
  // resource raises "リソースが見つかりません".
  void OpenResource(const TVrResourceLookup& lookup, const std::string& module_path, const std::string& name,
                    const std::string& type);

  // Position of the entry (case-insensitive; of two equal names the one added last), or -1.
  int32_t IndexOf(const std::string& name) const { return FindByName(name); }
  TVrFile* Entry(const std::string& name) const { return Find(name); }
  // The entry of name unless it is the end marker or, when with_data, its data cannot be read
  // (not held in memory and no archive stream); every look-up by name goes through this.
  TVrFile* UsableEntry(const std::string& name, bool with_data) const;

  // The entry's data (uncompressed) into dest at its position: the archive's entry, else the
  // file folder + name beside the archive; raises "%s:ファイルがありません".
  void ReadEntry(const std::string& name, TStream& dest);
  // The data of one entry into dest (memory data, or the archive's bytes, inflated when
  // compressed). Corrupt data raises Exception naming the archive and the entry.
  void ReadEntryData(const TVrFile& entry, TStream& dest);
  // The entry's stored bytes as they are.
  void ReadStoredBytes(const TVrFile& entry, TStream& dest);
  // Recomputes the checksum of an entry and compares it (entries of formats without
  // checksums only have their data checked). Raises on corrupt data; false on a mismatch.
  bool VerifyEntry(const TVrFile& entry);

  // Appends an entry with an empty memory stream for the caller to fill.
  TVrFile* AddMemoryEntry(const std::string& name);
  // Appends an entry whose data the writer takes from folder + name.
  TVrFile* AddFileEntry(const std::string& name);
  void RemoveEntry(const std::string& name);
  // A read-only window over the entry's stored bytes, or nullptr when the name is absent or
  // the archive has no stream.
  std::unique_ptr<TRangeStream> RangeOf(const std::string& name);
  // Appends the full names of entries in the folder whose file name is not yet in the list.
  void ListFolder(const std::string& folder, std::vector<std::string>& list) const;

  // Writes the archive (version 102) into dest; positions are relative to dest's position at
  // the start. False when cancelled through the progress callback.
  bool Write(TStream& dest) { return WriteVersion(dest, kVersion); }
  // Writes any known format: 0 (no magic, plain), 100, 101 or 102. Formats without a stored
  // flag (0, 100) compress every entry.
  bool WriteVersion(TStream& dest, int32_t version);

  const std::string& FileName() const { return file_name_; }
  const std::string& Folder() const { return folder_; }
  void SetFolder(const std::string& host_folder);
  bool HasStream() const { return stream_ != nullptr || blob_ != nullptr; }
  int32_t Version() const { return version_; }
  // Entries without the end marker.
  int32_t EntryCount() const;

  TVrProgressFn OnProgress;
  TVrShowErrorFn OnShowError;
  // Volume size of the archive's large-file stream (tests use a small one).
  int64_t VolumeSize = TLargeFileStream::kDefaultVolumeSize;

 private:
  void Reset();
  // Reads the directory from dir (whose position is the directory's start); offsets are
  // checked against data_size, the size of the stream the entries live in.
  // With lost given, entries whose data cannot be found are left out (their names appended)
  // instead of refusing the archive.
  void ReadDirectory(TStream& dir, int64_t base, int64_t data_size, std::vector<std::string>* lost = nullptr);
  std::string ArchiveLabel() const;
  [[noreturn]] void Corrupt(const std::string& entry, const std::string& what) const;
  void InflateTo(const TVrFile& entry, TStream& dest);
  bool WriteEntryData(TStream& dest, TVrFile& entry, int32_t version, int64_t& written, uint32_t& crc);

  std::string file_name_;
  std::string folder_;
  int32_t version_ = 0;
  std::unique_ptr<TLargeFileStream> stream_;         // a file archive
  std::shared_ptr<const std::vector<uint8_t>> blob_;  // an in-memory or resource archive
};

// How the player and the tools open a file holding an archive: one that carries the trailer of
// an appended archive and does not begin with the archive magic "vf" is read from its trailer;
// any other as Auto decides by its name.
TVrFileCollection::OpenMode ArchiveOpenMode(const std::string& host_path);

// One file extracted to the temporary folder.
class TVrLockData {
 public:
  TVrLockData(std::string archive_name, uint32_t number, std::string path)
      : ArchiveName(std::move(archive_name)), Number(number), Path(std::move(path)) {}
  // Queues the file for deletion.
  ~TVrLockData();
  std::string ArchiveName;  // game name
  uint32_t Number;
  int32_t UseCount = 1;
  std::string Path;  // host path
};

class TVrLockList {
 public:
  ~TVrLockList() { Clear(); }
  TVrLockData* Find(const std::string& archive_name) const;
  // A new entry with the next free number; its path is folder + "~ve%08X" + extension.
  TVrLockData* Add(const std::string& archive_name, const std::string& temp_folder);
  // Removes an entry (its file is queued for deletion).
  void Remove(TVrLockData* data);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TVrLockData* Item(int32_t i) const { return items_[static_cast<size_t>(i)].get(); }

 private:
  std::vector<std::unique_ptr<TVrLockData>> items_;
  uint32_t next_ = 0;
};

// The process-wide deletion queue of extracted files.
void QueueFileForDeletion(const std::string& host_path);
// Deletes every queued file and empties the queue (the frame tick calls it).
void ProcessDeletionQueue();
int32_t DeletionQueueCount();

// Answers of the disc prompt; the caller (the player) fills them from the project and the
// platform.
struct TVrDiscPrompt {
  std::string Caption;        // the application title
  std::string ProjectTitle;   // accepted discs carry this title
  std::string InsertMessage;  // formatted with the disc number; default below
  std::string QuitMessage;    // default "終了します"
  // Shows text with OK/Cancel; true for OK.
  std::function<bool(const std::string& caption, const std::string& text)> AskOkCancel;
  // Reads an install settings file (host path): its title and disc number; false when unreadable.
  std::function<bool(const std::string& host_path, std::string& title, int32_t& disc)> ReadInstallInfo;
  // The user chose to quit: set Closing and ask the main form to close.
  std::function<void()> OnQuit;
};

class TVrFileManager {
 public:
  TVrFileManager();
  ~TVrFileManager();

  // Host folder of loose files; "" for none.
  void SetDataFolder(const std::string& host_path);
  const std::string& DataFolder() const { return data_folder_; }
  // Roots of the CD-ROM drives (from the platform), in drive order.
  void SetDiscRoots(std::vector<std::string> roots) { disc_roots_ = std::move(roots); }
  const std::vector<std::string>& DiscRoots() const { return disc_roots_; }
  void SetTempFolder(const std::string& host_path);
  const std::string& TempFolder() const { return temp_folder_; }
  TVrDiscPrompt DiscPrompt;
  TVrResourceLookup ResourceLookup;

  // Index of the new archive, or -1 when one with that path is in the list already. A
  // missing file gives an empty archive; a corrupt one raises (and is not added).
  int32_t AddArchive(const std::string& host_path,
                     TVrFileCollection::OpenMode mode = TVrFileCollection::OpenMode::Auto);
  int32_t AddResourceArchive(const std::string& module_path, const std::string& name, const std::string& type);
  // Adds a collection made elsewhere (an in-memory archive).
  int32_t AddCollection(std::unique_ptr<TVrFileCollection> archive);
  void RemoveArchive(int32_t index);
  int32_t ArchiveCount() const { return static_cast<int32_t>(archives_.size()); }
  TVrFileCollection* Archive(int32_t index) const { return archives_[static_cast<size_t>(index)].get(); }

  bool Exists(const std::string& name);
  // The file's data into dest (a memory stream is cleared first; left at position 0).
  void Read(const std::string& name, TStream& dest);
  std::unique_ptr<TRangeStream> OpenRange(const std::string& name);
  // A host path holding the file: loose file, extracted temporary file, disc file, or the
  // name unchanged when it is found nowhere.
  std::string RealPath(const std::string& name);
  // Gives back one use of a path RealPath extracted: with the last use gone the temporary
  // file is queued for deletion. Names without an extracted file are ignored.
  void ReleaseRealPath(const std::string& name);
  // Appends names (folder + file) of the archives' entries, then of loose and disc files.
  void ListFolder(const std::string& folder, std::vector<std::string>& list);
  TVrFile* FindEntry(const std::string& name) const;
  static std::string FolderOf(const std::string& name);
  // The "game.dat" of the first disc root holding both it and an "install.dat" that accept
  // takes (given its host path); "" when none does.
  std::string FindDisc(const std::function<bool(const std::string& install_path)>& accept) const;
  // Asks for disc n until it is inserted (true) or the user quits (false).
  bool RequestDisc(int32_t n);
  TVrLockList& Locks() { return locks_; }

 private:
  std::string LooseFile(const std::string& name) const;
  std::string DiscFile(const std::string& name) const;

  std::vector<std::unique_ptr<TVrFileCollection>> archives_;
  std::string data_folder_;
  std::vector<std::string> disc_roots_;
  std::string temp_folder_;
  TVrLockList locks_;
};

// The manager bound to this thread, else the process's (created on first use).
TVrFileManager& VrFileManager();
// Binds manager to this thread (nullptr: the process's again); returns the one bound before.
// A player binds its session's own manager to the threads that run its game.
TVrFileManager* BindThreadFileManager(TVrFileManager* manager);

}  // namespace vell
