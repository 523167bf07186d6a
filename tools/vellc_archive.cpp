// vellc pack / list / extract / verify: archives of the system from the command line.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/hostfs.h"
#include "common/safewrite.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

namespace fs = std::filesystem;

// Opens an archive file as the player does; an appended archive whose directory cannot be read
// is tried as a plain one.
void OpenArchive(TVrFileCollection& a, const std::string& path) {
  // The folder test comes first, so a folder gets its own message instead of "no such archive".
  if (HostDirExists(path)) throw Exception(Utf8ToSjis(path + ": is a folder, not an archive"));
  if (!HostFileExists(path)) throw Exception(Format("%s: no such archive", Utf8ToSjis(path).c_str()));
  // The appended open is tried only when ArchiveOpenMode reports that layout. An Exception from it
  // falls through to an Auto open of the same collection, and an Exception from that open reaches
  // main.
  if (ArchiveOpenMode(path) == TVrFileCollection::OpenMode::Appended) {
    try {
      a.OpenFile(path, TVrFileCollection::OpenMode::Appended);
      return;
    } catch (const Exception&) {
      // Not an appended archive after all: read it as a plain one.
    }
  }
  a.OpenFile(path, TVrFileCollection::OpenMode::Auto);
}

// This unpacks a DOS timestamp: year-1980 in bits 25–31, month 21–24, day 16–20, hour 11–15,
// minute 5–10, seconds/2 in bits 0–4. Fields of 45, 3, 14, 13, 33 and 1 print "2025-03-14
// 13:33:02". Zero prints "-".
std::string DosTimeText(int32_t t) {
  if (t == 0) return "-";
  auto u = static_cast<uint32_t>(t);
  return Format("%04u-%02u-%02u %02u:%02u:%02u", 1980 + (u >> 25), (u >> 21) & 15, (u >> 16) & 31, (u >> 11) & 31,
                (u >> 5) & 63, (u & 31) * 2);
}

// The host path an entry name extracts to under dir, or "" when the name would leave dir.
std::string SafeTarget(const std::string& dir, const std::string& name, std::string& why) {
  // Each refusal sets why and returns an empty string, which Extract treats as refused. The checks
  // catch a leading separator, a drive prefix such as "C:", and "." or ".." components.
  if (name.empty()) {
    why = "empty name";
    return std::string();
  }
  if (name[0] == '\\' || name[0] == '/') {
    why = "absolute name";
    return std::string();
  }
  if (name.size() >= 2 && name[1] == ':') {
    why = "drive letter";
    return std::string();
  }
  std::string path = dir;
  for (const std::string& part : SplitGameName(name)) {
    if (part == "." || part == "..") {
      why = "\"..\" in the name";
      return std::string();
    }
    // A ':' or NUL byte anywhere inside one component is refused as well.
    if (part.find(':') != std::string::npos || part.find('\0') != std::string::npos) {
      why = "invalid character in the name";
      return std::string();
    }
    // Each game-name component is converted to a host component and appended, so the path is built
    // below dir one level at a time.
    path = JoinHostPath(path, GameToHostComponent(part));
  }
  return path;
}

int Pack(const std::vector<std::string>& args) {
  std::string dir, out, append_to;
  int version = TVrFileCollection::kVersion;
  // Options may come in any order. The first other word is the folder, and a second one is an
  // error. An option given last without a value is refused before args[++i] would read past the
  // end.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-o" || a == "--format" || a == "--append-to") && i + 1 >= args.size())
      return UsageError(a + " needs a value");
    if (a == "-o") {
      out = args[++i];
    } else if (a == "--format") {
      // atoi gives 0 for text that is not a number, and 0 is itself an accepted format, so
      // "--format x" packs format 0.
      version = std::atoi(args[++i].c_str());
    } else if (a == "--append-to") {
      append_to = args[++i];
    } else if (dir.empty()) {
      dir = a;
    } else {
      return UsageError("unexpected argument " + a);
    }
  }
  if (dir.empty() || out.empty()) return UsageError("usage: vellc pack DIR -o ARCHIVE [--format 0|100|101|102] [--append-to EXE]");
  if (version != 0 && version != 100 && version != 101 && version != 102)
    return UsageError(Format("unknown format %d (0, 100, 101 or 102)", version));
  if (!HostDirExists(dir)) return Fail(dir + ": not a folder");

  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form stops the walk at the first error, which is reported after the loop
  // instead of being thrown.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Only regular files become entries; folders and other kinds of entry are passed over.
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), dir).generic_string();
    std::string sjis = Utf8ToSjis(rel);
    // A name that does not convert back to the same UTF-8 holds a character Shift-JIS lacks. The
    // pack stops before anything is written.
    if (SjisToUtf8(sjis) != rel) return Fail(rel + ": name has characters outside Shift-JIS");
    std::replace(sjis.begin(), sjis.end(), '/', '\\');  // '/' never occurs as a trail byte
    names.push_back(sjis);
  }
  if (ec) return Fail(dir + ": " + ec.message());
  // Sorting the Shift-JIS names byte by byte gives a fixed entry order, whatever order the
  // directory walk returns.
  std::sort(names.begin(), names.end());

  TVrFileCollection a;
  a.SetFolder(dir);
  for (auto& n : names) a.AddFileEntry(n);

  // The archive's folder must be there: the temporary file made in it is no name to report.
  {
    // A bare file name has an empty parent_path, which means the current folder.
    std::string folder = fs::path(out).parent_path().string();
    if (folder.empty()) folder = ".";
    if (HostDirExists(out)) return Fail(out + ": is a folder; -o names the archive file to write");
    if (!HostDirExists(folder)) return Fail(out + ": cannot write the archive, the folder " + folder + " does not exist");
  }
  // Written beside the output and renamed over it when complete: a failure (an unreadable
  // source file, a full disk) leaves an older archive as it was.
  TSafeWrite safe(out);
  // The stream lives in the inner block and is closed when the block ends, before Commit renames
  // the temporary file. Its volume count is copied out for Commit first.
  int32_t volumes = 1;
  {
    std::unique_ptr<TLargeFileStream> opened;
    try {
      // The failure is reported against out, with the errno text, instead of the temporary path.
      opened = std::make_unique<TLargeFileStream>(safe.TempPath(), TLargeFileStream::fmCreate);
    } catch (const Exception&) {
      return Fail(out + ": cannot write the archive (" + std::strerror(errno) + ")");
    }
    TLargeFileStream& dest = *opened;
    int64_t base = 0;
    // With --append-to, the executable's bytes are copied first, and base records the offset where
    // the archive starts.
    if (!append_to.empty()) {
      TFileStream exe(append_to, TFileStream::fmOpenRead);
      // The size check keeps base within the 32-bit value written in the trailer.
      if (exe.Size() > INT32_MAX) return Fail(append_to + ": executable too large");
      if (exe.Size() > 0) dest.CopyFrom(exe, 0);
      base = dest.Position();
    }
    a.WriteVersion(dest, version);
    // The trailer is the archive's start offset as a 32-bit value, then the two bytes "ve". For
    // example, a 1,000,000-byte executable puts 1000000 right before "ve".
    if (!append_to.empty()) {
      WriteInt(dest, static_cast<int32_t>(base));
      dest.WriteBuffer("ve", 2);
    }
    volumes = dest.VolumeCount();
  }
  safe.Commit(volumes);
  if (!append_to.empty()) {
    // The result runs like the executable it was made from.
    struct stat st;
    // The permission bits (07777) are copied from the executable. If stat fails, the output keeps
    // the mode it was created with.
    if (::stat(append_to.c_str(), &st) == 0) ::chmod(out.c_str(), st.st_mode & 07777);
  }
  std::printf("%s: %zu entries, format %d\n", out.c_str(), names.size(), version);
  return 0;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("usage: vellc list ARCHIVE");
  TVrFileCollection a;
  OpenArchive(a, args[0]);
  // Each line holds tab-separated columns: UTF-8 name, size, "stored" or "zlib", DOS time, and
  // checksum as eight hex digits.
  for (int32_t i = 0; i < a.EntryCount(); ++i) {
    const TVrFile* f = a.Item(i);
    std::printf("%s\t%llu\t%s\t%s\t%08X\n", SjisToUtf8(f->Name()).c_str(), static_cast<unsigned long long>(f->Size),
                f->Stored ? "stored" : "zlib", DosTimeText(f->Timestamp).c_str(), static_cast<uint32_t>(f->Checksum));
  }
  return 0;
}

int Extract(const std::vector<std::string>& args) {
  std::string archive, out;
  std::vector<std::string> wanted;
  // The first word other than -o is the archive, and every later one is an entry name converted to
  // Shift-JIS.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 >= args.size()) return UsageError("-o needs a value");
      out = args[++i];
    } else if (archive.empty()) {
      archive = args[i];
    } else {
      wanted.push_back(Utf8ToSjis(args[i]));
    }
  }
  if (archive.empty() || out.empty()) return UsageError("usage: vellc extract ARCHIVE [NAME...] -o DIR");
  TVrFileCollection a;
  OpenArchive(a, archive);

  std::vector<const TVrFile*> entries;
  // An entry is kept only when looking up its own name returns its index, so each name is
  // extracted once.
  if (wanted.empty()) {
    // Of two entries with one name the later wins, as when reading.
    for (int32_t i = 0; i < a.EntryCount(); ++i)
      if (a.IndexOf(a.Item(i)->Name()) == i) entries.push_back(a.Item(i));
  } else {
    for (auto& w : wanted) {
      std::string n = w;
      // A '/' typed on the command line becomes the archive's '\\' separator before lookup.
      std::replace(n.begin(), n.end(), '/', '\\');
      const TVrFile* f = a.Entry(n);
      // The end-marker entry counts as absent, so it cannot be extracted by name.
      if (f == nullptr || f->Name() == TVrFileCollection::EndName()) return Fail(SjisToUtf8(w) + ": not in the archive");
      entries.push_back(f);
    }
  }
  // Check every name before writing anything.
  std::vector<std::string> targets;
  // Every target is validated first, so one refused name stops the command with nothing written.
  for (const TVrFile* f : entries) {
    std::string why;
    std::string t = SafeTarget(out, f->Name(), why);
    if (t.empty()) return Fail(SjisToUtf8(f->Name()) + ": refused (" + why + ")");
    targets.push_back(t);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    std::error_code ec;
    // Parent folders are made as needed. Each file is written to a temporary path and committed
    // over the target.
    fs::create_directories(fs::path(targets[i]).parent_path(), ec);
    if (ec) return Fail(targets[i] + ": " + ec.message());
    TSafeWrite safe(targets[i]);
    int32_t volumes = 1;
    {
      TLargeFileStream dest(safe.TempPath(), TLargeFileStream::fmCreate);
      // An exception while reading ends the command before Commit, so that target keeps its
      // earlier content. Files already committed stay.
      a.ReadEntryData(*entries[i], dest);
      volumes = dest.VolumeCount();
    }
    safe.Commit(volumes);
  }
  std::printf("%zu files extracted\n", entries.size());
  return 0;
}

int Verify(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("usage: vellc verify ARCHIVE");
  TVrFileCollection a;
  OpenArchive(a, args[0]);
  int bad = 0;
  // Checking carries on past failures. A checksum mismatch and an exception each count once and
  // are reported on stderr.
  for (int32_t i = 0; i < a.EntryCount(); ++i) {
    const TVrFile* f = a.Item(i);
    try {
      if (!a.VerifyEntry(*f)) {
        std::fprintf(stderr, "vellc: %s: checksum mismatch\n", SjisToUtf8(f->Name()).c_str());
        ++bad;
      }
    } catch (const Exception& e) {
      std::fprintf(stderr, "vellc: %s\n", SjisToUtf8(e.Message()).c_str());
      ++bad;
    }
  }
  // When any entry is bad, the command exits 1 without printing the "ok" line.
  if (bad > 0) return 1;
  std::printf("%d entries ok\n", a.EntryCount());
  return 0;
}

// These statics run at program start and register the four commands in this order.
VellcCommand pack_cmd("pack", "pack DIR -o ARCHIVE [--format 0|100|101|102] [--append-to EXE]", Pack);
VellcCommand list_cmd("list", "list ARCHIVE", List);
VellcCommand extract_cmd("extract", "extract ARCHIVE [NAME...] -o DIR", Extract);
VellcCommand verify_cmd("verify", "verify ARCHIVE", Verify);

}  // namespace
}  // namespace vell::vellc
