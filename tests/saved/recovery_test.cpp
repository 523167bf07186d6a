// Damaged saved-game files give back what can still be found, the previous generation kept
// beside the file stands in for the rest, and a read-only data folder sends the file to the
// per-user folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/safewrite.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/saved/savedata.h"

namespace fs = std::filesystem;
using namespace vell;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Bytes that do not compress, so that every entry takes a span of its own in the file.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  return s;
}

TMemoryStream Bytes(const std::string& s) {
  TMemoryStream m;
  m.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
  return m;
}

using Names = std::set<std::string>;

// The entries that read back whole, with their data.
std::map<std::string, std::string> Readable(TSaveData& f) {
  std::map<std::string, std::string> out;
  for (const std::string& name : f.EntryNames()) {
    TMemoryStream m;
    try {
      f.Read(name, m);
    } catch (const Exception&) {
      continue;
    }
    out[name] = std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }
  return out;
}

Names Keys(const std::map<std::string, std::string>& m) {
  Names n;
  for (auto& [k, v] : m) n.insert(k);
  return n;
}

Names Set(const std::vector<std::string>& v) { return Names(v.begin(), v.end()); }

class SaveRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_recovery_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    SetWriteFaultForTest(nullptr);
    fs::remove_all(dir_);
  }
  std::string SavePath() const { return (dir_ / "save.dat").string(); }
  std::string Previous() const { return SavePath() + ".1"; }
  // Three slots and the status, in this order, each with data of its own.
  std::string Build(uint32_t seed) {
    TSaveData f(SavePath());
    for (const char* name : {"GAMESAVEDATA0", "GAMESAVEDATA1", "GAMESAVEDATA2", "STATUSSAVEDATA"})
      f.Replace(name, Bytes(std::string(name) + Noise(3000, seed++)));
    return ReadAll(SavePath());
  }
  fs::path dir_;
};

// Where each entry's stored bytes lie, and where the directory's offsets are.
struct Layout {
  std::map<std::string, std::pair<uint64_t, uint64_t>> spans;
  uint64_t data_start = 0;
};

Layout LayoutOf(const std::string& raw) {
  TVrFileCollection a;
  a.OpenMemory(std::make_shared<std::vector<uint8_t>>(raw.begin(), raw.end()));
  Layout l;
  l.data_start = UINT64_MAX;
  for (int32_t i = 0; i < a.EntryCount(); ++i) {
    l.spans[a.Item(i)->Name()] = {a.Item(i)->Offset, a.Item(i)->Size};
    l.data_start = std::min(l.data_start, a.Item(i)->Offset);
  }
  return l;
}

// The offsets table follows the magic, the version, the count and the names.
size_t OffsetOfOffsets(const std::string& raw) {
  size_t at = 10;
  for (int i = 0; i < 4; ++i) {
    uint32_t len = static_cast<uint8_t>(raw[at]) | static_cast<uint8_t>(raw[at + 1]) << 8;
    at += 4 + len;
  }
  return at;
}

TEST_F(SaveRecovery, DamagedFilesGiveTheEntriesThatCanStillBeFound) {
  const std::string good = Build(1);
  const Layout l = LayoutOf(good);
  auto flip = [](std::string& s, uint64_t at, uint8_t x) { s[at] = static_cast<char>(s[at] ^ x); };
  const auto& slot1 = l.spans.at("GAMESAVEDATA1");
  const auto& status = l.spans.at("STATUSSAVEDATA");
  const Names all = {"GAMESAVEDATA0", "GAMESAVEDATA1", "GAMESAVEDATA2", "STATUSSAVEDATA"};
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    bool broken, salvaged;
    Names readable, lost;
  } cases[] = {
      {"one byte cut", [](std::string& s) { s.pop_back(); }, false, true,
       {"GAMESAVEDATA0", "GAMESAVEDATA1", "GAMESAVEDATA2"}, {"STATUSSAVEDATA"}},
      {"cut in slot 1", [&](std::string& s) { s.resize(slot1.first + slot1.second / 2); }, false, true,
       {"GAMESAVEDATA0"}, {"GAMESAVEDATA1", "GAMESAVEDATA2", "STATUSSAVEDATA"}},
      {"cut after the directory", [&](std::string& s) { s.resize(l.data_start); }, false, true, {}, all},
      {"cut in the directory", [&](std::string& s) { s.resize(l.data_start - 3); }, true, false, {}, {}},
      {"a damaged slot", [&](std::string& s) { flip(s, slot1.first + slot1.second / 2, 0x55); }, false, false,
       {"GAMESAVEDATA0", "GAMESAVEDATA2", "STATUSSAVEDATA"}, {}},
      {"a damaged status", [&](std::string& s) { flip(s, status.first + 10, 0x01); }, false, false,
       {"GAMESAVEDATA0", "GAMESAVEDATA1", "GAMESAVEDATA2"}, {}},
      {"an offset overwritten", [&](std::string& s) { flip(s, OffsetOfOffsets(s) + 8 + 6, 0x40); }, false, true,
       {"GAMESAVEDATA2", "STATUSSAVEDATA"}, {"GAMESAVEDATA0", "GAMESAVEDATA1"}},
      {"garbage", [](std::string& s) { s = Noise(s.size(), 99); }, true, false, {}, {}},
      {"garbage after the magic", [](std::string& s) { s = s.substr(0, 6) + Noise(s.size() - 6, 7); }, true, false, {}, {}},
      {"another kind of file", [](std::string& s) { s = "PK\x03\x04" + s.substr(4); }, true, false, {}, {}},
      {"empty", [](std::string& s) { s.clear(); }, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string raw = good;
    c.damage(raw);
    WriteAll(SavePath(), raw);
    TSaveData f(SavePath());
    f.Open();
    EXPECT_EQ(f.Broken(), c.broken);
    EXPECT_EQ(f.Salvaged(), c.salvaged);
    auto found = Readable(f);
    EXPECT_EQ(Keys(found), c.readable);
    EXPECT_EQ(Set(f.Lost()), c.lost);
    for (auto& [name, data] : found) EXPECT_EQ(data.substr(0, name.size()), name) << "an entry read as another";
    // A save over it keeps the damaged file aside when anything of it is gone, and the new file
    // holds what was found and the new entry.
    fs::remove(SavePath() + ".broken");
    f.Replace("GAMESAVEDATA7", Bytes("seven"));
    const bool gone = c.broken || c.salvaged;
    EXPECT_EQ(fs::exists(SavePath() + ".broken"), gone);
    if (gone) {
      EXPECT_TRUE(ReadAll(SavePath() + ".broken") == raw);
    }
    TSaveData g(SavePath());
    g.Open();
    EXPECT_FALSE(g.Broken() || g.Salvaged());
    Names after = c.readable;
    after.insert("GAMESAVEDATA7");
    EXPECT_EQ(Keys(Readable(g)), after);
  }
}

TEST_F(SaveRecovery, EveryRewriteKeepsThePreviousGeneration) {
  TSaveData f(SavePath());
  f.Replace("GAMESAVEDATA1", Bytes("one"));
  EXPECT_FALSE(fs::exists(Previous())) << "nothing was replaced";
  std::string before = ReadAll(SavePath());
  for (const char* name : {"STATUSSAVEDATA", "GAMESAVEDATA2", "GAMESAVEDATA1"}) {
    f.Replace(name, Bytes(std::string("new ") + name));
    EXPECT_TRUE(ReadAll(Previous()) == before) << name;
    EXPECT_FALSE(fs::exists(Previous() + ".new"));
    before = ReadAll(SavePath());
  }
  // A write that fails leaves both generations as they were.
  const std::string older = ReadAll(Previous());
  SetWriteFaultForTest([](int64_t written) { return written > 0 ? ENOSPC : 0; });
  EXPECT_THROW(f.Replace("GAMESAVEDATA3", Bytes(Noise(200000, 5))), Exception);
  SetWriteFaultForTest(nullptr);
  EXPECT_TRUE(ReadAll(SavePath()) == before);
  EXPECT_TRUE(ReadAll(Previous()) == older);
  // The previous generation is a file of its own: the next rewrite leaves it whole.
  f.Replace("GAMESAVEDATA3", Bytes("three"));
  EXPECT_TRUE(ReadAll(Previous()) == before);
  TSaveData p(Previous());
  p.Open();
  EXPECT_EQ(Keys(Readable(p)), (Names{"GAMESAVEDATA1", "GAMESAVEDATA2", "STATUSSAVEDATA"}));
}

TEST_F(SaveRecovery, ThePreviousGenerationStandsInForWhatIsLost) {
  // The previous generation has every entry; the current one adds slot 3 and a newer status.
  Build(1);
  TSaveData w(SavePath());
  w.Replace("GAMESAVEDATA3", Bytes("GAMESAVEDATA3 three"));
  w.Replace("STATUSSAVEDATA", Bytes("STATUSSAVEDATA newest"));
  const std::string current = ReadAll(SavePath()), previous = ReadAll(Previous());
  const Layout l = LayoutOf(current);
  const auto& slot1 = l.spans.at("GAMESAVEDATA1");
  std::map<std::string, std::string> old;
  {
    TSaveData p(Previous());
    p.Open();
    old = Readable(p);
  }
  struct Case {
    const char* what;
    std::function<void(std::string& cur, std::string& prev)> damage;
    Names from_previous, lost;
  } cases[] = {
      {"sound", [](std::string&, std::string&) {}, {}, {}},
      {"one byte cut: the status comes back older", [](std::string& c, std::string&) { c.pop_back(); },
       {"STATUSSAVEDATA"}, {}},
      {"a damaged slot", [&](std::string& c, std::string&) { c[slot1.first + 5] ^= 0x20; }, {"GAMESAVEDATA1"}, {}},
      {"garbage: everything the previous one has",
       [](std::string& c, std::string&) { c = Noise(c.size(), 3); },
       {"GAMESAVEDATA0", "GAMESAVEDATA1", "GAMESAVEDATA2", "GAMESAVEDATA3", "STATUSSAVEDATA"}, {}},
      {"cut after slot 0, no previous generation", [&](std::string& c, std::string& p) {
         c.resize(slot1.first + 1);
         p.clear();
       }, {}, {"GAMESAVEDATA1", "GAMESAVEDATA2", "GAMESAVEDATA3", "STATUSSAVEDATA"}},
      {"both damaged", [&](std::string& c, std::string& p) {
         c.resize(slot1.first + 1);
         p = p.substr(0, p.size() - 1);
       }, {"GAMESAVEDATA1", "GAMESAVEDATA2", "STATUSSAVEDATA"}, {"GAMESAVEDATA3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cur = current, prev = previous;
    c.damage(cur, prev);
    WriteAll(SavePath(), cur);
    fs::remove(Previous());
    if (!prev.empty()) WriteAll(Previous(), prev);
    fs::remove(SavePath() + ".broken");
    TSaveData f(SavePath());
    f.UsePreviousGeneration(true);
    f.Open();
    EXPECT_EQ(Set(f.FromPrevious()), c.from_previous);
    EXPECT_EQ(Set(f.Lost()), c.lost);
    EXPECT_EQ(f.Recovered(), cur != current);
    auto found = Readable(f);
    for (const std::string& name : c.from_previous) EXPECT_EQ(found[name], old[name]) << name;
    for (auto& [name, data] : found) EXPECT_EQ(data.substr(0, name.size()), name);
    // Saving writes what was recovered; the damaged file goes aside, the previous generation
    // stays as it was.
    f.Replace("GAMESAVEDATA9", Bytes("GAMESAVEDATA9 nine"));
    EXPECT_EQ(fs::exists(SavePath() + ".broken"), cur != current);
    if (cur != current) {
      EXPECT_TRUE(ReadAll(SavePath() + ".broken") == cur);
      EXPECT_EQ(fs::exists(Previous()), !prev.empty());
      if (!prev.empty()) {
        EXPECT_TRUE(ReadAll(Previous()) == prev);
      }
    } else {
      EXPECT_TRUE(ReadAll(Previous()) == cur);
    }
    TSaveData g(SavePath());
    g.Open();
    auto after = Readable(g);
    found["GAMESAVEDATA9"] = "GAMESAVEDATA9 nine";
    EXPECT_EQ(after, found);
  }
}

// A damaged file that cannot be copied aside (it cannot be read, or the copy cannot be made) is
// never written over: the save fails and the file stays for a later recovery.
TEST_F(SaveRecovery, ADamagedFileThatCannotBeKeptAsideIsNeverWrittenOver) {
  const std::string damaged = Noise(300, 5);
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // false: the case cannot be set up here
  } cases[] = {
      {"the copy cannot be made",
       [&] {
         fs::create_symlink(dir_ / "no" / "such" / "folder", SavePath() + ".broken");
         return true;
       }},
      {"the file cannot be read",
       [&] {
         fs::permissions(SavePath(), fs::perms::none);
         return geteuid() != 0;  // root reads it anyway
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(SavePath() + ".broken");
    WriteAll(SavePath(), damaged);
    if (!c.prepare()) {
      fs::permissions(SavePath(), fs::perms::owner_all);
      continue;
    }
    TSaveData f(SavePath());
    f.Open();
    EXPECT_TRUE(f.Broken());
    EXPECT_THROW(f.Replace("GAMESAVEDATA1", Bytes("one")), Exception);
    fs::permissions(SavePath(), fs::perms::owner_all);
    EXPECT_TRUE(ReadAll(SavePath()) == damaged) << "the old bytes are still there";
    EXPECT_FALSE(fs::exists(Previous()));
  }
}

TEST_F(SaveRecovery, AMissingFileIsAFreshStart) {
  Build(1);
  fs::remove(SavePath());
  TSaveData f(SavePath());
  f.UsePreviousGeneration(true);
  f.Open();
  EXPECT_TRUE(f.EntryNames().empty()) << "a file removed on purpose does not come back";
  EXPECT_FALSE(f.Recovered());
}

TEST_F(SaveRecovery, AReadOnlyDataFolderSavesInThePerUserFolder) {
  TSavePathRules r;
  r.title = "t";
  r.user_data_root = (dir_ / "user").string();
  const fs::path data = dir_ / "data";
  fs::create_directories(data / "save.dat.$$$");  // no probe file can be made there, even as root
  WriteAll(data / "save.dat", "saved");
  WriteAll(data / "save.dat.1", "older");
  r.args = {data.string()};
  std::string unwritable;
  const fs::path user = dir_ / "user" / "vell" / "t" / "save.dat";
  EXPECT_EQ(ComputeSavePath(r, &unwritable), user.string());
  EXPECT_EQ(unwritable, data.string() + "/");
  EXPECT_EQ(ReadAll(user), "saved") << "nothing saved is left behind";
  EXPECT_EQ(ReadAll(user.string() + ".1"), "older");
  WriteAll(user, "mine");
  EXPECT_EQ(ComputeSavePath(r), user.string());
  EXPECT_EQ(ReadAll(user), "mine") << "the per-user file is never overwritten";
  // A writable data folder keeps the file; a missing one is left to the caller.
  fs::remove_all(data / "save.dat.$$$");
  unwritable.clear();
  EXPECT_EQ(ComputeSavePath(r, &unwritable), (data / "save.dat").string());
  EXPECT_TRUE(unwritable.empty());
  r.args = {(dir_ / "nowhere").string()};
  EXPECT_EQ(ComputeSavePath(r, &unwritable), (dir_ / "nowhere" / "save.dat").string());
  EXPECT_TRUE(unwritable.empty());
}

// A data folder inside the installation's data folder is written by nobody, not even by whoever
// may write there (root, the folder's owner): its saved games are per user.
TEST_F(SaveRecovery, TheInstallationsDataIsNeverWritten) {
  const fs::path prefix = dir_ / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "vell" / "demo");
  fs::create_directories(dir_ / "games" / "demo");
  fs::create_directories(dir_ / "sharefolder");
  fs::create_symlink(prefix / "share" / "vell" / "demo", dir_ / "link");
  const fs::path user = dir_ / "user" / "vell" / "t" / "save.dat";
  struct Case {
    std::string exe, data;
    bool per_user;
  } cases[] = {
      {(prefix / "bin").string() + "/", (prefix / "share" / "vell" / "demo").string(), true},
      {(prefix / "bin").string(), (prefix / "share" / "vell" / "demo").string() + "/", true},
      {(prefix / "bin").string() + "/", (prefix / "share").string(), true},
      {(prefix / "bin").string() + "/", (prefix / "bin" / ".." / "share" / "vell" / "demo").string(), true},
      {(prefix / "bin").string() + "/", (dir_ / "link").string(), true},  // named through a link
      // Elsewhere, or a player that is not in an installation's bin folder, writes as usual.
      {(prefix / "bin").string() + "/", (dir_ / "games" / "demo").string(), false},
      {(prefix / "bin").string() + "/", (dir_ / "sharefolder").string(), false},
      {(dir_ / "games" / "demo").string() + "/", (prefix / "share" / "vell" / "demo").string(), false},
      {(prefix / "share" / "vell").string() + "/", (prefix / "share" / "vell" / "demo").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe + " plays " + c.data);
    TSavePathRules r;
    r.title = "t";
    r.user_data_root = (dir_ / "user").string();
    r.exe_folder = c.exe;
    r.args = {c.data};
    std::string unwritable;
    const std::string path = ComputeSavePath(r, &unwritable);
    EXPECT_EQ(InsideInstalledData(c.data, c.exe), c.per_user);
    if (c.per_user) {
      EXPECT_EQ(path, user.string());
      EXPECT_TRUE(unwritable.empty()) << "the usual place for it, not a folder that failed";
    } else {
      EXPECT_EQ(fs::path(path), fs::path(c.data + "/") / "save.dat");
    }
  }
}

}  // namespace
