// The pieces under the file, chooser and address rows: host paths in the game's form and back,
// the names and links extraction refuses, wildcards, filter texts, scripted choosers, the XDG
// user folders, the addresses the desktop may receive, and copies that never leave a target
// half-written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/hostfs.h"
#include "common/safewrite.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "platform/desktop.h"
#include "player/shell/sysfiles.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// Reads a file's bytes unchanged; a file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode keeps "\r\n" and Shift-JIS bytes exactly as given, and any existing file is
// truncated first.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class SysFilesScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("vell_sysfiles_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a crashed earlier run with the same name left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Clears the write-fault hook even when the test stopped early, so no later test inherits
    // failing writes.
    SetWriteFaultForTest(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST(GamePaths, HostPathsInTheGamesForm) {
  struct Case {
    std::string host;
    bool ok;
    std::string game;
  } cases[] = {
      {"/home/a/b.txt", true, "\\home\\a\\b.txt"},
      {"/", true, "\\"},
      {"/tmp/保存/ポ.txt", true, SJ("\\tmp\\保存\\ポ.txt")},
      {"relative/b.txt", false, ""},
      {"", false, ""},
      {"/tmp/a\\b.txt", false, ""},       // the backslash would split the name on the way back
      {"/tmp/\xF0\x9F\x98\x80.txt", false, ""},  // no Shift-JIS form
      {"/tmp/\xFF\xFE.txt", false, ""},   // no UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The "stale" value proves the output is overwritten even on failure: "relative/b.txt" must
    // leave "" behind.
    std::string game = "stale";
    EXPECT_EQ(HostPathToGame(c.host, game), c.ok);
    EXPECT_EQ(game, c.game);
  }
  // Absolute means a leading slash or backslash, or a letter drive such as "z:". A digit drive is
  // refused, and "mem:" and "save:" names are not absolute despite their colon.
  const std::pair<const char*, bool> absolute[] = {
      {"\\a", true}, {"/a", true}, {"C:\\a", true}, {"z:", true}, {"a\\b", false}, {"1:\\a", false}, {"", false},
      {"mem:a", false}, {"save:a", false},
  };
  for (const auto& [name, is] : absolute) EXPECT_EQ(IsAbsoluteGamePath(name), is) << name;
}

TEST_F(SysFilesScratch, GamePathsReachTheSameHostFile) {
  fs::create_directories(dir_ / "Data");
  WriteText(dir_ / "Data" / "File.TXT", "x");
  WriteText(dir_ / "Data" / "日本語.txt", "y");
  for (const fs::path& p : {dir_ / "Data" / "File.TXT", dir_ / "Data" / "日本語.txt"}) {
    std::string game;
    ASSERT_TRUE(HostPathToGame(p.string(), game));
    EXPECT_EQ(GamePathToHost(game), p.string());
    // "C:" plus the game form reaches the same host file as the game form alone.
    EXPECT_EQ(GamePathToHost("C:" + game), p.string());  // a drive is dropped
  }
  // Letter case as the game writes it finds the file that exists.
  std::string game;
  ASSERT_TRUE(HostPathToGame(dir_.string(), game));
  // "data\\file.txt" matches the existing "Data/File.TXT", so the result carries the disk's
  // spelling, not the game's.
  EXPECT_EQ(GamePathToHost(game + "\\data\\file.txt"), (dir_ / "Data" / "File.TXT").string());
  // A trailing backslash is dropped, giving the folder path without a final slash.
  EXPECT_EQ(GamePathToHost(game + "\\Data\\"), (dir_ / "Data").string());
  EXPECT_EQ(GamePathToHost("\\"), "/");
}

TEST(Extraction, NamesThatWouldLeadOut) {
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", true},           {"pics\\a.txt", true},  {"a..b.txt", true},     {"..\\a.txt", false},
      {"pics\\..\\..\\a", false}, {"pics/../a", false},   {"\\etc\\passwd", false}, {"/etc/passwd", false},
      {"C:\\x.txt", false},      {".", false},           {"..", false},          {"", false},
  };
  // An empty result means the name is accepted; any other result refuses it. "a..b.txt" passes
  // because only a whole ".." component climbs. Both separators count, and drive or rooted names
  // are refused.
  for (const auto& [name, safe] : cases) EXPECT_EQ(UnsafeEntryName(name).empty(), safe) << name;
}

TEST_F(SysFilesScratch, LinksThatLeadOutOfTheFolder) {
  fs::create_directories(dir_ / "target" / "sub");
  WriteText(dir_ / "outside.txt", "o");
  WriteText(dir_ / "target" / "inside.txt", "i");
  WriteText(dir_ / "target" / "plain.txt", "p");
  fs::create_symlink("../outside.txt", dir_ / "target" / "out.txt");
  fs::create_symlink(dir_ / "outside.txt", dir_ / "target" / "abs.txt");
  fs::create_symlink("inside.txt", dir_ / "target" / "in.txt");
  // This link enters "sub" and then climbs twice, so it ends outside "target" even though it
  // starts inside.
  fs::create_symlink("sub/../../outside.txt", dir_ / "target" / "round.txt");
  // A link whose target does not exist is refused, while "new.txt", which is no link at all, is
  // accepted.
  fs::create_symlink("missing.txt", dir_ / "target" / "dangling.txt");
  const std::pair<const char*, bool> cases[] = {
      {"plain.txt", true}, {"new.txt", true},     {"in.txt", true},        {"out.txt", false},
      {"abs.txt", false},  {"round.txt", false},  {"dangling.txt", false},
  };
  const std::string folder = (dir_ / "target").string();
  for (const auto& [name, safe] : cases)
    EXPECT_EQ(LeadsOutOf(folder, (dir_ / "target" / name).string()).empty(), safe) << name;
}

TEST(Extraction, Wildcards) {
  struct Case {
    std::string pattern, name;
    bool match;
  } cases[] = {
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"?.txt", "ab.txt", false},
      {"?.txt", SJ("あ.txt"), true},  // one character, two bytes
      {SJ("ポ*"), SJ("ポスター.png"), true},
      {SJ("ポ*"), SJ("ボ.png"), false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"*", "", true},
      {"a?", "a", false},
      {"**x", "yyx", true},
      {"notes.txt", "NOTES.TXT", true},
  };
  // Matching ignores letter case. "?" takes one Shift-JIS character, which may be two bytes, and
  // "*" may match nothing.
  for (const Case& c : cases) EXPECT_EQ(MatchGameWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  // A hostile pattern over a long name ends at once.
  std::string pattern;
  // Forty "*a" pairs over 2000 'a's would make a matcher that retries every split run practically
  // forever. The test finishes only if matching cost stays bounded.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  EXPECT_FALSE(MatchGameWildcard(pattern + "*b", std::string(2000, 'a')));
}

TEST(Choosers, FilterTexts) {
  // The text alternates name and pattern list. Patterns split on ';' with surrounding spaces
  // dropped, and names come back as UTF-8.
  auto filters = platform::ParseFileFilter(SJ("テキスト (*.txt)|*.txt; *.log|すべて|*.*"));
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name_utf8, "テキスト (*.txt)");
  EXPECT_EQ(filters[0].patterns_utf8, (std::vector<std::string>{"*.txt", "*.log"}));
  EXPECT_EQ(filters[1].name_utf8, "すべて");
  // "ポ" ends in the byte of '|': the text splits between characters only.
  filters = platform::ParseFileFilter(SJ("ポスター|*.png"));
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name_utf8, "ポスター");
  // A trailing name without patterns is dropped, and so is a pair whose pattern list is blank. "A|
  // |B|*.b" thus keeps only B.
  const std::pair<const char*, size_t> counts[] = {
      {"", 0}, {"name only", 0}, {"A|*.a|B", 1}, {"A| |B|*.b", 1}, {"|*.a", 1}, {"A|*.a|B|*.b|", 2},
  };
  for (const auto& [text, n] : counts) EXPECT_EQ(platform::ParseFileFilter(text).size(), n) << text;
  // An empty name is replaced by the pattern text itself.
  EXPECT_EQ(platform::ParseFileFilter("|*.a")[0].name_utf8, "*.a");
}

TEST(Choosers, ScriptedAnswersInOrderThenCancel) {
  // Empty answers between separators are kept, and an empty text still gives one empty answer.
  EXPECT_EQ(platform::SplitChooseAnswers("a|b||/c"), (std::vector<std::string>{"a", "b", "", "/c"}));
  EXPECT_EQ(platform::SplitChooseAnswers(""), (std::vector<std::string>{""}));
  auto dialogs = platform::NewScriptedFileDialogs({"/x/a.txt", "", "rel/b.txt"});
  std::string path;
  ASSERT_TRUE(dialogs->Choose(platform::FileDialogKind::Open, "", "", path));
  EXPECT_EQ(path, "/x/a.txt");
  // An empty scripted answer is a cancel, so Choose returns false.
  EXPECT_FALSE(dialogs->Choose(platform::FileDialogKind::Save, "", "", path));
  ASSERT_TRUE(dialogs->Choose(platform::FileDialogKind::Folder, "", "", path));
  // A relative answer is made absolute against the current directory.
  EXPECT_EQ(path, fs::current_path().string() + "/rel/b.txt");
  // Once the answers run out, every further Choose cancels.
  EXPECT_FALSE(dialogs->Choose(platform::FileDialogKind::Open, "", "", path));
}

TEST_F(SysFilesScratch, UserFoldersFollowTheUserDirsFile) {
  const std::string home = (dir_ / "home").string();
  const std::string config = (dir_ / "config").string();
  fs::create_directories(config);
  const char* old_home = std::getenv("HOME");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  // The values are copied before setenv, since setenv may invalidate the pointers getenv returned.
  const std::string saved_home = old_home ? old_home : "", saved_config = old_config ? old_config : "";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  struct Case {
    const char* file;  // nullptr: no file
    std::string desktop, documents;
  } cases[] = {
      {nullptr, home + "/Desktop", home + "/Documents"},
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n", home + "/Bureau", home + "/Dokumente"},
      {"# XDG_DESKTOP_DIR=\"$HOME/No\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\r\n", "/srv/desk", home + "/Documents"},
      {"XDG_DESKTOP_DIR=\"Desk\"\nXDG_DOCUMENTS_DIR=$HOME/Docs\n", home + "/Desktop", home + "/Documents"},
      {"XDG_DESKTOP_DIR=\"$HOMEWARD/x\"\n", home + "/Desktop", home + "/Documents"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", home, home + "/Documents"},
      {"XDG_DESKTOP_DIR=\"$HOME/デスク\\\"top\"\n", home + "/デスク\"top", home + "/Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(none)");
    // Removing the file first keeps one case's text from carrying into the next.
    fs::remove(dir_ / "config" / "user-dirs.dirs");
    if (c.file) WriteText(dir_ / "config" / "user-dirs.dirs", c.file);
    EXPECT_EQ(platform::UserFolder(platform::UserFolderKind::Desktop), c.desktop);
    EXPECT_EQ(platform::UserFolder(platform::UserFolderKind::Documents), c.documents);
  }
  // Puts HOME and XDG_CONFIG_HOME back exactly, unsetting them if they were unset before.
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
  if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST(Addresses, OnlyWebAndFtpAddressesGoToTheHandler) {
  const std::pair<const char*, bool> cases[] = {
      {"http://a.example/", true}, {"HTTPS://a.example/x?y", true}, {"ftp://a.example/f", true},
      {"httpx://a.example/", false}, {"http:/a", false}, {"http://", false}, {"https", false},
      {"file:///etc", false}, {"javascript:alert(1)", false}, {"mailto:a@example", false},
      {"http://a.example/\nrm", false}, {"", false},
  };
  // Only http, https and ftp pass, in any letter case, and only with "://" and something after it.
  // An embedded newline refuses the whole address.
  for (const auto& [url, ok] : cases) EXPECT_EQ(platform::IsOpenableUrl(url), ok) << url;
  // Spaces and every UTF-8 byte are percent-encoded: 日 is E6 97 A5.
  EXPECT_EQ(platform::FolderUrl("/tmp/a b/日"), "file:///tmp/a%20b/%E6%97%A5");
}

// The service over a file manager of its own: disk names, copies between the disk and "mem:"
// files, and a copy onto an existing file that fails half-way.
class SysFilesService : public SysFilesScratch {
 protected:
  void SetUp() override {
    SysFilesScratch::SetUp();
    fs::create_directories(dir_ / "game");
    files_.SetDataFolder((dir_ / "game").string());
    TSysFiles::TEnv env;
    // The game folder ends in "/", and the service joins relative names to it.
    env.GameFolder = [this] { return (dir_ / "game").string() + "/"; };
    service_ = std::make_unique<TSysFiles>(files_, std::move(env));
  }
  TVrFileManager files_;
  // Declared after files_, so it is destroyed before the file manager it was built over.
  std::unique_ptr<TSysFiles> service_;
};

TEST_F(SysFilesService, DiskNames) {
  const std::string game = (dir_ / "game").string();
  struct Case {
    std::string name;
    bool ok;
    std::string host;
  } cases[] = {
      {"a.txt", true, game + "/a.txt"},
      {"sub\\a.txt", true, game + "/sub/a.txt"},
      {"\\tmp\\x.txt", true, "/tmp/x.txt"},
      {"D:\\tmp\\x.txt", true, "/tmp/x.txt"},
      {"{Desktop}", true, platform::UserFolder(platform::UserFolderKind::Desktop)},
      {"{MYDOCUMENTS}\\a\\b", true, platform::UserFolder(platform::UserFolderKind::Documents) + "/a/b"},
      {"{Desktop}x", true, game + "/{Desktop}x"},
      {"", false, ""},
      {"bad\xFF.txt", false, ""},
      {"lone\x81", false, ""},
      {"bad\x81\x20trail", false, ""},
      {SJ("髙～①.txt"), true, game + "/髙～①.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string host;
    EXPECT_EQ(service_->DiskPath(c.name, host), c.ok);
    // The host path is compared only when DiskPath succeeds.
    if (c.ok) {
      EXPECT_EQ(host, c.host);
    }
  }
}

TEST_F(SysFilesService, CopiesBetweenTheDiskAndMemoryFiles) {
  WriteText(dir_ / "game" / "in.txt", "one\r\ntwo\r\n");
  EXPECT_TRUE(service_->CopyFile("in.txt", "mem:a.txt"));
  AnsiString text;
  // "mem:" names ignore letter case, and the "\r\n" bytes survive both ways.
  ASSERT_TRUE(service_->ReadFile("MEM:A.TXT", text));
  EXPECT_EQ(text, "one\r\ntwo\r\n");
  EXPECT_TRUE(service_->CopyFile("mem:a.txt", "out.txt"));
  EXPECT_EQ(ReadAll(dir_ / "game" / "out.txt"), "one\r\ntwo\r\n");
  std::string abs;
  ASSERT_TRUE(HostPathToGame((dir_ / "abs.txt").string(), abs));
  // An absolute game path writes outside the game folder.
  EXPECT_TRUE(service_->CopyFile("mem:a.txt", abs));
  EXPECT_TRUE(service_->FileExists(abs));
  EXPECT_EQ(ReadAll(dir_ / "abs.txt"), "one\r\ntwo\r\n");
  // "save:" entries need the saved games, which this service has not.
  EXPECT_FALSE(service_->CopyFile("in.txt", "save:a.txt"));
  EXPECT_FALSE(service_->CopyFile("mem:none.txt", "x.txt"));
  // A missing "mem:" source fails without creating the target.
  EXPECT_FALSE(fs::exists(dir_ / "game" / "x.txt"));
}

TEST_F(SysFilesService, AFailedCopyLeavesTheOldFileWhole) {
  WriteText(dir_ / "game" / "in.txt", std::string(100000, 'n'));
  WriteText(dir_ / "game" / "target.txt", "old contents");
  // Writes fail with ENOSPC once more than 1000 bytes have gone out, well inside the 100000-byte
  // copy.
  SetWriteFaultForTest([](int64_t written) { return written > 1000 ? ENOSPC : 0; });
  EXPECT_FALSE(service_->CopyFile("in.txt", "target.txt"));
  SetWriteFaultForTest(nullptr);
  EXPECT_EQ(ReadAll(dir_ / "game" / "target.txt"), "old contents");
  size_t entries = 0;
  // Only regular files are counted; in.txt and target.txt make the expected two.
  for (const auto& e : fs::directory_iterator(dir_ / "game")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
  // With the hook cleared, the same copy succeeds, so the failure left nothing that blocks a later
  // write.
  EXPECT_TRUE(service_->CopyFile("in.txt", "target.txt"));
  EXPECT_EQ(ReadAll(dir_ / "game" / "target.txt"), std::string(100000, 'n'));
}

}  // namespace
}  // namespace vell
