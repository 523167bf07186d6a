// The file, chooser and address rows in the real player, headless: a game (tests/shell/sysfiles)
// reads and copies files between its archive, the disk, "mem:" files and "save:" entries, takes
// the answers of --choose, extracts files into folders (refusing names and links that lead out)
// and hands addresses to the desktop; every result is read back from --dump-vars.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/common/screenshots.h"
#include "tests/common/testgame.h"
#include "tests/common/vardump.h"
#include "tests/common/xvfb.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A host path as the game sees it.
std::string GamePath(const fs::path& p) {
  std::string out = p.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The same as --dump-vars writes it (each backslash doubled).
std::string DumpedGamePath(const fs::path& p) {
  std::string out;
  for (char c : GamePath(p)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

class SysFilesPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchGameDir("sysfiles");
    fs::copy(std::string(VELL_TEST_SOURCE_DIR) + "/tests/shell/sysfiles", dir_ / "src", fs::copy_options::recursive);
    ASSERT_EQ(std::system((std::string(VELL_BIN_DIR) + "/vellc game build " + (dir_ / "src").string() + " -o " +
                           (dir_ / "game").string() + " --archive >/dev/null")
                              .c_str()),
              0);
    game_ = dir_ / "game";
    fs::create_directories(game_ / "out");
    WriteText(game_ / "out" / "notes.txt", "old\r\n");
    WriteText(dir_ / "secret.txt", "outside\r\n");
    fs::create_symlink("../../secret.txt", game_ / "out" / "link.txt");
    WriteText(game_ / "in.txt", "in line\r\n");
    WriteText(dir_ / "chosen.txt", "chosen line\r\n");
    fs::create_directories(dir_ / "home" / "Schreibtisch");
    fs::create_directories(dir_ / "home" / "Documents");
    fs::create_directories(dir_ / "config");
    WriteText(dir_ / "config" / "user-dirs.dirs", "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    fs::create_directories(dir_ / "dlg");
    // A folder nobody may write into (the super-user may write anywhere but into /proc).
    if (geteuid() == 0) {
      fs::create_directory_symlink("/proc", game_ / "ro");
    } else {
      fs::create_directories(game_ / "ro");
      fs::permissions(game_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (fs::is_directory(game_ / "ro") && !fs::is_symlink(game_ / "ro")) fs::permissions(game_ / "ro", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  std::map<std::string, std::string> Play(const std::string& choose, const std::string& answer, std::string& err) {
    const fs::path vars = dir_ / "vars.txt";
    const testing::Result r = testing::RunCmd(
        "cd " + dir_.string() + " && HOME=" + (dir_ / "home").string() + " XDG_CONFIG_HOME=" + (dir_ / "config").string() +
        " " + VELL_BIN_DIR + "/VellPlayer --headless --fixed-delta 16 --ticks 10 --answer " + answer + " --choose '" +
        choose + "' --dump-vars " + vars.string() + " " + game_.string());
    EXPECT_EQ(r.code, 0) << r.err;
    err = r.err;
    return testing::ReadVars(vars);
  }

  fs::path dir_, game_;
};

TEST_F(SysFilesPlayer, FilesChoosersExtractionAndAddresses) {
  const std::string d = dir_.string();
  // open, save, folder, a cancel, a folder where a file is asked, ExtractFile's folder; then
  // the list runs out (a cancel).
  const std::string choose = d + "/chosen.txt|" + d + "/保存.txt|" + d + "/game/out||" + d + "/game/out|dlg";
  std::string err;
  auto v = Play(choose, "no,cancel,yes", err);
  ASSERT_EQ(v["done"], "TRUE") << err;
  const std::pair<const char*, std::string> want[] = {
      // the file manager, "mem:" and "save:" names
      {"exists_archive", "TRUE"}, {"exists_missing", "FALSE"}, {"loaded", "TRUE"}, {"line_count", "3"},
      {"second_line", "second"}, {"load_missing", "FALSE"},
      {"c_to_mem", "TRUE"}, {"mem_exists", "TRUE"}, {"mem_first", "in line"}, {"c_to_save", "TRUE"},
      {"save_exists", "TRUE"}, {"c_to_disk", "TRUE"}, {"c_missing", "FALSE"}, {"c_no_folder", "FALSE"},
      {"c_onto_folder", "FALSE"}, {"c_from_archive", "TRUE"},
      // the choosers: host paths in the game's form, given back to the file rows
      {"open_ok", "TRUE"}, {"open_name", DumpedGamePath(dir_ / "chosen.txt")}, {"open_back", "TRUE"},
      {"open_line", "chosen line"}, {"open_exists", "TRUE"},
      {"save_ok", "TRUE"}, {"save_name", DumpedGamePath(dir_ / "保存.txt")}, {"save_copy", "TRUE"},
      {"dir_ok", "TRUE"}, {"dir_name", DumpedGamePath(game_ / "out") + "\\\\"},
      {"cancel_ok", "FALSE"}, {"cancel_name", "kept"}, {"folder_as_file", "FALSE"}, {"folder_as_file_name", "kept"},
      // extraction
      {"x_ok", "TRUE"}, {"x_nomatch", "FALSE"}, {"x_dotdot", "FALSE"}, {"x_abs", "FALSE"}, {"x_link", "FALSE"},
      {"x_confirm_no", "TRUE"}, {"x_confirm_cancel", "FALSE"}, {"x_confirm_yes", "TRUE"}, {"x_desktop", "TRUE"},
      {"x_documents", "TRUE"}, {"x_nofolder", "FALSE"}, {"x_dialog", "TRUE"}, {"x_dialog_none", "FALSE"},
      // bad names
      {"long_exists", "FALSE"}, {"long_copy", "FALSE"}, {"long_extract", "FALSE"}, {"long_folder", "FALSE"},
      {"bad_exists", "FALSE"}, {"bad_copy", "FALSE"}, {"bad_extract", "FALSE"}, {"x_readonly", "FALSE"},
      // addresses
      {"u_https", "TRUE"}, {"u_ftp", "TRUE"}, {"u_httpx", "FALSE"}, {"u_mail", "FALSE"}, {"u_folder", "TRUE"},
      {"u_missing", "FALSE"},
  };
  for (const auto& [name, value] : want) EXPECT_EQ(v[name], value) << name;

  // What landed where: every matched file by its own name, nothing through the link.
  EXPECT_EQ(ReadAll(game_ / "out" / "notes.txt"), "first\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(ReadAll(game_ / "out" / "a.txt"), "picture a\r\n");
  EXPECT_EQ(ReadAll(game_ / "out" / "b.txt"), "picture b\r\n");
  EXPECT_FALSE(fs::exists(game_ / "out" / "c.bin"));
  EXPECT_FALSE(fs::exists(game_ / "out" / "pics"));
  EXPECT_EQ(ReadAll(dir_ / "secret.txt"), "outside\r\n");
  EXPECT_TRUE(fs::is_symlink(game_ / "out" / "link.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "notes.txt"));
  EXPECT_EQ(ReadAll(dir_ / "home" / "Schreibtisch" / "notes.txt"), "first\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(ReadAll(dir_ / "home" / "Documents" / "notes.txt"), "first\r\nsecond\r\nthird\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "home" / "Desktop"));
  EXPECT_EQ(ReadAll(dir_ / "dlg" / "notes.txt"), "first\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(ReadAll(dir_ / "保存.txt"), "in line\r\n");
  EXPECT_EQ(ReadAll(game_ / "copied.txt"), "in line\r\n");
  EXPECT_EQ(ReadAll(game_ / "from_archive.txt"), "picture b\r\n");
  EXPECT_FALSE(fs::exists(game_ / "nofolder"));
  // No temporary file is left beside a target (they are hidden files while written).
  for (const fs::path& folder : {game_, game_ / "out", dir_ / "dlg", dir_})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

  // The log lines: each chooser with its filter as the game gave it and the answer as given.
  const std::string lines[] = {
      "filedialog: open | テキスト (*.txt)|*.txt|すべて|*.* | " + d + "/chosen.txt\n",
      "filedialog: save | *.txt|*.txt | " + d + "/保存.txt\n",
      "filedialog: folder |  | " + d + "/game/out\n",
      "filedialog: open |  | \n",
      "filedialog: open | *.*|*.* | " + d + "/game/out\n",
      "filedialog: folder |  | dlg\n",
      "filedialog: folder |  | \n",
      "openurl: https://example.invalid/a b\n",
      "openurl: FTP://example.invalid/\n",
      "openurl: out\n",
  };
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = err.find(l, at);
    EXPECT_NE(found, std::string::npos) << l << err;
    if (found != std::string::npos) at = found + l.size();
  }
  EXPECT_EQ(err.find("openurl: httpx"), std::string::npos);
  EXPECT_EQ(err.find("openurl: mailto"), std::string::npos);
  // The overwrite question names the target and offers the five answers.
  const std::string question =
      "msgbox: Files test | " + GamePath(game_ / "out" / "a.txt") + "\\n\\n既に同名のファイルが存在します。上書きしますか？ | ";
  at = 0;
  for (const char* answer : {"No\n", "Cancel\n", "Yes\n"}) {
    const size_t found = err.find(question + answer, at);
    EXPECT_NE(found, std::string::npos) << question + answer << err;
    if (found != std::string::npos) at = found + 1;
  }
  for (const char* refusal : {"..\\notes.txt: ExtractFile: refused", "\\etc\\notes.txt: ExtractFile: refused",
                              "link.txt: ExtractFile: refused, a symbolic link"})
    EXPECT_NE(err.find(refusal), std::string::npos) << refusal << err;
}

// Every chooser cancelled (no --choose answers): the rows say FALSE and leave the variables.
TEST_F(SysFilesPlayer, WithoutAnswersEveryChooserIsACancel) {
  std::string err;
  auto v = Play("", "default", err);
  ASSERT_EQ(v["done"], "TRUE") << err;
  for (const char* name : {"open_ok", "save_ok", "dir_ok", "cancel_ok", "folder_as_file", "x_dialog", "save_copy"})
    EXPECT_EQ(v[name], "FALSE") << name;
  EXPECT_EQ(v["open_name"], "");
  EXPECT_EQ(v["cancel_name"], "kept");
  EXPECT_FALSE(fs::exists(dir_ / "dlg" / "notes.txt"));
}

// The desktop's chooser in a window under Xvfb: it opens over the game window, modal to it, and
// takes the --choose answer; --choose-shot saves the whole screen while it is open.
TEST(ChooserXvfb, OpensOverTheGameWindow) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const fs::path dir = testing::ScratchGameDir("chooser_xvfb");
  fs::copy(std::string(VELL_TEST_SOURCE_DIR) + "/tests/shell/chooser", dir / "src", fs::copy_options::recursive);
  ASSERT_EQ(std::system((std::string(VELL_BIN_DIR) + "/vellc game build " + (dir / "src").string() + " -o " +
                         (dir / "game").string() + " --archive >/dev/null")
                            .c_str()),
            0);
  WriteText(dir / "pick.txt", "x\r\n");
  // GTK's leaks at exit are not the chooser's (the sanitizer build checks everything else);
  // its accessibility bridge and settings store stay off under Xvfb.
#if defined(__SANITIZE_ADDRESS__)
  const std::string env = "ASAN_OPTIONS=detect_leaks=0 ";
#else
  const std::string env;
#endif
  const fs::path shot = dir / "shot.png", vars = dir / "vars.txt";
  const testing::Result r = testing::RunCmd(
      "cd " + dir.string() + " && " + env + "NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory XDG_RUNTIME_DIR=" + dir.string() +
      " timeout 120 " + vell::testing::XvfbRun() + " -s '-screen 0 1024x768x24' " + VELL_BIN_DIR +
      "/VellPlayer --fixed-delta 16 --ticks 60 --choose pick.txt --choose-shot " + shot.string() + " --dump-vars " +
      vars.string() + " " + (dir / "game").string());
  ASSERT_EQ(r.code, 0) << r.err;
  auto v = testing::ReadVars(vars);
  EXPECT_EQ(v["open_ok"], "TRUE") << r.err;
  EXPECT_EQ(v["open_name"], DumpedGamePath(dir / "pick.txt"));
  EXPECT_NE(r.err.find("filedialog: open | テキスト|*.txt|すべて|*.* | pick.txt\n"), std::string::npos) << r.err;

  testing::Picture screen;
  ASSERT_TRUE(testing::LoadPicture(shot.string(), screen));
  ASSERT_EQ(screen.w, 1024);
  ASSERT_EQ(screen.h, 768);
  // The game (red, 640 x 480, centred) shows around the chooser, which covers its middle: a
  // band at its left and one along its bottom stay red.
  int red_left = 0, red_bottom = 0, red_middle = 0;
  for (int y = 200; y < 600; ++y) {
    red_left += screen.At(200, y) == 0xFF0000;
    red_middle += screen.At(512, y) == 0xFF0000;
  }
  for (int x = 200; x < 820; ++x) red_bottom += screen.At(x, 628) == 0xFF0000;
  EXPECT_GT(red_left, 300);
  EXPECT_GT(red_bottom, 500);
  EXPECT_EQ(red_middle, 0);
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace vell
