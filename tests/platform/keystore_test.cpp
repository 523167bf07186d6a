/*
 * Tests a KeyStore that keeps registry-style keys and typed values (strings and 32-bit integers)
 * in a folder, with the file at keystore.ini. The tests check round trips, matching that ignores
 * letter case and separators, awkward bytes surviving a second store on the same folder, and
 * deleting a key together with its sub-keys. They also cover cleanup by the install record, two
 * stores and several processes sharing one file, reading a damaged file, and picking the folder
 * from the environment. Each test gets its own temporary folder, named from the process id and the
 * test name, which is wiped before and after the test.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/vellbase.h"
#include "platform/installkeys.h"
#include "platform/platform.h"

namespace vell::platform {
namespace {

// Gives each test a private store folder so tests cannot see each other's values.
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps concurrent runs of the suite apart, and the test name keeps the tests of one
    // run apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("vell-keystore-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears any folder left by an earlier crashed run with the same pid and name, so the store
    // starts with no file.
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(KeyStoreTest, WriteReadDeleteValues) {
  KeyStore store(folder_.string() + "/sub");  // the folder is made on the first write
  const std::string key = "Software\\Maker\\Game";
  std::string s;
  int32_t n = 0;
  // Before any write there is no file and no folder, and reads report absence with false rather
  // than failing in some other way.
  EXPECT_FALSE(store.ReadString(key, "InstallPath", s));
  EXPECT_FALSE(store.KeyExists(key));

  const std::string path = SJ("C:\\ゲーム\\表示\\");  // "表" ends in the byte 0x5C
  store.WriteString(key, "InstallPath", path);
  store.WriteInt(key, "CDDrive", -42);
  // An empty string is a stored value, not an absence: reading it back succeeds and yields "".
  store.WriteString(key, "Empty", "");
  ASSERT_TRUE(store.ReadString(key, "InstallPath", s));
  EXPECT_EQ(path, s);
  ASSERT_TRUE(store.ReadInt(key, "CDDrive", n));
  EXPECT_EQ(-42, n);
  ASSERT_TRUE(store.ReadString(key, "Empty", s));
  EXPECT_EQ("", s);
  // Values keep their kind: a number is not read as text nor text as a number.
  EXPECT_FALSE(store.ReadString(key, "CDDrive", s));
  EXPECT_FALSE(store.ReadInt(key, "InstallPath", n));

  // Keys and names ignore ASCII letter case and stray separators, as the registry does.
  ASSERT_TRUE(store.ReadString("\\SOFTWARE\\maker\\GAME\\", "installpath", s));
  EXPECT_EQ(path, s);
  // A write through a differently cased key and name replaces the existing value rather than
  // adding a second one, so the read under the original spelling gets 7.
  store.WriteInt("software\\maker\\game", "cddrive", 7);
  ASSERT_TRUE(store.ReadInt(key, "CDDrive", n));
  EXPECT_EQ(7, n);

  // The first delete removes the value and returns true. The second finds nothing and returns
  // false, while the key's other values stay readable.
  EXPECT_TRUE(store.DeleteValue(key, "CDDrive"));
  EXPECT_FALSE(store.DeleteValue(key, "CDDrive"));
  EXPECT_FALSE(store.ReadInt(key, "CDDrive", n));
  EXPECT_TRUE(store.ReadString(key, "InstallPath", s));
}

TEST_F(KeyStoreTest, AwkwardBytesSurvive) {
  KeyStore store(folder_.string());
  // The key name itself holds brackets and '=', so the file format has to keep section names
  // intact as well as values.
  const std::string key = "Software\\" + SJ("メーカー") + "\\[x]=y";
  const std::vector<std::string> values = {
      "line1\r\nline2\x01tail", "100% = [done]", "  padded  ", std::string("a\0b", 3),
      "\x81",                 // a lone lead byte: not valid Shift-JIS, kept byte for byte
      "\xA0\xFD\xFE\xFF",     // bytes without a character
      SJ("ソ表能") + "\\",
  };
  // The value names carry '=', ';', '[' and ']' too, so escaping has to cover names as well as
  // values.
  for (size_t i = 0; i < values.size(); ++i) store.WriteString(key, "v" + std::to_string(i) + "=;[]", values[i]);
  store.WriteString(key, ";#comment-like", "c");
  // An empty value name is a value of its own (the key's default), kept apart from the named ones.
  store.WriteString(key, "", "default value");
  // A second store on the same folder has to reproduce every byte that the first one wrote.
  KeyStore again(folder_.string());
  for (size_t i = 0; i < values.size(); ++i) {
    std::string s;
    ASSERT_TRUE(again.ReadString(key, "v" + std::to_string(i) + "=;[]", s)) << i;
    EXPECT_EQ(values[i], s) << i;
  }
  std::string s;
  EXPECT_TRUE(again.ReadString(key, ";#comment-like", s));
  EXPECT_EQ("c", s);
  EXPECT_TRUE(again.ReadString(key, "", s));
  EXPECT_EQ("default value", s);
}

TEST_F(KeyStoreTest, DeleteKeyTakesSubKeysOnly) {
  KeyStore store(folder_.string());
  store.WriteString("Software\\A", "x", "1");
  store.WriteString("Software\\A\\B", "y", "2");
  store.WriteString("Software\\AB", "z", "3");  // a sibling whose name starts alike
  EXPECT_TRUE(store.KeyExists("Software"));
  // The lower-case path deletes "Software\\A" and its sub-key "B", but not the sibling "AB":
  // matching goes by whole path parts, not by a string prefix.
  EXPECT_TRUE(store.DeleteKey("software\\a"));
  EXPECT_FALSE(store.KeyExists("Software\\A"));
  EXPECT_FALSE(store.KeyExists("Software\\A\\B"));
  std::string s;
  EXPECT_TRUE(store.ReadString("Software\\AB", "z", s));
  // The key is already gone, so this second delete reports false.
  EXPECT_FALSE(store.DeleteKey("Software\\A"));
  EXPECT_FALSE(store.DeleteKey(""));  // never the whole store
  EXPECT_TRUE(store.KeyExists("Software\\AB"));
}

TEST_F(KeyStoreTest, InstallRecordRemovesItsKeyAndEmptyParents) {
  KeyStore store(folder_.string());
  // TKeyStoreInstallKeys gives the install set its registry access through this store. The checks
  // below show that RegistryKey lands under "Software\\".
  TKeyStoreInstallKeys keys(store);
  TVellInstallSet set;
  set.RegistryKey = "Maker\\Game";
  set.RegistryWrite(keys, "InstallPath", "/games/one");
  EXPECT_EQ(set.RegistryRead(keys, "InstallPath", ""), "/games/one");
  // KeyIsEmpty is false here because "Software\\Maker" holds a sub-key.
  EXPECT_FALSE(store.KeyIsEmpty("Software\\Maker"));  // it has a sub-key
  set.RegistryDelete(keys);
  EXPECT_FALSE(store.KeyExists("Software\\Maker\\Game"));
  EXPECT_FALSE(store.KeyExists("Software\\Maker"));  // emptied, so removed too

  // A parent that keeps another game's key, or a value of its own, stays.
  store.WriteString("Software\\Maker\\Other", "InstallPath", "/games/two");
  // Writing recreates "Software\\Maker\\Game". Deleting it then leaves "Maker" in place, because
  // "Other" still lives there.
  set.RegistryWrite(keys, "InstallPath", "/games/one");
  set.RegistryDelete(keys);
  EXPECT_TRUE(store.KeyExists("Software\\Maker\\Other"));
  store.DeleteKey("Software\\Maker\\Other");
  // With "Other" gone, "Maker" now keeps only a value of its own, and that value alone must stop
  // the parent from being removed.
  store.WriteString("Software\\Maker", "Owner", "x");
  set.RegistryWrite(keys, "InstallPath", "/games/one");
  set.RegistryDelete(keys);
  std::string owner;
  EXPECT_TRUE(store.ReadString("Software\\Maker", "Owner", owner));
  EXPECT_FALSE(store.KeyIsEmpty("Software\\Maker"));
  // A key that does not exist does not count as empty either, so false means "not an existing key
  // without content".
  EXPECT_FALSE(store.KeyIsEmpty("Software\\Nowhere"));
}

TEST_F(KeyStoreTest, TwoStoresOnOneFolderSeeEachOther) {
  KeyStore installer(folder_.string()), player(folder_.string());
  installer.WriteString("Software\\M\\G", "InstallPath", "/games/g/");
  std::string s;
  ASSERT_TRUE(player.ReadString("Software\\M\\G", "InstallPath", s));
  EXPECT_EQ("/games/g/", s);
  // Each store has to write into what is already on disk, not save its own older view. Otherwise
  // the installer's next write would drop "Runs".
  player.WriteInt("Software\\M\\G", "Runs", 1);
  installer.WriteString("Software\\M\\G", "CDDrive", "/media/cd/");  // must not lose "Runs"
  int32_t n = 0;
  EXPECT_TRUE(installer.ReadInt("Software\\M\\G", "Runs", n));
  EXPECT_TRUE(player.ReadString("Software\\M\\G", "CDDrive", s));
  // A subtree deleted through one store must also be gone for the other store.
  EXPECT_TRUE(installer.DeleteKey("Software\\M"));
  EXPECT_FALSE(player.KeyExists("Software\\M\\G"));
}

// Four forked children each write 20 distinct values at the same time. The parent must then find
// all 80, so no write may replace the file with a copy that lacks another child's values.
TEST_F(KeyStoreTest, ConcurrentProcessesLoseNoWrite) {
  KeyStore store(folder_.string());
  // The store file exists before any child starts.
  store.WriteInt("K", "seed", 0);
  const int kChildren = 4, kWrites = 20;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KeyStore mine(folder_.string());
      for (int i = 0; i < kWrites; ++i) mine.WriteInt("K", "c" + std::to_string(c) + "_" + std::to_string(i), i);
      // _exit skips atexit handlers and stdio flushing in the child, so the child does not run the
      // test framework's shutdown a second time.
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed or exited with a nonzero status fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int c = 0; c < kChildren; ++c)
    for (int i = 0; i < kWrites; ++i) {
      int32_t n = -1;
      EXPECT_TRUE(store.ReadInt("K", "c" + std::to_string(c) + "_" + std::to_string(i), n));
      EXPECT_EQ(i, n);
    }
}

// The file is written by hand. The stray text line and the section header missing its ']' are
// skipped, so "x" under "Unclosed" is unreadable. In "[Good]", "12abc" is not a whole number,
// 99999999999 does not fit in int32, and "notype" has no kind prefix. All three are rejected,
// while "ok" reads 5 and "s" reads back exactly "%4".
TEST_F(KeyStoreTest, DamagedFileIsReadAsFarAsItMakesSense) {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ / "keystore.ini") << "garbage line\n[Unclosed\nx=sz:lost\n[Good]\nbad=dword:12abc\n"
                                             "big=dword:99999999999\nok=dword:5\nnotype=5\ns=sz:%4\n[\n]\n";
  KeyStore store(folder_.string());
  int32_t n = 0;
  std::string s;
  EXPECT_TRUE(store.ReadInt("Good", "ok", n));
  EXPECT_EQ(5, n);
  EXPECT_FALSE(store.ReadInt("Good", "bad", n));
  EXPECT_FALSE(store.ReadInt("Good", "big", n));
  EXPECT_FALSE(store.ReadString("Good", "notype", s));
  EXPECT_TRUE(store.ReadString("Good", "s", s));
  EXPECT_EQ("%4", s);
  EXPECT_FALSE(store.ReadString("Unclosed", "x", s));
}

TEST_F(KeyStoreTest, FolderComesFromTheEnvironment) {
  setenv("VELL_KEYSTORE_DIR", folder_.c_str(), 1);
  // An empty folder makes the shared instance take its folder from VELL_KEYSTORE_DIR, and the file
  // inside it is keystore.ini.
  KeyStore::Instance().SetFolder("");
  EXPECT_EQ((folder_ / "keystore.ini").string(), KeyStore::Instance().FilePath());
  KeyStore::Instance().WriteInt("K", "v", 3);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "keystore.ini"));
  unsetenv("VELL_KEYSTORE_DIR");
  setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  // With VELL_KEYSTORE_DIR unset, the path follows XDG_CONFIG_HOME with a "vell" folder below it.
  // FilePath is worked out again on this call, without another SetFolder.
  EXPECT_EQ((folder_ / "vell" / "keystore.ini").string(), KeyStore::Instance().FilePath());
}

}  // namespace
}  // namespace vell::platform
