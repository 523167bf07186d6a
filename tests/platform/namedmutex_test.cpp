#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/vellbase.h"
#include "platform/platform.h"

namespace vell::platform {
namespace {

// What another process gets for the name: 0 granted, 1 refused as held, 2 failed.
int TryInChild(const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    bool exists = false;
    auto m = NamedMutex::Create(name, exists);
    _exit(m ? 0 : exists ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("vell-mutex-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(NamedMutexTest, SecondHolderIsRefusedUntilRelease) {
  const std::vector<std::string> names = {
      "C:-GAME-",
      "C:\\Program Files\\Maker\\Game\\",  // separators left in
      SJ("D:-ゲーム-表示-"),               // Shift-JIS with a 0x5C trail byte
      "../../etc/passwd",                   // must stay inside the lock folder
      std::string(300, 'x') + "/tail",     // too long for one file name
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    bool exists = true;
    auto held = NamedMutex::Create(name, exists);
    ASSERT_TRUE(held);
    EXPECT_FALSE(exists);
    EXPECT_EQ(1, TryInChild(name));
    held.reset();
    EXPECT_EQ(0, TryInChild(name));
  }
  // Nothing was created outside the lock folder.
  EXPECT_FALSE(std::filesystem::exists(folder_.parent_path() / "etc"));
}

TEST_F(NamedMutexTest, DifferentNamesAreIndependent) {
  bool exists = false;
  auto a = NamedMutex::Create("C:-GAME-", exists);
  ASSERT_TRUE(a);
  // Names that a careless escaping would fold together.
  for (const std::string& other : std::vector<std::string>{"C:-GAME-X", "C:-game-", "C:/GAME-", "C%3A-GAME-", "C:-GAME-\\",
                                  std::string(300, 'x') + "/tai1"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(0, TryInChild(other));
  }
  auto b = NamedMutex::Create(std::string(300, 'x') + "/tail", exists);
  EXPECT_TRUE(b);
  EXPECT_EQ(0, TryInChild(std::string(300, 'x') + "/tai1"));
}

// The holder's lock file goes with it; the next holder makes a new one.
TEST_F(NamedMutexTest, LockFileIsRemovedOnRelease) {
  bool exists = false;
  auto a = NamedMutex::Create("C:-GAME-", exists);
  ASSERT_TRUE(a);
  EXPECT_FALSE(std::filesystem::is_empty(folder_));
  a.reset();
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  auto b = NamedMutex::Create("C:-GAME-", exists);
  ASSERT_TRUE(b);
  EXPECT_EQ(1, TryInChild("C:-GAME-"));
}

TEST_F(NamedMutexTest, SameProcessSecondCreateIsRefused) {
  bool exists = false;
  auto a = NamedMutex::Create("one", exists);
  ASSERT_TRUE(a);
  auto again = NamedMutex::Create("one", exists);
  EXPECT_FALSE(again);
  EXPECT_TRUE(exists);
}

TEST_F(NamedMutexTest, UnusableFolderFailsWithoutClaimingAHolder) {
  setenv("XDG_RUNTIME_DIR", "/nonexistent-vell", 1);
  setenv("TMPDIR", "/nonexistent-vell", 1);
  bool exists = true;
  auto m = NamedMutex::Create("x", exists);
  EXPECT_FALSE(m);
  EXPECT_FALSE(exists);
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vell::platform
