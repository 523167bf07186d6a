// The text fields: a single-line edit and a multi-line memo, drawn by the player on the game
// screen (background, text, selection, caret and the input method's composition in place). They
// take keys, typed characters and compositions while they have the focus and are showing: shown,
// on the current base and the topmost object at their own centre, so that what covers them hides
// them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/dibx.h"
#include "player/objects/vitems.h"

namespace vell {

class TVellTextInput : public TVellControl {
 public:
  TVellTextInput(TVellBaseList* owner, bool multi_line);
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  void PaintSelf(TCustomDIBX& surface) override;
  void LeftButtonDown() override;
  void LeftButtonUp() override;
  void MouseMove() override;
  void FocusGained() override;
  bool TakesKeys() const override { return true; }
  void BeforeDestroy() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  // Visible, parent visible, on the current base and the topmost object at its centre.
  bool Showing() const;
  // Showing, focused and not paused: keys and typing go into the field.
  bool Accepting() const;
  // A key going down in the field (posts PR_ONNOTIFY with the key and the text); true when the
  // key stays in the field (the game does not see it).
  bool InputKey(int vk, bool repeat);
  void InputText(const std::string& sjis);
  // The composition shown at the caret (empty: none); cursor in characters.
  void InputComposition(const std::string& sjis, int cursor);

  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  int32_t CaretPos() const { return caret_; }
  int32_t SelStart() const { return std::min(caret_, anchor_); }
  int32_t SelEnd() const { return std::max(caret_, anchor_); }
  const std::string& Composition() const { return compose_; }
  // Replaces the selection by the text (line breaks dropped in the edit, made CR LF in the memo).
  // typing: characters typed in a row make one undo step.
  void ReplaceSelection(const std::string& sjis, bool typing = false);
  void SetCaret(int32_t pos, bool extend);

  static constexpr int32_t kMargin = 2;  // pixels left and right of the text
  static constexpr int32_t kMaxLength = 65535;  // bytes of text a field keeps

  bool MultiLine;
  bool Paused = false;
  bool ReadOnly = false;
  std::string FontName;
  int32_t FontHeight = 12;
  int32_t FontStyle = 0;
  int32_t FontColor = 0;          // COLORREF
  int32_t BackColor = 0xFFFFFF;   // PR_COLOR
  int32_t HAlign = 0;             // the memo's rows: HA_LEFT 0, HA_CENTER 1, HA_RIGHT 2
  std::string OnNotify;

 private:
  struct Cell {
    int32_t pos;   // byte offset in the shown text
    int32_t len;   // bytes of the character
    uint16_t code;
    int32_t x, adv;
  };
  struct Row {
    int32_t start, end;  // byte range in the shown text (end without the line break)
    std::vector<Cell> cells;
    int32_t width = 0;
  };
  // The text as shown: the composition inserted at the caret.
  std::string Shown() const;
  void LayoutRows();
  int32_t LineHeight() const;
  // The width inside the margins, 0 when there is none (any Width a game or a saved state gives).
  int32_t InnerWidth() const;
  int32_t RowOf(int32_t pos) const;
  int32_t XOf(int32_t row, int32_t pos) const;
  int32_t RowLeft(int32_t row) const;
  int32_t PosAt(int32_t row, int32_t x) const;
  int32_t ShownCaret() const;
  void KeepCaretInView();
  void Changed();
  // The text position under the mouse.
  int32_t PosAtMouse() const;
  // The caret blinks (shown, then hidden, kBlinkMs each) from the last edit or caret move.
  static constexpr int64_t kBlinkMs = 530;
  bool CaretLit() const;
  void UpdatePlatform();

  std::string text_;
  int32_t caret_ = 0, anchor_ = 0;
  std::string compose_;
  int32_t compose_cursor_ = 0;
  std::vector<Row> rows_;
  int32_t scroll_x_ = 0, scroll_row_ = 0;
  bool text_input_on_ = false;
  int64_t blink_from_ = 0;    // game clock of the last edit or caret move
  bool caret_lit_ = true;     // as last painted
  bool dragging_ = false;     // a left press in the field selects while the mouse moves
  // One step of undo, as desktop text fields keep it: Ctrl+Z puts back the text before the last
  // edit, and a second Ctrl+Z the text it took away.
  struct Undo {
    std::string text;
    int32_t caret = 0, anchor = 0;
    bool valid = false;
  } undo_;
  bool typing_run_ = false;  // the last edit was typing with no caret move since
  TDIBX text_color_, text_mask_;
};

class TVellEdit : public TVellTextInput {
 public:
  explicit TVellEdit(TVellBaseList* owner) : TVellTextInput(owner, false) {}
  uint8_t Kind() const override { return LT_EDIT; }
};

class TVellMemo : public TVellTextInput {
 public:
  explicit TVellMemo(TVellBaseList* owner) : TVellTextInput(owner, true) {}
  uint8_t Kind() const override { return LT_MEMO; }
};

// The field that takes typing now (focused and accepting), or nullptr.
TVellTextInput* TypingField(TVellBaseList* list);

}  // namespace vell
