// The message box: scenario text shown page by page through the text engine, revealed glyph by
// glyph at the speed of "@TextDelay" and the box's factor, with links and in-text events
// reaching the interpreter, read marks and the reader's turn of the page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "player/objects/vitems.h"
#include "player/objects/vitems_textapi.h"
#include "player/saved/histories.h"
#include "player/text/readmarks.h"
#include "player/text/rkwords.h"

namespace vell {

class TVellMes : public TVellControl, public IVellMessageBox {
 public:
  explicit TVellMes(TVellBaseList* owner);
  ~TVellMes() override;
  uint8_t Kind() const override { return LT_MES; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  bool Playing() override;
  const std::string* IdleHandler() const override { return &OnIdle; }
  void PaintSelf(TCustomDIBX& surface) override;
  void LeftButtonDown() override;
  void MouseMove() override;
  void MouseOut() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  // IVellMessageBox (the text commands).
  void ClearReadMark() override;
  void SetReadMark(const std::string& page, int32_t pos) override;
  void ResetPaging() override;
  void SetCommandText(const std::string& page, int32_t pos) override;
  bool TextRemaining() override { return PageCount() > 0; }
  void ClearText() override;
  void SetHistoryFlag(bool on) override { HistoryFlag = on; }
  void ShowHistory(int32_t start, int32_t count, const std::string& format) override;
  void SetInsertion(const std::string& text) override { insertion_ = text; }

  void SetText(const std::string& text);
  void SetPage(int32_t index);
  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  int32_t PageIndex() const { return page_index_; }
  TWdPage* CurrentPage() const;
  // The reader's turn: finishes a revealing page at once, else goes to the next page; past the
  // last page the box empties (a waiting insertion then continues).
  void Advance();
  // The page's text: characters, "*" for pictures, "\n" for line breaks.
  std::string PagePlainText(const TWdPage& page) const;
  std::string LinkText(const TWdPage& page, const TWdGlyph* g) const;
  TRkWord& Word() { return word_; }
  // When the current page was last made current (larger: later), over all boxes.
  uint64_t PageStamp() const { return page_stamp_; }

  std::string OnPlaying, OnPlayStart, OnPlayEnd, OnLink, OnNotify, OnIdle;
  std::string KindStrings[3];
  int32_t KindInt = 0;
  bool Paused = false, TextPaused = false;
  int32_t TextDelay = 256;
  uint8_t ReadFlag = 0;
  std::string MarkPage;
  int32_t MarkPos = 0;
  std::string PlainText;
  bool HistoryFlag = false;
  // What the box shows as recalled history (or the insertion it shows), and the history's
  // vertical offset of the first block in layout mode.
  TVellNewMesData MesData;
  int32_t HistOffset = 0;
  uint8_t Reserved120 = 0;  // kept from saved games of version 120 on; no property reaches it

 private:
  // values: recorded "expression=value" lines the placeholders show instead of evaluating.
  void Rebuild(const std::string& text, bool keep_index, const std::string& values = std::string());
  void StartPage();
  void PreparePage();
  void ArmCurrentMark();
  // Tells the histories that the current page is being read (read-mark flag 1) / left.
  void BeginPageCapture();
  void EndPageCapture();
  // Produces the pages from the message data (recalled history); shows page 0 when asked.
  void RebuildFromMesData(bool show);
  void ApplyPause() { word_.Paused = (Paused || TextPaused) ? 1 : 0; }
  void HandleEvent(const std::string& text);
  bool ReaderPressed();
  void PrepareEngine();
  TRkWord word_;
  std::vector<std::unique_ptr<TWdPage>> pages_;
  int32_t page_index_ = -1;
  int32_t scroll_ = 0;
  int32_t start_hold_ = 0;
  bool start_pending_ = false, first_start_ = false;
  bool hooked_ = false;  // the current page went to the text hook
  uint64_t page_stamp_ = 0;
  int32_t last_clock_ = 0;
  std::string insertion_;  // the text of the insertion the box shows
  bool from_insertion_ = false;
};

// The read-mark table: per scenario page, the (command index, message page) pairs read, and
// one pending mark that the box finishing its page commits.
class TVellReadList {
 public:
  bool IsRead(const std::string& page, int32_t pos, int32_t mes_page) const;
  void ArmMark(const std::string& box, const std::string& page, int32_t mes_page, int32_t pos);
  void CommitMark(const std::string& box);
  void Clear();
  void Save(TStream& s) const;
  void Load(TStream& s, int32_t version);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

 private:
  using Item = TReadMarkItem;
  Item* Find(const std::string& name);
  const Item* Find(const std::string& name) const;
  std::vector<Item> items_;
  std::string pend_page_, pend_box_;
  int32_t pend_pos_ = 0, pend_mes_ = 0;
  bool pending_ = false;
};
// The text of the message page the reader sees: of the shown boxes on the current base with a
// current page, the one whose page came last. False when there is none.
bool CurrentMessagePage(TVellBaseList* list, std::string& text);

// The process's table ("TextRead").
TVellReadList& TextRead();

// The history commands' access to the message histories: registers a format from the
// object's font settings (the defaults for nullptr); the length of a format's history after
// its rules (entries or pixels), -1 when no format has the name; empties every history.
void RegisterHistoryFormat(const std::string& name, TVellObject* from);
int32_t HistoryLengthOf(const std::string& name);
void ClearAllHistories();

}  // namespace vell
