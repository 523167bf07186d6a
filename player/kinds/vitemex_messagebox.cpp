/*
 * Drives a message box: text is split into lines and laid out by the word engine in `word_` into
 * pages, and each page is revealed glyph by glyph on `Tick`. Clicks, Return or Space, the wheel or
 * a held Ctrl finish the page or turn to the next. A session-wide read list works alongside it: a
 * mark is armed when a page is shown and committed when that page's reveal finishes, and only by
 * the box that armed it. Each page is also bracketed by a text-history capture
 * (`BeginPageCapture`, then `EndPageCapture`). On load, the pages are rebuilt from recalled
 * history, from an insertion's source or from the plain text, and then each page's saved reveal
 * state is restored.
 */
#include "player/kinds/vitemex_messagebox.h"

#include <algorithm>
#include <atomic>

#include "common/bigstreams.h"
#include "common/hash.h"
#include "common/jconvert.h"
#include "common/vellbase.h"
#include "player/core/globals.h"
#include "player/core/trace.h"
#include "player/kinds/vitemex_images.h"
#include "player/kinds/vitemex_inlineimages.h"
#include "player/saved/objstates.h"

namespace vell {
namespace {

constexpr uint8_t kVkReturn = 0x0D, kVkSpace = 0x20, kVkControl = 0x11;

// Returns the intersection of two rectangles, for example (0,0,100,50) with (80,20,200,90) gives
// (80,20,100,50); when they do not overlap, Left passes Right or Top passes Bottom, which
// `PaintSelf` tests with `Empty()`.
TRect Cut(const TRect& a, const TRect& b) {
  return Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom));
}

}  // namespace

// ---------------------------------------------------------------- read marks

TVellReadList& TextRead() { return Session().ReadMarks.Ensure(); }

// Linear search by page name that ignores case through `AnsiSameText`; the returned pointer points
// into `items_`, so a later `push_back` that reallocates invalidates it.
TVellReadList::Item* TVellReadList::Find(const std::string& name) {
  for (auto& it : items_)
    if (AnsiSameText(it.Name, name)) return &it;
  return nullptr;
}

// The const overload reuses the non-const search through `const_cast`; the search itself changes
// nothing.
const TVellReadList::Item* TVellReadList::Find(const std::string& name) const {
  return const_cast<TVellReadList*>(this)->Find(name);
}

// `Pos` and `Page` are parallel vectors, always appended together in `CommitMark`; a position
// counts as read only when one index matches both the command position and the message page.
bool TVellReadList::IsRead(const std::string& page, int32_t pos, int32_t mes_page) const {
  const Item* it = Find(page);
  if (!it) return false;
  for (size_t i = 0; i < it->Pos.size(); ++i)
    if (it->Pos[i] == pos && it->Page[i] == mes_page) return true;
  return false;
}

// Only one pending mark exists, so arming again overwrites an earlier uncommitted mark and that
// mark is lost.
void TVellReadList::ArmMark(const std::string& box, const std::string& page, int32_t mes_page, int32_t pos) {
  pend_box_ = box;
  pend_page_ = page;
  pend_mes_ = mes_page;
  pend_pos_ = pos;
  pending_ = true;
}

// The box name is compared exactly here, unlike the case-insensitive page lookup; `pending_` is
// cleared before the duplicate test, so an already-read position is consumed without adding a
// second entry.
void TVellReadList::CommitMark(const std::string& box) {
  if (!pending_ || pend_box_ != box) return;
  pending_ = false;
  if (IsRead(pend_page_, pend_pos_, pend_mes_)) return;
  Item* it = Find(pend_page_);
  if (!it) {
    items_.push_back({pend_page_, {}, {}});
    it = &items_.back();
  }
  it->Pos.push_back(pend_pos_);
  it->Page.push_back(pend_mes_);
}

// `pend_mes_` and `pend_pos_` keep their values, but nothing reads them while `pending_` is false.
void TVellReadList::Clear() {
  items_.clear();
  pending_ = false;
  pend_box_.clear();
  pend_page_.clear();
}

// Without a pending mark the page and box are written as empty strings, which `Load` reads back as
// "nothing pending".
void TVellReadList::Save(TStream& s) const {
  TReadMarkPending pending{pending_ ? pend_page_ : std::string(), pending_ ? pend_box_ : std::string(), pend_pos_,
                           pend_mes_};
  TArchiveWriter a(s, 0);
  TransferReadMarks(a, const_cast<std::vector<Item>&>(items_), pending);
}

void TVellReadList::Load(TStream& s, int32_t version) {
  // Records older than version 100 carry no marks, and the current list is then left as it is, not
  // even cleared.
  if (version < 100) return;
  Clear();
  // A damaged table keeps the items read before the damage.
  TReadMarkPending pending;
  TArchiveReader a(s, version);
  TransferReadMarks(a, items_, pending);
  pend_page_ = std::move(pending.Page);
  pend_pos_ = pending.Pos;
  pend_mes_ = pending.Mes;
  pend_box_ = std::move(pending.Box);
  // Pending state is restored purely from whether a box name was stored.
  pending_ = !pend_box_.empty();
}

// ---------------------------------------------------------------- the box

TVellMes::TVellMes(TVellBaseList* owner) : TVellControl(owner) {
  // Quality 3 is also what `PR_ANTIALIAS` sets when switched on, and 0 when off.
  word_.Quality = 3;
  word_.Paging = 1;
  word_.Speed = TextDelay;
  word_.DefaultFont = SJ("ＭＳ ゴシック");
  // Engine events such as playing notifications are routed to `HandleEvent` for posting to
  // scripts.
  word_.OnEvent = [this](const std::string& e) { HandleEvent(e); };
  word_.ImageLoader = LoadTextPicture;
  // Starting the clock here makes the first `Tick`'s elapsed time count from construction rather
  // than from zero.
  last_clock_ = Session().GameClock;
}

TVellMes::~TVellMes() = default;

TWdPage* TVellMes::CurrentPage() const {
  // Returns null when `page_index_` is -1 (no page) or when the pages were cleared or shrank under
  // it.
  return page_index_ >= 0 && page_index_ < PageCount() ? pages_[static_cast<size_t>(page_index_)].get() : nullptr;
}

void TVellMes::HandleEvent(const std::string& text) {
  // A text that begins with byte 0x01 loses that byte. The rest goes to `OnPlaying` as one
  // argument and, only when `OnNotify` is set, also to `OnNotify` split into lines.
  const bool end = !text.empty() && text[0] == '\x01';
  const std::string body = end ? text.substr(1) : text;
  Post(PR_ONPLAYING, OnPlaying, {body});
  if (!OnNotify.empty()) {
    std::vector<std::string> lines = SplitTextLines(body);
    Post(PR_ONNOTIFY, OnNotify, lines);
  }
}

// The engine lays out for the box as it is now: its size, variables and surface depth.
void TVellMes::PrepareEngine() {
  word_.Vars = ImageVariables();
  word_.ViewWidth = Width;
  word_.ViewHeight = Height;
  // Without an owner, 32-bit surfaces are assumed.
  word_.SurfaceBits = owner_ ? owner_->SurfaceBits() : 32;
}

// `keep_index` keeps `page_index_` and `scroll_`, but `pages_` is always emptied, so callers
// either reset the index afterwards or clamp it against the new `PageCount`.
void TVellMes::Rebuild(const std::string& text, bool keep_index, const std::string& values) {
  Invalidate();
  pages_.clear();
  if (!keep_index) {
    page_index_ = -1;
    scroll_ = 0;
  }
  hooked_ = false;
  PrepareEngine();
  try {
    // If the engine throws while taking the text, the error is logged and layout still runs on
    // whatever text it accepted.
    word_.SetText(SplitTextLines(text));
  } catch (const std::exception& e) {
    // A link without a target: the glyphs before it are shown.
    Warn(std::string(), Format("message box \"%s\": %s", Name().c_str(), e.what()));
  }
  // Saved placeholder values replace the expanded ones before expansion, so an insertion reloads
  // with the values it had when saved.
  if (!values.empty()) word_.ExpandedValues = SplitTextLines(values);
  word_.ExpandVars(0, -1, false);
  word_.Layout(pages_, 0, -1);
  // Each page points back to this box's engine, which later draw and reveal calls rely on.
  for (auto& p : pages_) p->Owner = &word_;
  // Trailing empty pages (a page break at the end) are nothing to read.
  while (!pages_.empty() && pages_.back()->Rows.empty()) pages_.pop_back();
}

void TVellMes::PreparePage() {
  // Restarts the page: the reveal is reset and every real glyph is made fully transparent before
  // rendering, so the text appears again from nothing.
  TWdPage* p = CurrentPage();
  if (!p) return;
  p->ScrollY = scroll_;
  p->ResetReveal();
  for (auto& r : p->Rows)
    for (TWdGlyph* g : r->Glyphs)
      if (auto* real = dynamic_cast<TWdReal*>(g)) real->Opacity = 0, real->Fading = false;
  word_.RenderPage(*p);
  hooked_ = false;
  // Unique in the process: boxes of games on other threads take stamps too.
  static std::atomic<uint64_t> stamps{0};
  // The atomic increment gives strictly rising stamps across all boxes, so a larger stamp means a
  // page that was prepared more recently.
  page_stamp_ = ++stamps;
  Invalidate();
}

// Among the registered message boxes that have a current page, sit on the current base, are not in
// a cabinet and are visible together with every ancestor, this picks the one whose page was
// prepared last and returns that page's plain text.
bool CurrentMessagePage(TVellBaseList* list, std::string& text) {
  if (!list) return false;
  TVellMes* best = nullptr;
  for (int32_t i = 0; i < list->RegistryCount(); ++i) {
    auto* m = dynamic_cast<TVellMes*>(list->RegistryItem(i));
    if (!m || m->PendingDelete() || !m->CurrentPage() || !m->OnCurrentBase() || m->InCabinet()) continue;
    bool shown = true;
    // Climbs the parent chain and stops at the first control that is not visible.
    for (const TVellControl* c = m; c && shown; c = c->Parent()) shown = c->Visible;
    if (shown && (!best || m->PageStamp() > best->PageStamp())) best = m;
  }
  if (!best) return false;
  text = best->PagePlainText(*best->CurrentPage());
  return true;
}

void TVellMes::StartPage() {
  bool read = false;
  // Read status is looked up only for boxes that mark reading (`ReadFlag` 1) and have a mark page;
  // the argument for `OnPlayStart` is "1" when read and "0" otherwise.
  if (ReadFlag == 1 && !MarkPage.empty()) read = TextRead().IsRead(MarkPage, MarkPos, page_index_);
  if (!OnPlayStart.empty()) {
    Post(PR_ONPLAYSTART, OnPlayStart, {read ? "1" : "0"});
    // Makes the next `Tick` skip its reveal once, giving the posted start handler a chance to be
    // queued before text appears.
    start_hold_ = 1;
  }
}

void TVellMes::ArmCurrentMark() {
  // Arms the mark under this box's name, so only this box's finished reveal commits it.
  if (ReadFlag == 1 && !MarkPage.empty() && CurrentPage()) TextRead().ArmMark(Name(), MarkPage, page_index_, MarkPos);
}

// The capture records the box size, the scenario position and the page's span of stored text
// positions, so the history can replay this page later.
void TVellMes::BeginPageCapture() {
  TWdPage* p = CurrentPage();
  if (ReadFlag != 1 || MarkPage.empty() || !p) return;
  THistoryCapture c;
  c.Box = Name();
  c.BoxWidth = Width;
  c.BoxHeight = Height;
  c.PageName = MarkPage;
  c.ComIndex = MarkPos;
  c.PageIndex = page_index_;
  const TWdGlyph* first = p->FirstGlyph();
  const TWdGlyph* last = p->LastGlyph();
  // Characters a placeholder inserted count as the placeholder.
  auto stored = [&](const TWdGlyph* g) {
    const int32_t at = word_.StoredPosition(g);
    // A glyph of zero stored weight was inserted by a placeholder and counts as the placeholder
    // itself: at stored position 5 it records 4, and at position 0 it stays 0 because of the
    // clamp.
    return g->StoredWeight() == 0 ? std::max(0, at - 1) : at;
  };
  c.First = first ? stored(first) : 0;
  // A page without glyphs records `First` 0 and `Last` -1.
  c.Last = last ? stored(last) : -1;
  c.VarText = first && last ? VariableText(word_, word_.IndexOf(first), word_.IndexOf(last)) : std::string();
  TextHistoryFormats().Vars = ImageVariables();
  TextHistoryFormats().BeginCapture(c);
}

void TVellMes::EndPageCapture() {
  // Placeholders of the page are expanded with the variables in force now.
  TextHistoryFormats().Vars = ImageVariables();
  // Closes the open capture under this box's name and expands its placeholders with the variables
  // current at this moment.
  TextHistoryFormats().EndCapture(Name());
}

// Builds the pages from `MesData` (the recalled history). With `show` set, `SetPage(0)` then runs
// the full start path, because `page_index_` was just set to -1.
void TVellMes::RebuildFromMesData(bool show) {
  Invalidate();
  EndPageCapture();
  PlainText.clear();
  from_insertion_ = false;
  pages_.clear();
  page_index_ = -1;
  scroll_ = 0;
  hooked_ = false;
  PrepareEngine();
  MesData.ProducePages(word_, pages_, true, HistoryFlag, HistOffset);
  for (auto& p : pages_) p->Owner = &word_;
  while (!pages_.empty() && pages_.back()->Rows.empty()) pages_.pop_back();
  if (show) SetPage(0);
}

void TVellMes::SetText(const std::string& text) {
  MesData.Hist.Clear();
  HistOffset = 0;
  EndPageCapture();
  PlainText = text;
  from_insertion_ = false;
  // A `ReadFlag` of 1 drops to 0 while 2 is kept, so plain text set by a script never records read
  // marks; unlike `SetPage`, this opens no capture and arms no mark.
  ReadFlag = ReadFlag == 1 ? 0 : ReadFlag;
  Rebuild(text, false);
  if (!pages_.empty()) {
    page_index_ = 0;
    PreparePage();
    start_pending_ = first_start_ = true;
    StartPage();
  }
}

void TVellMes::SetPage(int32_t index) {
  // Out-of-range indexes and the current index are ignored. The order is to close the old capture,
  // post the start, open the new capture, arm the mark, and finally reset and render the page.
  if (index < 0 || index >= PageCount() || index == page_index_) return;
  if (page_index_ >= 0) EndPageCapture();
  page_index_ = index;
  scroll_ = 0;
  StartPage();
  BeginPageCapture();
  ArmCurrentMark();
  PreparePage();
  start_pending_ = first_start_ = true;
}

void TVellMes::ClearReadMark() {
  ReadFlag = 0;
  MarkPage.clear();
  MarkPos = 0;
}

void TVellMes::SetReadMark(const std::string& page, int32_t pos) {
  ReadFlag = 1;
  MarkPage = page;
  MarkPos = pos;
}

void TVellMes::ResetPaging() {
  // Leaves the box without pages, so `Tick`, painting and `Advance` do nothing until new text
  // arrives.
  EndPageCapture();
  pages_.clear();
  page_index_ = -1;
  scroll_ = 0;
}

// One history block with empty text and height 0 is the exact shape that `LoadState` recognises as
// an insertion; the text shown is whatever `insertion_` holds at this point.
void TVellMes::SetCommandText(const std::string& page, int32_t pos) {
  // The box shows this insertion's whole text: one block without height.
  MesData.Hist.Clear();
  MesData.Hist.Add(page, pos, std::string(), 0, -1, 0);
  HistoryFlag = false;
  HistOffset = 0;
  EndPageCapture();
  PlainText.clear();
  from_insertion_ = true;
  Rebuild(insertion_, false);
  if (!pages_.empty()) {
    page_index_ = 0;
    PreparePage();
    start_pending_ = first_start_ = true;
    StartPage();
    BeginPageCapture();
    ArmCurrentMark();
  }
}

void TVellMes::ClearText() {
  // Clearing `ReadFlag` first also stops `SetText` from keeping a history-view flag of 2.
  ReadFlag = 0;
  SetText(std::string());
}

void TVellMes::ShowHistory(int32_t start, int32_t count, const std::string& format) {
  // An unregistered format only logs a warning and leaves the box as it was.
  TVellHistoryFormat* f = TextHistoryFormats().FindFormat(format);
  if (!f) return Warn(std::string(), Format("the history format \"%s\" is not registered", format.c_str()));
  // Flag 2 marks the box as a history view, so `LoadState` rebuilds it from the message data.
  ReadFlag = 2;
  int32_t offset = 0;
  // Outside layout mode the recalled entries replace the message data and the vertical offset is
  // reset to 0; in layout mode they are added to it and the offset returned by `Recall` is kept in
  // `HistOffset`.
  if (!f->History.LayoutMode()) {
    // The recalled entries replace whatever insertion the box showed before.
    MesData.Hist.Clear();
    f->History.Recall(start, count, MesData, offset);
    TVellControl::SetProperty(PR_OFFSETY, TPropValue::OfInt(0));
  } else {
    f->History.Recall(start, count, MesData, offset);
    HistOffset = offset;
  }
  RebuildFromMesData(true);
}

// Works in three stages. An unfinished page is revealed at once. A finished page with a successor
// turns to it. A finished last page closes its capture and drops every page, which ends the box's
// text.
void TVellMes::Advance() {
  TWdPage* p = CurrentPage();
  if (!p) return;
  if (!p->Finished) {
    // The rest of the page appears at once.
    int guard = 0;
    const int32_t speed = word_.Speed;
    word_.Speed = 0;
    std::string out;
    // The loop runs at speed 0 with at most 4096 steps of up to 1<<20 ms each; it stops early
    // while the engine is paused, and the page may then stay unfinished.
    while (!p->Finished && guard++ < 4096 && !word_.Paused) {
      if (word_.RevealStep(*p, 1 << 20, out)) {
        p->Finished = true;
        TextRead().CommitMark(Name());
        Post(PR_ONPLAYEND, OnPlayEnd);
      }
    }
    // The script-set speed comes back, because later ticks reveal at it.
    word_.Speed = speed;
    Invalidate();
    return;
  }
  if (page_index_ + 1 < PageCount()) {
    SetPage(page_index_ + 1);
    return;
  }
  EndPageCapture();
  Invalidate();
  pages_.clear();
  page_index_ = -1;
}

bool TVellMes::ReaderPressed() {
  // Gives nothing for a box without an owner, or one that is hidden, paused or off the current
  // base.
  if (!owner_ || !Visible || Paused || !OnCurrentBase()) return false;
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  // Held Ctrl reads on: every page completes and turns at once.
  bool pressed = owner_->KeyHeld(kVkControl);
  // Return, Space and wheel-down turn pages only when the game has no key-down or wheel-down
  // handler of its own; a held Ctrl always counts.
  if (Events[evKeyDown].empty() && (owner_->KeyPushed(kVkReturn) || owner_->KeyPushed(kVkSpace))) pressed = true;
  if (Events[evWheelDown].empty() && m.WheelDown) pressed = true;
  return pressed;
}

bool TVellMes::Tick() {
  // Elapsed time comes from the game clock and is clamped to zero, so a clock that runs backwards
  // never reveals a negative amount.
  const int32_t elapsed = std::max(0, Session().GameClock - last_clock_);
  last_clock_ = Session().GameClock;
  bool gone = TVellControl::Tick();
  if (start_hold_ > 0) {
    --start_hold_;
    return gone;
  }
  TWdPage* p = CurrentPage();
  if (!p) return gone;
  // While the start handler is still pending, nothing is revealed.
  if (EventPending(PR_ONPLAYSTART)) return gone;
  if (start_pending_) {
    start_pending_ = first_start_ = false;
  }
  ApplyPause();
  word_.Speed = TextDelay;
  std::string revealed;
  // When `RevealStep` reports the page as finished, the armed read mark is committed and
  // `OnPlayEnd` is posted.
  if (word_.RevealStep(*p, elapsed, revealed)) {
    TextRead().CommitMark(Name());
    Post(PR_ONPLAYEND, OnPlayEnd);
  }
  if (!word_.DirtyRects().empty()) Invalidate();
  // The text hook sees each finished page once; `hooked_` is reset whenever a page is prepared or
  // the text is rebuilt.
  if (p->Finished && !hooked_) {
    hooked_ = true;
    if (TTextHook hook = TextHook()) hook(Name(), PagePlainText(*p));
  }
  // Input is checked after this tick's reveal, so a press finishes or turns the page as it stands
  // now.
  if (ReaderPressed()) Advance();
  return gone;
}

bool TVellMes::Playing() {
  TWdPage* p = CurrentPage();
  // True while the current page is still revealing or more pages follow it.
  return p && (page_index_ + 1 < PageCount() || !p->Finished);
}

// The characters of the run of linked glyphs that holds g.
std::string TVellMes::LinkText(const TWdPage& page, const TWdGlyph* g) const {
  // `g` must be a real glyph, since it is cast without a check. The scan collects consecutive real
  // glyphs that share `g`'s link and restarts at any other link. With A(x) B(x) C(y) D(x) and g=D,
  // the run "AB" is dropped at C and "D" is returned. Non-real glyphs are skipped without breaking
  // a run.
  const std::string& link = static_cast<const TWdReal*>(g)->Link;
  std::string run;
  bool holds = false;
  for (auto& r : page.Rows)
    for (TWdGlyph* x : r->Glyphs) {
      auto* real = dynamic_cast<TWdReal*>(x);
      if (!real) continue;
      if (real->Link != link) {
        if (holds) return run;
        run.clear();
        continue;
      }
      holds = holds || x == g;
      if (x->Kind() == WK_CHAR || x->Kind() == WK_VARCHAR) run += static_cast<TWdChar*>(x)->Text();
    }
  return run;
}

std::string TVellMes::PagePlainText(const TWdPage& page) const {
  // Images become "*", line ends become "\n" and other glyph kinds add nothing; trailing line ends
  // are trimmed afterwards.
  std::string s;
  for (auto& r : page.Rows)
    for (TWdGlyph* g : r->Glyphs) {
      const uint8_t k = g->Kind();
      if (k == WK_CHAR || k == WK_VARCHAR) s += static_cast<TWdChar*>(g)->Text();
      else if (k == WK_IMG) s += "*";
      else if (k == WK_RETURN || k == WK_VARRETURN) s += "\n";
    }
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void TVellMes::PaintSelf(TCustomDIBX& surface) {
  TWdPage* p = CurrentPage();
  if (!p || !Visible) return;
  // The previous clip is saved so it can be restored on both the normal and the exception path.
  const TRect clip = surface.ClipRect;
  const TRect r = Cut(ScreenRect(), surface.DrawableRect());
  if (r.Empty()) return;
  surface.ClipRect = r;
  try {
    word_.DrawPage(*p, surface, AbsLeft(), AbsTop());
  } catch (...) {
    surface.ClipRect = clip;
    throw;
  }
  surface.ClipRect = clip;
}

void TVellMes::LeftButtonDown() {
  TWdPage* p = CurrentPage();
  if (owner_ && p && !Paused) {
    TBaseMouse& m = owner_->CurrentBase()->Mouse;
    // Links respond only on a finished page; while text is still appearing, a click is never a
    // link click.
    TWdGlyph* g = p->Finished ? word_.GlyphAt(*p, m.X - AbsLeft(), m.Y - AbsTop()) : nullptr;
    auto* real = dynamic_cast<TWdReal*>(g);
    // Only one `OnLink` event may be queued at a time. Its arguments are the link's visible text
    // followed by the link's own lines, and the click is consumed.
    if (real && !real->Link.empty() && !OnLink.empty() && !EventPending(PR_ONLINK)) {
      std::vector<std::string> args{LinkText(*p, g)};
      for (auto& l : SplitTextLines(real->Link)) args.push_back(l);
      Post(PR_ONLINK, OnLink, args);
      m.LeftClick = false;
      return;
    }
    // The reader's click turns the page unless the game handles presses itself.
    if (Events[evLDown].empty() && Events[evLUp].empty() && IgnoreMouse == IM_NONE) {
      Advance();
      m.LeftClick = false;
      return;
    }
  }
  TVellControl::LeftButtonDown();
}

void TVellMes::MouseMove() {
  TVellControl::MouseMove();
  TWdPage* p = CurrentPage();
  if (!owner_ || !p) return;
  TBaseMouse& m = owner_->CurrentBase()->Mouse;
  // Hover highlighting is cleared while the box is paused or the page is still revealing.
  if (Paused || !p->Finished) word_.SetHover(*p, -1, -1);
  else word_.SetHover(*p, m.X - AbsLeft(), m.Y - AbsTop());
  if (!word_.DirtyRects().empty()) Invalidate();
}

void TVellMes::MouseOut() {
  TVellControl::MouseOut();
  if (TWdPage* p = CurrentPage()) {
    word_.SetHover(*p, -1, -1);
    if (!word_.DirtyRects().empty()) Invalidate();
  }
}

bool TVellMes::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    // A box showing an insertion reports the insertion text, not `PlainText`.
    case PR_TEXT: v = TPropValue::OfStr(from_insertion_ ? insertion_ : PlainText); return true;
    case PR_INDEX: v = TPropValue::OfInt(page_index_); return true;
    case PR_COUNT: v = TPropValue::OfInt(PageCount()); return true;
    case PR_SCROLLY: v = TPropValue::OfInt(scroll_); return true;
    case PR_FONTNAME: v = TPropValue::OfStr(word_.DefaultFont); return true;
    case PR_FONTHEIGHT: v = TPropValue::OfInt(word_.DefaultSize); return true;
    case PR_LINESPACE: v = TPropValue::OfInt(word_.LineSpacing); return true;
    case PR_FONTCOLOR: v = TPropValue::OfInt(word_.DefaultColor); return true;
    case PR_FONTLINKCOLOR: v = TPropValue::OfInt(word_.LinkColor); return true;
    case PR_FONTHOVERCOLOR: v = TPropValue::OfInt(word_.HoverColor); return true;
    case PR_FONTBORDERCOLOR: v = TPropValue::OfInt(word_.DefaultBorderColor); return true;
    case PR_FONTSHADOWCOLOR: v = TPropValue::OfInt(word_.DefaultShadowColor); return true;
    case PR_FONTBORDER: v = TPropValue::OfInt(word_.DefaultBorderWidth); return true;
    case PR_FONTSHADOW: v = TPropValue::OfInt(word_.DefaultShadowWidth); return true;
    case PR_ANTIALIAS: v = TPropValue::OfBool(word_.Quality != 0); return true;
    case PR_ALPHA: v = TPropValue::OfInt(word_.Opacity); return true;
    case PR_DELAY: v = TPropValue::OfInt(word_.FadeTime); return true;
    case PR_CARETX: v = TPropValue::OfInt(word_.CaretX); return true;
    case PR_CARETY: v = TPropValue::OfInt(word_.CaretY); return true;
    case PR_CARETHEIGHT: v = TPropValue::OfInt(word_.CaretHeight); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_TEXTPAUSED: v = TPropValue::OfBool(TextPaused); return true;
    case PR_TEXTDELAY: v = TPropValue::OfInt(TextDelay); return true;
    case PR_PLAYING: v = TPropValue::OfBool(Playing()); return true;
    case PR_ONPLAYING: v = TPropValue::OfStr(OnPlaying); return true;
    case PR_ONPLAYSTART: v = TPropValue::OfStr(OnPlayStart); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_ONLINK: v = TPropValue::OfStr(OnLink); return true;
    case PR_ONNOTIFY: v = TPropValue::OfStr(OnNotify); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellMes::SetProperty(int32_t id, const TPropValue& v) {
  // Font settings apply to text set from now on.
  switch (id) {
    case PR_TEXT: SetText(v.AsStr()); return true;
    case PR_INDEX: SetPage(v.AsInt()); return true;
    // Changing the scroll re-renders the current page at the new offset without restarting its
    // reveal.
    case PR_SCROLLY:
      scroll_ = v.AsInt();
      if (TWdPage* p = CurrentPage()) {
        p->ScrollY = scroll_;
        word_.RenderPage(*p);
      }
      Invalidate();
      return true;
    case PR_FONTNAME: word_.DefaultFont = v.AsStr(); return true;
    case PR_FONTHEIGHT: word_.DefaultSize = v.AsInt(); return true;
    case PR_LINESPACE: word_.LineSpacing = v.AsInt(); return true;
    case PR_FONTCOLOR: word_.DefaultColor = v.AsInt(); return true;
    case PR_FONTLINKCOLOR: word_.LinkColor = v.AsInt(); return true;
    case PR_FONTHOVERCOLOR: word_.HoverColor = v.AsInt(); return true;
    case PR_FONTBORDERCOLOR: word_.DefaultBorderColor = v.AsInt(); return true;
    case PR_FONTSHADOWCOLOR: word_.DefaultShadowColor = v.AsInt(); return true;
    case PR_FONTBORDER: word_.DefaultBorderWidth = v.AsInt(); return true;
    case PR_FONTSHADOW: word_.DefaultShadowWidth = v.AsInt(); return true;
    case PR_ANTIALIAS: word_.Quality = v.AsBool() ? 3 : 0; return true;
    case PR_ALPHA: word_.Opacity = v.AsInt(); Invalidate(); return true;
    // Negative fade times are clamped to 0.
    case PR_DELAY: word_.FadeTime = std::max(0, v.AsInt()); return true;
    case PR_PAUSED: Paused = v.AsBool(); ApplyPause(); return true;
    case PR_TEXTPAUSED: TextPaused = v.AsBool(); ApplyPause(); return true;
    case PR_TEXTDELAY: TextDelay = v.AsInt(); word_.Speed = TextDelay; return true;
    case PR_ONPLAYING:
      OnPlaying = v.AsStr();
      // Engine events stay on while either the playing handler or the notify handler is set.
      word_.EventsOn = OnNotify.empty() && OnPlaying.empty() ? 0 : 1;
      return true;
    case PR_ONPLAYSTART: OnPlayStart = v.AsStr(); return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_ONLINK: OnLink = v.AsStr(); return true;
    case PR_ONNOTIFY:
      OnNotify = v.AsStr();
      word_.EventsOn = OnNotify.empty() && OnPlaying.empty() ? 0 : 1;
      return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

// Stored form: the control part, the engine's settings, the text the box shows (the insertion's
// or the plain one) with its origin, page index, scroll, the kind fields, the handlers, the
// pause flags, the speed, the read-mark fields, then the pages' run-time state.
// The record: the control part; the engine's settings; the message data; the CallHist flag and
// (v > 112) the history offset; the plain text; page index; scroll; the kind integer; the three
// kind strings and the five handlers; the pause flags; the speed factor; the read-mark flag, page
// name and command index; (v > 103) the idle handler; (v >= 120) a byte; then every page's
// run-time state behind its byte count.
void TVellMes::SaveState(TStream& s) {
  // The write order here must match the read order in `LoadState`.
  TVellControl::SaveState(s);
  word_.SaveSettings(s);
  // The message data, with the current page's variable text in every block.
  if (TWdPage* p = CurrentPage(); from_insertion_ && p && p->FirstGlyph() && p->LastGlyph()) {
    const std::string vt = VariableText(word_, word_.IndexOf(p->FirstGlyph()), word_.IndexOf(p->LastGlyph()));
    for (auto& b : MesData.Hist.Blocks) b.VarText = vt;
  }
  MesData.Save(s);
  TMesState st;
  st.HistoryFlag = HistoryFlag;
  st.HistOffset = HistOffset;
  st.PlainText = PlainText;
  st.PageIndex = page_index_, st.Scroll = scroll_, st.KindInt = KindInt;
  for (size_t i = 0; i < st.KindStrings.size(); ++i) st.KindStrings[i] = KindStrings[i];
  st.OnPlaying = OnPlaying, st.OnPlayStart = OnPlayStart, st.OnPlayEnd = OnPlayEnd, st.OnLink = OnLink;
  st.OnNotify = OnNotify;
  st.Paused = Paused, st.TextPaused = TextPaused;
  st.TextDelay = TextDelay;
  st.ReadFlag = ReadFlag;
  st.MarkPage = MarkPage, st.MarkPos = MarkPos;
  st.OnIdle = OnIdle;
  st.Reserved120 = Reserved120;
  TMemoryStream pages;
  for (auto& p : pages_) p->SavePageState(pages);
  // The run-time state of all pages is gathered in one memory stream and stored as a byte string.
  st.Reveal.assign(reinterpret_cast<const char*>(pages.Memory()), static_cast<size_t>(pages.Size()));
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellMes::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  word_.LoadSettings(s, version);
  MesData.Load(s, version);
  TMesState st;  // older revisions: no history offset, idle handler or reserved byte
  TArchiveReader a(s, version);
  Transfer(a, st);
  HistoryFlag = st.HistoryFlag;
  HistOffset = st.HistOffset;
  PlainText = st.PlainText;
  // Index and scroll are held back until the pages have been rebuilt.
  const int32_t index = st.PageIndex;
  const int32_t scroll = st.Scroll;
  KindInt = st.KindInt;
  for (size_t i = 0; i < st.KindStrings.size(); ++i) KindStrings[i] = st.KindStrings[i];
  OnPlaying = st.OnPlaying, OnPlayStart = st.OnPlayStart, OnPlayEnd = st.OnPlayEnd, OnLink = st.OnLink;
  OnNotify = st.OnNotify;
  Paused = st.Paused, TextPaused = st.TextPaused;
  TextDelay = st.TextDelay;
  word_.Speed = TextDelay;
  ReadFlag = st.ReadFlag;
  MarkPage = st.MarkPage, MarkPos = st.MarkPos;
  OnIdle = st.OnIdle;
  Reserved120 = st.Reserved120;
  const std::string& buf = st.Reveal;
  const int64_t n = static_cast<int64_t>(buf.size());
  word_.EventsOn = OnNotify.empty() && OnPlaying.empty() ? 0 : 1;
  word_.Paused = (Paused || TextPaused) ? 1 : 0;
  // The pages again: recalled history from the message data; an insertion's text from its
  // command in the scenario page, with the values its placeholders had when it was saved.
  insertion_.clear();
  // An insertion is recognised by the shape `SetCommandText` leaves: no messages and one history
  // block of height 0.
  from_insertion_ = MesData.Messages.empty() && MesData.Hist.Count() == 1 && MesData.Hist.TotalHeight == 0;
  if (ReadFlag == 2) {
    from_insertion_ = false;
    RebuildFromMesData(false);
  } else if (from_insertion_) {
    const auto& src = InsertionSource();
    const auto& b = MesData.Hist.Blocks[0];
    // When there is no insertion source, or it cannot find the command, the box comes back empty.
    if (!src || !src(b.PageName, b.ComIndex, insertion_)) insertion_.clear();
    Rebuild(insertion_, false, b.VarText);
  } else {
    Rebuild(PlainText, false);
  }
  // The saved index is clamped: with 3 pages, a saved 5 becomes 0, and with no pages it becomes
  // -1.
  page_index_ = index >= 0 && index < PageCount() ? index : (PageCount() > 0 ? 0 : -1);
  scroll_ = scroll;
  PreparePage();
  if (n > 0) {
    TMemoryStream ms;
    ms.Write(buf.data(), static_cast<int64_t>(buf.size()));
    ms.SetPosition(0);
    try {
      // Page states are read back in page order, so they fit only pages laid out from the same
      // text.
      for (auto& p : pages_) p->LoadPageState(ms);
    } catch (const std::exception& e) {
      // State of another text (the page file changed): every page starts from its beginning.
      Warn(std::string(), Format("message box \"%s\": the saved reveal does not fit its text, it starts again: %s",
                                 Name().c_str(), e.what()));
      for (auto& p : pages_) p->ResetReveal();
      PreparePage();
    }
  }
  if (TWdPage* p = CurrentPage()) word_.RenderPage(*p);
  // Clearing the start flags keeps a loaded box from replaying its page start.
  start_pending_ = first_start_ = false;
  // Resetting the clock keeps the first tick after a load from counting the time that passed since
  // the save.
  last_clock_ = Session().GameClock;
}

}  // namespace vell

namespace vell {

void RegisterHistoryFormat(const std::string& name, TVellObject* from) {
  TVellHistoryFormat* f = TextHistoryFormats().RegisterFormat(name);
  int32_t* values[] = {&f->FontHeight, &f->FontBorder, &f->FontShadow, &f->Width, &f->Height, &f->LineSpace};
  const int32_t props[] = {PR_FONTHEIGHT, PR_FONTBORDER, PR_FONTSHADOW, PR_WIDTH, PR_HEIGHT, PR_LINESPACE};
  // Copies six integer properties from the object into the format in matching order; a null object
  // sets all six to 0.
  for (size_t i = 0; i < 6; ++i) *values[i] = from ? vell::GetProp(*from, props[i]).AsInt() : 0;
}

int32_t HistoryLengthOf(const std::string& name) {
  TVellHistoryFormat* f = TextHistoryFormats().FindFormat(name);
  // An unregistered format reports -1.
  return f ? f->History.HistoryLength() : -1;
}

void ClearAllHistories() { TextHistoryFormats().ClearHistories(); }

}  // namespace vell
