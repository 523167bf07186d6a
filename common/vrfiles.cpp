/*
 * Reads and writes the "vf" archive format and serves game files from archives, a loose data
 * folder and disc folders. TVrFileCollection parses a directory of masked names and offsets, plus
 * per-entry stored flags, timestamps and checksums from version 101, out of a plain file, an
 * archive appended to a program, a separate ".ext" directory or a memory blob. It then extracts
 * entries by copying or by zlib inflation, and WriteVersion writes them back. Each parsed
 * directory ends with an end-marker entry that holds the data end. TVrFileManager searches loose
 * files, then archives, then discs, and extracts entries to numbered temporary files kept in
 * TVrLockList, whose files are unlinked through a process-wide deletion queue.
 */
#include "common/vrfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "common/header.h"
#include "common/hostfs.h"
#include "common/rands.h"

namespace vell {

namespace {

// Buffer size used when copying or inflating from a file stream in pieces: 256 KiB.
constexpr int64_t kChunk = 256 * 1024;
// zlib cannot expand data by more than about 1032:1; nothing larger is ever inflated.
constexpr uint64_t kMaxRatio = 1032;
// Hard ceiling on one inflated entry, 2 GiB, applied together with kMaxRatio in InflateTo.
constexpr uint64_t kMaxEntry = uint64_t{1} << 31;

std::string NotFound(const std::string& name) { return Format(SJ("%s:ファイルがありません").c_str(), name.c_str()); }

// crc32 takes a uInt length, so the data goes in pieces of at most 1 GiB, each continuing the
// previous CRC. The result equals one pass over the whole range, and n = 0 returns crc unchanged.
uint32_t Crc(uint32_t crc, const uint8_t* p, int64_t n) {
  while (n > 0) {
    auto part = static_cast<uInt>(std::min<int64_t>(n, 1 << 30));
    crc = static_cast<uint32_t>(crc32(crc, p, part));
    p += part;
    n -= part;
  }
  return crc;
}

std::vector<uint8_t> Compress(const uint8_t* data, int64_t size) {
  // compressBound sizes the output so compress2 cannot run out of room; the vector is then cut to
  // the real compressed size, and any zlib failure throws.
  uLongf bound = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> out(bound);
  if (compress2(out.data(), &bound, data, static_cast<uLong>(size), Z_BEST_SPEED) != Z_OK)
    throw Exception("zlib compression failed");
  out.resize(bound);
  return out;
}

std::string UpperAscii(std::string s) {
  // Only ASCII a-z are changed; bytes at 0x80 and above, including Shift-JIS bytes, stay as they
  // are.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// A layered image whose header says its planes are stored without compression.
bool QilIsUncompressed(const std::string& host_path) {
  // The header is "Quil" and three decimal digits, so "Quil103" is version 103; older versions
  // return false. A length-prefixed record follows, of which at most 40 bytes are read, and byte
  // 22 equal to 1 marks uncompressed planes. Any stream Exception gives false.
  try {
    TFileStream f(host_path, TFileStream::fmOpenRead);
    char sig[7];
    if (f.Read(sig, 7) != 7 || std::memcmp(sig, "Quil", 4) != 0) return false;
    int version = 0;
    for (int i = 4; i < 7; ++i) {
      if (sig[i] < '0' || sig[i] > '9') return false;
      version = version * 10 + (sig[i] - '0');
    }
    if (version < 103) return false;
    int32_t len = ReadInt(f);
    uint8_t rec[40] = {};
    // A record shorter than 23 bytes leaves rec[22] at zero, so the result is false.
    f.Read(rec, std::clamp<int32_t>(len, 0, 40));
    return rec[22] == 1;
  } catch (const Exception&) {
    return false;
  }
}

bool IsCompressibleFile(const std::string& name, const std::string& host_path, int64_t size) {
  // Decides whether WriteEntryData tries zlib on a loose file: a .QIL file only when its planes
  // are uncompressed, an extension found in kMedia never, and any other file only up to
  // kMaxCompressed bytes.
  std::string ext = UpperAscii(GameExtOf(name));
  if (ext == ".QIL") return QilIsUncompressed(host_path);
  static const std::string kMedia = ".WAV.WMA.OGG.AVI.MPG.MPEG.M1V.WMV.ASF.DAT.";
  // The extension is searched as a substring, so ".MP" counts as media too.
  if (!ext.empty() && kMedia.find(ext) != std::string::npos) return false;
  // size < kMaxCompressed + 1 means size is at most kMaxCompressed.
  return size < TVrFileCollection::kMaxCompressed + 1;
}

std::string HostFolderOf(const std::string& path) {
  // The trailing slash is kept, and a path without any slash yields an empty folder.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithSlash(const std::string& folder) {
  // An empty folder stays empty, so callers can still test empty() to mean that no folder is set.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

// "%d" becomes the number and "%%" a percent sign; nothing else is interpreted (the text comes
// from the game's project).
std::string FormatDiscMessage(const std::string& fmt, int32_t n) {
  // For example "Disc %d (100%%)" with n = 2 gives "Disc 2 (100%)"; a lone trailing '%' or any
  // other sequence such as "%s" is copied literally.
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == 'd') {
        out += std::to_string(n);
        ++i;
        continue;
      }
      if (fmt[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void TVrFile::Assign(const THashCollectionItem& source) {
  // The base part is always copied, but the archive fields only when the source is a TVrFile as
  // well. A memory entry gets its own new stream holding a copy of the bytes, so the two entries
  // share no buffer; a source without memory clears ours.
  THashCollectionItem::Assign(source);
  if (const auto* f = dynamic_cast<const TVrFile*>(&source)) {
    Offset = f->Offset;
    Size = f->Size;
    Stored = f->Stored;
    Timestamp = f->Timestamp;
    Checksum = f->Checksum;
    ChecksumOfUncompressed = f->ChecksumOfUncompressed;
    if (f->Memory) {
      Memory = std::make_unique<TMemoryStream>();
      Memory->Bytes() = f->Memory->Bytes();
    } else {
      Memory.reset();
    }
  }
}

namespace {

// Both sentinels are negative, so any valid position, which is at least 0, is distinct from them.
constexpr int64_t kNoTrailer = -1, kTrailerOutOfRange = -2;

// An archive appended to a program ends with a trailer: the directory's position (4 bytes)
// and "ve". The directory lies between that position and the trailer, so it starts before
// the trailer. Gives the position, kNoTrailer or kTrailerOutOfRange.
int64_t TrailerPosition(TLargeFileStream& f, int64_t size) {
  uint8_t t[6];
  // Trailer layout: four little-endian position bytes at size-6, then 'v' and 'e'. A file shorter
  // than 6 bytes or a short read counts as having no trailer.
  if (size < 6 || f.ReadAt(size - 6, t, 6) != 6 || t[4] != 'v' || t[5] != 'e') return kNoTrailer;
  // The value is built as int32, so a position with the top bit set turns negative and is reported
  // out of range. Bytes 00 10 00 00 'v' 'e' give 4096, which is accepted once the file is longer
  // than 4102 bytes.
  int32_t p = static_cast<int32_t>(t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24));
  return p >= 0 && p < size - 6 ? p : kTrailerOutOfRange;
}

}  // namespace

// A file that cannot be opened counts as having no trailer.
bool HasArchiveTrailer(const std::string& host_path) {
  try {
    TLargeFileStream f(host_path, TLargeFileStream::fmOpenRead);
    return TrailerPosition(f, f.Size()) >= 0;
  } catch (const Exception&) {
    return false;
  }
}

// A file that starts with "vf" opens as a plain archive even when it also ends in a trailer; only
// a file without that magic but with a trailer opens Appended. If the file cannot be opened the
// mode stays Auto, so OpenFile reports the error itself.
TVrFileCollection::OpenMode ArchiveOpenMode(const std::string& host_path) {
  bool magic = false;
  try {
    TLargeFileStream f(host_path, TLargeFileStream::fmOpenRead);
    uint8_t m[2] = {};
    magic = f.ReadAt(0, m, 2) == 2 && m[0] == 'v' && m[1] == 'f';
  } catch (const Exception&) {
    return TVrFileCollection::OpenMode::Auto;
  }
  return !magic && HasArchiveTrailer(host_path) ? TVrFileCollection::OpenMode::Appended
                                                 : TVrFileCollection::OpenMode::Auto;
}

TVrFile* TVrFileCollection::UsableEntry(const std::string& name, bool with_data) const {
  TVrFile* f = Find(name);
  // The end marker is never returned. With with_data, an entry without its own memory also needs
  // HasStream(), so that its bytes can be read.
  if (f == nullptr || f->Name() == EndName()) return nullptr;
  if (with_data && !f->Memory && !HasStream()) return nullptr;
  return f;
}

const std::string& TVrFileCollection::EndName() {
  // Held in a function-local static so every caller compares against the same string object.
  static const std::string name = "\\EOF\\";
  return name;
}

TVrFileCollection::TVrFileCollection() = default;
TVrFileCollection::~TVrFileCollection() = default;

void TVrFileCollection::Reset() {
  // Entries, the file stream and the blob are all dropped; version_ stays 0 until a directory is
  // read.
  Clear();
  stream_.reset();
  blob_.reset();
  version_ = 0;
}

void TVrFileCollection::SetFolder(const std::string& host_folder) { folder_ = WithSlash(host_folder); }

int32_t TVrFileCollection::EntryCount() const {
  int32_t n = Count();
  // The trailing end marker is not counted: three entries plus the marker give Count() 4 and a
  // result of 3.
  if (n > 0 && Item(n - 1)->Name() == EndName()) --n;
  return n;
}

std::string TVrFileCollection::ArchiveLabel() const {
  return file_name_.empty() ? std::string("(memory)") : HostToGameName(file_name_);
}

void TVrFileCollection::Corrupt(const std::string& entry, const std::string& what) const {
  // Always throws: the archive label, the text, then ":entry" when one is named, and the detail in
  // parentheses.
  std::string msg = ArchiveLabel() + ":" + SJ("アーカイブが壊れています");
  if (!entry.empty()) msg += ":" + entry;
  msg += " (" + what + ")";
  throw Exception(msg);
}

void TVrFileCollection::OpenFile(const std::string& host_path, OpenMode mode) {
  // A missing file is not an error: the collection stays empty and folder_ becomes the path itself
  // with a slash, so loose-file lookups look inside it. Otherwise folder_ is the file's folder,
  // and the directory comes from the appended trailer, then a separate ".ext" file, and last from
  // the start of the file.
  Reset();
  file_name_ = host_path;
  bool exists = HostFileExists(host_path);
  folder_ = exists ? HostFolderOf(host_path) : WithSlash(host_path);
  if (!exists) return;
  stream_ = std::make_unique<TLargeFileStream>(host_path, TLargeFileStream::fmOpenRead, VolumeSize);
  const int64_t size = stream_->Size();
  try {
    // The extension comes from the name relative to folder_; in Auto mode a .EXE or .SCR file is
    // treated as an appended archive.
    std::string ext = UpperAscii(GameExtOf(HostToGameName(host_path.substr(folder_.size()))));
    if (mode == OpenMode::Auto && (ext == ".EXE" || ext == ".SCR")) mode = OpenMode::Appended;
    if (mode == OpenMode::Appended) {
      const int64_t p = TrailerPosition(*stream_, size);
      if (p == kNoTrailer) Corrupt(std::string(), "no archive trailer");
      // kNoTrailer was handled on the line before, so any other negative value is
      // kTrailerOutOfRange.
      if (p < 0) Corrupt(std::string(), "trailer position out of range");
      stream_->SetPosition(p);
      // Offsets in an appended archive count from the directory start p, which ReadDirectory adds
      // as base; the limit size-6 keeps entries from reaching into the trailer.
      ReadDirectory(*stream_, p, size - 6);
      return;
    }
    // A directory kept apart in "<name>.ext": its offsets are absolute.
    std::string base = host_path.substr(folder_.size());
    size_t dot = base.find_last_of('.');
    // "data.vfs" looks for "data.ext", and a name without a dot, such as "data", looks for
    // "data.ext" too.
    std::string ext_name = (dot == std::string::npos ? base : base.substr(0, dot)) + ".ext";
    std::string ext_path = FindGameFile(folder_, HostToGameName(ext_name));
    // The archive itself is excluded, so opening an ".ext" file directly reads it as a plain
    // archive. Base 0 makes the offsets read from it absolute positions in the data file.
    if (!ext_path.empty() && ext_path != host_path) {
      TMemoryStream dir;
      dir.LoadFromFile(ext_path);
      ReadDirectory(dir, 0, size);
      return;
    }
    stream_->SetPosition(0);
    ReadDirectory(*stream_, 0, size);
  } catch (...) {
    // Entries added before the failure are removed, then the error goes on to the caller.
    Clear();
    throw;
  }
}

// The blob is shared and kept in blob_, so entries are later read straight from it without a copy;
// a null blob leaves the collection empty.
void TVrFileCollection::OpenMemory(std::shared_ptr<const std::vector<uint8_t>> blob, const std::string& folder) {
  Reset();
  file_name_.clear();
  folder_ = WithSlash(folder);
  if (!blob) return;
  blob_ = std::move(blob);
  TReadOnlyMemoryStream s(blob_->data(), static_cast<int64_t>(blob_->size()));
  try {
    ReadDirectory(s, 0, static_cast<int64_t>(blob_->size()));
  } catch (...) {
    Clear();
    throw;
  }
}

// Works like OpenMemory, but passes lost, so an entry with bad offsets is dropped and its name
// recorded instead of failing the whole directory. folder_ stays empty.
void TVrFileCollection::SalvageMemory(std::shared_ptr<const std::vector<uint8_t>> blob, std::vector<std::string>& lost) {
  Reset();
  file_name_.clear();
  folder_.clear();
  if (!blob) return;
  blob_ = std::move(blob);
  TReadOnlyMemoryStream s(blob_->data(), static_cast<int64_t>(blob_->size()));
  try {
    ReadDirectory(s, 0, static_cast<int64_t>(blob_->size()), &lost);
  } catch (...) {
    Clear();
    throw;
  }
}

// With no lookup, or when the lookup finds nothing, the collection stays empty without an error; a
// resource that is found but empty throws. The data is moved into a shared blob and opened as
// memory.
void TVrFileCollection::OpenResource(const TVrResourceLookup& lookup, const std::string& module_path,
                                     const std::string& name, const std::string& type) {
  Reset();
  file_name_.clear();
  folder_ = HostFolderOf(module_path);
  std::vector<uint8_t> data;
  if (!lookup || !lookup(module_path, name, type, data)) return;
  if (data.empty()) throw Exception(SJ("リソースが見つかりません"));
  OpenMemory(std::make_shared<const std::vector<uint8_t>>(std::move(data)), folder_);
}

// Layout: optional "vf" and a version, the entry count, n length-prefixed names, n+1 offsets (4
// bytes each before version 101, 8 from 101), then from 101 n stored flags, n timestamps and n
// checksums, and from 102 n uncompressed-checksum flags. Names and offsets are XOR-masked from
// version 100.
void TVrFileCollection::ReadDirectory(TStream& dir, int64_t base, int64_t data_size, std::vector<std::string>* lost) try {
  TBufferedReader r(dir);
  // entry_index >= 0 names the entry by its number (formatted only on failure).
  auto need = [&](int64_t bytes, int64_t entry_index, const char* what) {
    // Before each read that CountFits rejects, need throws through Corrupt, naming the entry as
    // "#index" when one is known.
    if (!r.CountFits(bytes))
      Corrupt(entry_index < 0 ? std::string() : Format("#%lld", static_cast<long long>(entry_index)),
              Format("directory truncated: %s", what));
  };
  need(2, -1, "magic");
  char magic[2];
  r.ReadBuffer(magic, 2);
  if (magic[0] == 'v' && magic[1] == 'f') {
    need(4, -1, "version");
    version_ = ReadInt(r);
    if (version_ > kVersion || version_ < 0) Corrupt(std::string(), Format("unsupported version %d", version_));
  } else {
    // Without the magic, these two bytes belong to the entry count of a version 0 directory, so
    // the reader steps back over them.
    r.Seek(-2, SeekOrigin::Current);
    version_ = 0;
  }
  need(4, -1, "entry count");
  const int32_t n = ReadInt(r);
  const int64_t offset_size = version_ >= 101 ? 8 : 4;
  // A lower bound on the bytes per entry, with names counted as empty. Version 102: 4 + 8 + 9 + 1
  // = 22, so n = 1000 needs 22000 + 8 bytes; a larger count is rejected before any memory is
  // reserved.
  const int64_t per_entry = 4 + offset_size + (version_ >= 101 ? 9 : 0) + (version_ >= 102 ? 1 : 0);
  if (!r.CountFits(static_cast<int64_t>(n) * per_entry + offset_size))
    Corrupt(std::string(), Format("entry count %d larger than the directory", n));

  // One more slot is reserved for the end marker added at the end.
  Reserve(static_cast<size_t>(n) + 1);
  std::vector<TVrFile*> entries;
  entries.reserve(static_cast<size_t>(n));
  // The mask stream runs across all names, one Next() byte for each name byte, so names must be
  // decoded in directory order. WriteVersion masks with the same sequence.
  TRkRandom names_gen(kSeed);
  for (int32_t i = 0; i < n; ++i) {
    need(4, i, "name length");
    int32_t len = ReadInt(r);
    need(len, i, "name");
    auto f = std::make_unique<TVrFile>();
    std::string name(static_cast<size_t>(len), '\0');
    r.ReadBuffer(name.data(), len);
    if (version_ >= 100)
      for (char& c : name) c = static_cast<char>(static_cast<uint8_t>(c) ^ static_cast<uint8_t>(names_gen.Next()));
    f->SetName(name);
    // Add takes ownership and returns the stored entry; entries keeps them in directory order for
    // the offset and flag passes.
    entries.push_back(Add(std::move(f)));
  }

  // count = n + 1, because the last offset is the end of the data: it sizes the last entry and
  // places the end marker.
  const int64_t count = static_cast<int64_t>(n) + 1;
  need(count * offset_size, -1, "offsets");
  std::vector<uint8_t> raw(static_cast<size_t>(count * offset_size));
  r.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
  std::vector<uint64_t> offsets(static_cast<size_t>(count));
  // A second generator restarted at kSeed, so the offset masks do not depend on how many name
  // bytes came before.
  TRkRandom offsets_gen(kSeed);
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + i * offset_size;
    uint64_t v = 0;
    for (int k = 0; k < offset_size; ++k) v |= static_cast<uint64_t>(p[k]) << (8 * k);
    if (version_ >= 101) {
      // From 101 the whole 64-bit value is XORed with the sign-extended Next(); version 100 masks
      // and keeps 32 bits; version 0 offsets are plain.
      v ^= static_cast<uint64_t>(static_cast<int64_t>(offsets_gen.Next()));
    } else if (version_ >= 100) {
      v = static_cast<uint32_t>(v ^ static_cast<uint32_t>(offsets_gen.Next()));
    }
    offsets[static_cast<size_t>(i)] = v;
  }

  if (version_ >= 101) {
    need(static_cast<int64_t>(n) * (9 + (version_ >= 102 ? 1 : 0)), -1, "entry flags");
    // n * 10 bytes is enough for either 9 or 10 bytes per entry.
    std::vector<uint8_t> flags(static_cast<size_t>(n) * 10);
    r.ReadBuffer(flags.data(), static_cast<int64_t>(n) * (9 + (version_ >= 102 ? 1 : 0)));
    // The flags are laid out column by column. For n = 2: stored bytes at 0..1, timestamps at
    // 2..9, checksums at 10..17, uncompressed flags at 18..19.
    const uint8_t* stored = flags.data();
    const uint8_t* times = stored + n;
    const uint8_t* sums = times + static_cast<size_t>(n) * 4;
    const uint8_t* unc = sums + static_cast<size_t>(n) * 4;
    auto i32 = [](const uint8_t* p) {
      return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
    };
    for (int32_t i = 0; i < n; ++i) {
      TVrFile* f = entries[static_cast<size_t>(i)];
      f->Stored = stored[i];
      f->Timestamp = i32(times + 4 * i);
      f->Checksum = i32(sums + 4 * i);
      // Version 101 has no such column, so 0 is used: the checksum is then taken over the stored
      // compressed bytes.
      f->ChecksumOfUncompressed = version_ >= 102 ? unc[i] : 0;
    }
  }

  const auto ubase = static_cast<uint64_t>(base);
  const auto limit = static_cast<uint64_t>(data_size);
  if (lost != nullptr) {
    // Only checksums tell found data from garbage.
    if (version_ < 101) Corrupt(std::string(), Format("version %d cannot be salvaged", version_));
    // An offset is inside when neither it nor base plus it passes data_size; since o is tested
    // against limit first, the sum stays within 64 bits.
    auto inside = [&](uint64_t o) { return o <= limit && o + ubase <= limit; };
    std::vector<bool> keep(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t from = offsets[static_cast<size_t>(i)], to = offsets[static_cast<size_t>(i) + 1];
      // An entry is kept only when both its start and the next offset are inside and in order. For
      // example, offsets 100 then 50 mark the entry lost.
      keep[static_cast<size_t>(i)] = inside(from) && inside(to) && from <= to;
    }
    for (int32_t i = 0; i < n; ++i) {
      TVrFile* f = entries[static_cast<size_t>(i)];
      if (keep[static_cast<size_t>(i)]) {
        f->Offset = offsets[static_cast<size_t>(i)] + ubase;
        f->Size = offsets[static_cast<size_t>(i) + 1] - offsets[static_cast<size_t>(i)];
      } else {
        lost->push_back(f->Name());
      }
    }
    // The entries were added at 0..n-1 (the collection was empty).
    for (int32_t i = n - 1; i >= 0; --i)
      if (!keep[static_cast<size_t>(i)]) Delete(i);
    auto eof = std::make_unique<TVrFile>();
    eof->SetName(EndName());
    // When the last offset is bad, the end marker is clamped to the data end.
    eof->Offset = std::min(limit, offsets.back() + ubase);
    Add(std::move(eof));
    return;
  }
  // Every offset, the final one too, must lie within the data and not decrease. Offsets 0, 10, 5
  // throw "offsets out of order" for entry 1; a bad final offset names the end marker.
  for (int64_t i = 0; i < count; ++i) {
    uint64_t o = offsets[static_cast<size_t>(i)];
    const std::string& who = i < n ? entries[static_cast<size_t>(i)]->Name() : EndName();
    if (o > limit || o + ubase > limit) Corrupt(who, "offset beyond the end of the archive");
    if (i + 1 < count && offsets[static_cast<size_t>(i + 1)] < o) Corrupt(who, "offsets out of order");
  }
  for (int32_t i = 0; i < n; ++i) {
    TVrFile* f = entries[static_cast<size_t>(i)];
    f->Offset = offsets[static_cast<size_t>(i)] + ubase;
    f->Size = offsets[static_cast<size_t>(i) + 1] - offsets[static_cast<size_t>(i)];
  }
  auto eof = std::make_unique<TVrFile>();
  eof->SetName(EndName());
  // The end marker's offset is the absolute end of the entry data.
  eof->Offset = offsets.back() + ubase;
  Add(std::move(eof));
} catch (const std::bad_alloc&) {
  RaiseReadOutOfMemory();
}

// Copies an entry's bytes exactly as stored, compressed or not, taking them from the entry's own
// memory first, then from the blob, then from the file stream.
void TVrFileCollection::ReadStoredBytes(const TVrFile& entry, TStream& dest) {
  if (entry.Memory) {
    dest.WriteBuffer(entry.Memory->Memory(), entry.Memory->Size());
    return;
  }
  if (blob_) {
    // Offset is checked against the blob size first, so comparing Size with size minus Offset
    // cannot overflow as Offset + Size could.
    if (entry.Offset > blob_->size() || entry.Size > blob_->size() - entry.Offset) Corrupt(entry.Name(), "data truncated");
    dest.WriteBuffer(blob_->data() + entry.Offset, static_cast<int64_t>(entry.Size));
    return;
  }
  if (!stream_) throw Exception(NotFound(entry.Name()));
  const auto size = static_cast<int64_t>(entry.Size);
  auto* mem = dynamic_cast<TMemoryStream*>(&dest);
  if (mem != nullptr) {
    // Straight into the destination's memory.
    int64_t at = mem->Position();
    // The destination grows only when needed, so bytes past at + size stay; afterwards the
    // position moves past the data as a write would.
    if (at + size > mem->Size()) mem->SetSize(at + size);
    if (stream_->ReadAt(static_cast<int64_t>(entry.Offset), mem->Memory() + at, size) != size)
      Corrupt(entry.Name(), "data truncated");
    mem->Seek(at + size, SeekOrigin::Begin);
    return;
  }
  // Other streams get kChunk pieces; the buffer is never larger than the entry, and an empty entry
  // skips the loop.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(size, kChunk)));
  for (int64_t done = 0; done < size;) {
    int64_t n = std::min<int64_t>(size - done, kChunk);
    if (stream_->ReadAt(static_cast<int64_t>(entry.Offset) + done, buf.data(), n) != n)
      Corrupt(entry.Name(), "data truncated");
    dest.WriteBuffer(buf.data(), n);
    done += n;
  }
}

void TVrFileCollection::ReadEntryData(const TVrFile& entry, TStream& dest) {
  // Memory entries hold plain data and stored entries need no inflating, so both are copied; an
  // empty compressed entry gives no bytes without calling zlib.
  if (entry.Memory || entry.Stored != 0) {
    ReadStoredBytes(entry, dest);
    return;
  }
  if (!HasStream()) throw Exception(NotFound(entry.Name()));
  if (entry.Size == 0) return;  // nothing stored: an empty entry
  InflateTo(entry, dest);
}

void TVrFileCollection::InflateTo(const TVrFile& entry, TStream& dest) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw Exception("zlib initialisation failed");
  // The guard runs inflateEnd on every way out, including the throws from Corrupt.
  struct Guard {
    z_stream* z;
    ~Guard() { inflateEnd(z); }
  } guard{&zs};

  if (blob_ && (entry.Offset > blob_->size() || entry.Size > blob_->size() - entry.Offset))
    Corrupt(entry.Name(), "data truncated");
  // The most an entry may inflate to. Size 1000 gives 1000 * 1032 + 65536 = 1,097,536 bytes;
  // nothing exceeds kMaxEntry.
  const uint64_t limit = std::min<uint64_t>(entry.Size * kMaxRatio + 65536, kMaxEntry);
  // Input: the blob in place, or chunks of the file.
  std::vector<uint8_t> in;
  uint64_t in_done = 0;
  auto refill = [&]() {
    if (in_done >= entry.Size) return false;
    if (blob_) {
      // Blob input is handed over in place, in pieces of at most UINT_MAX / 2, because avail_in is
      // a uInt.
      auto n = static_cast<uInt>(std::min<uint64_t>(entry.Size - in_done, UINT_MAX / 2));
      zs.next_in = const_cast<Bytef*>(blob_->data() + entry.Offset + in_done);
      zs.avail_in = n;
      in_done += n;
      return true;
    }
    // File input uses one buffer, made at the first refill and never larger than kChunk or the
    // entry.
    if (in.empty()) in.resize(static_cast<size_t>(std::min<uint64_t>(entry.Size, kChunk)));
    auto n = static_cast<int64_t>(std::min<uint64_t>(entry.Size - in_done, in.size()));
    if (stream_->ReadAt(static_cast<int64_t>(entry.Offset + in_done), in.data(), n) != n)
      Corrupt(entry.Name(), "data truncated");
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(n);
    in_done += static_cast<uint64_t>(n);
    return true;
  };

  auto* mem = dynamic_cast<TMemoryStream*>(&dest);
  std::vector<uint8_t> chunk;
  uint64_t produced = 0;
  int64_t at = dest.Position();
  const int64_t old_size = mem ? mem->Size() : 0;
  uint64_t cap = 0;
  if (mem != nullptr) {
    // Inflate straight into the destination, growing it as the output grows.
    // Space the destination already has is used first (no fill); otherwise a guess from the
    // stored size. Either way the output grows by an estimate as it inflates.
    const auto room = static_cast<uint64_t>(std::max<int64_t>(0, old_size - at));
    // The first output window. An empty stream at position 0 with Size 10000 gets max(65536,
    // 30000) = 65536; 200000 bytes already past at are used as they are.
    cap = std::min<uint64_t>(limit, room >= 65536 ? room : std::max<uint64_t>(65536, entry.Size * 3));
    // SetSize never shrinks below old_size, so bytes already past the output stay; next_out is
    // taken after SetSize and again after each later resize.
    mem->SetSize(std::max<int64_t>(old_size, at + static_cast<int64_t>(cap)));
    zs.next_out = mem->Memory() + at;
    zs.avail_out = static_cast<uInt>(cap);
  } else {
    chunk.resize(static_cast<size_t>(kChunk));
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(kChunk);
  }
  refill();
  for (;;) {
    int ret = inflate(&zs, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) break;
    // Input and output both still have room yet zlib made no progress, so the data cannot be
    // decoded.
    if (ret == Z_BUF_ERROR && zs.avail_in != 0 && zs.avail_out != 0) {
      Corrupt(entry.Name(), "bad compressed data");
    } else if (ret == Z_BUF_ERROR || (ret == Z_OK && zs.avail_in == 0)) {
      if (zs.avail_in == 0 && !refill()) {
        if (zs.avail_out != 0) Corrupt(entry.Name(), "compressed data truncated");
      }
    } else if (ret != Z_OK) {
      Corrupt(entry.Name(), zs.msg != nullptr ? std::string("bad compressed data: ") + zs.msg : "bad compressed data");
    }
    if (zs.avail_out == 0) {
      if (mem != nullptr) {
        // A full window means everything up to cap has been produced.
        produced = cap;
        if (cap >= limit) Corrupt(entry.Name(), "inflated data too large");
        // What the rest of the input will likely give, at the ratio seen so far.
        const uint64_t in_left = entry.Size - in_done + zs.avail_in;
        // With cap 65536, total_in 16384 and 48000 bytes of input left, est = 192000 + 6000 +
        // 65536 = 263536. Growth is capped at cap, so the window becomes 131072: it at most
        // doubles each time, never past limit.
        const uint64_t est = in_left * produced / std::max<uint64_t>(1, zs.total_in) + in_left / 8 + 65536;
        cap = std::min<uint64_t>(limit, cap + std::min<uint64_t>(est, cap));
        mem->SetSize(std::max<int64_t>(old_size, at + static_cast<int64_t>(cap)));
        zs.next_out = mem->Memory() + at + produced;
        zs.avail_out = static_cast<uInt>(cap - produced);
      } else {
        // For other streams each full chunk is written out, and produced counts it for the size
        // limit.
        produced += static_cast<uint64_t>(kChunk);
        if (produced > limit) Corrupt(entry.Name(), "inflated data too large");
        dest.WriteBuffer(chunk.data(), kChunk);
        zs.next_out = chunk.data();
        zs.avail_out = static_cast<uInt>(kChunk);
      }
    }
  }
  if (mem != nullptr) {
    // The stream is cut to the output, but never below old_size, and its position left just after
    // the output.
    produced = cap - zs.avail_out;
    mem->SetSize(std::max<int64_t>(old_size, at + static_cast<int64_t>(produced)));
    mem->Seek(at + static_cast<int64_t>(produced), SeekOrigin::Begin);
  } else {
    // The last, partly filled chunk is written.
    int64_t n = kChunk - zs.avail_out;
    dest.WriteBuffer(chunk.data(), n);
  }
}

// The entry is fully read first, so read errors propagate. The CRC is over the plain data when the
// uncompressed flag is set or the entry is stored; otherwise the stored compressed bytes are read
// a second time and checked.
bool TVrFileCollection::VerifyEntry(const TVrFile& entry) {
  TMemoryStream data;
  ReadEntryData(entry, data);
  if (version_ < 101 && !entry.Memory) return true;  // no checksums in these formats
  uint32_t crc;
  if (entry.ChecksumOfUncompressed || entry.Stored) {
    crc = Crc(0, data.Memory(), data.Size());
  } else {
    TMemoryStream raw;
    ReadStoredBytes(entry, raw);
    crc = Crc(0, raw.Memory(), raw.Size());
  }
  return static_cast<int32_t>(crc) == entry.Checksum;
}

void TVrFileCollection::ReadEntry(const std::string& name, TStream& dest) {
  // An archive entry comes first, then a loose file in this collection's folder other than the
  // archive itself, which is copied whole; an empty loose file leaves dest untouched.
  if (TVrFile* f = UsableEntry(name, true)) {
    ReadEntryData(*f, dest);
    return;
  }
  std::string path = FindGameFile(folder_, name);
  if (!path.empty() && path != file_name_) {
    TLargeFileStream src(path, TLargeFileStream::fmOpenRead);
    if (src.Size() > 0) dest.CopyFrom(src, 0);
    return;
  }
  throw Exception(NotFound(name));
}

// The entry's bytes come from its own memory stream; the returned pointer is owned by the
// collection.
TVrFile* TVrFileCollection::AddMemoryEntry(const std::string& name) {
  auto f = std::make_unique<TVrFile>();
  f->SetName(name);
  f->Memory = std::make_unique<TMemoryStream>();
  return Add(std::move(f));
}

// Without memory, WriteEntryData takes the bytes from a loose file of that name in folder_, or
// else from this archive's present data.
TVrFile* TVrFileCollection::AddFileEntry(const std::string& name) {
  auto f = std::make_unique<TVrFile>();
  f->SetName(name);
  return Add(std::move(f));
}

void TVrFileCollection::RemoveEntry(const std::string& name) {
  // A name that is not present is ignored.
  int32_t i = IndexOf(name);
  if (i >= 0) Delete(i);
}

// The range covers the entry's bytes as stored, without inflating. A memory entry gets a copy of
// its bytes, so later changes to the entry do not show in the range.
std::unique_ptr<TRangeStream> TVrFileCollection::RangeOf(const std::string& name) {
  TVrFile* f = UsableEntry(name, false);
  if (f == nullptr) return nullptr;
  if (f->Memory) {
    auto copy = std::make_shared<const std::vector<uint8_t>>(f->Memory->Bytes());
    return std::make_unique<TResourceRangeStream>(copy, 0, 0);
  }
  if (!HasStream()) return nullptr;
  if (f->Size == 0) {
    return std::make_unique<TResourceRangeStream>(std::make_shared<const std::vector<uint8_t>>(), 0, 0);
  }
  if (blob_) return std::make_unique<TResourceRangeStream>(blob_, static_cast<int64_t>(f->Offset), static_cast<int64_t>(f->Size));
  return std::make_unique<TFileRangeStream>(file_name_, static_cast<int64_t>(f->Offset), static_cast<int64_t>(f->Size),
                                            VolumeSize);
}

void TVrFileCollection::ListFolder(const std::string& folder, std::vector<std::string>& list) const {
  // want gets a trailing backslash unless it is already a folder name. Only entries directly in
  // that folder, compared case-insensitively, are listed, and a file name already in list from any
  // folder is not added again.
  std::string want = folder;
  if (!want.empty() && GameFolderOf(want) != want) want += '\\';
  std::unordered_set<std::string> seen;
  // Keys are the lower-cased file parts of the names already listed.
  for (const auto& s : list) seen.insert(AnsiLowerCase(s.substr(GameFolderOf(s).size())));
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string& name = Item(i)->Name();
    if (name == EndName()) continue;
    std::string dir = GameFolderOf(name);
    if (dir.size() != want.size() || !AnsiSameText(dir, want)) continue;
    if (seen.insert(AnsiLowerCase(name.substr(dir.size()))).second) list.push_back(name);
  }
}

// Writes one entry's data at dest's position, sets written and crc, and returns whether the data
// went out stored. The bytes come from the entry's memory, from a loose file, or from this
// archive.
bool TVrFileCollection::WriteEntryData(TStream& dest, TVrFile& e, int32_t version, int64_t& written, uint32_t& crc) {
  const bool must_compress = version < 101;  // no stored flag in these formats
  const int64_t start = dest.Position();
  bool stored = false;
  auto put_compressed = [&](const uint8_t* data, int64_t size) {
    std::vector<uint8_t> z = Compress(data, size);
    dest.WriteBuffer(z.data(), static_cast<int64_t>(z.size()));
    // The CRC is over the plain data when the entry's uncompressed flag is set, else over the
    // compressed bytes, the same choice VerifyEntry makes.
    crc = e.ChecksumOfUncompressed ? Crc(0, data, size) : Crc(0, z.data(), static_cast<int64_t>(z.size()));
  };
  auto put_stored = [&](const uint8_t* data, int64_t size) {
    dest.WriteBuffer(data, size);
    crc = Crc(0, data, size);
    stored = true;
  };

  std::string path;
  if (e.Memory) {
    const int64_t size = e.Memory->Size();
    // Memory data larger than kMaxCompressed is stored raw, unless the version has no stored flag.
    if (size > kMaxCompressed && !must_compress) {
      put_stored(e.Memory->Memory(), size);
    } else {
      put_compressed(e.Memory->Memory(), size);
    }
  } else if (!folder_.empty() && !(path = FindGameFile(folder_, e.Name())).empty() && path != file_name_) {
    e.Timestamp = HostFileDosTime(path);
    TLargeFileStream src(path, TLargeFileStream::fmOpenRead);
    const int64_t size = src.Size();
    if (IsCompressibleFile(e.Name(), path, size) || must_compress) {
      TMemoryStream data;
      data.SetSize(size);
      src.ReadBuffer(data.Memory(), size);
      std::vector<uint8_t> z = Compress(data.Memory(), size);
      // The compressed form is kept only when it saves at least a tenth. For size 1000 the bound
      // is 900, so 950 compressed bytes are written raw instead.
      if (!must_compress && size * 9 / 10 < static_cast<int64_t>(z.size())) {
        put_stored(data.Memory(), size);
      } else {
        dest.WriteBuffer(z.data(), static_cast<int64_t>(z.size()));
        crc = e.ChecksumOfUncompressed ? Crc(0, data.Memory(), size)
                                       : Crc(0, z.data(), static_cast<int64_t>(z.size()));
      }
    } else {
      // Large media: copied through a buffer, never loaded whole.
      std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), 1 << 20)));
      uint32_t c = 0;
      for (int64_t done = 0; done < size;) {
        int64_t n = std::min<int64_t>(size - done, static_cast<int64_t>(buf.size()));
        src.ReadBuffer(buf.data(), n);
        dest.WriteBuffer(buf.data(), n);
        c = Crc(c, buf.data(), n);
        done += n;
      }
      crc = c;
      stored = true;
    }
  } else {
    // Data read back from this archive.
    if (!HasStream()) throw Exception(NotFound(e.Name()));
    // With CopyStored and version 101 or later, the bytes are copied exactly as they lie and the
    // old stored flag and checksum are kept. Large stored entries are copied raw with a fresh CRC;
    // everything else is decoded through ReadEntryData and encoded again.
    const bool as_is = e.CopyStored && version >= 101;
    if (as_is || (e.Stored && static_cast<int64_t>(e.Size) > kMaxCompressed && !must_compress)) {
      uint32_t c = 0;
      std::vector<uint8_t> buf(static_cast<size_t>(kChunk));
      for (uint64_t done = 0; done < e.Size;) {
        int64_t n = static_cast<int64_t>(std::min<uint64_t>(e.Size - done, kChunk));
        if (blob_) {
          std::memcpy(buf.data(), blob_->data() + e.Offset + done, static_cast<size_t>(n));
        } else if (stream_->ReadAt(static_cast<int64_t>(e.Offset + done), buf.data(), n) != n) {
          Corrupt(e.Name(), "data truncated");
        }
        dest.WriteBuffer(buf.data(), n);
        c = Crc(c, buf.data(), n);
        done += static_cast<uint64_t>(n);
      }
      crc = as_is ? static_cast<uint32_t>(e.Checksum) : c;
      stored = as_is ? e.Stored != 0 : true;
    } else {
      TMemoryStream data;
      ReadEntryData(e, data);
      if (data.Size() > kMaxCompressed && !must_compress) {
        put_stored(data.Memory(), data.Size());
      } else {
        put_compressed(data.Memory(), data.Size());
      }
    }
  }
  written = dest.Position() - start;
  return stored;
}

bool TVrFileCollection::WriteVersion(TStream& dest, int32_t version) {
  // Writes the directory with a zero-filled placeholder for the offsets and flags, then each
  // entry's data, then seeks back to fill the placeholder and returns to the end. Offsets count
  // from the starting position. The end marker is skipped, and a cancel returns false with dest
  // partly written.
  if (version != 0 && version != 100 && version != 101 && version != 102)
    throw Exception(Format("unsupported archive version %d", version));
  const int64_t base = dest.Position();
  std::vector<TVrFile*> entries;
  entries.reserve(static_cast<size_t>(Count()));
  for (int32_t i = 0; i < Count(); ++i)
    if (Item(i)->Name() != EndName()) entries.push_back(Item(i));
  const auto n = static_cast<int32_t>(entries.size());

  // Version 0 has no magic and no version field.
  if (version >= 100) {
    dest.WriteBuffer("vf", 2);
    WriteInt(dest, version);
  }
  WriteInt(dest, n);
  // The same mask sequence ReadDirectory removes.
  TRkRandom names_gen(kSeed);
  for (TVrFile* e : entries) {
    std::string name = e->Name();
    if (version >= 100)
      for (char& c : name) c = static_cast<char>(static_cast<uint8_t>(c) ^ static_cast<uint8_t>(names_gen.Next()));
    WriteString(dest, name);
  }
  const int64_t dir_pos = dest.Position();
  const int64_t offset_size = version >= 101 ? 8 : 4;
  // Version 102 with n = 3 gives 4 * 8 = 32 offset bytes, plus 27 and 3 flag bytes: 62.
  int64_t placeholder = (static_cast<int64_t>(n) + 1) * offset_size;
  if (version >= 101) placeholder += static_cast<int64_t>(n) * 9;
  if (version >= 102) placeholder += n;
  {
    std::vector<uint8_t> zeros(static_cast<size_t>(placeholder));
    dest.WriteBuffer(zeros.data(), placeholder);
  }

  std::vector<uint64_t> offsets(static_cast<size_t>(n) + 1);
  std::vector<uint8_t> stored(static_cast<size_t>(n));
  std::vector<int32_t> times(static_cast<size_t>(n)), sums(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    TVrFile& e = *entries[static_cast<size_t>(i)];
    bool cancel = false;
    // OnProgress is called before each entry with 0 bytes and false, and after it with the bytes
    // written and true; a callback that sets cancel stops the write with false.
    if (OnProgress) {
      OnProgress(*this, e, cancel, n, i, 0, false);
      if (cancel) return false;
    }
    int64_t written = 0;
    offsets[static_cast<size_t>(i)] = static_cast<uint64_t>(dest.Position() - base);
    try {
      uint32_t crc = 0;
      stored[static_cast<size_t>(i)] = WriteEntryData(dest, e, version, written, crc) ? 1 : 0;
      times[static_cast<size_t>(i)] = e.Timestamp;
      sums[static_cast<size_t>(i)] = static_cast<int32_t>(crc);
    } catch (...) {
      // OnShowError gets the entry's name, then the error goes on to the caller.
      if (OnShowError) OnShowError(SJ("エラー:") + e.Name());
      throw;
    }
    if (OnProgress) {
      OnProgress(*this, e, cancel, n, i, written, true);
      if (cancel) return false;
    }
  }
  const int64_t end = dest.Position();
  offsets[static_cast<size_t>(n)] = static_cast<uint64_t>(end - base);
  // Before version 101 offsets are 32 bits, so data ending past 4 GiB is refused.
  if (version < 101 && offsets.back() > UINT32_MAX)
    throw Exception(Format("archive too large for version %d", version));

  std::vector<uint8_t> dir;
  dir.reserve(static_cast<size_t>(placeholder));
  // A fresh generator at kSeed, so the offset masks match the ones ReadDirectory removes.
  TRkRandom offsets_gen(kSeed);
  for (uint64_t o : offsets) {
    uint64_t v = o;
    if (version >= 101) {
      v ^= static_cast<uint64_t>(static_cast<int64_t>(offsets_gen.Next()));
    } else if (version >= 100) {
      v = static_cast<uint32_t>(v) ^ static_cast<uint32_t>(offsets_gen.Next());
    }
    for (int k = 0; k < offset_size; ++k) dir.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  // The columns go in the order ReadDirectory expects: stored flags, timestamps, checksums, then
  // from 102 the uncompressed flags.
  if (version >= 101) {
    dir.insert(dir.end(), stored.begin(), stored.end());
    for (int32_t t : times)
      for (int k = 0; k < 4; ++k) dir.push_back(static_cast<uint8_t>(static_cast<uint32_t>(t) >> (8 * k)));
    for (int32_t c : sums)
      for (int k = 0; k < 4; ++k) dir.push_back(static_cast<uint8_t>(static_cast<uint32_t>(c) >> (8 * k)));
    if (version >= 102)
      for (TVrFile* e : entries) dir.push_back(e->ChecksumOfUncompressed);
  }
  dest.SetPosition(dir_pos);
  dest.WriteBuffer(dir.data(), static_cast<int64_t>(dir.size()));
  // Returning to the end lets any later writes follow the entry data.
  dest.SetPosition(end);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Lock list and deletion queue

namespace {

// Paths to unlink later; whatever is still queued is unlinked when the queue is destroyed at exit.
struct DeletionQueue {
  std::mutex lock;
  std::vector<std::string> paths;
  ~DeletionQueue() {
    for (auto& p : paths) ::unlink(p.c_str());
  }
};

DeletionQueue& Queue() {
  // Built on first use, so it exists before any lock data is destroyed.
  static DeletionQueue q;
  return q;
}

}  // namespace

void QueueFileForDeletion(const std::string& host_path) {
  DeletionQueue& q = Queue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.paths.push_back(host_path);
}

void ProcessDeletionQueue() {
  DeletionQueue& q = Queue();
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    // The list is swapped out under the lock and unlinked outside it, so other threads can queue
    // meanwhile; unlink errors are ignored.
    paths.swap(q.paths);
  }
  for (auto& p : paths) ::unlink(p.c_str());
}

int32_t DeletionQueueCount() {
  DeletionQueue& q = Queue();
  std::lock_guard<std::mutex> guard(q.lock);
  return static_cast<int32_t>(q.paths.size());
}

// The temporary file is not removed at once but queued for deletion.
TVrLockData::~TVrLockData() { QueueFileForDeletion(Path); }

TVrLockData* TVrLockList::Find(const std::string& archive_name) const {
  for (auto& d : items_)
    if (AnsiSameText(d->ArchiveName, archive_name)) return d.get();
  return nullptr;
}

TVrLockData* TVrLockList::Add(const std::string& archive_name, const std::string& temp_folder) {
  // The number starts at next_ and skips numbers in use. Number 26 gives "~ve0000001A" plus the
  // host form of the archive name's extension, in the temporary folder.
  uint32_t number = next_;
  auto in_use = [&](uint32_t k) {
    for (auto& d : items_)
      if (d->Number == k) return true;
    return false;
  };
  while (in_use(number)) ++number;
  next_ = number + 1;
  std::string path = WithSlash(temp_folder) + Format("~ve%08X", number) + GameToHostComponent(GameExtOf(archive_name));
  items_.push_back(std::make_unique<TVrLockData>(archive_name, number, path));
  return items_.back().get();
}

void TVrLockList::Remove(TVrLockData* data) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == data) {
      // Erasing destroys the lock data, which queues its file for deletion; an unknown pointer is
      // ignored.
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void TVrLockList::Clear() { items_.clear(); }

// ---------------------------------------------------------------------------------------------
// Manager

TVrFileManager::TVrFileManager() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR when set and not empty, else /tmp, always with a trailing slash.
  temp_folder_ = WithSlash(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

TVrFileManager::~TVrFileManager() = default;

void TVrFileManager::SetDataFolder(const std::string& host_path) { data_folder_ = WithSlash(host_path); }

void TVrFileManager::SetTempFolder(const std::string& host_path) { temp_folder_ = WithSlash(host_path); }

int32_t TVrFileManager::AddArchive(const std::string& host_path, TVrFileCollection::OpenMode mode) {
  // A host path already open, compared case-insensitively, returns -1 without opening; if OpenFile
  // throws, nothing is added. Otherwise the new index is returned.
  for (auto& a : archives_)
    if (!a->FileName().empty() && AnsiSameText(a->FileName(), host_path)) return -1;
  auto a = std::make_unique<TVrFileCollection>();
  a->OpenFile(host_path, mode);
  archives_.push_back(std::move(a));
  return static_cast<int32_t>(archives_.size()) - 1;
}

int32_t TVrFileManager::AddResourceArchive(const std::string& module_path, const std::string& name,
                                           const std::string& type) {
  auto a = std::make_unique<TVrFileCollection>();
  a->OpenResource(ResourceLookup, module_path, name, type);
  archives_.push_back(std::move(a));
  return static_cast<int32_t>(archives_.size()) - 1;
}

int32_t TVrFileManager::AddCollection(std::unique_ptr<TVrFileCollection> archive) {
  archives_.push_back(std::move(archive));
  return static_cast<int32_t>(archives_.size()) - 1;
}

void TVrFileManager::RemoveArchive(int32_t index) {
  // An out-of-range index is ignored; the archives after it move down one index.
  if (index >= 0 && index < ArchiveCount()) archives_.erase(archives_.begin() + index);
}

std::string TVrFileManager::LooseFile(const std::string& name) const {
  // With no data folder set, there are no loose files.
  if (data_folder_.empty()) return std::string();
  return FindGameFile(data_folder_, name);
}

std::string TVrFileManager::DiscFile(const std::string& name) const {
  for (auto& root : disc_roots_) {
    std::string p = FindGameFile(root, name);
    if (!p.empty()) return p;
  }
  return std::string();
}

bool TVrFileManager::Exists(const std::string& name) {
  for (auto& a : archives_)
    if (a->UsableEntry(name, false)) return true;
  return !LooseFile(name).empty() || !DiscFile(name).empty();
}

void TVrFileManager::Read(const std::string& name, TStream& dest) {
  // Lookup order: loose file, archives in the order they were added, disc folders; a loose file
  // wins over an archive entry of the same name.
  auto* mem = dynamic_cast<TMemoryStream*>(&dest);
  // A memory stream is emptied; its space is reused and cut to the data at the end.
  if (mem != nullptr) mem->SetPosition(0);
  auto load = [&](const std::string& path) {
    TLargeFileStream src(path, TLargeFileStream::fmOpenRead);
    int64_t size = src.Size();
    if (mem != nullptr) {
      mem->SetSize(size);
      src.ReadBuffer(mem->Memory(), size);
    } else if (size > 0) {
      dest.CopyFrom(src, 0);
    }
    dest.SetPosition(0);
  };
  std::string path = LooseFile(name);
  if (!path.empty()) return load(path);
  for (auto& a : archives_) {
    TVrFile* f = a->UsableEntry(name, true);
    if (f == nullptr) continue;
    a->ReadEntryData(*f, dest);
    // A memory stream is cut to the bytes written from position 0.
    if (mem != nullptr) mem->SetSize(mem->Position());
    dest.SetPosition(0);
    return;
  }
  path = DiscFile(name);
  if (!path.empty()) return load(path);
  // When nothing is found, a memory destination is emptied before the error.
  if (mem != nullptr) mem->Clear();
  throw Exception(NotFound(name));
}

std::unique_ptr<TRangeStream> TVrFileManager::OpenRange(const std::string& name) {
  // The same lookup order as Read; an archive whose RangeOf gives nothing is passed over for the
  // next.
  std::string path = LooseFile(name);
  if (!path.empty()) return std::make_unique<TFileRangeStream>(path, 0, 0);
  for (auto& a : archives_) {
    if (!a->UsableEntry(name, false)) continue;
    if (auto r = a->RangeOf(name)) return r;
  }
  path = DiscFile(name);
  if (!path.empty()) return std::make_unique<TFileRangeStream>(path, 0, 0);
  throw Exception(NotFound(name));
}

void TVrFileManager::ReleaseRealPath(const std::string& name) {
  TVrLockData* d = locks_.Find(name);
  // At use count zero the lock is removed, which queues its temporary file for deletion.
  if (d && --d->UseCount <= 0) locks_.Remove(d);
}

std::string TVrFileManager::RealPath(const std::string& name) {
  // Loose and disc files are returned directly. An archive entry is extracted once to a temporary
  // file, and that path is reused while the lock exists; ReleaseRealPath undoes one use. An
  // unknown name is returned unchanged.
  std::string path = LooseFile(name);
  if (!path.empty()) return path;
  for (auto& a : archives_) {
    TVrFile* f = a->UsableEntry(name, true);
    if (f == nullptr) continue;
    if (TVrLockData* d = locks_.Find(name)) {
      ++d->UseCount;
      return d->Path;
    }
    TVrLockData* d = locks_.Add(name, temp_folder_);
    struct stat st;
    // A leftover read-only file at this path is made writable so that it can be created over.
    if (::stat(d->Path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) ::chmod(d->Path.c_str(), st.st_mode | S_IWUSR);
    try {
      std::unique_ptr<TFileStream> out;
      try {
        out = std::make_unique<TFileStream>(d->Path, TFileStream::fmCreate);
      } catch (const Exception&) {
        throw Exception(SJ("作業用ファイルが作れません"));
      }
      a->ReadEntryData(*f, *out);
    } catch (...) {
      // On failure the lock is removed, which queues the partial file for deletion.
      locks_.Remove(d);
      throw;
    }
    return d->Path;
  }
  path = DiscFile(name);
  if (!path.empty()) return path;
  return name;
}

void TVrFileManager::ListFolder(const std::string& folder, std::vector<std::string>& list) {
  // Archives are listed first, then the data folder, then the discs; on a case-insensitive name
  // clash the earlier source wins.
  for (auto& a : archives_) a->ListFolder(folder, list);
  std::string prefix = folder;
  if (!prefix.empty() && GameFolderOf(prefix) != prefix) prefix += '\\';
  std::unordered_set<std::string> seen;
  for (const auto& s : list) seen.insert(AnsiLowerCase(s.substr(GameFolderOf(s).size())));
  auto add_from = [&](const std::string& root) {
    if (root.empty()) return;
    for (auto& file : ListGameFolder(root, prefix))
      if (seen.insert(AnsiLowerCase(file)).second) list.push_back(prefix + file);
  };
  add_from(data_folder_);
  for (auto& root : disc_roots_) add_from(root);
}

TVrFile* TVrFileManager::FindEntry(const std::string& name) const {
  for (auto& a : archives_)
    if (TVrFile* f = a->UsableEntry(name, false)) return f;
  return nullptr;
}

std::string TVrFileManager::FolderOf(const std::string& name) {
  // For example "C:file" gives "C:".
  std::string folder = GameFolderOf(name);
  // "X:name": the drive belongs to the folder part.
  if (folder.empty() && name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return name.substr(0, 2);
  return folder;
}

std::string TVrFileManager::FindDisc(const std::function<bool(const std::string& install_path)>& accept) const {
  // A disc root counts only when both game.dat and install.dat are found; accept decides on the
  // install file, and the game.dat path is returned.
  for (auto& root : disc_roots_) {
    if (root.empty()) continue;
    std::string game = FindGameFile(root, "game.dat");
    std::string install = FindGameFile(root, "install.dat");
    if (game.empty() || install.empty()) continue;
    if (accept(install)) return game;
  }
  return std::string();
}

bool TVrFileManager::RequestDisc(int32_t n) {
  // Archives opened from any disc root are removed first, from the last index down so the
  // remaining indexes stay valid.
  for (int32_t i = ArchiveCount() - 1; i >= 0; --i) {
    const std::string& file = archives_[static_cast<size_t>(i)]->FileName();
    for (auto& root : disc_roots_)
      if (!root.empty() && file.compare(0, root.size(), root) == 0) {
        RemoveArchive(i);
        break;
      }
  }
  const TVrDiscPrompt& p = DiscPrompt;
  // Without AskOkCancel no disc can be asked for, so the request fails.
  if (!p.AskOkCancel) return false;
  const std::string insert =
      p.InsertMessage.empty() ? SJ("ディスク%dを入れてから[OK]をクリックしてください") : p.InsertMessage;
  const std::string quit = p.QuitMessage.empty() ? SJ("終了します") : p.QuitMessage;
  for (;;) {
    if (p.AskOkCancel(p.Caption, FormatDiscMessage(insert, n))) {
      std::string game = FindDisc([&](const std::string& install) {
        std::string title;
        int32_t disc = -1;
        // The wanted disc must match the project title and a disc number stored from zero, n - 1.
        // A cancel asks whether to quit: yes calls OnQuit and returns false, no asks for the disc
        // again.
        return p.ReadInstallInfo && p.ReadInstallInfo(install, title, disc) && title == p.ProjectTitle &&
               disc == n - 1;
      });
      if (!game.empty()) {
        AddArchive(game);
        return true;
      }
    } else if (p.AskOkCancel(p.Caption, quit)) {
      if (p.OnQuit) p.OnQuit();
      return false;
    }
  }
}

namespace {
// A manager bound to the current thread only.
thread_local TVrFileManager* t_manager = nullptr;
}  // namespace

TVrFileManager& VrFileManager() {
  // The thread's bound manager when there is one, else a single process-wide manager.
  if (t_manager) return *t_manager;
  static TVrFileManager manager;
  return manager;
}

TVrFileManager* BindThreadFileManager(TVrFileManager* manager) {
  // The previous binding is returned so the caller can restore it.
  TVrFileManager* before = t_manager;
  t_manager = manager;
  return before;
}

}  // namespace vell
