/*
 * Records the pages shown in message boxes into the history of every registered format and
 * rebuilds recalled parts of it as laid-out pages. A format whose engine has a view width keeps
 * laid-out blocks of pixel height, grouped into history pages no taller than the view; otherwise
 * it keeps one list entry per captured page. BeginCapture stores the pending page, and EndCapture
 * with the same box name turns it into entries or blocks and then clears it. Recall copies a range
 * into a TVellNewMesData. ProducePages then reads the scenario texts again through a small cache
 * and lays them out through a caller's engine. Records are saved at kHistoryRevision and loaded at
 * the caller's revision.
 */
#include "player/saved/histories.h"
#include "player/core/session.h"

#include <algorithm>

#include "common/bigstreams.h"
#include "common/hash.h"
#include "common/header.h"
#include "common/jconvert.h"
#include "common/vrfiles.h"
#include "player/core/trace.h"
#include "player/scenario/pages.h"

namespace vell {

namespace {

// A page file read on its own (not the interpreter's copy); none when it is missing or bad.
std::unique_ptr<TPage> LoadPageFile(const std::string& name) {
  // An empty name or an absent file gives null without reading. A load that throws is turned into
  // a warning and null, so callers treat a bad file like a missing one.
  if (name.empty() || !VrFileManager().Exists(name)) return nullptr;
  try {
    TMemoryStream data;
    VrFileManager().Read(name, data);
    // Rewinds the filled stream so the page is parsed from its first byte.
    data.SetPosition(0);
    auto page = std::make_unique<TPage>();
    page->Load(name, data);
    return page;
  } catch (const std::exception& e) {
    Warn(name, Format("the history cannot show its text: %s", e.what()));
    return nullptr;
  }
}

// Checks only that the file exists, without reading it.
bool PageExists(const std::string& name) { return !name.empty() && VrFileManager().Exists(name); }

// Glyph index range of a stored range [first, last] (last < 0: to the end); false when empty.
bool StoredRange(const TRkWord& w, int32_t first, int32_t last, int32_t& from, int32_t& to) {
  // Maps stored positions to glyph indexes. For example, with Count 10, first mapping to 3 and
  // last -1, the range is [3, 9]. A last mapping to 12 or to -1 is clamped to 9. A first mapping
  // to 10 gives false.
  from = w.GlyphAtStoredPosition(first);
  if (from < 0 || from >= w.Count()) return false;
  to = last < 0 ? w.Count() - 1 : w.GlyphAtStoredPosition(last);
  if (to < 0 || to >= w.Count()) to = w.Count() - 1;
  return to >= from;
}

// Stored position of a page's first or last glyph; characters that expansion inserted belong
// to the placeholder before them.
int32_t StoredOf(const TRkWord& w, const TWdGlyph* g) {
  // A null glyph counts as position 0.
  if (!g) return 0;
  int32_t p = w.StoredPosition(g);
  // A weight of 0 marks a glyph inserted by expansion. With p = 7 it yields 6, while p = 0 stays 0
  // because of the max.
  return g->StoredWeight() == 0 ? std::max(0, p - 1) : p;
}

// A record written at the current revision, or read at a stored one.
template <class T>
void SaveRecord(TStream& s, const T& record) {
  // Writers always use the current revision. Transfer takes a mutable record so that one function
  // serves both directions, which is why the const_cast is needed.
  TArchiveWriter a(s, kHistoryRevision);
  Transfer(a, const_cast<T&>(record));
}
template <class T>
void LoadRecord(TStream& s, int32_t revision, T& record) {
  TArchiveReader a(s, revision);
  Transfer(a, record);
}

}  // namespace

// Each break ends a line, and the text after the last break is always pushed. So "a\n" gives {"a",
// ""} and "" gives {""}.
std::vector<std::string> SplitTextLines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Consumes the LF of a CR LF pair so that the pair makes only one break.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
    // Keeps both bytes of a double-byte character together, so the trail byte is never tested as a
    // break. A lead byte at the very end is kept alone.
    if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < text.size()) cur.push_back(text[++i]);
  }
  out.push_back(cur);
  return out;
}

// Returns true even when SetText throws. In that case the engine keeps whatever glyphs were set
// before the failure.
bool LoadInsertionText(TPage& page, int32_t com, TRkWord& engine) {
  // An out-of-range index returns false and leaves the engine untouched.
  if (com < 0 || com >= page.Commands.Count()) return false;
  TCommand* c = page.Commands[com];
  if (!c || c->Kind() != ckTextIns || c->FieldCount() == 0) return false;
  // Empties the engine first so no glyphs from an earlier text remain.
  engine.Clear();
  try {
    engine.SetText(SplitTextLines(c->Field(0).s));
  } catch (const std::exception& e) {
    // A link without a target: the glyphs before it stay.
    Warn(page.FileName, Format("the history's text of #%d: %s", com, e.what()));
  }
  return true;
}

// A from below 0 counts as 0, and a to outside the engine means the last glyph. Placeholders
// without an expression or an expansion are skipped.
std::string VariableText(const TRkWord& engine, int32_t from, int32_t to) {
  std::string out;
  std::vector<std::string> seen;
  if (to < 0 || to >= engine.Count()) to = engine.Count() - 1;
  for (int32_t i = std::max(0, from); i <= to; ++i) {
    auto* v = dynamic_cast<const TWdOpeVar*>(engine.Glyph(i));
    if (!v || v->Expr.empty() || v->Inserted.empty()) continue;
    // The first expansion of an expression wins, so a repeat of the same expression adds no second
    // line.
    if (std::find(seen.begin(), seen.end(), v->Expr) != seen.end()) continue;
    seen.push_back(v->Expr);
    std::string value;
    for (const TWdGlyph* g : v->Inserted) {
      // Breaks become byte 1 so each value stays on one line, and other glyph kinds are dropped.
      // For example, "name" expanded to "Al", a break and "x" gives "name=Al\x01x".
      if (g->Kind() == WK_VARRETURN) value.push_back('\x01');
      else if (g->Kind() == WK_VARCHAR) value += static_cast<const TWdChar*>(g)->Text();
    }
    // Lines are joined with CR LF, which SplitTextLines later splits back into lines.
    if (!out.empty()) out += "\r\n";
    out += v->Expr + "=" + value;
  }
  return out;
}

// Rows move with ownership and are re-parented to the target page. Their glyphs move by the same
// dy. For example, a row at Y 0 and height 20 moved by dy 100 gives a bottom of 120.
int32_t MoveRows(TWdPage& from, TWdPage& to, int32_t dy) {
  int32_t bottom = -1;
  for (auto& r : from.Rows) {
    r->Y += dy;
    r->Page = &to;
    for (TWdGlyph* g : r->Glyphs) g->Y += dy;
    bottom = r->Y + r->Height;
    to.Rows.push_back(std::move(r));
  }
  from.Rows.clear();
  // Floats are plain pointers, so they are moved by copying the pointer and shifting it.
  for (TWdGlyph* f : from.Floats) {
    f->Y += dy;
    to.Floats.push_back(f);
  }
  from.Floats.clear();
  for (auto& s : from.Spaces) to.Spaces.push_back(std::move(s));
  from.Spaces.clear();
  // The target height only grows, and only when a row was moved.
  if (bottom >= 0) to.Height = std::max(to.Height, bottom);
  return bottom;
}

// ---------------------------------------------------------------- history data

void TVellHistData::Clear() {
  Blocks.clear();
  TotalHeight = 0;
}

void TVellHistData::Add(const std::string& page, int32_t com, const std::string& var_text, int32_t height, int32_t last,
                        int32_t first) {
  Blocks.push_back({page, com, first, last, height, var_text});
  // Sums in 64 bits and clamps, so a huge height cannot overflow the total.
  TotalHeight = static_cast<int32_t>(std::clamp<int64_t>(int64_t(TotalHeight) + height, INT32_MIN, INT32_MAX));
}

// Starts at i, capped to the last block, and walks back to the first non-empty name. With no
// blocks or a negative i the loop never runs and the result is empty.
std::string TVellHistData::NameAt(int32_t i) const {
  for (int32_t k = std::min(i, Count() - 1); k >= 0; --k)
    if (!Blocks[static_cast<size_t>(k)].PageName.empty()) return Blocks[static_cast<size_t>(k)].PageName;
  return std::string();
}

void TVellHistData::Save(TStream& s) const { SaveRecord(s, *this); }

void TVellHistData::Load(TStream& s, int32_t revision) {
  // Readers expect a cleared record.
  Clear();
  LoadRecord(s, revision, *this);
}

// ---------------------------------------------------------------- message data

TVellNewMesData::TVellNewMesData() = default;
TVellNewMesData::~TVellNewMesData() = default;

void TVellNewMesData::AddMessage(const std::string& page, int32_t com, int32_t width, int32_t height,
                                 int32_t page_index) {
  Messages.push_back({page, com, page_index, width, height});
}

void TVellNewMesData::ForgetCache() { cache_.clear(); }

// A two-level recently-used cache holds up to 4 pages, each with up to 16 insertion texts. A hit
// is moved to the front. Page names match case-insensitively.
TRkWord* TVellNewMesData::CachedText(const std::string& page, int32_t com) {
  auto it = std::find_if(cache_.begin(), cache_.end(), [&](const TCachePage& p) { return AnsiSameText(p.Name, page); });
  if (it != cache_.end()) {
    cache_.splice(cache_.begin(), cache_, it);
  } else {
    TCachePage cp;
    cp.Name = page;
    cp.Page = LoadPageFile(page);
    // A page that cannot be loaded is not cached.
    if (!cp.Page) return nullptr;
    cache_.push_front(std::move(cp));
    while (cache_.size() > 4) cache_.pop_back();
  }
  TCachePage& cp = cache_.front();
  auto w = std::find_if(cp.Words.begin(), cp.Words.end(), [&](const TCacheWord& x) { return x.ComIndex == com; });
  if (w != cp.Words.end()) {
    cp.Words.splice(cp.Words.begin(), cp.Words, w);
    return cp.Words.front().Word.get();
  }
  auto word = std::make_unique<TRkWord>();
  // A command that is not a text insertion gives null and is not cached.
  if (!LoadInsertionText(*cp.Page, com, *word)) return nullptr;
  cp.Words.push_front({com, std::move(word)});
  while (cp.Words.size() > 16) cp.Words.pop_back();
  return cp.Words.front().Word.get();
}

void TVellNewMesData::ProducePages(TRkWord& e, std::vector<std::unique_ptr<TWdPage>>& pages, bool in_history,
                                   bool stack_by_text, int32_t offset) {
  // Without history data, the message list is shown instead.
  if (Hist.Count() == 0) {
    ProduceFromMessages(e, pages, stack_by_text);
    return;
  }
  e.Clear();
  // A single block of zero height is laid out on its own, possibly into several pages.
  if (Hist.Count() == 1 && Hist.TotalHeight == 0) {
    const TVellHistData::TBlock& b = Hist.Blocks[0];
    if (!PageExists(b.PageName)) return;
    TRkWord* src = CachedText(b.PageName, b.ComIndex);
    int32_t from = 0, to = 0;
    if (!src || !StoredRange(*src, b.First, b.Last, from, to)) return;
    e.AppendCopies(*src, from, to);
    e.ExpandedValues = b.VarText.empty() ? std::vector<std::string>() : SplitTextLines(b.VarText);
    e.ExpandVars(0, -1, in_history);
    e.Layout(pages, 0, -1);
    return;
  }
  // Otherwise every block is stacked on one page. Each block is appended after the earlier ones,
  // expanded with its own variable text, and laid out from its first glyph, and only the first
  // laid-out page is moved in.
  pages.push_back(std::make_unique<TWdPage>());
  TWdPage& single = *pages.back();
  single.Owner = &e;
  // The offset from SelectBlocks is 0 or negative, so the first block may start above the page.
  int32_t y = offset;
  for (int32_t i = 0; i < Hist.Count(); ++i) {
    const TVellHistData::TBlock& b = Hist.Blocks[static_cast<size_t>(i)];
    const std::string name = Hist.NameAt(i);
    // A missing page file ends the stacking, while a bad range skips only its own block.
    if (!PageExists(name)) break;
    TRkWord* src = CachedText(name, b.ComIndex);
    int32_t from = 0, to = 0;
    if (!src || !StoredRange(*src, b.First, b.Last, from, to)) continue;
    // n marks where this block's glyphs begin, so expansion and layout touch only them.
    const int32_t n = e.Count();
    e.AppendCopies(*src, from, to);
    e.ExpandedValues = b.VarText.empty() ? std::vector<std::string>() : SplitTextLines(b.VarText);
    e.ExpandVars(n, -1, in_history);
    std::vector<std::unique_ptr<TWdPage>> temp;
    e.Layout(temp, n, -1);
    if (!temp.empty()) {
      const int32_t bottom = MoveRows(*temp[0], single, y);
      // A bottom of -1 means nothing was moved, so y stays where it was.
      if (bottom >= 0) y = bottom + e.LineSpacing;
    }
  }
}

void TVellNewMesData::ProduceFromMessages(TRkWord& e, std::vector<std::unique_ptr<TWdPage>>& pages, bool stack_by_text) {
  e.Clear();
  // The engine's view size is set for each message and restored at the end.
  const int32_t keep_w = e.ViewWidth, keep_h = e.ViewHeight;
  // A single message with no page index shows its whole text, possibly as several pages.
  if (Messages.size() == 1 && Messages[0].PageIndex < 0) {
    const TMessage& m = Messages[0];
    if (PageExists(m.PageName))
      if (TRkWord* src = CachedText(m.PageName, m.ComIndex); src && src->Count() > 0) {
        e.AppendCopies(*src, 0, -1);
        e.ViewWidth = m.Width;
        e.ViewHeight = m.Height;
        e.ExpandVars(0, -1, false);
        e.Layout(pages, 0, -1);
      }
  } else if (!Messages.empty()) {
    pages.push_back(std::make_unique<TWdPage>());
    TWdPage& single = *pages.back();
    single.Owner = &e;
    int32_t y = 0;
    for (const TMessage& m : Messages) {
      if (!PageExists(m.PageName)) break;
      TRkWord* src = CachedText(m.PageName, m.ComIndex);
      if (!src || src->Count() == 0) continue;
      const int32_t n = e.Count();
      e.AppendCopies(*src, 0, -1);
      e.ViewWidth = m.Width;
      e.ViewHeight = m.Height;
      e.ExpandVars(n, -1, false);
      std::vector<std::unique_ptr<TWdPage>> temp;
      e.Layout(temp, n, -1);
      // Only the laid-out page chosen by PageIndex is stacked. An index out of range or an empty
      // page adds nothing and leaves y unchanged.
      if (m.PageIndex >= 0 && m.PageIndex < static_cast<int32_t>(temp.size()) &&
          !temp[static_cast<size_t>(m.PageIndex)]->Rows.empty()) {
        const int32_t bottom = MoveRows(*temp[static_cast<size_t>(m.PageIndex)], single, y);
        // With stack_by_text, y follows the text plus line spacing; otherwise it advances by the
        // box height. For example, y 0 with Height 120 gives 120.
        y = stack_by_text ? bottom + e.LineSpacing : y + m.Height;
      }
    }
  }
  e.ViewWidth = keep_w;
  e.ViewHeight = keep_h;
}

void TVellNewMesData::Save(TStream& s) const { SaveRecord(s, *this); }

void TVellNewMesData::Load(TStream& s, int32_t revision) {
  // Both parts are emptied first, since the reader fills a cleared record.
  Messages.clear();
  Hist.Clear();
  LoadRecord(s, revision, *this);
}

// ---------------------------------------------------------------- one history

TVellNewHistory::TVellNewHistory(TVellHistoryFormat* format) : Format(format) {}
TVellNewHistory::~TVellNewHistory() = default;

// Drops the cached page and text so that the next EndCapture reads them again.
void TVellNewHistory::ForgetCommand() {
  cached_com_ = -1;
  page_.reset();
  page_name_.clear();
}

int32_t TVellNewHistory::HistoryLength() const {
  // Counts entries in list mode. Layout mode sums page heights in 64 bits and clamps the result.
  if (!LayoutMode()) return static_cast<int32_t>(std::min<size_t>(Entries.size(), INT32_MAX));
  int64_t sum = 0;
  for (const auto& p : Pages) sum += p->TotalHeight;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, 0, INT32_MAX));
}

void TVellNewHistory::BeginCapture(const THistoryCapture& c) {
  PendPage = c.PageName;
  PendCom = c.ComIndex;
  PendLast = c.Last;
  PendFirst = c.First;
  PendBox = c.Box;
  PendVarText = c.VarText;
  // The box size and page index are taken only when the format has no font height.
  if (Format->FontHeight == 0) {
    PendWidth = c.BoxWidth;
    PendHeight = c.BoxHeight;
    PendPageIndex = c.PageIndex;
  }
  Engine.Proportional = Session().ProportionalText;  // the history may be older than the game's setting
  // The engine takes the format's settings only while no history page exists, so pages already
  // stored keep their measures.
  if (Pages.empty()) {
    Engine.DefaultSize = Format->FontHeight;
    Engine.DefaultBorderWidth = Format->FontBorder;
    Engine.DefaultShadowWidth = Format->FontShadow;
    Engine.ViewWidth = Format->Width;
    Engine.ViewHeight = Format->Height;
    Engine.LineSpacing = Format->LineSpace;
  }
}

void TVellNewHistory::EndCapture(const std::string& box) {
  // Only the box that began the capture ends it. Clearing PendPage consumes the pending page.
  if (PendPage.empty() || box != PendBox) return;
  if (!LayoutMode()) {
    THistoryOldData d;
    std::string nearest;
    for (auto it = Entries.rbegin(); it != Entries.rend(); ++it)
      if (!it->PageName.empty()) {
        nearest = it->PageName;
        break;
      }
    // A name is stored only when it differs, case-insensitively, from the nearest earlier one.
    if (Entries.empty() || !AnsiSameText(nearest, PendPage)) d.PageName = PendPage;
    d.ComIndex = PendCom;
    d.PageIndex = PendPageIndex;
    d.Width = PendWidth;
    d.Height = PendHeight;
    Entries.push_back(std::move(d));
    if (MaxCount > 0 && static_cast<size_t>(MaxCount) < Entries.size()) {
      // Drop the oldest entries at once; the first kept one inherits the nearest name.
      const size_t drop = Entries.size() - static_cast<size_t>(MaxCount);
      std::string name;
      // Scans entries 0 to drop inclusive. For example, with MaxCount 3 and 5 entries, drop is 2
      // and the scan covers entries 0, 1 and 2, so the new first entry keeps its own name or
      // inherits the latest dropped one.
      for (size_t i = 0; i <= drop; ++i)
        if (!Entries[i].PageName.empty()) name = Entries[i].PageName;
      Entries.erase(Entries.begin(), Entries.begin() + static_cast<std::ptrdiff_t>(drop));
      if (Entries[0].PageName.empty()) Entries[0].PageName = name;
    }
    PendPage.clear();
    return;
  }
  if (!PageExists(PendPage)) {
    PendPage.clear();
    return;
  }
  // The page file is read again only when the page changes.
  if (!page_ || !AnsiSameText(page_name_, PendPage)) {
    ForgetCommand();
    page_ = LoadPageFile(PendPage);
    if (!page_) {
      PendPage.clear();
      return;
    }
    page_name_ = PendPage;
  }
  if (PendCom < 0 || PendCom >= page_->Commands.Count() || page_->Commands[PendCom]->Kind() != ckTextIns) return;
  // The insertion text is reloaded only when the command changes.
  if (cached_com_ != PendCom) {
    LoadInsertionText(*page_, PendCom, Engine);
    cached_com_ = PendCom;
  }
  // Variables and the picture loader come from the registry at every capture.
  Engine.Vars = TextHistoryFormats().Vars;
  Engine.ImageLoader = TextHistoryFormats().ImageLoader;
  int32_t from = 0, to = 0;
  if (StoredRange(Engine, PendFirst, PendLast, from, to)) {
    const int32_t before = Engine.Count();
    Engine.ExpandedValues = PendVarText.empty() ? std::vector<std::string>() : SplitTextLines(PendVarText);
    Engine.ExpandVars(from, to, true);
    // Expansion changes the glyph count, so to is moved by the growth. For example, from 2 to 10
    // with 5 glyphs added gives a to of 15.
    to += Engine.Count() - before;
    std::vector<std::unique_ptr<TWdPage>> temp;
    Engine.Layout(temp, from, to);
    for (auto& tp : temp) {
      // Each block's height includes the line spacing, clamped to the int range.
      const int64_t h64 = int64_t(tp->Height) + Engine.LineSpacing;
      const int32_t h = static_cast<int32_t>(std::clamp<int64_t>(h64, 0, INT32_MAX));
      // Blocks store stored positions, not glyph indexes, because indexes change with expansion.
      const int32_t f = StoredOf(Engine, tp->FirstGlyph());
      const int32_t l = StoredOf(Engine, tp->LastGlyph());
      // A new history page starts when this block would pass the view height.
      if (Pages.empty() || int64_t(Engine.ViewHeight) < int64_t(h) + Pages.back()->TotalHeight)
        Pages.push_back(std::make_unique<TVellHistData>());
      TVellHistData& hp = *Pages.back();
      const std::string nearest = hp.NameAt(hp.Count() - 1);
      // The first block of each history page is always named. Later blocks are named only when the
      // page changes.
      hp.Add(hp.Count() > 0 && AnsiSameText(nearest, PendPage) ? std::string() : PendPage, PendCom, PendVarText, h, l, f);
    }
    temp.clear();
    // Collapsing undoes the expansion, so the cached text can serve the next capture of the same
    // command.
    Engine.CollapseVars(from, to);
    Engine.ExpandedValues.clear();
  }
  // Trims the oldest history pages beyond MaxCount.
  if (MaxCount > 0 && static_cast<size_t>(MaxCount) < Pages.size())
    Pages.erase(Pages.begin(), Pages.begin() + static_cast<std::ptrdiff_t>(Pages.size() - static_cast<size_t>(MaxCount)));
  PendPage.clear();
}

void TVellNewHistory::ClearHistory() {
  Pages.clear();
  Entries.clear();
  PendPage.clear();
  PendVarText.clear();
  ForgetCommand();
}

int32_t TVellNewHistory::SelectBlocks(int32_t start, int32_t count, TVellHistData& target) const {
  target.Clear();
  if (Pages.empty()) return 0;
  const int64_t s = start, e = int64_t(start) + count;
  // The first page and block: the first whose end passes start.
  size_t fp = 0;
  int64_t sum = 0;
  while (fp < Pages.size() && sum + Pages[fp]->TotalHeight <= s) sum += Pages[fp++]->TotalHeight;
  if (fp >= Pages.size()) return 0;
  const TVellHistData& first = *Pages[fp];
  int32_t fb = 0;
  int64_t bsum = sum;
  // The page's last block is kept even when it ends before start.
  while (fb < first.Count() - 1 && bsum + first.Blocks[static_cast<size_t>(fb)].Height <= s)
    bsum += first.Blocks[static_cast<size_t>(fb++)].Height;
  // Continuing the example with blocks of 100 and 100, bsum becomes 400 and the offset is -50.
  const int32_t offset = static_cast<int32_t>(std::clamp<int64_t>(bsum - s, INT32_MIN, 0));
  // The last page: the one before the first that starts at or past the end.
  size_t lp = fp;
  int64_t run = sum + first.TotalHeight;
  // Adds pages until the running end reaches start + count.
  for (size_t p = fp + 1; p < Pages.size(); ++p) {
    if (run >= e) break;
    run += Pages[p]->TotalHeight;
    lp = p;
  }
  int64_t lstart = run - Pages[lp]->TotalHeight;
  const TVellHistData& last = *Pages[lp];
  int32_t lb = last.Count() - 1;
  // The last block is the first one whose end reaches start + count; if none does, it is the
  // page's final block.
  for (int32_t b = 0; b < last.Count(); ++b) {
    lstart += last.Blocks[static_cast<size_t>(b)].Height;
    if (lstart >= e) {
      lb = b;
      break;
    }
  }
  std::string prev;
  for (size_t p = fp; p <= lp; ++p) {
    const TVellHistData& hp = *Pages[p];
    const int32_t b0 = p == fp ? fb : 0, b1 = p == lp ? lb : hp.Count() - 1;
    for (int32_t b = b0; b <= b1; ++b) {
      const TVellHistData::TBlock& bl = hp.Blocks[static_cast<size_t>(b)];
      const std::string name = hp.NameAt(b);
      // Names are compressed again across page boundaries, so the target names only changes of
      // page.
      target.Add(!prev.empty() && AnsiSameText(name, prev) ? std::string() : name, bl.ComIndex, bl.VarText, bl.Height,
                 bl.Last, bl.First);
      prev = name;
    }
  }
  return offset;
}

void TVellNewHistory::Recall(int32_t start, int32_t count, TVellNewMesData& target, int32_t& offset) const {
  offset = 0;
  if (!LayoutMode()) {
    target.Messages.clear();
    std::string name;
    const int64_t end = int64_t(start) + count;
    // Scans from entry 0 so that entries at or after start inherit the name of earlier ones. The
    // end is computed in 64 bits.
    for (int64_t i = 0; i < end && i < static_cast<int64_t>(Entries.size()); ++i) {
      const THistoryOldData& d = Entries[static_cast<size_t>(i)];
      if (!d.PageName.empty()) name = d.PageName;
      if (i >= start) target.AddMessage(name, d.ComIndex, d.Width, d.Height, d.PageIndex);
    }
    return;
  }
  offset = SelectBlocks(start, count, target.Hist);
}

void TVellNewHistory::Save(TStream& s) const { SaveRecord(s, *this); }

void TVellNewHistory::Load(TStream& s, int32_t r) {
  // Clears first because the reader fills a cleared record.
  ClearHistory();
  LoadRecord(s, r, *this);
}

// ---------------------------------------------------------------- formats

TVellHistoryFormat::TVellHistoryFormat(std::string name) : Name(std::move(name)), History(this) {}

// Starts with only the unnamed default format.
TVellHistoryFormatManager::TVellHistoryFormatManager() { ResetFormats(); }

TVellHistoryFormat* TVellHistoryFormatManager::FindFormat(const std::string& name) const {
  // Name matching is exact, and the first match is returned.
  for (const auto& f : formats_)
    if (f->Name == name) return f.get();
  return nullptr;
}

TVellHistoryFormat* TVellHistoryFormatManager::RegisterFormat(const std::string& name) {
  // Registering an existing name returns the existing format rather than adding a duplicate.
  if (TVellHistoryFormat* f = FindFormat(name)) return f;
  formats_.push_back(std::make_unique<TVellHistoryFormat>(name));
  return formats_.back().get();
}

void TVellHistoryFormatManager::ResetFormats() {
  formats_.clear();
  RegisterFormat(std::string());
}

void TVellHistoryFormatManager::BeginCapture(const THistoryCapture& c) {
  // Each format's history captures the same page, each in its own mode.
  for (auto& f : formats_) f->History.BeginCapture(c);
}

void TVellHistoryFormatManager::EndCapture(const std::string& box) {
  for (auto& f : formats_) f->History.EndCapture(box);
}

void TVellHistoryFormatManager::ClearHistories() {
  for (auto& f : formats_) f->History.ClearHistory();
}

void TVellHistoryFormatManager::SaveFormats(TStream& s) const {
  TArchiveWriter a(s, kHistoryRevision);
  TransferFormats(a, const_cast<std::vector<std::unique_ptr<TVellHistoryFormat>>&>(formats_));
}

void TVellHistoryFormatManager::LoadFormats(TStream& s, int32_t revision) {
  // Read everything first: a damaged record leaves the formats in force untouched.
  std::vector<std::unique_ptr<TVellHistoryFormat>> read;
  TArchiveReader a(s, revision);
  TransferFormats(a, read);
  formats_ = std::move(read);
  // Every registry holds the default format.
  if (!FindFormat(std::string())) formats_.insert(formats_.begin(), std::make_unique<TVellHistoryFormat>(std::string()));
}

void TVellHistoryFormatManager::LoadOldHistory(TStream& s, int32_t revision) {
  // Reads into a fresh default format before replacing the list, so the current formats stay if
  // reading throws.
  auto f = std::make_unique<TVellHistoryFormat>(std::string());
  f->History.Load(s, revision);
  formats_.clear();
  formats_.push_back(std::move(f));
}

TVellHistoryFormatManager& TextHistoryFormats() { return Session().Histories.Ensure(); }

}  // namespace vell
