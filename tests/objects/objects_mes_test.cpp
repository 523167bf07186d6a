// The message box without the player: pages from PR_TEXT, the playing state, in-text events
// reaching PR_ONNOTIFY, the reader's turn of the page, the read-mark table and stored forms.
#include <gtest/gtest.h>

#include <functional>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "common/jconvert.h"
#include "player/kinds/vitemex_images.h"
#include "player/kinds/vitemex_messagebox.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"
#include "tests/objects/objects_test_util.h"

namespace vell::test {
namespace {

// Creates a message box through the kind registry, then names and sizes it. It sets a 16-pixel
// font, so the row and page counts the tests expect follow from the box height alone. If the kind
// does not yield a TVellMes, it records a test failure and returns null, and callers stop at their
// ASSERT_NE.
TVellMes* Mes(Scene& s, const std::string& name, int w, int h) {
  auto* m = dynamic_cast<TVellMes*>(CreateByKind(&s.list, LT_MES));
  EXPECT_NE(m, nullptr);
  if (!m) return nullptr;
  SetProp(*m, PR_NAME, TPropValue::OfStr(name));
  SetProp(*m, PR_WIDTH, TPropValue::OfInt(w));
  SetProp(*m, PR_HEIGHT, TPropValue::OfInt(h));
  SetProp(*m, PR_FONTHEIGHT, TPropValue::OfInt(16));
  return m;
}

// Each step moves the session game clock forward by 16 before the scene tick, because the text
// reveal in these tests moves with that clock; n steps advance it by 16 × n.
void Ticks(Scene& s, int n) {
  for (int i = 0; i < n; ++i) {
    Session().GameClock += 16;
    s.Tick();
  }
}

// "ab" fits on a single page, so the count is 1, the index is 0 and text remains. Setting empty
// text must drop every page (count 0) and report no text remaining, which is the signal a waiting
// insertion uses to go on.
TEST(Mes, EmptyTextLeavesNoPageSoAWaitingInsertionGoesOn) {
  Scene s(200, 100);
  TVellMes* m = Mes(s, "mes", 200, 40);
  ASSERT_NE(m, nullptr);
  SetProp(*m, PR_TEXT, TPropValue::OfStr("ab"));
  EXPECT_EQ(GetProp(*m, PR_COUNT).AsInt(), 1);
  EXPECT_EQ(GetProp(*m, PR_INDEX).AsInt(), 0);
  EXPECT_TRUE(m->TextRemaining());
  SetProp(*m, PR_TEXT, TPropValue::OfStr(""));
  EXPECT_EQ(GetProp(*m, PR_COUNT).AsInt(), 0);
  EXPECT_FALSE(m->TextRemaining());
}

// The script assigns the string variable, and SetImageVariables makes the collection visible to
// the placeholder. The matching SetImageVariables(nullptr) at the end keeps these variables from
// reaching later tests.
TEST(Mes, VariablePlaceholdersShowTheValuesOfTheirVariables) {
  TParamCollection vars;
  vars.Add(PT_STR)->SetName("who");
  ASSERT_TRUE(CompileAndRun(vars, SJ("who = \"ミナ\"")));
  SetImageVariables(&vars);
  Scene s(200, 100);
  TVellMes* m = Mes(s, "mes", 200, 40);
  ASSERT_NE(m, nullptr);
  SetProp(*m, PR_TEXT, TPropValue::OfStr(SJ("「<VAR NAME=who>」")));
  ASSERT_NE(m->CurrentPage(), nullptr);
  EXPECT_EQ(m->PagePlainText(*m->CurrentPage()), SJ("「ミナ」"));
  // The values take their cells in the row: four full-width characters of 16 pixels.
  const auto& row = *m->CurrentPage()->Rows.at(0);
  // The right edge is tracked over all character glyphs. The quoted name makes four full-width
  // cells of 16 pixels, so the last edge is 4 × 16 = 64, which holds only if each variable
  // character takes its own cell.
  int32_t right = 0;
  for (TWdGlyph* g : row.Glyphs) {
    if (g->Kind() == WK_VARCHAR) {
      EXPECT_EQ(static_cast<TWdChar*>(g)->Width, 16);
    }
    if (auto* c = dynamic_cast<TWdChar*>(g)) right = std::max(right, c->X + c->Width);
  }
  EXPECT_EQ(right, 64);
  // Revealed like the other characters.
  Ticks(s, 20);
  EXPECT_TRUE(m->CurrentPage()->Finished);
  for (TWdGlyph* g : row.Glyphs) {
    if (g->Kind() == WK_VARCHAR) {
      EXPECT_EQ(static_cast<TWdChar*>(g)->Opacity, 255);
    }
  }
  SetImageVariables(nullptr);
}

TEST(Mes, PlayingHoldsUntilTheLastPageHasFinished) {
  Scene s(200, 100);
  // A height of 18 holds one 16-pixel row, so "a<BR>b" splits into two pages.
  TVellMes* m = Mes(s, "mes", 100, 18);  // one row of 16 fits, two do not
  ASSERT_NE(m, nullptr);
  SetProp(*m, PR_TEXT, TPropValue::OfStr("a<BR>b"));
  ASSERT_EQ(GetProp(*m, PR_COUNT).AsInt(), 2);
  EXPECT_TRUE(GetProp(*m, PR_PLAYING).AsBool());
  Ticks(s, 5);
  EXPECT_TRUE(m->CurrentPage()->Finished);
  // The first page has finished revealing, but playing stays true because a later page is still to
  // come.
  EXPECT_TRUE(GetProp(*m, PR_PLAYING).AsBool());  // not the last page
  // Index 7 is past the two pages and is ignored, so the index stays 0.
  SetProp(*m, PR_INDEX, TPropValue::OfInt(7));  // out of range: ignored
  EXPECT_EQ(GetProp(*m, PR_INDEX).AsInt(), 0);
  m->Advance();  // the reader's turn
  EXPECT_EQ(GetProp(*m, PR_INDEX).AsInt(), 1);
  EXPECT_TRUE(GetProp(*m, PR_PLAYING).AsBool());  // last page, still revealing
  Ticks(s, 5);
  EXPECT_FALSE(GetProp(*m, PR_PLAYING).AsBool());
  // Advancing from the last page clears the box, so the page count drops to 0.
  m->Advance();  // past the last page the box empties
  EXPECT_EQ(GetProp(*m, PR_COUNT).AsInt(), 0);
}

// Each of the four one-row pages is turned by one input: Enter, Space or a wheel notch down. Each
// round first spends five steps finishing the reveal, then gives the input one step to be taken
// up. It then releases both keys, so the next round sees a fresh press, and waits one more step.
// The index should then read 1, 2 and 3 in turn.
TEST(Mes, EnterSpaceAndTheWheelTurnThePage) {
  Scene s(200, 100);
  TVellMes* m = Mes(s, "mes", 100, 18);
  ASSERT_NE(m, nullptr);
  SetProp(*m, PR_TEXT, TPropValue::OfStr("a<BR>b<BR>c<BR>d"));
  ASSERT_EQ(GetProp(*m, PR_COUNT).AsInt(), 4);
  const std::function<void()> presses[] = {
      [&] { s.list.SetKey(0x0D, true), s.list.SetKeyPressed(0x0D); },
      [&] { s.list.SetKey(0x20, true), s.list.SetKeyPressed(0x20); },
      [&] { s.list.WheelNotch(false); }};
  int32_t want = 0;
  for (const auto& press : presses) {
    Ticks(s, 5);
    press();
    Ticks(s, 1);
    s.list.SetKey(0x0D, false);
    s.list.SetKey(0x20, false);
    Ticks(s, 1);
    EXPECT_EQ(GetProp(*m, PR_INDEX).AsInt(), ++want);
  }
}

TEST(Mes, AnInTextEventPostsNotifyWithOneArgumentPerLine) {
  Scene s(200, 100);
  TVellMes* m = Mes(s, "mes", 200, 40);
  ASSERT_NE(m, nullptr);
  SetProp(*m, PR_ONNOTIFY, TPropValue::OfStr("note.vsb"));
  // The escaped newline inside VALUE splits the event value into two lines, and each line becomes
  // its own argument to the PR_ONNOTIFY handler. Six steps reveal the text past the tag.
  SetProp(*m, PR_TEXT, TPropValue::OfStr("x<EVENT VALUE=\"a\\nb\">y"));
  Ticks(s, 6);
  TTimerList& ev = s.list.Events();
  const int32_t i = ev.FindPending(m, PR_ONNOTIFY);
  ASSERT_GE(i, 0);
  EXPECT_EQ(ev.Item(i).Handler, "note.vsb");
  EXPECT_EQ(ev.Item(i).Args, (std::vector<std::string>{"a", "b"}));
}

TEST(Mes, AClickOnALinkPostsItsTextAndValueLinesElseTurnsThePage) {
  Scene s(200, 100);
  // With a height of 18 there is one row per page: "x", the link "ab" and "yy" on page 0, and "z"
  // on page 1.
  TVellMes* m = Mes(s, "mes", 200, 18);
  ASSERT_NE(m, nullptr);
  SetProp(*m, PR_ONLINK, TPropValue::OfStr("link.vsb"));
  SetProp(*m, PR_TEXT, TPropValue::OfStr("x<A HREF=\"go\\nnow\">ab</A>yy<BR>z"));
  ASSERT_EQ(GetProp(*m, PR_COUNT).AsInt(), 2);
  Ticks(s, 5);
  // Events posted while the text was revealing are cleared, so only the clicks' events are looked
  // up afterwards.
  s.list.Events().Clear();
  // A step separates each move, press and release, so each input is taken up in its own tick.
  auto click = [&](int x) {
    s.list.MouseMoveTo(x, 8);
    Ticks(s, 1);
    s.list.MouseButton(0, true);
    Ticks(s, 1);
    s.list.MouseButton(0, false);
    Ticks(s, 1);
  };
  // Glyphs of the first row: x, a, b, y, y.
  const auto& row = m->CurrentPage()->Rows.at(0)->Glyphs;
  ASSERT_GE(row.size(), 5u);
  click(row[1]->X + 1);  // on "a"
  const int32_t i = s.list.Events().FindPending(m, PR_ONLINK);
  ASSERT_GE(i, 0);
  // The link handler gets the link's visible text first, followed by each line of HREF split at
  // the escaped newline. A click on a link does not turn the page.
  EXPECT_EQ(s.list.Events().Item(i).Args, (std::vector<std::string>{"ab", "go", "now"}));
  EXPECT_EQ(GetProp(*m, PR_INDEX).AsInt(), 0);
  click(row[3]->X + 1);  // on "y": the reader's click turns the page
  EXPECT_EQ(GetProp(*m, PR_INDEX).AsInt(), 1);
}

TEST(Mes, PlayStartSaysWhetherThePageWasRead) {
  Scene s(200, 100);
  // TextRead is a global table. Clearing it here and again at the end keeps marks from leaking
  // between tests.
  TextRead().Clear();
  TVellMes* m = Mes(s, "mes", 200, 40);
  ASSERT_NE(m, nullptr);
  SetProp(*m, PR_ONPLAYSTART, TPropValue::OfStr("start.vsb"));
  // Each insertion resets the box the same way and sets page "p.vsb" at position 3. It returns the
  // first argument of the posted PR_ONPLAYSTART event, or "none" if that event was not posted.
  auto insert = [&] {
    s.list.Events().Clear();
    m->ClearReadMark();
    m->SetReadMark("p.vsb", 3);
    m->ResetPaging();
    m->SetInsertion("hello");
    m->SetCommandText("p.vsb", 3);
    const int32_t i = s.list.Events().FindPending(m, PR_ONPLAYSTART);
    return i < 0 ? std::string("none") : s.list.Events().Item(i).Args.at(0);
  };
  EXPECT_EQ(insert(), "0");
  s.list.Events().Clear();
  // Eight steps finish revealing "hello", and that records the armed mark in the read table.
  Ticks(s, 8);
  EXPECT_TRUE(TextRead().IsRead("P.VSB", 3, 0));  // page names compare without case
  EXPECT_EQ(insert(), "1");
  // Text set through PR_TEXT never counts as read.
  s.list.Events().Clear();
  SetProp(*m, PR_TEXT, TPropValue::OfStr("hello"));
  EXPECT_EQ(s.list.Events().Item(s.list.Events().FindPending(m, PR_ONPLAYSTART)).Args.at(0), "0");
  TextRead().Clear();
}

// ArmMark takes a box name, a page, an index and a position, and IsRead checks page, position and
// index. Arming for box "two" replaces the mark armed for "one", so committing "one" records
// nothing. Only the box that armed the mark can commit it, and a second commit finds nothing
// pending, so the table holds one entry.
TEST(ReadList, OnlyTheLastArmedMarkIsCommittedAndOnlyByItsBox) {
  TVellReadList r;
  r.ArmMark("one", "a.vsb", 0, 5);
  r.ArmMark("two", "b.vsb", 1, 6);
  r.CommitMark("one");
  EXPECT_FALSE(r.IsRead("a.vsb", 5, 0));
  EXPECT_FALSE(r.IsRead("b.vsb", 6, 1));
  r.CommitMark("two");
  EXPECT_TRUE(r.IsRead("b.vsb", 6, 1));
  r.CommitMark("two");  // nothing pending any more
  EXPECT_EQ(r.Count(), 1);
}

// Three committed marks share page "a.vsb", and one more is left armed, so the saved form carries
// a pending mark.
TEST(ReadList, StoredFormRoundTripsAndCorruptCountsAreRefused) {
  TVellReadList r;
  for (int i = 0; i < 3; ++i) {
    r.ArmMark("mes", "a.vsb", i, 10 + i);
    r.CommitMark("mes");
  }
  r.ArmMark("mes", "b.vsb", 2, 7);  // still pending
  TMemoryStream m;
  r.Save(m);
  // count, name, pairs, 3 + 3 values, pending page, pos, page, box.
  EXPECT_EQ(m.Size(), 4 + (4 + 5) + 4 + 24 + (4 + 5) + 4 + 4 + (4 + 3));
  m.SetPosition(0);
  TVellReadList back;
  back.Load(m, 135);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(back.IsRead("a.vsb", 10 + i, i));
  // The pending mark survives the round trip, so committing after the load records page "b.vsb".
  back.CommitMark("mes");
  EXPECT_TRUE(back.IsRead("b.vsb", 7, 2));

  TMemoryStream bad;
  // A count of a million entries with no data behind it must throw EReadError instead of reading
  // on.
  WriteInt(bad, 1000000);
  bad.SetPosition(0);
  EXPECT_THROW(back.Load(bad, 135), EReadError);
  TMemoryStream old;  // before version 100 nothing is read
  old.SetPosition(0);
  EXPECT_NO_THROW(back.Load(old, 99));
}

// The state is loaded into a box with a different name. The page count, index, link handler and
// text delay must all come back, and the load must consume the whole stream. Dropping the last
// three bytes must make the load throw.
TEST(Mes, SavedStateKeepsTheTextPageAndHandlers) {
  Scene s(200, 100);
  TVellMes* m = Mes(s, "mes", 100, 18);
  ASSERT_NE(m, nullptr);
  SetProp(*m, PR_ONLINK, TPropValue::OfStr("link.vsb"));
  SetProp(*m, PR_TEXTDELAY, TPropValue::OfInt(128));
  SetProp(*m, PR_TEXT, TPropValue::OfStr("a<BR>b<BR>c"));
  Ticks(s, 4);
  m->Advance();
  ASSERT_EQ(GetProp(*m, PR_INDEX).AsInt(), 1);
  TMemoryStream st;
  m->SaveState(st);
  st.SetPosition(0);
  TVellMes* n = Mes(s, "copy", 100, 18);
  ASSERT_NE(n, nullptr);
  n->LoadState(st, 135);
  EXPECT_EQ(st.Position(), st.Size());
  EXPECT_EQ(GetProp(*n, PR_COUNT).AsInt(), 3);
  EXPECT_EQ(GetProp(*n, PR_INDEX).AsInt(), 1);
  EXPECT_EQ(GetProp(*n, PR_ONLINK).AsStr(), "link.vsb");
  EXPECT_EQ(GetProp(*n, PR_TEXTDELAY).AsInt(), 128);
  // A truncated state is refused.
  TMemoryStream cut;
  cut.Write(st.Memory(), st.Size() - 3);
  cut.SetPosition(0);
  TVellMes* o = Mes(s, "cut", 100, 18);
  EXPECT_ANY_THROW(o->LoadState(cut, 135));
}

// A box's record written byte by byte by saved-game version: object and control part (no
// children), engine settings, message data, then the box's own fields.
struct RecordCase {
  int32_t version;
  bool insertion;  // the message data names a text insertion (else the plain text is shown)
};

// Writes a box record in the field order LoadState reads for the given version. Each version gate
// adds or leaves out fields, so a test can check that every gate is read. An optional
// length-prefixed block of zero bytes of page state closes the record.
std::string BoxRecord(const RecordCase& r, int32_t page_state_bytes = 0) {
  TMemoryStream s;
  const int32_t v = r.version;
  auto str = [&](const std::string& t) { WriteString(s, t); };
  auto i32 = [&](int32_t x) { WriteInt(s, x); };
  auto b8 = [&](uint8_t x) { WriteByte(s, x); };
  str("box");
  i32(0);
  if (v > 103) i32(0);
  if (v >= 120) str("");
  for (int32_t x : {0, 0, 100, 18, 0, 0}) i32(x);
  b8(0);
  if (v >= 130) for (int k = 0; k < 4; ++k) i32(0);
  if (v > 103) {
    for (int k = 0; k < 4; ++k) i32(0);
    b8(0);
  }
  b8(1);  // visible
  i32(0);
  for (int k = 0; k < 4; ++k) i32(0);
  b8(0);
  str("");
  str("");
  if (v > 101) str("");
  for (int k = 0; k < 7; ++k) str("");
  if (v > 117) {
    b8(0);
    for (int k = 0; k < 5; ++k) str("");
  }
  i32(0);  // children
  // Engine settings: view origin, size 16, font, colour, view 18x100, quality, spacing, paging...
  for (int32_t x : {0, 0, 16}) i32(x);
  str("");
  for (int32_t x : {0xFFFFFF, 18, 100, 3, 0}) i32(x);
  b8(1);
  for (int32_t x : {0xFF, 0xFF00, 0, 0, 256}) i32(x);
  b8(0);
  for (int32_t x : {0, 0, 256}) i32(x);
  b8(0);
  if (v >= 110) i32(0);
  if (v > 110) i32(0), i32(0);
  // Message data: no list element; one block (the insertion) or none.
  i32(0);
  if (v > 112) {
    // The block count is 1 only for an insertion. The block's page and position, "story.vsb" and
    // 3, match what the insertion source accepts.
    i32(r.insertion ? 1 : 0);
    if (r.insertion) {
      str("story.vsb");
      for (int32_t x : {3, 0, -1, 0}) i32(x);
      if (v > 123) str("");
    }
    i32(0);
  }
  b8(0);  // CallHist flag
  if (v > 112) i32(0);
  // Plain text is written only when there is no insertion, and it splits into the three pages x, y
  // and z.
  str(r.insertion ? "" : "x<BR>y<BR>z");
  i32(1);  // page index
  i32(0);  // scroll
  i32(7);  // kind integer
  // The first three strings are read back as the kind strings. The test then finds "start.vsb" in
  // PR_ONPLAYSTART and "note.vsb" in PR_ONNOTIFY.
  for (const char* k : {"k1", "k2", "k3", "play.vsb", "start.vsb", "end.vsb", "link.vsb", "note.vsb"}) str(k);
  b8(0);
  b8(0);
  // This value is read back as PR_TEXTDELAY.
  i32(128);
  // These are the read flag, the mark page and the mark position. All three are set only for an
  // insertion record.
  b8(r.insertion ? 1 : 0);
  str(r.insertion ? "story.vsb" : "");
  i32(r.insertion ? 3 : 0);
  if (v > 103) str("idle.vsb");
  if (v >= 120) b8(0);
  // This is the length of the page state, followed by that many bytes. With no page state the
  // record ends on this integer.
  i32(page_state_bytes);
  for (int k = 0; k < page_state_bytes; ++k) b8(0);
  // The raw bytes are returned as a string so tests can cut the record or patch its tail.
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(Mes, RecordsOfEveryVersionReadFieldByField) {
  // The source supplies four pages, and only for page "story.vsb" at position 3. Insertion records
  // therefore load four pages, while text records load the three written pages. At index 1 the
  // shown page is "b" or "y".
  SetInsertionSource([](const std::string& page, int32_t pos, std::string& text) {
    if (page != "story.vsb" || pos != 3) return false;
    text = "a<BR>b<BR>c<BR>d";
    return true;
  });
  // Versions at every gate of the record (the message data's blocks, the history offset, the
  // idle handler, the byte of 120) and of the parts before it.
  const RecordCase cases[] = {{145, true}, {145, false}, {124, true}, {123, true}, {120, false},
                              {118, false}, {113, true}, {112, false}, {104, false}, {103, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << (c.insertion ? " insertion" : " text"));
    Scene s(200, 100);
    TVellMes* m = Mes(s, "m", 10, 10);
    ASSERT_NE(m, nullptr);
    const std::string rec = BoxRecord(c);
    TMemoryStream st;
    st.Write(rec.data(), static_cast<int64_t>(rec.size()));
    st.SetPosition(0);
    ASSERT_NO_THROW(m->LoadState(st, c.version));
    EXPECT_EQ(st.Position(), st.Size());
    EXPECT_EQ(GetProp(*m, PR_COUNT).AsInt(), c.insertion ? 4 : 3);
    EXPECT_EQ(GetProp(*m, PR_INDEX).AsInt(), 1);
    EXPECT_EQ(m->KindInt, 7);
    EXPECT_EQ(m->KindStrings[2], "k3");
    EXPECT_EQ(GetProp(*m, PR_ONPLAYSTART).AsStr(), "start.vsb");
    EXPECT_EQ(GetProp(*m, PR_ONNOTIFY).AsStr(), "note.vsb");
    EXPECT_EQ(GetProp(*m, PR_TEXTDELAY).AsInt(), 128);
    EXPECT_EQ(m->OnIdle, c.version > 103 ? "idle.vsb" : "");
    EXPECT_EQ(m->ReadFlag, c.insertion ? 1 : 0);
    EXPECT_EQ(m->MarkPage, c.insertion ? "story.vsb" : "");
    EXPECT_EQ(m->PagePlainText(*m->CurrentPage()), c.insertion ? "b" : "y");
    // Written back in the current version, the record reads to the same box.
    TMemoryStream again;
    m->SaveState(again);
    again.SetPosition(0);
    TVellMes* n = Mes(s, "n", 10, 10);
    ASSERT_NO_THROW(n->LoadState(again, 145));
    EXPECT_EQ(again.Position(), again.Size());
    EXPECT_EQ(GetProp(*n, PR_COUNT).AsInt(), GetProp(*m, PR_COUNT).AsInt());
    EXPECT_EQ(n->PagePlainText(*n->CurrentPage()), m->PagePlainText(*m->CurrentPage()));
    EXPECT_EQ(n->MarkPos, m->MarkPos);
  }
  SetInsertionSource(nullptr);
}

TEST(Mes, TruncatedOrLyingRecordsAreRefusedCleanly) {
  const std::string rec = BoxRecord({145, false});
  Scene s(200, 100);
  // Every proper prefix of a valid record, including the empty one, must fail with EReadError.
  for (size_t cut = 0; cut < rec.size(); ++cut) {
    TMemoryStream st;
    st.Write(rec.data(), static_cast<int64_t>(cut));
    st.SetPosition(0);
    TVellMes* m = Mes(s, "t" + std::to_string(cut), 10, 10);
    ASSERT_NE(m, nullptr);
    EXPECT_THROW(m->LoadState(st, 145), EReadError) << "cut at " << cut;
  }
  // Page state larger than the bytes left, and a message list claiming more entries than fit.
  std::string lying = BoxRecord({145, false}, 0);
  // The last four bytes are the page-state length. Overwriting them with a million-sized value
  // claims more bytes than the stream holds.
  lying.resize(lying.size() - 4);
  const int32_t big = 1 << 20;
  lying.append(reinterpret_cast<const char*>(&big), 4);
  TMemoryStream st;
  st.Write(lying.data(), static_cast<int64_t>(lying.size()));
  st.SetPosition(0);
  EXPECT_THROW(Mes(s, "lying", 10, 10)->LoadState(st, 145), EReadError);
  TMemoryStream md;
  // The message data is given a count of fifty million entries with no entries behind it.
  WriteInt(md, 50000000);
  md.SetPosition(0);
  TVellNewMesData data;
  EXPECT_THROW(data.Load(md, 145), EReadError);
}

TEST(Mes, AnInsertionWhosePageIsGoneLoadsAsAnEmptyBox) {
  // The source refuses every page. The record's 40 bytes of page state then describe pages that
  // cannot be rebuilt, and the load must still succeed and leave an empty box.
  SetInsertionSource([](const std::string&, int32_t, std::string&) { return false; });
  Scene s(200, 100);
  const std::string rec = BoxRecord({145, true}, 40);  // state of pages that no longer exist
  TMemoryStream st;
  st.Write(rec.data(), static_cast<int64_t>(rec.size()));
  st.SetPosition(0);
  TVellMes* m = Mes(s, "m", 10, 10);
  ASSERT_NO_THROW(m->LoadState(st, 145));
  EXPECT_EQ(GetProp(*m, PR_COUNT).AsInt(), 0);
  EXPECT_FALSE(m->TextRemaining());
  SetInsertionSource(nullptr);
}

}  // namespace
}  // namespace vell::test
