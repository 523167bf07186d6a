// The installer's procedures on small archives made here: merge, verification, copy, records,
// shortcuts and removal.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/hostfs.h"
#include "common/safewrite.h"
#include "common/userpaths.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "installer/procs.h"
#include "installer/start.h"

using namespace vell;
using namespace vell::inst;
namespace fs = std::filesystem;

namespace {

// One archive entry as WriteArchive stores it.
struct TEntry {
  std::string name;  // Shift-JIS
  std::string data;
  int32_t time = 0x52A10000;  // 2021-05-01
  // Written as ChecksumOfUncompressed 1. The tests below show such entries left out of merges and
  // extracted as files.
  bool loose = false;
};

// Builds an archive of memory entries with the given timestamps and flags. ASSERT in a void helper
// ends only this function, so the calling test goes on after a failed write.
void WriteArchive(const fs::path& path, const std::vector<TEntry>& entries) {
  TVrFileCollection a;
  for (const TEntry& e : entries) {
    TVrFile* f = a.AddMemoryEntry(e.name);
    f->Memory->WriteBuffer(e.data.data(), static_cast<int64_t>(e.data.size()));
    f->Timestamp = e.time;
    f->ChecksumOfUncompressed = e.loose ? 1 : 0;
  }
  TLargeFileStream out(path.string(), TLargeFileStream::fmCreate);
  ASSERT_TRUE(a.Write(out));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // next used.
  std::ofstream(p, std::ios::binary) << s;
}

// An entry's data through the archive as the player opens an installed "game.dat".
std::string EntryText(const fs::path& data, const std::string& name) {
  TVrFileCollection a;
  a.OpenFile(data.string());
  TMemoryStream m;
  // Found by name. A test below reads "B\\C.TXT" back from an entry stored as "b\\c.txt".
  a.ReadEntry(name, m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Key store held in one map whose keys are "key|name". The tests read keys_.values directly.
class TMemoryKeys : public IInstallKeyStore {
 public:
  bool ReadString(const std::string& key, const std::string& name, std::string& out) override {
    auto it = values.find(key + "|" + name);
    if (it == values.end()) return false;
    out = it->second;
    return true;
  }
  void WriteString(const std::string& key, const std::string& name, const std::string& value) override {
    values[key + "|" + name] = value;
  }
  // Removes every value under the key. Matching on key + "|" means "A" does not remove "AB|x".
  // Returns whether anything was removed.
  bool DeleteKey(const std::string& key) override {
    bool any = false;
    for (auto it = values.begin(); it != values.end();)
      if (it->first.compare(0, key.size() + 1, key + "|") == 0) {
        it = values.erase(it);
        any = true;
      } else {
        ++it;
      }
    return any;
  }
  bool KeyIsEmpty(const std::string&) override { return true; }
  std::map<std::string, std::string> values;
};

// Answers as told and records what it was asked.
class TScriptUi : public IInstallUi {
 public:
  void Status(const std::string&) override {}
  void Caption(const std::string&) override {}
  // Records each reported name. With abort_after = 10, the 11th call sets aborted, and later
  // Aborted() calls return true.
  void Progress(int32_t, int32_t, const std::string& name, int64_t copied) override {
    names.push_back(name);
    last_copied = copied;
    if (abort_after >= 0 && static_cast<int>(names.size()) > abort_after) aborted = true;
  }
  bool Aborted() override { return aborted; }
  // Converted to UTF-8 so the tests can compare with plain literals.
  bool AskYesNo(const std::string& text) override {
    questions.push_back(SjisToUtf8(text));
    return yes;
  }
  // Answers with the path stored for that medium number, but only if the installer's is_medium
  // check accepts it; otherwise returns an empty string.
  std::string AskMedium(int32_t number, const std::string& q,
                        const std::function<bool(const std::string&)>& is_medium) override {
    questions.push_back(SjisToUtf8(q));
    auto it = media.find(number);
    if (it != media.end() && is_medium(it->second)) return it->second;
    return std::string();
  }
  std::vector<std::string> names, questions;
  std::map<int, std::string> media;
  int abort_after = -1;
  bool aborted = false, yes = true;
  int64_t last_copied = 0;
};

class InstallerTest : public ::testing::Test {
 protected:
  // The folder is named after the process and the test and is cleared first, so leftovers from an
  // earlier run don't count.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_inst_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Points the desktop's folders and key store at this test's folder and the in-memory keys.
    desktop_.DataHome = (dir_ / "data").string();
    desktop_.ConfigHome = (dir_ / "config").string();
    desktop_.SaveRoot = (dir_ / "saves").string();
    desktop_.Keys = &keys_;
  }
  void TearDown() override {
    // Clears the write-fault hook even when a test failed with it still set, so the next test is
    // not affected.
    SetWriteFaultForTest(nullptr);
    fs::remove_all(dir_);
  }
  // A medium folder: install.dat and game.dat (and loose files).
  fs::path Medium(const std::string& name, const TVellInstallSet& set, const std::vector<TEntry>& entries) {
    fs::path m = dir_ / name;
    fs::create_directories(m);
    set.SaveToFile((m / "install.dat").string());
    WriteArchive(m / "game.dat", entries);
    return m;
  }
  TVellInstallSet Settings(int32_t disc = 0, int32_t discs = 1) {
    TVellInstallSet s;
    s.Title = SJ("テスト");
    s.RegistryKey = "Vell\\Test";
    s.ProgramFile = "VellPlayer";
    // DiscNumber counts from 0: the second medium is Settings(1, 2), yet the UI is asked for
    // medium 2.
    s.DiscNumber = disc;
    s.SetDiscCount(discs);
    return s;
  }
  TResult Install(const fs::path& medium, TScriptUi& ui, TCopyOptions o = TCopyOptions()) {
    TInstallSource src;
    std::string error;
    EXPECT_TRUE(OpenSource("", medium.string(), src, error)) << error;
    // Ends with "/"; the recorded InstallPath keeps this slash.
    o.Destination = (dir_ / "inst").string() + "/";
    o.SourceFolder = src.Folder;
    o.PlayerPath = "/opt/vell/VellPlayer";
    o.InstallerPath = Installer();
    return CopyGame(src, o, desktop_, ui);
  }
  // An installer: its program, then an archive appended behind the trailer.
  std::string Installer() {
    const fs::path p = dir_ / "setup";
    // Made once per test folder and reused by every Install call.
    if (!fs::exists(p)) {
      TVrFileCollection a;
      a.AddMemoryEntry("x")->Memory->WriteBuffer("data", 4);
      TFileStream f(p.string(), TFileStream::fmCreate);
      f.WriteBuffer(kSetupProgram.data(), static_cast<int64_t>(kSetupProgram.size()));
      a.Write(f);
      // The trailer comes last: the program's length, then two marker bytes. The removal program
      // written later equals the program part alone.
      WriteInt(f, static_cast<int32_t>(kSetupProgram.size()));
      f.WriteBuffer("ve", 2);
    }
    return p.string();
  }
  const std::string kSetupProgram = "#!installer program\n";
  fs::path dir_;
  TMemoryKeys keys_;
  TDesktop desktop_;
};

}  // namespace

// ---------------------------------------------------------------- merge and verification

TEST_F(InstallerTest, MergeIntoAnEmptyFolderWritesDataAndDirectoryApart) {
  // A small entry, one over 64 KiB in a subfolder, and a loose entry.
  WriteArchive(dir_ / "src.dat", {{"a.txt", "alpha"}, {"b\\c.txt", std::string(70000, 'c')}, {"loose.exe", "x", 0, true}});
  TVrFileCollection src;
  src.OpenFile((dir_ / "src.dat").string());
  // Merging into a game.dat that doesn't exist yet. Null callbacks mean no progress reports and no
  // cancel flag.
  EXPECT_TRUE(MergeArchive((dir_ / "game.dat").string(), src, nullptr, nullptr));
  // The directory goes to its own file next to the data.
  EXPECT_TRUE(fs::exists(dir_ / "game.ext"));
  EXPECT_EQ(EntryText(dir_ / "game.dat", "a.txt"), "alpha");
  EXPECT_EQ(EntryText(dir_ / "game.dat", "B\\C.TXT"), std::string(70000, 'c'));
  TVrFileCollection installed;
  installed.OpenFile((dir_ / "game.dat").string());
  EXPECT_EQ(installed.IndexOf("loose.exe"), -1) << "loose files are not merged";
  EXPECT_TRUE(VerifyArchive(installed));
  // Every entry's checksum holds, also those no look-up finds (as a check of all entries sees it).
  for (int32_t i = 0; i < installed.EntryCount(); ++i)
    EXPECT_TRUE(installed.VerifyEntry(*installed.Item(i))) << installed.Item(i)->Name();
  // Merging the same again adds nothing and leaves the files as they were.
  const std::string before = ReadFile(dir_ / "game.ext");
  // Returns false when nothing was added, and the directory file stays byte for byte the same.
  EXPECT_FALSE(MergeArchive((dir_ / "game.dat").string(), src, nullptr, nullptr));
  EXPECT_EQ(ReadFile(dir_ / "game.ext"), before);
}

// Cases by timestamp: same.txt (1000 vs 1000) and newer.txt (installed 3000 vs 2000) keep the
// installed data. older.txt (1000 vs 2000) takes the update's data, and the old copy stays under
// "/older.txt". new.txt is added.
TEST_F(InstallerTest, UpdateKeepsNewerEntriesAndRenamesOlderOnes) {
  WriteArchive(dir_ / "old.dat", {{"same.txt", "installed", 1000}, {"newer.txt", "installed newer", 3000},
                                  {"older.txt", "installed older", 1000}});
  WriteArchive(dir_ / "upd.dat", {{"same.txt", "update same", 1000}, {"newer.txt", "update older", 2000},
                                  {"older.txt", "update newer", 2000}, {"new.txt", "brand new", 2000}});
  TVrFileCollection old_src, upd;
  old_src.OpenFile((dir_ / "old.dat").string());
  upd.OpenFile((dir_ / "upd.dat").string());
  const std::string data = (dir_ / "game.dat").string();
  ASSERT_TRUE(MergeArchive(data, old_src, nullptr, nullptr));
  std::vector<std::string> reported;
  // The callback returns true to go on. It is called only for entries actually copied.
  ASSERT_TRUE(MergeArchive(data, upd, [&](int32_t, int32_t, int64_t, const std::string& n) {
    reported.push_back(n);
    return true;
  }, nullptr));
  EXPECT_EQ(reported, (std::vector<std::string>{"older.txt", "new.txt"}));
  struct Case { std::string name, text; } cases[] = {
      {"same.txt", "installed"}, {"newer.txt", "installed newer"}, {"older.txt", "update newer"},
      {"new.txt", "brand new"}, {"/older.txt", "installed older"},
  };
  TVrFileCollection a;
  a.OpenFile(data);
  for (auto& c : cases) {
    // Entry() also finds the renamed copy under its "/" name.
    ASSERT_NE(a.Entry(c.name), nullptr) << c.name;
    TMemoryStream m;
    a.ReadEntryData(*a.Entry(c.name), m);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())), c.text) << c.name;
  }
  EXPECT_TRUE(VerifyArchive(a));
}

TEST_F(InstallerTest, VerificationFindsADamagedEntryButPassesOverRenamedOnes) {
  WriteArchive(dir_ / "v1.dat", {{"keep.txt", std::string(3000, 'k'), 1000}, {"old.txt", std::string(2000, 'o'), 1000}});
  WriteArchive(dir_ / "v2.dat", {{"old.txt", std::string(2000, 'n'), 2000}});
  const std::string data = (dir_ / "game.dat").string();
  for (const char* f : {"v1.dat", "v2.dat"}) {
    TVrFileCollection s;
    s.OpenFile((dir_ / f).string());
    ASSERT_TRUE(MergeArchive(data, s, nullptr, nullptr));
  }
  // Overwrites one byte inside the named entry's stored data, two bytes past its start.
  auto damage = [&](const std::string& name) {
    TVrFileCollection a;
    a.OpenFile(data);
    const uint64_t at = a.Entry(name)->Offset + 2;
    std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put('\x7f');
  };
  // The old copy that v2 renamed aside.
  damage("/old.txt");
  {
    TVrFileCollection a;
    a.OpenFile(data);
    EXPECT_TRUE(VerifyArchive(a)) << "a renamed entry is not checked";
  }
  damage("keep.txt");
  TVrFileCollection a;
  a.OpenFile(data);
  EXPECT_FALSE(VerifyArchive(a));
  TVrFileCollection none;
  // A collection that was never opened has no data and does not verify.
  EXPECT_FALSE(VerifyArchive(none)) << "an archive without data";
}

TEST_F(InstallerTest, AFailedMergeLeavesTheInstalledArchiveAsItWas) {
  WriteArchive(dir_ / "v1.dat", {{"a.txt", "one", 1000}});
  WriteArchive(dir_ / "v2.dat", {{"a.txt", "two", 2000}, {"b.txt", std::string(5000, 'b'), 2000}});
  const std::string data = (dir_ / "game.dat").string();
  TVrFileCollection v1, v2;
  v1.OpenFile((dir_ / "v1.dat").string());
  v2.OpenFile((dir_ / "v2.dat").string());
  ASSERT_TRUE(MergeArchive(data, v1, nullptr, nullptr));
  const std::string data_before = ReadFile(data), ext_before = ReadFile(dir_ / "game.ext");
  // The directory cannot be written (a full disk).
  SetWriteFaultForTest([](int64_t) { return ENOSPC; });
  EXPECT_THROW(MergeArchive(data, v2, nullptr, nullptr), EInstallWrite);
  SetWriteFaultForTest(nullptr);
  EXPECT_EQ(ReadFile(data), data_before);
  EXPECT_EQ(ReadFile(dir_ / "game.ext"), ext_before);
  // A cancel during the merge, likewise.
  bool cancelled = false;
  // The callback allows the first entry (index 0) and refuses the second, so the merge is
  // cancelled partway.
  EXPECT_FALSE(MergeArchive(data, v2, [](int32_t i, int32_t, int64_t, const std::string&) { return i < 1; },
                            &cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(ReadFile(data), data_before);
  EXPECT_EQ(EntryText(data, "a.txt"), "one");
}

TEST_F(InstallerTest, ASecondMediumWithoutProjectSettingsLeavesTheGamePlayable) {
  // Only the first medium carries vell.vpb.
  WriteArchive(dir_ / "d1.dat", {{"vell.vpb", "project one"}, {"one.txt", "1"}});
  WriteArchive(dir_ / "d2.dat", {{"two.txt", "2"}});
  const std::string data = (dir_ / "game.dat").string();
  for (const char* f : {"d1.dat", "d2.dat"}) {
    TVrFileCollection s;
    s.OpenFile((dir_ / f).string());
    ASSERT_TRUE(MergeArchive(data, s, nullptr, nullptr));
  }
  EXPECT_EQ(EntryText(data, "vell.vpb"), "project one");
  // The merge also keeps a copy under "/original_vell.vpb".
  EXPECT_EQ(EntryText(data, "/original_vell.vpb"), "project one");
  EXPECT_EQ(EntryText(data, "two.txt"), "2");
  TVrFileCollection a;
  a.OpenFile(data);
  EXPECT_TRUE(VerifyArchive(a));
}

// ---------------------------------------------------------------- copy

TEST_F(InstallerTest, InstallListAndGroupsChooseTheLooseFiles) {
  // Per case, bgm/a.ogg is copied only with Sound and op.mpg only with Movie. extra.txt is not in
  // InstallList and is never copied.
  struct Case { bool sound, movie; std::vector<std::string> present, absent; } cases[] = {
      {true, true, {"prog.bin", "bgm/a.ogg", "op.mpg", "doc/readme.txt"}, {"extra.txt"}},
      {false, true, {"prog.bin", "op.mpg"}, {"bgm/a.ogg", "extra.txt"}},
      {true, false, {"prog.bin", "bgm/a.ogg"}, {"op.mpg"}},
  };
  for (auto& c : cases) {
    // Clears the previous case's installation so files it left can't satisfy this case.
    fs::remove_all(dir_ / "inst");
    TVellInstallSet s = Settings();
    s.InstallList = {"prog.bin", "bgm\\a.ogg", "op.mpg", "doc\\readme.txt"};
    fs::path m = Medium("m", s, {{"vell.vpb", "p"}});
    // Each loose file's contents are its own name, which the checks compare against.
    for (const char* f : {"prog.bin", "bgm/a.ogg", "op.mpg", "doc/readme.txt", "extra.txt"}) WriteFile(m / f, f);
    TScriptUi ui;
    TCopyOptions o;
    o.Sound = c.sound;
    o.Movie = c.movie;
    TResult r = Install(m, ui, o);
    ASSERT_EQ(r.Outcome, TOutcome::Done) << SjisToUtf8(r.Message);
    for (auto& p : c.present) EXPECT_EQ(ReadFile(dir_ / "inst" / p), p) << p;
    for (auto& p : c.absent) EXPECT_FALSE(fs::exists(dir_ / "inst" / p)) << p;
  }
}

TEST_F(InstallerTest, AnInstallationIsRecordedAndRemovedWithoutTrace) {
  TVellInstallSet s = Settings();
  s.ReadmeFile = "readme.txt";
  s.InstallList = {"readme.txt"};
  fs::path m = Medium("m", s, {{"vell.vpb", "p"}, {"start.vsb", "s"}});
  WriteFile(m / "readme.txt", "read me");
  TScriptUi ui;
  TResult r = Install(m, ui);
  ASSERT_EQ(r.Outcome, TOutcome::Done) << SjisToUtf8(r.Message);
  TVellInstallSet rec;
  rec.LoadFromFile((dir_ / "inst" / "install.dat").string());
  EXPECT_EQ(rec.Uninstall, 1);
  EXPECT_EQ(rec.FullInstall, 1);
  // The record lists what removal must delete, including the removal program "install".
  for (const char* n : {"readme.txt", "game.ext", "game.dat", "install.dat", "install"})
    EXPECT_GE(rec.IndexOfInstalled(n), 0) << n;
  // The removal's program is the installer without its archive.
  EXPECT_EQ(ReadFile(dir_ / "inst" / "install"), kSetupProgram);
  // The second shortcut entry must run the removal program followed by a space and its arguments.
  EXPECT_NE(ReadFile(ShortcutFiles(s.Title, desktop_).Entries[1]).find("Exec=" + (dir_ / "inst" / "install").string() + " "),
            std::string::npos);
  // Stored under "Software\\" plus RegistryKey, in TMemoryKeys' "key|name" form.
  EXPECT_EQ(SjisToUtf8(keys_.values["Software\\Vell\\Test|InstallPath"]), (dir_ / "inst").string() + "/");
  TShortcutFiles f = ShortcutFiles(s.Title, desktop_);
  for (auto& p : {f.Directory, f.Menu, f.Entries[0], f.Entries[1], f.Entries[2]}) EXPECT_TRUE(fs::exists(p)) << p;
  // No temporary data file is left beside the installed one.
  EXPECT_FALSE(fs::exists(dir_ / "inst" / "~game.dat"));
  EXPECT_EQ(EntryText(dir_ / "inst" / "game.dat", "start.vsb"), "s");

  // A saved game in the per-user folder and one in the installation.
  const fs::path user = UserSaveFolder(s.Title, desktop_.SaveRoot);
  WriteFile(user / "save.dat", "u");
  WriteFile(dir_ / "inst" / "save.dat", "i");
  TScriptUi rui;
  TRemoveOptions ro;
  ro.Folder = (dir_ / "inst").string();
  // Without WithSaves, shortcuts and keys go, while both saved games stay.
  ASSERT_EQ(RemoveGame(rec, ro, desktop_, rui, [](const std::string&) {}).Outcome, TOutcome::Done);
  for (auto& p : {f.Directory, f.Menu, f.Entries[0], f.Entries[1], f.Entries[2]}) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(keys_.values.empty());
  EXPECT_TRUE(fs::exists(user / "save.dat"));
  EXPECT_EQ(ReadFile(dir_ / "inst" / "save.dat"), "i");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "inst"), fs::directory_iterator()), 1) << "only the save";
  // With WithSaves, both the installation folder and the per-user save folder go.
  ro.WithSaves = true;
  ASSERT_EQ(RemoveGame(rec, ro, desktop_, rui, [](const std::string&) {}).Outcome, TOutcome::Done);
  EXPECT_FALSE(fs::exists(dir_ / "inst"));
  EXPECT_FALSE(fs::exists(user));
}

TEST_F(InstallerTest, RemovalDeletesNothingOutsideTheInstallation) {
  fs::create_directories(dir_ / "inst" / "sub");
  fs::create_directories(dir_ / "inst" / "users-own");
  WriteFile(dir_ / "outside.txt", "keep");
  WriteFile(dir_ / "elsewhere" / "x.txt", "keep");
  WriteFile(dir_ / "inst" / "sub" / "mine.txt", "mine");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "inst" / "link");
  fs::create_symlink(dir_ / "outside.txt", dir_ / "inst" / "file-link");
  TVellInstallSet rec = Settings();
  rec.Uninstall = 1;
  // Records that reach outside the folder by a parent step, absolute paths, a drive, through a
  // directory link or via a file link, plus one real file and an empty name.
  rec.InstalledFiles = {"..\\outside.txt", "\\" + (dir_ / "outside.txt").string(), "C:\\outside.txt",
                        "link\\x.txt",     "file-link",                          "sub\\mine.txt", ""};
  std::vector<std::string> log;
  TScriptUi ui;
  TRemoveOptions ro;
  ro.Folder = (dir_ / "inst").string();
  // The log callback is expected to be called five times for these seven records.
  ASSERT_EQ(RemoveGame(rec, ro, desktop_, ui, [&](const std::string& l) { log.push_back(l); }).Outcome, TOutcome::Done);
  EXPECT_EQ(ReadFile(dir_ / "outside.txt"), "keep");
  EXPECT_EQ(ReadFile(dir_ / "elsewhere" / "x.txt"), "keep");
  // sub held only a recorded file, so it is removed once emptied.
  EXPECT_FALSE(fs::exists(dir_ / "inst" / "sub")) << "emptied by the removal";
  EXPECT_TRUE(fs::exists(dir_ / "inst" / "users-own")) << "an empty folder the installation never used";
  EXPECT_EQ(log.size(), 5u);
}

TEST_F(InstallerTest, ASecondMediumIsAskedForAndMissingItAborts) {
  TVellInstallSet s1 = Settings(0, 2), s2 = Settings(1, 2);
  fs::path m1 = Medium("d1", s1, {{"vell.vpb", "p"}, {"one.txt", "1"}});
  fs::path m2 = Medium("d2", s2, {{"two.txt", "2"}});
  {
    TScriptUi ui;
    // The installer asks for medium 2, and this path passes its check.
    ui.media[2] = m2.string() + "/";
    TResult r = Install(m1, ui);
    ASSERT_EQ(r.Outcome, TOutcome::Done) << SjisToUtf8(r.Message);
    // Exactly one question: the request for the second disc.
    EXPECT_EQ(ui.questions, (std::vector<std::string>{"ディスク2を入れてからOKをクリックしてください"}));
    EXPECT_EQ(EntryText(dir_ / "inst" / "game.dat", "two.txt"), "2");
    EXPECT_EQ(EntryText(dir_ / "inst" / "game.dat", "vell.vpb"), "p");
  }
  // Installing again without the second medium fails and leaves the first installation whole.
  const std::string before = ReadFile(dir_ / "inst" / "game.dat");
  TScriptUi ui;
  // The first disc's folder fails the check for medium 2, so AskMedium returns empty. The default
  // yes then answers the abort question.
  ui.media[2] = m1.string() + "/";  // the wrong disc
  TResult r = Install(m1, ui);
  EXPECT_EQ(r.Outcome, TOutcome::Aborted);
  EXPECT_EQ(ui.questions.back(), "インストールを中断しますか？");
  // The aborted install leaves the earlier game.dat unchanged.
  EXPECT_EQ(ReadFile(dir_ / "inst" / "game.dat"), before);
  EXPECT_FALSE(fs::exists(dir_ / "inst" / "~game.dat"));
  EXPECT_EQ(EntryText(dir_ / "inst" / "game.dat", "two.txt"), "2");
}

TEST_F(InstallerTest, LooseEntriesAreExtractedAndCheckedAgainstTheirChecksum) {
  TVellInstallSet s = Settings();
  // Loose entries are extracted as files only with this setting.
  s.LooseFiles = 1;
  fs::path m = Medium("m", s, {{"vell.vpb", "p"}, {"tool\\run.bin", "program bytes", 0x52A10000, true}});
  TScriptUi ui;
  TResult r = Install(m, ui);
  ASSERT_EQ(r.Outcome, TOutcome::Done) << SjisToUtf8(r.Message);
  EXPECT_EQ(ReadFile(dir_ / "inst" / "tool" / "run.bin"), "program bytes");
  // The file's modification time is set from the entry's timestamp.
  EXPECT_EQ(HostFileDosTime((dir_ / "inst" / "tool" / "run.bin").string()), 0x52A10000);

  // The entry's checksum no longer matches its data.
  fs::remove_all(dir_ / "inst");
  TInstallSource src;
  std::string error;
  ASSERT_TRUE(OpenSource("", m.string(), src, error));
  // Changed only in the opened source, in memory; the medium's file stays as written.
  src.Archive->Entry("tool\\run.bin")->Checksum ^= 1;
  TCopyOptions o;
  o.Destination = (dir_ / "inst").string() + "/";
  o.SourceFolder = src.Folder;
  TScriptUi ui2;
  TResult bad = CopyGame(src, o, desktop_, ui2);
  EXPECT_EQ(bad.Outcome, TOutcome::Failed);
  EXPECT_EQ(SjisToUtf8(bad.Message), "ファイルが壊れています");
  // The damaged file is not left behind.
  EXPECT_FALSE(fs::exists(dir_ / "inst" / "tool" / "run.bin"));
}

TEST_F(InstallerTest, ACancelLeavesTheOldInstallationPlayable) {
  std::vector<TEntry> many;
  // f29 is filled with 'a' + 29 % 26, which is 'd', as checked below.
  for (int i = 0; i < 30; ++i) many.push_back({Format("f%02d.txt", i), std::string(100, static_cast<char>('a' + i % 26))});
  many.push_back({"vell.vpb", "p"});
  fs::path m = Medium("m", Settings(), many);
  TScriptUi first;
  ASSERT_EQ(Install(m, first).Outcome, TOutcome::Done);
  const std::string before = ReadFile(dir_ / "inst" / "game.dat");
  TScriptUi ui;
  // The 11th progress report turns the cancel on.
  ui.abort_after = 10;
  EXPECT_EQ(Install(m, ui).Outcome, TOutcome::Aborted);
  EXPECT_EQ(ReadFile(dir_ / "inst" / "game.dat"), before);
  EXPECT_EQ(EntryText(dir_ / "inst" / "game.dat", "f29.txt"), std::string(100, 'd'));
  // No temporary file, marked by '~', survives the cancel.
  for (auto& e : fs::directory_iterator(dir_ / "inst"))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
}

TEST_F(InstallerTest, NeededSizeFollowsTheChoices) {
  TVellInstallSet s = Settings(0, 2);
  // Four sizes per medium. The cases show index 0 counted every time, then 1 with data, 2 with
  // sound and 3 with movie.
  s.DiscSizes[0] = {1, 10, 100, 1000};
  s.DiscSizes[1] = {2, 20, 200, 2000};
  s.TotalSizes = {3, 30, 300, 3000};
  // Worked out: all with everything gives 3 + 30 + 300 + 3000 = 3333 from TotalSizes. Without all,
  // this first medium's sizes are used: data alone gives 1 + 10 = 11, and everything gives 1111.
  // all with sound gives 3 + 300 = 303. InstallType 1 or Update 1 gives 3333 regardless.
  struct Case { bool all, data, sound, movie; uint8_t type, update; int64_t size; } cases[] = {
      {true, true, true, true, 0, 0, 3333},  {false, true, true, true, 0, 0, 1111},
      {false, true, false, false, 0, 0, 11}, {true, false, true, false, 0, 0, 303},
      {false, false, false, false, 1, 0, 3333}, {false, false, false, false, 0, 1, 3333},
  };
  for (auto& c : cases) {
    s.InstallType = c.type;
    s.Update = c.update;
    EXPECT_EQ(NeededSize(s, c.all, c.data, c.sound, c.movie), c.size) << c.size;
  }
}

// ---------------------------------------------------------------- start-up and records

TEST_F(InstallerTest, TheSourceIsFoundInItsOrder) {
  TVellInstallSet s = Settings();
  // The folder has install.dat as a file, and the archive has an install.dat entry too.
  fs::path m = Medium("m", s, {{"install.dat", ""}, {"vell.vpb", "p"}});
  // The archive with its own settings.
  TMemoryStream rec;
  s.Write(rec);
  // An archive carrying the settings as its own install.dat entry, with no folder record beside
  // it.
  WriteArchive(dir_ / "packed.dat", {{"install.dat", std::string(reinterpret_cast<const char*>(rec.Memory()), rec.Size())}});
  struct Case { std::string exe, arg; bool ok; std::string error; bool archive; } cases[] = {
      {"", m.string(), true, "", true},
      {"", (dir_ / "packed.dat").string(), true, "", true},
      {"", (dir_ / "nothing").string(), false, "インストール設定ファイルがありません", false},
      {(m / "install").string(), "", true, "", true},  // the installer's own folder
      {"", (m / "game.dat").string(), false, "", false},  // an archive without settings... of its own
  };
  // Replaces the medium's archive before the cases run, leaving game.dat with no install.dat
  // entry.
  WriteArchive(m / "game.dat", {{"vell.vpb", "p"}});
  for (auto& c : cases) {
    TInstallSource src;
    std::string error;
    bool ok = OpenSource(c.exe, c.arg, src, error);
    EXPECT_EQ(ok, c.ok) << c.arg << " " << SjisToUtf8(error);
    if (!c.error.empty()) {
      EXPECT_EQ(SjisToUtf8(error), c.error);
    }
    if (ok) {
      EXPECT_EQ(src.Settings.Title, s.Title);
      EXPECT_EQ(src.Archive != nullptr, c.archive);
    }
  }
  // A damaged archive and a damaged record give a message, never a crash.
  WriteFile(dir_ / "bad.dat", std::string("vf\x66\0\0\0\xff\xff\xff\x7f", 10));
  WriteFile(dir_ / "badrec" / "install.dat", "is108\x05");
  for (const fs::path& p : {dir_ / "bad.dat", dir_ / "badrec"}) {
    TInstallSource src;
    std::string error;
    EXPECT_FALSE(OpenSource("", p.string(), src, error)) << p;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(InstallerTest, DestinationChecks) {
  TVellInstallSet s = Settings();
  TVellInstallSet other = Settings();
  other.Title = "other";
  fs::create_directories(dir_ / "mine");
  fs::create_directories(dir_ / "theirs");
  s.SaveToFile((dir_ / "mine" / "install.dat").string());
  other.SaveToFile((dir_ / "theirs" / "install.dat").string());
  // /a and /ab/ are refused. An update needs a folder already recorded for this title: "theirs"
  // has another title and "new" has no record.
  struct Case { std::string folder; uint8_t update; bool ok; } cases[] = {
      {"/a", 0, false}, {"/ab/", 0, false}, {(dir_ / "new").string(), 0, true},
      {(dir_ / "mine").string(), 1, true}, {(dir_ / "theirs").string(), 1, false}, {(dir_ / "new").string(), 1, false},
  };
  for (auto& c : cases) {
    s.Update = c.update;
    std::string msg = CheckDestination(s, c.folder);
    EXPECT_EQ(msg.empty(), c.ok) << c.folder;
    if (!c.ok) {
      EXPECT_EQ(SjisToUtf8(msg), "正しいインストール先を指定してください");
    }
  }
}

TEST(InstallerShortcuts, ExecWordsSurviveQuoting) {
  // Spaces, quotes, backslashes, shell and field-code characters, non-ASCII text, and an empty
  // argument, which must still come back as its own word.
  const std::string cases[] = {"/plain/path", "/with space/x", "/q\"uote", "/back\\slash", "/dollar$HOME",
                               "/per%cent", "/tick`x`", "/日本語/フォルダ", ""};
  for (const std::string& c : cases) {
    std::string line = QuoteExecArg("/bin/prog") + " " + QuoteExecArg(c);
    std::vector<std::string> words = SplitExecLine(line);
    ASSERT_EQ(words.size(), 2u) << line;
    EXPECT_EQ(words[1], c) << line;
  }
}

TEST(InstallerShortcuts, AnyTitleGivesPlainFileNames) {
  TDesktop d;
  d.DataHome = "/d";
  d.ConfigHome = "/c";
  // Path separators and wildcard characters, non-ASCII text, and ".." must all yield file names
  // under the applications folder.
  for (const std::string& title : {std::string("/\\:*?\"<>|"), SJ("ゲーム"), std::string("..")}) {
    TShortcutFiles f = ShortcutFiles(title, d);
    for (const std::string& p : f.Entries) {
      EXPECT_EQ(p.rfind("/d/applications/vell-", 0), 0u) << p;
      EXPECT_EQ(p.find("..", 0), std::string::npos) << p;
    }
  }
}

TEST(InstallerDates, DosTimesComeBackTheSame) {
  const fs::path f = fs::temp_directory_path() / ("vell_inst_date_" + std::to_string(getpid()));
  std::ofstream(f) << "x";
  for (int32_t dos : {0x52A16C20, 0x21210000, 0x7F9FBF7D}) {
    int64_t t = DosTimeToUnix(dos);
    // Access and modification times are both set to the converted time.
    struct timeval tv[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    ::utimes(f.c_str(), tv);
    // Reading the time back must give the same DOS value.
    EXPECT_EQ(HostFileDosTime(f.string()), dos) << std::hex << dos;
  }
  fs::remove(f);
}

TEST_F(InstallerTest, AnUpdateOfAnExecutableThatCarriesTheGameRebuildsIt) {
  // The installed game: a program with its archive appended.
  TVellInstallSet s = Settings();
  TMemoryStream rec;
  s.Write(rec);
  const std::string program = "#!program bytes\n";
  fs::create_directories(dir_ / "inst");
  {
    TVrFileCollection a;
    auto add = [&](const std::string& name, const std::string& data, int32_t time) {
      TVrFile* f = a.AddMemoryEntry(name);
      f->Memory->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      f->Timestamp = time;
    };
    // The record sits inside the appended archive; there is no install.dat file beside the
    // program.
    add("install.dat", std::string(reinterpret_cast<const char*>(rec.Memory()), static_cast<size_t>(rec.Size())), 0);
    add("a.txt", "old a", 0x52A10000);
    add("keep.txt", "kept", 0x52A10000);
    TFileStream exe((dir_ / "inst" / "game").string(), TFileStream::fmCreate);
    exe.WriteBuffer(program.data(), static_cast<int64_t>(program.size()));
    ASSERT_TRUE(a.Write(exe));
    // The same trailer as Installer(): program length, then two marker bytes.
    WriteInt(exe, static_cast<int32_t>(program.size()));
    exe.WriteBuffer("ve", 2);
  }
  ::chmod((dir_ / "inst" / "game").c_str(), 0755);
  // The executable is found by title in the installation folder.
  ASSERT_EQ(FindInstalledExecutable((dir_ / "inst").string() + "/", s.Title), (dir_ / "inst" / "game").string());
  TVellInstallSet u = Settings();
  u.Update = 1;
  EXPECT_EQ(CheckDestination(u, (dir_ / "inst").string()), "") << "the executable names the installation";
  fs::path m = Medium("upd", u, {{"a.txt", "new a", 0x52A20000}, {"b.txt", "new b", 0x52A20000}});
  // The work folder is made in the temporary folder: this test's own.
  fs::create_directories(dir_ / "tmp");
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  // The installer's work folder goes under TMPDIR, so TMPDIR points at this test's folder.
  setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  TScriptUi ui;
  TResult r = Install(m, ui);
  // Restored before any assertion can end the test, so a failure doesn't leave TMPDIR changed for
  // later tests.
  if (old_tmp) setenv("TMPDIR", saved_tmp.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_EQ(r.Outcome, TOutcome::Done) << SjisToUtf8(r.Message);
  const std::string exe = (dir_ / "inst" / "game").string();
  // The program bytes in front are kept unchanged.
  EXPECT_EQ(ReadFile(exe).substr(0, program.size()), program);
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  TVrFileCollection a;
  // Opened as an archive appended to the program.
  a.OpenFile(exe, TVrFileCollection::OpenMode::Appended);
  // a.txt is replaced by the update's newer data, b.txt is added, and keep.txt is carried over
  // from the old archive.
  struct Case { const char* name; const char* text; } cases[] = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"keep.txt", "kept"}};
  for (auto& c : cases) {
    TMemoryStream d;
    a.ReadEntry(c.name, d);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.Memory()), static_cast<size_t>(d.Size())), c.text) << c.name;
  }
  EXPECT_TRUE(VerifyArchive(a));
  // The rebuilt executable stays the only record, with no separate record or data file written.
  EXPECT_FALSE(fs::exists(dir_ / "inst" / "install.dat")) << "the executable is its own record";
  EXPECT_FALSE(fs::exists(dir_ / "inst" / "game.dat"));
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work folder is removed";
}
