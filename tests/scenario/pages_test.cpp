// The page reader (kinds, property sets, version gates, bad input) and the text form's round
// trip for every kind and for expressions assembled by other tools.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/header.h"
#include "scenario_test_util.h"

namespace vell::test {
namespace {

std::string Header(int32_t version, int32_t n, int32_t size, uint8_t fill = 0) {
  TMemoryStream m;
  WriteInt(m, version);
  WriteByte(m, 1);
  WriteInt(m, n);
  WriteInt(m, size);
  for (int i = 0; i < n * size; ++i) WriteByte(m, fill);
  return Str(m);
}

void Parse(const std::string& bytes, TPage& page) {
  TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  page.Parse(s);
}

std::string LabelRecord(uint8_t kind_byte, const std::string& name) {
  TMemoryStream m;
  WriteByte(m, kind_byte);
  WriteInt(m, 0);
  WriteByte(m, 0);
  WriteByte(m, 1);
  WriteInt(m, 7);
  WriteString(m, name);
  return Str(m);
}

std::string Commands(const std::vector<std::string>& records) {
  TMemoryStream m;
  WriteInt(m, static_cast<int32_t>(records.size()));
  std::string s = Str(m);
  for (auto& r : records) s += r;
  return s;
}

TEST(PageReader, HighBitKindAndWiderPropertyRecords) {
  // 70 records of 25 bytes: the first 21 bytes are the set, the rest and records > 60 skipped.
  std::string bytes = Header(116, 70, 25, 0xFF) + Commands({LabelRecord(0x83, "start")});
  TPage page;
  Parse(bytes, page);
  ASSERT_EQ(page.Commands.Count(), 1);
  EXPECT_EQ(page.Commands[0]->Kind(), ckLabel);
  EXPECT_EQ(page.FindLabel("start"), 0);
  EXPECT_TRUE(PropSetHas(page.PropSets[8], 167));
  TMemoryStream m;
  page.Write(m);
  EXPECT_EQ(Str(m), bytes);  // written back as read
}

TEST(PageReader, AHugeTableOfEmptyRecordsCostsNothing) {
  std::string bytes = Header(116, 0x7FFFFFFF, 0) + Commands({LabelRecord(3, "x")});
  TPage page;
  Parse(bytes, page);
  EXPECT_EQ(page.Commands.Count(), 1);
  TMemoryStream m;
  page.Write(m);
  EXPECT_EQ(Str(m), bytes);
}

TEST(PageReader, VersionGatesOfWait) {
  for (int32_t version : {104, 107}) {
    TMemoryStream m;
    WriteByte(m, ckWait);
    WriteInt(m, 0);
    WriteByte(m, 0);
    WriteByte(m, 0);
    WriteInt(m, 1);
    for (int e = 0; e < (version >= 107 ? 3 : 2); ++e) WriteInt(m, 0);  // empty expressions
    std::string bytes = Header(version, 61, 21) + Commands({Str(m)});
    TPage page;
    Parse(bytes, page);
    ASSERT_EQ(page.Commands.Count(), 1) << version;
    TMemoryStream out;
    page.Write(out);
    EXPECT_EQ(Str(out), bytes) << version;
  }
}

TEST(PageReader, BadInputGivesClearErrors) {
  std::string good = Header(116, 61, 21) + Commands({LabelRecord(3, "x")});
  struct Case {
    std::string bytes;
    const char* what;
  } cases[] = {
      {Header(116, 61, 21) + Commands({LabelRecord(61, "x")}), "kind 61"},
      {Header(116, 61, 21) + Commands({LabelRecord(0x7F, "x")}), "kind 127"},
      {good.substr(0, good.size() - 3), "truncated"},
      {Header(116, 61, 21) + Commands({}).substr(0, 0) + std::string("\xFF\xFF\xFF\xFF", 4), "negative count"},
      {Header(116, 61, 21) + std::string("\xFF\xFF\xFF\x7F", 4), "huge count"},
      {Header(116, 0, 0).substr(0, 5) + std::string("\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 8), "huge table"},
      {Header(116, 0, 0).substr(0, 5) + std::string("\x01\x00\x00\x00\xFF\xFF\xFF\xFF", 8), "negative size"},
      // A 40-byte page whose empty table promises 1.7 GB records (once allocated whole).
      {std::string("\x6b\0\0\0\x6b\0\0\0\0\0\0\0\x67\0\0\0\0\xf9\x3d\0\0\xec\xec\0\0\0\0\x67\0\0\0\0"
                   "\x05\x3d\0\0\xec\xec\xec\xec", 40),
       "empty table with a record size beyond the page"},
      {Header(116, 0, 0).substr(0, 5) + std::string("\x02\0\0\0\xe8\x03\0\0", 8) + Commands({}), "records beyond the page"},
  };
  for (auto& c : cases) {
    TPage page;
    try {
      Parse(c.bytes, page);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      if (std::string(c.what).rfind("kind", 0) == 0) {
        EXPECT_EQ(e.Message(), SJ("不正なコマンド")) << c.what;
      }
    }
  }
}

// The smallest stored operation is 9 bytes: opcode, an empty destination, no operands. At the
// very end of a page it must load (it was once refused as 10 bytes short of a minimum), run
// and be written back as read; the text form gives it back byte for byte.
TEST(PageReader, ANineByteOperationEndsAPage) {
  // Calc record written out by hand: kind 14, indent 0, not disabled, run-on, line 3, then the
  // expression: one operation, opcode 0, destination length 0, operand count 0.
  std::string calc("\x0E" "\x00\x00\x00\x00" "\x00" "\x01" "\x03\x00\x00\x00"
                   "\x01\x00\x00\x00" "\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00",
                   24);
  std::string bytes = Header(116, 61, 21) + Commands({calc});
  TPage page;
  Parse(bytes, page);
  ASSERT_EQ(page.Commands.Count(), 1);
  TVellParser& e = page.Commands[0]->Field(0).Expr();
  ASSERT_EQ(e.Count(), 1);
  EXPECT_EQ(e.Operations()[0]->opcode, ocNone);
  EXPECT_TRUE(e.Operations()[0]->dest.empty());
  EXPECT_TRUE(e.Operations()[0]->operands.empty());
  TMemoryStream m;
  page.Write(m);
  EXPECT_EQ(Str(m), bytes);
  // Through the text form.
  std::string text = PageToText(page);
  EXPECT_NE(text.find("Calc+ line=3 {! ocNone \"\"}\n"), std::string::npos) << text;
  TPage again;
  TextToPage(text, "nine", again);
  TMemoryStream m2;
  again.Write(m2);
  EXPECT_EQ(Str(m2), bytes);
  // One byte short is refused.
  TPage cut;
  EXPECT_THROW(Parse(bytes.substr(0, bytes.size() - 1), cut), Exception);
}

// Pages at each version where a field appears, their bytes put together here field by field
// (little-endian by hand, not through the stream writers): GameSave's resume position from 105,
// Wait's lock from 107, PropMotion's paused from 108, CallHist's format from 111. A label after
// them shows the reader stayed in step; each page is written back byte for byte.
TEST(PageReader, HandWrittenPagesOfEachGatedVersion) {
  auto i32 = [](uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  };
  const std::string empty_expr = i32(0);
  // One operation: opcode 0, empty destination, no operands.
  const std::string one_op = i32(1) + std::string(1, '\0') + i32(0) + i32(0);
  // Kind byte, indent 0, enabled, not run-on, line.
  auto head = [&](uint8_t kind, uint32_t line) { return std::string(1, static_cast<char>(kind)) + i32(0) + '\0' + '\0' + i32(line); };
  for (int32_t v : {104, 105, 106, 107, 108, 110, 111, 116}) {
    SCOPED_TRACE(v);
    std::string bytes = i32(static_cast<uint32_t>(v)) + '\x04' + i32(0) + i32(0) + i32(5);
    bytes += head(38, 1) + empty_expr + i32(1) + "p" + (v >= 105 ? i32(7) : "") + empty_expr;  // GameSave
    bytes += head(7, 2) + empty_expr + empty_expr + (v >= 107 ? one_op : "");                 // Wait
    bytes += head(57, 3);                                                                      // PropMotion
    for (int e = 0; e < 6; ++e) bytes += empty_expr;
    if (v >= 108) bytes += one_op;
    bytes += head(29, 4);                                                                      // CallHist
    for (int e = 0; e < 4; ++e) bytes += empty_expr;
    if (v >= 111) bytes += one_op;
    bytes += head(3, 5) + i32(3) + "end";                                                      // Label
    TPage page;
    Parse(bytes, page);
    ASSERT_EQ(page.Commands.Count(), 5);
    EXPECT_EQ(page.Version, v);
    EXPECT_EQ(page.ResultKind, 4);
    EXPECT_EQ(page.Commands[0]->Kind(), ckGameSave);
    EXPECT_EQ(page.Commands[0]->Field(1).s, "p");
    EXPECT_EQ(page.Commands[0]->Field(2).i, v >= 105 ? 7 : 0);
    EXPECT_EQ(page.Commands[1]->Kind(), ckWait);
    EXPECT_EQ(page.Commands[1]->Field(2).Expr().Count(), v >= 107 ? 1 : 0);
    EXPECT_EQ(page.Commands[2]->Kind(), ckPropMotion);
    EXPECT_EQ(page.Commands[2]->Field(6).Expr().Count(), v >= 108 ? 1 : 0);
    EXPECT_EQ(page.Commands[3]->Kind(), ckCallHist);
    EXPECT_EQ(page.Commands[3]->Field(4).Expr().Count(), v >= 111 ? 1 : 0);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(page.Commands[i]->Line, i + 1);
    EXPECT_EQ(page.FindLabel("end"), 4);
    TMemoryStream out;
    page.Write(out);
    EXPECT_EQ(Str(out), bytes);
  }
}

TEST(PageReader, OldPagesAreRefusedAndNewerOnesLeftEmpty) {
  FakeHost host;
  TPage old;
  old.FileName = "old.vsb";
  std::string bytes = Header(102, 61, 21) + Commands({});
  TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_THROW(old.Parse(s, &host), Exception);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0], "rebuild:old.vsb");
  TPage newer;
  Parse(Header(117, 0, 0) + "garbage", newer);
  EXPECT_EQ(newer.Commands.Count(), 0);
}

// A page with every kind and every field (text form), as the authoring side writes it.
std::string AllKindsText() {
  std::string t = "page version=116 result=4\n";
  for (int k = 0; k < kCommandKindCount; ++k) {
    const TKindInfo& info = KindInfo(static_cast<uint8_t>(k));
    std::string line = std::string(k % 3 == 0 ? "~" : "") + info.name + (k % 2 ? "+" : "");
    for (auto& f : info.fields) {
      switch (f.type) {
        case TFieldType::Str: line += std::string(" ") + f.name + "=\"s" + std::to_string(k) + "\""; break;
        case TFieldType::Blob: line += std::string(" ") + f.name + "=\"<b>テキスト</b>\\x01\""; break;
        case TFieldType::Int: line += std::string(" ") + f.name + "=" + std::to_string(k * 3); break;
        case TFieldType::Byte: line += std::string(" ") + f.name + "=" + std::to_string(k % 5); break;
        case TFieldType::Expr: line += std::string(" ") + f.name + "={v" + std::to_string(k) + " + Length(\"x\")}"; break;
        case TFieldType::ExprList: line += std::string(" ") + f.name + "=[{1} {\"a\" ++ b}]"; break;
        case TFieldType::Props:
          for (int id = 0; id < kPropertyCount; ++id)
            if (PropSetHas(info.default_props, id)) {
              line += std::string(" ") + PropertyName(id) + "={" + std::to_string(id) + "}";
              break;
            }
          break;
      }
    }
    t += line + "\n";
  }
  return t;
}

TEST(PageText, EveryKindRoundTripsToIdenticalBytes) {
  TSysFuncMan funcs;
  SetSysFuncTable(&funcs);
  std::string bytes = PageBytes(AllKindsText());
  TPage page;
  Parse(bytes, page);
  ASSERT_EQ(page.Commands.Count(), kCommandKindCount);
  for (int k = 0; k < kCommandKindCount; ++k) EXPECT_EQ(page.Commands[k]->Kind(), k);
  std::string text = PageToText(page);
  EXPECT_EQ(text.find("{!"), std::string::npos) << text;  // every expression shown as text
  EXPECT_EQ(PageBytes(text), bytes);
  SetSysFuncTable(nullptr);
}

TEST(PageText, ForeignExpressionsRoundTripThroughTheLiteralForm) {
  TSysFuncMan funcs;
  SetSysFuncTable(&funcs);
  // Operations as another tool assembles them: temporaries named or ordered differently.
  const char* ops[] = {
      "! ocPlus \"tmp\" n\"a\" i1; ocTo \"____arg\" n\"tmp\"",
      "! ocMul \"____9\" n\"b\" i2; ocPlus \"____3\" n\"a\" n\"____9\"; ocTo \"x\" n\"____3\"",
      "! ocTo \"____0\" s\"q\"; ocTo \"____1\" s\"r\"; ocComboStr \"____2\" n\"____1\" n\"____0\"; ocTo \"____arg\" n\"____2\"",
      "! ocFunc \"____0\" #5 s\"direct\"; ocTo \"____arg\" n\"____0\"",
      "! ocTo \"____arg\" b2",
  };
  for (const char* o : ops) {
    TVellParser e;
    TextToExpr(o, e);
    TMemoryStream before;
    e.SaveToStream(before);
    std::string text = ExprToText(e);
    ASSERT_GE(text.size(), 2u);
    TVellParser back;
    TextToExpr(text.substr(1, text.size() - 2), back);
    TMemoryStream after;
    back.SaveToStream(after);
    EXPECT_EQ(Str(after), Str(before)) << o << " -> " << text;
  }
  SetSysFuncTable(nullptr);
}

TEST(PageText, ErrorsNameFileAndLine) {
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"Calc {a = 1}\nFrob\n", "test:2: unknown command kind"},
      {"Calc {a = = 1}\n", "test:1: expr:"},
      {"Jump \"p\" target=:nowhere\n", "test:1: no label"},
      {"ImgNew PR_VOLUME={1}\n", "test:1: PR_VOLUME is not in the page's property set"},
      {"Calc {a\n", "test:1: expression not closed"},
      {" Calc {a}\n", "test:1: indentation"},
      {"Wait lock={1}\npage version=107\n", "test:2: \"page\" must come before"},
      {"page version=104\nWait lock={1}\n", "test:2: field \"lock\" needs page version 107"},
  };
  for (auto& c : cases) {
    TPage p;
    try {
      TextToPage(c.text, "test", p);
      ADD_FAILURE() << c.text;
    } catch (const ETextError& e) {
      EXPECT_EQ(e.Message().rfind(c.expect, 0), 0u) << e.Message();
    }
  }
}

TEST(PageText, LoopTargetsAreComputedFromTheBlocks) {
  TPage p;
  TextToPage(
      "WhileInit {i = 0}\nWhile {i < 3}\n  If {x}\n    Break {TRUE}\n  Continue {y}\nWhileLoop {i = i + 1}\nLabel \"end\"\n",
      "t", p);
  EXPECT_EQ(p.Commands[1]->Field(1).i, 6);  // While: after the WhileLoop
  EXPECT_EQ(p.Commands[3]->Field(1).i, 6);  // Break: the loop's end
  EXPECT_EQ(p.Commands[4]->Field(1).i, 1);  // Continue: the While
  EXPECT_EQ(p.Commands[5]->Field(1).i, 1);  // WhileLoop: the While
}

}  // namespace
}  // namespace vell::test
