// Data tables: conversions, navigation, search, sort, copies, the tab-separated text, the stored
// form with damaged input, and the DB functions through the expression evaluator.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/saved/dbs.h"
#include "player/saved/dbs_funcs.h"
#include "tests/sysfuncs/sysfunc_fixture.h"

namespace vell {
namespace {

// Reads any record's cell as text through the field's conversion and gives it as UTF-8, so it
// compares with literals in the source; a failed read shows as "<fail>" in the assertion instead
// of an empty string.
std::string Text(const TDBTable& t, int32_t rec, int32_t field) {
  TDBValue v;
  if (!t.GetAt(rec, field, DB_STR, v)) return "<fail>";
  return SjisToUtf8(v.s);
}

// Reads the current record (RecNo) as the asked kind and prints integers in decimal, floats by
// ParamFloatToStr and flags as T or F, so each conversion case is one short string.
std::string Read(const TDBTable& t, int32_t field, uint8_t kind) {
  TDBValue v;
  if (!t.GetAt(t.RecNo(), field, kind, v)) return "<fail>";
  switch (kind) {
    case DB_INT: return std::to_string(v.i);
    case DB_FLOAT: return ParamFloatToStr(v.f);
    case DB_BOOL: return v.b ? "T" : "F";
    default: return SjisToUtf8(v.s);
  }
}

// Fields i int, f float, b bool, s str 10; one record.
TDBTable Typed() {
  TDBTable t;
  EXPECT_TRUE(t.AddField("i", DB_INT, 0));
  EXPECT_TRUE(t.AddField("f", DB_FLOAT, 0));
  EXPECT_TRUE(t.AddField("b", DB_BOOL, 0));
  EXPECT_TRUE(t.AddField("s", DB_STR, 10));
  EXPECT_TRUE(t.Append());
  return t;
}

TEST(DBTable, FieldSizesAndRecordLayout) {
  TDBTable t = Typed();
  // An int takes 4 bytes, this float 10 and a flag 1, and a string of length 10 takes 11; fields
  // lie in declaration order, so s starts at 4 + 10 + 1 = 15.
  EXPECT_EQ(t.Fields().RecordSize(), 4 + 10 + 1 + 11);
  EXPECT_EQ(t.Fields().Field(3).Offset, 15);
  EXPECT_EQ(t.Fields().IndexOf("S"), 3);  // names ignore case
  EXPECT_FALSE(t.AddField("I", DB_INT, 0));  // taken
  // A kind number that is no field type is refused, as are an empty name and a negative string
  // length.
  EXPECT_FALSE(t.AddField("x", 5, 0));
  EXPECT_FALSE(t.AddField("", DB_INT, 0));
  EXPECT_FALSE(t.AddField("x", DB_STR, -1));
  EXPECT_FALSE(t.AddField("x", DB_STR, INT_MAX));  // beyond the record bound
  EXPECT_EQ(t.Fields().Count(), 4);

  // A new field grows every record with zeros; deleting one moves the later ones forward.
  ASSERT_TRUE(t.Set("s", TDBValue::Str("keep")));
  // The record already exists, so the new int field is added to it and reads 0 while the string
  // keeps its text.
  ASSERT_TRUE(t.AddField("n", DB_INT, 0));
  EXPECT_EQ(Read(t, 4, DB_INT), "0");
  EXPECT_EQ(Read(t, 3, DB_STR), "keep");
  ASSERT_TRUE(t.DeleteField("f"));
  // Without the 10-byte float the record is 4 + 1 + 11 + 4 = 20 bytes and the string becomes field
  // 2.
  EXPECT_EQ(t.Fields().RecordSize(), 4 + 1 + 11 + 4);
  EXPECT_EQ(Read(t, 2, DB_STR), "keep");
  EXPECT_FALSE(t.DeleteField("f"));
}

// Each case writes one value and reads it back as another kind: floats become integers by rounding
// halves to even (2.5 gives 2, 3.5 gives 4, -2.5 gives -2), a float too large or text that is not
// wholly a number gives 0, a flag field stores any nonzero value as TRUE, and only the exact text
// "TRUE" reads as true.
TEST(DBTable, ConversionTable) {
  struct Case {
    const char* field;
    TDBValue written;
    uint8_t read_as;
    const char* want;
  };
  const Case cases[] = {
      // integer field
      {"i", TDBValue::Float(2.5), DB_INT, "2"},
      {"i", TDBValue::Float(3.5), DB_INT, "4"},
      {"i", TDBValue::Float(-2.5), DB_INT, "-2"},
      {"i", TDBValue::Float(1e30), DB_INT, "0"},
      {"i", TDBValue::Str("12"), DB_INT, "12"},
      {"i", TDBValue::Str("abc"), DB_INT, "0"},
      {"i", TDBValue::Bool(true), DB_INT, "1"},
      {"i", TDBValue::Int(-7), DB_STR, "-7"},
      {"i", TDBValue::Int(-7), DB_FLOAT, "-7"},
      {"i", TDBValue::Int(2), DB_BOOL, "T"},
      {"i", TDBValue::Int(0), DB_BOOL, "F"},
      // float field
      {"f", TDBValue::Float(0.5), DB_INT, "0"},
      {"f", TDBValue::Float(1.5), DB_INT, "2"},
      {"f", TDBValue::Float(1.25), DB_STR, "1.25"},
      {"f", TDBValue::Str("x"), DB_FLOAT, "0"},
      {"f", TDBValue::Str("2.75"), DB_FLOAT, "2.75"},
      {"f", TDBValue::Int(3), DB_FLOAT, "3"},
      {"f", TDBValue::Float(0.0), DB_BOOL, "F"},
      // flag field
      {"b", TDBValue::Int(5), DB_STR, "TRUE"},
      {"b", TDBValue::Int(0), DB_STR, "FALSE"},
      {"b", TDBValue::Int(5), DB_INT, "1"},
      {"b", TDBValue::Float(0.25), DB_FLOAT, "1"},
      {"b", TDBValue::Str("TRUE"), DB_BOOL, "T"},
      {"b", TDBValue::Str("true"), DB_BOOL, "F"},
      // string field of length 10
      {"s", TDBValue::Str("TRUE"), DB_BOOL, "T"},
      {"s", TDBValue::Str("True"), DB_BOOL, "F"},
      {"s", TDBValue::Str("42"), DB_INT, "42"},
      {"s", TDBValue::Str("4x"), DB_INT, "0"},
      {"s", TDBValue::Str("1.5"), DB_FLOAT, "1.5"},
      {"s", TDBValue::Float(2.5), DB_STR, "2.5"},
      {"s", TDBValue::Bool(false), DB_STR, "FALSE"},
      {"s", TDBValue::Str("abcdefghijKLM"), DB_STR, "abcdefghij"},
  };
  for (const Case& c : cases) {
    // A fresh table per case keeps one write from showing through a later read.
    TDBTable t = Typed();
    ASSERT_TRUE(t.Set(c.field, c.written)) << c.field;
    EXPECT_EQ(Read(t, t.Fields().IndexOf(c.field), c.read_as), c.want)
        << c.field << " written kind " << int(c.written.kind) << " read as " << int(c.read_as);
  }
}

TEST(DBTable, StringsAreCutAtTheDeclaredLengthEvenInsideACharacter) {
  TDBTable t;
  ASSERT_TRUE(t.AddField("s", DB_STR, 9));
  ASSERT_TRUE(t.Append());
  ASSERT_TRUE(t.Set("s", TDBValue::Str(J("あいうえお"))));
  TDBValue v;
  ASSERT_TRUE(t.Get("s", DB_STR, v));
  EXPECT_EQ(v.s.size(), 9u);
  // With a declared length of 9 the cut keeps four whole characters and the first byte of the
  // fifth, so the value is 9 bytes and its first 8 equal the four characters.
  EXPECT_EQ(v.s.substr(0, 8), J("あいうえ"));
}

TEST(DBTable, AccessFailsOutsideTheRecordsAndFields) {
  TDBTable t = Typed();
  TDBValue v = TDBValue::Int(99);
  // Record 1 is one past the single record and field 4 one past the last field.
  EXPECT_FALSE(t.GetAt(1, 0, DB_INT, v));
  EXPECT_FALSE(t.GetAt(0, 4, DB_INT, v));
  EXPECT_FALSE(t.GetAt(-1, 0, DB_INT, v));
  EXPECT_EQ(v.i, 99);
  EXPECT_FALSE(t.Set("nosuch", TDBValue::Int(1)));
  // -1 means no current record and is accepted; writes by name then fail, and numbers past either
  // end (1, -2) are refused.
  ASSERT_TRUE(t.SetRecNo(-1));
  EXPECT_FALSE(t.Set("i", TDBValue::Int(1)));
  EXPECT_FALSE(t.SetRecNo(1));
  EXPECT_FALSE(t.SetRecNo(-2));
}

TEST(DBTable, NavigationAndDeletingTheCurrentRecord) {
  TDBTable t;
  ASSERT_TRUE(t.AddField("n", DB_INT, 0));
  EXPECT_FALSE(t.First());
  EXPECT_FALSE(t.Last());
  EXPECT_FALSE(t.Next());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.Append());
    ASSERT_TRUE(t.Set("n", TDBValue::Int(i * 10)));
  }
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_FALSE(t.Next());
  EXPECT_TRUE(t.First());
  // Prior fails at the first record and stays there, so the following Next reaches record 1, which
  // holds 10.
  EXPECT_FALSE(t.Prior());
  EXPECT_TRUE(t.Next());
  EXPECT_EQ(Read(t, 0, DB_INT), "10");
  EXPECT_TRUE(t.Last());
  // Deleting the last record while it is current makes the new last one current.
  EXPECT_TRUE(t.DeleteCurrent());
  // The records held 0, 10 and 20; removing 20 leaves 0 and 10 with record 1 current.
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(Read(t, 0, DB_INT), "10");
  EXPECT_TRUE(t.First());
  // Removing record 0 moves 10 down to index 0, which stays current.
  EXPECT_TRUE(t.DeleteCurrent());
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(Read(t, 0, DB_INT), "10");
  EXPECT_TRUE(t.DeleteCurrent());
  // Removing the only record leaves no current record, -1, and one more delete fails.
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_FALSE(t.DeleteCurrent());
}

// name str 20, kana str 20, age int, score float.
TDBTable People() {
  TDBTable t;
  t.AddField("name", DB_STR, 20);
  t.AddField("kana", DB_STR, 20);
  t.AddField("age", DB_INT, 0);
  t.AddField("score", DB_FLOAT, 0);
  struct Row {
    const char* name;
    const char* kana;
    int age;
    double score;
  };
  // Two names differ only in case (Alice and alice), and ages 30 and 25 and the score 1.5 each
  // occur twice, so the search and sort results show case rules and ties.
  const Row rows[] = {
      {"Alice", "アリス", 30, 1.5}, {"bob", "ボブ", 25, 2.0}, {"Carol", "キャロル", 30, 0.5},
      {"alice", "アリサ", 41, 1.5}, {"Dave", "デーヴ", 25, 3.25},
  };
  for (const Row& r : rows) {
    // Results are not checked: the fields were just made, and each Set writes the record Append
    // made current.
    t.Append();
    t.Set("name", TDBValue::Str(r.name));
    t.Set("kana", TDBValue::Str(J(r.kana)));
    t.Set("age", TDBValue::Int(r.age));
    t.Set("score", TDBValue::Float(r.score));
  }
  return t;
}

// Each case searches the same five rows and compares the indices of the matching records in record
// order; the two flags are ignore-case and partial (substring) matching.
TEST(DBTable, SearchTable) {
  struct Case {
    std::vector<std::string> fields;
    std::vector<TDBValue> values;
    bool ignore_case, partial;
    std::vector<int32_t> want;
  };
  // Field names match in any case ("NAME" finds name) while value case still matters, and "LIC"
  // occurs in both Alices only when case is ignored.
  const Case cases[] = {
      {{"name"}, {TDBValue::Str("alice")}, false, false, {3}},
      {{"name"}, {TDBValue::Str("alice")}, true, false, {0, 3}},
      {{"NAME"}, {TDBValue::Str("LIC")}, true, true, {0, 3}},
      {{"name"}, {TDBValue::Str("LIC")}, false, true, {}},
      {{"age"}, {TDBValue::Int(30)}, false, false, {0, 2}},
      {{"age", "score"}, {TDBValue::Int(30), TDBValue::Float(0.5)}, false, false, {2}},
      // The value's kind decides: a string against an integer field compares its text.
      {{"age"}, {TDBValue::Str("2")}, false, true, {1, 4}},
      // ... and a float field read as an integer rounds: 1.5 and 2.0 both equal 2.
      {{"score"}, {TDBValue::Int(2)}, false, false, {0, 1, 3}},
      {{"score"}, {TDBValue::Str("3.25")}, false, false, {4}},
      // Pairs up to the shorter list; no pairs at all match everything.
      {{"age", "name"}, {TDBValue::Int(25)}, false, false, {1, 4}},
      {{}, {}, false, false, {0, 1, 2, 3, 4}},
      // A name that is not a field ends the search.
      {{"age", "nosuch"}, {TDBValue::Int(25), TDBValue::Int(1)}, false, false, {}},
      // Double-byte text matches at character boundaries only: "リ" is 83 8A, and "ャロ" holds
      // the bytes 83 83 83 8D; the bytes 83 83 straddle nothing here but 8A 83 do in "アリス".
      {{"kana"}, {TDBValue::Str(J("リ"))}, false, true, {0, 3}},
      {{"kana"}, {TDBValue::Str("\x8A\x83")}, false, true, {}},
      {{"kana"}, {TDBValue::Str(J("ャロ"))}, true, true, {2}},
  };
  TDBTable t = People();
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    t.Search(c.fields, c.values, c.ignore_case, c.partial, got);
    EXPECT_EQ(got, c.want) << (c.fields.empty() ? "" : c.fields[0]) << " ic=" << c.ignore_case
                           << " partial=" << c.partial;
  }
}

TEST(DBTable, IgnoreCaseLeavesSecondBytesAlone) {
  // "ア" is 83 41: its second byte is the letter A's code and must not be folded, so the
  // lower-case letter never matches it.
  TDBTable t;
  t.AddField("s", DB_STR, 10);
  t.Append();
  t.Set("s", TDBValue::Str(J("ア")));
  std::vector<int32_t> got;
  t.Search({"s"}, {TDBValue::Str("a")}, true, true, got);
  EXPECT_TRUE(got.empty());
  t.Search({"s"}, {TDBValue::Str(J("ア"))}, true, false, got);
  EXPECT_EQ(got.size(), 1u);
}

// Joins one field of every record as text with commas, in record order, so a sorted or copied
// table compares as one string.
std::string Column(const TDBTable& t, int32_t field) {
  std::string out;
  for (int32_t r = 0; r < t.RecordCount(); ++r) out += (r ? "," : "") + Text(t, r, field);
  return out;
}

// Text sorts by byte value, upper case before lower: by age then name, 25 gives Dave before bob,
// 30 gives Alice before Carol, and 41 gives alice.
TEST(DBTable, SortWithSeveralKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<bool> descending;
    const char* want;  // names in order
  };
  const Case cases[] = {
      {{"age", "name"}, {false, false}, "Dave,bob,Alice,Carol,alice"},
      {{"age", "name"}, {true, false}, "alice,Alice,Carol,Dave,bob"},
      {{"score", "age"}, {true, true}, "Dave,bob,alice,Alice,Carol"},
      {{"name"}, {true}, "bob,alice,Dave,Carol,Alice"},
      // Unknown names are skipped; pairs up to the shorter list.
      {{"nosuch", "age", "name"}, {false, false}, "bob,Dave,Alice,Carol,alice"},
      {{"nosuch"}, {true}, "Alice,bob,Carol,alice,Dave"},
  };
  // Records whose keys tie keep their earlier order: by age alone bob (record 1) stays before Dave
  // (record 4) and Alice before Carol, and with no usable key the order is unchanged while Sort
  // still succeeds.
  for (const Case& c : cases) {
    TDBTable t = People();
    ASSERT_TRUE(t.Sort(c.keys, c.descending));
    EXPECT_EQ(Column(t, 0), c.want) << c.keys[0];
  }
}

TEST(DBTable, SortOrdersIntegersThatAreFarApart) {
  // A comparison by subtraction overflows here and puts the smallest value last.
  TDBTable t;
  t.AddField("n", DB_INT, 0);
  for (int32_t v : {1, INT_MIN, INT_MAX, -1}) {
    t.Append();
    t.Set("n", TDBValue::Int(v));
  }
  ASSERT_TRUE(t.Sort({"n"}, {false}));
  EXPECT_EQ(Column(t, 0), "-2147483648,-1,1,2147483647");
}

TEST(DBManager, CreateActivateDelete) {
  TDBManager m;
  EXPECT_FALSE(m.CreateTable("", 0));
  ASSERT_TRUE(m.CreateTable("a", 0));
  m.Active()->AddField("n", DB_INT, 0);
  m.Active()->Append();
  // Creating a table also makes it active, so the next AddField and Append act on "s".
  ASSERT_TRUE(m.CreateTable("s", 1));
  m.Active()->AddField("n", DB_INT, 0);
  m.Active()->Append();
  EXPECT_EQ(m.Active()->Name, "s");
  // Re-creating an ordinary table empties it; a status table keeps its records.
  ASSERT_TRUE(m.CreateTable("A", 0));
  EXPECT_EQ(m.Active()->Name, "a");
  EXPECT_EQ(m.Active()->RecordCount(), 0);
  ASSERT_TRUE(m.CreateTable("s", 1));
  EXPECT_EQ(m.Active()->RecordCount(), 1);
  EXPECT_EQ(m.Active()->Status, 1);

  // Deleting another table keeps the active one active by name.
  ASSERT_TRUE(m.DeleteTable("a"));
  EXPECT_EQ(m.Active()->Name, "s");
  EXPECT_FALSE(m.SetActive("a"));
  EXPECT_FALSE(m.DeleteTable("a"));
  ASSERT_TRUE(m.DeleteTable("s"));
  EXPECT_EQ(m.Active(), nullptr);
  EXPECT_EQ(m.ActiveIndex(), -1);
}

TEST(DBManager, ResetRemovesOrdinaryTablesOnly) {
  TDBManager m;
  m.CreateTable("a", 0);
  m.CreateTable("s", 1);
  m.CreateTable("b", 0);
  m.Reset();
  ASSERT_EQ(m.Count(), 1);
  EXPECT_EQ(m.Table(0)->Name, "s");
  EXPECT_EQ(m.Active(), nullptr);
}

// Creates an ordinary table with the given name, which CreateTable leaves active, copies People's
// field list and all five records into it, and returns it.
TDBTable* AddPeople(TDBManager& m, const std::string& name) {
  m.CreateTable(name, 0);
  TDBTable* t = m.Active();
  TDBTable p = People();
  t->CopyFieldsFrom(p);
  for (int32_t r = 0; r < p.RecordCount(); ++r) t->AppendFrom(p, r);
  return t;
}

TEST(DBManager, CopyInsertAndCopyRecord) {
  TDBManager m;
  AddPeople(m, "people");
  // Copy into a table that does not exist yet: it is made (ordinary), the source stays active.
  ASSERT_TRUE(m.CopyTable("thirty", {"age"}, {TDBValue::Int(30)}, false, false));
  TDBTable* thirty = m.Find("thirty");
  ASSERT_NE(thirty, nullptr);
  EXPECT_EQ(thirty->Status, 0);
  EXPECT_EQ(m.Active()->Name, "people");
  EXPECT_EQ(Column(*thirty, 0), "Alice,Carol");
  EXPECT_FALSE(m.CopyTable("people", {}, {}, false, false));  // onto itself

  // Copying again clears the target first.
  ASSERT_TRUE(m.CopyTable("thirty", {"age"}, {TDBValue::Int(25)}, false, false));
  // thirty was found before this copy and still shows the new rows, so the existing table was
  // refilled.
  EXPECT_EQ(Column(*thirty, 0), "bob,Dave");

  // Insert the matching records of another table with the same fields.
  ASSERT_TRUE(m.SetActive("thirty"));
  // Partial, ignore-case "ali" matches Alice and alice in people, and both are appended after the
  // rows already there.
  ASSERT_TRUE(m.InsertTable("people", {"name"}, {TDBValue::Str("ali")}, true, true));
  EXPECT_EQ(Column(*thirty, 0), "bob,Dave,Alice,alice");
  // ... also from itself.
  ASSERT_TRUE(m.InsertTable("thirty", {"name"}, {TDBValue::Str("bob")}, false, false));
  EXPECT_EQ(Column(*thirty, 0), "bob,Dave,Alice,alice,bob");

  // The current record goes to a table of the same fields.
  ASSERT_TRUE(m.SetActive("people"));
  // Locate moves the active table's current record to the match, Carol at record 2.
  ASSERT_TRUE(m.Locate({"name"}, {TDBValue::Str("Carol")}, false, false));
  EXPECT_EQ(m.Active()->RecNo(), 2);
  // CopyRecord appends the active table's current record to the named table, here as its sixth
  // row, index 5.
  ASSERT_TRUE(m.CopyRecord("thirty"));
  EXPECT_EQ(Text(*thirty, 5, 0), "Carol");

  // Different field lists refuse.
  m.CreateTable("other", 0);
  m.Active()->AddField("name", DB_STR, 20);
  // other, now active, has only a name field, so inserting from people fails even with no search
  // pairs.
  EXPECT_FALSE(m.InsertTable("people", {}, {}, false, false));
  ASSERT_TRUE(m.SetActive("people"));
  EXPECT_FALSE(m.CopyRecord("other"));
  EXPECT_FALSE(m.CopyRecord("nosuch"));
}

TEST(DBManager, DirectAccess) {
  TDBManager m;
  AddPeople(m, "people");
  TDBValue v = TDBValue::Int(-1);
  // DirectGet finds the table by name in any case, finds a record matching the pairs and reads one
  // field into v; it fails when the table, the match or the field is missing.
  ASSERT_TRUE(m.DirectGet("PEOPLE", {"name"}, {TDBValue::Str("dave")}, true, false, "age", DB_INT, v));
  EXPECT_EQ(v.i, 25);
  EXPECT_FALSE(m.DirectGet("people", {"name"}, {TDBValue::Str("dave")}, false, false, "age", DB_INT, v));
  EXPECT_FALSE(m.DirectGet("people", {"name"}, {TDBValue::Str("Dave")}, false, false, "nosuch", DB_INT, v));
  EXPECT_FALSE(m.DirectGet("nosuch", {}, {}, false, false, "age", DB_INT, v));
  ASSERT_TRUE(m.DirectSet("people", {"name"}, {TDBValue::Str("Dave")}, false, false, "score", TDBValue::Str("9.5")));
  ASSERT_TRUE(m.DirectGet("people", {"name"}, {TDBValue::Str("Dave")}, false, false, "score", DB_STR, v));
  EXPECT_EQ(v.s, "9.5");
}

// Prints the TSV header and one TSV line per record, each followed by a newline and converted to
// UTF-8, so whole tables compare as strings.
std::string Dump(const TDBTable& t) {
  std::string out = SjisToUtf8(DBTsvHeader(t.Fields())) + "\n";
  for (int32_t r = 0; r < t.RecordCount(); ++r) out += SjisToUtf8(DBTsvLine(t, r)) + "\n";
  return out;
}

TEST(DBTsv, HeaderRulesAndEscapes) {
  struct Case {
    const char* tsv;   // UTF-8
    bool ok;
    const char* dump;  // UTF-8, the table afterwards
  };
  // The first case shows CR LF and LF line ends, a blank line skipped, text cut to its declared
  // length 6, a flag cell other than TRUE read as FALSE and a missing float cell read as 0.
  const Case cases[] = {
      {"id int\tname str 6\tok bool\tx float\r\n1\tabcdefgh\tTRUE\t2.5\r\n\r\n-3\tz\tno\n", true,
       "id int\tname str 6\tok bool\tx float\n1\tabcdef\tTRUE\t2.5\n-3\tz\tFALSE\t0\n"},
      // Type words other than the three make strings of length 80; the length is optional.
      {"a integer\tb  INT\tc str\n", true, "a str 80\tb int\tc str 80\n"},
      {"a str x\tb str -4\n", true, "a str 80\tb str 80\n"},
      // Escapes, before the line is split; more cells than fields are dropped.
      {"s str 20\tt\n\\\"q\\\" \\\\ a\\nb\tT\textra\n", true, "s str 20\tt str 80\n\\\"q\\\" \\\\ a\\nb\tT\n"},
      // A cell of a double-byte character whose second byte is a backslash is no escape.
      {"s\n表n\n", true, "s str 80\n表n\n"},
      // Fewer cells leave the other fields zero.
      {"a int\tb\n7\n", true, "a int\tb str 80\n7\t\n"},
      {"\nx\n", false, "\n"},
      {"a int\t \tb\n1\n", false, "\n"},
      {"a\tA\n1\n", false, "\n"},
  };
  // Each load goes into a table with a field "old"; success replaces it with the header's fields
  // and failure leaves no fields, as the bare-newline dumps show, for an empty first line, a blank
  // column name, or two names equal but for case.
  for (const Case& c : cases) {
    TDBTable t;
    t.AddField("old", DB_INT, 0);
    EXPECT_EQ(t.LoadTsv(J(c.tsv)), c.ok) << c.tsv;
    EXPECT_EQ(Dump(t), c.dump) << c.tsv;
  }
}

TEST(DBTsv, ADumpLoadsBackToTheSameCells) {
  TDBTable t = People();
  t.Set("name", TDBValue::Str("a\\b\"c\r\nd"));
  TDBTable back;
  std::string text = DBTsvHeader(t.Fields());
  // Lines are joined with CR LF here; the name holding a backslash, quote, CR and LF is written
  // with escapes and loads back byte for byte.
  for (int32_t r = 0; r < t.RecordCount(); ++r) text += "\r\n" + DBTsvLine(t, r);
  ASSERT_TRUE(back.LoadTsv(text));
  EXPECT_EQ(Dump(back), Dump(t));
  EXPECT_EQ(Text(back, 4, 0), "a\\b\"c\r\nd");
}

TEST(DBTsv, ARecordOfEmptyCellsLoadsBack) {
  TDBTable t;
  t.AddField("s", DB_STR, 4);
  t.Append();
  t.Append();
  t.Set("s", TDBValue::Str("x"));
  // Record 0 holds only an empty cell and record 1 holds "x", set on the record the second Append
  // made current; both come back, record 1 still at index 1.
  const std::string text = DBTsvHeader(t.Fields()) + "\n" + DBTsvLine(t, 0) + "\n" + DBTsvLine(t, 1) + "\n";
  TDBTable back;
  ASSERT_TRUE(back.LoadTsv(text));
  EXPECT_EQ(back.RecordCount(), 2);
  EXPECT_EQ(Text(back, 1, 0), "x");
}

TEST(DBTsv, OversizedAndMalformedTextLoadsWithinItsBounds) {
  // 10,000 columns, a cell of 1 MB, and lead bytes without their second byte.
  std::string header, row;
  for (int i = 0; i < 10000; ++i) {
    header += (i ? "\t" : "") + std::string("c") + std::to_string(i);
    row += (i ? "\t" : "") + std::to_string(i);
  }
  TDBTable wide;
  ASSERT_TRUE(wide.LoadTsv(header + "\n" + row + "\n"));
  EXPECT_EQ(wide.Fields().Count(), 10000);
  // A header word with no type makes a string of length 80, 81 bytes, so 10,000 columns give
  // 810,000 bytes per record.
  EXPECT_EQ(wide.Fields().RecordSize(), 10000 * 81);
  EXPECT_EQ(Text(wide, 0, 9999), "9999");

  TDBTable big;
  // The 1 MB cell is cut to the declared 10 bytes, and the lone lead bytes, one at the very end
  // with no newline, still load as records 1 and 2.
  ASSERT_TRUE(big.LoadTsv("s str 10\tn int\n" + std::string(1 << 20, 'x') + "\t5\n\x81\t\x82\n\x81"));
  EXPECT_EQ(big.RecordCount(), 3);
  EXPECT_EQ(Text(big, 0, 0), "xxxxxxxxxx");
  EXPECT_EQ(Text(big, 0, 1), "5");
  TDBValue lone;
  ASSERT_TRUE(big.GetAt(1, 0, DB_STR, lone));
  EXPECT_EQ(lone.s, "\x81");
  std::vector<int32_t> got;
  // A partial, ignore-case search for that byte finds records 1 and 2, which both hold it.
  big.Search({"s"}, {TDBValue::Str("\x81")}, true, true, got);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(DBTsvLine(big, 1), "\x81\t0");

  // A table whose records would pass its bound refuses a new field as it refuses a record.
  TDBTable bounded(1000);
  bounded.AddField("n", DB_INT, 0);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(bounded.Append());
  EXPECT_FALSE(bounded.AddField("s", DB_STR, 80));
  EXPECT_FALSE(bounded.AddField("f", DB_FLOAT, 0));
  EXPECT_EQ(bounded.Fields().Count(), 1);
}

TEST(DBManager, LoadTsvFileNeedsAnActiveTableAndAReadableFile) {
  TDBManager m;
  // The Reader callback supplies file contents by name: empty.tsv gives no data, t.tsv a one-field
  // table, and any other name a failure.
  m.Reader = [](const AnsiString& name, std::string& data) {
    if (name == "empty.tsv") return data.clear(), true;
    if (name != "t.tsv") return false;
    data = "n int\n5\n";
    return true;
  };
  EXPECT_FALSE(m.LoadTsvFile("t.tsv"));
  m.CreateTable("t", 0);
  m.Active()->AddField("keep", DB_INT, 0);
  EXPECT_FALSE(m.LoadTsvFile("missing.tsv"));
  EXPECT_FALSE(m.LoadTsvFile("empty.tsv"));
  // The unreadable and the empty file both leave the active table's own field in place.
  EXPECT_EQ(m.Active()->Fields().Count(), 1);
  ASSERT_TRUE(m.LoadTsvFile("t.tsv"));
  EXPECT_EQ(Dump(*m.Active()), "n int\n5\n");
}

TEST(DBTsv, TheTableBoundStopsARunawayFile) {
  TDBTable t(1000);
  std::string text = "s str 99\n";
  for (int i = 0; i < 20; ++i) text += "x\n";
  // Each record of str 99 takes 100 bytes, so 20 lines need 2,000 against the bound of 1000; the
  // load fails and keeps none, not even the records that fit.
  EXPECT_FALSE(t.LoadTsv(text));
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST(DBStored, SaveAndLoadByStatus) {
  TDBManager m;
  AddPeople(m, "people");
  m.Active()->SetRecNo(3);
  m.CreateTable("routes", 1);
  m.Active()->AddField("route", DB_STR, 8);
  m.Active()->Append();
  m.Active()->Set("route", TDBValue::Str("north"));
  m.SetActive("people");
  TMemoryStream game, status;
  // Save writes only the tables of the given status, so people goes to game and routes to status,
  // and the game stream also carries the active table's name and people's current record 3.
  m.Save(game, 0);
  m.Save(status, 1);

  TDBManager n;
  n.CreateTable("stale", 0);
  game.SetPosition(0);
  n.Load(game, 0);
  EXPECT_EQ(game.Position(), game.Size());
  ASSERT_EQ(n.Count(), 1);
  EXPECT_EQ(n.Active()->Name, "people");
  EXPECT_EQ(n.Active()->RecNo(), 3);
  EXPECT_EQ(Dump(*n.Active()), Dump(*m.Find("people")));
  status.SetPosition(0);
  n.Load(status, 1);
  ASSERT_EQ(n.Count(), 2);
  EXPECT_EQ(Text(*n.Find("routes"), 0, 0), "north");
  // The status tables stay when the game tables are loaded again.
  game.SetPosition(0);
  n.Load(game, 0);
  EXPECT_EQ(n.Count(), 2);

  // The exact bytes of a small table.
  TDBManager s;
  s.CreateTable("t", 0);
  s.Active()->AddField("n", DB_INT, 0);
  s.Active()->AddField("s", DB_STR, 2);
  s.Active()->Append();
  s.Active()->Set("n", TDBValue::Int(258));
  s.Active()->Set("s", TDBValue::Str("abc"));
  TMemoryStream b;
  s.Save(b, 0);
  static const char kWant[] = "\x64\0\0\0\x01\0\0\0"  // format 100, one table
                         "\0\x01\0\0\0t\0"       // kind, name, status
                         "\x02\0\0\0"            // two fields
                         "\x04\0\0\0\x01\0\0\0n\x01"
                         "\x03\0\0\0\x01\0\0\0s\x04"
                         "\x01\0\0\0\x02\x01\0\0ab\0"  // one record of 7 bytes
                         "\0\0\0\0"                    // current 0
                         "\x01\0\0\0t";                // active name
  const std::string want(kWant, sizeof kWant - 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Memory()), static_cast<size_t>(b.Size())), want);
}

TEST(DBStored, DamagedDataRaisesAndChangesNothing) {
  TDBManager m;
  AddPeople(m, "people");
  TMemoryStream good;
  m.Save(good, 0);
  const std::string bytes(reinterpret_cast<const char*>(good.Memory()), static_cast<size_t>(good.Size()));

  // Returns whether Load finished; an EReadError counts as a refused stream, and any other
  // exception fails the test.
  auto loads = [](const std::string& data, TDBManager& into) {
    TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
    try {
      into.Load(s, 0);
      return true;
    } catch (const EReadError&) {
      return false;
    }
  };
  // Cut anywhere: an error, and the tables in memory stay.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    TDBManager n;
    n.CreateTable("mine", 0);
    EXPECT_FALSE(loads(bytes.substr(0, cut), n)) << cut;
    ASSERT_EQ(n.Count(), 1);
    EXPECT_EQ(n.Active()->Name, "mine");
  }
  struct Case {
    size_t at;
    std::string patch;
    const char* why;
  };
  // Offsets: 8 kind, 9 name "people" (4+6), 19 status, 20 field count, 24 first field's size.
  const Case cases[] = {
      {0, std::string("\x65", 1), "format"},
      {4, std::string("\xff\xff\xff\x7f", 4), "absurd table count"},
      {8, std::string("\x01", 1), "table kind"},
      {19, std::string("\x01", 1), "status table in the game part"},
      {20, std::string("\xff\xff\xff\x7f", 4), "absurd field count"},
      {24, std::string("\xff\xff\xff\x7f", 4), "a string field beyond the record bound"},
      {24, std::string("\0\0\0\0", 4), "string field of no bytes"},
  };
  // Each patch damages one spot of an otherwise good stream; the load must throw and leave the
  // fresh manager with no tables.
  for (const Case& c : cases) {
    std::string d = bytes;
    d.replace(c.at, c.patch.size(), c.patch);
    TDBManager n;
    EXPECT_FALSE(loads(d, n)) << c.why;
    EXPECT_EQ(n.Count(), 0) << c.why;
  }
  // An integer field whose size is not 4.
  TDBManager s;
  s.CreateTable("t", 0);
  s.Active()->AddField("n", DB_INT, 0);
  TMemoryStream b;
  s.Save(b, 0);
  std::string d(reinterpret_cast<const char*>(b.Memory()), static_cast<size_t>(b.Size()));
  d[19] = 8;  // the field's size
  TDBManager n;
  // An integer field is 4 bytes in the saved form, so the size 8 must be refused.
  EXPECT_FALSE(loads(d, n));
}

// ---------------------------------------------------------------- through expressions

class DBRows : public SysFuncTest {
 protected:
  // Exposes db to the expression functions through tables and registers those with man; the Reader
  // answers only mem:t.tsv, with three fruit rows whose names are double-byte text.
  DBRows() : tables(db) {
    man.SetTables(&tables);
    db.Reader = [](const AnsiString& name, std::string& data) {
      if (name != "mem:t.tsv") return false;
      data = J("id int\tname str 10\tok bool\n1\tりんご\tTRUE\n2\tみかん\tFALSE\n3\tぶどう\tTRUE\n");
      return true;
    };
  }
  // Declared before tables, so db is built first and outlives tables, whose constructor takes it.
  TDBManager db;
  TDBSysTables tables;
};

TEST_F(DBRows, BuildFillAndRead) {
  // Each pair is an expression and the text its result must give, run in order on one manager, so
  // each line works on what the earlier lines left; field kinds come by number or word, DBInsert
  // fills fields in order with conversion (2.5 into an int gives 2), and DBInsert() appends a
  // blank record that becomes current.
  Check({
      {"DBGetActive()", ""},
      {"DBAddField(\"n\", 1)", "FALSE"},  // no active table
      {"DBCreateTable(\"t\", 0)", "TRUE"},
      {"DBAddField(\"n\", 1)", "TRUE"},
      {"DBAddField(\"x\", \"float\")", "TRUE"},
      {"DBAddField(\"flag\", 3)", "TRUE"},
      {"DBAddField(\"s\", \"str\", 4)", "TRUE"},
      {"DBAddField(\"u\", 9)", "FALSE"},
      {"DBAddField(\"n\", 1)", "FALSE"},
      {"DBInsert(2.5, \"3.5\", 1, \"abcdef\")", "TRUE"},
      {"DBGetInt(\"n\")", "2"},
      {"DBGetFloat(\"x\")", "3.5"},
      {"DBGetStr(\"flag\")", "TRUE"},
      {"DBGetStr(\"s\")", "abcd"},
      {"DBSetInt(\"x\", 7)", "TRUE"},
      {"DBGetStr(\"x\")", "7"},
      {"DBSetFloat(\"n\", 3.5)", "TRUE"},
      {"DBGetInt(\"n\")", "4"},
      {"DBSetStr(\"flag\", \"true\")", "TRUE"},
      {"DBGetBool(\"flag\")", "FALSE"},
      {"DBSetBool(\"nosuch\", TRUE)", "FALSE"},
      {"DBGetInt(\"nosuch\")", "0"},
      {"DBInsert()", "TRUE"},
      {"DBRecordCount()", "2"},
      {"DBGetRecNo()", "1"},
      {"DBFindPrior()", "TRUE"},
      {"DBFindPrior()", "FALSE"},
      {"DBSetRecNo(5)", "FALSE"},
      {"DBDelete()", "TRUE"},
      {"DBRecordCount(\"t\")", "1"},
      {"DBRecordCount(\"nosuch\")", "-1"},
      {"DBGetActive()", "t"},
      {"DBClearRecord()", "TRUE"},
      {"DBRecordCount()", "0"},
      {"DBClearTable()", "TRUE"},
      {"DBGetInt(\"n\")", "0"},
  });
  // The table is still active, but DBClearTable removed its fields along with the records.
  EXPECT_EQ(db.Active()->Fields().Count(), 0);
}

TEST_F(DBRows, TsvLocateDirectAndTables) {
  // f and v are two-element string arrays, so DBLocate(f, v) pairs ok with TRUE and id with 3;
  // keys and desc hold a single key for DBSort.
  Var("f", PT_STR).SetShape({2});
  Var("v", PT_STR).SetShape({2});
  Get("f").SetStrAt(0, "ok");
  Get("f").SetStrAt(1, "id");
  Get("v").SetStrAt(0, "TRUE");
  Get("v").SetStrAt(1, "3");
  Var("keys", PT_STR).SetStr("id");
  Var("desc", PT_BOOL).SetFlag(true);
  Var("nm", PT_STR);
  Var("st", PT_INT);
  // DBCopyTable takes each row flagged ok, three once id 2 is set, DBCopy adds the current row, id
  // 3 after the sort, and DBInsertTable adds id 1, so good grows to 5; DBGetTable counts from 0,
  // and deleting the active table leaves none active.
  Check({
      {"DBLoadTsvFile(\"mem:t.tsv\")", "FALSE"},
      {"DBCreateTable(\"fruit\", 0)", "TRUE"},
      {"DBLoadTsvFile(\"mem:nosuch.tsv\")", "FALSE"},
      {"DBLoadTsvFile(\"mem:t.tsv\")", "TRUE"},
      {"DBRecordCount()", "3"},
      {"DBLocate(\"name\", \"みかん\")", "TRUE"},
      {"DBGetInt(\"id\")", "2"},
      {"DBLocate(\"id\", 3)", "TRUE"},
      {"DBGetStr(\"name\")", "ぶどう"},
      {"DBLocate(\"name\", \"りん\")", "FALSE"},
      {"DBLocate(\"name\", \"りん\", FALSE, TRUE)", "TRUE"},
      {"DBGetRecNo()", "0"},
      {"DBLocate(f, v)", "TRUE"},
      {"DBGetStr(\"name\")", "ぶどう"},
      {"DBDirectGetStr(\"fruit\", \"id\", 2, FALSE, FALSE, \"name\", \"none\")", "みかん"},
      {"DBDirectGetStr(\"fruit\", \"id\", 9, FALSE, FALSE, \"name\", \"none\")", "none"},
      {"DBDirectGetInt(\"nosuch\", \"id\", 2, FALSE, FALSE, \"id\", -5)", "-5"},
      {"DBDirectSetBool(\"fruit\", \"id\", 2, FALSE, FALSE, \"ok\", TRUE)", "TRUE"},
      {"DBDirectGetBool(\"fruit\", \"id\", 2, FALSE, FALSE, \"ok\", FALSE)", "TRUE"},
      {"DBDirectSetInt(\"fruit\", \"id\", 9, FALSE, FALSE, \"ok\", 1)", "FALSE"},
      {"DBCopyTable(\"good\", \"ok\", TRUE)", "TRUE"},
      {"DBRecordCount(\"good\")", "3"},
      {"DBSort(keys, desc)", "TRUE"},
      {"DBFindFirst()", "TRUE"},
      {"DBGetInt(\"id\")", "3"},
      {"DBCopy(\"good\")", "TRUE"},
      {"DBRecordCount(\"good\")", "4"},
      {"DBSetActive(\"good\")", "TRUE"},
      {"DBInsertTable(\"fruit\", \"id\", 1)", "TRUE"},
      {"DBRecordCount()", "5"},
      {"DBGetTableCount()", "2"},
      {"DBGetTable(1, nm, st)", "TRUE"},
      {"nm", "good"},
      {"DBGetTable(2, nm)", "FALSE"},
      {"DBCreateTable(\"keep\", 1)", "TRUE"},
      {"DBGetTable(2, nm, st)", "TRUE"},
      {"st", "1"},
      {"DBDeleteTable(\"good\")", "TRUE"},
      {"DBGetActive()", "keep"},
      {"DBDeleteTable()", "TRUE"},
      {"DBGetActive()", ""},
      {"DBDeleteTable()", "FALSE"},
      {"DBGetTableCount()", "1"},
  });
}

}  // namespace
}  // namespace vell
