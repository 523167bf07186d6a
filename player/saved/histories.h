// The message history: named formats, each with a history of the pages read in message boxes
// (list mode: one entry per page; layout mode: pages laid out at the format's size into blocks
// of known pixel height), recall of a part of it into a message box, and the message data a
// box produces its pages from. Texts are never copied: items name the scenario page, the
// position of the text insertion in it and the glyph range, and the text is read again.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/archiver.h"
#include "player/text/rkwords.h"

namespace vell {

class TStream;
class TPage;
class TParamCollection;

// The revision the writers produce (the saved game's).
constexpr int32_t kHistoryRevision = 145;

// Splits text into lines at CR, LF or CR LF (Shift-JIS aware).
std::vector<std::string> SplitTextLines(const std::string& text);
// Loads the tagged text of the text insertion at index com of the page into the engine;
// false when the index is outside the page or names another command.
bool LoadInsertionText(TPage& page, int32_t com, TRkWord& engine);
// The variable text of the glyphs [from, to] of an engine: "expression=value" lines for each
// expanded placeholder (each expression once), line breaks in values as byte 1.
std::string VariableText(const TRkWord& engine, int32_t from, int32_t to);
// Moves every row (with its indentation spaces and floats) of one page into another, each
// moved down by dy; returns the bottom of the last moved row, or -1 when there was none.
int32_t MoveRows(TWdPage& from, TWdPage& to, int32_t dy);

// One list-mode entry.
struct THistoryOldData {
  std::string PageName;  // empty: the nearest earlier entry's
  int32_t ComIndex = 0, PageIndex = 0, Width = 0, Height = 0;
};

// A group of blocks: one layout-mode history page, or the history data of a message box.
class TVellHistData {
 public:
  struct TBlock {
    std::string PageName;  // empty: the nearest earlier block's
    int32_t ComIndex = 0, First = 0, Last = -1, Height = 0;
    std::string VarText;
  };
  int32_t Count() const { return static_cast<int32_t>(Blocks.size()); }
  void Clear();
  void Add(const std::string& page, int32_t com, const std::string& var_text, int32_t height, int32_t last, int32_t first);
  // The page name of block i, resolved to the nearest earlier one.
  std::string NameAt(int32_t i) const;
  void Save(TStream& s) const;
  void Load(TStream& s, int32_t revision);

  std::vector<TBlock> Blocks;
  int32_t TotalHeight = 0;
};

// What a message box shows: one insertion's text or recalled history, with a small cache of
// texts read again.
class TVellNewMesData {
 public:
  struct TMessage {
    std::string PageName;
    int32_t ComIndex = 0, PageIndex = -1, Width = 0, Height = 0;
  };
  TVellNewMesData();
  ~TVellNewMesData();
  bool IsEmpty() const { return Hist.Count() == 0 && Messages.empty(); }
  void AddMessage(const std::string& page, int32_t com, int32_t width, int32_t height, int32_t page_index);
  // Fills the (empty) page list through the engine.
  void ProducePages(TRkWord& e, std::vector<std::unique_ptr<TWdPage>>& pages, bool in_history, bool stack_by_text,
                    int32_t offset);
  // The engine holding the text of the insertion at (page, com), or none.
  TRkWord* CachedText(const std::string& page, int32_t com);
  // Empties the text cache (pages changed on disk, tests).
  void ForgetCache();
  void Save(TStream& s) const;
  void Load(TStream& s, int32_t revision);

  TVellHistData Hist;
  std::vector<TMessage> Messages;

 private:
  void ProduceFromMessages(TRkWord& e, std::vector<std::unique_ptr<TWdPage>>& pages, bool stack_by_text);
  struct TCacheWord {
    int32_t ComIndex;
    std::unique_ptr<TRkWord> Word;
  };
  struct TCachePage {
    std::string Name;
    std::unique_ptr<TPage> Page;
    std::list<TCacheWord> Words;
  };
  std::list<TCachePage> cache_;
};

class TVellHistoryFormat;

// What a box tells the history when one of its pages becomes current.
struct THistoryCapture {
  std::string Box;
  int32_t BoxWidth = 0, BoxHeight = 0;
  std::string PageName, VarText;
  int32_t PageIndex = 0, First = 0, Last = -1, ComIndex = 0;
};

class TVellNewHistory {
 public:
  explicit TVellNewHistory(TVellHistoryFormat* format);
  ~TVellNewHistory();
  bool LayoutMode() const { return Engine.ViewWidth > 0; }
  // Pixels of the strip in layout mode, entries in list mode.
  int32_t HistoryLength() const;
  void BeginCapture(const THistoryCapture& c);
  void EndCapture(const std::string& box);
  void ClearHistory();
  // Shows [start, start + count) in the target: list mode fills its message list, layout mode
  // its history data and sets offset. The caller limits start and count.
  void Recall(int32_t start, int32_t count, TVellNewMesData& target, int32_t& offset) const;
  // The blocks covering pixels [start, start + count) of the strip; returns the offset.
  int32_t SelectBlocks(int32_t start, int32_t count, TVellHistData& target) const;
  void Save(TStream& s) const;
  void Load(TStream& s, int32_t revision);

  TVellHistoryFormat* Format;
  TRkWord Engine;
  std::vector<std::unique_ptr<TVellHistData>> Pages;
  int32_t PendWidth = 0, PendHeight = 0, PendPageIndex = 0;
  std::vector<THistoryOldData> Entries;
  std::string PendBox, PendPage;
  int32_t PendCom = 0, PendFirst = 0, PendLast = -1;
  std::string PendVarText;
  int32_t MaxCount = 0;

 private:
  void ForgetCommand();
  std::unique_ptr<TPage> page_;  // the page of the cached command
  std::string page_name_;
  int32_t cached_com_ = -1;
};

class TVellHistoryFormat {
 public:
  TVellHistoryFormat() : TVellHistoryFormat(std::string()) {}
  explicit TVellHistoryFormat(std::string name);
  std::string Name;
  int32_t FontHeight = 0, FontBorder = 0, FontShadow = 0, Width = 0, Height = 0, LineSpace = 0;
  TVellNewHistory History;
};

class TVellHistoryFormatManager {
 public:
  TVellHistoryFormatManager();
  TVellHistoryFormat* FindFormat(const std::string& name) const;
  TVellHistoryFormat* RegisterFormat(const std::string& name);
  TVellHistoryFormat* DefaultFormat() const { return FindFormat(std::string()); }
  void ResetFormats();
  void BeginCapture(const THistoryCapture& c);
  void EndCapture(const std::string& box);
  void ClearHistories();
  void SaveFormats(TStream& s) const;
  void LoadFormats(TStream& s, int32_t revision);
  // Saved games below revision 135: the formats are reset and one history record is read into
  // the default format's history.
  void LoadOldHistory(TStream& s, int32_t revision);
  int32_t Count() const { return static_cast<int32_t>(formats_.size()); }
  TVellHistoryFormat* At(int32_t i) const { return formats_[static_cast<size_t>(i)].get(); }
  // Variables for expanding placeholders of captured pages (none: they stay empty).
  TParamCollection* Vars = nullptr;
  // The loader of inline pictures for laying captured pages out (none: pictures are 0 x 0 and
  // rows they would make taller are measured without them).
  std::function<bool(const std::string& name, std::vector<TWdImgFrame>& frames)> ImageLoader;

 private:
  std::vector<std::unique_ptr<TVellHistoryFormat>> formats_;
};

// The process's registry ("TextHistoryFormats").
TVellHistoryFormatManager& TextHistoryFormats();

// ---------------------------------------------------------------- stored forms
// One transfer function per record (see common/archiver.h): the same lines load, save and
// pass over the histories of a saved game. Readers start from a cleared record.

// Smallest stored sizes, for checking counts against the bytes left.
constexpr int64_t kHistMinEntry = 4 + 16;   // name count + four integers
constexpr int64_t kHistMinBlock = 4 + 16;   // name count + four integers
constexpr int64_t kHistMinGroup = 4 + 4;    // block count + total height
constexpr int64_t kHistMinFormat = 4 + 24;  // name count + six integers
constexpr int64_t kHistMinMessage = 4 + 4 + 4 + 8;

template <class A>
void Transfer(A& a, TVellHistData& d) {
  a.List(d.Blocks, kHistMinBlock, [&a](TVellHistData::TBlock& b) {
    a.Str(b.PageName);
    a.I32(b.ComIndex);
    a.I32(b.First);
    a.I32(b.Last);
    a.I32(b.Height);
    a.Str(b.VarText, /*since=*/124);
  });
  a.I32(d.TotalHeight);
}

// Entries of a page read in a box (list entries, a box's messages) stored column by column:
// the names, the command indexes, the page indexes, the sizes.
template <class A, class T>
void TransferColumns(A& a, std::vector<T>& v, int32_t n) {
  a.Column(v, n, [&a](T& e) { a.Str(e.PageName); });
  a.Column(v, n, [&a](T& e) { a.I32(e.ComIndex); });
  a.Column(v, n, [&a](T& e) { a.I32(e.PageIndex); });
  a.Column(v, n, [&a](T& e) {
    a.I32(e.Width);
    a.I32(e.Height);
  });
}

// The messages by columns, then (from 113) the history data. The text cache is not stored.
template <class A>
void Transfer(A& a, TVellNewMesData& m) {
  TransferColumns(a, m.Messages, a.Count(static_cast<int32_t>(m.Messages.size()), kHistMinMessage));
  if (a.Has(113)) Transfer(a, m.Hist);
}

// Below 113: an unused text first and the list entries column by column, no layout part.
template <class A>
void Transfer(A& a, TVellNewHistory& h) {
  std::string unused;
  a.Str(unused, 0, /*until=*/113);
  const int32_t n = a.Count(static_cast<int32_t>(h.Entries.size()), kHistMinEntry);
  if (a.Has(113)) {
    a.Column(h.Entries, n, [&a](THistoryOldData& d) {
      a.Str(d.PageName);
      a.I32(d.ComIndex);
      a.I32(d.PageIndex);
      a.I32(d.Width);
      a.I32(d.Height);
    });
  } else {
    TransferColumns(a, h.Entries, n);
  }
  a.Str(h.PendPage);
  a.I32(h.PendCom);
  a.I32(h.PendPageIndex);
  a.I32(h.PendWidth);
  a.I32(h.PendHeight);
  a.Str(h.PendBox);
  a.I32(h.MaxCount, 113);
  for (int32_t* v : {&h.Engine.DefaultSize, &h.Engine.DefaultBorderWidth, &h.Engine.DefaultShadowWidth,
                     &h.Engine.ViewWidth, &h.Engine.ViewHeight, &h.Engine.LineSpacing})
    a.I32(*v, 113);
  a.I32(h.PendFirst, 113);
  a.I32(h.PendLast, 113);
  if (a.Has(113)) a.Owned(h.Pages, kHistMinGroup, [&a](TVellHistData& d) { Transfer(a, d); });
  a.Str(h.PendVarText, 124);
}

template <class A>
void Transfer(A& a, TVellHistoryFormat& f) {
  a.Str(f.Name);
  for (int32_t* v : {&f.FontHeight, &f.FontBorder, &f.FontShadow, &f.Width, &f.Height, &f.LineSpace}) a.I32(*v);
  Transfer(a, f.History);
}

// The formats part of a saved game (from 135 on).
template <class A>
void TransferFormats(A& a, std::vector<std::unique_ptr<TVellHistoryFormat>>& formats) {
  a.Owned(formats, kHistMinFormat, [&a](TVellHistoryFormat& f) { Transfer(a, f); });
}

}  // namespace vell
