// Rows answered by other subsystems: without a registered interface they store nothing;
// with one, the dispatcher forwards its arguments and stores the answer.
#include <map>

#include "sysfunc_fixture.h"

namespace vell {
namespace {

// Screen-object service with fixed answers: only "btn" exists. Getters derive their answer from
// the arguments so each expected value can be traced, and setters record what they were given in
// set or last.
class FakeObjects : public ISysObjects {
 public:
  // The match is exact, so "none" and every other name are unknown.
  bool Known(const AnsiString& obj) const { return obj == "btn"; }
  bool Exists(const AnsiString& obj) override { return Known(obj); }
  // The answer is the property number times ten, e.g. property 4 gives 40. An unknown object
  // leaves result untouched and returns false, so the row reads as an empty string.
  bool GetProp(const AnsiString& obj, int32_t prop, TCustomParam& result) override {
    if (!Known(obj)) return false;
    result.SetInt(prop * 10);
    return true;
  }
  bool SetProp(const AnsiString& obj, int32_t prop, const TCustomParam& value) override {
    if (!Known(obj)) return false;
    set[prop] = value.AsStr();
    return true;
  }
  // checked is written before the known-object test, so only the return value separates success
  // from failure; item 2 gives TRUE.
  bool GetCheck(const AnsiString& obj, const TCustomParam& item, bool& checked) override {
    checked = item.AsInt() == 2;
    return Known(obj);
  }
  bool SetCheck(const AnsiString& obj, const TCustomParam& item, bool checked) override {
    last = item.AsStr() + (checked ? "+" : "-");
    return Known(obj);
  }
  // Only the Visible state of item "named" answers true, which is why GetEnabled of "named"
  // answers FALSE.
  bool GetItemState(const AnsiString& obj, ItemState which, const TCustomParam& item, bool& value) override {
    value = which == ItemState::Visible && item.AsStr() == "named";
    return Known(obj);
  }
  // Records the state's numeric value, then the item text, then + or -; SetSelected("btn", 2,
  // FALSE) leaves "22-".
  bool SetItemState(const AnsiString& obj, ItemState which, const TCustomParam& item, bool value) override {
    last = std::to_string(static_cast<int>(which)) + item.AsStr() + (value ? "+" : "-");
    return Known(obj);
  }
  // The index is the item plus 100, e.g. item 3 gives 103.
  bool GetGroupIndex(const AnsiString& obj, const TCustomParam& item, int32_t& index) override {
    index = item.AsInt() + 100;
    return Known(obj);
  }
  // The call is recorded before the parent check, so a refused call still leaves its kind and
  // parent in last. On success the list is always "btn" and "msg", which gives a count of 2 with
  // "msg" at index 1.
  bool ListCompo(int32_t kind, const AnsiString* parent, std::vector<AnsiString>& names) override {
    last = "kind" + std::to_string(kind) + (parent ? " in " + *parent : "");
    if (parent && !Known(*parent)) return false;
    names = {"btn", "msg"};
    return true;
  }
  // The answer is v plus the coordinate's numeric value times 1000. ToClientX("btn", 5) gives 5,
  // so its value is 0; ToScreenY gives 3005, so its value is 3.
  bool ConvertCoord(const AnsiString& obj, Coord which, int32_t v, int32_t& result) override {
    result = v + static_cast<int32_t>(which) * 1000;
    return Known(obj);
  }
  // "b" is at index 1; any other text answers -1.
  bool IndexOfMenu(const AnsiString& obj, const AnsiString& text, int32_t& index) override {
    index = text == "b" ? 1 : -1;
    return Known(obj);
  }
  // result is always true; only the known-object return decides whether the row stores it.
  bool InPrimary(const AnsiString& obj, bool& result) override {
    result = true;
    return Known(obj);
  }
  bool InCabinet(const AnsiString& obj, bool& result) override {
    result = true;
    return Known(obj);
  }
  // Property number mapped to the text last passed to SetProp for it.
  std::map<int32_t, std::string> set;
  // Text of the most recent SetCheck, SetItemState or ListCompo call.
  std::string last;
};

using ObjectRows = SysFuncTest;

// With no object service set, each row keeps its result kind's initial value (FALSE or 0), and
// ListCompo writes nothing to its list argument.
TEST_F(ObjectRows, NothingRegisteredLeavesInitialResults) {
  // A non-empty start value makes any write by ListCompo visible.
  Var("v", PT_STR).SetStr("kept");
  Check({
      {"Exists(\"btn\")", "FALSE"},
      {"ToClientX(\"btn\", 5)", "0"},
      {"IndexOfMenu(\"btn\", \"b\")", "0"},
      {"ListCompo(v)", "0"},
  });
  EXPECT_EQ(Get("v").AsStr(), "kept");
}

// A row whose service is not registered fails with a message instead of answering as if it
// had worked; nothing it would write changes.
TEST_F(ObjectRows, RowsOfServicesNotRegisteredAreNotAvailable) {
  Var("v", PT_STR).SetStr("kept");
  for (const char* expr : {"GetSaveCaption(1)", "ListSaveCaption(v)", "FileExists(\"a.txt\")",
                           "LoadTextFile(v, \"a.txt\")", "CopyFile(\"a\", \"b\")", "OpenUrl(\"x\")",
                           "SelectOpenFile(v)", "SelectDirectory(v)", "GetHistoryCount(\"h\")",
                           "SetHistoryMaxCount(\"h\", 3)", "GetDisplayMode(0, v, v, v, v)",
                           "SaveScreen(\"a.bmp\")", "DBGetInt(\"f\")", "DBGetStr(\"f\")"}) {
    EXPECT_EQ(Eval(expr), "<none>") << expr;
    // The row name is the text before the first '(', e.g. "GetSaveCaption" from
    // "GetSaveCaption(1)".
    std::string name(expr, std::string(expr).find('('));
    EXPECT_EQ(error, name + ": not available") << expr;
  }
  EXPECT_EQ(Get("v").AsStr(), "kept");
}

TEST_F(ObjectRows, ForwardedToTheScreenList) {
  FakeObjects objects;
  man.SetObjects(&objects);
  Var("names", PT_STR);
  Check({
      {"Exists(\"btn\")", "TRUE"},
      {"Exists(\"none\")", "FALSE"},
      {"GetProp(\"btn\", 4)", "40"},
      {"GetProp(\"none\", 4)", ""},
      {"GetCheck(\"btn\", 2)", "TRUE"},
      {"ToClientX(\"btn\", 5)", "5"},
      {"ToScreenY(\"btn\", 5)", "3005"},
      {"ToScreenY(\"none\", 5)", "0"},  // a missing object leaves the initial result
      {"IndexOfMenu(\"btn\", \"b\")", "1"},
      {"IndexOfMenu(\"btn\", \"zz\")", "-1"},
      {"IndexOfMenu(\"none\", \"b\")", "0"},
      {"InPrimary(\"btn\")", "TRUE"},
      {"InCabinet(\"none\")", "FALSE"},
      {"GetVisible(\"btn\", \"named\")", "TRUE"},
      {"GetEnabled(\"btn\", \"named\")", "FALSE"},
      {"GetGroupIndex(\"btn\", 3)", "103"},
      {"ListCompo(names, 99)", "2"},
  });
  // ListCompo(names, 99) reached the fake with kind 0 and no parent.
  EXPECT_EQ(objects.last, "kind0");  // kinds outside 0-27 count as 0
  EXPECT_EQ(Get("names").StrAt(1), "msg");
  // The unknown parent makes the fake refuse after recording the call, so the row answers 0.
  EXPECT_EQ(Eval("ListCompo(names, 3, \"none\")"), "0");
  EXPECT_EQ(objects.last, "kind3 in none");

  // The value reaches the fake as text, keyed by property 7.
  Eval("SetProp(\"btn\", 7, \"abc\")");
  EXPECT_EQ(objects.set[7], "abc");
  Eval("SetCheck(\"btn\", 4, TRUE)");
  EXPECT_EQ(objects.last, "4+");
  Eval("SetSelected(\"btn\", 2, FALSE)");
  EXPECT_EQ(objects.last, "22-");
}

// One object implements five service interfaces, so a single instance can be registered as each of
// them.
class FakeFiles : public ISysFiles, public ISysDialogs, public ISysSaves, public ISysTables, public ISysHistory {
 public:
  bool FileExists(const AnsiString& file) override { return file == "a.txt"; }
  bool ReadFile(const AnsiString& file, AnsiString& contents) override {
    // The text mixes CRLF and LF line ends and ends with CRLF; LoadTextFile turns it into exactly
    // l1, l2 and l3. contents is filled even for an unknown file, but the false return leaves v
    // unchanged, so GetArraySize(v) still answers 3.
    contents = "l1\r\nl2\nl3\r\n";
    return FileExists(file);
  }
  // Succeeds only when source and destination are the same text.
  bool CopyFile(const AnsiString& s, const AnsiString& d) override { return s == d; }
  // Succeeds only with confirm set and no folder. ExtractFile(v) answers TRUE, so the short form
  // passes confirm true and no folder. extracted ends at 3 because v holds three lines.
  bool ExtractFile(const std::vector<AnsiString>& files, bool confirm, const AnsiString* folder) override {
    extracted = files.size();
    return confirm && folder == nullptr;
  }
  // The URL is recorded before the scheme check, so opened holds a refused "mailto:a" too.
  bool OpenUrl(const AnsiString& url) override {
    opened = url;
    return url.compare(0, 4, "http") == 0;
  }
  bool SelectOpenFile(const AnsiString& filter, AnsiString& file) override {
    file = "chosen" + filter;
    return true;
  }
  bool SelectSaveFile(const AnsiString&, AnsiString&) override { return false; }
  bool SelectDirectory(AnsiString& folder) override {
    folder = "dir\\";
    return true;
  }
  AnsiString GetSaveCaption(int32_t slot) override { return "slot" + std::to_string(slot); }
  // Two captions paired with slots 3 and 8, which gives ListSaveCaption a count of 2.
  void ListSaveCaptions(std::vector<AnsiString>& captions, std::vector<int32_t>& slots) override {
    captions = {"first", "second"};
    slots = {3, 8};
  }
  // The answer is "row number:argument count". DBGetStr("f") gives "99:1"; DBGetTable with two
  // arguments gives "160:2", which its flag result reads as FALSE.
  void Call(int number, TCustomParam& dest, const TParamList& args) override {
    dest.SetStr(std::to_string(number) + ":" + std::to_string(args.size()));
  }
  // count is always set to 12, but only "h" succeeds, so "other" keeps the initial 0.
  bool GetCount(const AnsiString& name, int32_t& count) override {
    count = 12;
    return name == "h";
  }
  // Always fails, so GetHistoryMaxCount answers the initial 0.
  bool GetMaxCount(const AnsiString&, int32_t&) override { return false; }
  bool SetMaxCount(const AnsiString& name, int32_t count) override { return name == "h" && count > 0; }
  size_t extracted = 0;
  std::string opened;
};

TEST_F(ObjectRows, ForwardedToFilesDialogsSavesTablesAndHistory) {
  FakeFiles f;
  // The same fake is registered for all five services.
  man.SetFiles(&f);
  man.SetDialogs(&f);
  man.SetSaves(&f);
  man.SetTables(&f);
  man.SetHistory(&f);
  Var("v", PT_STR);
  Var("slots", PT_INT);
  Check({
      {"FileExists(\"a.txt\")", "TRUE"},
      {"LoadTextFile(v, \"a.txt\")", "TRUE"},
      {"ArrayToString(v, \",\")", "l1,l2,l3"},
      {"LoadTextFile(v, \"b.txt\")", "FALSE"},
      {"GetArraySize(v)", "3"},
      {"CopyFile(\"a\", \"a\")", "TRUE"},
      {"ExtractFile(v)", "TRUE"},
      {"ExtractFile(v, TRUE, \"{Desktop}\")", "FALSE"},
      {"SelectOpenFile(v, \"*.txt\")", "TRUE"},
      {"v", "chosen*.txt"},
      {"SelectDirectory(v)", "TRUE"},
      {"v", "dir\\"},
      {"GetSaveCaption(4)", "slot4"},
      {"ListSaveCaption(v, slots)", "2"},
      {"ArrayToString(v, \",\") ++ ArrayToString(slots, \",\")", "first,second3,8"},
      {"DBGetStr(\"f\")", "99:1"},
      {"DBGetTable(\"a\", \"b\")", "FALSE"},  // a flag temporary reads the text "160:2" as FALSE
      {"GetHistoryCount(\"h\")", "12"},
      {"GetHistoryCount(\"other\")", "0"},
      {"GetHistoryMaxCount(\"h\")", "0"},
      {"SetHistoryMaxCount(\"h\", 5)", "TRUE"},
  });
  // Three elements came from the last successful LoadTextFile.
  EXPECT_EQ(f.extracted, 3u);
  Check({{"OpenUrl(\"http://localhost/\")", "TRUE"}, {"OpenUrl(\"mailto:a\")", "FALSE"}});
  EXPECT_EQ(f.opened, "mailto:a");
}

}  // namespace
}  // namespace vell
