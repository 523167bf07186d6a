/*
 * Tests how the platform reads the mount table, from a file named by VELL_MOUNTS or from a list
 * injected with SetMountsForTest (the list wins). From the table it lists CD-ROM roots and
 * classifies any path by the mount that covers it. It also checks the executable's path and folder
 * and the temp folder taken from TMPDIR. TearDown removes both overrides, so each test starts from
 * the real table.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace vell::platform {
namespace {

class MountsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetMountsForTest(std::nullopt);
    unsetenv("VELL_MOUNTS");
  }
};

TEST_F(MountsTest, TableFileParsing) {
  auto file = std::filesystem::temp_directory_path() / ("vell-mounts-" + std::to_string(getpid()));
  // The lines use the /proc/mounts layout: device, mount point, type, options, then two numbers.
  // "\040" is an escaped blank in a mount point.
  std::ofstream(file) << "/dev/sda1 / ext4 rw,relatime 0 0\n"
                         "proc /proc proc rw 0 0\n"
                         "/dev/sr0 /media/user/MY\\040DISC iso9660 ro 0 0\n"
                         "/dev/sr1 /mnt/dvd/ udf ro 0 0\n"
                         "tmpfs /tmp tmpfs rw 0 0\n"
                         "server:/export /net/home nfs4 rw 0 0\n"
                         "/dev/sdb1 /media/user/STICK vfat rw 0 0\n"
                         "/dev/sdc1 /data vfat rw 0 0\n"
                         "broken-line\n"
                         "\n";
  setenv("VELL_MOUNTS", file.c_str(), 1);
  std::vector<MountInfo> mounts = Mounts();
  // Ten lines give eight mounts, because the line with one field and the empty line are dropped.
  ASSERT_EQ(8u, mounts.size());
  EXPECT_EQ("/", mounts[0].root);
  EXPECT_EQ("/media/user/MY DISC/", mounts[2].root);  // \040 is a blank
  EXPECT_EQ("iso9660", mounts[2].fstype);
  // Roots always end in '/', whether or not the table had one.
  EXPECT_EQ("/mnt/dvd/", mounts[3].root);

  // Only the iso9660 and udf mounts count as CD-ROM roots, listed in table order.
  EXPECT_EQ((std::vector<std::string>{"/media/user/MY DISC/", "/mnt/dvd/"}), CdRomRoots());

  // tmpfs counts as a RAM disk, nfs4 as remote and proc as unknown. The same vfat type is
  // Removable under /media and Fixed under /data, so the mount point matters as well as the type.
  // An empty path has no root.
  const struct {
    const char* path;
    DriveType type;
  } cases[] = {
      {"/home/user/game/VellPlayer", DriveType::Fixed},
      {"/media/user/MY DISC/VellPlayer", DriveType::CdRom},
      {"/media/user/MY DISC", DriveType::CdRom},
      {"/media/user/MY DISCO/x", DriveType::Fixed},  // a root only matches at a separator
      {"/mnt/dvd/setup/install", DriveType::CdRom},
      {"/tmp/x", DriveType::RamDisk},
      {"/net/home/a", DriveType::Remote},
      {"/media/user/STICK/a", DriveType::Removable},
      {"/data/a", DriveType::Fixed},
      {"/proc/self", DriveType::Unknown},
      {"", DriveType::NoRootDir},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type, DriveTypeOf(c.path)) << c.path;
  std::filesystem::remove(file);
}

TEST_F(MountsTest, TestListOverridesAndLaterMountsCoverEarlier) {
  // "/cd" and "/cd/" are the same root and the later ext4 mount covers the udf one. CdRomRoots
  // still lists "/cd/" from the udf entry, but DriveTypeOf follows the later mount.
  SetMountsForTest(std::vector<MountInfo>{{"/", "ext4"}, {"/cd", "udf"}, {"/cd/", "ext4"}, {"/cd2/", "iso9660"}});
  setenv("VELL_MOUNTS", "/nonexistent", 1);  // the test list wins over the file
  EXPECT_EQ((std::vector<std::string>{"/cd/", "/cd2/"}), CdRomRoots());
  EXPECT_EQ(DriveType::Fixed, DriveTypeOf("/cd/x"));  // over-mounted
  EXPECT_EQ(DriveType::CdRom, DriveTypeOf("/cd2/x"));
  // With an empty table, nothing is a CD root and no path has a root.
  SetMountsForTest(std::vector<MountInfo>{});
  EXPECT_TRUE(CdRomRoots().empty());
  EXPECT_EQ(DriveType::NoRootDir, DriveTypeOf("/anything"));
}

TEST_F(MountsTest, RealTableHasTheRoot) {
  std::vector<MountInfo> mounts = Mounts();
  bool root = false;
  for (const auto& m : mounts) root = root || m.root == "/";
  EXPECT_TRUE(root);
  // The executable lies under some mount, so it always gets a drive type.
  EXPECT_NE(DriveType::NoRootDir, DriveTypeOf(ExecutablePath()));
  // A relative path is taken from the working folder.
  EXPECT_EQ(DriveTypeOf(std::filesystem::current_path().string() + "/x"), DriveTypeOf("x"));
}

TEST(Folders, ExecutableAndTemp) {
  std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(std::filesystem::exists(exe));
  // ExecutableFolder is the executable path cut just after its last '/'.
  EXPECT_EQ(exe.substr(0, exe.rfind('/') + 1), ExecutableFolder());
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ("/var/tmp/", TempFolder());
  // An empty TMPDIR is treated like an unset one, falling back to "/tmp/".
  setenv("TMPDIR", "", 1);
  EXPECT_EQ("/tmp/", TempFolder());
  unsetenv("TMPDIR");
  EXPECT_EQ("/tmp/", TempFolder());
}

}  // namespace
}  // namespace vell::platform
