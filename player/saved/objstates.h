// The display objects' part of a saved game: one record per object kind family, each with its
// transfer function (see common/archiver.h). The objects load and save their own fields through
// these records; the saved-game reader and the tools pass over (or print) the whole part with the
// same records, without the object model.
//
// The part: the screen size and the current screen, the two bases (controls without a kind byte),
// the objects that are not controls (each a kind byte and its state), the queued events and the
// focused control's name. A control's state is its object fields, its control fields, its
// children (a count, then a kind byte and a state each), then the fields of its kind.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/archiver.h"
#include "common/bigstreams.h"
#include "player/params/stored_expr.h"
#include "player/saved/histories.h"
#include "player/text/rkwords_settings.h"
#include "player/saved/objkinds.h"
#include "player/saved/savedata.h"  // kGameSaveVersion: the revision objects store

namespace vell {


// Controls nested deeper than any scene has are a corrupt state (and would exhaust the stack).
constexpr int32_t kMaxStoredNesting = 256;
// A message box's reveal state larger than this is a corrupt state.
constexpr int32_t kMaxRevealBytes = 64 << 20;

// A 10-byte real as stored.
using TStoredReal = std::array<uint8_t, 10>;
// Every archiver moves a stored real as its 10 raw bytes; nothing here turns them into a number,
// so skipping and printing pass the bytes on unchanged.
template <class A>
void TransferReal(A& a, TStoredReal& r) {
  a.Raw(r.data(), 10);
}

// ---------------------------------------------------------------- every object

struct TObjectState {
  std::string Name;
  int32_t Priority = 0, MotionPriority = 0;
  std::string Tag;
};
// Each Transfer below lists its fields in stored order, and the same function serves loading,
// saving, skipping and printing, so moving, adding or dropping a call shifts every later field. A
// number passed with a field, such as 104 with MotionPriority and 120 with Tag, goes to the
// archiver together with it; Name and Priority carry none.
template <class A>
void Transfer(A& a, TObjectState& o) {
  a.Str(o.Name);
  a.I32(o.Priority);
  a.I32(o.MotionPriority, 104);
  a.Str(o.Tag, 120);
}

// ---------------------------------------------------------------- every control

struct TControlState {
  // Indexes into Events; evCount is 14, the length of that array. Transfer stores the handlers in
  // this order, with HandleKey placed between evWheelUp and evKeyDown.
  enum { evMouseMove, evMouseIn, evMouseOut, evLDown, evLUp, evRDown, evRUp, evWheelDown, evWheelUp,
         evKeyDown, evKeyUp, evKeyRepeat, evFocusIn, evFocusOut, evCount };
  int32_t Left = 0, Top = 0, Width = 0, Height = 0, OffsetX = 0, OffsetY = 0;
  bool PosZoomed = false;
  int32_t MotionX = 0, MotionY = 0, PlusX = 0, PlusY = 0;
  int32_t ClipLeft = 0, ClipTop = 0, ClipWidth = 0, ClipHeight = 0;
  bool AniPaused = false;
  bool Visible = true;
  int32_t Color = -1;
  std::array<int32_t, 4> Kept{0, 0, 1, 1};
  uint8_t IgnoreMouse = 0;
  std::string Cursor;
  bool HandleKey = false;
  std::array<std::string, evCount> Events;
};
// The control's own fields; its children follow them.
template <class A>
void Transfer(A& a, TControlState& c) {
  // Six 32-bit position and size values come first, then the zoom flag. The motion and plus
  // offsets carry 130, and the clip rectangle and the animation pause carry 104.
  for (int32_t* v : {&c.Left, &c.Top, &c.Width, &c.Height, &c.OffsetX, &c.OffsetY}) a.I32(*v);
  a.Bool(c.PosZoomed);
  for (int32_t* v : {&c.MotionX, &c.MotionY, &c.PlusX, &c.PlusY}) a.I32(*v, 130);
  for (int32_t* v : {&c.ClipLeft, &c.ClipTop, &c.ClipWidth, &c.ClipHeight}) a.I32(*v, 104);
  a.Bool(c.AniPaused, 104);
  a.Bool(c.Visible);
  a.I32(c.Color);
  for (int32_t& v : c.Kept) a.I32(v);
  a.U8(c.IgnoreMouse);
  a.Str(c.Cursor);
  // The mouse handlers form one run in enum order: evMouseMove with no number, evMouseIn with 102,
  // then the loop over indexes 2 through 8, the seven from evMouseOut to evWheelUp.
  a.Str(c.Events[TControlState::evMouseMove]);
  a.Str(c.Events[TControlState::evMouseIn], 102);
  for (int e = TControlState::evMouseOut; e <= TControlState::evWheelUp; ++e) a.Str(c.Events[static_cast<size_t>(e)]);
  // HandleKey sits between the mouse handlers and the key handlers. It and the five handlers from
  // evKeyDown (index 9) to evFocusOut (index 13) all carry 118.
  a.Bool(c.HandleKey, 118);
  for (int e = TControlState::evKeyDown; e <= TControlState::evFocusOut; ++e)
    a.Str(c.Events[static_cast<size_t>(e)], 118);
}

// ---------------------------------------------------------------- the kinds' fields

struct TBoxState {
  int32_t BorderWidth = 0, BorderColor = 0, Alpha = 0;
  std::string OnIdle, Source;
  bool Repeat = false, AutoScrap = false;
  std::string OnPlayEnd;
  bool Paused = false, AniPaused = false;
  int32_t BlurSpan = 0, BlurDelay = 0;
};
// Only the border and alpha values carry no number. The play fields carry 104 and the blur pair
// carries 140, so the blur pair must stay last.
template <class A>
void Transfer(A& a, TBoxState& b) {
  a.I32(b.BorderWidth);
  a.I32(b.BorderColor);
  a.I32(b.Alpha);
  a.Str(b.OnIdle, 104);
  a.Str(b.Source, 104);
  a.Bool(b.Repeat, 104);
  a.Bool(b.AutoScrap, 104);
  a.Str(b.OnPlayEnd, 104);
  a.Bool(b.Paused, 104);
  a.Bool(b.AniPaused, 104);
  a.I32(b.BlurSpan, 140);
  a.I32(b.BlurDelay, 140);
}

// Every picture control.
struct TImageState {
  int32_t Alpha = 0, ZoomX = 0, ZoomY = 0, Angle = 0;
  bool FlipH = false, FlipV = false;
  int32_t BlurSpan = 0, BlurDelay = 0;
};
// Shared by the picture controls and video. ForKindRecords puts it before TFramesState for images,
// tiles and buttons, and alone before TVideoState for video.
template <class A>
void Transfer(A& a, TImageState& i) {
  for (int32_t* v : {&i.Alpha, &i.ZoomX, &i.ZoomY, &i.Angle}) a.I32(*v);
  a.Bool(i.FlipH);
  a.Bool(i.FlipV);
  a.I32(i.BlurSpan);
  a.I32(i.BlurDelay);
}

// Picture controls with frame lists (after their picture fields).
struct TFramesState {
  int32_t Time = 0, Index = 0, Brightness = 0;
  bool Paused = false;
  TStoredExpr EndPause;
};
// EndPause is a stored expression moved through its own Transfer overload, after the four plain
// fields.
template <class A>
void Transfer(A& a, TFramesState& f) {
  a.I32(f.Time);
  a.I32(f.Index);
  a.I32(f.Brightness);
  a.Bool(f.Paused);
  Transfer(a, f.EndPause);
}

struct TImagesState {
  bool Repeat = false, AutoScrap = false;
  std::string Source, OnPlayEnd, OnIdle;
};
template <class A>
void Transfer(A& a, TImagesState& i) {
  a.Bool(i.Repeat);
  a.Bool(i.AutoScrap);
  a.Str(i.Source);
  a.Str(i.OnPlayEnd);
  a.Str(i.OnIdle, 104);
}

struct TTileState {
  std::string Source;
  int32_t ScrollX = 0, ScrollY = 0, DistanceX = 0, DistanceY = 0;
};
template <class A>
void Transfer(A& a, TTileState& t) {
  a.Str(t.Source);
  for (int32_t* v : {&t.ScrollX, &t.ScrollY, &t.DistanceX, &t.DistanceY}) a.I32(*v);
}

struct TButtonState {
  bool Repeat = false, AutoScrap = false;
  std::array<std::string, 4> Sources;  // normal, hover, pressed, clicked
  std::string OnPlayEnd, OnIdle;
  int32_t GroupIndex = 0;
  bool AllowAllUp = false, Selected = false;
  std::string Caption, FontName;
  int32_t FontHeight = 0;
  uint8_t FontStyle = 0;
  int32_t FontColor = 0;
  bool AntiAlias = false;
  std::string OnNotify;
};
template <class A>
void Transfer(A& a, TButtonState& b) {
  a.Bool(b.Repeat);
  a.Bool(b.AutoScrap);
  // The normal picture name is stored before OnPlayEnd and OnIdle, and the other three names come
  // after them, so stored order differs from array order. The loop therefore starts at index 1.
  a.Str(b.Sources[0]);
  a.Str(b.OnPlayEnd);
  a.Str(b.OnIdle, 104);
  for (size_t i = 1; i < 4; ++i) a.Str(b.Sources[i]);
  a.I32(b.GroupIndex);
  a.Bool(b.AllowAllUp);
  a.Bool(b.Selected);
  a.Str(b.Caption);
  a.Str(b.FontName);
  a.I32(b.FontHeight);
  a.U8(b.FontStyle);
  a.I32(b.FontColor);
  a.Bool(b.AntiAlias);
  a.Str(b.OnNotify);
}

struct TMapImageState {
  std::string Source, HoverSource, MapSource;
  int32_t Alpha = 0, Brightness = 0;
  std::string OnSelect, OnMapIn;
  bool AutoScrap = false, RClickScrap = false;
  std::string OnIdle;
  bool Paused = false;
  std::string OnMapOut;
  bool Closing = false;
};
template <class A>
void Transfer(A& a, TMapImageState& m) {
  a.Str(m.Source);
  a.Str(m.HoverSource);
  a.Str(m.MapSource);
  a.I32(m.Alpha);
  a.I32(m.Brightness);
  a.Str(m.OnSelect);
  a.Str(m.OnMapIn);
  a.Bool(m.AutoScrap);
  a.Bool(m.RClickScrap);
  a.Str(m.OnIdle);
  a.Bool(m.Paused);
  a.Str(m.OnMapOut);
  a.Bool(m.Closing);
}

struct TFireState {
  int32_t Power = 0, OrigWidth = 0, OrigHeight = 0, ZoomX = 0;
  std::string OnIdle;
  bool Paused = false;
  int32_t ZoomY = 0;
};
template <class A>
void Transfer(A& a, TFireState& f) {
  for (int32_t* v : {&f.Power, &f.OrigWidth, &f.OrigHeight, &f.ZoomX}) a.I32(*v);
  a.Str(f.OnIdle, 104);
  a.Bool(f.Paused, 104);
  // ZoomY is stored last, after OnIdle and Paused, not beside ZoomX, and it carries the same 104.
  a.I32(f.ZoomY, 104);
}

struct TWaveState {
  int32_t Amplitude = 0, WaveLength = 0, Period = 0;
  std::string OnIdle;
  bool Paused = false;
};
template <class A>
void Transfer(A& a, TWaveState& w) {
  a.I32(w.Amplitude);
  a.I32(w.WaveLength);
  a.I32(w.Period);
  a.Str(w.OnIdle, 104);
  a.Bool(w.Paused, 104);
}

struct TParticleState {
  std::array<TStoredExpr, 3> Exprs;
  std::string Source;
  uint8_t MotionType = 0;
  std::array<TStoredReal, 3> Params{};
  int32_t Alpha = 0, WarmUp = 0;
  std::string OnIdle;
  bool Paused = false;
  int32_t Duration = 0;
};
template <class A>
void Transfer(A& a, TParticleState& p) {
  // The three stored expressions come first and the three raw reals after Source and MotionType,
  // each in array order.
  for (TStoredExpr& e : p.Exprs) Transfer(a, e);
  a.Str(p.Source);
  a.U8(p.MotionType);
  for (TStoredReal& r : p.Params) TransferReal(a, r);
  a.I32(p.Alpha);
  a.I32(p.WarmUp, 104);
  a.Str(p.OnIdle, 104);
  a.Bool(p.Paused, 104);
  a.I32(p.Duration, 104);
}

// A message box after its text engine's settings and its message data (TVellNewMesData).
struct TMesState {
  bool HistoryFlag = false;
  int32_t HistOffset = 0;
  std::string PlainText;
  int32_t PageIndex = 0, Scroll = 0, KindInt = 0;
  std::array<std::string, 3> KindStrings;
  std::string OnPlaying, OnPlayStart, OnPlayEnd, OnLink, OnNotify;
  bool Paused = false, TextPaused = false;
  int32_t TextDelay = 0;
  uint8_t ReadFlag = 0;
  std::string MarkPage;
  int32_t MarkPos = 0;
  std::string OnIdle;
  uint8_t Reserved120 = 0;
  std::string Reveal;  // the pages' reveal state, as its owner stores it
};
template <class A>
void Transfer(A& a, TMesState& m) {
  a.Bool(m.HistoryFlag);
  // HistOffset carries 113 and sits between the history flag and the plain text.
  a.I32(m.HistOffset, 113);
  a.Str(m.PlainText);
  a.I32(m.PageIndex);
  a.I32(m.Scroll);
  a.I32(m.KindInt);
  // Three kind strings, then five handlers in this fixed order.
  for (std::string& k : m.KindStrings) a.Str(k);
  for (std::string* h : {&m.OnPlaying, &m.OnPlayStart, &m.OnPlayEnd, &m.OnLink, &m.OnNotify}) a.Str(*h);
  a.Bool(m.Paused);
  a.Bool(m.TextPaused);
  a.I32(m.TextDelay);
  a.U8(m.ReadFlag);
  a.Str(m.MarkPage);
  a.I32(m.MarkPos);
  a.Str(m.OnIdle, 104);
  a.U8(m.Reserved120, 120);
  // The reveal state is stored as a count and then that many bytes. The count is checked before
  // Block takes any bytes, so a corrupt length such as 100,000,000 (above 64 << 20 = 67,108,864)
  // raises EReadError.
  const int32_t n = a.Count(static_cast<int32_t>(m.Reveal.size()), 1);
  if (n > kMaxRevealBytes) throw EReadError("Stream read error");
  a.Block(m.Reveal, n);
}

struct TLabelState {
  std::string Text, FontName;
  int32_t FontHeight = 0, FontStyle = 0, FontColor = 0, LineSpace = 0, HAlign = 0, Alpha = 0, ZoomX = 0, ZoomY = 0,
          Angle = 0;
  bool FlipH = false, FlipV = false, AntiAlias = false;
  std::string OnIdle;
};
template <class A>
void Transfer(A& a, TLabelState& l) {
  a.Str(l.Text);
  a.Str(l.FontName);
  // Nine 32-bit values go in this order, and the three flags follow. Only OnIdle carries a number
  // (104).
  for (int32_t* v : {&l.FontHeight, &l.FontStyle, &l.FontColor, &l.LineSpace, &l.HAlign, &l.Alpha, &l.ZoomX,
                     &l.ZoomY, &l.Angle})
    a.I32(*v);
  a.Bool(l.FlipH);
  a.Bool(l.FlipV);
  a.Bool(l.AntiAlias);
  a.Str(l.OnIdle, 104);
}

struct TCGLabelState {
  std::string Source, Text, MapText;
  int32_t GlyphWidth = 0, GlyphHeight = 0, LineSpace = 0;
  bool FlipH = false, FlipV = false;
  int32_t HAlign = 0, Alpha = 0;
  std::string OnIdle;
};
template <class A>
void Transfer(A& a, TCGLabelState& c) {
  a.Str(c.Source);
  a.Str(c.Text);
  a.Str(c.MapText);
  for (int32_t* v : {&c.GlyphWidth, &c.GlyphHeight, &c.LineSpace}) a.I32(*v);
  a.Bool(c.FlipH);
  a.Bool(c.FlipV);
  a.I32(c.HAlign);
  a.I32(c.Alpha);
  // Here OnIdle carries no number, unlike the label's.
  a.Str(c.OnIdle);
}

// Text fields, one line or several.
struct TTextInputState {
  bool Paused = false;
  std::string Text, FontName;
  int32_t FontHeight = 0;
  uint8_t FontStyle = 0;
  int32_t FontColor = 0, BackColor = 0;
  bool ReadOnly = false;
  std::string OnNotify;
};
// Edits and memos share this one record.
template <class A>
void Transfer(A& a, TTextInputState& t) {
  a.Bool(t.Paused);
  a.Str(t.Text);
  a.Str(t.FontName);
  a.I32(t.FontHeight);
  a.U8(t.FontStyle);
  a.I32(t.FontColor);
  a.I32(t.BackColor);
  a.Bool(t.ReadOnly);
  a.Str(t.OnNotify);
}

struct TListBoxState {
  std::string Text;
  int32_t Index = 0, Top = 0;
  int32_t RowCount = 0, MarginX = 0, MarginY = 0, BorderWidth = 0, BorderColor = 0, HoverColor = 0, HAlign = 0,
          LineSpace = 0, Alpha = 0;
  std::string FontName;
  int32_t FontHeight = 0;
  uint8_t FontStyle = 0;
  int32_t FontColor = 0, FontBorder = 0, FontBorderColor = 0, FontHoverColor = 0;
  uint8_t FontHoverStyle = 0;
  int32_t FontHoverBorder = 0, FontHoverBorderColor = 0;
  bool AntiAlias = false;
  std::array<std::string, 9> FrameSources;
  std::array<int32_t, 3> FrameHAlign{}, FrameVAlign{};
  std::string ScrollSource, CheckSource;
  std::vector<uint8_t> Flags;  // one an item
};
template <class A>
void Transfer(A& a, TListBoxState& l) {
  a.Str(l.Text);
  a.I32(l.Index);
  a.I32(l.Top);
  for (int32_t* v : {&l.RowCount, &l.MarginX, &l.MarginY, &l.BorderWidth, &l.BorderColor, &l.HoverColor, &l.HAlign,
                     &l.LineSpace, &l.Alpha})
    a.I32(*v);
  a.Str(l.FontName);
  a.I32(l.FontHeight);
  a.U8(l.FontStyle);
  for (int32_t* v : {&l.FontColor, &l.FontBorder, &l.FontBorderColor, &l.FontHoverColor}) a.I32(*v);
  a.U8(l.FontHoverStyle);
  a.I32(l.FontHoverBorder);
  a.I32(l.FontHoverBorderColor);
  a.Bool(l.AntiAlias);
  // The nine frame pictures come first, then three horizontal alignments, then three vertical
  // ones.
  for (std::string& f : l.FrameSources) a.Str(f);
  for (int32_t& v : l.FrameHAlign) a.I32(v);
  for (int32_t& v : l.FrameVAlign) a.I32(v);
  a.Str(l.ScrollSource);
  a.Str(l.CheckSource);
  // A counted list of one-byte item flags, each moved by the lambda.
  a.List(l.Flags, 1, [&a](uint8_t& f) { a.U8(f); });
}

// A menu after its list fields.
struct TMenuState {
  int32_t Open = 0, Delay = 0;
  bool AutoScrap = false, RClickScrap = false;
  std::string OnSelect, OnMapIn, OnMapOut, OnIdle, OnOpening, OnOpened, OnClosing, OnClosed;
};
template <class A>
void Transfer(A& a, TMenuState& m) {
  a.I32(m.Open);
  a.I32(m.Delay);
  a.Bool(m.AutoScrap);
  a.Bool(m.RClickScrap);
  for (std::string* h : {&m.OnSelect, &m.OnMapIn, &m.OnMapOut, &m.OnIdle, &m.OnOpening, &m.OnOpened, &m.OnClosing,
                         &m.OnClosed})
    a.Str(*h);
}

struct TPrevMenuState {
  std::string Source;
  std::vector<uint8_t> Flags;  // one an item: enabled 1, visible 2, ticked 4
  bool AutoScrap = false, RClickScrap = false, Paused = false;
  std::string OnSelect, OnPlayEnd, OnMapIn, OnMapOut;
};
template <class A>
void Transfer(A& a, TPrevMenuState& p) {
  a.Str(p.Source);
  a.List(p.Flags, 1, [&a](uint8_t& f) { a.U8(f); });
  a.Bool(p.AutoScrap);
  a.Bool(p.RClickScrap);
  a.Bool(p.Paused);
  for (std::string* h : {&p.OnSelect, &p.OnPlayEnd, &p.OnMapIn, &p.OnMapOut}) a.Str(*h);
}

// Sliders and scroll bars.
struct TSliderState {
  int32_t Min = 0, Max = 0, Value = 0;
  uint8_t Orientation = 0;
  std::string Source, ThumbSource, ButtonSource;
  int32_t SmallChange = 0, LargeChange = 0, BarSize = 0;
  bool Paused = false;
  std::string OnNotify, OnHold, OnRelease, OnIdle;
};
// Sliders and scroll bars share this record. The three picture names go between Orientation and
// the step sizes, and the four handlers close it.
template <class A>
void Transfer(A& a, TSliderState& s) {
  a.I32(s.Min);
  a.I32(s.Max);
  a.I32(s.Value);
  a.U8(s.Orientation);
  for (std::string* v : {&s.Source, &s.ThumbSource, &s.ButtonSource}) a.Str(*v);
  a.I32(s.SmallChange);
  a.I32(s.LargeChange);
  a.I32(s.BarSize);
  a.Bool(s.Paused);
  for (std::string* h : {&s.OnNotify, &s.OnHold, &s.OnRelease, &s.OnIdle}) a.Str(*h);
}

struct TGaugeState {
  std::string Source;
  int32_t Min = 0, Max = 0, Value = 0, Shown = 0;
  bool Paused = false;
  uint8_t Orientation = 0;
  int32_t Duration = 0, Delay = 0;
  bool Reverse = false;
  std::string OnIdle;
  int32_t BarSize = 0;
};
template <class A>
void Transfer(A& a, TGaugeState& g) {
  a.Str(g.Source);
  for (int32_t* v : {&g.Min, &g.Max, &g.Value, &g.Shown}) a.I32(*v);
  a.Bool(g.Paused);
  a.U8(g.Orientation);
  a.I32(g.Duration);
  a.I32(g.Delay);
  a.Bool(g.Reverse);
  a.Str(g.OnIdle);
  // BarSize is stored last here, after OnIdle, while the slider stores it before its handlers.
  a.I32(g.BarSize);
}

// The levels of a sound or a video.
struct TLevelsState {
  int32_t Volume = 0, Balance = 0, Delay = 0, Position = 0;
};
template <class A>
void Transfer(A& a, TLevelsState& l) {
  for (int32_t* v : {&l.Volume, &l.Balance, &l.Delay, &l.Position}) a.I32(*v);
}

struct TSoundState {
  std::string Source;
  bool Repeat = false, AutoScrap = false, Paused = false, AniPaused = false, Finished = false;
  TLevelsState Levels;
  uint8_t State = 0;
  std::string OnPlayEnd;
  bool RewindOnLoad = false, MuteOnLoad = false;
  int32_t RepeatPos = 0;
};
// Five booleans in fixed order, then the levels record and the state byte. RewindOnLoad,
// MuteOnLoad and RepeatPos carry 108, 129 and 138, in that order.
template <class A>
void Transfer(A& a, TSoundState& s) {
  a.Str(s.Source);
  for (bool* b : {&s.Repeat, &s.AutoScrap, &s.Paused, &s.AniPaused, &s.Finished}) a.Bool(*b);
  Transfer(a, s.Levels);
  a.U8(s.State);
  a.Str(s.OnPlayEnd);
  a.Bool(s.RewindOnLoad, 108);
  a.Bool(s.MuteOnLoad, 129);
  a.I32(s.RepeatPos, 138);
}

// A video after its picture fields.
struct TVideoState {
  std::string Source;
  bool Repeat = false, AutoScrap = false, Paused = false;
  TLevelsState Levels;
  uint8_t State = 0;
  std::string OnPlayEnd, OnIdle;
  bool RewindOnLoad = false, Overlay = true, MuteOnLoad = false;
};
template <class A>
void Transfer(A& a, TVideoState& v) {
  a.Str(v.Source);
  for (bool* b : {&v.Repeat, &v.AutoScrap, &v.Paused}) a.Bool(*b);
  Transfer(a, v.Levels);
  a.U8(v.State);
  a.Str(v.OnPlayEnd);
  a.Str(v.OnIdle);
  a.Bool(v.RewindOnLoad, 108);
  // Overlay defaults to true, unlike the other flags. It carries 112, which places it between
  // RewindOnLoad (108) and MuteOnLoad (129).
  a.Bool(v.Overlay, 112);
  a.Bool(v.MuteOnLoad, 129);
}

struct TTimerState {
  std::string OnNotify;
  int32_t Delay = 0;
  bool Paused = false, AutoScrap = false, Fired = false;
};
template <class A>
void Transfer(A& a, TTimerState& t) {
  a.Str(t.OnNotify);
  a.I32(t.Delay);
  a.Bool(t.Paused);
  a.Bool(t.AutoScrap, 104);
  a.Bool(t.Fired, 104);
}

struct TPropMotionState {
  std::string TargetName;
  int32_t PropId = 0;
  TStoredReal Target{};
  int32_t Duration = 0, MotionType = 0;
  TStoredReal StartValue{};
  int32_t Elapsed = 0;
  bool Paused = false;
};
// Target and StartValue are raw 10-byte reals. Paused is the only field that carries a number
// (126).
template <class A>
void Transfer(A& a, TPropMotionState& p) {
  a.Str(p.TargetName);
  a.I32(p.PropId);
  TransferReal(a, p.Target);
  a.I32(p.Duration);
  a.I32(p.MotionType);
  TransferReal(a, p.StartValue);
  a.I32(p.Elapsed);
  a.Bool(p.Paused, 126);
}

struct TCinemaState {
  std::string Source;
  bool Repeat = false, Paused = false, AutoScrap = false;
  std::string OnPlayEnd, OnIdle;
  int32_t Frame = 0;
  bool RewindOnLoad = false;
  int32_t Volume = 0;
  bool MuteOnLoad = false, Ended = false;
};
template <class A>
void Transfer(A& a, TCinemaState& c) {
  a.Str(c.Source);
  a.Bool(c.Repeat);
  a.Bool(c.Paused);
  a.Bool(c.AutoScrap);
  a.Str(c.OnPlayEnd);
  a.Str(c.OnIdle, 104);
  // Frame and RewindOnLoad carry 117, Volume and MuteOnLoad carry 129, and Ended carries 133. Each
  // group is stored after the groups with lower numbers.
  a.I32(c.Frame, 117);
  a.Bool(c.RewindOnLoad, 117);
  a.I32(c.Volume, 129);
  a.Bool(c.MuteOnLoad, 129);
  a.Bool(c.Ended, 133);
}

// ---------------------------------------------------------------- a whole object


// The fields a kind adds after its control fields and children (or after its object fields),
// record by record in stored order, each through f(record). Raises EReadError for a kind no
// object has.
template <class F>
void ForKindRecords(uint8_t kind, int32_t revision, F&& f) {
  // The picture fields and then the frame fields, the two records that images, tiles and buttons
  // put before their own. Each record is a fresh default object handed to f.
  auto frames = [&] {
    TImageState image;
    f(image);
    TFramesState frames;
    f(frames);
  };
  // Each case hands f its records in stored order. A cabinet or an HTTP object adds nothing after
  // its earlier fields. LT_NONE and any value above LT_CABINET reach the default case and raise
  // EReadError.
  switch (kind) {
    case LT_BOX: { TBoxState r; f(r); break; }
    case LT_IMAGES: { frames(); TImagesState r; f(r); break; }
    case LT_TILE: { frames(); TTileState r; f(r); break; }
    case LT_BUTTON: { frames(); TButtonState r; f(r); break; }
    case LT_MAPIMG: { TMapImageState r; f(r); break; }
    case LT_FIRE: { TFireState r; f(r); break; }
    case LT_WAVE: { TWaveState r; f(r); break; }
    case LT_PARTICLE: { TParticleState r; f(r); break; }
    // A message box has three records, in this order: the text engine's word settings, the message
    // data, then TMesState.
    case LT_MES: {
      TWordSettingsState w;
      f(w);
      TVellNewMesData data;
      f(data);
      TMesState r;
      f(r);
      break;
    }
    case LT_LABEL: { TLabelState r; f(r); break; }
    case LT_CGLABEL: { TCGLabelState r; f(r); break; }
    case LT_EDIT:
    case LT_MEMO: { TTextInputState r; f(r); break; }
    // A menu stores the whole list-box record first, then its own open state and eight handlers.
    case LT_MENU: { TListBoxState l; f(l); TMenuState r; f(r); break; }
    case LT_PREVMENU: { TPrevMenuState r; f(r); break; }
    case LT_SLIDER:
    case LT_SCROLLBAR: { TSliderState r; f(r); break; }
    case LT_GAUGE: { TGaugeState r; f(r); break; }
    case LT_SOUND: { TSoundState r; f(r); break; }
    // Video takes the picture fields but no frame fields before its own record.
    case LT_VIDEO: { TImageState i; f(i); TVideoState r; f(r); break; }
    case LT_TIMER: { TTimerState r; f(r); break; }
    case LT_PROPMOTION: { TPropMotionState r; f(r); break; }
    case LT_CINEMA: { TCinemaState r; f(r); break; }
    case LT_CABINET:
    case LT_HTTP: break;
    default: throw EReadError("Stream read error");
  }
  (void)revision;
}

// One object's state after its kind byte, through a reading archiver (skipper or printer):
// nesting counts the controls it lies in.
template <class A>
void TransferStoredObject(A& a, uint8_t kind, int32_t nesting = 0) {
  // The objects are made by the kind's low seven bits, as the loader makes them.
  kind &= 0x7F;
  // The kind is masked first, so 0x89 becomes 9, LT_LABEL. Kinds outside the stored set, LT_NONE
  // among them, raise EReadError before any field is read.
  if (!IsStoredKind(kind)) throw EReadError("Stream read error");
  // Every kind starts with the object fields. Only controls then have control fields and a child
  // list.
  TObjectState object;
  Transfer(a, object);
  if (IsControlKind(kind)) {
    TControlState control;
    Transfer(a, control);
    a.Label("children");
    const int32_t n = a.Count(0, 1);
    // The depth check applies only when there are children. A control at nesting 255 may still
    // hold children at 256, but one at 256 with any child raises EReadError.
    if (n > 0 && nesting + 1 > kMaxStoredNesting) throw EReadError("Stream read error");
    for (int32_t i = 0; i < n; ++i) {
      uint8_t child = 0;
      a.Label("kind");
      a.U8(child);
      // The children of a control are controls.
      if (!IsControlKind(child & 0x7F)) throw EReadError("Stream read error");
      // The raw byte is passed on unmasked; the call masks it again before its own checks.
      TransferStoredObject(a, child, nesting + 1);
    }
  }
  // The kind's own records come last, after every child, so a parent's kind fields can be reached
  // only by passing over all its children. The generic lambda picks the Transfer overload for each
  // record type.
  ForKindRecords(kind, a.Revision(), [&a](auto& r) { Transfer(a, r); });
}

// A queued event of the screen list.
struct TQueuedEventState {
  std::string Handler, Sender;
  uint8_t EventId = 0;
  int32_t CallLevel = 0;
  std::vector<std::string> Args;
};
constexpr int64_t kQueuedEventMinBytes = 14;
template <class A>
void Transfer(A& a, TQueuedEventState& e) {
  a.Str(e.Handler);
  a.Str(e.Sender);
  a.U8(e.EventId);
  // Has(0, 114) chooses between the one-byte form of the call level and the 32-bit form. The byte
  // form keeps only zero or nonzero: a CallLevel of 3 goes out as 1, and any nonzero byte comes
  // back as 1.
  if (a.Has(0, 114)) {
    uint8_t level = e.CallLevel != 0;
    a.U8(level);
    e.CallLevel = level ? 1 : 0;
  } else {
    a.I32(e.CallLevel);
  }
  a.List(e.Args, 4, [&a](std::string& s) { a.Str(s); });
}

// The screen list's head: its size and current screen.
struct TScreenListHead {
  int32_t Width = 0, Height = 0, Current = 0;
};
template <class A>
void Transfer(A& a, TScreenListHead& h) {
  a.I32(h.Width);
  a.I32(h.Height);
  a.I32(h.Current);
}

// The whole part through a reading archiver: head, bases, other objects, queue, focus.
template <class A>
void TransferDisplayState(A& a) {
  // The screen size and the current screen, the part's first three values, before any object.
  TScreenListHead head;
  Transfer(a, head);
  for (const char* base : {"base 0", "base 1"}) {
    a.Label(base);
    // Each base is read as a cabinet with no kind byte before it: object fields, control fields
    // and children. Because LT_CABINET adds no records, nothing follows the children.
    TransferStoredObject(a, LT_CABINET);
  }
  a.Label("objects");
  // A count, then that many kind bytes, each followed by its object's state. TransferStoredObject
  // starts each object at nesting 0 and checks its kind byte.
  const int32_t n = a.Count(0, 1);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t kind = 0;
    a.Label("kind");
    a.U8(kind);
    TransferStoredObject(a, kind);
  }
  std::vector<TQueuedEventState> queue;
  a.Label("events");
  // The queue follows the last object, with kQueuedEventMinBytes handed to List alongside it.
  a.List(queue, kQueuedEventMinBytes, [&a](TQueuedEventState& e) { Transfer(a, e); });
  std::string focus;
  a.Label("focus");
  // The focused control's name is the part's last field and carries 119.
  a.Str(focus, 119);
}

// Passes over (checking its form) or prints the display objects' part of a game entry at
// revision r. Raise EReadError on malformed data.
void SkipDisplayState(TStream& s, int32_t revision);
// Each function sets up its archiver over s at the given revision and runs TransferDisplayState.
// The printer appends to out and is handed text, which may stay null.
void PrintDisplayState(TStream& s, int32_t revision, std::string& out,
                       std::string (*text)(const std::string&) = nullptr);

}  // namespace vell
