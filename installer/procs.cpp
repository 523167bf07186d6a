/*
 * Carries out the installer's work. It copies a medium's loose files and archive entries into an
 * installation and merges newer archive entries into a volume-split data file, whose directory
 * goes into a ".ext" file beside it. It can also rebuild an executable that carries its own
 * archive, check every entry's CRC, write or delete the desktop menu entries, and remove an
 * installation by its record. CopyGame drives the copy for each medium through a shared TCopyState
 * and the IInstallUi callbacks, using a TAbort exception to unwind on user abort. A fresh
 * installation's data is built in "~game.dat", verified, and only then renamed over "game.dat".
 * RemoveGame walks the "install.dat" record's installed names.
 */
#include "installer/procs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>
#if VELL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/hostfs.h"
#include "common/rands.h"
#include "common/safewrite.h"
#include "common/sjis.h"
#include "common/userpaths.h"
#include "common/vellbase.h"

namespace vell::inst {

namespace fs = std::filesystem;

namespace {

// One mebibyte: the piece size for reading during verification.
constexpr int64_t kVerifyPiece = 1048576;
constexpr int64_t kCopyPiece = 1048576;

// Both branches compute the same CRC-32. Passing the previous result as crc lets a file be
// checksummed piece by piece.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
#if VELL_HAVE_LIBDEFLATE
  return libdeflate_crc32(crc, data, size);
#else
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
#endif
}

// Guarantees exactly one trailing slash for non-empty input. An empty string becomes "/".
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// Compares ASCII case-insensitively and requires equal lengths, so a prefix never matches.
bool SameAscii(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The host path (relative, '/') of a game name, or false when the name could lead outside the
// folder it is taken from: an absolute name, a drive, "." or "..".
bool SafeRelative(const std::string& name, std::string& rel) {
  // Rejects a name that starts with either slash, a name with a drive letter such as "C:x", an
  // empty split, and any component that is "." or ".." before or after conversion to a host name.
  rel.clear();
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::vector<std::string> parts = SplitGameName(name);
  if (parts.empty()) return false;
  for (const std::string& p : parts) {
    if (p == "." || p == "..") return false;
    std::string host = GameToHostComponent(p);
    if (host.empty() || host == "." || host == "..") return false;
    rel = rel.empty() ? host : rel + "/" + host;
  }
  return true;
}

// The game name (Shift-JIS, backslashes) of a host-relative path.
std::string GameNameOf(const std::string& rel) {
  std::string s = HostToGameName(rel);
  std::replace(s.begin(), s.end(), '/', '\\');  // '/' never occurs as a trail byte
  return s;
}

// "game.dat" -> "game.ext" beside it.
std::string ExtPathOf(const std::string& data_path) {
  // For example, "/a/game.dat" gives "/a/game.ext". A dot that lies before the last slash is
  // ignored, so "/a.b/game" gives "/a.b/game.ext".
  size_t slash = data_path.find_last_of('/');
  size_t dot = data_path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return data_path + ".ext";
  return data_path.substr(0, dot) + ".ext";
}

// Unlinks the base file, then volumes 1 onward until one is reported missing. Other unlink errors
// do not stop the loop; the limit is volume 999.
void RemoveVolumes(const std::string& data_path) {
  ::unlink(data_path.c_str());
  for (int32_t i = 1; i < 1000; ++i)
    if (::unlink(TLargeFileStream::VolumeName(data_path, i).c_str()) != 0 && errno == ENOENT) break;
}

// Counts the base file plus the consecutive numbered volumes after it. For example, base, volume 1
// and volume 2 present gives 3. A missing base gives 0, whatever else exists.
int32_t CountVolumes(const std::string& data_path) {
  if (!HostFileExists(data_path)) return 0;
  int32_t n = 1;
  while (n < 1000 && HostFileExists(TLargeFileStream::VolumeName(data_path, n))) ++n;
  return n;
}

// Cuts a volume-split file back to size bytes.
void TruncateVolumes(const std::string& data_path, int64_t size, int64_t volume_size) {
  // Volume i holds bytes from i * volume_size on. For example, with volume_size 100 and size 250,
  // volumes 0 and 1 stay at 100, volume 2 is cut to 50, and volume 3 is unlinked. Volume 0 is
  // always kept, even at size 0, and a failing truncate is ignored.
  for (int32_t i = 0; i < 1000; ++i) {
    const std::string v = TLargeFileStream::VolumeName(data_path, i);
    if (!HostFileExists(v)) break;
    const int64_t start = static_cast<int64_t>(i) * volume_size;
    if (start >= size && i > 0) ::unlink(v.c_str());
    else if (::truncate(v.c_str(), std::clamp<int64_t>(size - start, 0, volume_size)) != 0) {
    }
  }
}

// A DOS time of 0 means "no date", so the file keeps its current times. Otherwise the access and
// modification times are both set.
void SetFileDate(const std::string& host_path, int32_t dos) {
  if (dos == 0) return;
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(DosTimeToUnix(dos));
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ::utimes(host_path.c_str(), tv);
}

// lstat is used so a symbolic link is never followed. Only a regular file without owner write gets
// it added; its other mode bits are kept.
void ClearReadOnly(const std::string& host_path) {
  struct stat st;
  if (::lstat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
    ::chmod(host_path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

// Success is judged by the folder existing afterwards, so an already existing folder counts as
// success.
bool MakeFolders(const std::string& host_folder) {
  std::error_code ec;
  fs::create_directories(host_folder, ec);
  return fs::is_directory(host_folder, ec);
}

// The result keeps the trailing slash, for example "a/b/c" gives "a/b/". A bare name gives "".
std::string FolderOfPath(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  return slash == std::string::npos ? std::string() : host_path.substr(0, slash + 1);
}

std::string CannotCreate(const std::string& host_path) {
  return Utf8ToSjis(host_path) + "\r\n" + SJ("ファイルが作成できません");
}

// Copies a host file over dest through a temporary file beside it: a failure (a full disk)
// leaves the old file as it was. Keeps the source's mode and date.
bool CopyHostFile(const std::string& from, const std::string& dest) {
  // The buffer is at most one piece and at least one byte, so an empty source still gets a valid
  // buffer. The inner scope closes the temporary file before its mode and times are set and it is
  // committed.
  TSafeWrite safe(dest);
  try {
    TFileStream in(from, TFileStream::fmOpenRead);
    {
      TFileStream out(safe.TempPath(), TFileStream::fmCreate);
      std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(kCopyPiece, std::max<int64_t>(in.Size(), 1))));
      for (;;) {
        int64_t n = in.Read(buf.data(), static_cast<int64_t>(buf.size()));
        if (n <= 0) break;
        out.WriteBuffer(buf.data(), n);
      }
    }
    struct stat st;
    if (::stat(from.c_str(), &st) == 0) {
      ::chmod(safe.TempPath().c_str(), (st.st_mode & 07777) | S_IWUSR);
      struct timeval tv[2];
      tv[0].tv_sec = st.st_atime;
      tv[1].tv_sec = st.st_mtime;
      tv[0].tv_usec = tv[1].tv_usec = 0;
      ::utimes(safe.TempPath().c_str(), tv);
    }
    safe.Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The directory of the archive format over absolute offsets, for the ".ext" file.
std::vector<uint8_t> DirectoryBytes(TVrFileCollection& dir, int64_t end) {
  // Writes the layout "vf", version, count, the names, the offsets with one extra end offset, then
  // one array for each field: stored flags, timestamps, checksums and uncompressed flags. No sizes
  // are written, so a reader can only take an entry's extent from the next offset. The end entry
  // is left out, and its place is given by end.
  TMemoryStream m;
  std::vector<TVrFile*> entries;
  for (int32_t i = 0; i < dir.Count(); ++i)
    if (dir.Item(i)->Name() != TVrFileCollection::EndName()) entries.push_back(dir.Item(i));
  m.WriteBuffer("vf", 2);
  WriteInt(m, TVrFileCollection::kVersion);
  WriteInt(m, static_cast<int32_t>(entries.size()));
  // Each name byte is XORed with the next value of a generator seeded with kSeed. The offsets
  // start a fresh generator from the same seed, so the write order here must match the reader's
  // order exactly.
  TRkRandom names_gen(TVrFileCollection::kSeed);
  for (TVrFile* e : entries) {
    std::string name = e->Name();
    for (char& c : name) c = static_cast<char>(static_cast<uint8_t>(c) ^ static_cast<uint8_t>(names_gen.Next()));
    WriteString(m, name);
  }
  TRkRandom offsets_gen(TVrFileCollection::kSeed);
  auto offset = [&](uint64_t o) {
    WriteInt64(m, static_cast<int64_t>(o ^ static_cast<uint64_t>(static_cast<int64_t>(offsets_gen.Next()))));
  };
  for (TVrFile* e : entries) offset(e->Offset);
  offset(static_cast<uint64_t>(end));
  for (TVrFile* e : entries) m.WriteBuffer(&e->Stored, 1);
  for (TVrFile* e : entries) WriteInt(m, e->Timestamp);
  for (TVrFile* e : entries) WriteInt(m, e->Checksum);
  for (TVrFile* e : entries) m.WriteBuffer(&e->ChecksumOfUncompressed, 1);
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// A file descriptor closed when it goes.
struct TFd {
  // A descriptor of -1 stands for none and is not closed. The type cannot be copied, so each
  // descriptor is closed exactly once.
  explicit TFd(int f) : fd(f) {}
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int fd;
};

// Appends to the data file; a short write (a full disk, a file-size limit) raises
// EInstallWrite, told apart from a damaged source.
class TCheckedWriter : public TStream {
 public:
  // Reads and seeks pass straight through. A short write throws EInstallWrite, so callers can tell
  // a disk or size limit apart from the exceptions a bad source raises while reading.
  TCheckedWriter(TLargeFileStream& s, const std::string& path) : s_(s), path_(path) {}
  int64_t Read(void* buffer, int64_t count) override { return s_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    int64_t n = s_.Write(buffer, count);
    if (n != count) throw EInstallWrite(CannotCreate(path_));
    return n;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return s_.Seek(offset, origin); }

 private:
  TLargeFileStream& s_;
  std::string path_;
};

// DOS packed times compare as unsigned: years from 2044 on set the top bit.
bool NotOlder(int32_t installed, int32_t incoming) {
  // For example, a year field of 64 or more sets bit 31. As int32 that time would look older than
  // every earlier one; as uint32 it sorts correctly.
  return static_cast<uint32_t>(installed) >= static_cast<uint32_t>(incoming);
}

// Reads an "install.dat" host file; false when it is missing or unreadable.
bool ReadSettings(const std::string& host_path, TVellInstallSet& set) {
  // Any exception from loading is turned into false, so a damaged record reads the same as a
  // missing one.
  if (!HostFileExists(host_path)) return false;
  try {
    set.LoadFromFile(host_path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SaveSettings(const TVellInstallSet& set, const std::string& host_path) {
  TMemoryStream m;
  set.Write(m);
  SaveFileSafely(host_path, m.Memory(), static_cast<size_t>(m.Size()));
}

// Returns the last component's extension with its dot, lower-cased, such as ".MP3" to ".mp3". It
// returns "" when the only dot lies in a folder name.
std::string LowerExt(const std::string& rel) {
  size_t slash = rel.find_last_of('/');
  size_t dot = rel.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string e = rel.substr(dot);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// ".mp2.mp3..." holds ext as a whole extension (".mp" alone is no sound file).
bool ExtIn(const std::string& ext, const char* list) {
  // A '.' is appended to both the list and ext. So ".mp3" finds ".mp3." while ".mp" finds nothing,
  // and an ext of "" or "." is refused outright.
  if (ext.size() < 2) return false;
  std::string l = std::string(list) + ".";
  return l.find(ext + ".") != std::string::npos;
}

// Shared by the copy helpers during one CopyGame. dest always ends in '/'. copied is the running
// byte total reported to Progress, and it covers all media.
struct TCopyState {
  TInstallSource& source;
  const TCopyOptions& options;
  const TDesktop& desktop;
  IInstallUi& ui;
  TVellInstallSet& set;
  std::string dest;
  int64_t copied = 0;
};

// Thrown from the helpers and from progress callbacks. CopyGame turns it into an Aborted result
// after cleaning up.
class TAbort {};  // the user aborted (result 3)

// Loose program files of one medium: those of the install list, by group.
void CopyListedFiles(TCopyState& st, const std::string& folder) {
  // Walks the medium folder, keeping regular files whose game name is in the install list. Outside
  // an update, sound and movie files are dropped when those options are off. The list is sorted by
  // relative path so copy order and progress are stable.
  std::vector<std::pair<std::string, std::string>> files;  // relative host path, game name
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), folder, ec).generic_string();
    if (ec || rel.empty() || rel.compare(0, 3, "../") == 0) continue;
    std::string name = GameNameOf(rel);
    if (!st.set.InInstallList(name)) continue;
    if (!st.set.Update) {
      std::string ext = LowerExt(rel);
      if (ExtIn(ext, ".mp2.mp3.wma.wav.mid.ogg") && !st.options.Sound) continue;
      if (ExtIn(ext, ".avi.wmv.asf.mpg.mpeg") && !st.options.Movie) continue;
    }
    files.emplace_back(rel, name);
  }
  std::sort(files.begin(), files.end());
  const auto count = static_cast<int32_t>(files.size());
  for (int32_t i = 0; i < count; ++i) {
    const auto& [rel, name] = files[static_cast<size_t>(i)];
    const std::string from = folder + rel;
    const std::string to = st.dest + rel;
    // The file's size is added before the copy, so the progress shown includes the file now being
    // copied. An unreadable size counts as 0.
    st.copied += std::max<int64_t>(HostFileSize(from), 0);
    st.ui.Status(Format(SJ("%s をコピー中...").c_str(), name.c_str()));
    st.ui.Progress(i + 1, count, name, st.copied);
    if (st.ui.Aborted()) throw TAbort();
    if (!MakeFolders(FolderOfPath(to))) throw Exception(SJ("ディレクトリを作成できませんでした"));
    ClearReadOnly(to);
    if (!CopyHostFile(from, to)) throw Exception(CannotCreate(to));
    // The name enters the installed record only after its copy succeeds, so a removal never lists
    // a file that was not written.
    st.set.AddInstalled(name);
  }
}

// Loose-file entries of the archive extracted beside the installed data.
void ExtractLooseEntries(TCopyState& st, TVrFileCollection& archive, const std::string& skip_name) {
  // Collects only entries flagged ChecksumOfUncompressed, which are stored as loose files. It
  // skips the end entry, "install.dat" and skip_name, the executable being rebuilt. Entries with
  // unsafe names stay in count and are skipped silently below.
  std::vector<TVrFile*> loose;
  for (int32_t i = 0; i < archive.EntryCount(); ++i) {
    TVrFile* e = archive.Item(i);
    if (!e->ChecksumOfUncompressed || e->Name() == TVrFileCollection::EndName()) continue;
    if (SameAscii(e->Name(), "install.dat") || (!skip_name.empty() && SameAscii(e->Name(), skip_name))) continue;
    loose.push_back(e);
  }
  const auto count = static_cast<int32_t>(loose.size());
  for (int32_t i = 0; i < count; ++i) {
    TVrFile& e = *loose[static_cast<size_t>(i)];
    std::string rel;
    if (!SafeRelative(e.Name(), rel)) continue;  // never written outside the installation
    const std::string to = st.dest + rel;
    st.ui.Status(Format(SJ("%s をコピー中...").c_str(), e.Name().c_str()));
    st.copied += static_cast<int64_t>(e.Size);
    st.ui.Progress(i + 1, count, e.Name(), st.copied);
    if (st.ui.Aborted()) throw TAbort();
    // An existing file whose date is not older is kept and still recorded as installed. With
    // InstallType 2 every entry is written again, whatever its date.
    if (HostFileExists(to) && NotOlder(HostFileDosTime(to), e.Timestamp) && st.set.InstallType != 2) {
      st.set.AddInstalled(e.Name());
      continue;
    }
    if (!MakeFolders(FolderOfPath(to))) throw Exception(SJ("ディレクトリを作成できませんでした"));
    TMemoryStream data;
    try {
      archive.ReadEntryData(e, data);
    } catch (const std::exception&) {
      throw Exception(SJ("ファイルが壊れています"));
    }
    // The CRC is taken over the extracted data and checked before anything is written, so a
    // damaged entry leaves the old file in place.
    uint32_t crc = Crc32(0, data.Memory(), static_cast<size_t>(data.Size()));
    if (static_cast<int32_t>(crc) != e.Checksum) throw Exception(SJ("ファイルが壊れています"));
    ClearReadOnly(to);
    if (!TrySaveFileSafely(to, data.Memory(), static_cast<size_t>(data.Size()))) throw Exception(CannotCreate(to));
    SetFileDate(to, e.Timestamp);
    st.set.AddInstalled(e.Name());
  }
}

// The work folder of an executable's update: "~vxupdate/" in the temporary folder, or the first
// free "~vxupdate2/", "~vxupdate3/" ...
std::string MakeUpdateFolder() {
  // Tries "~vxupdate/" and then "~vxupdate2/" to "~vxupdate999/", skipping any name already used
  // by a folder or a file. The first free name whose mkdir (mode 0700) fails ends the search with
  // an exception.
  const std::string temp = WithSlash(fs::temp_directory_path().string());
  for (int i = 1; i < 1000; ++i) {
    std::string f = temp + (i == 1 ? std::string("~vxupdate") : Format("~vxupdate%d", i)) + "/";
    if (HostDirExists(f) || HostFileExists(f.substr(0, f.size() - 1))) continue;
    if (::mkdir(f.c_str(), 0700) == 0) return f;
    break;
  }
  throw Exception(SJ("作業用フォルダが作成できません"));
}

// Extracts an archive entry into the work folder and adds it to the archive being built there.
void ExtractForUpdate(TCopyState& st, TVrFileCollection& from, const TVrFile& e, TVrFileCollection& target,
                      const std::string& work) {
  // An unsafe name is silently left out. Otherwise the data is written under the work folder, and
  // the entry replaces any target entry of the same name, carrying over timestamp, stored flag,
  // checksum and size.
  std::string rel;
  if (!SafeRelative(e.Name(), rel)) return;
  const std::string path = work + rel;
  if (!MakeFolders(FolderOfPath(path))) throw Exception(SJ("ディレクトリを作成できませんでした"));
  TMemoryStream data;
  from.ReadEntryData(e, data);
  if (!TrySaveFileSafely(path, data.Memory(), static_cast<size_t>(data.Size()))) throw Exception(CannotCreate(path));
  SetFileDate(path, e.Timestamp);
  target.RemoveEntry(e.Name());
  TVrFile* n = target.AddFileEntry(e.Name());
  n->Timestamp = e.Timestamp;
  n->Stored = e.Stored;
  n->Checksum = e.Checksum;
  n->Size = e.Size;
  st.copied += static_cast<int64_t>(e.Size);
}

// The new executable: the program part (the medium's own copy of it, else the installed one's),
// the archive, and the trailer naming where the archive starts.
void BuildUpdatedExecutable(TVrFileCollection& source, const std::string& installed, TVrFileCollection& target,
                            const std::string& work, const std::string& new_exe, IInstallUi& ui) {
  // The trailer is the last six bytes: an int32 giving the program part's size, then "ve". For
  // example, a 500000-byte program with a 2000000-byte archive makes a 2500006-byte executable
  // whose trailer holds 500000.
  const std::string exe_name = GameNameOf(fs::path(installed).filename().string());
  TMemoryStream program;
  if (TVrFile* own = source.UsableEntry(exe_name, true)) {
    source.ReadEntryData(*own, program);
  } else {
    TFileStream in(installed, TFileStream::fmOpenRead);
    in.Seek(-6, SeekOrigin::End);
    const int32_t p = ReadInt(in);
    // Rejects a trailer offset that is negative or reaches into the trailer itself.
    if (p < 0 || p > in.Size() - 6) throw Exception(Utf8ToSjis(installed) + ": no archive trailer");
    in.SetPosition(0);
    program.CopyFrom(in, p);
  }
  const std::string pak = work + "~veupdate.pak";
  {
    TLargeFileStream out(pak, TLargeFileStream::fmCreate);
    target.OnProgress = [&](TVrFileCollection&, TVrFile& e, bool& cancel, int32_t count, int32_t index, int64_t,
                            bool after) {
      if (!after) ui.Progress(index + 1, count, e.Name(), 0);
      cancel = ui.Aborted();
    };
    // Write returns false when the progress callback set cancel from ui.Aborted(), and that
    // becomes a user abort.
    if (!target.Write(out)) throw TAbort();
  }
  TFileStream exe(new_exe, TFileStream::fmCreate);
  exe.WriteBuffer(program.Memory(), program.Size());
  TFileStream pak_in(pak, TFileStream::fmOpenRead);
  exe.CopyFrom(pak_in, pak_in.Size());
  WriteInt(exe, static_cast<int32_t>(program.Size()));
  exe.WriteBuffer("ve", 2);
}

// Copies an executable without the archive appended to it (through a temporary file), runnable.
bool CopyProgramPart(const std::string& from, const std::string& dest) {
  // With a trailer, only the first size bytes (the program part) are copied. Without one, the
  // whole file is copied. A read that ends early gives false before anything is committed.
  try {
    TFileStream in(from, TFileStream::fmOpenRead);
    int64_t size = in.Size();
    if (HasArchiveTrailer(from)) {
      in.Seek(-6, SeekOrigin::End);
      size = ReadInt(in);
      in.SetPosition(0);
    }
    TSafeWrite safe(dest);
    {
      TFileStream out(safe.TempPath(), TFileStream::fmCreate);
      std::vector<uint8_t> buf(static_cast<size_t>(kCopyPiece));
      for (int64_t done = 0; done < size;) {
        int64_t n = in.Read(buf.data(), std::min<int64_t>(kCopyPiece, size - done));
        if (n <= 0) return false;
        out.WriteBuffer(buf.data(), n);
        done += n;
      }
    }
    ::chmod(safe.TempPath().c_str(), 0755);
    safe.Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// disc is the zero-based index compared with the medium's DiscNumber. The folder also needs the
// same Title and a "game.dat".
bool IsMediumOf(const std::string& folder, const std::string& title, int32_t disc) {
  TVellInstallSet s;
  return ReadSettings(WithSlash(folder) + "install.dat", s) && s.Title == title && s.DiscNumber == disc &&
         HostFileExists(WithSlash(folder) + "game.dat");
}

}  // namespace

// ---------------------------------------------------------------- small helpers

int64_t DosTimeToUnix(int32_t dos) {
  // Unpacks the DOS fields into local time: a 7-bit year counted from 1980 (tm_year counts from
  // 1900, hence +80), 4-bit month, 5-bit day, 5-bit hour, 6-bit minute and seconds in 2-second
  // steps. A month of 0 is clamped to January and a day of 0 to 1. tm_isdst = -1 lets mktime
  // decide daylight time.
  const auto d = static_cast<uint32_t>(dos);
  struct tm t {};
  t.tm_year = static_cast<int>((d >> 25) & 0x7F) + 80;
  t.tm_mon = std::max(static_cast<int>((d >> 21) & 0x0F) - 1, 0);
  t.tm_mday = std::max(static_cast<int>((d >> 16) & 0x1F), 1);
  t.tm_hour = static_cast<int>((d >> 11) & 0x1F);
  t.tm_min = static_cast<int>((d >> 5) & 0x3F);
  t.tm_sec = static_cast<int>(d & 0x1F) * 2;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

// weakly_canonical resolves the existing part of each path, including symbolic links, before
// comparing. The path must be strictly longer than the folder plus '/'. So the folder itself is
// not inside it, and "/a/bc" is not inside "/a/b".
bool InsideFolder(const std::string& folder, const std::string& host_path) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(fs::absolute(host_path, ec), ec);
  if (ec) return false;
  std::string b = WithSlash(base.string());
  std::string s = p.string();
  return s.size() > b.size() && s.compare(0, b.size(), b) == 0;
}

// An update counts every total. InstallType 1 forces the totals and every part. Otherwise the
// current disc's sizes are used, or zero when DiscNumber is out of range. The program part is
// always counted. For example, disc sizes 10/100/50/200 with data and movie only give 310.
int64_t NeededSize(const TVellInstallSet& s, bool all_media, bool data, bool sound, bool movie) {
  if (s.Update) return s.TotalSizes.Program + s.TotalSizes.Data + s.TotalSizes.Sound + s.TotalSizes.Movie;
  TInstallSizes z;
  if (all_media || s.InstallType == 1) z = s.TotalSizes;
  else if (s.DiscNumber >= 0 && s.DiscNumber < s.DiscCount()) z = s.DiscSizes[static_cast<size_t>(s.DiscNumber)];
  if (s.InstallType == 1) data = sound = movie = true;
  return z.Program + (data ? z.Data : 0) + (sound ? z.Sound : 0) + (movie ? z.Movie : 0);
}

// ---------------------------------------------------------------- merge and verification

bool MergeArchive(const std::string& data_path, TVrFileCollection& source,
                  const std::function<bool(int32_t, int32_t, int64_t, const std::string&)>& progress, bool* cancelled,
                  int64_t volume_size) {
  // Appends each non-loose entry of source that is newer than the installed one. It rewrites the
  // whole directory into the ".ext" file and returns true when something was added. When nothing
  // was newer, or on cancellation, it restores the data file and returns false. Any other
  // exception restores the file and is rethrown.
  if (cancelled) *cancelled = false;
  if (volume_size <= 0) volume_size = TLargeFileStream::kDefaultVolumeSize;
  const std::string ext_path = ExtPathOf(data_path);
  TVrFileCollection dir;
  dir.VolumeSize = volume_size;
  const bool existed = HostFileExists(data_path);
  int64_t old_end = 0;
  if (existed) {
    // The old end entry gives the old data's end and is removed, because DirectoryBytes writes the
    // end offset itself.
    dir.OpenFile(data_path, TVrFileCollection::OpenMode::Plain);
    if (TVrFile* end = dir.Entry(TVrFileCollection::EndName())) old_end = static_cast<int64_t>(end->Offset);
    dir.RemoveEntry(TVrFileCollection::EndName());
  }
  std::unique_ptr<TLargeFileStream> out = std::make_unique<TLargeFileStream>(
      data_path, existed ? TLargeFileStream::fmOpenReadWrite : TLargeFileStream::fmCreate, volume_size);
  const int64_t old_size = out->Size();
  bool added = false;
  try {
    // The installed project settings keep the media's folder table; the newest one is the
    // project the player starts with.
    if (!dir.Entry("/original_vell.vpb"))
      if (TVrFile* p = dir.Entry("vell.vpb")) p->SetName("/original_vell.vpb");
    out->Seek(0, SeekOrigin::End);
    if (existed && old_size > old_end) {
      // Bytes past the old directory's end (a write cut short) are covered by an entry that
      // no look-up finds, so that no entry's size takes them in.
      TVrFile* gap = dir.AddNamed("/");
      gap->Offset = static_cast<uint64_t>(old_end);
      gap->Stored = 1;
      // Its checksum is right, so that any check of every entry passes.
      uint32_t crc = 0;
      // The buffer is one piece or the gap's length, whichever is smaller, and is never zero here
      // because old_size > old_end.
      std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(kCopyPiece, old_size - old_end)));
      for (int64_t at = old_end; at < old_size;) {
        const int64_t n = out->ReadAt(at, buf.data(), std::min<int64_t>(kCopyPiece, old_size - at));
        if (n <= 0) break;
        crc = Crc32(crc, buf.data(), static_cast<size_t>(n));
        at += n;
      }
      gap->Checksum = static_cast<int32_t>(crc);
    }
    std::vector<TVrFile*> entries;
    for (int32_t i = 0; i < source.EntryCount(); ++i) {
      TVrFile* e = source.Item(i);
      if (e->Name() == TVrFileCollection::EndName() || e->ChecksumOfUncompressed) continue;
      entries.push_back(e);
    }
    const auto count = static_cast<int32_t>(entries.size());
    // Entries of a medium's archive file are copied by the kernel, file to file, where both
    // ends lie in the first volume; others go through the streams.
    TFd src_fd(source.FileName().empty() ? -1 : ::open(source.FileName().c_str(), O_RDONLY | O_CLOEXEC));
    TFd dst_fd(::open(data_path.c_str(), O_WRONLY | O_CLOEXEC));
    struct stat src_st {};
    // The size of the source's own first file. The kernel copy below is used only for entries
    // lying wholly inside it.
    const int64_t src_first = src_fd.fd >= 0 && ::fstat(src_fd.fd, &src_st) == 0 ? src_st.st_size : 0;
    int64_t pos = out->Position();
    if (src_first > 0 && !entries.empty() && !entries[0]->Memory) {
      // The appended data starts at the same place within a page as the medium's data, so that
      // the kernel copies whole pages; the few bytes skipped are an entry no look-up finds.
      const int64_t pad = (static_cast<int64_t>(entries[0]->Offset % 4096) - pos % 4096 + 4096) % 4096;
      if (pad > 0) {
        TVrFile* gap = dir.AddNamed("/");
        gap->Offset = static_cast<uint64_t>(pos);
        gap->Stored = 1;
        const std::vector<uint8_t> zeros(static_cast<size_t>(pad));
        gap->Checksum = static_cast<int32_t>(Crc32(0, zeros.data(), zeros.size()));
        pos += pad;
      }
    }
    // Adds the directory entry first, then copies the bytes with copy_file_range where the source
    // is a file and the destination stays within volume 0. Anything not copied that way goes
    // through the checked stream, so every failure to write raises EInstallWrite.
    auto append = [&](const TVrFile& e) {
      TVrFile* n = dir.AddNamed(e.Name());
      n->Offset = static_cast<uint64_t>(pos);
      n->Size = e.Size;
      n->Checksum = e.Checksum;
      n->Timestamp = e.Timestamp;
      n->Stored = e.Stored;
      int64_t done = 0;
      const auto size = static_cast<int64_t>(e.Size);
      if (!e.Memory && src_fd.fd >= 0 && dst_fd.fd >= 0 && static_cast<int64_t>(e.Offset) + size <= src_first &&
          pos + size <= volume_size) {
        loff_t in = static_cast<loff_t>(e.Offset), at = static_cast<loff_t>(pos);
        while (done < size) {
          ssize_t r = ::copy_file_range(src_fd.fd, &in, dst_fd.fd, &at, static_cast<size_t>(size - done), 0);
          if (r < 0 && errno == EINTR) continue;
          // These errors mean the destination cannot take the data and are reported at once. EINTR
          // is retried. Any other error, or a zero return, falls back to the streams.
          if (r < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO))
            throw EInstallWrite(CannotCreate(data_path));
          if (r <= 0) break;  // not supported here, or the source ends early: the streams say why
          done += r;
        }
      }
      if (done < size) {
        // The rest through the streams (a short source raises the archive's own message).
        TCheckedWriter w(*out, data_path);
        out->SetPosition(pos + done);
        if (done == 0) {
          source.ReadStoredBytes(e, w);
        } else {
          TMemoryStream all;
          source.ReadStoredBytes(e, all);
          // After a partial kernel copy, the whole entry is read into memory and only its
          // remaining tail is written.
          w.WriteBuffer(all.Memory() + done, all.Size() - done);
        }
      }
      pos += size;
      added = true;
    };
    for (int32_t i = 0; i < count; ++i) {
      const TVrFile& e = *entries[static_cast<size_t>(i)];
      TVrFile* old = dir.Entry(e.Name());
      // An entry whose installed copy is not older is skipped without calling progress. So index i
      // counts all of source's entries and progress may jump.
      if (old && NotOlder(old->Timestamp, e.Timestamp)) continue;
      if (progress && !progress(i, count, static_cast<int64_t>(e.Size), e.Name())) {
        if (cancelled) *cancelled = true;
        throw TAbort();
      }
      // For example, "bgm.ogg" becomes "/bgm.ogg". Look-ups by name then find only the new copy,
      // the old bytes stay in place, and VerifyArchive passes over the renamed entry.
      if (old) old->SetName("/" + old->Name());
      append(e);
    }
    // Nothing was newer: the data file is cut back or removed, and the ".ext" file is left
    // untouched.
    if (!added) {
      out.reset();
      if (!existed) RemoveVolumes(data_path);
      else TruncateVolumes(data_path, old_size, volume_size);
      return false;
    }
    // A medium without project settings of its own still leaves the installation playable.
    if (!dir.Entry("vell.vpb"))
      if (TVrFile* p = dir.Entry("/original_vell.vpb")) {
        // The directory on disk is the old one: the bytes are read at the entry's place.
        std::vector<uint8_t> bytes(static_cast<size_t>(p->Size));
        // The bytes are read from the old entry's offset and appended as a new "vell.vpb", with
        // the same metadata, at the current end.
        if (out->ReadAt(static_cast<int64_t>(p->Offset), bytes.data(), static_cast<int64_t>(bytes.size())) !=
            static_cast<int64_t>(bytes.size()))
          throw Exception(Utf8ToSjis(data_path) + ": Stream read error");
        out->SetPosition(pos);
        TVrFile* n = dir.AddNamed("vell.vpb");
        n->Offset = static_cast<uint64_t>(out->Position());
        n->Size = p->Size;
        n->Checksum = p->Checksum;
        n->Timestamp = p->Timestamp;
        n->Stored = p->Stored;
        n->ChecksumOfUncompressed = p->ChecksumOfUncompressed;
        TCheckedWriter w(*out, data_path);
        w.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        pos = out->Position();
      }
    // The stream is closed before the directory is built, and the ".ext" file is written last. So
    // the directory is saved only after every byte it names has been written.
    const int64_t end = pos;
    out.reset();
    std::vector<uint8_t> bytes = DirectoryBytes(dir, end);
    if (!TrySaveFileSafely(ext_path, bytes.data(), bytes.size())) throw EInstallWrite(CannotCreate(ext_path));
    return true;
  } catch (...) {
    // Restores the data file as on "nothing added". A user cancel returns false; every other
    // exception is rethrown.
    out.reset();
    if (!existed) RemoveVolumes(data_path);
    else TruncateVolumes(data_path, old_size, volume_size);
    if (cancelled && *cancelled) return false;
    throw;
  }
}

bool VerifyArchive(TVrFileCollection& archive, const std::function<bool(int32_t, int32_t)>& progress) {
  // Progress is asked every tenth entry (indices 9, 19, ...). A false answer ends the check with
  // true, so callers must test the abort themselves. Entries with checksum 0, an empty name or a
  // name starting with '/' are not checked.
  if (!archive.HasStream()) return false;
  const int32_t count = archive.EntryCount();
  std::vector<uint8_t> buf;
  for (int32_t i = 0; i < count; ++i) {
    if (i % 10 == 9 && progress && !progress(i, count)) return true;
    TVrFile& e = *archive.Item(i);
    if (e.Checksum == 0 || e.Name().empty() || e.Name()[0] == '/') continue;
    if (e.ChecksumOfUncompressed) {
      try {
        if (!archive.VerifyEntry(e)) return false;
      } catch (const std::exception&) {
        return false;
      }
      continue;
    }
    // Non-loose entries are checked by a CRC over their stored bytes, read in pieces. Any short
    // read fails the whole check.
    std::unique_ptr<TRangeStream> range = archive.RangeOf(e.Name());
    if (!range) return false;
    uint32_t crc = 0;
    const auto size = static_cast<int64_t>(e.Size);
    if (buf.empty()) buf.resize(static_cast<size_t>(kVerifyPiece));
    for (int64_t done = 0; done < size;) {
      const int64_t n = std::min<int64_t>(kVerifyPiece, size - done);
      if (range->ReadAt(done, buf.data(), n) != n) return false;
      crc = Crc32(crc, buf.data(), static_cast<size_t>(n));
      done += n;
    }
    if (static_cast<int32_t>(crc) != e.Checksum) return false;
  }
  return true;
}

// Files are sorted so that the first match by name order wins. Only files with an archive trailer
// are opened, and any that cannot be read are skipped. Returns "" when none carries an
// "install.dat" with this title, or when the folder cannot be listed.
std::string FindInstalledExecutable(const std::string& folder, const std::string& title) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    // Executables without an archive (this installer beside the player) are passed over.
    if (!HasArchiveTrailer(f)) continue;
    try {
      TVrFileCollection a;
      a.OpenFile(f, TVrFileCollection::OpenMode::Appended);
      TMemoryStream m;
      a.ReadEntry("install.dat", m);
      m.SetPosition(0);
      TVellInstallSet s;
      s.Read(m);
      if (s.Title == title) return f;
    } catch (const std::exception&) {
    }
  }
  return std::string();
}

// ---------------------------------------------------------------- shortcuts

namespace {

// A configured folder wins. XDG_CONFIG_HOME is used only when it is absolute. Otherwise HOME +
// "/.config" is used, or "/tmp/.config" without HOME.
std::string ConfigHome(const TDesktop& d) {
  if (!d.ConfigHome.empty()) return d.ConfigHome;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config";
}

std::string DataHome(const TDesktop& d) { return d.DataHome.empty() ? UserDataRoot() : d.DataHome; }

// The file names of a title's shortcuts: any title, whatever characters it has, gives plain names.
std::string ShortcutId(const std::string& title) {
  // The result is "vell-" plus the title's CRC-32 as eight lowercase hex digits, so the file names
  // hold only ASCII. Two titles with the same CRC share their files.
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(title.data()), static_cast<uInt>(title.size()));
  return Format("vell-%08lx", static_cast<unsigned long>(crc));
}

// A desktop entry's string value: no line breaks, backslashes escaped.
std::string EntryValue(const std::string& utf8) {
  // Carriage returns are dropped, and newlines, tabs and backslashes become escapes, so each value
  // stays on its own line.
  std::string out;
  for (char c : utf8) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') continue;
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string XmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

void WriteText(const std::string& path, const std::string& text) {
  if (!MakeFolders(FolderOfPath(path))) throw Exception(Utf8ToSjis(path) + "\r\n" + SJ("ファイルが作成できません"));
  SaveFileSafely(path, text.data(), text.size());
}

}  // namespace

// Quotes the argument when it is empty or holds a reserved character. Every character that gets a
// backslash is also reserved, so escapes only appear inside quotes. '%' is always doubled. For
// example, "/opt/My Game" becomes "\"/opt/My Game\"" and "100%" becomes "100%%". The c != 0 test
// keeps strchr's match of the terminator from counting.
std::string QuoteExecArg(const std::string& utf8) {
  std::string escaped;
  bool quote = utf8.empty();
  for (char c : utf8) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) && c != 0) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

std::vector<std::string> SplitExecLine(const std::string& exec) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1])) cur += exec[++i];
      else if (c == '"') quoted = false;
      else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') cur += exec[++i];
      else cur += c;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      in_word = true;
      if (c == '"') quoted = true;
      else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') cur += exec[++i];
      else cur += c;
    }
  }
  if (in_word) words.push_back(cur);
  return words;
}

// The three entries are always listed in the order game, removal, readme. CreateShortcuts writes
// Entries[0..2] by those positions.
TShortcutFiles ShortcutFiles(const std::string& title, const TDesktop& desktop) {
  const std::string id = ShortcutId(title);
  const std::string data = WithSlash(DataHome(desktop));
  TShortcutFiles f;
  f.Directory = data + "desktop-directories/" + id + ".directory";
  f.Menu = WithSlash(ConfigHome(desktop)) + "menus/applications-merged/" + id + ".menu";
  for (const char* kind : {"-game", "-uninstall", "-readme"})
    f.Entries.push_back(data + "applications/" + id + kind + ".desktop");
  return f;
}

// Writes the game entry (the player on the folder) and the removal entry (the folder's "install"
// program on the folder). A readme entry is added only for a safe ReadmeFile name. Then the
// directory file is written, and last the menu listing just the entries written.
void CreateShortcuts(const TVellInstallSet& settings, const std::string& destination, const TCopyOptions& options,
                     const TDesktop& desktop) {
  const TShortcutFiles f = ShortcutFiles(settings.Title, desktop);
  const std::string id = ShortcutId(settings.Title);
  const std::string title = SjisToUtf8(settings.Title);
  std::string folder = destination;
  // The trailing slash is dropped unless the folder is "/" itself.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto entry = [&](const std::string& name, const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=" + EntryValue(name) + "\nComment=" + EntryValue(name) +
           "\nExec=" + EntryValue(exec) + "\nPath=" + EntryValue(folder) + "\nTerminal=false\nCategories=Game;\n";
  };
  std::vector<std::string> names;
  WriteText(f.Entries[0], entry(title, QuoteExecArg(options.PlayerPath) + " " + QuoteExecArg(folder)));
  names.push_back(fs::path(f.Entries[0]).filename().string());
  WriteText(f.Entries[1], entry(title + SjisToUtf8(SJ("のアンインストール")),
                                QuoteExecArg(WithSlash(folder) + "install") + " " + QuoteExecArg(folder)));
  names.push_back(fs::path(f.Entries[1]).filename().string());
  if (!settings.ReadmeFile.empty()) {
    std::string rel;
    if (SafeRelative(settings.ReadmeFile, rel)) {
      WriteText(f.Entries[2], entry(SjisToUtf8(SJ("お読みください")),
                                    "xdg-open " + QuoteExecArg(WithSlash(folder) + rel)));
      names.push_back(fs::path(f.Entries[2]).filename().string());
    }
  }
  WriteText(f.Directory, "[Desktop Entry]\nType=Directory\nName=" + EntryValue(title) + "\n");
  std::string menu =
      "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
      "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>" + XmlText(title) + "</Name>\n"
      "    <Directory>" + id + ".directory</Directory>\n    <Include>\n";
  for (const std::string& n : names) menu += "      <Filename>" + n + "</Filename>\n";
  menu += "    </Include>\n  </Menu>\n</Menu>\n";
  WriteText(f.Menu, menu);
}

void DeleteShortcuts(const std::string& title, const TDesktop& desktop) {
  // Removes all three entry files, whether or not they were written, and ignores every unlink
  // error.
  const TShortcutFiles f = ShortcutFiles(title, desktop);
  ::unlink(f.Directory.c_str());
  ::unlink(f.Menu.c_str());
  for (const std::string& e : f.Entries) ::unlink(e.c_str());
}

// ---------------------------------------------------------------- saved games

std::vector<std::string> SaveFolders(const std::string& title, const TDesktop& desktop) {
  std::vector<std::string> out;
  if (title.empty()) return out;
  // The player's folder, and the one earlier players used (its files move on the next play).
  for (const std::string& f : {UserSaveFolder(title, desktop.SaveRoot), LegacyUserSaveFolder(title, desktop.SaveRoot)})
    if (!f.empty() && HostDirExists(f)) out.push_back(f);
  return out;
}

namespace {

// The player's saved-game file, the previous generation it keeps, and a damaged file it set
// aside: all of them are the player's saved games.
constexpr const char* kSaveFiles[] = {"save.dat", "save.dat.1", "save.dat.broken"};

// folder must end in '/', because the names are appended directly.
void RemoveSaveFiles(const std::string& folder) {
  for (const char* name : kSaveFiles) ::unlink((folder + name).c_str());
}

}  // namespace

bool HasSavedGames(const std::string& folder, const std::string& title, const TDesktop& desktop) {
  // The installation folder is checked first, then each existing save folder. Any one of the save
  // file names is enough.
  std::vector<std::string> folders = SaveFolders(title, desktop);
  folders.insert(folders.begin(), WithSlash(folder));
  for (const std::string& f : folders)
    for (const char* name : kSaveFiles)
      if (HostFileExists(f + name)) return true;
  return false;
}

// ---------------------------------------------------------------- copy

TResult CopyGame(TInstallSource& source, const TCopyOptions& options, const TDesktop& desktop, IInstallUi& ui) {
  // For each chosen medium, copies listed loose files and merges the archive into the work data
  // file (or extracts loose entries). It then verifies and moves the data into place and writes
  // the "install" program, the record, shortcuts and the registry. Updating an installation that
  // is an executable carrying its archive instead rebuilds that executable and writes nothing
  // else. Failure or abort removes the work files and returns the outcome.
  TVellInstallSet& set = source.Settings;
  TCopyState st{source, options, desktop, ui, set, WithSlash(options.Destination)};
  const std::string final_data = st.dest + "game.dat";
  // A fresh installation is built beside the old one and takes its place only when complete.
  const std::string work_data = set.Update ? final_data : st.dest + "~game.dat";
  // True when this run builds or keeps a data file, so the built file must be verified.
  const bool target = options.Data || set.Update || set.LooseFiles;
  const int64_t volume_size = options.VolumeSize > 0 ? options.VolumeSize : TLargeFileStream::kDefaultVolumeSize;
  bool wrote_data = false;
  std::string installed_exe;
  // Updating an executable that carries the game: its archive is rebuilt in a work folder.
  std::string update_folder;
  std::unique_ptr<TVrFileCollection> exe_target;
  // Outside an update, this removes the work data and its ".ext". It also removes any update
  // folder. It runs before the copy, to clear leftovers of an earlier run, and on every failure.
  auto clean_work = [&] {
    if (!set.Update) {
      RemoveVolumes(work_data);
      ::unlink(ExtPathOf(work_data).c_str());
    }
    if (!update_folder.empty()) {
      std::error_code ec;
      fs::remove_all(update_folder, ec);
    }
  };
  try {
    if (!MakeFolders(st.dest)) throw Exception(SJ("ディレクトリを作成できませんでした"));
    // An update that finds no "install.dat" looks for an executable carrying this title's archive,
    // and if found goes down the rebuild path.
    if (set.Update && !HostFileExists(st.dest + "install.dat"))
      installed_exe = FindInstalledExecutable(st.dest, set.Title);
    clean_work();
    if (!installed_exe.empty()) {
      update_folder = MakeUpdateFolder();
      exe_target = std::make_unique<TVrFileCollection>();
      exe_target->SetFolder(update_folder);
    }
    // Runs at least once even when DiscCount() is 0. Only the current disc is handled unless
    // AllMedia is set.
    for (int32_t i = 0; i < std::max(set.DiscCount(), 1); ++i) {
      if (!(options.AllMedia || i == set.DiscNumber)) continue;
      TVrFileCollection* archive = source.Archive.get();
      std::string folder = source.Folder;
      std::unique_ptr<TVrFileCollection> other;
      if (i != set.DiscNumber) {
        const std::string q = Format(SJ("ディスク%dを入れてからOKをクリックしてください").c_str(), i + 1);
        for (;;) {
          // Asks until a folder passes IsMediumOf. Declining the abort question asks for the
          // medium again.
          folder = ui.AskMedium(i + 1, q, [&](const std::string& f) { return IsMediumOf(f, set.Title, i); });
          if (!folder.empty()) break;
          if (ui.AskYesNo(SJ("インストールを中断しますか？"))) throw TAbort();
        }
        folder = WithSlash(folder);
        other = std::make_unique<TVrFileCollection>();
        other->OpenFile(folder + "game.dat", TVrFileCollection::OpenMode::Plain);
        archive = other.get();
      } else if (!archive) {
        other = std::make_unique<TVrFileCollection>();
        other->OpenFile(folder + "game.dat", TVrFileCollection::OpenMode::Plain);
        archive = other.get();
      }
      if (!set.LooseFiles) CopyListedFiles(st, folder);
      if (exe_target) {
        // The medium's entries (but loose files) join the executable's archive.
        std::vector<const TVrFile*> entries;
        // Loose entries are left out here; ExtractLooseEntries handles them.
        for (int32_t k = 0; k < archive->EntryCount(); ++k)
          if (!archive->Item(k)->ChecksumOfUncompressed) entries.push_back(archive->Item(k));
        const auto count = static_cast<int32_t>(entries.size());
        for (int32_t k = 0; k < count; ++k) {
          const TVrFile& e = *entries[static_cast<size_t>(k)];
          ui.Status(Format(SJ("データファイルを構築中(%d/%d)...").c_str(), k + 1, count));
          ui.Progress(k + 1, count, e.Name(), st.copied);
          if (ui.Aborted()) throw TAbort();
          ExtractForUpdate(st, *archive, e, *exe_target, update_folder);
        }
      } else if (options.Data || set.Update) {
        ui.Status(SJ("データファイルを構築中(0/0)..."));
        bool cancelled = false;
        bool added = false;
        try {
        added = MergeArchive(
            work_data, *archive,
            [&](int32_t index, int32_t count, int64_t size, const std::string& name) {
              st.copied += size;
              // The status text changes every tenth entry, for any entry over 3 MiB, and on the
              // last entry. The progress bar changes on every entry.
              if (index % 10 == 0 || size > 3145728 || index + 1 == count)
                ui.Status(Format(SJ("データファイルを構築中(%d/%d)...").c_str(), index + 1, count));
              ui.Progress(index + 1, count, name, st.copied);
              return !ui.Aborted();
            },
            &cancelled, volume_size);
        } catch (const EInstallWrite&) {
          // Named as the installed file, not the work file it was built in.
          throw Exception(CannotCreate(final_data));
        }
        if (cancelled) throw TAbort();
        if (added) {
          wrote_data = true;
          set.AddInstalled("game.ext");
        }
        // FullInstall is recorded even when MergeArchive added nothing, as long as Data was chosen
        // outside an update.
        if (options.Data && !set.Update) set.FullInstall = 1;
      }
      if (set.LooseFiles)
        ExtractLooseEntries(st, *archive, installed_exe.empty() ? std::string() : GameNameOf(fs::path(installed_exe).filename().string()));
    }
    if (exe_target) {
      // Entries of the installed executable's archive that the media do not replace stay.
      TVrFileCollection installed;
      installed.OpenFile(installed_exe, TVrFileCollection::OpenMode::Appended);
      // Entries the media already put into the target are skipped, so a medium's newer copy wins
      // over the installed one.
      for (int32_t k = 0; k < installed.EntryCount(); ++k) {
        const TVrFile& e = *installed.Item(k);
        if (exe_target->UsableEntry(e.Name(), false)) continue;
        if (ui.Aborted()) throw TAbort();
        ExtractForUpdate(st, installed, e, *exe_target, update_folder);
      }
      const std::string exe_name = fs::path(installed_exe).filename().string();
      const std::string new_exe = update_folder + "~" + exe_name;
      ui.Status(SJ("データファイルを構築中(0/0)..."));
      TVrFileCollection medium_archive;
      TVrFileCollection* medium = source.Archive.get();
      if (!medium) {
        medium_archive.OpenFile(source.Folder + "game.dat", TVrFileCollection::OpenMode::Plain);
        medium = &medium_archive;
      }
      BuildUpdatedExecutable(*medium, installed_exe, *exe_target, update_folder, new_exe, ui);
      ui.Caption(SJ("データファイルをチェックしています"));
      TVrFileCollection check;
      check.OpenFile(new_exe, TVrFileCollection::OpenMode::Appended);
      bool ok = VerifyArchive(check, [&](int32_t index, int32_t count) {
        ui.Status(Format(SJ("データファイルを調べています(%d/%d)...").c_str(), index + 1, count));
        return !ui.Aborted();
      });
      if (ui.Aborted()) throw TAbort();
      if (!ok)
        throw Exception(SJ("ファイルの内容が正しくありません\r\nインストールしなおしてください\r\n"
                           "何度も失敗する場合は、スキャンディスクを実行して\r\nハードディスクに異常がないか調べてください"));
      struct stat mode;
      // The new executable takes the installed one's mode before it is copied over it.
      if (::stat(installed_exe.c_str(), &mode) == 0) ::chmod(new_exe.c_str(), mode.st_mode & 07777);
      ClearReadOnly(installed_exe);
      if (!CopyHostFile(new_exe, installed_exe))
        throw Exception(Utf8ToSjis(new_exe) + " --> " + Utf8ToSjis(installed_exe) + SJ("コピーできません"));
      std::error_code ec;
      fs::remove_all(update_folder, ec);
      update_folder.clear();
      // An updated executable is its own record: nothing else is written.
      return {};
    }
    if (target && (wrote_data || HostFileExists(work_data))) {
      ui.Caption(SJ("データファイルをチェックしています"));
      TVrFileCollection check;
      check.VolumeSize = volume_size;
      check.OpenFile(work_data, TVrFileCollection::OpenMode::Plain);
      bool ok = VerifyArchive(check, [&](int32_t index, int32_t count) {
        ui.Status(Format(SJ("データファイルを調べています(%d/%d)...").c_str(), index + 1, count));
        return !ui.Aborted();
      });
      if (ui.Aborted()) throw TAbort();
      if (!ok)
        throw Exception(SJ("ファイルの内容が正しくありません\r\nインストールしなおしてください\r\n"
                           "何度も失敗する場合は、スキャンディスクを実行して\r\nハードディスクに異常がないか調べてください"));
    }
    if (!set.Update) {
      // The new data takes the old one's place only now.
      if (wrote_data || HostFileExists(work_data)) {
        // Renames each volume from the last to the first. Then it unlinks old volumes past the new
        // count; for example, three old volumes and two new ones remove old volume 2.
        const int32_t volumes = CountVolumes(work_data);
        for (int32_t v = volumes - 1; v >= 0; --v) {
          if (::rename(TLargeFileStream::VolumeName(work_data, v).c_str(),
                       TLargeFileStream::VolumeName(final_data, v).c_str()) != 0)
            throw Exception(CannotCreate(TLargeFileStream::VolumeName(final_data, v)));
        }
        for (int32_t v = volumes; v < 1000; ++v)
          if (::unlink(TLargeFileStream::VolumeName(final_data, v).c_str()) != 0 && errno == ENOENT) break;
        if (HostFileExists(ExtPathOf(work_data))) {
          if (::rename(ExtPathOf(work_data).c_str(), ExtPathOf(final_data).c_str()) != 0)
            throw Exception(CannotCreate(ExtPathOf(final_data)));
        } else {
          ::unlink(ExtPathOf(final_data).c_str());
        }
      } else {
        // No data was built, so any earlier "game.dat" volumes and ".ext" file are removed.
        RemoveVolumes(final_data);
        ::unlink(ExtPathOf(final_data).c_str());
      }
    }
    // Every volume of the final data file is recorded, so a removal deletes them all.
    const int32_t volumes = CountVolumes(final_data);
    for (int32_t v = 0; v < volumes; ++v)
      set.AddInstalled(GameNameOf(fs::path(TLargeFileStream::VolumeName(final_data, v)).filename().string()));

    if (set.InstallType != 2 && !set.Update && !options.InstallerPath.empty()) {
      // The installer's program (without any archive appended to it) removes the game later.
      if (!CopyProgramPart(options.InstallerPath, st.dest + "install")) throw Exception(CannotCreate(st.dest + "install"));
      set.AddInstalled("install");
    }
    if (set.InstallType != 2) {
      // The saved record is marked for removal. An update with an existing record only adds its
      // installed names to that record and keeps the rest of it.
      set.Uninstall = 1;
      set.AddInstalled("install.dat");
      TVellInstallSet existing;
      if (set.Update && ReadSettings(st.dest + "install.dat", existing)) {
        for (const std::string& n : set.InstalledFiles) existing.AddInstalled(n);
        SaveSettings(existing, st.dest + "install.dat");
      } else {
        SaveSettings(set, st.dest + "install.dat");
      }
      if (!set.Update) {
        if (options.Shortcuts) {
          ui.Caption(SJ("ショートカットを作成しています"));
          CreateShortcuts(set, st.dest, options, desktop);
          ui.Pause(2000);
        }
        // This InstallPath value is what the start menu's game button reads.
        if (desktop.Keys) set.RegistryWrite(*desktop.Keys, "InstallPath", Utf8ToSjis(st.dest));
        ui.Caption(SJ("レジストリを更新しています"));
        ui.Pause(1000);
      }
    }
    if (!set.ReadmeFile.empty() && set.OpenReadme) {
      std::string rel;
      if (SafeRelative(set.ReadmeFile, rel)) {
        ui.OpenDocument(st.dest + rel);
        ui.Pause(1000);
      }
    }
    return {};
  } catch (const TAbort&) {
    clean_work();
    return {TOutcome::Aborted, std::string()};
  } catch (const std::exception& e) {
    clean_work();
    return {TOutcome::Failed, e.what()};
  }
}

// ---------------------------------------------------------------- removal

TResult RemoveGame(const TVellInstallSet& record, const TRemoveOptions& options, const TDesktop& desktop,
                   IInstallUi& ui, const std::function<void(const std::string&)>& log) {
  // Works in this order: shortcuts, recorded files, saved games if asked, "game.ini", emptied
  // folders, registry. An abort is noticed only before the first two steps.
  const std::string folder = WithSlash(options.Folder);
  ui.Caption(record.Title + SJ(" を削除しています"));
  ui.Status(SJ("ショートカットを削除しています..."));
  if (ui.Aborted()) return {TOutcome::Aborted, std::string()};
  DeleteShortcuts(record.Title, desktop);
  ui.Pause(3000);

  ui.Status(SJ("ファイルを削除しています..."));
  if (ui.Aborted()) return {TOutcome::Aborted, std::string()};
  const auto count = record.CountInstalled();
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = record.Installed(i);
    std::string rel;
    // Names that could lead outside the folder are logged and never touched.
    if (!SafeRelative(name, rel)) {
      if (!name.empty()) log("skipped " + SjisToUtf8(name) + ": outside the installation folder");
      continue;
    }
    const std::string path = folder + rel;
    struct stat lst;
    // Missing files are skipped silently. lstat sees a symbolic link itself, but InsideFolder
    // follows it, so a link to somewhere outside is logged and left.
    if (::lstat(path.c_str(), &lst) != 0) continue;
    if (!InsideFolder(folder, path)) {
      log("skipped " + SjisToUtf8(name) + ": leads outside the installation folder");
      continue;
    }
    ui.Progress(i + 1, count, name, 0);
    // Folders in the record are never unlinked here; they are handled by the rmdir pass below.
    if (S_ISDIR(lst.st_mode)) continue;
    ClearReadOnly(path);
    ::unlink(path.c_str());
  }
  if (options.WithSaves) {
    RemoveSaveFiles(folder);
    for (const std::string& f : SaveFolders(record.Title, desktop)) {
      RemoveSaveFiles(f);
      ::rmdir(f.c_str());  // only when empty
    }
  }
  ::unlink((folder + "game.ini").c_str());
  // Folders the installed files were in, deepest first, when they are left empty; then the
  // installation folder. Empty folders the installation never used (a folder chosen by hand,
  // such as the home folder) are left alone.
  std::vector<std::string> dirs;
  // Collects every ancestor folder of each recorded file. For example, "a/b/c.dat" gives folder +
  // "a/b" and folder + "a".
  for (int32_t i = 0; i < count; ++i) {
    std::string rel;
    if (!SafeRelative(record.Installed(i), rel)) continue;
    for (size_t slash = rel.find_last_of('/'); slash != std::string::npos && slash > 0;
         slash = rel.find_last_of('/', slash - 1)) {
      dirs.push_back(folder + rel.substr(0, slash));
    }
  }
  // Longer paths come first, so children are removed before their parents. Equal paths end up
  // adjacent, so unique removes the duplicates.
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  for (const std::string& d : dirs) {
    struct stat st;
    // rmdir removes only empty folders, so folders still holding unrecorded files stay.
    if (::lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && InsideFolder(folder, d)) ::rmdir(d.c_str());
  }
  ::rmdir(folder.c_str());

  ui.Status(SJ("レジストリを削除しています..."));
  if (desktop.Keys) record.RegistryDelete(*desktop.Keys);
  ui.Pause(1000);
  ui.Status(SJ("アンインストールが完了しました"));
  return {};
}

}  // namespace vell::inst
