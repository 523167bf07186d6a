/*
 * Tests TVrFileCollection and TVrFileManager. The collection is checked on archives written in
 * directory versions 0, 100, 101 and 102 and read back from memory, plain files, volume sets,
 * files with a trailer after other data, a companion directory file, and a resource callback. The
 * tests cover which entries are stored uncompressed, refusal of truncated or damaged archives, and
 * lookups and listings that ignore case. The manager tests cover lookup order across archives,
 * loose files and disc roots; extraction to numbered temp files with use counts and a deletion
 * queue; merged folder listings; and disc switching through prompt callbacks. WriteBlob and
 * ReadAll carry data between entry maps and archive bytes.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>

#include "common/hash.h"
#include "common/header.h"
#include "common/hostfs.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using Blob = std::vector<uint8_t>;

Blob Bytes(const std::string& s) { return Blob(s.begin(), s.end()); }

// The output is built by picking words with a seeded generator and is cut to exactly n bytes, so
// the same seed always gives the same bytes. The repeated words compress well, which is why text
// entries are expected to be compressed.
Blob TextLike(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "scene ", "\x82\xa0", "\x95\x5c", "image\\", "bg01 ", "\r\n", "value=1 "};
  std::mt19937 rng(seed);
  Blob b;
  while (b.size() < n) {
    const char* w = words[rng() % 8];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Uniform random bytes barely compress. They are used wherever an entry is expected to be stored
// uncompressed because compression saves too little.
Blob Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Blob b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Names with Shift-JIS trail bytes 0x5C ("表", "ソ") and mixed case.
std::map<std::string, Blob> SampleEntries() {
  // The set includes an empty entry and a 20000-byte text entry next to short binary ones, so
  // zero-length and multi-kilobyte data both pass through every format.
  return {
      {"vell.vpb", TextLike(3000, 1)},
      {SJ("画像\\表示\\ソフト.qil"), Random(500, 2)},
      {SJ("scene\\表.vsb"), TextLike(20000, 3)},
      {"Empty.txt", Blob()},
      {"Sound\\BGM01.ogg", Random(1000, 4)},
  };
}

// Entries are added in the map's sorted key order. The write result is only checked with EXPECT,
// so a failed write still returns whatever bytes were produced.
Blob WriteBlob(const std::map<std::string, Blob>& entries, int32_t version) {
  TVrFileCollection a;
  for (auto& [name, data] : entries) {
    TVrFile* f = a.AddMemoryEntry(name);
    f->Memory->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  TMemoryStream out;
  EXPECT_TRUE(a.WriteVersion(out, version));
  return out.Bytes();
}

Blob ReadAll(TVrFileCollection& a, const std::string& name) {
  TMemoryStream m;
  a.ReadEntry(name, m);
  return m.Bytes();
}

class ArchiveDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vell_vrfiles_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    FlushHostFolderCache();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& rel) const { return (dir_ / rel).string(); }
  // The parent folders are created first, so rel may contain subfolders such as
  // "src/Movie/ed.mpg".
  void Save(const std::string& rel, const Blob& b) const {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream f(dir_ / rel, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  fs::path dir_;
};

class ArchiveVersions : public ArchiveDir, public ::testing::WithParamInterface<int32_t> {};

// Each archive is opened once from a shared memory block and once from the saved file. Both must
// give the same entries, found by exact and by lower-cased names.
TEST_P(ArchiveVersions, RoundTripFromMemoryAndFile) {
  const int32_t version = GetParam();
  auto entries = SampleEntries();
  Blob blob = WriteBlob(entries, version);
  Save("game.dat", blob);

  for (int from_file = 0; from_file < 2; ++from_file) {
    TVrFileCollection a;
    if (from_file) {
      a.OpenFile(Path("game.dat"));
    } else {
      a.OpenMemory(std::make_shared<const Blob>(blob));
    }
    EXPECT_EQ(a.Version(), version);
    ASSERT_EQ(a.EntryCount(), static_cast<int32_t>(entries.size()));
    // The directory ends with an extra item named EndName whose Offset equals the total archive
    // size. That is why Count() is one more than EntryCount().
    EXPECT_EQ(a.Item(a.Count() - 1)->Name(), TVrFileCollection::EndName());
    EXPECT_EQ(a.Item(a.Count() - 1)->Offset, blob.size());
    for (auto& [name, data] : entries) {
      EXPECT_EQ(ReadAll(a, name), data) << SjisToUtf8(name);
      EXPECT_EQ(ReadAll(a, AnsiLowerCase(name)), data);
      const TVrFile* f = a.Entry(name);
      ASSERT_NE(f, nullptr);
      EXPECT_TRUE(a.VerifyEntry(*f));
      // Versions before 101 have no stored flags or checksums in the directory, so both fields
      // stay 0. VerifyEntry must still succeed for them.
      if (version < 101) {
        EXPECT_EQ(f->Stored, 0);
        EXPECT_EQ(f->Checksum, 0);
      }
    }
  }
  // Version 0 starts with the count; from 100 on names are scrambled.
  const std::string raw(blob.begin(), blob.end());
  // In version 0 the first byte is the entry count, 5 here, and names appear as plain bytes. Later
  // versions start with "vf", and their scrambled names cannot be found as plain text.
  if (version == 0) {
    EXPECT_EQ(blob[0], entries.size());
    EXPECT_NE(raw.find("Sound\\BGM01.ogg"), std::string::npos);
  } else {
    EXPECT_EQ(raw.substr(0, 2), "vf");
    EXPECT_EQ(raw.find("Sound\\BGM01.ogg"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveVersions, ::testing::Values(0, 100, 101, 102));

// Archives of every version with their bytes written down field by field, so that a mistake
// the writer and the reader share cannot pass. Names and offsets from version 100 on are XORed
// with the generator state := state * 5 + 2094731865 (state 0 at the start; one generator for
// the names, a fresh one for the offsets; 64-bit offsets take the sign-extended output).
// Offsets count from the start of the directory; versions before 101 compress every entry.
TEST(Archive, HandWrittenBytesOfEachVersion) {
  // Data starts right after the directory, and offsets count from the directory start. The three
  // offsets are the two entries and the end marker. For version 0: 4 + (4 + 5) + (4 + 9) + 3 × 4 =
  // 38, then 38 + 13 = 51 and 51 + 10 = 61, the total length. Version 100 adds 6 header bytes,
  // giving 44. Version 101 uses 8-byte offsets plus flags, timestamps and CRCs, giving 74, then 79
  // and 81. Version 102 adds 2 more flag bytes, giving 76.
  struct Case {
    int32_t version;
    Blob bytes;
  };
  const Case cases[] = {
    {0, {
        0x02, 0x00, 0x00, 0x00,  // 2 entries
        0x05, 0x00, 0x00, 0x00, 0x41, 0x2E, 0x54, 0x58, 0x54,  // "A.TXT"
        0x09, 0x00, 0x00, 0x00, 0x44, 0x49, 0x52, 0x5C, 0x42, 0x2E, 0x54, 0x58, 0x54,  // "DIR\\B.TXT"
        0x26, 0x00, 0x00, 0x00,  // offset 38
        0x33, 0x00, 0x00, 0x00,  // offset 51
        0x3D, 0x00, 0x00, 0x00,  // offset 61
        0x78, 0x01, 0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x06, 0x2C, 0x02, 0x15,  // "hello" (zlib)
        0x78, 0x01, 0xCB, 0xC8, 0x04, 0x00, 0x01, 0x3B, 0x00, 0xD2,  // "hi" (zlib)
     }},
    {100, {
        0x76, 0x66, 0x64, 0x00, 0x00, 0x00,  // "vf", version 100
        0x02, 0x00, 0x00, 0x00,  // 2 entries
        0x05, 0x00, 0x00, 0x00, 0x18, 0x38, 0x93, 0x64, 0xD1,  // "A.TXT" scrambled
        0x09, 0x00, 0x00, 0x00, 0xB6, 0x5A, 0xEA, 0xAD, 0x4C, 0xB1, 0x20, 0xC5, 0x3E,  // "DIR\\B.TXT" scrambled
        0x75, 0x12, 0xDB, 0x7C,  // offset 44 scrambled
        0x2F, 0x6E, 0x22, 0xED,  // offset 57 scrambled
        0x84, 0x38, 0x87, 0x1E,  // offset 67 scrambled
        0x78, 0x01, 0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x06, 0x2C, 0x02, 0x15,  // "hello" (zlib)
        0x78, 0x01, 0xCB, 0xC8, 0x04, 0x00, 0x01, 0x3B, 0x00, 0xD2,  // "hi" (zlib)
     }},
    {101, {
        0x76, 0x66, 0x65, 0x00, 0x00, 0x00,  // "vf", version 101
        0x02, 0x00, 0x00, 0x00,  // 2 entries
        0x05, 0x00, 0x00, 0x00, 0x18, 0x38, 0x93, 0x64, 0xD1,  // "A.TXT" scrambled
        0x09, 0x00, 0x00, 0x00, 0xB6, 0x5A, 0xEA, 0xAD, 0x4C, 0xB1, 0x20, 0xC5, 0x3E,  // "DIR\\B.TXT" scrambled
        0x13, 0x12, 0xDB, 0x7C, 0x00, 0x00, 0x00, 0x00,  // offset 74 scrambled
        0x59, 0x6E, 0x22, 0xED, 0xFF, 0xFF, 0xFF, 0xFF,  // offset 79 scrambled
        0x96, 0x38, 0x87, 0x1E, 0x00, 0x00, 0x00, 0x00,  // offset 81 scrambled
        0x01, 0x01,  // stored flags
        0x21, 0x3C, 0x6B, 0x5A, 0x00, 0x00, 0x00, 0x00,  // timestamps
        0x86, 0xA6, 0x10, 0x36, 0xAC, 0x2A, 0x93, 0xD8,  // CRC-32 of the bytes
        0x68, 0x65, 0x6C, 0x6C, 0x6F,  // "hello"
        0x68, 0x69,  // "hi"
     }},
    {102, {
        0x76, 0x66, 0x66, 0x00, 0x00, 0x00,  // "vf", version 102
        0x02, 0x00, 0x00, 0x00,  // 2 entries
        0x05, 0x00, 0x00, 0x00, 0x18, 0x38, 0x93, 0x64, 0xD1,  // "A.TXT" scrambled
        0x09, 0x00, 0x00, 0x00, 0xB6, 0x5A, 0xEA, 0xAD, 0x4C, 0xB1, 0x20, 0xC5, 0x3E,  // "DIR\\B.TXT" scrambled
        0x15, 0x12, 0xDB, 0x7C, 0x00, 0x00, 0x00, 0x00,  // offset 76 scrambled
        0x47, 0x6E, 0x22, 0xED, 0xFF, 0xFF, 0xFF, 0xFF,  // offset 81 scrambled
        0x94, 0x38, 0x87, 0x1E, 0x00, 0x00, 0x00, 0x00,  // offset 83 scrambled
        0x01, 0x01,  // stored flags
        0x21, 0x3C, 0x6B, 0x5A, 0x00, 0x00, 0x00, 0x00,  // timestamps
        0x86, 0xA6, 0x10, 0x36, 0xAC, 0x2A, 0x93, 0xD8,  // CRC-32 of the bytes
        0x00, 0x00,  // checksum-of-uncompressed flags
        0x68, 0x65, 0x6C, 0x6C, 0x6F,  // "hello"
        0x68, 0x69,  // "hi"
     }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TVrFileCollection a;
    a.OpenMemory(std::make_shared<const std::vector<uint8_t>>(c.bytes), "/nowhere/");
    EXPECT_EQ(a.Version(), c.version);
    ASSERT_EQ(a.EntryCount(), 2);
    EXPECT_EQ(a.Item(0)->Name(), "A.TXT");
    EXPECT_EQ(a.Item(1)->Name(), "DIR\\B.TXT");
    TMemoryStream m;
    // The entries are written as "A.TXT" and "DIR\\B.TXT" but requested in lower case, so lookup
    // must ignore case.
    a.ReadEntry("a.txt", m);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())), "hello");
    TMemoryStream n;
    a.ReadEntry("dir\\b.txt", n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.Memory()), static_cast<size_t>(n.Size())), "hi");
    const TVrFile* f = a.Item(0);
    EXPECT_EQ(f->Stored, c.version >= 101 ? 1 : 0);
    EXPECT_EQ(f->Timestamp, c.version >= 101 ? 0x5A6B3C21 : 0);
    EXPECT_EQ(static_cast<uint32_t>(f->Checksum), c.version >= 101 ? 0x3610A686u : 0u);  // CRC-32 of "hello"
    if (c.version >= 101) {
      EXPECT_TRUE(a.VerifyEntry(*a.Item(1)));
    }
    // Cut short anywhere, it is refused, never read past its end.
    for (size_t cut = 0; cut + 1 < c.bytes.size(); ++cut) {
      Blob shorter(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      TVrFileCollection b;
      try {
        b.OpenMemory(std::make_shared<const std::vector<uint8_t>>(shorter), "/nowhere/");
        TMemoryStream sink;
        b.ReadEntry("dir\\b.txt", sink);
        ADD_FAILURE() << "read " << cut << " bytes as a whole archive";
      } catch (const Exception&) {
      }
    }
  }
}

// Two names differing only in case count as one name. The later entry, at index 1, is the one
// found, so reading returns "two".
TEST(Archive, DuplicateNamesTheLaterWins) {
  TVrFileCollection src;
  src.AddMemoryEntry("a.txt")->Memory->WriteBuffer("one", 3);
  src.AddMemoryEntry("A.TXT")->Memory->WriteBuffer("two", 3);
  TMemoryStream out;
  src.Write(out);
  TVrFileCollection a;
  a.OpenMemory(std::make_shared<const Blob>(out.Bytes()));
  EXPECT_EQ(a.IndexOf("a.txt"), 1);
  EXPECT_EQ(ReadAll(a, "a.Txt"), Bytes("two"));
}

// An entry of exactly kMaxCompressed bytes is still compressed (Stored 0). One byte more makes it
// stored as is (Stored 1). The entry at the limit must also read back at full size.
TEST(Archive, MemoryEntrySizeLimitForCompression) {
  TVrFileCollection src;
  const int64_t limit = TVrFileCollection::kMaxCompressed;
  for (int64_t size : {limit, limit + 1}) {
    TVrFile* f = src.AddMemoryEntry(Format("m%lld.bin", static_cast<long long>(size)));
    f->Memory->SetSize(size);
  }
  TMemoryStream out;
  src.Write(out);
  TVrFileCollection a;
  a.OpenMemory(std::make_shared<const Blob>(out.Bytes()));
  EXPECT_EQ(a.Entry(Format("m%lld.bin", static_cast<long long>(limit)))->Stored, 0);
  EXPECT_EQ(a.Entry(Format("m%lld.bin", static_cast<long long>(limit + 1)))->Stored, 1);
  EXPECT_EQ(ReadAll(a, Format("m%lld.bin", static_cast<long long>(limit))).size(), static_cast<size_t>(limit));
}

// The seven-character signatures are compared as strings, so "Quil106" and "Quil103" get the
// 4-byte length 40 and the 40-byte record, while "Quil102" gets neither. Byte 22 of the record
// holds the compression value the case table relies on. The 4000 zero bytes that follow make every
// such blob compress well, so only the header decides.
Blob QilHeader(const char* sig, uint8_t compression) {
  Blob b(sig, sig + 7);
  if (std::string(sig) >= "Quil103") {
    uint8_t len[4] = {40, 0, 0, 0};
    b.insert(b.end(), len, len + 4);
    Blob rec(40, 0);
    rec[22] = compression;
    b.insert(b.end(), rec.begin(), rec.end());
  }
  b.resize(b.size() + 4000, 0);  // compresses well
  return b;
}

// Each case is saved into src and added by file name. This exercises the writer's per-file choice,
// which looks at the extension, the header, the compression ratio and the size. big.bin is
// expected to be stored even though its zero bytes compress well.
TEST_F(ArchiveDir, FileCompressionRules) {
  struct Case {
    std::string name;
    Blob data;
    uint8_t stored;
  };
  const std::vector<Case> cases = {
      {"text.txt", TextLike(10000, 5), 0},
      {"noise.txt", Random(10000, 6), 1},             // compressed size above nine tenths
      {"movie.mp", Blob(5000, 0), 1},                  // ".MP" occurs in the media list
      {"voice.OGG", Blob(5000, 0), 1},
      {"noext", Blob(5000, 0), 0},
      {"raw.qil", QilHeader("Quil106", 1), 0},         // uncompressed pixel data
      {"packed.qil", QilHeader("Quil106", 0), 1},
      {"old.qil", QilHeader("Quil102", 1), 1},         // older versions count as not compressible
      {"big.bin", Blob(5242880, 0), 1},
  };
  TVrFileCollection src;
  src.SetFolder(Path("src"));
  for (auto& c : cases) {
    Save("src/" + c.name, c.data);
    src.AddFileEntry(c.name);
  }
  int calls = 0;
  // The progress callback is expected twice per entry, so calls must equal 2 × 9. The total passed
  // in is always the number of cases.
  src.OnProgress = [&](TVrFileCollection&, TVrFile&, bool&, int32_t count, int32_t, int64_t, bool) {
    EXPECT_EQ(count, static_cast<int32_t>(cases.size()));
    ++calls;
  };
  TMemoryStream out;
  ASSERT_TRUE(src.Write(out));
  // Entries added from files get a nonzero Timestamp, unlike the memory entries in the version
  // tests.
  EXPECT_EQ(calls, 2 * static_cast<int>(cases.size()));
  TVrFileCollection a;
  a.OpenMemory(std::make_shared<const Blob>(out.Bytes()));
  for (auto& c : cases) {
    const TVrFile* f = a.Entry(c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->Stored, c.stored) << c.name;
    EXPECT_NE(f->Timestamp, 0) << c.name;
    EXPECT_EQ(ReadAll(a, c.name), c.data) << c.name;
    EXPECT_TRUE(a.VerifyEntry(*f)) << c.name;
  }
}

// Setting cancel after entry "a" finishes makes Write return false instead of throwing.
TEST(Archive, CancelAndErrorDuringWrite) {
  TVrFileCollection src;
  src.AddMemoryEntry("a")->Memory->WriteBuffer("x", 1);
  src.AddMemoryEntry("b")->Memory->WriteBuffer("y", 1);
  src.OnProgress = [](TVrFileCollection&, TVrFile& e, bool& cancel, int32_t, int32_t, int64_t, bool after) {
    cancel = after && e.Name() == "a";
  };
  TMemoryStream out;
  EXPECT_FALSE(src.Write(out));

  // Writing an entry with no source first reports the text through OnShowError and then throws.
  // The test checks both the exception and the exact reported text, which contains the entry name.
  TVrFileCollection missing;  // an entry with neither memory data, a file nor an archive
  missing.AddFileEntry(SJ("表.txt"));
  std::string shown;
  missing.OnShowError = [&](const std::string& text) { shown = text; };
  TMemoryStream out2;
  EXPECT_THROW(missing.Write(out2), Exception);
  EXPECT_EQ(shown, SJ("エラー:表.txt"));
}

// A lookup in an empty collection throws, and the message begins with the requested name.
TEST(Archive, ReadOfAMissingNameNamesIt) {
  TVrFileCollection a;
  TMemoryStream m;
  try {
    a.ReadEntry("nothing.txt", m);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "nothing.txt" + SJ(":ファイルがありません"));
  }
}

// Every corruption gives an Exception (never a crash or a huge allocation).
TEST(Archive, CorruptDirectories) {
  // Truncations are tried at every length below 400 bytes and then in steps of 97. Both failing
  // and succeeding are accepted here; only a crash or an unhandled non-Exception error breaks the
  // test.
  auto entries = SampleEntries();
  for (int32_t version : {0, 100, 101, 102}) {
    Blob good = WriteBlob(entries, version);
    // Every truncation of the archive.
    for (size_t cut = 0; cut < good.size(); cut += (cut < 400 ? 1 : 97)) {
      Blob b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      TVrFileCollection a;
      try {
        a.OpenMemory(std::make_shared<const Blob>(b));
        for (int32_t i = 0; i < a.EntryCount(); ++i) {
          TMemoryStream m;
          a.ReadEntryData(*a.Item(i), m);
        }
      } catch (const Exception&) {
      }
    }
  }
  // In a version 102 archive, "vf" and the version occupy bytes 0 to 5, the count starts at 6 and
  // names at 10. Offsets begin after each name's 4-byte length and its bytes, which is how
  // offsets_at is computed.
  Blob good = WriteBlob(entries, 102);
  auto put32 = [](Blob& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  struct Case {
    const char* what;
    std::function<void(Blob&)> damage;
    const char* expect;  // part of the message
  };
  const size_t names_at = 10;
  size_t offsets_at = names_at;
  {
    TVrFileCollection a;
    a.OpenMemory(std::make_shared<const Blob>(good));
    for (int32_t i = 0; i < a.EntryCount(); ++i) offsets_at += 4 + a.Item(i)->Name().size();
  }
  // Offsets here are 8 bytes each. Byte 7 of the first offset is its top byte, so flipping a bit
  // there pushes the offset far past the end. Offset 8 + 2 hits the second offset, breaking the
  // ascending order. Every message must name the problem and contain the corruption text.
  const std::vector<Case> cases = {
      {"huge count", [&](Blob& b) { put32(b, 6, 0x7FFFFFFF); }, "entry count"},
      {"negative count", [&](Blob& b) { put32(b, 6, 0x80000000); }, "entry count"},
      {"name beyond the end", [&](Blob& b) { put32(b, names_at, 0x10000000); }, "#0"},
      {"newer version", [&](Blob& b) { put32(b, 2, 103); }, "version 103"},
      {"offset beyond the end", [&](Blob& b) { b[offsets_at + 7] ^= 0x40; }, "offset beyond"},
      {"offsets out of order", [&](Blob& b) { b[offsets_at + 8 + 2] ^= 0x7F; }, "offset"},
  };
  for (auto& c : cases) {
    Blob b = good;
    c.damage(b);
    TVrFileCollection a;
    try {
      a.OpenMemory(std::make_shared<const Blob>(b));
      ADD_FAILURE() << c.what;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.expect), std::string::npos) << c.what << ": " << e.Message();
      EXPECT_NE(e.Message().find(SJ("アーカイブが壊れています")), std::string::npos) << c.what;
    }
    // A failed open must leave the collection empty, with no half-read items.
    EXPECT_EQ(a.Count(), 0) << c.what;
  }
}

// The 50000-byte text compresses, so the entry holds a zlib stream starting at data_at. Its bytes
// 2 to 39, just past the 2-byte zlib header, are garbled. The resulting error must name the entry.
TEST(Archive, CorruptEntryDataNamesTheEntry) {
  TVrFileCollection src;
  Blob text = TextLike(50000, 9);
  TVrFile* f = src.AddMemoryEntry(SJ("scene\\表.vsb"));
  f->Memory->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  TMemoryStream out;
  src.Write(out);
  Blob good = out.Bytes();
  TVrFileCollection probe;
  probe.OpenMemory(std::make_shared<const Blob>(good));
  const TVrFile* e = probe.Entry(SJ("scene\\表.vsb"));
  const size_t data_at = e->Offset, data_size = e->Size;

  // A damaged zlib stream.
  Blob bad_zlib = good;
  for (size_t i = 2; i < 40; ++i) bad_zlib[data_at + i] ^= 0xA5;
  {
    TVrFileCollection a;
    a.OpenMemory(std::make_shared<const Blob>(bad_zlib));
    TMemoryStream m;
    try {
      a.ReadEntryData(*a.Entry(SJ("scene\\表.vsb")), m);
      ADD_FAILURE();
    } catch (const Exception& ex) {
      EXPECT_NE(ex.Message().find(SJ("scene\\表.vsb")), std::string::npos) << ex.Message();
    }
  }
  // A stream cut short: the end marker then lies beyond the end.
  Blob cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(data_at + data_size / 2));
  {
    // Cutting the file halfway through the data leaves the end marker's offset beyond the file, so
    // OpenMemory itself refuses it.
    TVrFileCollection a;
    EXPECT_THROW(a.OpenMemory(std::make_shared<const Blob>(cut)), Exception);
  }
  // A checksum mismatch.
  {
    TVrFileCollection a;
    a.OpenMemory(std::make_shared<const Blob>(good));
    a.Entry(SJ("scene\\表.vsb"))->Checksum ^= 1;
    EXPECT_FALSE(a.VerifyEntry(*a.Entry(SJ("scene\\表.vsb"))));
  }
  // A zlib stream that ends before its end.
  {
    TVrFileCollection a;
    a.OpenMemory(std::make_shared<const Blob>(good));
    TVrFile* f = a.Entry(SJ("scene\\表.vsb"));
    // Halving Size makes the stream end early. Both the memory-stream overload and the TStream&
    // overload, the chunked path, must throw.
    f->Size /= 2;
    TMemoryStream m;
    EXPECT_THROW(a.ReadEntryData(*f, m), Exception);
    TMemoryStream plain;  // the chunked path of non-memory destinations
    EXPECT_THROW(a.ReadEntryData(*f, static_cast<TStream&>(plain)), Exception);
  }
}

// The trailer is the archive's start position, 777, in 4 little-endian bytes, followed by 'v' and
// 'e'. A plain OpenFile on "Setup.EXE" still finds the archive. Forcing Appended on a file without
// a trailer throws.
TEST_F(ArchiveDir, AppendedToAnExecutable) {
  Blob blob = WriteBlob(SampleEntries(), 102);
  Blob exe = Random(777, 11);
  Blob all = exe;
  all.insert(all.end(), blob.begin(), blob.end());
  const uint32_t p = static_cast<uint32_t>(exe.size());
  for (int k = 0; k < 4; ++k) all.push_back(static_cast<uint8_t>(p >> (8 * k)));
  all.push_back('v');
  all.push_back('e');
  Save("Setup.EXE", all);
  Save("player", all);
  Save("game.dat", blob);

  EXPECT_TRUE(HasArchiveTrailer(Path("player")));
  EXPECT_FALSE(HasArchiveTrailer(Path("game.dat")));
  EXPECT_FALSE(HasArchiveTrailer(Path("missing")));
  TVrFileCollection a;
  a.OpenFile(Path("Setup.EXE"));
  EXPECT_EQ(ReadAll(a, "vell.vpb"), SampleEntries()["vell.vpb"]);
  TVrFileCollection b;
  b.OpenFile(Path("player"), TVrFileCollection::OpenMode::Appended);
  EXPECT_EQ(ReadAll(b, SJ("scene\\表.vsb")), SampleEntries()[SJ("scene\\表.vsb")]);
  TVrFileCollection c;
  EXPECT_THROW(c.OpenFile(Path("game.dat"), TVrFileCollection::OpenMode::Appended), Exception);
}

// The player and the tools decide alike how a file holding an archive is opened.
TEST_F(ArchiveDir, OpenModeOfAFile) {
  // ArchiveOpenMode reports Appended only when the trailer points at a real archive. A plain
  // archive that ends in bytes shaped like a trailer, a non-archive file and a missing file all
  // give Auto.
  const Blob blob = WriteBlob(SampleEntries(), 102);
  auto trailer = [](Blob b, uint32_t p) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(p >> (8 * k)));
    b.push_back('v');
    b.push_back('e');
    return b;
  };
  Blob appended = Random(300, 5);
  appended.insert(appended.end(), blob.begin(), blob.end());
  using M = TVrFileCollection::OpenMode;
  struct Case {
    const char* name;
    Blob bytes;  // empty: no such file
    M mode;
  } cases[] = {
      {"appended", trailer(appended, 300), M::Appended},
      {"plain", blob, M::Auto},
      // A plain archive whose last bytes happen to read as a trailer stays plain.
      {"plain with a trailer", trailer(blob, 16), M::Auto},
      {"no archive", Random(64, 9), M::Auto},
      {"missing", Blob(), M::Auto},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) Save(c.name, c.bytes);
    EXPECT_EQ(ArchiveOpenMode(Path(c.name)), c.mode) << c.name;
  }
  TVrFileCollection a;
  a.OpenFile(Path("appended"), ArchiveOpenMode(Path("appended")));
  EXPECT_EQ(ReadAll(a, "vell.vpb"), SampleEntries()["vell.vpb"]);
  TVrFileCollection b;
  b.OpenFile(Path("plain with a trailer"), ArchiveOpenMode(Path("plain with a trailer")));
  EXPECT_EQ(ReadAll(b, "vell.vpb"), SampleEntries()["vell.vpb"]);
}

// The first 16 bytes of game.dat are overwritten, so reads succeed only by taking the directory
// from GAME.EXT. That file is found even though the case of its name differs.
TEST_F(ArchiveDir, DirectoryInExtCompanion) {
  Blob blob = WriteBlob(SampleEntries(), 102);
  Blob dat = blob;
  for (size_t i = 0; i < 16; ++i) dat[i] = 0xEE;  // the archive's own directory is not used
  Save("game.dat", dat);
  Save("GAME.EXT", blob);
  TVrFileCollection a;
  a.OpenFile(Path("game.dat"));
  EXPECT_EQ(ReadAll(a, "vell.vpb"), SampleEntries()["vell.vpb"]);
}

// The archive is written over 1024-byte volumes and is long enough to need game.002. VolumeSize
// must be set to the same 1024 before OpenFile. A loose file next to the archive is then also
// readable, under an upper-case name.
TEST_F(ArchiveDir, VolumesAndLooseFileBesideTheArchive) {
  auto entries = SampleEntries();
  {
    TVrFileCollection src;
    for (auto& [name, data] : entries) {
      TVrFile* f = src.AddMemoryEntry(name);
      f->Memory->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    TLargeFileStream out(Path("game.dat"), TLargeFileStream::fmCreate, 1024);
    src.Write(out);
  }
  EXPECT_TRUE(fs::exists(Path("game.002")));
  Save("beside.txt", Bytes("loose"));
  TVrFileCollection a;
  a.VolumeSize = 1024;
  a.OpenFile(Path("game.dat"));
  for (auto& [name, data] : entries) EXPECT_EQ(ReadAll(a, name), data);
  EXPECT_EQ(ReadAll(a, "BESIDE.TXT"), Bytes("loose"));
  auto r = a.RangeOf("Sound\\BGM01.ogg");
  ASSERT_NE(r, nullptr);
  // RangeOf gives a stream over the entry's bytes whose size equals the entry's Size. The entry is
  // looked up again with different case.
  EXPECT_EQ(r->Size(), static_cast<int64_t>(a.Entry("sound\\bgm01.OGG")->Size));
}

// The resource callback receives the module, name and type it was given and fills out with the
// archive bytes.
TEST(Archive, ListFolderAndResource) {
  std::map<std::string, Blob> entries = {
      {SJ("画像\\a.qil"), Blob(1, 1)}, {SJ("画像\\B.qil"), Blob(1, 2)}, {SJ("画像\\sub\\c.qil"), Blob(1, 3)},
      {"top.txt", Blob(1, 4)}};
  Blob blob = WriteBlob(entries, 102);
  TVrFileCollection a;
  bool asked = false;
  a.OpenResource(
      [&](const std::string& module, const std::string& name, const std::string& type, Blob& out) {
        asked = module == "/opt/game/player" && name == "DUMMY" && type == "BINTYPE";
        out = blob;
        return true;
      },
      "/opt/game/player", "DUMMY", "BINTYPE");
  EXPECT_TRUE(asked);
  std::vector<std::string> list = {SJ("画像\\b.QIL")};
  // ListFolder keeps what the list already holds and skips names already there in any case, so
  // "B.qil" is not added again. It does not descend into sub. The root lists only top.txt.
  a.ListFolder(SJ("画像"), list);
  EXPECT_EQ(list, (std::vector<std::string>{SJ("画像\\b.QIL"), SJ("画像\\a.qil")}));
  list.clear();
  a.ListFolder("", list);
  EXPECT_EQ(list, std::vector<std::string>{"top.txt"});

  TVrFileCollection empty;
  auto none = [](const std::string&, const std::string&, const std::string&, Blob& out) {
    out.clear();
    return true;
  };
  // An empty resource blob throws.
  try {
    empty.OpenResource(none, "m", "DUMMY", "BINTYPE");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SJ("リソースが見つかりません"));
  }
  // A callback that returns false throws nothing and leaves the collection empty.
  TVrFileCollection unloadable;
  unloadable.OpenResource([](const std::string&, const std::string&, const std::string&, Blob&) { return false; },
                          "m", "DUMMY", "BINTYPE");
  EXPECT_EQ(unloadable.Count(), 0);
}

// ---- the manager

class Manager : public ArchiveDir {
 protected:
  // one.dat is written from memory in version 102. two.dat is written from source files in version
  // 101, so its media entry is stored and can be opened as a range. The AddArchive indexes follow
  // the order of the calls. ProcessDeletionQueue empties the shared queue, so later counts start
  // at 0.
  void SetUp() override {
    ArchiveDir::SetUp();
    Save("one.dat", WriteBlob({{"a.txt", Bytes("one")}, {"b.txt", Bytes("b1")}, {"Movie\\op.mpg", Bytes("MPG")}}, 102));
    // Written from files, so that the media entry is stored and can be read as a range.
    Save("src/A.TXT", Bytes("two"));
    Save("src/c.txt", Bytes("c2"));
    Save("src/Movie/ed.mpg", Bytes("ED"));
    TVrFileCollection two;
    two.SetFolder(Path("src"));
    for (const char* n : {"A.TXT", "c.txt", "Movie\\ed.mpg"}) two.AddFileEntry(n);
    TLargeFileStream out(Path("two.dat"), TLargeFileStream::fmCreate);
    EXPECT_TRUE(two.WriteVersion(out, 101));
    fs::create_directories(dir_ / "data" / "Movie");
    fs::create_directories(dir_ / "tmp");
    m_.SetDataFolder(Path("data"));
    m_.SetTempFolder(Path("tmp"));
    EXPECT_EQ(m_.AddArchive(Path("one.dat")), 0);
    EXPECT_EQ(m_.AddArchive(Path("two.dat")), 1);
    ProcessDeletionQueue();
  }
  // The destination is pre-filled with "junk" to check that Read replaces its contents and leaves
  // it at position 0.
  std::string Read(const std::string& name) {
    TMemoryStream s;
    s.WriteBuffer("junk", 4);
    m_.Read(name, s);
    EXPECT_EQ(s.Position(), 0);
    return std::string(s.Bytes().begin(), s.Bytes().end());
  }
  TVrFileManager m_;
};

TEST_F(Manager, OrderAndLooseFilesOverride) {
  // Replacing the last seven characters gives back the path of one.dat, so AddArchive returns -1
  // for an archive that is already registered.
  EXPECT_EQ(m_.AddArchive(Path("ONE.DAT").replace(Path("ONE.DAT").size() - 7, 7, "one.dat")), -1);
  // a.txt exists in both archives, and the first-added one.dat wins. c.txt exists only in two.dat.
  EXPECT_EQ(Read("a.txt"), "one");
  EXPECT_EQ(Read("C.TXT"), "c2");
  // A reused stream with much more room than the data is cut to the data.
  TMemoryStream big;
  big.SetSize(300000);
  m_.Read("b.txt", big);
  EXPECT_EQ(std::string(big.Bytes().begin(), big.Bytes().end()), "b1");
  // A loose file in the data folder overrides every archive, whatever the case of its name.
  Save("data/A.Txt", Bytes("loose"));
  EXPECT_EQ(Read("a.txt"), "loose");
  EXPECT_TRUE(m_.Exists("b.txt"));
  EXPECT_FALSE(m_.Exists("d.txt"));
  try {
    Read("d.txt");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "d.txt" + SJ(":ファイルがありません"));
  }
  EXPECT_THROW(m_.OpenRange("d.txt"), Exception);
  auto r = m_.OpenRange("movie\\ED.mpg");
  std::string got(static_cast<size_t>(r->Size()), '\0');
  r->ReadBuffer(got.data(), r->Size());
  EXPECT_EQ(got, "ED");
  ASSERT_NE(m_.FindEntry("A.txt"), nullptr);
  EXPECT_EQ(m_.FindEntry("A.txt")->Name(), "a.txt");
  // FolderOf keeps everything up to and including the last backslash or colon. A name with neither
  // gives an empty string.
  EXPECT_EQ(TVrFileManager::FolderOf(SJ("画像\\表")), SJ("画像\\"));
  EXPECT_EQ(TVrFileManager::FolderOf("C:x"), "C:");
  EXPECT_EQ(TVrFileManager::FolderOf("x"), "");

  // Disc roots come last.
  fs::create_directories(dir_ / "cd");
  Save("cd/Only.txt", Bytes("disc"));
  m_.SetDiscRoots({Path("cd")});
  EXPECT_EQ(Read("only.txt"), "disc");
}

TEST_F(Manager, ExtractionLockListAndDeletionQueue) {
  // Extraction goes to tmp/~ve followed by an eight-digit counter and the entry's extension.
  // Asking again under any case returns the same path and raises UseCount to 2.
  std::string p1 = m_.RealPath("movie\\op.mpg");
  EXPECT_EQ(p1, Path("tmp/~ve00000000.mpg"));
  std::ifstream f(p1);
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "MPG");
  EXPECT_EQ(m_.RealPath("MOVIE\\OP.MPG"), p1);
  EXPECT_EQ(m_.Locks().Find("movie\\op.mpg")->UseCount, 2);
  EXPECT_EQ(m_.RealPath("movie\\ed.mpg"), Path("tmp/~ve00000001.mpg"));
  // An unknown name comes back unchanged. A loose file comes back as its real path, without a
  // lock.
  EXPECT_EQ(m_.RealPath("nowhere.avi"), "nowhere.avi");
  Save("data/Movie/loose.mpg", Bytes("L"));
  EXPECT_EQ(m_.RealPath("movie\\LOOSE.mpg"), Path("data/Movie/loose.mpg"));

  // Each use is given back; the file goes with the last one.
  m_.ReleaseRealPath("movie\\OP.mpg");
  EXPECT_EQ(m_.Locks().Find("movie\\op.mpg")->UseCount, 1);
  EXPECT_EQ(DeletionQueueCount(), 0);
  m_.ReleaseRealPath("movie\\op.mpg");
  EXPECT_EQ(m_.Locks().Find("movie\\op.mpg"), nullptr);
  EXPECT_EQ(DeletionQueueCount(), 1);
  m_.ReleaseRealPath("movie\\loose.mpg");  // a loose file: nothing to give back
  EXPECT_EQ(m_.Locks().Count(), 1);
  EXPECT_TRUE(fs::exists(p1));
  ProcessDeletionQueue();
  EXPECT_FALSE(fs::exists(p1));
  p1 = m_.RealPath("movie\\op.mpg");  // extracted again under a free number

  // Clearing the locks queues every extracted file still held, here op.mpg and ed.mpg, which makes
  // 2.
  m_.Locks().Clear();
  EXPECT_EQ(DeletionQueueCount(), 2);
  EXPECT_TRUE(fs::exists(p1));
  ProcessDeletionQueue();
  EXPECT_FALSE(fs::exists(p1));
  EXPECT_EQ(DeletionQueueCount(), 0);

  // Without the temp folder, RealPath throws and leaves no lock behind for the failed name.
  fs::remove_all(dir_ / "tmp");
  try {
    m_.RealPath("b.txt");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SJ("作業用ファイルが作れません"));
  }
  EXPECT_EQ(m_.Locks().Count(), 0);
}

// Archive entries come first, in archive order. The loose file is added with the folder case as
// requested. OP.MPG is already listed from an archive and is not repeated.
TEST_F(Manager, ListFolder) {
  Save("data/Movie/loose.mpg", Bytes("L"));
  Save("data/Movie/OP.MPG", Bytes("x"));  // already listed from an archive
  std::vector<std::string> list;
  m_.ListFolder("movie", list);
  EXPECT_EQ(list, (std::vector<std::string>{"Movie\\op.mpg", "Movie\\ed.mpg", "movie\\loose.mpg"}));
}

// Adding cd1's game.dat makes 3 archives. The prompt is answered OK the first time, and disc 2 is
// then found through its install.dat. The first disc's archive is replaced by the second's, so the
// count stays 3.
TEST_F(Manager, RequestDiscAsksUntilTheRightDisc) {
  for (const char* d : {"cd1", "cd2"}) fs::create_directories(dir_ / d);
  Save("cd1/game.dat", WriteBlob({{"d1.txt", Bytes("1")}}, 102));
  Save("cd1/install.dat", Bytes("Game|0"));
  Save("cd2/GAME.DAT", WriteBlob({{"d2.txt", Bytes("2")}}, 102));
  Save("cd2/install.dat", Bytes("Game|1"));
  m_.SetDiscRoots({Path("cd1"), Path("cd2")});
  m_.AddArchive(Path("cd1/game.dat"));
  ASSERT_EQ(m_.ArchiveCount(), 3);

  std::vector<std::string> shown;
  int answers = 0;
  m_.DiscPrompt.Caption = "Title";
  m_.DiscPrompt.ProjectTitle = "Game";
  m_.DiscPrompt.AskOkCancel = [&](const std::string& caption, const std::string& text) {
    EXPECT_EQ(caption, "Title");
    shown.push_back(text);
    return ++answers != 2;  // OK, then Cancel (quit?) answered OK
  };
  m_.DiscPrompt.ReadInstallInfo = [](const std::string& path, std::string& title, int32_t& disc) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    title = s.substr(0, s.find('|'));
    disc = std::stoi(s.substr(s.find('|') + 1));
    return true;
  };
  EXPECT_TRUE(m_.RequestDisc(2));
  EXPECT_EQ(shown, std::vector<std::string>{SJ("ディスク2を入れてから[OK]をクリックしてください")});
  ASSERT_EQ(m_.ArchiveCount(), 3);  // the first disc's archive was removed, the second's added
  EXPECT_TRUE(m_.Exists("d2.txt"));
  EXPECT_FALSE(m_.Exists("d1.txt"));

  // Disc 3 never comes: Cancel, then OK on the quit question.
  bool quit = false;
  answers = 0;
  shown.clear();
  // The message is formatted with the disc number: "%d" becomes 3 and "%%" becomes "%", while "%s"
  // is left as it is. The first answer, Cancel, brings the quit question, which is answered OK.
  // OnQuit runs and RequestDisc returns false.
  m_.DiscPrompt.InsertMessage = "insert %d (100%%) %s";
  m_.DiscPrompt.AskOkCancel = [&](const std::string&, const std::string& text) {
    shown.push_back(text);
    return ++answers == 2;
  };
  m_.DiscPrompt.OnQuit = [&] { quit = true; };
  EXPECT_FALSE(m_.RequestDisc(3));
  EXPECT_TRUE(quit);
  EXPECT_EQ(shown, (std::vector<std::string>{"insert 3 (100%) %s", SJ("終了します")}));
}

}  // namespace
}  // namespace vell
