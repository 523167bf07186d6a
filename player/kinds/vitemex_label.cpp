#include "player/kinds/vitemex_label.h"

#include <algorithm>

#include "common/jconvert.h"
#include "common/vellbase.h"
#include "player/core/globals.h"
#include "player/core/trace.h"
#include "player/kinds/vitemex_inlineimages.h"
#include "player/saved/objstates.h"
#include "player/text/fontpixels.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

constexpr int32_t kMaxSide = 8192;  // a caption larger than this is cut

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
    if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < text.size()) cur.push_back(text[++i]);
  }
  lines.push_back(cur);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

TVellLabel::TVellLabel(TVellBaseList* owner) : TVellControl(owner), FontName(SJ("ＭＳ Ｐゴシック")) {}
TVellLabel::~TVellLabel() = default;

std::string TVellLabel::Text() const {
  std::string s;
  for (size_t i = 0; i < Lines.size(); ++i) {
    if (i) s += "\r\n";
    s += Lines[i];
  }
  return s;
}

void TVellLabel::SetText(const std::string& text) {
  Invalidate();
  Lines = SplitLines(text);
  Render();
}

bool TVellLabel::Tagged() const {
  for (const auto& l : Lines)
    for (size_t i = 0; i < l.size(); i += JCharSize(l, i))
      if (l[i] == '<') return true;
  return false;
}

void TVellLabel::Render() {
  Invalidate();
  page_.reset();
  word_.reset();
  if (Tagged()) RenderTagged();
  else RenderPlain();
  Width = text_width_;
  Height = text_height_;
  Invalidate();
}

// Each character advances by its glyph width plus its left offset plus its spacing; lines
// are aligned within the widest.
void TVellLabel::RenderPlain() {
  TFontPixelManager& fonts = FontPixels();
  const std::string face = FontName.empty() ? SJ("ＭＳ ゴシック") : FontName;
  const int32_t size = RkClampSize(FontHeight);
  const uint8_t style = static_cast<uint8_t>(FontStyle & 0x0F);
  struct Placed {
    TFontPixel* px;
    int32_t x, adv;
  };
  std::vector<std::vector<Placed>> rows;
  std::vector<int32_t> widths;
  int32_t line_height = size;
  for (const auto& line : Lines) {
    rows.emplace_back();
    int64_t x = 0;
    for (uint16_t code : SjisCodes(line)) {
      TFontPixel* px = nullptr;
      try {
        fonts.SetQuality(AntiAlias ? 3 : 0);
        px = fonts.GetPixel(code, face, style, size);
        line_height = std::max(line_height, fonts.Metrics().height);
      } catch (const std::exception&) {
        px = nullptr;
      }
      const int32_t adv = px ? px->Width + px->OffsetX + px->ExtraAdvance : 0;
      rows.back().push_back({px, static_cast<int32_t>(x), adv});
      x = std::min<int64_t>(x + adv, kMaxSide);
    }
    widths.push_back(static_cast<int32_t>(x));
  }
  text_width_ = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
  const int64_t h = Lines.empty() ? 0 : int64_t(Lines.size()) * line_height + int64_t(Lines.size() - 1) * LineSpace;
  text_height_ = static_cast<int32_t>(std::clamp<int64_t>(h, 0, kMaxSide));
  color_.SetSize(text_width_, text_height_, 32);
  mask_.SetSize(text_width_, text_height_, 8);
  color_.Clear(static_cast<uint32_t>(color_.ColourToPixel(FontColor)));
  mask_.Clear(0);
  for (size_t r = 0; r < rows.size(); ++r) {
    int32_t left = HAlign == 1 ? (text_width_ - widths[r]) / 2 : HAlign == 2 ? text_width_ - widths[r] : 0;
    // A damaged line spacing can put rows far outside the picture: those draw nothing.
    const int64_t top64 = int64_t(r) * (int64_t(line_height) + LineSpace);
    if (top64 >= text_height_ || top64 + line_height <= 0) continue;
    const int32_t top = static_cast<int32_t>(top64);
    for (const Placed& p : rows[r]) {
      if (!p.px) continue;
      fonts.DrawPixel(*p.px, color_, mask_, 0, 0, static_cast<uint32_t>(color_.ColourToPixel(FontColor)), true,
                      true, 0, 0, Bounds(left + p.x, top, p.adv, line_height));
    }
  }
}

// Tagged text: the engine lays the lines out without wrapping or paging and renders the page.
void TVellLabel::RenderTagged() {
  auto word = std::make_unique<TRkWord>();
  TRkWord& w = *word;
  w.DefaultFont = FontName.empty() ? SJ("ＭＳ ゴシック") : FontName;
  w.DefaultSize = FontHeight;
  w.DefaultColor = FontColor;
  w.LineSpacing = LineSpace;
  w.Quality = AntiAlias ? 3 : 0;
  w.Paging = 0;
  w.ViewWidth = 0;
  w.ViewHeight = 0;
  w.ImageLoader = LoadTextPicture;
  try {
    w.SetText(Lines);
  } catch (const std::exception& e) {
    // A link without a target: the glyphs before it are shown.
    Warn(std::string(), Format("caption \"%s\": %s", Name().c_str(), e.what()));
  }
  std::vector<std::unique_ptr<TWdPage>> pages;
  w.Layout(pages, 0, -1);
  w.ViewWidth = std::clamp(w.ViewWidth, 0, kMaxSide);
  int32_t height = 0;
  for (auto& p : pages) height = std::max(height, p->Height);
  text_width_ = w.ViewWidth;
  text_height_ = std::clamp(height, 0, kMaxSide);
  color_.SetSize(text_width_, text_height_, 32);
  mask_.SetSize(text_width_, text_height_, 8);
  color_.Clear(0);
  mask_.Clear(0);
  if (pages.empty() || text_width_ == 0 || text_height_ == 0) return;
  w.ViewHeight = text_height_;
  // Rows are aligned as the DIV tags say, within the widest row.
  page_ = std::move(pages[0]);
  word_ = std::move(word);
  word_->RenderPage(*page_);
  word_->RevealAll(*page_);
  last_clock_ = Session().GameClock;
  ComposeTagged();
  // Still pictures are kept in the surfaces: the engine is needed only to step animated ones.
  if (page_->AnimList.empty()) page_.reset(), word_.reset();
}

void TVellLabel::ComposeTagged() {
  // The engine blends each glyph through its mask; here the whole page is kept as a picture.
  const TRect all = Bounds(0, 0, text_width_, text_height_);
  color_.Draw(0, 0, false, false, false, all, &word_->ColorSurface());
  mask_.Draw(0, 0, false, false, false, all, &word_->MaskSurface());
  word_->KeepPictures(*page_, color_, mask_);
}

bool TVellLabel::Tick() {
  const bool gone = TVellControl::Tick();
  if (!word_ || !page_) return gone;
  // A clock that jumped (a loaded game) steps the frames at most this far at once.
  const int32_t elapsed = static_cast<int32_t>(std::clamp<int64_t>(int64_t{Session().GameClock} - last_clock_, 0, 1 << 20));
  last_clock_ = Session().GameClock;
  std::string revealed;
  word_->RevealStep(*page_, elapsed, revealed);
  if (!word_->DirtyRects().empty()) {
    ComposeTagged();
    Invalidate();
  }
  return gone;
}

void TVellLabel::PaintSelf(TCustomDIBX& surface) {
  if (!Visible || Alpha <= 0 || text_width_ <= 0 || text_height_ <= 0) return;
  const TRect sr = Bounds(0, 0, text_width_, text_height_);
  const int32_t x = AbsLeft(), y = AbsTop();
  if (ZoomXValue == 256 && ZoomYValue == 256 && Angle == 0) {
    // At full opacity the pair is copied through its mask as it is (a blend at 255 would dim
    // the pixels of pictures by a step).
    if (Alpha > 255) surface.DrawMaskAdd(x, y, Alpha - 256, &mask_, FlipVFlag, FlipHFlag, sr, &color_);
    else if (Alpha == 255) surface.DrawMask(x, y, &mask_, FlipVFlag, FlipHFlag, sr, &color_);
    else surface.DrawMaskAlpha(x, y, Alpha, &mask_, FlipVFlag, FlipHFlag, sr, &color_);
    return;
  }
  surface.DrawRotateMask(x, y, std::min(Alpha, 511), &mask_, FlipVFlag, FlipHFlag, Angle, text_height_ / 2,
                         text_width_ / 2, sr, &color_, ZoomYValue, ZoomXValue);
}

bool TVellLabel::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_TEXT: v = TPropValue::OfStr(Text()); return true;
    case PR_FONTNAME: v = TPropValue::OfStr(FontName); return true;
    case PR_FONTHEIGHT: v = TPropValue::OfInt(FontHeight); return true;
    case PR_FONTSTYLE: v = TPropValue::OfInt(FontStyle); return true;
    case PR_FONTCOLOR: v = TPropValue::OfInt(FontColor); return true;
    case PR_LINESPACE: v = TPropValue::OfInt(LineSpace); return true;
    case PR_HALIGN: v = TPropValue::OfInt(HAlign); return true;
    case PR_ALPHA: v = TPropValue::OfInt(Alpha); return true;
    case PR_ZOOMX: v = TPropValue::OfInt(ZoomXValue); return true;
    case PR_ZOOMY: v = TPropValue::OfInt(ZoomYValue); return true;
    case PR_ANGLE: v = TPropValue::OfInt(Angle); return true;
    case PR_FLIPH: v = TPropValue::OfBool(FlipHFlag); return true;
    case PR_FLIPV: v = TPropValue::OfBool(FlipVFlag); return true;
    case PR_ANTIALIAS: v = TPropValue::OfBool(AntiAlias); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellLabel::SetProperty(int32_t id, const TPropValue& v) {
  auto re_render = [&](auto& field, auto value) {
    if (field == value) return;
    field = value;
    Render();
  };
  switch (id) {
    case PR_TEXT: SetText(v.AsStr()); return true;
    case PR_FONTNAME: re_render(FontName, v.AsStr()); return true;
    case PR_FONTHEIGHT: re_render(FontHeight, v.AsInt()); return true;
    case PR_FONTSTYLE: re_render(FontStyle, v.AsInt()); return true;
    case PR_FONTCOLOR: re_render(FontColor, v.AsInt()); return true;
    case PR_LINESPACE: re_render(LineSpace, v.AsInt()); return true;
    case PR_HALIGN: re_render(HAlign, v.AsInt()); return true;
    case PR_ANTIALIAS: re_render(AntiAlias, v.AsBool()); return true;
    case PR_ALPHA: Alpha = v.AsInt(); Invalidate(); return true;
    case PR_ZOOMX: ZoomXValue = v.AsInt(); Invalidate(); return true;
    case PR_ZOOMY: ZoomYValue = v.AsInt(); Invalidate(); return true;
    case PR_ANGLE: Angle = v.AsInt(); Invalidate(); return true;
    case PR_FLIPH: FlipHFlag = v.AsBool(); Invalidate(); return true;
    case PR_FLIPV: FlipVFlag = v.AsBool(); Invalidate(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

// The caption's fields after the control part, in the order it holds them: the text, font name,
// height, style, colour, line spacing, alignment, Alpha, zooms, angle, flips, anti-aliasing and
// (v > 103) the idle handler. Reading renders the text again.
void TVellLabel::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TLabelState st;
  st.Text = Text(), st.FontName = FontName;
  st.FontHeight = FontHeight, st.FontStyle = FontStyle, st.FontColor = FontColor, st.LineSpace = LineSpace;
  st.HAlign = HAlign, st.Alpha = Alpha, st.ZoomX = ZoomXValue, st.ZoomY = ZoomYValue, st.Angle = Angle;
  st.FlipH = FlipHFlag, st.FlipV = FlipVFlag, st.AntiAlias = AntiAlias;
  st.OnIdle = OnIdle;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellLabel::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TLabelState st;  // an older revision's label has no idle handler
  TArchiveReader a(s, version);
  Transfer(a, st);
  FontName = st.FontName;
  FontHeight = st.FontHeight, FontStyle = st.FontStyle, FontColor = st.FontColor, LineSpace = st.LineSpace;
  HAlign = st.HAlign, Alpha = st.Alpha, ZoomXValue = st.ZoomX, ZoomYValue = st.ZoomY, Angle = st.Angle;
  FlipHFlag = st.FlipH, FlipVFlag = st.FlipV, AntiAlias = st.AntiAlias;
  OnIdle = st.OnIdle;
  SetText(st.Text);
}

}  // namespace vell
