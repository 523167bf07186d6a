// The list box and its menu form: one text item per line drawn by the label renderer in a
// normal and a hover font, framed by nine tiled pictures, with check marks, enabled and
// visible items, hover events, keyboard and wheel navigation, a scroll bar when the items
// exceed the rows, and (menus) opening and closing with events and animation.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "player/kinds/vitemex_images.h"
#include "player/objects/vitems_choiceitems.h"

namespace vell {

class TRkLabelList;

class TVellCustomListBox : public TVellControl, public IVellItemOwner {
 public:
  explicit TVellCustomListBox(TVellBaseList* owner);
  ~TVellCustomListBox() override;
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  const std::string* IdleHandler() const override { return &OnIdle; }
  void PaintSelf(TCustomDIBX& surface) override;
  void MouseMove() override;
  void MouseOut() override;
  void LeftButtonDown() override;
  void LeftButtonUp() override;
  void MouseStateChanged() override;
  bool MouseWheel(bool up) override;
  void FireKey(uint8_t id, const std::vector<int32_t>& codes) override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  // Items.
  void SetText(const std::string& text);
  const std::vector<std::string>& Items() const { return items_; }
  int32_t ItemCount() const override { return static_cast<int32_t>(items_.size()); }
  bool ItemFlag(int32_t index, TItemFlag flag) const override;
  void SetItemFlag(int32_t index, TItemFlag flag, bool on) override;
  int32_t IndexOfText(const std::string& text) const override;
  int32_t Hovered() const { return hovered_; }
  void SetHovered(int32_t i);
  int32_t TopIndex() const { return top_; }
  void SetTopIndex(int32_t t);
  // Lays out when marked (size from the widest item, the rows and the frame).
  void Layout(bool force = false);
  // The item under a screen point (-1: none).
  int32_t ItemAt(int32_t x, int32_t y);

  std::string Text;
  int32_t Index = -1;
  int32_t RowCount = 1;
  int32_t MarginX = 0, MarginY = 0;
  int32_t BorderWidth = 0, BorderColor = -1;
  int32_t HoverColor = -1;
  int32_t HAlign = 0, LineSpace = 0, Alpha = 255;
  std::string FontName;
  int32_t FontHeight = 16, FontStyle = 0, FontColor = 0, FontBorder = 0, FontBorderColor = 0;
  int32_t FontHoverColor = 0, FontHoverStyle = 0, FontHoverBorder = 0, FontHoverBorderColor = 0;
  bool AntiAlias = false;
  std::array<std::string, 9> FrameSources;
  // Tiling alignments: horizontal of the top, centre and bottom rows (HA_LEFT, HA_CENTER,
  // HA_RIGHT), vertical of the left, centre and right columns (VA_TOP, VA_CENTER, VA_BOTTOM).
  std::array<int32_t, 3> FrameHAlign{}, FrameVAlign{};
  std::string ScrollSource, CheckSource;
  std::string OnSelect, OnMapIn, OnMapOut, OnIdle;

 protected:
  // Selecting the hovered item (menus also close).
  virtual bool Select();
  // Whether input reaches the items now.
  virtual bool Accepting() const { return true; }
  void MarkLayout() { layout_dirty_ = true; }
  int32_t ItemHeight();
  int32_t VisibleRows() const;
  bool layout_dirty_ = true;

 private:
  void SetFrameSource(int32_t i, const std::string& s);
  void RefreshFonts();
  void DrawFrame(TCustomDIBX& surface, const TRect& r);
  TRect ItemsRect() const;
  TRect ScrollRect() const;
  // The scroll bar's part length: its width, the arrows' and the thumb's length.
  int32_t ScrollCell() const;
  int32_t ThumbTop() const;
  // -1 none, 0 thumb, 1/2 arrow up/down, 3/4 track above/below the thumb.
  int32_t ScrollPartAt(int32_t x, int32_t y) const;
  void ScrollStep(int32_t part);
  void DragThumb(int32_t mouse_y);
  void DrawScrollBar(TCustomDIBX& surface, int32_t alpha);
  std::vector<int32_t> ShownItems() const;
  void MoveHover(int32_t delta, bool page);
  void KeepVisible();
  std::vector<std::string> items_;
  std::vector<uint8_t> flags_;  // 1 checked, 2 disabled, 4 hidden
  std::unique_ptr<TRkLabelList> normal_, hover_;
  std::array<TVellImageList, 9> frames_;
  TVellImageList scroll_, check_;
  int32_t hovered_ = -1;
  int32_t top_ = 0;
  int32_t drag_ = -1;  // -1 none, 0 thumb, 1/2 arrow up/down, 3/4 page up/down, 5 item press
  int32_t repeat_ = 0;  // milliseconds to the next repeated arrow or page step
  bool drag_on_ = false;  // the mouse is on the held scroll part
  int32_t item_height_ = 0;
  bool fonts_dirty_ = true;
};

class TVellMenu : public TVellCustomListBox {
 public:
  explicit TVellMenu(TVellBaseList* owner);
  ~TVellMenu() override;
  uint8_t Kind() const override { return LT_MENU; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool HandlesOwnInput() const override { return own_input_; }
  bool AutoScrap() const override { return AutoScrapFlag; }
  bool RightClickScrap() const override { return RClickScrapFlag; }
  bool CloseOnRightClick() override;
  bool TakesKeys() const override { return HandleKey || (open_ == 0 && !own_input_); }
  void FireKey(uint8_t id, const std::vector<int32_t>& codes) override;
  bool MediaCommand(int32_t code) override;
  int32_t MediaState() const override { return open_; }
  void BeforeDestroy() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  int32_t OpenState() const { return open_; }
  int32_t Animation() const { return anim_; }

  int32_t Delay = 0;
  bool AutoScrapFlag = false, RClickScrapFlag = false;
  std::string OnOpening, OnOpened, OnClosing, OnClosed;

 protected:
  bool Select() override;
  bool Accepting() const override { return open_ == 0 && anim_ == 0 && !own_input_; }

 private:
  void Cancel();
  void FocusAway();
  int32_t open_ = 2;  // 0 open, 1 opening, 2 closed, 3 closing
  int32_t anim_ = 0;
  int32_t full_height_ = 0;
  int32_t start_ = 0;
  bool own_input_ = false;
};

}  // namespace vell
