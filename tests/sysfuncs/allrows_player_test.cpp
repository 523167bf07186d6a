// Every row of the system-function table called through the player (headless, fixed clock) by
// the game in tests/sysfuncs/allrows, each documented result read back from --dump-vars; and
// the pictures SaveScreen writes loaded back by the image reader; and "@FullScr" in a real window
// under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/quils.h"
#include "common/quils_codecs.h"
#include "player/params/sysfuncs.h"
#include "tests/common/testgame.h"
#include "tests/common/vardump.h"
#include "tests/common/xvfb.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// {DIR} in an expected value stands for the test's folder in the game's form (backslashes, as
// the dump writes them: doubled).
struct Check {
  // Name of the game variable the row's result was stored in; it is looked up in the dump, and a
  // missing name stops the test at once.
  const char* var;
  // Compared as exact text with the dumped value after each {DIR} is replaced; booleans appear as
  // TRUE or FALSE, and arrays as an optional bracketed shape such as [2,3] followed by elements
  // joined with |, so "[3]a||b" has an empty middle element.
  const char* expected;
};
// One system function by its exact table name, with every variable the game fills while exercising
// it; edge cases such as _none or _beyond ride along as extra checks.
struct Row {
  const char* name;
  std::vector<Check> checks;
};

// Built once, on the first call, and shared by reference between the test that compares the list
// with the function table and the one that checks the results.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"IntToStr", {{"f_IntToStr", "007"}}},
      {"IntToHex", {{"f_IntToHex", "00FF"}}},
      {"GetProp", {{"f_GetProp", "255"}}},
      {"SetProp", {{"f_SetProp", "61"}}},
      {"GetArraySize", {{"f_GetArraySize", "12"}, {"f_GetArraySize_last", "4"}}},
      {"Length", {{"f_Length", "4"}}},
      {"JLength", {{"f_JLength", "2"}}},
      {"Copy", {{"f_Copy", "bcd"}, {"f_Copy_rest", "def"}, {"f_Copy_beyond", ""}}},
      {"JCopy", {{"f_JCopy", "い"}}},
      {"Delete", {{"f_Delete", "aef"}}},
      {"JDelete", {{"f_JDelete", "あう"}}},
      {"Insert", {{"f_Insert", "aXYbc"}}},
      {"JInsert", {{"f_JInsert", "あXい"}}},
      {"CompareStr", {{"f_CompareStr", "TRUE"}}},
      {"CompareText", {{"f_CompareText", "0"}}},
      {"Pos", {{"f_Pos", "3"}}},
      {"JPos", {{"f_JPos", "3"}}},
      {"Trim", {{"f_Trim", "ab"}}},
      {"JTrim", {{"f_JTrim", "ab"}}},
      {"Exists", {{"f_Exists", "TRUE"}, {"f_Exists_none", "FALSE"}}},
      {"Not", {{"f_Not", "TRUE"}}},
      {"SetArray", {{"f_SetArray", "6"}}},
      {"FillMem", {{"f_FillMem", "7"}}},
      {"CopyMem", {{"f_CopyMem", "[2,3]7|7|7|7|7|7"}}},
      {"GetCheck", {{"f_GetCheck", "TRUE"}}},
      {"SetCheck", {{"f_SetCheck", "TRUE"}}},
      {"Random", {{"f_Random", "0"}}},
      {"GetSaveCaption", {{"f_GetSaveCaption", "first"}, {"f_GetSaveCaption_empty", ""}}},
      {"ArrayToString", {{"f_ArrayToString", "a,b"}}},
      {"StringToArray", {{"f_StringToArray", "3"}, {"pieces", "[3]a||b"}}},
      {"IndexOfStr", {{"f_IndexOfStr", "2"}}},
      {"SortStr", {{"f_SortStr", "[3]a|b|c"}}},
      {"ListCompo", {{"f_ListCompo", "5"}, {"names", "[5]bg|box|box2|menu|pm"}}},
      {"ToClientX", {{"f_ToClientX", "5"}}},
      {"ToClientY", {{"f_ToClientY", "5"}}},
      {"ToScreenX", {{"f_ToScreenX", "15"}}},
      {"ToScreenY", {{"f_ToScreenY", "25"}}},
      {"Int", {{"f_Int", "2"}, {"f_Int_negative", "-2"}}},
      {"Float", {{"f_Float", "1.5"}}},
      {"Sin", {{"f_Sin", "0"}}},
      {"Cos", {{"f_Cos", "1"}}},
      {"Tan", {{"f_Tan", "0"}}},
      {"ArcSin", {{"f_ArcSin", "1570"}}},
      {"ArcCos", {{"f_ArcCos", "0"}}},
      {"ArcTan", {{"f_ArcTan", "3141"}}},
      {"ArcTan2", {{"f_ArcTan2", "1570"}}},
      {"Hypot", {{"f_Hypot", "5"}}},
      {"IndexOfMenu", {{"f_IndexOfMenu", "1"}}},
      {"Abs", {{"f_Abs", "5"}}},
      {"Fabs", {{"f_Fabs", "2.5"}}},
      {"VarExists", {{"f_VarExists", "TRUE"}, {"f_VarExists_none", "FALSE"}}},
      {"EncodeDate", {{"f_EncodeDate", "36526"}}},
      {"EncodeTime", {{"f_EncodeTime", "0.5"}}},
      {"DecodeDate", {{"f_DecodeDate", "2000-1-1"}}},
      {"DecodeTime", {{"f_DecodeTime", "18:0:0"}}},
      {"GetYear", {{"f_GetYear", "2000"}}},
      {"GetMonth", {{"f_GetMonth", "2"}}},
      {"GetDay", {{"f_GetDay", "3"}}},
      {"GetHour", {{"f_GetHour", "13"}}},
      {"GetMin", {{"f_GetMin", "14"}}},
      {"GetSec", {{"f_GetSec", "15"}}},
      {"GetWeek", {{"f_GetWeek", "7"}}},
      {"GetWeekStr", {{"f_GetWeekStr", "Saturday"}}},
      {"GetWeekJStr", {{"f_GetWeekJStr", "土"}}},
      {"FixStr", {{"f_FixStr", "ab"}}},
      // Headless: one mode, 800 x 600, 32 bits, 60 Hz.
      {"GetDisplayMode", {{"f_GetDisplayMode", "800x600x32@60"}, {"f_GetDisplayMode_beyond", "FALSE"}}},
      {"AddArray", {{"f_AddArray", "3"}, {"added", "x|y|z"}}},  // grown without a shape
      {"InsertArray", {{"f_InsertArray", "4"}, {"inserted", "[4]a|y|z|b"}}},
      {"DeleteArray", {{"f_DeleteArray", "2"}, {"shortened", "[2]a|c"}}},
      {"InPrimary", {{"f_InPrimary", "TRUE"}}},
      {"CopyArray", {{"f_CopyArray", "TRUE"}, {"copied", "[2,3]7|7|7|7|7|7"}}},
      {"FileExists", {{"f_FileExists", "TRUE"}, {"f_FileExists_none", "FALSE"}}},
      {"LoadTextFile", {{"f_LoadTextFile", "TRUE"}, {"lines", "[2]one|two"}}},
      {"LowerCase", {{"f_LowerCase", "abc"}}},
      {"UpperCase", {{"f_UpperCase", "ABC"}}},
      {"ExtractFilePath", {{"f_ExtractFilePath", "c:\\\\d\\\\"}}},
      {"ExtractFileName", {{"f_ExtractFileName", "f.txt"}}},
      {"ExtractFileExt", {{"f_ExtractFileExt", ".txt"}}},
      {"IsPathDelimiter", {{"f_IsPathDelimiter", "TRUE"}}},
      {"AddBackSlash", {{"f_AddBackSlash", "dir\\\\"}}},
      {"ChangeFileExt", {{"f_ChangeFileExt", "a.png"}}},
      {"IsDelimiter", {{"f_IsDelimiter", "TRUE"}}},
      {"StringOfChar", {{"f_StringOfChar", "ababab"}}},
      {"StringReplace", {{"f_StringReplace", "a-b-"}, {"f_StringReplace_first", "a-bX"}}},
      {"AssignTemp", {{"f_AssignTemp", "TRUE"}, {"f_Temp", "5"}}},
      {"HanToZen", {{"f_HanToZen", "Ａ１"}}},
      {"ZenToHan", {{"f_ZenToHan", "A1"}}},
      {"DBCreateTable", {{"f_DBCreateTable", "TRUE"}}},
      {"DBSetActive", {{"f_DBSetActive", "TRUE"}}},
      {"DBAddField", {{"f_DBAddField", "TRUE"}}},
      {"DBSetRecNo", {{"f_DBSetRecNo", "TRUE"}}},
      {"DBInsert", {{"f_DBInsert", "TRUE"}}},
      {"DBDelete", {{"f_DBDelete", "TRUE"}}},
      {"DBGetInt", {{"f_DBGetInt", "1"}}},
      {"DBSetInt", {{"f_DBSetInt", "TRUE"}, {"f_DBFindFirst", "10"}}},
      {"DBGetFloat", {{"f_DBGetFloat", "0.5"}}},
      {"DBSetFloat", {{"f_DBSetFloat", "TRUE"}}},
      {"DBGetBool", {{"f_DBGetBool", "TRUE"}}},
      {"DBSetBool", {{"f_DBSetBool", "TRUE"}}},
      {"DBGetStr", {{"f_DBGetStr", "one"}}},
      {"DBSetStr", {{"f_DBSetStr", "TRUE"}}},
      {"DBRecordCount", {{"f_DBRecordCount", "3"}}},
      {"DBFindFirst", {{"f_DBFindFirst", "10"}}},
      {"DBFindLast", {{"f_DBFindLast", "3"}}},
      {"DBFindNext", {{"f_DBFindNext", "2"}}},
      {"DBFindPrior", {{"f_DBFindPrior", "2"}}},
      {"DBLocate", {{"f_DBLocate", "3"}}},
      {"DBLoadTsvFile", {{"f_DBLoadTsvFile", "FALSE"}}},
      {"DBDirectGetInt", {{"f_DBDirectGetInt", "20"}}},
      {"DBDirectSetInt", {{"f_DBDirectSetInt", "TRUE"}}},
      {"DBDirectGetFloat", {{"f_DBDirectGetFloat", "4.5"}}},
      {"DBDirectSetFloat", {{"f_DBDirectSetFloat", "TRUE"}}},
      {"DBDirectGetBool", {{"f_DBDirectGetBool", "TRUE"}}},
      {"DBDirectSetBool", {{"f_DBDirectSetBool", "TRUE"}}},
      {"DBDirectGetStr", {{"f_DBDirectGetStr", "dos"}}},
      {"DBDirectSetStr", {{"f_DBDirectSetStr", "TRUE"}}},
      {"DBCopyTable", {{"f_DBCopyTable", "1"}}},
      {"DBDeleteTable", {{"f_DBDeleteTable", "TRUE"}}},
      {"DBInsertTable", {{"f_DBInsertTable", "3"}}},
      {"DBCopy", {{"f_DBCopy", "2"}}},
      {"DBClearTable", {{"f_DBClearTable", "TRUE"}}},
      {"DBSort", {{"f_DBSort", "20"}}},
      {"DBGetActive", {{"f_DBGetActive", "copy"}}},
      {"DBGetRecNo", {{"f_DBGetRecNo", "2"}}},
      {"DBClearRecord", {{"f_DBClearRecord", "0"}}},
      // Headless: logged, and FALSE.
      {"SetWallPaper", {{"f_SetWallPaper", "FALSE"}}},
      {"Min", {{"f_Min", "3"}}},
      {"Max", {{"f_Max", "5"}}},
      {"Fmin", {{"f_Fmin", "1.5"}}},
      {"Fmax", {{"f_Fmax", "2.5"}}},
      {"GetVarType", {{"f_GetVarType", "2"}, {"f_GetVarType_str", "4"}}},
      {"GetEnabled", {{"f_GetEnabled", "TRUE"}}},
      {"SetEnabled", {{"f_SetEnabled", "FALSE"}}},
      {"AddDelimiter", {{"f_AddDelimiter", "a,"}, {"f_AddDelimiter_kept", "a,"}}},
      {"ListSaveCaption", {{"f_ListSaveCaption", "1"}, {"caps", "[1]first"}, {"slots", "[1]1"}}},
      {"OpenUrl", {{"f_OpenUrl", "TRUE"}, {"f_OpenUrl_other", "FALSE"}}},
      {"Calc", {{"f_Calc", "TRUE"}, {"calcv", "7"}, {"f_Calc_bad", "FALSE"}}},
      {"SaveScreen",
       {{"f_SaveScreen", "TRUE"}, {"f_SaveScreen_size", "40x30"}, {"f_SaveScreen_save", "1 160x120"},
        {"f_SaveScreen_disk", "1111"}}},
      {"StrToIntDef", {{"f_StrToIntDef", "12"}, {"f_StrToIntDef_bad", "5"}}},
      {"StrToFloatDef", {{"f_StrToFloatDef", "1.5"}}},
      {"GetVisible", {{"f_GetVisible", "TRUE"}}},
      {"SetVisible", {{"f_SetVisible", "FALSE"}}},
      {"GetHistoryCount", {{"f_GetHistoryCount", "0"}, {"f_GetHistoryCount_none", "-1"}}},
      {"GetHistoryMaxCount", {{"f_GetHistoryMaxCount", "50"}}},
      {"SetHistoryMaxCount", {{"f_SetHistoryMaxCount", "TRUE"}}},
      {"GetGroupIndex", {{"f_GetGroupIndex", "1"}}},
      {"GetSelected", {{"f_GetSelected", "TRUE"}}},
      {"SetSelected", {{"f_SetSelected", "TRUE"}}},
      {"SelectOpenFile", {{"f_SelectOpenFile", "1 {DIR}\\\\notes.txt"}}},
      {"SelectSaveFile", {{"f_SelectSaveFile", "1 {DIR}\\\\out.txt"}}},
      {"SelectDirectory", {{"f_SelectDirectory", "TRUE"}, {"outdir", "{DIR}\\\\out\\\\"}}},
      {"ExtractFile", {{"f_ExtractFile", "TRUE"}, {"f_ExtractFile_again", "TRUE"}}},
      {"Chr", {{"f_Chr", "A"}}},
      {"Ord", {{"f_Ord", "65"}}},
      {"InCabinet", {{"f_InCabinet", "FALSE"}}},
      {"PushVar", {{"f_PushVar", "TRUE"}}},
      {"PopVar", {{"f_PopVar", "TRUE"}, {"f_PopVar_value", "1"}}},
      {"DeleteStack", {{"f_DeleteStack", "FALSE"}}},
      {"CopyFile", {{"f_CopyFile", "TRUE"}}},
      {"DBGetTableCount", {{"f_DBGetTableCount", "2"}}},
      {"DBGetTable", {{"f_DBGetTable", "copy/0"}}},
  };
  return rows;
}

// System variables that read the player's state, with what the headless run shows.
const std::vector<Check> kSystemVariables = {
    {"s_UpdateCount", "TRUE"},
    {"s_Fonts", "ＭＳ ゴシック"},  // the classic faces come first
    {"s_Fonts_classic", "TRUE"},
    {"s_FixedFonts_classic", "TRUE"},
    {"s_FixedFonts_fixed", "TRUE"},
    {"s_FullScr", "0110"},  // the switch reads as asked at once, and holds once carried out
    {"s_DisplayModeCount", "1"},
    {"s_DisplayModeIndex", "00"},  // an index outside the list is not taken
    {"s_CGDither", "01"},
    {"s_MidiPort", "MIDIマッパー"},
    {"s_MidiPorts", "TRUE"},
    {"s_ActiveCompo", "menu"},  // the open menu takes the keys
    {"s_HistoryCount", "0"},
    {"s_HistoryMaxCount", "50"},
};

// Opened in binary mode so \r\n line ends reach the comparisons unchanged; a file that cannot be
// opened reads as an empty string, so the comparison fails instead of the test crashing.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // Each search resumes just after the inserted text, so a replacement that contains the pattern
  // is not scanned again; with "/" replaced by two backslashes, "/t/g" becomes six characters, two
  // backslashes before each of t and g.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Builds the allrows game and runs the player over it once for the whole suite; the static members
// keep the build result, the run's exit code and error output, and the dumped variables for every
// test below.
class AllRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The scratch folder receives the copied sources and the build, so the run writes its files
    // there and not into the source tree.
    dir_ = testing::ScratchGameDir("allrows");
    testing::CopyGameSources("tests/sysfuncs/allrows", dir_);
    built_ = testing::BuildGame(dir_);
    // On a failed build nothing runs: built_ stays false and vars_ empty, so
    // EveryRowGivesItsDocumentedResult stops at its first assertion.
    if (!built_) return;
    // out must exist before the run: it is the folder the SelectDirectory answer names, and
    // FilesAndDialogsRowsLeaveTheirFiles reads notes.txt and copy.txt from it.
    fs::create_directories(dir_ / "out");
    // The file the SelectOpenFile answer names, which is why that row expects {DIR}\notes.txt.
    std::ofstream(dir_ / "notes.txt") << "host\n";
    // The dialogs' answers.
    const std::string choose = " --choose '" + (dir_ / "notes.txt").string() + "|" + (dir_ / "out.txt").string() + "|" + (dir_ / "out").string() + "'";
    // The three --choose answers, joined by |, match the SelectOpenFile, SelectSaveFile and
    // SelectDirectory expectations in that order; the final screenshot is the reference
    // SaveScreenFilesHoldTheScreen compares the saved pictures against.
    run_ = testing::RunCmd(std::string(VELL_BIN_DIR) + "/VellPlayer --headless --fixed-delta 16 --ticks 60 --answer yes" +
                           choose + " --dump-vars " + (dir_ / "vars.txt").string() + " --screenshot " +
                           (dir_ / "screen.png").string() + " " + (dir_ / "game").string());
    // Every test reads results from this map, keyed by variable name, instead of running the
    // player again.
    vars_ = testing::ReadVars(dir_ / "vars.txt");
  }
  static void TearDownTestSuite() {
    // The scratch folder is kept whenever a test in the suite failed, leaving the build, vars.txt
    // and the written files to inspect.
    if (!::testing::UnitTest::GetInstance()->current_test_suite()->Failed()) fs::remove_all(dir_);
  }

  // The test folder as the game sees a host path: backslashes (doubled in the dump).
  static std::string GameDir() { return Replace(dir_.string(), "/", "\\\\"); }

  static fs::path dir_;
  static bool built_;
  // Exit code and standard error; the tests search err for the player's log lines, such as the
  // wallpaper and openurl entries.
  static testing::Result run_;
  static std::map<std::string, std::string> vars_;
};

// Static data members declared in the class need these definitions outside it.
fs::path AllRows::dir_;
bool AllRows::built_ = false;
testing::Result AllRows::run_;
std::map<std::string, std::string> AllRows::vars_;

TEST_F(AllRows, EveryRowOfTheTableIsListedAndCalled) {
  // Read from the source tree, not the scratch copy, so this test needs neither a build nor a run.
  const std::string source = ReadAll(fs::path(VELL_TEST_SOURCE_DIR) / "tests/sysfuncs/allrows/start.vsb.txt");
  std::set<std::string> listed;
  for (const Row& r : Rows()) listed.insert(r.name);
  // A name repeated in Rows() collapses in the set, leaving it smaller than the vector.
  EXPECT_EQ(listed.size(), Rows().size()) << "a row is listed twice";
  // Each table row must both appear in Rows() and be called in the game's script; the call check
  // is a plain text search for the name followed by an opening parenthesis.
  for (int i = 0; i < kSysFuncCount; ++i) {
    const std::string name = SysFuncRow(i)->name;
    EXPECT_TRUE(listed.count(name)) << "row " << i << " " << name << " is not in the list";
    EXPECT_NE(source.find(name + "("), std::string::npos) << "the game never calls " << name;
  }
  // The reverse direction: a listed name the table lacks makes FindSysFunc return a negative
  // index.
  for (const std::string& name : listed) EXPECT_GE(FindSysFunc(name), 0) << name << " is no row";
}

TEST_F(AllRows, EveryRowGivesItsDocumentedResult) {
  // Checked in this order so a failed build, a failed run or an empty dump each report their own
  // cause before any variable is compared.
  ASSERT_TRUE(built_);
  ASSERT_EQ(run_.code, 0) << run_.err;
  ASSERT_FALSE(vars_.empty());
  for (const Row& r : Rows()) {
    for (const Check& c : r.checks) {
      const auto it = vars_.find(c.var);
      ASSERT_NE(it, vars_.end()) << r.name << ": no variable " << c.var;
      // For example SelectOpenFile expects "1 ", then the folder in game form, then the doubled
      // backslash and notes.txt; GameDir turns each / of the folder into the doubled backslash the
      // dump writes.
      EXPECT_EQ(it->second, Replace(c.expected, "{DIR}", GameDir())) << r.name << " (" << c.var << ")";
    }
  }
  // Nothing in the run is left without its service.
  EXPECT_EQ(run_.err.find(": not available"), std::string::npos) << run_.err;
  // SetWallPaper returns FALSE headless but still logs its request, so this line must be present
  // in the error output.
  EXPECT_NE(run_.err.find("wallpaper: menu.pmn 1\n"), std::string::npos) << run_.err;
}

TEST_F(AllRows, SystemVariablesReadThePlayersState) {
  ASSERT_EQ(run_.code, 0) << run_.err;
  for (const Check& c : kSystemVariables) {
    const auto it = vars_.find(c.var);
    ASSERT_NE(it, vars_.end()) << c.var;
    // Compared as written, without the {DIR} substitution the row checks use.
    EXPECT_EQ(it->second, c.expected) << c.var;
  }
}

// Where the file rows answer: the files they wrote, and what the desktop was asked to open.
TEST_F(AllRows, FilesAndDialogsRowsLeaveTheirFiles) {
  ASSERT_EQ(run_.code, 0) << run_.err;
  // The game writes lines with CRLF ends, and both this file and copy.txt must match byte for
  // byte.
  EXPECT_EQ(ReadAll(dir_ / "out" / "notes.txt"), "one\r\ntwo\r\n");
  EXPECT_EQ(ReadAll(dir_ / "out" / "copy.txt"), "one\r\ntwo\r\n");
  // The https URL must be logged, and the one starting with httpx must not appear, matching
  // f_OpenUrl_other being FALSE.
  EXPECT_NE(run_.err.find("openurl: https://example.com/\n"), std::string::npos) << run_.err;
  EXPECT_EQ(run_.err.find("openurl: httpx"), std::string::npos) << run_.err;
}

// The pictures of the screen hold the screen's pixels: the lossless ones exactly, a scaled
// one at its size.
TEST_F(AllRows, SaveScreenFilesHoldTheScreen) {
  ASSERT_EQ(run_.code, 0) << run_.err;
  testing::Picture screen;
  // The player's own screenshot from the end of the run is the reference; it must be the full 160
  // by 120 screen.
  ASSERT_TRUE(testing::LoadPicture((dir_ / "screen.png").string(), screen));
  ASSERT_EQ(screen.w, 160);
  ASSERT_EQ(screen.h, 120);
  // The box at (10, 20) is red, the other at (60, 50) green, on the background.
  ASSERT_EQ(screen.At(15, 25), 0xFF0000u);
  ASSERT_EQ(screen.At(70, 60), 0x00C000u);
  // Both of these formats must reproduce every pixel; SCOPED_TRACE tags any failure with the file
  // name.
  for (const char* name : {"shot.qil", "shot.png"}) {
    SCOPED_TRACE(name);
    TQuilFrameList list;
    ASSERT_NO_THROW(list.LoadFromFile((dir_ / "game" / name).string()));
    ASSERT_EQ(list.Count(), 1);
    std::vector<uint8_t> rgba = FrameToRgba(*list.GetFrame(0), false);
    ASSERT_EQ(list.GetFrame(0)->Surface.Width(), 160);
    ASSERT_EQ(list.GetFrame(0)->Surface.Height(), 120);
    int differing = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        // Four bytes per pixel in rows of 160; pixel (70, 60) starts at byte (60 * 160 + 70) * 4 =
        // 38680.
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * 160 + static_cast<size_t>(x)) * 4];
        // The fourth byte is dropped and the first three packed as 0xRRGGBB, the form screen.At
        // returns.
        const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        // Mismatches are counted instead of asserted one by one, so a bad file gives one failure,
        // not thousands.
        differing += v != screen.At(x, y);
      }
    EXPECT_EQ(differing, 0);
  }
  // Only the height given: the width keeps the proportions.
  TQuilFrameList bmp;
  ASSERT_NO_THROW(bmp.LoadFromFile((dir_ / "game" / "shot.bmp").string()));
  ASSERT_EQ(bmp.Count(), 1);
  // Only the height 30 was asked for, so the width is 160 * 30 / 120 = 40, matching
  // f_SaveScreen_size.
  EXPECT_EQ(bmp.GetFrame(0)->Surface.Width(), 40);
  EXPECT_EQ(bmp.GetFrame(0)->Surface.Height(), 30);
  // The JPEG decodes at the size asked for.
  const std::string jpeg = ReadAll(dir_ / "game" / "shot.jpg");
  ASSERT_GT(jpeg.size(), 2u);
  // 0xFF 0xD8 is the JPEG start-of-image marker.
  EXPECT_EQ(static_cast<uint8_t>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(jpeg[1]), 0xD8);
  TDIBSurface plane;
  // The plane is given its 80 by 60, 24-bit size before the decoder writes into it.
  plane.SetSize(80, 60, 24);
  EXPECT_NO_THROW(quil::DecodeJpegIntoPlane(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), plane));
  EXPECT_EQ(plane.Width(), 80);
}

// In a window (under Xvfb): the game's switch reaches the real window and back, the display
// modes are the display's own, and the wallpaper goes to the desktop's setting.
TEST(RealWindow, FullScreenSwitchesTheWindow) {
  // Without xvfb-run the test is skipped rather than failed.
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
  const fs::path dir = testing::ScratchGameDir("fullscr");
  testing::CopyGameSources("tests/sysfuncs/fullscr", dir);
  ASSERT_TRUE(testing::BuildGame(dir));
  // The display's libraries keep allocations to the end of the process (some in modules unloaded
  // again, which no suppression can name): the windowed run of the sanitizer build checks
  // everything but leaks.
#if defined(__SANITIZE_ADDRESS__)
  const std::string leaks = "ASAN_OPTIONS=detect_leaks=0 ";
#else
  // Empty outside the address-sanitizer build, so the command starts directly with env.
  const std::string leaks;
#endif
  // WAYLAND_DISPLAY and SDL_VIDEODRIVER are removed so the player opens its window on the Xvfb
  // display, whose 1024 by 768 by 24 screen the mode checks rely on; XDG_DATA_HOME sends per-user
  // data into the scratch folder, and there is no --headless, unlike the suite above.
  const testing::Result run = testing::RunCmd(
      leaks + "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER GSETTINGS_BACKEND=memory XDG_DATA_HOME=" + (dir / "data").string() +
      " " + vell::testing::XvfbRun() + " -s '-screen 0 1024x768x24' " + std::string(VELL_BIN_DIR) +
      "/VellPlayer --fixed-delta 16 --ticks 40 --dump-vars " + (dir / "vars.txt").string() + " " + (dir / "game").string());
  ASSERT_EQ(run.code, 0) << run.err;
  auto vars = testing::ReadVars(dir / "vars.txt");
  EXPECT_EQ(vars["before"], "FALSE");
  EXPECT_EQ(vars["asked"], "TRUE");
  EXPECT_EQ(vars["after"], "TRUE");  // the window did go full screen
  EXPECT_EQ(vars["back"], "FALSE");
  EXPECT_EQ(vars["modes"], "1");
  // rfind at position 0 is a prefix test: the size must be the Xvfb screen's, while the depth is
  // not pinned.
  EXPECT_EQ(vars["mode"].rfind("1024x768x", 0), 0u) << vars["mode"];
  // The desktop's setting is kept in memory for the run; the picture lands in the per-user folder.
  EXPECT_EQ(vars["wall"], "110");
  testing::Picture wall;
  ASSERT_TRUE(testing::LoadPicture((dir / "data" / "vell" / "Full screen" / "vellwall.png").string(), wall));
  EXPECT_EQ(wall.w, 160);
  EXPECT_EQ(wall.At(5, 5), 0x403020u);  // the game's colours are blue-green-red
  // Reached only when no ASSERT above stopped the test, so a failed run leaves its folder behind.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vell
