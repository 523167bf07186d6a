// Tagged text: the text object TRkWord turns text in a small HTML-like tag language into a flat
// list of glyphs that carry interned decorations, lays the glyphs out into pages of rows,
// renders them into off-screen surfaces and reveals them glyph by glyph. TRkLabelList renders
// one-line captions without tags.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/dibx.h"
#include "common/rects.h"
#include "player/core/session.h"

namespace vell {

class TStream;
class TParamCollection;
class TVellParser;
class TRkWord;
class TWdRow;
class TWdPage;
class TFontPixelManager;
class TQuilCollection;

// Kind codes of the stored glyph list.
enum : uint8_t {
  WK_CHAR = 1, WK_ALIGN = 2, WK_RETURN = 3, WK_INDENT = 4, WK_UNDENT = 5, WK_EVENT = 6,
  WK_VAR = 7, WK_IMG = 9, WK_HISTCHAR = 10,
  // Kinds that expansion and layout add (never stored).
  WK_VARCHAR = 101, WK_VARRETURN = 102, WK_SPACE = 103,
};

enum : int32_t { AL_NONE = 0, AL_LEFT = 1, AL_RIGHT = 2, AL_CENTER = 3, AL_TOP = 4, AL_BOTTOM = 5 };

// The revision the writer produces.
constexpr int32_t kRkWordRevision = 102;

// ------------------------------------------------------------------ decorations

struct TDecorate {
  int32_t UseCount = 0;
  int32_t Color = -1, BorderColor = -1, ShadowColor = -1;
  int32_t Size = 0;
  uint8_t Style = 0;  // FS_* flags
  std::string FontName;
  uint8_t NoBreak = 0;
  std::string Ruby;
  int32_t BorderWidth = -1, ShadowWidth = -1;
  // Equal in every field but the use count.
  bool SameLook(const TDecorate& o) const;
};

class TDecorateList {
 public:
  // An equal record with its use count raised, or a new one with use count 1.
  TDecorate* Intern(const TDecorate& look);
  // Lowers the count; frees the record at 0.
  void Release(TDecorate* d);
  // Re-interns `old` (held once by the caller) as `look`; a record used only by the caller is
  // changed in place.
  TDecorate* Change(TDecorate* old, const TDecorate& look);
  // Appends a record as stored (loading), not interned.
  TDecorate* Append(const TDecorate& record);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TDecorate* At(int32_t i) const;
  int32_t IndexOf(const TDecorate* d) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TDecorate>> items_;
};

// ------------------------------------------------------------------ tags

struct TTagAttr {
  std::string Name, Value;
};

struct TTag {
  std::string Text;  // "<", the name, ">" or the whole token
  std::vector<TTagAttr> Attrs;
  std::string Name() const { return Attrs.empty() ? std::string() : Attrs[0].Name; }
  // Case-insensitive lookup of attributes after the tag name; nullptr when absent.
  const TTagAttr* Find(const std::string& name) const;
  std::string Str(const std::string& name, const std::string& def) const;
  int32_t Int(const std::string& name, int32_t def) const;
  int32_t Color(const std::string& name, int32_t def) const;
};

// Tag numbers: 0 text, 1 unrecognised, 2 A .. 29 HISTCHAR.
enum : int32_t {
  TG_TEXT = 0, TG_UNKNOWN, TG_A, TG_A_END, TG_B, TG_B_END, TG_FONT, TG_FONT_END, TG_I, TG_I_END,
  TG_S, TG_S_END, TG_U, TG_U_END, TG_NOBR, TG_NOBR_END, TG_RUBY, TG_RUBY_END, TG_DIV, TG_DIV_END,
  TG_INDENT, TG_UNDENT, TG_BR, TG_CLEAR, TG_EVENT, TG_WAIT, TG_WAIT_END, TG_VAR, TG_IMG, TG_HISTCHAR
};

// Cuts the joined text into tokens (tags, text runs, whole comment/script/style blocks).
std::vector<std::string> TokenizeText(const std::string& text);
// Parses one token; TG_* of the tag.
int32_t ParseTag(const std::string& token, TTag& tag);
// Link targets and event texts: \" and \\ lose the backslash, \n becomes CR LF.
std::string UnescapeTagText(const std::string& s);

template <class T>
class TStackOf {
 public:
  explicit TStackOf(T def = T()) : def_(def) {}
  void Push(const T& v) { items_.push_back(v); }
  void Pop() { if (!items_.empty()) items_.pop_back(); }
  const T& Top() const { return items_.empty() ? def_ : items_.back(); }
  void SetDefault(const T& v) { def_ = v; }
  size_t Size() const { return items_.size(); }

 private:
  T def_;
  std::vector<T> items_;
};
using TIntStack = TStackOf<int32_t>;
using TStrStack = TStackOf<std::string>;
using TAlignStack = TStackOf<int32_t>;

struct TTagValList {
  TIntStack Size{0}, Color{-1}, BorderColor{-1}, ShadowColor{-1}, Delay{0}, BorderWidth{-1},
      ShadowWidth{-1};
  TStrStack FontName{std::string()};
  TAlignStack Align{AL_LEFT};
  uint8_t Style = 0;
  uint8_t NoBreak = 0;
  std::string Ruby, Link;
};

// ------------------------------------------------------------------ glyphs

class TWdGlyph {
 public:
  virtual ~TWdGlyph() = default;
  virtual uint8_t Kind() const = 0;
  // 1 for the kinds the stored list holds, 0 for what expansion and layout add.
  virtual int32_t StoredWeight() const { return 1; }
  // Alignment for layout: 1/2 float left/right; images report their vertical alignment.
  virtual int32_t GlyphAlign() const { return AL_NONE; }
  virtual bool Visible() const { return false; }
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  TWdRow* Row = nullptr;
  TRkWord* Owner = nullptr;
};

class TWdReal : public TWdGlyph {
 public:
  bool Visible() const override { return true; }
  std::string Link;
  int32_t Delay = 0;
  int32_t Opacity = 255;
  bool Fading = false;
  TDecorate* Decor = nullptr;  // characters, images and placeholders
};

class TWdChar : public TWdReal {
 public:
  uint8_t Kind() const override { return WK_CHAR; }
  uint16_t Code = 0;
  TRect Drawn{};  // what rendering drew, in surface coordinates
  bool Hover = false;
  std::string Text() const;
};

class TWdVarChar : public TWdChar {
 public:
  uint8_t Kind() const override { return WK_VARCHAR; }
  int32_t StoredWeight() const override { return 0; }
};

class TWdSpace : public TWdGlyph {
 public:
  uint8_t Kind() const override { return WK_SPACE; }
  int32_t StoredWeight() const override { return 0; }
};

// An inline picture: frames come from the object's image loader.
struct TWdImgFrame {
  std::shared_ptr<TCustomDIBX> Surface;
  std::shared_ptr<TCustomDIBX> Mask;
  int32_t Delay = 100;
};

class TWdImg : public TWdReal {
 public:
  uint8_t Kind() const override { return WK_IMG; }
  int32_t GlyphAlign() const override { return ImgAlign; }
  std::string Name;
  int32_t ImgAlign = AL_BOTTOM;
  std::vector<TWdImgFrame> Frames;  // not shared by copies
  bool Loaded = false;
  int32_t Frame = 0, FrameClock = 0;
  bool Animated() const { return Frames.size() > 1; }
};

class TWdOpeReturn : public TWdGlyph {
 public:
  uint8_t Kind() const override { return WK_RETURN; }
  bool PageBreak = false;
};

class TWdVarReturn : public TWdOpeReturn {
 public:
  uint8_t Kind() const override { return WK_VARRETURN; }
  int32_t StoredWeight() const override { return 0; }
};

class TWdOpeAlign : public TWdGlyph {
 public:
  uint8_t Kind() const override { return WK_ALIGN; }
  int32_t Align = AL_LEFT;
};

class TWdOpeIndent : public TWdGlyph {
 public:
  uint8_t Kind() const override { return WK_INDENT; }
};

class TWdOpeUndent : public TWdGlyph {
 public:
  uint8_t Kind() const override { return WK_UNDENT; }
};

class TWdOpeEvent : public TWdGlyph {
 public:
  uint8_t Kind() const override { return WK_EVENT; }
  std::string Text;
  bool End = false;
  int32_t Delay = 0;
};

class TWdOpeVar : public TWdGlyph {
 public:
  TWdOpeVar();
  ~TWdOpeVar() override;
  uint8_t Kind() const override { return WK_VAR; }
  std::string Expr;
  std::shared_ptr<TVellParser> Compiled;  // placeholders of older stored lists
  TDecorate* Decor = nullptr;
  int32_t Delay = 0;
  std::string Link;
  std::vector<TWdGlyph*> Inserted;  // what expansion put after it
};

class TWdOpeHistChar : public TWdOpeVar {
 public:
  uint8_t Kind() const override { return WK_HISTCHAR; }
};

// ------------------------------------------------------------------ rows and pages

class TWdRow {
 public:
  std::vector<TWdGlyph*> Glyphs;
  int32_t Align = AL_LEFT;
  int32_t Left = 0, Right = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  TWdPage* Page = nullptr;
};

// Rectangles taken by floating glyphs.
class TWdClipList {
 public:
  void Add(bool right_side, const TRect& r) { items_.push_back({right_side, r}); }
  // The row bounds at height y within 0..width.
  void Bounds(int32_t y, int32_t width, int32_t& left, int32_t& right) const;
  void Clear() { items_.clear(); }

 private:
  struct Item {
    bool right;
    TRect r;
  };
  std::vector<Item> items_;
};

class TWdPage {
 public:
  std::vector<std::unique_ptr<TWdRow>> Rows;
  std::vector<std::unique_ptr<TWdSpace>> Spaces;  // indentation, owned here
  std::vector<TWdGlyph*> Floats;
  TRkWord* Owner = nullptr;
  int32_t Height = 0;
  // Reveal state.
  int32_t CurRow = 0, CurGlyph = 0;
  int32_t Wait = 0;
  int32_t FrameSkip = 1;
  int32_t FadeAcc = 0;
  std::vector<TWdReal*> FadingList;
  std::vector<TWdImg*> AnimList;
  std::string PendingEvents;
  bool Started = false;
  bool Finished = false;
  bool StoppedAtEvent = false;
  int32_t ScrollY = 0;

  void SavePageState(TStream& s);
  void LoadPageState(TStream& s);
  void ResetReveal();
  bool AllRevealed() const;
  TWdGlyph* FirstGlyph() const;
  TWdGlyph* LastGlyph() const;
};

// ------------------------------------------------------------------ the text object

class TRkWord {
 public:
  TRkWord();
  ~TRkWord();
  TRkWord(const TRkWord&) = delete;
  TRkWord& operator=(const TRkWord&) = delete;

  // Settings (stored in this order by SaveSettings).
  int32_t ViewX = 0, ViewY = 0;
  int32_t DefaultSize = 12;
  std::string DefaultFont;  // "ＭＳ ゴシック"
  int32_t DefaultColor = 0;
  int32_t ViewHeight = 0, ViewWidth = 0;
  int32_t Quality = 3;
  int32_t LineSpacing = 0;
  uint8_t Paging = 1;
  int32_t LinkColor = 16711680, HoverColor = 32768;
  int32_t FadeTime = 1;
  int32_t DefaultBorderColor = 8421504;
  int32_t Opacity = 255;
  uint8_t Paused = 0;
  int32_t CaretX = 0, CaretY = 0, CaretHeight = 0;
  int32_t Speed = 0;
  uint8_t EventsOn = 0;
  int32_t DefaultShadowColor = 0, DefaultBorderWidth = 0, DefaultShadowWidth = 0;
  // Half-width characters advance by the face's own advance (with kerning) instead of a square
  // cell; full-width ones keep theirs (translated games; not part of the stored settings).
  bool Proportional = Session().ProportionalText;  // the game's setting, before any text object exists

  // Owner hooks: variables for expansion and "@TextDelay" (none: no expansion, delay 0), the
  // event callback, and the loader of inline pictures (none or false: a 0 x 0 picture).
  TParamCollection* Vars = nullptr;
  std::function<void(const std::string&)> OnEvent;
  std::function<bool(const std::string& name, std::vector<TWdImgFrame>& frames)> ImageLoader;
  // The cache drawing characters (none: the process's).
  TFontPixelManager* Pixels = nullptr;

  // ---- glyph list
  void SetText(const std::vector<std::string>& lines);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(glyphs_.size()); }
  TWdGlyph* Glyph(int32_t i) const;
  void Insert(int32_t i, std::unique_ptr<TWdGlyph> g);
  void Delete(int32_t i);
  int32_t IndexOf(const TWdGlyph* g) const;
  void AppendCopies(const TRkWord& other, int32_t from, int32_t to);
  int32_t StoredPosition(const TWdGlyph* g) const;
  int32_t GlyphAtStoredPosition(int32_t p) const;
  TDecorateList& Decorations() { return decos_; }
  const TDecorateList& Decorations() const { return decos_; }

  // ---- variables
  std::vector<std::string> ExpandedValues;  // "name=value" lines
  void ExpandVars(int32_t from, int32_t to, bool in_history);
  void CollapseVars(int32_t from, int32_t to);

  // ---- stored forms
  void SaveSettings(TStream& s) const;
  void LoadSettings(TStream& s, int32_t revision);
  void LoadGlyphs(TStream& s);
  // Writes the glyph list (current revision) with the decorations it uses.
  void SaveGlyphs(TStream& s) const;

  // ---- layout, rendering, reveal
  void Layout(std::vector<std::unique_ptr<TWdPage>>& pages, int32_t from, int32_t to);
  void RenderPage(TWdPage& page);
  // Blends one glyph from the surfaces into dest, the view's top-left at (dx, dy).
  void DrawGlyph(TWdGlyph& g, TCustomDIBX& dest, int32_t dx, int32_t dy);
  // Every visible glyph of the page with an opacity above 0.
  void DrawPage(TWdPage& page, TCustomDIBX& dest, int32_t dx, int32_t dy);
  // The current frame of every picture of the page copied into a colour and mask pair that is
  // kept as one picture (captions): the frame's pixels, and its coverage into the mask (its own
  // mask, else opaque wherever it is not the transparent value). Frames of another depth than
  // colour are converted.
  void KeepPictures(TWdPage& page, TCustomDIBX& colour, TCustomDIBX& mask);
  // The whole page shown at once: every glyph at full opacity, no events pending, and the
  // animated pictures on the list RevealStep advances.
  void RevealAll(TWdPage& page);
  bool RevealStep(TWdPage& page, int32_t elapsed, std::string& revealed);
  bool HasMore(const TWdPage& page) const;
  void SetHover(TWdPage& page, int32_t x, int32_t y);
  TWdGlyph* GlyphAt(TWdPage& page, int32_t x, int32_t y) const;
  // Cell size of a character with this decoration.
  void CellSize(const TDecorate* d, int32_t& w, int32_t& h) const;
  int32_t DefaultLineHeight() const;

  TDIBX& ColorSurface() { return color_; }
  TDIBX& MaskSurface() { return mask_; }
  TDIBX& WorkSurface() { return work_; }
  std::vector<TRect>& DirtyRects() { return dirty_; }
  // Colour depth of the surfaces RenderPage makes (the display's; 32 without one).
  int32_t SurfaceBits = 32;

 private:
  friend class TWdPage;
  void BuildGlyphs(const std::vector<std::string>& tokens);
  // Proportional widths of the half-width characters from..to, after their cells were measured.
  void ProportionalWidths(int32_t from, int32_t to);
  TDecorate* Decorate(const TTagValList& st);
  void RenderChar(TWdChar& c, TWdPage& page, TWdGlyph* prev, TWdGlyph* next);
  void RenderRuby(TWdChar& c, TWdPage& page);
  void RenderGlyph(TWdGlyph& g, TWdPage& page);
  // Where the picture's current frame lands in view coordinates (cut to the view) and the part
  // of the frame shown; nullptr when nothing of it is in view.
  const TWdImgFrame* PicturePlace(const TWdImg& m, TRect& vis, TRect& sr) const;
  TFontPixelManager& Fonts();
  void Redraw(TWdGlyph& g);
  int32_t CurrentDelay() const;
  std::vector<std::unique_ptr<TWdGlyph>> glyphs_;
  TDecorateList decos_;
  TDIBX color_, mask_, work_;
  std::vector<TRect> dirty_;
  TWdChar* hover_ = nullptr;
  TWdClipList floats_;
};

// ------------------------------------------------------------------ label renderer

class TRkLabelList;

class TRkLabelDIB {
 public:
  std::string Text;
  int32_t Width = 0, Height = 0;
  TDIBX Color, Mask;
  bool Rendered = false;
  TRkLabelList* Owner = nullptr;
  void Render();
  // Draws at (x, y) with the list's colours and opacity.
  void Draw(TCustomDIBX& dest, int32_t x, int32_t y);
};

class TRkLabelList {
 public:
  std::string FontName;
  int32_t FontHeight = 12;
  uint8_t Style = 0;
  int32_t BorderWidth = 0, ShadowWidth = 0;
  int32_t Color = 0, BorderColor = 8421504, ShadowColor = 0;
  int32_t Opacity = 255;
  int32_t Quality = 3;
  TFontPixelManager* Pixels = nullptr;

  TRkLabelDIB& Add(const std::string& text);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TRkLabelDIB& At(int32_t i) { return *items_[static_cast<size_t>(i)]; }
  void Clear() { items_.clear(); }
  // Forgets measured advances (after a font change) and re-measures every label.
  void Refresh();
  int32_t Advance(uint16_t code, bool last);
  int32_t LineHeight();
  TFontPixelManager& Fonts();

 private:
  friend class TRkLabelDIB;
  void Measure(TRkLabelDIB& l);
  std::vector<std::unique_ptr<TRkLabelDIB>> items_;
  std::vector<std::pair<uint16_t, std::pair<int32_t, int32_t>>> advances_;  // code -> (adv, -C)
  int32_t text_height_ = -1;
};

// Inline pictures from a loaded-image cache: the frames of the named file, each copied into
// surfaces of the text's own (the entry is released at once, so a reload of the cache never
// leaves the text with stale surfaces). False, with no frames, when the file does not exist or
// cannot be read (the picture is 0 x 0).
bool RkLoadPictureFrames(TQuilCollection& cache, const std::string& name, std::vector<TWdImgFrame>& frames);

// Whether a row may break between glyph p and the following glyph c.
bool RkBreakAllowed(const TWdGlyph* p, const TWdGlyph* c);
// Sizes beyond the rasteriser's reach and absurd border and shadow widths are bounded.
int32_t RkClampSize(int32_t size);
int32_t RkClampSpread(int32_t w);

// Characters of a Shift-JIS string as codes (lead * 256 + trail for double-byte ones).
std::vector<uint16_t> SjisCodes(const std::string& s);
std::string SjisCodeText(uint16_t code);

}  // namespace vell
