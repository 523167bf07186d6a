// The display commands beyond boxes, properties and cabinets: every creating kind, the media
// and menu commands, property motions, the text and history commands, and the commands that
// last (Flip, TextIns, MovieStop).
#include <algorithm>

#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/objects/vitems_session.h"
#include "player/kinds/vitemex_images.h"
#include "player/kinds/vitemex_messagebox.h"
#include "player/kinds/vitemex_particle.h"
#include "player/kinds/vitemex_timer.h"
#include "player/objects/vitems_commands.h"
#include "player/objects/vitems_props.h"
#include "player/display/vitems_commandfields.h"
#include "player/display/vitems_layer.h"
#include "player/objects/vitems_textapi.h"
#include "player/scenario/callman.h"
#include "player/scenario/project.h"
#include "player/core/globals.h"

namespace vell {

namespace {
}  // namespace

// The text hook, insertion source and flip factory are kept in DisplayParts. FlipStart builds its
// transitions from the flip factory stored here.
void SetTextHook(TTextHook hook) { DisplayParts().TextHook = hook; }
TTextHook TextHook() { return DisplayParts().TextHook; }
void SetInsertionSource(TInsertionSource source) { DisplayParts().InsertionSource = std::move(source); }
const TInsertionSource& InsertionSource() { return DisplayParts().InsertionSource; }
void SetFlipTransitionFactory(TFlipTransitionFactory f) { DisplayParts().FlipFactory = f; }

namespace {

// Maps each creating command to the kind that layer.Create is asked for. Every other command gives
// LT_NONE.
uint8_t KindOfCommand(uint8_t command) {
  switch (command) {
    case ckBoxNew: return LT_BOX;
    case ckImgNew: return LT_IMAGES;
    case ckMesNew: return LT_MES;
    case ckTimer: return LT_TIMER;
    case ckMovie: return LT_VIDEO;
    case ckCinema: return LT_CINEMA;
    case ckCaption: return LT_LABEL;
    case ckMenu: return LT_MENU;
    case ckButton: return LT_BUTTON;
    case ckParticleNew: return LT_PARTICLE;
    case ckFireNew: return LT_FIRE;
    case ckSound: return LT_SOUND;
    case ckEditNew: return LT_EDIT;
    case ckMemoNew: return LT_MEMO;
    case ckMapImgNew: return LT_MAPIMG;
    case ckWaveNew: return LT_WAVE;
    case ckTileNew: return LT_TILE;
    case ckSliderNew: return LT_SLIDER;
    case ckScrollbarNew: return LT_SCROLLBAR;
    case ckGaugeNew: return LT_GAUGE;
    case ckCGCaption: return LT_CGLABEL;
    case ckPrevMenuNew: return LT_PREVMENU;
    default: return LT_NONE;
  }
}

// Returns the first expression in field 0's properties with that id, or nullptr when the command
// gives none.
TVellParser* PropExpr(TCommand& c, int32_t id) {
  for (auto& [pid, e] : c.Field(0).props)
    if (pid == id) return &SlotExpr(e);
  return nullptr;
}

// Creates the object of the command's kind and applies its properties in the creation order.
// nullptr when the kind has no class in this build (the command then does nothing).
TVellObject* CreateFromCommand(TCommand& c, TCallMan& cm) {
  TDisplayLayer& layer = DisplayLayer();
  TVellObject* obj = layer.Create(KindOfCommand(c.Kind()));
  if (!obj) return nullptr;
  // The kinds that keep expressions of their creation command take them first.
  if (c.Kind() == ckImgNew) {
    // Images and particles receive the command's own expression objects rather than evaluated
    // values. An id the command lacks is passed as nullptr.
    if (auto* im = dynamic_cast<TVellCustomImages*>(obj)) im->SetEndPause(PropExpr(c, PR_DELAY));
  } else if (c.Kind() == ckParticleNew) {
    if (auto* p = dynamic_cast<TVellParticle*>(obj))
      p->SetExpressions(PropExpr(c, PR_APPEARX), PropExpr(c, PR_APPEARY), PropExpr(c, PR_DELAY));
  }
  // Expressions are collected by id first, so they are applied in CreationOrder and not in the
  // command's listing order. Ids outside 0..kPropCount-1 are ignored, and a repeated id keeps its
  // last expression.
  std::array<TVellParser*, kPropCount> exprs{};
  for (auto& [id, e] : c.Field(0).props)
    if (id >= 0 && id < kPropCount) exprs[static_cast<size_t>(id)] = &SlotExpr(e);
  for (uint8_t id : CreationOrder) {
    TVellParser* e = exprs[id];
    // Properties the command doesn't name are not applied at all. A named property whose
    // expression is empty or gives no result gets PropCreationDefault(id).
    if (!e) continue;
    TPropValue v = PropCreationDefault(id);
    if (!ExprEmpty(*e)) {
      e->Execute(cm.Vars());
      if (e->Result()) v = PropValueFrom(id, *e->Result());
    }
    layer.ApplyCreation(obj, id, v);
  }
  // Runs only after every named property has been applied.
  layer.FinishCreation(obj);
  return obj;
}

std::string EvalName(TCommand& c, size_t field, TCallMan& cm) {
  std::string s;
  EvalText(FieldExpr(c.Field(field)), cm.Vars(), s);
  return s;
}

// An empty name skips the lookup. An object that is not a message box also gives nullptr.
IVellMessageBox* FindBox(const std::string& name) {
  if (name.empty()) return nullptr;
  return dynamic_cast<IVellMessageBox*>(DisplayLayer().Find(name));
}

// Field 0 names the motion object and field 1 its target. Field 2 is the property id; if it
// doesn't evaluate, an error is raised. Fields 3 to 5 give the target value, duration and motion
// type, and each is left unchanged when it doesn't evaluate. Field 6, the paused flag, is read
// only when the command has more than six fields.
void RunPropMotion(TCommand& c, TCallMan& cm) {
  TParamCollection& vars = cm.Vars();
  std::string name = EvalName(c, 0, cm);
  int32_t id = 0;
  if (!EvalInt(FieldExpr(c.Field(2)), vars, id)) throw Exception(SJ("プロパティ指定が不正です"));
  TVellObject* obj = DisplayLayer().Create(LT_PROPMOTION);
  auto* m = dynamic_cast<TVellPropMotion*>(obj);
  if (!m) return;
  if (!name.empty()) m->SetName(name);
  m->TargetName = EvalName(c, 1, cm);
  // Ids outside 0..255 are stored as 255, so both 300 and -1 become 255.
  m->PropId = id >= 0 && id < 256 ? static_cast<uint8_t>(id) : 255;
  Extended g = 0;
  if (EvalFloat(FieldExpr(c.Field(3)), vars, g)) m->Target = g;
  int32_t t = 0;
  if (EvalInt(FieldExpr(c.Field(4)), vars, t)) m->Duration = t;
  int32_t type = 0;
  if (EvalInt(FieldExpr(c.Field(5)), vars, type)) m->MotionType = static_cast<uint8_t>(type);
  if (c.FieldCount() > 6) {
    bool paused = false;
    if (EvalFlag(FieldExpr(c.Field(6)), vars, paused)) m->Paused = paused;
  }
}

}  // namespace

// Returns false only for kinds it doesn't handle, and pos is then left alone. Every handled kind
// advances pos by one, even when its named object is missing.
bool ExecuteImageCommand(TCommand& c, TCallMan& cm, int32_t& pos) {
  TDisplayLayer& layer = DisplayLayer();
  switch (c.Kind()) {
    case ckBoxNew: case ckImgNew: case ckMesNew: case ckTimer: case ckCinema: case ckCaption: case ckButton:
    case ckParticleNew: case ckFireNew: case ckEditNew: case ckMemoNew: case ckMapImgNew: case ckWaveNew:
    case ckTileNew: case ckSliderNew: case ckScrollbarNew: case ckGaugeNew: case ckCGCaption: case ckPrevMenuNew:
      CreateFromCommand(c, cm);
      ++pos;
      return true;
    case ckMovie:
    case ckSound: {
      // After creation, a nonzero PR_DELAY sends MediaCommand(1), otherwise MediaCommand(0).
      if (TVellObject* obj = CreateFromCommand(c, cm)) {
        TPropValue delay = vell::GetProp(*obj, PR_DELAY);
        obj->MediaCommand(delay.AsInt() != 0 ? 1 : 0);
      }
      ++pos;
      return true;
    }
    case ckMenu:
      if (TVellObject* obj = CreateFromCommand(c, cm)) obj->MediaCommand(1);
      ++pos;
      return true;
    case ckMenuClose:
    case ckMediaPlay: {
      if (TVellObject* obj = layer.Find(EvalName(c, 0, cm))) {
        if (c.Kind() == ckMenuClose) obj->MediaCommand(3);
        else obj->Play();
      }
      ++pos;
      return true;
    }
    case ckPropMotion:
      RunPropMotion(c, cm);
      ++pos;
      return true;
    case ckTextClr:
      if (IVellMessageBox* box = FindBox(EvalName(c, 0, cm))) box->ClearText();
      ++pos;
      return true;
    case ckClrHist:
      ClearAllHistories();
      ++pos;
      return true;
    case ckClrRead:
      TextRead().Clear();
      ++pos;
      return true;
    case ckCallHist: {
      // pos advances first so that every early return below still moves past the command. Nothing
      // is shown unless the box exists and field 1 gives a start.
      ++pos;
      IVellMessageBox* box = FindBox(EvalName(c, 0, cm));
      int32_t start = 0;
      if (!box || !EvalInt(FieldExpr(c.Field(1)), cm.Vars(), start)) return true;
      int32_t count = 1;
      EvalInt(FieldExpr(c.Field(2)), cm.Vars(), count);
      std::string format = c.FieldCount() > 4 ? EvalName(c, 4, cm) : std::string();
      const int32_t length = HistoryLengthOf(format);
      // A negative history length ends the command without showing anything.
      if (length < 0) return true;
      start = std::max(start, 0);
      // The count is clipped to what remains after start. With length 10, start 7 and count 5, it
      // becomes 3. A start at or past the length gives 0 and nothing is shown. The subtraction is
      // done in 64 bits, so int32 values cannot overflow it.
      count = std::min<int64_t>(count, std::max<int64_t>(0, int64_t(length) - start));
      if (count <= 0) return true;
      bool flag = false;
      EvalFlag(FieldExpr(c.Field(3)), cm.Vars(), flag);
      box->SetHistoryFlag(flag);
      box->ShowHistory(start, count, format);
      return true;
    }
    case ckFormatHist: {
      ++pos;
      TVellObject* obj = layer.Find(EvalName(c, 0, cm));
      // The object may be missing, in which case RegisterHistoryFormat gets nullptr. The format
      // name is empty when the command has a single field.
      std::string format = c.FieldCount() > 1 ? EvalName(c, 1, cm) : std::string();
      RegisterHistoryFormat(format, obj);
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------- commands that last

namespace {

// A fixed name used by FlipStart to skip the snapshot when moving children and by FlipFinish to
// find and free it.
const std::string kSnapshotName("\x01\x01", 2);

// The picture of the screen as it was when a flip began, shown above everything on the old base.
class TVellSnapshot : public TVellCustomImage {
 public:
  explicit TVellSnapshot(TVellBaseList* owner) : TVellCustomImage(owner) {}
  // Copies the whole screen into an owned picture of the same size and bit depth, uses that copy
  // as the image, and sizes the image to it. pic_ keeps the copy alive as long as the snapshot
  // lives.
  void Take(TCustomDIBX& screen) {
    pic_ = std::make_unique<TDIBX>(screen.Width(), screen.Height(), screen.BitCount());
    pic_->Draw(0, 0, false, false, false, TRect{0, 0, screen.Width(), screen.Height()}, &screen);
    SetPicture(pic_.get(), nullptr, nullptr);
    Width = pic_->Width();
    Height = pic_->Height();
  }

 private:
  std::unique_ptr<TDIBX> pic_;
};

// Splits on CR, LF or CRLF, with CRLF counted as one break. An empty string or a trailing break
// adds a final empty line: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t e = s.find_first_of("\r\n", start);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(start, e - start));
    if (e < s.size() && s[e] == '\r' && e + 1 < s.size() && s[e + 1] == '\n') ++e;
    start = e + 1;
  }
  return out;
}

// Swaps the current base by XOR with 1, so it alternates between 0 and 1. Without bases, only the
// transition is dropped.
void FlipFinish(TLastingState& st, bool keep_cabinets) {
  DisplayParts().Flip.reset();
  if (!Bases()) return;
  Bases()->SetCurrentIndex(Bases()->CurrentIndex() ^ 1);
  if (TVellObject* snap = Bases()->FindObject(kSnapshotName)) Bases()->FreeObject(snap);
  if (st.HideOld) {
    // The children are collected before any is deleted, so the walk over Children() ends before
    // anything is removed. Cabinets are spared only when keep_cabinets is true.
    std::vector<TVellControl*> old;
    for (TVellControl* c : Bases()->OtherBase()->Children())
      if (!(keep_cabinets && c->IsCabinet())) old.push_back(c);
    for (TVellControl* c : old) c->Delete();
  }
  Bases()->BaseAt(0)->InvalidateAll();
  Bases()->BaseAt(1)->InvalidateAll();
}

void FlipStart(TCommand& c, TLastingState& st, TCallMan& cm) {
  TParamCollection& vars = cm.Vars();
  int32_t kind = 0;
  EvalInt(FieldExpr(c.Field(0)), vars, kind);
  // Any kind above 38 is replaced by 0. Wait is set only for a positive time, and duration is
  // never below 1.
  if (kind > 38) kind = 0;
  int32_t t = 0;
  bool has_time = EvalInt(FieldExpr(c.Field(1)), vars, t);
  st.Wait = has_time && t > 0;
  int32_t duration = std::max(t, 1);
  EvalFlag(FieldExpr(c.Field(5)), vars, st.HideOld);
  bool reverse = false;
  EvalFlag(FieldExpr(c.Field(2)), vars, reverse);
  std::vector<std::string> names;
  for (auto& e : c.Field(4).list) {
    std::string n;
    // Each text entry is split into lines, so one entry can name several objects.
    if (EvalText(SlotExpr(e), vars, n))
      for (auto& l : Lines(n)) names.push_back(l);
  }
  // With no bases, the flip finishes at once without moving anything.
  if (!Bases()) {
    st.Finish = true;
    return;
  }
  int32_t m = 0;
  // When field 3 evaluates, a positive time paints the screens and lays a snapshot over the
  // current base that ignores the mouse. A zero or missing time marks the flip finished. Then,
  // with mode 1, the listed children move to the other base; with any other mode, the unlisted
  // ones move. The snapshot never moves.
  if (EvalInt(FieldExpr(c.Field(3)), vars, m)) {
    if (has_time && t > 0) {
      Bases()->PaintScreens();
      auto* snap = new TVellSnapshot(Bases());
      snap->SetName(kSnapshotName);
      Bases()->Register(snap);
      snap->SetParent(Bases()->CurrentBase());
      snap->IgnoreMouse = IM_ALL;
      snap->Take(Bases()->Surface());
      snap->Invalidate();
    } else {
      st.Finish = true;
    }
    std::vector<TVellControl*> moving;
    for (TVellControl* ch : Bases()->CurrentBase()->Children()) {
      if (ch->Name() == kSnapshotName) continue;
      bool named = std::find(names.begin(), names.end(), ch->Name()) != names.end();
      if (named == (m == 1)) moving.push_back(ch);
    }
    for (TVellControl* ch : moving) ch->SetParent(Bases()->OtherBase());
  }
  // A finished flip builds no transition, and its Finish flag makes FlipExecute end on the first
  // call.
  if (st.Finish) return;
  int32_t p1 = 0, p2 = 0;
  bool h1 = EvalInt(FieldExpr(c.Field(6)), vars, p1), h2 = EvalInt(FieldExpr(c.Field(7)), vars, p2);
  std::string source;
  bool hs = c.FieldCount() > 8 && EvalText(FieldExpr(c.Field(8)), vars, source);
  DisplayParts().Flip.reset();
  // Only a registered factory makes a transition. Parameters that did not evaluate are passed as
  // nullptr. Without a transition the flip still waits out its time.
  if (DisplayParts().FlipFactory)
    DisplayParts().Flip = DisplayParts().FlipFactory(*Bases(), kind, duration, reverse, h1 ? &p1 : nullptr, h2 ? &p2 : nullptr,
                            hs ? &source : nullptr);
  st.Time = duration;
}

// The first call only counts. The second records the game clock, so timing starts one step after
// the start call. Later calls advance the transition by the elapsed time until it reaches Time,
// then finish with cabinets kept. With Time 500 and a start clock of 1000, clock 1300 advances by
// 300 and clock 1500 finishes the flip.
bool FlipExecute(TLastingState& st) {
  if (!st.Finish) {
    ++st.Phase;
    if (st.Phase == 1) return true;
    if (st.Phase == 2) {
      st.StartClock = Session().GameClock;
      return true;
    }
    int32_t elapsed = Session().GameClock - st.StartClock;
    if (elapsed < st.Time) {
      if (DisplayParts().Flip) DisplayParts().Flip->Advance(elapsed);
      return true;
    }
  }
  FlipFinish(st, true);
  return false;
}

// Nothing happens without text in field 0, a page, or a message box named by field 1. The
// command's position is found by scanning its page: the last match wins, and it is 0 if the
// command is absent. That position is used for both the read mark and the command text.
void TextInsStart(TCommand& c, TLastingState& st, TCallMan& cm) {
  TPage* page = c.Page();
  if (c.Field(0).s.empty() || !page) return;
  std::string name = EvalName(c, 1, cm);
  IVellMessageBox* box = FindBox(name);
  if (!box) return;
  st.Object = name;
  int32_t pos = 0;
  for (int32_t i = 0; i < page->Commands.Count(); ++i)
    if (page->Commands[i] == &c) pos = i;
  // The read mark is always cleared, and it is set again only when field 2 evaluates to true.
  box->ClearReadMark();
  bool mark = false;
  if (EvalFlag(FieldExpr(c.Field(2)), cm.Vars(), mark) && mark) box->SetReadMark(page->FileName, pos);
  box->ResetPaging();
  box->SetInsertion(c.Field(0).s);
  box->SetCommandText(page->FileName, pos);
  EvalFlag(FieldExpr(c.Field(3)), cm.Vars(), st.Wait);
}

// Lasts while waiting and while the box still has text remaining. A box deleted meanwhile ends the
// command.
bool TextInsExecute(TLastingState& st) {
  if (!st.Wait) return false;
  IVellMessageBox* box = FindBox(st.Object);
  return box && box->TextRemaining();
}

void MovieStopStart(TCommand& c, TLastingState& st, TCallMan& cm) {
  std::string name = EvalName(c, 0, cm);
  TVellObject* obj = DisplayLayer().Find(name);
  if (!obj) return;
  st.Object = name;
  int32_t fade = 0;
  EvalInt(FieldExpr(c.Field(1)), cm.Vars(), fade);
  // A fade of zero or less sends MediaCommand(2) and deletes the object at once.
  if (fade <= 0) {
    obj->MediaCommand(2);
    obj->Delete();
    return;
  }
  std::string src = vell::GetProp(*obj, PR_SOURCE).AsStr();
  // A source that neither starts with "CD_" nor exists in the file manager ends the command with
  // no object to wait on.
  if (src.compare(0, 3, "CD_") != 0 && !VrFileManager().Exists(src)) {
    st.Object.clear();
    return;
  }
  int32_t state = obj->MediaState();
  // Only media states 0 and 1 get the fade through PR_DELAY before MediaCommand(3). Only then does
  // field 2 decide whether to wait.
  if (state == 0 || state == 1) {
    vell::SetProp(*obj, PR_DELAY, TPropValue::OfInt(fade));
    obj->MediaCommand(3);
    EvalFlag(FieldExpr(c.Field(2)), cm.Vars(), st.Wait);
  }
}

// When waiting, lasts until the named object is gone from the layer.
bool MovieStopExecute(TLastingState& st) {
  if (st.Object.empty() || !st.Wait) return false;
  return DisplayLayer().Find(st.Object) != nullptr;
}

}  // namespace

// Other kinds start nothing, and LastingCommandExecute returns false for them at once.
void LastingCommandStart(TCommand& c, TLastingState& st, TCallMan& cm) {
  switch (c.Kind()) {
    case ckFlip: FlipStart(c, st, cm); break;
    case ckTextIns: TextInsStart(c, st, cm); break;
    case ckMovieStop: MovieStopStart(c, st, cm); break;
    default: break;
  }
}

bool LastingCommandExecute(TCommand& c, TLastingState& st, TCallMan&) {
  switch (c.Kind()) {
    case ckFlip: return FlipExecute(st);
    case ckTextIns: return TextInsExecute(st);
    case ckMovieStop: return MovieStopExecute(st);
    default: return false;
  }
}

// Only Flip is cleaned up on abort. It finishes without sparing cabinets, unlike its normal end.
void LastingCommandAbort(TCommand& c, TLastingState& st, TCallMan&) {
  if (c.Kind() == ckFlip) FlipFinish(st, false);
}

}  // namespace vell
