// The project: settings file gates, the folder table, file-available, start-up and exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/header.h"
#include "common/installset.h"
#include "player/scenario/project.h"
#include "scenario_test_util.h"

namespace vell::test {
namespace {

namespace fs = std::filesystem;

// Stands in for the project's user interface: each Message is kept as "caption|text" so a test can
// compare exactly what start-up showed, and each OkCancel call is counted and answered with false,
// as a cancel.
class RecordingUi : public IProjectUi {
 public:
  std::vector<std::string> messages;
  int ok_cancel = 0;
  void Message(const std::string& caption, const std::string& text, Icon) override {
    messages.push_back(caption + "|" + text);
  }
  bool OkCancel(const std::string&, const std::string&) override {
    ++ok_cancel;
    return false;
  }
};

// Serialises settings through their own Write, so the tests compare what the writer produces
// rather than bytes built by hand.
std::string SettingsBytes(const TProjectSetting& s) {
  TMemoryStream m;
  s.Write(m);
  return Str(m);
}

TEST(ProjectSettings, OlderVersionsKeepTheirDefaults) {
  TProjectSetting s;
  // Written as version 103, fields that version does not store are left out, so the reader must
  // fall back to its defaults: PersistSaves 1, an empty ExitPage, the default media extensions and
  // ShowToolBar 1.
  s.Version = 103;
  s.Title = "T";
  s.ExitPage = "never written";
  s.PersistSaves = 0;
  s.MediaExts = ".x";
  s.InitialVars = {{PT_INT, "a", 5, 0, 0, ""}, {PT_FLOAT, "f", 0, 2.5L, 0, ""}, {PT_BOOL, "b", 0, 0, 1, ""},
                   {PT_STR, "s", 0, 0, 0, "v"}, {9, "odd", 0, 0, 0, ""}};
  s.Folders.Items = {{"BGM\\", 2}};
  std::string bytes = SettingsBytes(s);
  TReadOnlyMemoryStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  TProjectSetting r;
  r.Read(in);
  // The reader must stop exactly at the end of what the writer produced, neither short nor past
  // it.
  EXPECT_EQ(in.Position(), in.Size());
  EXPECT_EQ(r.PersistSaves, 1);
  EXPECT_EQ(r.ExitPage, "");
  EXPECT_EQ(r.MediaExts, ".wav.wma.ogg.mid");
  EXPECT_EQ(r.ShowToolBar, 1);
  ASSERT_EQ(r.InitialVars.size(), 5u);
  EXPECT_EQ(r.InitialVars[1].Float, 2.5L);
  EXPECT_EQ(r.InitialVars[3].Str, "v");
  // The folder entry "BGM\\" matches "bgm\\x.ogg", so the lookup ignores case; the disc is 2.
  EXPECT_EQ(r.Folders.DiscOf("bgm\\x.ogg"), 2);
  // Every version reads back what it wrote.
  for (int32_t v = 100; v <= 116; ++v) {
    TProjectSetting w = s;
    w.Version = v;
    std::string b = SettingsBytes(w);
    TReadOnlyMemoryStream i2(b.data(), static_cast<int64_t>(b.size()));
    TProjectSetting r2;
    r2.Read(i2);
    EXPECT_EQ(SettingsBytes(r2), b) << v;
  }
}

TEST(ProjectSettings, NewerVersionAndBadCountsAreRefused) {
  TProjectSetting s;
  std::string bytes = SettingsBytes(s);
  std::string newer = bytes;
  // The version comes first in the stream and its low byte holds 116, so setting that byte to 117
  // gives a version one newer than the reader accepts.
  newer[0] = 117;
  TReadOnlyMemoryStream in(newer.data(), static_cast<int64_t>(newer.size()));
  TProjectSetting r;
  try {
    r.Read(in);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SJ("このバージョンには対応していません"));
  }
  // The last eight bytes become 0x7FFFFFFF and four zeros; the read must throw rather than try to
  // honour such a count.
  std::string huge = bytes.substr(0, bytes.size() - 8) + std::string("\xFF\xFF\xFF\x7F", 4) + std::string(4, '\0');
  TReadOnlyMemoryStream in2(huge.data(), static_cast<int64_t>(huge.size()));
  EXPECT_THROW(r.Read(in2), Exception);
}

// "BGM\\OP\\TITLE.OGG" matches both "BGM\\OP\\" and "bgm", and the longer entry wins with disc 3;
// "bgm" has no trailing backslash yet still covers "bgm\\ed\\x.ogg"; no match and an empty path
// both give 0.
TEST(FolderDiskList, LongestFolderWins) {
  TFolderDiskList l;
  l.Items = {{"BGM\\OP\\", 3}, {"bgm", 2}, {"movie\\", 4}};
  EXPECT_EQ(l.DiscOf("BGM\\OP\\TITLE.OGG"), 3);
  EXPECT_EQ(l.DiscOf("bgm\\ed\\x.ogg"), 2);
  EXPECT_EQ(l.DiscOf("Movie\\a.mpg"), 4);
  EXPECT_EQ(l.DiscOf("image\\a.qil"), 0);
  EXPECT_EQ(l.DiscOf(""), 0);
}

// A game folder on disk with a project and pages.
struct GameDir {
  fs::path dir;
  GameDir() {
    // The process id plus a per-process counter keeps folders apart across parallel test processes
    // and across fixtures in one run.
    dir = fs::temp_directory_path() / ("vell_project_test_" + std::to_string(::getpid()) + "_" +
                                       std::to_string(counter++));
    fs::create_directories(dir);
  }
  ~GameDir() {
    // Removal reports through an error code, so a failed cleanup never throws from the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  std::string Folder() const { return dir.string() + "/"; }
  static inline int counter = 0;
};

struct ProjectFixture {
  GameDir game;
  TVrFileManager files;
  TParamCollection vars;
  TSysFuncMan funcs;
  TEventQueue events;
  RecordingUi ui;
  // The function table is global; it is installed here and cleared in the destructor so it never
  // outlives the fixture's own instance.
  ProjectFixture() {
    SetSysFuncTable(&funcs);
    files.SetDataFolder(game.Folder());
  }
  ~ProjectFixture() { SetSysFuncTable(nullptr); }
  // Writes vell.vpb with an initial variable score of 7 and the BGM folder on disc 2.
  void Project(const std::string& start, const std::string& exit_page = "") {
    TProjectSetting s;
    s.Title = "Game";
    s.StartPage = start;
    s.ExitPage = exit_page;
    s.InitialVars = {{PT_INT, "score", 7, 0, 0, ""}};
    s.Folders.Items = {{"BGM\\", 2}};
    game.Write("vell.vpb", SettingsBytes(s));
  }
};

TEST(Project, StartsTheStartPageAndRunsTheExitPageOnce) {
  ProjectFixture f;
  f.Project("start.vsb", "exit.vsb");
  f.game.Write("start.vsb", PageBytes("Calc+ {score = score + 1}\nVarNew \"x\" type=1\n"));
  f.game.Write("exit.vsb", PageBytes("Calc+ {score = score * 10}\nWait\nCalc {score = 0}\n"));
  // The start page then yields 41, not 8, so this restored value of 40 takes the place of the
  // initial 7.
  TParamCollectionItem* kept = f.vars.Add(PT_INT);  // restored from the status before
  kept->SetName("score");
  kept->SetStatus(true);
  kept->Value()->SetInt(40);
  TProject p(f.files, f.vars, f.events, f.ui);
  ASSERT_TRUE(p.Create({f.game.Folder()}, "/nonexistent/"));
  EXPECT_FALSE(Session().Closing);
  EXPECT_EQ(p.Title, "Game");
  p.Step();
  EXPECT_EQ(f.vars.Find("score")->Value()->AsInt(), 41);
  p.Destroy();
  // 410 is 41 times 10; since score was not reset to 0, the exit page ran only up to its Wait.
  EXPECT_EQ(f.vars.Find("score")->Value()->AsInt(), 410);
  EXPECT_TRUE(Session().Closing);
  // Session is shared by all tests, so each one clears Closing before it ends.
  Session().Closing = false;
}

// Without a saved-game subsystem a requested load or save is not taken as done: each is
// reported as a script error.
TEST(Project, LoadsAndSavesWithoutSavesAreReportedNotDone) {
  ProjectFixture f;
  f.Project("start.vsb");
  f.game.Write("start.vsb", PageBytes("Wait\n"));
  TProject p(f.files, f.vars, f.events, f.ui);
  ASSERT_TRUE(p.Create({f.game.Folder()}, "/nonexistent/"));
  LinesTrace trace;
  TraceScope scope(trace);
  p.RequestLoad(2);
  p.RequestSave(3, "t", "start.vsb", 0);
  // Neither request can be carried out here: RunPending reports false, both failures reach the
  // trace as script errors, and the pending load goes back to -1.
  EXPECT_FALSE(p.RunPending());
  EXPECT_EQ(trace.errors, (std::vector<std::string>{"script error: load of slot 2: GameLoad: not available",
                                                     "script error: save to slot 3: GameSave: not available"}));
  EXPECT_EQ(p.PendingLoad, -1);
  p.Destroy();
  Session().Closing = false;
}

TEST(Project, StartUpFailuresShowTheirMessages) {
  struct Case {
    const char* what;
    std::string expect;
  } cases[] = {
      {"missing start page", SJ("警告") + "|" + SJ("スタートページがありません")},
      {"empty project", SJ("警告") + "|" + SJ("プロジェクトがありません")},
      {"no project", ""},
      {"no install.dat", SJ("情報") + "|" + SJ("インストールし直してください")},
  };
  for (auto& c : cases) {
    ProjectFixture f;
    std::string what = c.what;
    if (what == "missing start page") f.Project("absent.vsb");
    if (what == "empty project") f.game.Write("vell.vpb", "");
    std::vector<std::string> args;
    if (what != "no install.dat") args.push_back(f.game.Folder());
    else f.files.SetDataFolder("");
    TProject p(f.files, f.vars, f.events, f.ui);
    EXPECT_FALSE(p.Create(args, f.game.Folder() + "nowhere/")) << what;
    EXPECT_TRUE(Session().Closing);
    if (c.expect.empty()) EXPECT_TRUE(f.ui.messages.empty()) << what;
    else ASSERT_EQ(f.ui.messages, std::vector<std::string>{c.expect}) << what;
    Session().Closing = false;
  }
}

TEST(Project, OptionalMediaNeverAskForADisc) {
  ProjectFixture f;
  f.Project("start.vsb");
  f.game.Write("start.vsb", PageBytes("Label \"x\"\n"));
  int asked = 0;
  // Cancel the disc, then confirm quitting.
  f.files.DiscPrompt.AskOkCancel = [&](const std::string&, const std::string&) { return ++asked % 2 == 0; };
  f.files.DiscPrompt.OnQuit = [] {};
  TProject p(f.files, f.vars, f.events, f.ui);
  ASSERT_TRUE(p.Create({f.game.Folder()}, "/nonexistent/"));
  EXPECT_EQ(p.MediaExts, ".wav.wma.ogg.mid");
  // The file is on disc 2 with an extension listed in MediaExts, so it counts as optional and is
  // reported missing without a prompt.
  EXPECT_FALSE(p.FileAvailable("BGM\\TRACK.OGG"));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(p.FileAvailable("start.vsb"));
  // No folder entry covers image\\, so DiscOf gives 0, and a missing file there raises no prompt.
  EXPECT_FALSE(p.FileAvailable("image\\none.qil"));  // no disc for that folder
  EXPECT_EQ(asked, 0);
  // .VSB is not a media extension, so a page on disc 2 is not optional and brings the prompt.
  p.FileAvailable("BGM\\SCENE.VSB");  // a page on disc 2: asked for
  EXPECT_GE(asked, 1);
  Session().Closing = false;
}

TEST(Project, LocatesAnInstalledGameThroughInstallDat) {
  ProjectFixture f;
  f.Project("start.vsb");
  f.game.Write("start.vsb", PageBytes("Label \"x\"\n"));
  {
    // Everything but the installation record goes into game.dat.
    TVrFileCollection a;
    for (const char* name : {"vell.vpb", "start.vsb"}) {
      TMemoryStream m;
      m.LoadFromFile((f.game.dir / name).string());
      a.AddMemoryEntry(name)->Memory->WriteBuffer(m.Memory(), m.Size());
      fs::remove(f.game.dir / name);
    }
    TLargeFileStream out((f.game.dir / "game.dat").string(), TLargeFileStream::fmCreate);
    a.Write(out);
  }
  TVellInstallSet set;
  set.Title = "Game";
  set.FullInstall = 1;
  TMemoryStream m;
  set.Write(m);
  f.game.Write("install.dat", Str(m));
  f.files.SetDataFolder("");
  TProject p(f.files, f.vars, f.events, f.ui);
  // With no arguments and an empty data folder, the installation record is the only way to find
  // the game; the data folder is taken from it and the start page is read out of the single
  // archive.
  ASSERT_TRUE(p.Create({}, f.game.Folder()));
  EXPECT_EQ(f.files.DataFolder(), f.game.Folder());
  EXPECT_EQ(f.files.ArchiveCount(), 1);
  EXPECT_EQ(p.CallMan()->CurrentPage()->FileName, "start.vsb");
  Session().Closing = false;
}

}  // namespace
}  // namespace vell::test
