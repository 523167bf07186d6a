// The text fields without the player: editing keys (caret, selection, line breaks, read-only),
// typing and compositions, the notify event, hiding under other objects, saved state; and the
// image caption's glyph indexes and size.
#include <gtest/gtest.h>

#include "common/bigstreams.h"
#include "common/jconvert.h"
#include "common/vellbase.h"
#include "platform/vkcodes.h"
#include "player/kinds/vitemex_imagelabel.h"
#include "player/core/globals.h"
#include "player/kinds/vitemex_edit.h"
#include "tests/objects/objects_test_util.h"

namespace vell::test {
namespace {

namespace vk = platform;

TVellTextInput* Field(Scene& s, uint8_t kind, const std::string& text) {
  auto* f = dynamic_cast<TVellTextInput*>(CreateByKind(&s.list, kind));
  EXPECT_NE(f, nullptr);
  if (!f) return nullptr;
  SetProp(*f, PR_NAME, TPropValue::OfStr(kind == LT_EDIT ? "edit" : "memo"));
  SetProp(*f, PR_LEFT, TPropValue::OfInt(10));
  SetProp(*f, PR_TOP, TPropValue::OfInt(10));
  SetProp(*f, PR_WIDTH, TPropValue::OfInt(200));
  SetProp(*f, PR_HEIGHT, TPropValue::OfInt(60));
  SetProp(*f, PR_FONTHEIGHT, TPropValue::OfInt(16));
  SetProp(*f, PR_TEXT, TPropValue::OfStr(text));
  s.list.SetFocus(f);
  return f;
}

// Positions are byte offsets; "|" in the cases marks the caret, "[" the other end of the
// selection.
struct KeyCase {
  const char* name;
  uint8_t kind;
  const char* before;  // with | (caret) and optional [ (anchor)
  bool shift, ctrl;
  std::vector<int> keys;
  const char* after;
};

std::string Strip(const std::string& marked, int32_t& caret, int32_t& anchor) {
  std::string t;
  caret = anchor = -1;
  for (char c : marked) {
    if (c == '|') caret = static_cast<int32_t>(t.size());
    else if (c == '[') anchor = static_cast<int32_t>(t.size());
    else t.push_back(c);
  }
  if (anchor < 0) anchor = caret;
  return t;
}

std::string Mark(const TVellTextInput& f) {
  std::string t = f.Text();
  const int32_t c = f.CaretPos(), a = f.SelStart() == c ? f.SelEnd() : f.SelStart();
  if (a != c) t.insert(static_cast<size_t>(std::max(a, c)), a > c ? "[" : "|");
  t.insert(static_cast<size_t>(std::min(a, c)), a < c ? "[" : "|");
  return t;
}

TEST(TextInput, EditingKeys) {
  const KeyCase cases[] = {
      {"left over a double-byte character", LT_EDIT, SJ("aあ|b").c_str(), false, false, {vk::VK_LEFT}, SJ("a|あb").c_str()},
      {"right then shift+right selects", LT_EDIT, "|abc", true, false, {vk::VK_RIGHT, vk::VK_RIGHT}, "[ab|c"},
      {"left collapses a selection to its start", LT_EDIT, "a[bc|d", false, false, {vk::VK_LEFT}, "a|bcd"},
      {"backspace deletes one character", LT_EDIT, SJ("aあ|b").c_str(), false, false, {vk::VK_BACK}, "a|b"},
      {"backspace at the start does nothing", LT_EDIT, "|ab", false, false, {vk::VK_BACK}, "|ab"},
      {"delete removes the selection", LT_EDIT, "a[bc|d", false, false, {vk::VK_DELETE}, "a|d"},
      {"home and end", LT_EDIT, "ab|c", false, false, {vk::VK_HOME}, "|abc"},
      {"shift+end selects to the end", LT_EDIT, "a|bc", true, false, {vk::VK_END}, "a[bc|"},
      {"ctrl+A selects all", LT_EDIT, "a|bc", false, true, {'A'}, "[abc|"},
      {"enter, tab and escape change nothing in the edit", LT_EDIT, "a|b", false, false,
       {vk::VK_RETURN, vk::VK_TAB, vk::VK_ESCAPE}, "a|b"},
      {"enter breaks the memo's line", LT_MEMO, "a|b", false, false, {vk::VK_RETURN}, "a\r\n|b"},
      {"backspace takes a whole CR LF", LT_MEMO, "a\r\n|b", false, false, {vk::VK_BACK}, "a|b"},
      {"down goes to the next row", LT_MEMO, "ab|c\r\nxyz", false, false, {vk::VK_DOWN}, "abc\r\nxy|z"},
      {"up from the first row stays", LT_MEMO, "a|b\r\nc", false, false, {vk::VK_UP}, "a|b\r\nc"},
      {"home goes to the row's start", LT_MEMO, "ab\r\ncd|e", false, false, {vk::VK_HOME}, "ab\r\n|cde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(300, 100);
    int32_t caret = 0, anchor = 0;
    const std::string text = Strip(c.before, caret, anchor);
    TVellTextInput* f = Field(s, c.kind, text);
    ASSERT_NE(f, nullptr);
    f->SetCaret(anchor, false);
    f->SetCaret(caret, true);
    if (c.shift) s.list.SetKey(vk::VK_SHIFT, true);
    if (c.ctrl) s.list.SetKey(vk::VK_CONTROL, true);
    for (int k : c.keys) EXPECT_TRUE(f->InputKey(k, false));
    EXPECT_EQ(Mark(*f), c.after);
  }
}

TEST(TextInput, TypingReplacesTheSelectionAndKeepsOnlyWhatTheFieldHolds) {
  struct Case {
    uint8_t kind;
    const char* typed;
    const char* after;
  } cases[] = {
      {LT_EDIT, "xy", "axy|d"},
      {LT_EDIT, "x\r\ny\tz", "axyz|d"},  // no line breaks or control characters in the edit
      {LT_MEMO, "x\ny", "ax\r\ny|d"},    // the memo's line breaks are CR LF
  };
  for (const auto& c : cases) {
    Scene s(300, 100);
    TVellTextInput* f = Field(s, c.kind, "abcd");
    f->SetCaret(1, false);
    f->SetCaret(3, true);
    f->InputText(c.typed);
    EXPECT_EQ(Mark(*f), c.after) << c.typed;
  }
  // A name given beforehand is selected when the one-line field takes the focus, so typing
  // replaces it; the memo keeps its caret.
  for (uint8_t kind : {LT_EDIT, LT_MEMO}) {
    Scene s(300, 100);
    TVellTextInput* f = Field(s, kind, "Yu");
    f->InputText("Aki");
    EXPECT_EQ(Mark(*f), kind == LT_EDIT ? "Aki|" : "Aki|Yu");
  }
  // Read-only: typing, Backspace and paste change nothing; the caret still moves.
  Scene s(300, 100);
  TVellTextInput* f = Field(s, LT_EDIT, "ab");
  SetProp(*f, PR_READONLY, TPropValue::OfBool(true));
  f->SetCaret(2, false);
  f->InputText("x");
  f->InputKey(vk::VK_BACK, false);
  f->InputKey(vk::VK_LEFT, false);
  EXPECT_EQ(Mark(*f), "a|b");
  // A lead byte without its trail is not taken; the length stays bounded.
  SetProp(*f, PR_READONLY, TPropValue::OfBool(false));
  f->InputText(std::string("c\x82", 2));
  EXPECT_EQ(f->Text(), "acb");
  f->InputText(std::string(100000, 'z'));
  EXPECT_EQ(f->Text().size(), static_cast<size_t>(TVellTextInput::kMaxLength));
}

TEST(TextInput, CompositionWaitsAtTheCaretUntilCommitted) {
  Scene s(300, 100);
  TVellTextInput* f = Field(s, LT_EDIT, "ab");
  f->SetCaret(1, false);
  f->InputComposition(SJ("かな"), 1);
  EXPECT_EQ(f->Text(), "ab");  // not text yet
  EXPECT_EQ(f->Composition(), SJ("かな"));
  EXPECT_TRUE(f->InputKey(vk::VK_BACK, false));  // the input method's key
  EXPECT_EQ(f->Text(), "ab");
  f->InputText(SJ("仮名"));
  EXPECT_EQ(f->Text(), SJ("a仮名b"));
  EXPECT_TRUE(f->Composition().empty());
  // Leaving the field drops an uncommitted composition.
  f->InputComposition(SJ("か"), 1);
  s.list.SetFocus(nullptr);
  s.Tick();
  EXPECT_TRUE(f->Composition().empty());
  EXPECT_EQ(f->Text(), SJ("a仮名b"));
}

TEST(TextInput, EveryKeyPostsNotifyWithTheKeyAndTheTextBeforeIt) {
  Scene s(300, 100);
  TVellTextInput* f = Field(s, LT_EDIT, "ab");
  SetProp(*f, PR_ONNOTIFY, TPropValue::OfStr("key.vsb"));
  f->SetCaret(2, false);
  f->InputKey(vk::VK_BACK, false);
  TTimerList& ev = s.list.Events();
  const int32_t i = ev.FindPending(f, PR_ONNOTIFY);
  ASSERT_GE(i, 0);
  EXPECT_EQ(ev.Item(i).Handler, "key.vsb");
  EXPECT_EQ(ev.Item(i).Args, (std::vector<std::string>{"8", "ab"}));
  EXPECT_EQ(f->Text(), "a");
}

// One step of undo: Ctrl+Z puts back the text before the last edit (characters typed in a row
// are one edit), a second Ctrl+Z the text that took away; a script's new text forgets it.
TEST(TextInput, CtrlZUndoesTheLastEdit) {
  Scene s(300, 100);
  TVellTextInput* f = Field(s, LT_EDIT, "");
  auto ctrl = [&](int key) {
    s.list.SetKey(vk::VK_CONTROL, true);
    f->InputKey(key, false);
    s.list.SetKey(vk::VK_CONTROL, false);
  };
  f->InputText("a");
  f->InputText("b");
  f->InputText("c");
  EXPECT_EQ(Mark(*f), "abc|");
  f->InputKey(vk::VK_BACK, false);
  EXPECT_EQ(Mark(*f), "ab|");
  ctrl('Z');
  EXPECT_EQ(Mark(*f), "abc|");  // the Backspace undone
  ctrl('Z');
  EXPECT_EQ(Mark(*f), "ab|");  // and done again
  f->InputKey(vk::VK_HOME, false);
  f->InputText("x");
  f->InputText("y");
  ctrl('Z');
  EXPECT_EQ(Mark(*f), "|ab");  // the typing after the caret moved is one step
  SetProp(*f, PR_TEXT, TPropValue::OfStr("new"));
  ctrl('Z');
  EXPECT_EQ(f->Text(), "new");
}

// A press in the field and a move while it is held select from the press to the mouse; moves
// after the release change nothing.
TEST(TextInput, DraggingSelects) {
  Scene s(300, 100);
  TVellTextInput* f = Field(s, LT_EDIT, "abcd");
  s.Tick();
  s.list.MouseMoveTo(11, 30);
  s.list.MouseButton(0, true);
  s.Tick();
  EXPECT_EQ(Mark(*f), "|abcd");
  s.list.MouseMoveTo(250, 30);  // past the field's right edge: still the field's drag
  s.Tick();
  EXPECT_EQ(Mark(*f), "[abcd|");
  s.list.MouseButton(0, false);
  s.Tick();
  s.list.MouseMoveTo(12, 30);
  s.Tick();
  EXPECT_EQ(Mark(*f), "[abcd|");
}

// The focused field's caret blinks by the game clock, 530 ms lit and 530 ms dark, and lights
// again at every edit or caret move.
TEST(TextInput, TheCaretBlinks) {
  Scene s(300, 100);
  Session().GameClock = 1000;
  TVellTextInput* f = Field(s, LT_EDIT, "");
  SetProp(*f, PR_COLOR, TPropValue::OfInt(0xFFFFFF));
  SetProp(*f, PR_FONTCOLOR, TPropValue::OfInt(0));
  s.Tick();
  auto caret_shown = [&] {
    s.Pixel(0, 0);
    for (int y = 12; y < 68; ++y)
      for (int x = 11; x < 209; ++x)
        if ((s.list.Surface().GetPixel(x, y) & 0xFFFFFF) != 0xFFFFFF) return true;
    return false;
  };
  struct Step {
    int32_t clock;
    bool key;  // a caret move just before
    bool lit;
  } steps[] = {{1000, false, true}, {1529, false, true}, {1530, false, false}, {2059, false, false},
               {2060, false, true}, {2700, false, false}, {2710, true, true}, {3239, false, true}};
  for (const Step& st : steps) {
    Session().GameClock = st.clock;
    if (st.key) f->InputKey(vk::VK_HOME, false);
    s.Tick();
    EXPECT_EQ(caret_shown(), st.lit) << st.clock;
  }
  Session().GameClock = 0;
}

TEST(TextInput, CoveredPausedOrUnfocusedFieldsTakeNothing) {
  Scene s(300, 100);
  TVellTextInput* f = Field(s, LT_EDIT, "ab");
  f->SetCaret(2, false);
  EXPECT_TRUE(f->Accepting());
  // A picture over the field's centre hides it until it goes.
  TVellBox* cover = s.Box("cover", 100, 30, 20, 20, 0xFF);
  SetProp(*cover, PR_PRIORITY, TPropValue::OfInt(10));
  EXPECT_FALSE(f->Showing());
  EXPECT_FALSE(f->InputKey(vk::VK_BACK, false));
  f->InputText("x");
  EXPECT_EQ(f->Text(), "ab");
  SetProp(*cover, PR_VISIBLE, TPropValue::OfBool(false));
  EXPECT_TRUE(f->Showing());
  // Paused disables the field; so does another focused control.
  SetProp(*f, PR_PAUSED, TPropValue::OfBool(true));
  EXPECT_FALSE(f->Accepting());
  SetProp(*f, PR_PAUSED, TPropValue::OfBool(false));
  EXPECT_TRUE(f->Accepting());
  s.list.SetFocus(cover);
  EXPECT_FALSE(f->Accepting());
  EXPECT_EQ(TypingField(&s.list), nullptr);
}

TEST(TextInput, AnyWidthTakesTextAndDraws) {
  // Widths a script or a saved state may give, down to none inside the margins: the layout, the
  // alignment, the scrolling to the caret and the drawing stay defined (no overflow).
  for (uint8_t kind : {LT_EDIT, LT_MEMO}) {
    for (int32_t width : {INT32_MIN, -1, 0, 3, 5, INT32_MAX}) {
      SCOPED_TRACE(std::to_string(kind) + " width " + std::to_string(width));
      Scene s(300, 100);
      TVellTextInput* f = Field(s, kind, "");
      SetProp(*f, PR_HALIGN, TPropValue::OfInt(2));
      SetProp(*f, PR_WIDTH, TPropValue::OfInt(width));
      SetProp(*f, PR_TEXT, TPropValue::OfStr("abcd"));
      f->SetCaret(4, false);
      s.Pixel(0, 0);
      // A field of no width shows nothing, and one whose middle is off the screen counts as
      // hidden: neither takes keys.
      const bool takes_keys = width > 0 && width < 300;
      EXPECT_EQ(f->InputKey(vk::VK_LEFT, false), takes_keys);
      s.Pixel(0, 0);
      EXPECT_EQ(Mark(*f), takes_keys ? "abc|d" : "abcd|");
      EXPECT_EQ(GetProp(*f, PR_TEXT).AsStr(), "abcd");
    }
  }
}

TEST(TextInput, SavedStateRoundTripsAndTruncationIsRefused) {
  Scene s(300, 100);
  TVellTextInput* f = Field(s, LT_MEMO, SJ("一行目\r\n二行目"));
  SetProp(*f, PR_FONTCOLOR, TPropValue::OfInt(0x123456));
  SetProp(*f, PR_COLOR, TPropValue::OfInt(0xABCDEF));
  SetProp(*f, PR_READONLY, TPropValue::OfBool(true));
  SetProp(*f, PR_PAUSED, TPropValue::OfBool(true));
  SetProp(*f, PR_ONNOTIFY, TPropValue::OfStr("n.vsb"));
  SetProp(*f, PR_FONTSTYLE, TPropValue::OfInt(1));
  TMemoryStream st;
  f->SaveState(st);
  auto* back = dynamic_cast<TVellTextInput*>(CreateByKind(&s.list, LT_MEMO));
  st.SetPosition(0);
  back->LoadState(st, 145);
  EXPECT_EQ(st.Position(), st.Size());
  for (int32_t id : {PR_TEXT, PR_ONNOTIFY, PR_FONTNAME})
    EXPECT_EQ(GetProp(*back, id).AsStr(), GetProp(*f, id).AsStr()) << id;
  for (int32_t id : {PR_FONTCOLOR, PR_COLOR, PR_READONLY, PR_PAUSED, PR_FONTHEIGHT, PR_FONTSTYLE})
    EXPECT_EQ(GetProp(*back, id).AsInt(), GetProp(*f, id).AsInt()) << id;
  for (int64_t cut : {int64_t(0), st.Size() - 20, st.Size() - 1}) {
    TMemoryStream part;
    part.Write(st.Memory(), cut);
    part.SetPosition(0);
    EXPECT_THROW(CreateByKind(&s.list, LT_EDIT)->LoadState(part, 145), EReadError) << cut;
  }
}

TEST(CGLabel, CharactersBecomeMapPositionsAndSetTheSize) {
  struct Case {
    std::string text, map;
    int gw, gh, space;
    std::vector<std::vector<int32_t>> indexes;
    int w, h;
  } cases[] = {
      {"CAB", "ABC", 8, 10, 0, {{2, 0, 1}}, 24, 10},
      {SJ("あxい\r\nい"), SJ("いあ"), 8, 10, 3, {{1, -1, 0}, {0}}, 24, 23},  // double-byte = one
      {"ab\r\n", "ab", 4, 4, 2, {{0, 1}}, 8, 4},                               // no empty last line
      {"", "ab", 4, 4, 2, {}, 0, 0},
  };
  for (const auto& c : cases) {
    Scene s(100, 100);
    auto* l = dynamic_cast<TVellCGLabel*>(CreateByKind(&s.list, LT_CGLABEL));
    ASSERT_NE(l, nullptr);
    SetProp(*l, PR_MAPTEXT, TPropValue::OfStr(c.map));
    SetProp(*l, PR_GLYPHWIDTH, TPropValue::OfInt(c.gw));
    SetProp(*l, PR_GLYPHHEIGHT, TPropValue::OfInt(c.gh));
    SetProp(*l, PR_LINESPACE, TPropValue::OfInt(c.space));
    SetProp(*l, PR_TEXT, TPropValue::OfStr(c.text));
    EXPECT_EQ(l->Indexes(), c.indexes) << c.text;
    EXPECT_EQ(l->Width, c.w) << c.text;
    EXPECT_EQ(l->Height, c.h) << c.text;
  }
}

TEST(CGLabel, SavedStateKeepsItsFieldsAndRecomputesTheSize) {
  Scene s(100, 100);
  auto* l = dynamic_cast<TVellCGLabel*>(CreateByKind(&s.list, LT_CGLABEL));
  ASSERT_NE(l, nullptr);
  SetProp(*l, PR_MAPTEXT, TPropValue::OfStr("ab"));
  SetProp(*l, PR_GLYPHWIDTH, TPropValue::OfInt(5));
  SetProp(*l, PR_GLYPHHEIGHT, TPropValue::OfInt(7));
  SetProp(*l, PR_LINESPACE, TPropValue::OfInt(1));
  SetProp(*l, PR_HALIGN, TPropValue::OfInt(1));
  SetProp(*l, PR_ALPHA, TPropValue::OfInt(300));
  SetProp(*l, PR_FLIPV, TPropValue::OfBool(true));
  SetProp(*l, PR_ONIDLE, TPropValue::OfStr("i.vsb"));
  SetProp(*l, PR_TEXT, TPropValue::OfStr("ab\r\nb"));
  TMemoryStream st;
  l->SaveState(st);
  auto* back = dynamic_cast<TVellCGLabel*>(CreateByKind(&s.list, LT_CGLABEL));
  st.SetPosition(0);
  back->LoadState(st, 145);
  EXPECT_EQ(st.Position(), st.Size());
  EXPECT_EQ(back->Indexes(), l->Indexes());
  EXPECT_EQ(back->Width, 10);
  EXPECT_EQ(back->Height, 15);
  for (int32_t id : {PR_GLYPHWIDTH, PR_GLYPHHEIGHT, PR_LINESPACE, PR_HALIGN, PR_ALPHA, PR_FLIPV})
    EXPECT_EQ(GetProp(*back, id).AsInt(), GetProp(*l, id).AsInt()) << id;
  EXPECT_EQ(GetProp(*back, PR_ONIDLE).AsStr(), "i.vsb");
  TMemoryStream part;
  part.Write(st.Memory(), st.Size() - 1);
  part.SetPosition(0);
  EXPECT_THROW(CreateByKind(&s.list, LT_CGLABEL)->LoadState(part, 145), EReadError);
}

}  // namespace
}  // namespace vell::test
