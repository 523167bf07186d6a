// The saved-game file: names, where it lives, how it is replaced, and what damaged or foreign
// files give.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/safewrite.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/saved/savedata.h"

namespace fs = std::filesystem;
using namespace vell;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Bytes that do not compress.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  return s;
}

// The head of a saved game: version and title.
std::string GameHead(int32_t version, const std::string& title) {
  TMemoryStream m;
  WriteInt(m, version);
  WriteString(m, title);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

TMemoryStream Bytes(const std::string& s) {
  TMemoryStream m;
  m.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
  return m;
}

std::string EntryText(TSaveData& f, const std::string& name) {
  TMemoryStream m;
  f.Read(name, m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_saved_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    SetWriteFaultForTest(nullptr);
    fs::remove_all(dir_);
  }
  std::string SavePath() const { return (dir_ / "save.dat").string(); }
  fs::path dir_;
};

TEST(SaveNames, SlotsStatusAndStoredFiles) {
  EXPECT_EQ(GameEntryName(0), "GAMESAVEDATA0");
  EXPECT_EQ(GameEntryName(12), "GAMESAVEDATA12");
  struct Case { const char* name; int32_t slot; } cases[] = {
      {"GAMESAVEDATA3", 3}, {"gamesavedata12", 12}, {"GAMESAVEDATA", -1}, {"GAMESAVEDATA-1", -1},
      {"GAMESAVEDATA1x", -1}, {"GAMESAVEDATA99999999999", -1}, {"STATUSSAVEDATA", -1}, {"save:GAMESAVEDATA1", -1},
  };
  for (auto& c : cases) EXPECT_EQ(SlotOfEntryName(c.name), c.slot) << c.name;
  EXPECT_TRUE(IsSaveFileName("SAVE:shot.png"));
  EXPECT_FALSE(IsSaveFileName("mem:shot.png"));
}

TEST(SaveNames, TitleBecomesAFolderName) {
  EXPECT_EQ(SanitiseTitle("a/b:c"), "a_b_c");
  EXPECT_EQ(SanitiseTitle("\\/:,;*?\"<>|x"), "___________x");
  // 0x95 0x5C is one character whose second byte is a backslash: it stays.
  const std::string hyou = "\x95\x5C";
  EXPECT_EQ(SanitiseTitle(hyou + "|"), hyou + "_");
}

TEST_F(SaveFileTest, PathRules) {
  TSavePathRules r;
  r.title = "a/b:c";
  r.user_data_root = (dir_ / "userdata").string();
  // With arguments: the data folder.
  r.args = {(dir_ / "data").string()};
  EXPECT_EQ(ComputeSavePath(r), (dir_ / "data" / "save.dat").string());
  // Without: the player's folder when a probe file can be made there (and the probe goes again).
  r.args.clear();
  fs::create_directories(dir_ / "exe");
  r.exe_folder = (dir_ / "exe").string() + "/";
  EXPECT_EQ(ComputeSavePath(r), (dir_ / "exe" / "save.dat").string());
  EXPECT_FALSE(fs::exists(dir_ / "exe" / "save.dat.$$$"));
  // A folder where the probe cannot be made: the per-user folder named by the title, which
  // takes a copy of the player's "save.dat" once.
  fs::create_directories(dir_ / "exe" / "save.dat.$$$");  // open() of a folder fails, even for root
  WriteAll(dir_ / "exe" / "save.dat", "old");
  const fs::path user = dir_ / "userdata" / "vell" / "a_b_c" / "save.dat";
  EXPECT_EQ(ComputeSavePath(r), user.string());
  EXPECT_EQ(ReadAll(user), "old");
  WriteAll(user, "mine");
  EXPECT_EQ(ComputeSavePath(r), user.string());
  EXPECT_EQ(ReadAll(user), "mine") << "an existing per-user file is never overwritten";
  // No folder can be made there: the message.
  WriteAll(dir_ / "blocker", "x");
  r.user_data_root = (dir_ / "blocker").string();
  try {
    ComputeSavePath(r);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SJ("データファイルを作成することができません"));
  }
}

TEST_F(SaveFileTest, TitlesThatNameNoFolderOfTheirOwn) {
  struct Case {
    const char* title;
    const char* folder;  // under the root's "vell/"
    const char* legacy;  // under the root; "" for none
  } cases[] = {
      {"Game", "Game", "Game"}, {"a/b", "a_b", "a_b"}, {"", "_", ""}, {".", "_", ""}, {"..", "_", ""}, {"...", "...", "..."},
  };
  const std::string root = (dir_ / "r").string();
  for (const Case& c : cases) {
    EXPECT_EQ(UserSaveFolder(c.title, root), root + "/vell/" + c.folder + "/") << c.title;
    EXPECT_EQ(LegacyUserSaveFolder(c.title, root), *c.legacy ? root + "/" + c.legacy + "/" : std::string()) << c.title;
  }
}

TEST_F(SaveFileTest, SavesOfTheEarlierPerUserFolderMoveOnce) {
  TSavePathRules r;
  r.title = "T";
  r.user_data_root = (dir_ / "share").string();
  fs::create_directories(dir_ / "exe" / "save.dat.$$$");  // the player's folder cannot be written
  r.exe_folder = (dir_ / "exe").string() + "/";
  const fs::path old = dir_ / "share" / "T", user = dir_ / "share" / "vell" / "T";
  fs::create_directories(old);
  WriteAll(old / "save.dat", "played");
  WriteAll(old / "save.dat.1", "before");
  WriteAll(dir_ / "exe" / "save.dat", "beside the player");
  EXPECT_EQ(ComputeSavePath(r), (user / "save.dat").string());
  EXPECT_EQ(ReadAll(user / "save.dat"), "played") << "the per-user saves win over the player's folder's";
  EXPECT_EQ(ReadAll(user / "save.dat.1"), "before");
  EXPECT_FALSE(fs::exists(old)) << "moved, and the emptied folder gone";
  // Once there, a file that shows up in the old place again is left alone: nothing is lost.
  fs::create_directories(old);
  WriteAll(old / "save.dat", "stray");
  EXPECT_EQ(ComputeSavePath(r), (user / "save.dat").string());
  EXPECT_EQ(ReadAll(user / "save.dat"), "played");
  EXPECT_EQ(ReadAll(old / "save.dat"), "stray");
  // A folder of the old place holding other things keeps them; only the saved games move.
  fs::remove_all(dir_ / "share");
  fs::create_directories(old);
  WriteAll(old / "save.dat", "played");
  WriteAll(old / "notes.txt", "other");
  fs::create_directories(user);
  WriteAll(user / "save.dat.broken", "kept aside");
  WriteAll(old / "save.dat.broken", "older damage");
  EXPECT_EQ(ComputeSavePath(r), (user / "save.dat").string());
  EXPECT_EQ(ReadAll(user / "save.dat"), "played");
  EXPECT_EQ(ReadAll(user / "save.dat.broken"), "kept aside") << "never put over a file already there";
  EXPECT_EQ(ReadAll(old / "save.dat.broken"), "older damage");
  EXPECT_EQ(ReadAll(old / "notes.txt"), "other");
}

TEST_F(SaveFileTest, AFolderNobodyMayWriteIsPassedOverEvenByRoot) {
  TSavePathRules r;
  r.title = "T";
  r.user_data_root = (dir_ / "share").string();
  const fs::path data = dir_ / "data";
  fs::create_directories(data);
  WriteAll(data / "save.dat", "saved");
  fs::permissions(data, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  r.args = {data.string()};
  std::string unwritable;
  const fs::path user = dir_ / "share" / "vell" / "T" / "save.dat";
  EXPECT_EQ(ComputeSavePath(r, &unwritable), user.string());
  EXPECT_EQ(unwritable, data.string() + "/");
  EXPECT_EQ(ReadAll(user), "saved");
  fs::permissions(data, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(SaveFileTest, ReplaceKeepsOrderAndPutsTheNewEntryLast) {
  TSaveData f(SavePath());
  f.Replace("GAMESAVEDATA0", Bytes("zero"));
  f.Replace("STATUSSAVEDATA", Bytes("status"));
  f.Replace("GAMESAVEDATA12", Bytes("twelve"));
  f.Replace("gamesavedata0", Bytes("zero again"));
  TSaveData g(SavePath());
  g.Open();
  EXPECT_FALSE(g.Broken());
  EXPECT_EQ(g.EntryNames(), (std::vector<std::string>{"STATUSSAVEDATA", "GAMESAVEDATA12", "gamesavedata0"}));
  EXPECT_EQ(EntryText(g, "GAMESAVEDATA0"), "zero again");
  EXPECT_EQ(EntryText(g, "GAMESAVEDATA12"), "twelve");
  EXPECT_FALSE(fs::exists(SavePath() + ".new"));
  // The file is an ordinary archive of the format (version 102).
  std::string raw = ReadAll(SavePath());
  ASSERT_GE(raw.size(), 6u);
  EXPECT_EQ(raw.substr(0, 2), "vf");
  EXPECT_EQ(raw[2], 102);
}

TEST_F(SaveFileTest, AFailedWriteLeavesTheOldFile) {
  TSaveData f(SavePath());
  f.Replace("GAMESAVEDATA1", Bytes("first"));
  const std::string before = ReadAll(SavePath());
  // The disk fills up part way through the new file.
  SetWriteFaultForTest([](int64_t written) { return written > 0 ? ENOSPC : 0; });
  EXPECT_THROW(f.Replace("GAMESAVEDATA2", Bytes(Noise(200000, 1))), Exception);
  SetWriteFaultForTest([](int64_t) { return ENOSPC; });
  EXPECT_THROW(f.Replace("GAMESAVEDATA2", Bytes("small")), Exception);
  SetWriteFaultForTest(nullptr);
  EXPECT_TRUE(ReadAll(SavePath()) == before);
  EXPECT_FALSE(fs::exists(SavePath() + ".new"));
  f.Replace("GAMESAVEDATA2", Bytes("second"));
  TSaveData g(SavePath());
  g.Open();
  EXPECT_EQ(EntryText(g, "GAMESAVEDATA1"), "first");
  EXPECT_EQ(EntryText(g, "GAMESAVEDATA2"), "second");
}

TEST_F(SaveFileTest, AFullTmpfs) {
  // A real full disk where we may mount one (root); the injected fault covers the rest.
  fs::path mnt = dir_ / "small";
  fs::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string path = (mnt / "save.dat").string();
  TSaveData f(path);
  f.Replace("GAMESAVEDATA1", Bytes("first"));
  const std::string before = ReadAll(path);
  EXPECT_THROW(f.Replace("GAMESAVEDATA2", Bytes(Noise(100 * 1024, 2))), Exception);
  EXPECT_TRUE(ReadAll(path) == before);
  EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST_F(SaveFileTest, DamagedEntryIsUnusableAndTheOthersStay) {
  TSaveData f(SavePath());
  f.Replace("GAMESAVEDATA1", Bytes(GameHead(145, "one") + Noise(4000, 3)));
  f.Replace("GAMESAVEDATA2", Bytes(GameHead(145, "two")));
  f.Replace("STATUSSAVEDATA", Bytes("Status103"));
  // Damage the middle of the file: the first entry's stored bytes fill most of it.
  std::string raw = ReadAll(SavePath());
  size_t at = raw.size() / 2;
  raw[at] = static_cast<char>(raw[at] ^ 0x5A);
  raw[at + 1] = static_cast<char>(raw[at + 1] ^ 0x33);
  WriteAll(SavePath(), raw);
  TSaveData g(SavePath());
  g.Open();
  ASSERT_FALSE(g.Broken());
  auto list = g.List();
  int unreadable = 0;
  for (auto& e : list) unreadable += e.readable ? 0 : 1;
  ASSERT_EQ(unreadable, 1);
  EXPECT_FALSE(list[0].readable) << "the damaged bytes lie in the first entry";
  EXPECT_EQ(list[1].title, "two");
  EXPECT_EQ(list[1].version, 145);
  EXPECT_EQ(list[2].version, 103);
  // Saving another slot carries the damaged entry over byte for byte: it keeps saying so.
  g.Replace("GAMESAVEDATA3", Bytes(GameHead(145, "three")));
  EXPECT_FALSE(fs::exists(SavePath() + ".broken"));
  TSaveData h(SavePath());
  h.Open();
  EXPECT_EQ(h.EntryNames(), (std::vector<std::string>{"GAMESAVEDATA1", "GAMESAVEDATA2", "STATUSSAVEDATA", "GAMESAVEDATA3"}));
  auto again = h.List();
  ASSERT_EQ(again.size(), 4u);
  EXPECT_FALSE(again[0].readable);
  EXPECT_TRUE(again[1].readable && again[2].readable && again[3].readable);
  EXPECT_NE(ReadAll(SavePath()).find(raw.substr(at - 20, 40)), std::string::npos) << "the damaged bytes travel as they are";
}

TEST_F(SaveFileTest, TruncatedOrForeignFiles) {
  TSaveData f(SavePath());
  f.Replace("GAMESAVEDATA1", Bytes("first"));
  const std::string good = ReadAll(SavePath());
  std::vector<std::string> bad = {good.substr(0, good.size() / 2), good.substr(0, 5), "", "PK\x03\x04 not ours",
                                  std::string(1000, '\xFF')};
  for (size_t i = 0; i < bad.size(); ++i) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteAll(SavePath(), bad[i]);
    TSaveData g(SavePath());
    g.Open();
    bool usable = !g.Broken();
    for (auto& e : g.List()) usable = usable && e.readable;
    EXPECT_FALSE(usable) << "case " << i;
    // A save over it writes a good file and keeps the old one aside.
    g.Replace("GAMESAVEDATA2", Bytes("two"));
    TSaveData h(SavePath());
    h.Open();
    EXPECT_FALSE(h.Broken());
    EXPECT_EQ(EntryText(h, "GAMESAVEDATA2"), "two");
    EXPECT_TRUE(ReadAll(SavePath() + ".broken") == bad[i]) << "case " << i;
  }
}

TEST(SaveParts, EmptyFormsReadBack) {
  TMemoryStream m;
  WriteEmptyHistoryFormats(m);
  WriteEmptyReadMarks(m);
  WriteEmptyTables(m, true);
  WriteEmptyTables(m, false);
  m.SetPosition(0);
  SkipHistoryFormats(m, kGameSaveVersion);
  SkipReadMarks(m);
  SkipTables(m, true);
  SkipTables(m, false);
  EXPECT_EQ(m.Position(), m.Size());
}

TEST(SaveParts, OldHistoryRecordsAreReadOver) {
  // A revision 130 history record (the single-history form): one list entry, one history page
  // with one block.
  TMemoryStream m;
  WriteInt(m, 1);
  WriteString(m, "p.vsb");
  for (int v : {3, 0, 100, 50}) WriteInt(m, v);
  WriteString(m, "pend.vsb");
  for (int v : {1, 2, 3, 4}) WriteInt(m, v);
  WriteString(m, "box");
  for (int i = 0; i < 9; ++i) WriteInt(m, i);
  WriteInt(m, 1);  // pages
  WriteInt(m, 1);  // blocks
  WriteString(m, "p.vsb");
  for (int v : {3, 0, 10, 20}) WriteInt(m, v);
  WriteString(m, "vars");
  WriteInt(m, 20);
  WriteString(m, "pending vars");
  WriteInt(m, 0x12345678);  // what follows
  m.SetPosition(0);
  SkipHistoryRecord(m, 130);
  EXPECT_EQ(ReadInt(m), 0x12345678);
  // Truncated anywhere: an error, never a read past the end.
  for (int64_t cut = 0; cut < m.Size() - 4; cut += 3) {
    TMemoryStream t;
    t.WriteBuffer(m.Memory(), cut);
    t.SetPosition(0);
    EXPECT_THROW(SkipHistoryRecord(t, 130), EReadError) << cut;
  }
}

TEST(SaveIndex, FoundOnlyWhenConsistent) {
  TMemoryStream m;
  WriteInt(m, kGameSaveVersion);
  TGameSaveIndex ix;
  ix.objects = 4, ix.history = 4, ix.callman = 4, ix.variables = 4, ix.tables = 4, ix.end = 4;
  ix.Write(m);
  TGameSaveIndex back;
  EXPECT_TRUE(back.Read(m));
  EXPECT_EQ(back.variables, 4);
  m.Memory()[4] = 9;  // objects beyond end
  EXPECT_FALSE(back.Read(m));
  TMemoryStream none;
  WriteInt(none, 145);
  EXPECT_FALSE(back.Read(none));
}

}  // namespace
