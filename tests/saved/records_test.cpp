// The stored records described once for reading, writing, passing over and printing: every
// record written at a revision reads back and writes again to the same bytes, the pass over
// ends where the reader ends, old revisions keep their own layouts, and counts that cannot fit
// are refused before anything is allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/archiver.h"
#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/stored_expr.h"
#include "player/saved/histories.h"
#include "player/saved/objstates.h"
#include "player/saved/savedata.h"
#include "player/scenario/callman.h"
#include "player/text/readmarks.h"

using namespace vell;

namespace {

// Copies every byte the stream holds, from its start whatever its current position, so a writer's
// output can be compared as a string.
std::string Text(TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())); }

// Wraps the string's bytes as a read-only stream; each caller here keeps the string in a named
// variable while the stream is in use.
TReadOnlyMemoryStream View(const std::string& bytes) {
  return TReadOnlyMemoryStream(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Writes rec at revision r through its transfer function.
template <class T, class... X>
std::string Write(T& rec, int32_t r, X&&... extra) {
  TMemoryStream m;
  // The revision decides which gated fields are written, so the same record gives different bytes
  // at different revisions.
  TArchiveWriter a(m, r);
  // The extra arguments go to the record's own Transfer, and the same extras must be given again
  // to read the bytes back.
  Transfer(a, rec, extra...);
  return Text(m);
}

// Reads bytes into a fresh record, writes it again at the same revision, and passes over the
// bytes: the three must agree (same bytes, every byte used).
template <class T, class... X>
void ExpectRoundTrip(const std::string& bytes, int32_t r, X&&... extra) {
  // Value-initialized, so any field the revision lacks keeps its default when written again.
  T fresh{};
  {
    auto s = View(bytes);
    TArchiveReader a(s, r);
    Transfer(a, fresh, extra...);
    // Reading must use every byte: a record that reads too little leaves the position short of the
    // size.
    EXPECT_EQ(s.Position(), s.Size()) << "revision " << r;
  }
  // Writing what was read at the same revision must give the very same bytes, so the read and
  // write layouts agree.
  EXPECT_EQ(Write(fresh, r, extra...), bytes) << "revision " << r;
  {
    auto s = View(bytes);
    // The skipper passes over the bytes without keeping them; none is only a place for the values
    // to go.
    TArchiveSkipper a(s, r);
    T none{};
    Transfer(a, none, extra...);
    EXPECT_EQ(s.Position(), s.Size()) << "revision " << r;
    // The count of bytes the skipper went over must also equal the whole input.
    EXPECT_EQ(a.Passed(), s.Size());
  }
  // Cut anywhere: every archiver that reads raises, none reads past the end.
  for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 40) {
    // Cuts step by 1 + size/40, so a 22-byte record tries every prefix from 0 to 21 bytes, and a
    // 400-byte one tries 37 prefixes (0, 11, ..., 396).
    const std::string part = bytes.substr(0, cut);
    auto s1 = View(part);
    TArchiveReader r1(s1, r);
    T a{};
    // Only EReadError passes; another exception, or a silent return with defaults, fails the
    // check.
    EXPECT_THROW(Transfer(r1, a, extra...), EReadError) << "cut " << cut << " revision " << r;
    auto s2 = View(part);
    TArchiveSkipper r2(s2, r);
    T b{};
    EXPECT_THROW(Transfer(r2, b, extra...), EReadError) << "cut " << cut << " revision " << r;
  }
}

// ---------------------------------------------------------------- the archiver itself

struct TSample {
  int32_t delay = 0;
  uint8_t paused = 0;
  bool fired = false;
  std::string name;
  std::vector<int32_t> values;
};

// One function describes the layout for every archiver; the writer, reader, skipper and printer
// each give the same calls their own meaning.
template <class A>
void Transfer(A& a, TSample& t) {
  // The label adds no bytes; the printer shows it beside the next field.
  a.Label("name");
  // A string is stored as a four-byte length and its bytes: "ab" takes 6.
  a.Str(t.name);
  a.I32(t.delay);
  // Written and read only at revision 104 or later.
  a.U8(t.paused, /*since=*/104);
  // Present from 104 up to 109; from 110 on it is left out.
  a.Bool(t.fired, 104, /*until=*/110);
  a.List(t.values, 4, [&a](int32_t& v) { a.I32(v); });
}

TEST(Archiver, FieldsFollowTheirRevisionGates) {
  TSample t{7, 1, true, "ab", {5, 6}};
  // Sizes: at 100, 6 + 4 + 4 + 8 = 22; from 104 to 109 the two gated bytes make 24; from 110 only
  // paused stays, 23.
  struct Case {
    int32_t revision;
    size_t size;  // name 4+2, delay 4, paused 1 (104+), fired 1 (104..109), count 4 + 8
  } cases[] = {{100, 22}, {104, 24}, {109, 24}, {110, 23}, {145, 23}};
  for (const Case& c : cases) {
    const std::string bytes = Write(t, c.revision);
    EXPECT_EQ(bytes.size(), c.size) << c.revision;
    ExpectRoundTrip<TSample>(bytes, c.revision);
    // Fields the revision lacks keep what the reader had.
    auto s = View(bytes);
    TArchiveReader a(s, c.revision);
    // paused starts at 9 and fired at false, so a field the revision lacks shows as untouched: at
    // revision 100 paused stays 9.
    TSample back{0, 9, false, "", {}};
    Transfer(a, back);
    EXPECT_EQ(back.paused, c.revision >= 104 ? 1 : 9) << c.revision;
    EXPECT_EQ(back.fired, c.revision >= 104 && c.revision < 110) << c.revision;
    // The list has no gate, so it reads back at every revision.
    EXPECT_EQ(back.values, (std::vector<int32_t>{5, 6}));
  }
}

TEST(Archiver, CountsThatCannotFitAreRefusedFirst) {
  struct Case {
    int32_t count;
    int64_t left;  // bytes after the count
    // The cases bear out the rule: a count fits when count × min_bytes + before ≤ left; for
    // example 4 × 2 + 1 = 9 fits in 9 bytes but not in 8, and a count of 0 still needs its one
    // byte before.
    int64_t min_bytes, before;
    bool fits;
  } cases[] = {
      {0, 0, 8, 0, true},      {1, 8, 8, 0, true},        {2, 15, 8, 0, false},
      {-1, 100, 1, 0, false},  {INT32_MAX, 64, 8, 0, false}, {3, 0, 0, 0, true},  // entries of no bytes
      {4, 9, 2, 1, true},      {4, 8, 2, 1, false},      {0, 0, 2, 1, false},  // the byte before is missing
  };
  for (const Case& c : cases) {
    TMemoryStream m;
    // The count is a four-byte integer followed by left zero bytes.
    WriteInt(m, c.count);
    m.WriteBuffer(std::string(static_cast<size_t>(c.left), '\0').data(), c.left);
    // The reader, skipper and printer each run the same case and must agree.
    for (int k = 0; k < 3; ++k) {
      // Rewind, since the previous pass moved the shared stream.
      m.SetPosition(0);
      auto run = [&](auto& a) { return a.Count(0, c.min_bytes, "too many", c.before); };
      std::string printed;
      TArchiveReader r(m, 0);
      TArchiveSkipper s(m, 0);
      TArchivePrinter p(m, 0, printed);
      // Only the archiver that k picks is used in a pass.
      auto call = [&] { return k == 0 ? run(r) : k == 1 ? run(s) : run(p); };
      if (c.fits) {
        EXPECT_EQ(call(), c.count) << c.count << " in " << c.left;
      } else {
        // The count alone is refused, before any entry is read.
        EXPECT_THROW(call(), EReadError) << c.count << " in " << c.left;
      }
    }
  }
  // The record's own message for a count that cannot fit.
  TMemoryStream m;
  // Five entries of at least 4 bytes need 20, and nothing follows the count.
  WriteInt(m, 5);
  m.SetPosition(0);
  TArchiveReader r(m, 0);
  try {
    r.Count(0, 4, "too many");
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    // The message passed to Count becomes the exception's text.
    EXPECT_STREQ(e.what(), "too many");
  }
}

TEST(Archiver, PrinterWritesOneLinePerField) {
  // At 104 both gated fields are present; fired false prints as 0.
  TSample t{-3, 1, false, "a\"b", {42}};
  const std::string bytes = Write(t, 104);
  auto s = View(bytes);
  std::string out;
  TArchivePrinter p(s, 104, out);
  TSample back;
  Transfer(p, back);
  // Each line is offset, kind, optional label and value: the name takes 4 + 3 bytes, so delay is
  // at 7, paused at 11, fired at 12, the count at 13 and its one entry at 17, indented. The quote
  // is escaped in the output.
  EXPECT_EQ(out,
            "0 str name \"a\\\"b\"\n"
            "7 i32 -3\n"
            "11 u8 1\n"
            "12 bool 0\n"
            "13 count 1\n"
            "  17 i32 42\n");
  // The printer also fills the record as it reads.
  EXPECT_EQ(back.name, "a\"b");
}

// ---------------------------------------------------------------- game and status heads

TEST(SaveHeads, GameHeadStopsWhereAsked) {
  TGameSaveHead h;
  h.Title = "first";
  h.Page = "sub.vsb";
  h.Pos = 3;
  const std::string bytes = Write(h, kGameSaveVersion);
  ExpectRoundTrip<TGameSaveHead>(bytes, kGameSaveVersion);
  auto s = View(bytes);
  // Revision 0 here; the head's version comes from its own bytes, as back.Version shows.
  TArchiveReader a(s, 0);
  TGameSaveHead back;
  // The two extra arguments stop the head after the title, so the page stays empty and unread.
  Transfer(a, back, TGameSaveHead::kVersion, TGameSaveHead::kTitle);
  EXPECT_EQ(back.Version, kGameSaveVersion);
  EXPECT_EQ(back.Title, "first");
  EXPECT_EQ(back.Page, "");
  // 4 for the version, 4 for the title's length and 5 for "first": 13.
  EXPECT_EQ(s.Position(), 4 + 4 + 5);
}

TEST(SaveHeads, StatusHead) {
  // A head is "Status" and three digits (9 bytes); other digits are refused, and a short or
  // missing head reads as version 0 and leaves the position at 0.
  struct Case {
    std::string bytes;
    int32_t version;  // -1: refused
    int64_t end;
  } cases[] = {
      {"Status103rest", 103, 9}, {"Status000", 0, 9}, {"Status1x3", -1, 0},
      {"Statu", 0, 0},           {"\x01\x00\x00\x00", 0, 0},  // the first revision: no head
  };
  for (const Case& c : cases) {
    auto s = View(c.bytes);
    TArchiveReader a(s, 0);
    // Starts at 77 so the check shows that the call sets 0 even when there is no head.
    int32_t v = 77;
    if (c.version < 0) {
      EXPECT_THROW(TransferStatusHead(a, v), EReadError) << c.bytes;
      continue;
    }
    TransferStatusHead(a, v);
    EXPECT_EQ(v, c.version) << c.bytes;
    EXPECT_EQ(s.Position(), c.end) << c.bytes;
  }
  TMemoryStream m;
  TArchiveWriter w(m, 0);
  int32_t v = kStatusVersion;
  TransferStatusHead(w, v);
  // The writer gives "Status" followed by kStatusVersion in three digits.
  EXPECT_EQ(Text(m), "Status103");
}

// ---------------------------------------------------------------- histories

TVellHistData Blocks() {
  TVellHistData d;
  d.Add("p.vsb", 3, "x=1", 20, 5, 0);
  // A second block with empty strings and a negative value, so these forms travel too.
  d.Add("", 4, "", 22, -1, 6);
  return d;
}

TEST(HistoryRecords, EveryRevisionWritesItsOwnLayout) {
  // Each revision is checked with both a format record and a message record.
  for (int32_t r : {107, 112, 113, 123, 124, 134, 135, 145}) {
    TVellHistoryFormat f("wide");
    // The comma operator chains the assignments in one statement.
    f.FontHeight = 16, f.Width = 300, f.Height = 200, f.LineSpace = 2;
    TVellNewHistory& h = f.History;
    h.Entries = {{"a.vsb", 1, 0, 320, 100}, {"", 2, 1, 320, 100}};
    h.PendPage = "pend.vsb", h.PendBox = "box", h.PendCom = 5, h.PendLast = 9, h.MaxCount = 50;
    h.Engine.ViewWidth = 300, h.Engine.ViewHeight = 200;
    // One stored page, so the page list is not empty.
    h.Pages.push_back(std::make_unique<TVellHistData>(Blocks()));
    h.PendVarText = "n=3";
    const std::string bytes = Write(f, r);
    ExpectRoundTrip<TVellHistoryFormat>(bytes, r);

    TVellNewMesData m;
    m.AddMessage("a.vsb", 1, 320, 100, 0);
    m.AddMessage("b.vsb", 2, 320, 100, -1);
    m.Hist = Blocks();
    ExpectRoundTrip<TVellNewMesData>(Write(m, r), r);
  }
}

// Before 113: the names first, then the first two integer fields as columns, then the last two
// entry by entry, as the expected order 1, 5, 2, 6, 3, 4, 7, 8 shows.
TEST(HistoryRecords, RevisionsBefore113AreStoredByColumns) {
  TVellNewHistory h(nullptr);
  h.Entries = {{"a", 1, 2, 3, 4}, {"b", 5, 6, 7, 8}};
  h.PendPage = "p", h.PendBox = "x";
  TMemoryStream want;
  WriteString(want, "");  // the unused text
  WriteInt(want, 2);
  WriteString(want, "a");
  WriteString(want, "b");
  for (int v : {1, 5, 2, 6, 3, 4, 7, 8}) WriteInt(want, v);
  WriteString(want, "p");
  // Four integers, all zero here since h sets none of them.
  for (int i = 0; i < 4; ++i) WriteInt(want, 0);
  WriteString(want, "x");
  EXPECT_EQ(Write(h, 112), Text(want));
}

// The formats part as one record.
struct TFormats {
  // An owning list, so TransferFormats can be driven as a record by ExpectRoundTrip.
  std::vector<std::unique_ptr<TVellHistoryFormat>> v;
};
template <class A>
void Transfer(A& a, TFormats& f) {
  TransferFormats(a, f.v);
}

TEST(HistoryRecords, TheRegistryAndItsEmptyForm) {
  TVellHistoryFormatManager formats;
  // RegisterFormat returns the new format, which is then given one entry.
  formats.RegisterFormat("wide")->History.Entries.push_back({"a.vsb", 1, 0, 320, 100});
  TMemoryStream m;
  formats.SaveFormats(m);
  const std::string bytes = Text(m);
  // SaveFormats must produce exactly the layout TransferFormats reads and writes at
  // kHistoryRevision.
  ExpectRoundTrip<TFormats>(bytes, kHistoryRevision);
  TVellHistoryFormatManager back;
  auto s = View(bytes);
  back.LoadFormats(s, kHistoryRevision);
  TMemoryStream again;
  back.SaveFormats(again);
  // Loading then saving again gives the same bytes.
  EXPECT_EQ(Text(again), bytes);
  // The empty form reads as one default format with nothing in it.
  TMemoryStream empty;
  WriteEmptyHistoryFormats(empty);
  const std::string empty_bytes = Text(empty);
  auto e = View(empty_bytes);
  // Loading replaces what back held: "wide" is gone and a single unnamed format remains.
  back.LoadFormats(e, kHistoryRevision);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.At(0)->Name, "");
  EXPECT_EQ(back.At(0)->History.HistoryLength(), 0);
}

// ---------------------------------------------------------------- read marks and tables

TEST(StatusRecords, ReadMarksRoundTrip) {
  // The second item has empty lists.
  std::vector<TReadMarkItem> items = {{"a.vsb", {1, 2}, {0, 1}}, {"b.vsb", {}, {}}};
  TReadMarkPending pending{"c.vsb", "box", 4, 1};
  TMemoryStream m;
  TArchiveWriter w(m, kStatusVersion);
  TransferReadMarks(w, items, pending);
  const std::string bytes = Text(m);
  std::vector<TReadMarkItem> back;
  TReadMarkPending p2;
  auto s = View(bytes);
  TArchiveReader r(s, kStatusVersion);
  TransferReadMarks(r, back, p2);
  ASSERT_EQ(back.size(), 2u);
  // The third list given for an item is Page.
  EXPECT_EQ(back[0].Page, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(p2.Box, "box");
  auto k = View(bytes);
  // SkipReadMarks passes over the bytes without an archiver and must end at the end.
  SkipReadMarks(k);
  EXPECT_EQ(k.Position(), k.Size());
  TMemoryStream empty;
  WriteEmptyReadMarks(empty);
  // The empty form has a fixed size of 20 bytes.
  EXPECT_EQ(empty.Size(), 4 + 4 + 8 + 4);
}

TEST(StatusRecords, TablesAreReadOverWithTheirRecords) {
  TStoredTables t;
  TStoredTable tb;
  tb.Name = "items";
  tb.Fields = {{4, "id", 1}, {8, "name", 4}};
  tb.Records = 2;
  // Two records of 4 + 8 bytes each: 24 bytes of data.
  tb.Data = std::string(24, 'x');
  t.Tables.push_back(tb);
  t.Name = "db";
  // The flag goes to Transfer as an extra, and both forms must round-trip.
  for (bool status : {true, false}) ExpectRoundTrip<TStoredTables>(Write(t, kStatusVersion, status), kStatusVersion, status);
  // A field larger than any table has, a format of another kind, more records than bytes.
  struct Case {
    const char* what;
    void (*edit)(TStoredTables&);
  } cases[] = {
      {"huge field", [](TStoredTables& x) { x.Tables[0].Fields[0].Size = kMaxTableFieldBytes + 1; }},
      {"format", [](TStoredTables& x) { x.Format = 99; }},
      {"records", [](TStoredTables& x) { x.Tables[0].Records = 3; }},
  };
  for (const Case& c : cases) {
    // The bad cases are written by hand in the stored layout, so the refusal comes from reading
    // them over.
    TStoredTables bad = t;
    c.edit(bad);
    TMemoryStream m;
    WriteInt(m, bad.Format);
    WriteInt(m, 1);
    WriteByte(m, 0);
    WriteString(m, "items");
    WriteByte(m, 0);
    WriteInt(m, 2);
    for (auto& f : bad.Tables[0].Fields) {
      WriteInt(m, f.Size);
      WriteString(m, f.Name);
      WriteByte(m, f.Kind);
    }
    WriteInt(m, bad.Tables[0].Records);
    // The data stays 24 bytes: with 3 records, 36 are needed and only 24 + 4 follow.
    m.WriteBuffer(tb.Data.data(), 24);
    WriteInt(m, 0);
    m.SetPosition(0);
    // Each edited table must be refused while it is being passed over.
    EXPECT_THROW(SkipTables(m, true), EReadError) << c.what;
  }
}

// ---------------------------------------------------------------- stored expressions

std::string Compiled(const std::string& text) {
  TMemoryStream m;
  // The expression compiler writes the stored form of text into m.
  CompileToStream(text, m);
  return Text(m);
}

TEST(StoredExpressions, EveryOperandKindRoundTrips) {
  // A function call with a name and a flag, as the compiler writes it with a function table.
  TMemoryStream call;
  // One operation, then its opcode, its name, its operand count and the operands, as the op helper
  // below also lays them out.
  WriteInt(call, 1);
  WriteByte(call, ocFunc);
  WriteString(call, "____0");
  WriteInt(call, 2);
  WriteByte(call, 5);
  WriteByte(call, PT_NONE);
  WriteString(call, "x");
  WriteByte(call, PT_BOOL);
  WriteByte(call, 1);
  // Each literal is copied into a std::string; "call" stands for the bytes built above.
  for (const std::string text : {"a = 1", "b = 2.5 + c", "s = \"abc\" ++ \"d\"", "f = TRUE", "a[1, 2] = -3", "call"}) {
    const std::string bytes = text == "call" ? Text(call) : Compiled(text);
    ExpectRoundTrip<TStoredExpr>(bytes, 0);
    // The evaluator's loader and writer keep the same bytes.
    TVellParser p;
    auto s = View(bytes);
    p.LoadFromStream(s);
    TMemoryStream again;
    p.SaveToStream(again);
    EXPECT_EQ(Text(again), bytes) << text;
    auto k = View(bytes);
    // The skipper returns a count that must equal the parser's Count(), and it must stop at the
    // end.
    EXPECT_EQ(SkipStoredExpression(k), p.Count()) << text;
    EXPECT_EQ(k.Position(), k.Size()) << text;
  }
}

TEST(StoredExpressions, MalformedFormsRaiseTheInternalError) {
  const std::string internal = SJ("内部エラー");
  // Builds one operation with the given opcode and operand count, followed by raw operand bytes.
  auto op = [](uint8_t opcode, int32_t operands, const std::string& tail) {
    TMemoryStream m;
    WriteInt(m, 1);
    WriteByte(m, opcode);
    WriteString(m, "____0");
    WriteInt(m, operands);
    m.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
    return Text(m);
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool internal;
  } cases[] = {
      {"unknown kind", op(ocTo, 1, std::string("\x07\x00", 2)), true},
      {"operands beyond the end", op(ocTo, 3, std::string("\x03\x01", 2)), true},
      {"function row counted", op(ocFunc, 1, std::string("\x05\x03", 2)), true},
      {"negative operands", op(ocTo, -1, ""), true},
      {"short int", op(ocTo, 1, std::string("\x01\x00\x00", 3)), false},
      {"operations beyond the end", std::string("\x05\x00\x00\x00", 4), true},
  };
  for (const Case& c : cases) {
    // The parser's loader and the skipper must refuse each form alike.
    for (int k = 0; k < 2; ++k) {
      auto s = View(c.bytes);
      try {
        if (k == 0) {
          TVellParser p;
          p.LoadFromStream(s);
        } else {
          SkipStoredExpression(s);
        }
        ADD_FAILURE() << c.what << ": no error";
      } catch (const EReadError& e) {
        // Only the short int, which runs out of bytes, may raise with a message other than
        // internal.
        EXPECT_EQ(std::string(e.what()) == internal, c.internal) << c.what << ": " << e.what();
      }
    }
  }
}

// ---------------------------------------------------------------- slots without the part index

class TNoHost : public IScenarioHost {
 public:
  // Page reads and old-page refusals throw with the name, no file is available and requests do
  // nothing, so a call manager on this host cannot load anything.
  void ReadPage(const std::string& name, TStream&) override { throw Exception(name); }
  bool FileAvailable(const std::string&) override { return false; }
  void RequestLoad(int32_t) override {}
  void RequestSave(int32_t, const std::string&, const std::string&, int32_t) override {}
  void Terminate() override {}
  void RefuseOldPage(const std::string& name) override { throw Exception(name); }
};


// Every kind's records at every revision that changes a display object's layout: read, written
// again, passed over and cut as every other record; the whole object passes and prints to its end.
TEST(DisplayObjects, EveryKindRoundTripsAtEveryRevision) {
  for (int k = 0; k < kKindCount; ++k) {
    const uint8_t kind = static_cast<uint8_t>(k);
    // Kinds that are not stored have no records to check.
    if (!IsStoredKind(kind)) continue;
    for (int32_t r : {100, 102, 104, 108, 110, 111, 112, 113, 114, 117, 118, 119, 120, 126, 129, 130, 133, 138, 140, 145}) {
      // The generic lambda is called once for each record type of the kind at revision r, so T
      // names that type.
      ForKindRecords(kind, r, [r](auto& rec) {
        using T = std::decay_t<decltype(rec)>;
        ExpectRoundTrip<T>(Write(rec, r), r);
      });
      TMemoryStream m;
      TArchiveWriter w(m, r);
      // Writes one object of this kind in its default state.
      TransferStoredObject(w, kind);
      const std::string bytes = Text(m);
      auto s = View(bytes);
      TArchiveSkipper skip(s, r);
      TransferStoredObject(skip, kind);
      // The skipper must pass over the whole object and end at its end.
      EXPECT_EQ(s.Position(), s.Size()) << "kind " << k << " revision " << r;
      auto p = View(bytes);
      std::string out;
      TArchivePrinter print(p, r, out);
      TransferStoredObject(print, kind);
      // The printer too must go to the very end.
      EXPECT_EQ(p.Position(), p.Size()) << "kind " << k << " revision " << r;
    }
  }
  // Kinds no object has are refused.
  for (uint8_t kind : std::vector<uint8_t>{LT_NONE, LT_AUDIO, LT_MAP, uint8_t(kKindCount), uint8_t(255)}) {
    // 64 zero bytes, so a refusal comes from the kind and not from running out of bytes.
    const std::string bytes(64, '\0');
    auto s = View(bytes);
    TArchiveSkipper skip(s, 145);
    EXPECT_THROW(TransferStoredObject(skip, kind), EReadError) << int(kind);
  }
}

TEST(PartIndex, RoundTripsAndIsFoundOnlyWhereItFits) {
  TGameSaveIndex x;
  // end is 64, which matches the 64 bytes put before the index in the case that is found; with 63
  // bytes it is not found.
  x.objects = 17, x.history = 30, x.callman = 41, x.variables = 50, x.tables = 60, x.end = 64;
  const std::string bytes = Write(x, kGameSaveVersion);
  // The index always takes kBytes.
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), TGameSaveIndex::kBytes);
  ExpectRoundTrip<TGameSaveIndex>(bytes, kGameSaveVersion);
  struct Case {
    const char* what;
    std::string data;
    bool found;
  } cases[] = {
      {"after its parts", std::string(64, 'p') + bytes, true},
      {"another magic", std::string(64, 'p') + bytes.substr(0, bytes.size() - 1) + "2", false},
      {"parts of another length", std::string(63, 'p') + bytes, false},
      {"shorter than an index", bytes.substr(1), false},
  };
  for (const Case& c : cases) {
    TMemoryStream m;
    m.WriteBuffer(c.data.data(), static_cast<int64_t>(c.data.size()));
    TGameSaveIndex back;
    // Read returns whether a valid index sits after parts of the length it names.
    EXPECT_EQ(back.Read(m), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(back.history, 30);
      EXPECT_EQ(back.end, 64);
    }
  }
}

// A game entry as the original player writes it: head, display objects, histories, call stack,
// variables, tables; no part index.
std::string BareEntry(const std::string& objects, int32_t value) {
  TMemoryStream m;
  TArchiveWriter w(m, kGameSaveVersion);
  TGameSaveHead head;
  head.Title = "t";
  Transfer(w, head);
  m.WriteBuffer(objects.data(), static_cast<int64_t>(objects.size()));
  // No history formats: the empty form.
  WriteEmptyHistoryFormats(m);
  TParamCollection vars;
  // One global integer holds value, so the reading side can check that it came through.
  vars.Declare("n", PT_INT, PS_GLOBAL)->Value()->SetInt(value);
  TNoHost host;
  TNoEventQueue queue;
  TCallMan callman(vars, host, queue);
  callman.Save(m);
  vars.SaveGame(m);
  // The tables part without the status form.
  WriteEmptyTables(m, false);
  return Text(m);
}

// Reads a bare entry as the tools do; returns the variables' dump and where the parts begin.
std::string ReadBare(const std::string& bytes, std::string& parts_seen) {
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Rewind so reading starts at the head.
  m.SetPosition(0);
  TArchiveReader r(m, 0);
  TGameSaveHead head;
  Transfer(r, head);
  TParamCollection vars;
  TNoHost host;
  TNoEventQueue queue;
  TCallMan callman(vars, host, queue);
  TGameEntryParts parts;
  // Each part's reader is a callback given the stream and the head's version.
  parts.CallMan = [&callman](TStream& s, int32_t v) { callman.Load(s, v); };
  parts.Variables = [&vars](TStream& s, int32_t v) { vars.LoadGame(s, v); };
  // Records every part's name and start offset as "name@offset ".
  parts.Begin = [&](const char* part, int64_t at) { parts_seen += std::string(part) + "@" + std::to_string(at) + " "; };
  // To find the histories, the objects must be passed over by their description, since the entry
  // has no part index.
  ReadGamePartsPastObjects(m, head.Version, parts);
  std::string dump;
  DumpVariables(vars, dump);
  return dump;
}

// Four bytes in the machine's own order.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// A four-byte length and the bytes, the same layout a stored string has.
std::string Str(const std::string& v) { return I32(static_cast<int32_t>(v.size())) + v; }

// One object of kind k in its default state, as stored after its kind byte.
std::string StoredObject(uint8_t kind) {
  TMemoryStream m;
  TArchiveWriter w(m, kGameSaveVersion);
  TransferStoredObject(w, kind);
  return Text(m);
}

TEST(BareSlots, EveryPartIsFoundByItsDescription) {
  const size_t head = 4 + 4 + 1 + 4 + 4;  // version, title "t", empty page, position
  // Three integers before the screens' base objects.
  const std::string screen = I32(640) + I32(480) + I32(0);
  const std::string base = StoredObject(LT_CABINET);
  // A base whose children count (its last four bytes) is one, with its child.
  auto base_with = [&](uint8_t kind) { return base.substr(0, base.size() - 4) + I32(1) + std::string(1, char(kind)) + StoredObject(kind); };
  // Zero queued events and an empty focus name close the objects.
  const std::string no_events = I32(0), no_focus = Str("");
  struct Case {
    const char* what;
    std::string objects;
  } cases[] = {
      {"empty screens", screen + base + base + I32(0) + no_events + no_focus},
      {"a message box and a menu in the bases", screen + base_with(LT_MES) + base_with(LT_MENU) + I32(0) + no_events + no_focus},
      {"a timer, a sound and a queued event",
       screen + base + base + I32(2) + std::string(1, char(LT_TIMER)) + StoredObject(LT_TIMER) +
           std::string(1, char(LT_SOUND)) + StoredObject(LT_SOUND) + I32(1) + Str("h.vsb") + Str("") + std::string(1, '\x05') +
           I32(0) + I32(2) + Str("a") + Str("b") + Str("focus")},
  };
  for (const Case& c : cases) {
    const std::string bytes = BareEntry(c.objects, 42);
    std::string seen;
    const std::string dump = ReadBare(bytes, seen);
    EXPECT_NE(dump.find("n\tint\t42"), std::string::npos) << c.what << "\n" << dump;
    // The objects start right after the 17-byte head, and the histories start just after the
    // objects' bytes.
    EXPECT_NE(seen.find("objects@" + std::to_string(head) + " history@" + std::to_string(head + c.objects.size()) + " "),
              std::string::npos)
        << c.what << ": " << seen;
    EXPECT_NE(seen.find("end@" + std::to_string(bytes.size())), std::string::npos) << c.what << ": " << seen;
    // Cut short: an error, no crash.
    std::string cut_seen;
    // Three bytes off the end cut the tables part, which must raise EReadError.
    EXPECT_THROW(ReadBare(bytes.substr(0, bytes.size() - 3), cut_seen), EReadError) << c.what;
  }
  // Objects the description does not take are an error, not a guess.
  for (const std::string& objects : {std::string(40, '\0'), std::string(400, '\0'),
                                     std::string("\x9d\x11\xfe\x42\x00\x07\x33\x80\x01\x00\x00\x00\xaa\xbb", 14)}) {
    std::string seen;
    // Zeros of either length, or arbitrary bytes, must be refused rather than passed over by a
    // guess.
    EXPECT_THROW(ReadBare(BareEntry(objects, 42), seen), EReadError);
  }
}

}  // namespace
