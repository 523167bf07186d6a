// The preview menu: a panel of picture buttons read from a preview-menu file, one child
// picture per item showing its state (ticked-hover, ticked, hover, normal or disabled; pressed
// while held, clicked once chosen), with enabled, visible and ticked flags and radio groups.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/prevmenus.h"
#include "player/kinds/vitemex_images.h"
#include "player/objects/vitems_choiceitems.h"

namespace vell {

class TVellPrevMenu;

class TVellPrevImages : public TVellCustomImage {
 public:
  enum { psNormal, psHover, psPressed, psClicked, psDisabled, psTicked, psTickedHover, psCount };
  TVellPrevImages(TVellBaseList* owner, TVellPrevMenu* menu, int32_t index);
  bool TakesAutoName() const override { return false; }
  bool Tick() override;
  void MouseMove() override;
  void MouseOut() override;
  void LeftButtonDown() override;
  void LeftButtonUp() override;
  void BeforeDestroy() override;
  // Starts a motion of the picture; a click motion reports its end to the menu.
  void PlayMotion(const std::string& file, bool click);
  bool ClickMotionRunning() const { return click_motion_; }
  void Detach() { menu_ = nullptr; }
  void Load(const TPrevMenuItem& item, const std::string& folder);
  // Shows the picture of a state (normal when that state has none).
  void Show(int32_t state);

 private:
  TVellPrevMenu* menu_;
  int32_t index_;
  std::array<TVellImageList, psCount> pics_;
  int32_t shown_ = -1;
  bool click_motion_ = false;
};

class TVellPrevMenu : public TVellControl, public IVellItemOwner {
 public:
  explicit TVellPrevMenu(TVellBaseList* owner);
  ~TVellPrevMenu() override;
  uint8_t Kind() const override { return LT_PREVMENU; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Stopped() const override { return Paused; }
  bool AutoScrap() const override { return AutoScrapFlag; }
  bool RightClickScrap() const override { return RClickScrapFlag; }
  bool CloseOnRightClick() override;
  void BeforeDestroy() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  // Reads the file (raises the reader's errors); an unknown file leaves the menu empty, 0 x 0.
  void SetSource(const std::string& file);
  int32_t ItemCount() const override { return static_cast<int32_t>(items_.size()); }
  int32_t ItemByName(const std::string& name) const override;
  bool ItemFlag(int32_t index, TItemFlag flag) const override;
  void SetItemFlag(int32_t index, TItemFlag flag, bool on) override;
  int32_t ItemGroup(int32_t index) const override;
  int32_t IndexOfText(const std::string& text) const override { return ItemByName(text); }
  const TPrevMenuItem& Item(int32_t i) const { return items_[static_cast<size_t>(i)]; }

  // From the item pictures.
  void HoverItem(int32_t i);
  void PressItem(int32_t i, bool down);
  void ClickItem(int32_t i);
  void ImageGone(TVellPrevImages* im);
  void ClickMotionEnded();
  int32_t PendingAnimations() const { return pending_; }

  std::string Source;
  std::string OnSelect, OnPlayEnd, OnMapIn, OnMapOut;
  bool AutoScrapFlag = false, RClickScrapFlag = false, Paused = false;

 private:
  struct TFlags {
    bool Enabled = true, Visible = true, Ticked = false;
  };
  void FreeItems();
  void Refresh(int32_t i);
  // Plays an item's hover or click files: sounds through sound objects that free themselves at
  // their end (so a click sound outlives a menu that deletes itself), motions on its picture.
  void PlayFiles(int32_t i, bool click);
  void FinishClick();
  std::vector<TPrevMenuItem> items_;
  std::string folder_;
  int32_t pending_ = 0;      // click motions still running
  bool playing_files_ = false;
  int32_t last_click_ = -1;  // the item whose click the play end reports
  std::vector<TFlags> flags_;
  std::vector<TVellPrevImages*> images_;
  int32_t hovered_ = -1, pressed_ = -1, clicked_ = -1;
};

}  // namespace vell
