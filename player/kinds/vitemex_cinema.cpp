/*
 * Plays films. TFilmManager turns each track of a loaded film into a display object, and each tick
 * writes the track's state at that frame into the object's properties. An object is created the
 * first time its track, or a member of its chain, is active and is missing, and it is deleted when
 * none of them is active. Wipe tracks make no object: on the film's own list they flip between two
 * bases and run transitions. TVellCinema drives one manager from the game clock, turning elapsed
 * milliseconds into frames at 60 per second and handling repeat, play end and auto-scrap. When a
 * film needs its own list, the cinema ticks that list, forwards its dirty rectangles and copies
 * the painted part onto its surface.
 */
#include "player/kinds/vitemex_cinema.h"

#include <algorithm>
#include <cmath>

#include "common/bigstreams.h"
#include "common/numconv.h"
#include "common/vrfiles.h"
#include "player/composition/frms_play.h"
#include "player/composition/wipes.h"
#include "player/core/globals.h"
#include "player/core/trace.h"
#include "player/kinds/vitemex_box.h"
#include "player/kinds/vitemex_film.h"
#include "player/kinds/vitemex_images.h"
#include "player/saved/objstates.h"

namespace vell {

namespace {

// Film frames last a sixtieth of a second, so frame 30 falls at 500 ms and 1000 ms of clock is
// frame 60.
constexpr double kFrameMs = 1000.0 / 60;

// Any kind not listed maps to LT_NONE, so CreateByKind gets LT_NONE for those tracks.
uint8_t ObjectKind(uint8_t track_kind) {
  switch (track_kind) {
    case fkImage: return LT_IMAGES;
    case fkLabel: return LT_LABEL;
    case fkBox: return LT_BOX;
    case fkSound: return LT_SOUND;
    case fkTile: return LT_TILE;
    case fkParticle: return LT_PARTICLE;
    case fkFire: return LT_FIRE;
    default: return LT_NONE;  // wipes start transitions, they show nothing themselves
  }
}

// Sets a property the object's kind keeps (the others are not the track's business).
void Put(TVellObject& o, int32_t id, int32_t v) {
  if (o.Implements(id)) SetProp(o, id, TPropValue::OfInt(v));
}
void PutStr(TVellObject& o, int32_t id, const std::string& v) {
  if (o.Implements(id)) SetProp(o, id, TPropValue::OfStr(v));
}
void PutFloat(TVellObject& o, int32_t id, double v) {
  if (o.Implements(id)) SetProp(o, id, TPropValue::OfFloat(v));
}

void PutClip(TVellObject& o, const TFilmTrackState& s) {
  Put(o, PR_CLIPLEFT, s.ClipLeft);
  Put(o, PR_CLIPTOP, s.ClipTop);
  Put(o, PR_CLIPWIDTH, s.ClipWidth);
  Put(o, PR_CLIPHEIGHT, s.ClipHeight);
}

// A name is absolute when it starts with a backslash or has a colon as its second byte, so
// "\a.png" and "C:x.png" stay as they are while "pics\a.png" is joined to the film's folder.
bool AbsoluteName(const std::string& n) { return (!n.empty() && n[0] == '\\') || (n.size() > 1 && n[1] == ':'); }

}  // namespace

// ---------------------------------------------------------------- film manager

TFilmManager::TFilmManager(TVellBaseList* list, TVellControl* host) : list_(list), host_(host) {}

TFilmManager::~TFilmManager() { Clear(); }

bool TFilmManager::LoadFromFile(const std::string& name) {
  // Everything is reset before reading, so a failed read leaves an empty film with no objects.
  Clear();
  film_ = TFilm();
  runs_.clear();
  length_ = 0;
  // The folder keeps its trailing backslash ("films\intro.flm" gives "films\", a bare name gives
  // ""), so FilePath can simply prepend it.
  const size_t slash = name.find_last_of('\\');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string bytes;
  try {
    TMemoryStream m;
    VrFileManager().Read(name, m);
    // The whole file is copied into a string for the parser. A read that throws is turned into a
    // warning and a false result.
    bytes.assign(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  } catch (const Exception& e) {
    Warn(name, e.Message());
    return false;
  }
  TFilm film;
  std::string why;
  if (!LoadFilm(bytes, film, why)) {
    Warn(name, why);
    return false;
  }
  Load(film, folder);
  return true;
}

void TFilmManager::Load(const TFilm& film, const std::string& folder) {
  Clear();
  // Upgrading first means every later step sees the current track layout, whatever version was
  // read.
  film_ = UpgradeFilm(film);
  folder_ = folder;
  runs_.assign(film_.Tracks.size(), TTrackRun{});
  // Pictures give their frame lengths; a picture track without a duration lasts one round of
  // its frames.
  std::vector<std::vector<int32_t>> lengths = PrepareFilmPictures(film_, folder_);
  // Tracks whose pictures were measured here keep those lengths. The others are measured from
  // their object on their first active tick in TickTrack.
  for (size_t i = 0; i < runs_.size(); ++i)
    if (!lengths[i].empty()) {
      runs_[i].lengths = std::move(lengths[i]);
      runs_[i].measured = true;
    }
  length_ = FilmLength(film_);
  // Each track is mapped to the track that owns its object. Only sound and particle tracks chain,
  // following Parent while the parent has the same kind. Example: with a picture as track 0, a
  // sound as track 1 with parent 0, and a sound as track 2 with parent 1, shared_ becomes {0, 1,
  // 1}.
  shared_.resize(film_.Tracks.size());
  for (size_t i = 0; i < film_.Tracks.size(); ++i) {
    const uint8_t kind = film_.Tracks[i].Kind();
    size_t k = i;
    if (kind == fkSound || kind == fkParticle)
      for (size_t steps = 0; steps < film_.Tracks.size(); ++steps) {
        const int32_t p = film_.Tracks[k].Parent;
        if (p < 0 || static_cast<size_t>(p) >= film_.Tracks.size() || film_.Tracks[static_cast<size_t>(p)].Kind() != kind) break;
        k = static_cast<size_t>(p);
      }
    shared_[i] = k;
  }
  // -1 means no frame has been ticked yet; callers report it as 0.
  current_ = -1;
}

void TFilmManager::SetScreenList(TVellBaseList* list, TVellControl* host) {
  // Objects on the old list are deleted while list_ still points at it, since TrackObject finds
  // them there by name. The next Tick recreates them on the new list.
  Clear();
  list_ = list;
  host_ = host;
  parity_ = 0;
  wipe_track_ = -1;
}

// Each wipe that has ended by this frame flips between base 0 and base 1. Example: with wipes
// ending at frames 100 and 200, frame 150 gives 1 and frame 250 gives 0. The count is rebuilt from
// scratch, so a jump gets the same base as playing through.
int32_t TFilmManager::WipeParity(int32_t frame) const {
  int32_t parity = 0;
  for (size_t i = 0; i < film_.Tracks.size(); ++i)
    if (film_.Tracks[i].Kind() == fkWipe && int64_t(frame) >= int64_t(FilmTrackStart(film_, i)) + film_.Tracks[i].Duration)
      parity ^= 1;
  return parity;
}

void TFilmManager::RunWipes(int32_t frame) {
  int32_t active = -1;
  for (size_t i = 0; i < film_.Tracks.size(); ++i)
    if (film_.Tracks[i].Kind() == fkWipe && FilmTrackAt(film_, i, frame).Active) active = static_cast<int32_t>(i);
  if (active >= 0) {
    const TFilmTrack& t = film_.Tracks[static_cast<size_t>(active)];
    // The transition restarts when another wipe became active or the list's transition already
    // stopped, for example after a jump back into a wipe.
    if (active != wipe_track_ || !list_->RunningTransition()) {
      // From the base shown before this wipe to the other one.
      list_->EndTransition();
      list_->SetCurrentIndex(parity_);
      if (TCustomWipe* w = list_->StartTransition(t.WipeKind, t.Duration, t.Reverse != 0)) {
        w->SetParam(0, t.Param1);
        w->SetParam(1, t.Param2);
        if (!t.File.empty()) w->SetMaskFile(FilePath(t.File));
        w->Start();
      }
    }
    // The elapsed time is set on every tick, in frames since the wipe's start, so a jump lands at
    // the matching point of the transition.
    list_->SetTransitionElapsed(frame - FilmTrackStart(film_, static_cast<size_t>(active)));
  } else {
    // With no wipe active, any transition is ended and the base chosen by parity shows.
    list_->EndTransition();
    list_->SetCurrentIndex(parity_);
  }
  list_->CurrentBase()->InvalidateAll();
  wipe_track_ = active;
}

bool TFilmManager::HasWipes() const {
  for (const TFilmTrack& t : film_.Tracks)
    if (t.Kind() == fkWipe || t.OtherBase) return true;
  return false;
}

std::string TFilmManager::FilePath(const std::string& stored) const {
  if (stored.empty() || AbsoluteName(stored)) return stored;
  return folder_ + stored;
}

TVellObject* TFilmManager::TrackObject(size_t track) const {
  // Objects are looked up by name on each call rather than held as pointers, so an object deleted
  // elsewhere yields nullptr here.
  if (track >= runs_.size() || runs_[track].object.empty() || !list_) return nullptr;
  return list_->FindNamed(runs_[track].object);
}

void TFilmManager::Clear() {
  for (size_t i = 0; i < runs_.size(); ++i) FreeObject(i);
  current_ = -1;
}

void TFilmManager::FreeObject(size_t i) {
  if (TVellObject* o = TrackObject(i)) list_->DeleteObject(o);
  // The name is forgotten even when the object was no longer found.
  runs_[i].object.clear();
}

void TFilmManager::SetSoundEnabled(bool on) {
  if (on == sound_enabled_) return;
  sound_enabled_ = on;
  // Only objects that exist now are touched. Sound objects created later get the setting in
  // TickTrack.
  for (size_t i = 0; i < runs_.size(); ++i)
    if (film_.Tracks[i].Kind() == fkSound)
      if (TVellObject* o = TrackObject(i)) Put(*o, PR_PAUSED, on ? 0 : 1);
}

void TFilmManager::SetTrackFlag(bool paused) {
  if (paused == track_flag_) return;
  track_flag_ = paused;
  // Particle and fire objects created later read track_flag_ in CreateObject.
  for (size_t i = 0; i < runs_.size(); ++i) {
    const uint8_t kind = film_.Tracks[i].Kind();
    if (kind == fkParticle || kind == fkFire)
      if (TVellObject* o = TrackObject(i)) Put(*o, PR_PAUSED, paused ? 1 : 0);
  }
}

TVellObject* TFilmManager::CreateObject(size_t i) {
  const TFilmTrack& t = film_.Tracks[i];
  TVellObject* o = CreateByKind(list_, ObjectKind(t.Kind()));
  if (!o) return nullptr;
  // UniqueName makes each name distinct on the list, whatever the prefix.
  const std::string prefix = host_ ? "\x01" + host_->Name() + "\x01" : std::string("\x01");
  o->SetName(list_->UniqueName(prefix));
  // Only the name is kept, since TrackObject looks objects up by it.
  runs_[i].object = o->Name();
  if (o->IsControl()) {
    auto* c = static_cast<TVellControl*>(o);
    // On its own list a track's base is the one shown when it starts (or the other one), so a
    // frame reached by a jump shows what playing up to it shows.
    c->SetParent(host_ ? host_ : list_->BaseAt(WipeParity(FilmTrackStart(film_, i)) ^ (t.OtherBase ? 1 : 0)));
    c->IgnoreMouse = IM_ALL;  // the film's objects are never hit
  }
  switch (t.Kind()) {
    case fkImage: case fkTile:
      Put(*o, PR_PAUSED, 1);  // the film chooses the picture's frame
      PutStr(*o, PR_SOURCE, FilePath(t.File));
      break;
    case fkParticle:
      PutStr(*o, PR_SOURCE, FilePath(t.File));
      Put(*o, PR_PARTMOTION, t.PartMotion);
      Put(*o, PR_INDEX, t.Index);
      Put(*o, PR_PAUSED, track_flag_ ? 1 : 0);
      break;
    case fkLabel:
      PutStr(*o, PR_FONTNAME, t.FontName);
      Put(*o, PR_FONTHEIGHT, t.FontHeight);
      Put(*o, PR_LINESPACE, t.LineSpacing);
      Put(*o, PR_FONTCOLOR, t.FontColor);
      Put(*o, PR_FONTSTYLE, t.FontStyle);
      Put(*o, PR_ANTIALIAS, t.AntiAlias);
      Put(*o, PR_HALIGN, t.HAlign);
      PutStr(*o, PR_TEXT, t.Text);
      break;
    case fkFire:
      Put(*o, PR_POWER, t.Power);
      Put(*o, PR_PAUSED, track_flag_ ? 1 : 0);
      break;
    case fkSound: {
      PutStr(*o, PR_SOURCE, FilePath(t.File));
      // A sound shorter than its track repeats; a longer one only when the film loops inside it.
      const int64_t track_ms = std::llround(t.Duration * kFrameMs);
      TPropValue count = GetProp(*o, PR_COUNT);
      const bool shorter = count.Int > 0 && count.Int < track_ms;
      const int32_t start = FilmTrackStart(film_, i);
      // Example: with a length of 300 and loop frame 100, a track from 50 lasting 250 frames
      // reaches 300 ≥ 299 and the loop frame is not before its start, so it repeats.
      const bool loops = int64_t(start) + t.Duration >= length_ - 1 && film_.LoopFrame > 0 &&
                         film_.LoopFrame < length_ - 1 && film_.LoopFrame >= start;
      Put(*o, PR_REPEAT, shorter || loops ? 1 : 0);
      break;
    }
    default: break;
  }
  return o;
}

bool TFilmManager::TrackActive(size_t i, int32_t frame) const {
  // The range is half-open: a track starting at 10 with Duration 5 is active on frames 10 to 14.
  const int64_t start = FilmTrackStart(film_, i);
  // A sound plays up to the film's last frame but not on it.
  return frame >= start && frame < start + film_.Tracks[i].Duration &&
         (film_.Tracks[i].Kind() != fkSound || frame < length_ - 1);
}

void TFilmManager::TickTrack(size_t i, int32_t frame) {
  const TFilmTrack& own = film_.Tracks[i];
  // Wipes are handled by RunWipes and have no object.
  if (own.Kind() == fkWipe) return;
  if (own.OtherBase && host_) return;  // no other base under a host
  // A shared object is driven by the member of its chain that is active now.
  if (shared_[i] != i) return;
  size_t member = i;
  bool active = TrackActive(i, frame);
  // The chain's owner checks itself first, then every member. The first member active now supplies
  // both the state and the fixed properties.
  for (size_t k = 0; k < film_.Tracks.size() && !active; ++k)
    if (k != i && shared_[k] == i && TrackActive(k, frame)) {
      member = k;
      active = true;
    }
  // When no member is active the object is deleted; when the chain becomes active again it gets a
  // new object.
  if (!active) {
    FreeObject(i);
    return;
  }
  const TFilmTrack& t = film_.Tracks[member];
  const TFilmTrackState s = FilmTrackAt(film_, member, frame);
  TVellObject* o = TrackObject(i);
  // Creation is lazy, so a track that never becomes active never makes an object.
  if (!o) o = CreateObject(i);
  if (!o) return;
  TTrackRun& run = runs_[i];
  switch (t.Kind()) {
    case fkImage: case fkTile: {
      // Pictures not measured at load are measured once from the object's frames, each Delay
      // turned into film frames.
      if (!run.measured) {
        auto& frames = static_cast<TVellCustomImages*>(o)->Frames();
        for (int32_t k = 0; k < frames.Count(); ++k) run.lengths.push_back(FilmFrameLength(frames.Frame(k)->Delay));
        run.measured = true;
      }
      // A Cycle of 0 or less means one round of the frames: lengths 3, 3 and 4 give a cycle of 10.
      int32_t cycle = t.Cycle;
      if (cycle <= 0)
        for (int32_t n : run.lengths) cycle += n;
      Put(*o, PR_INDEX, FilmPictureFrame(run.lengths, cycle, s.Rel));
      // Pictures and tiles go on to take the label's placement properties as well.
      [[fallthrough]];
    }
    case fkLabel:
      Put(*o, PR_ZOOMX, s.ZoomX);
      Put(*o, PR_ZOOMY, s.ZoomY);
      Put(*o, PR_PRIORITY, t.Priority);
      Put(*o, PR_FLIPH, t.FlipH);
      Put(*o, PR_FLIPV, t.FlipV);
      Put(*o, PR_OFFSETX, t.Centre.X);
      Put(*o, PR_OFFSETY, t.Centre.Y);
      Put(*o, PR_LEFT, s.Left);
      Put(*o, PR_TOP, s.Top);
      Put(*o, PR_ANGLE, s.Angle);
      Put(*o, PR_ALPHA, s.Alpha);
      // Labels get no blur or clip; tiles additionally get size, scroll and distance.
      if (t.Kind() != fkLabel) {
        Put(*o, PR_BLURSPAN, s.BlurSpan);
        Put(*o, PR_BLURDELAY, s.BlurDelay);
        PutClip(*o, s);
      }
      if (t.Kind() == fkTile) {
        Put(*o, PR_WIDTH, s.Width);
        Put(*o, PR_HEIGHT, s.Height);
        Put(*o, PR_SCROLLX, s.ScrollX);
        Put(*o, PR_SCROLLY, s.ScrollY);
        Put(*o, PR_DISTANCEX, t.DistanceX);
        Put(*o, PR_DISTANCEY, t.DistanceY);
      }
      break;
    case fkBox: case fkParticle: case fkFire:
      Put(*o, PR_LEFT, s.Left);
      Put(*o, PR_TOP, s.Top);
      Put(*o, PR_WIDTH, s.Width);
      Put(*o, PR_HEIGHT, s.Height);
      Put(*o, PR_PRIORITY, t.Priority);
      PutClip(*o, s);
      if (t.Kind() == fkBox) {
        Put(*o, PR_ALPHA, s.Alpha);
        Put(*o, PR_COLOR, s.Color);
        Put(*o, PR_BORDERCOLOR, s.BorderColor);
        Put(*o, PR_BORDERWIDTH, s.BorderWidth);
        Put(*o, PR_BLURSPAN, s.BlurSpan);
        Put(*o, PR_BLURDELAY, s.BlurDelay);
      } else if (t.Kind() == fkParticle) {
        Put(*o, PR_ALPHA, s.Alpha);
        PutFloat(*o, PR_PARAM1, s.Params[0]);
        PutFloat(*o, PR_PARAM2, s.Params[1]);
        PutFloat(*o, PR_PARAM3, s.Params[2]);
      } else {
        Put(*o, PR_ZOOMX, s.ZoomX);
        Put(*o, PR_ZOOMY, s.ZoomY);
      }
      break;
    case fkSound: {
      // The track volume is scaled per thousand by the manager's volume: a track volume of 800
      // with a manager volume of 500 gives 400.
      Put(*o, PR_VOLUME, static_cast<int32_t>(int64_t(s.Volume) * volume_ / 1000));
      Put(*o, PR_BALANCE, s.Balance);
      // While sound is disabled the object stays paused and is never seeked.
      if (!sound_enabled_) {
        Put(*o, PR_PAUSED, 1);
        break;
      }
      // Seek only when the sound has drifted by 3 s or more from the film.
      const int32_t want = SaturateCast<int32_t>(std::round((int64_t(frame) - FilmTrackStart(film_, i)) * kFrameMs));
      // A sound in media state 2, or one that is paused, is seeked to want when want is past the
      // start, then unpaused. In state 2 it also gets media command 0.
      if (o->MediaState() == 2 || GetProp(*o, PR_PAUSED).Int) {
        if (want > 0) Put(*o, PR_INDEX, want);
        Put(*o, PR_PAUSED, 0);
        if (o->MediaState() == 2) o->MediaCommand(0);
      } else if (std::llabs(int64_t{GetProp(*o, PR_INDEX).Int} - want) >= 3000) {
        Put(*o, PR_INDEX, want);
      }
      break;
    }
    default: break;
  }
}

void TFilmManager::Tick(int32_t frame) {
  if (!list_) return;
  // Parity is computed before the tracks tick and is used by RunWipes afterwards. Under a host it
  // stays 0 and no wipes run.
  parity_ = host_ ? 0 : WipeParity(frame);
  for (size_t i = 0; i < film_.Tracks.size(); ++i) TickTrack(i, frame);
  if (!host_) RunWipes(frame);
  // current_ is set last, so during this tick it still holds the previous frame.
  current_ = frame;
}

// ---------------------------------------------------------------- cinema

TVellCinema::TVellCinema(TVellBaseList* owner) : TVellControl(owner), nested_(std::make_unique<TVellBaseList>()) {}

TVellCinema::~TVellCinema() = default;

void TVellCinema::BeforeDestroy() {
  Invalidate();
  // The manager is destroyed before the nested list, so its Clear can still reach any objects on
  // that list.
  film_.reset();
  nested_.reset();
  TVellControl::BeforeDestroy();
}

void TVellCinema::SetSource(const std::string& file) {
  Invalidate();
  // Setting the same source again does not reload or restart.
  if (file == Source) return;
  Source = file;
  film_.reset();
  on_nested_ = false;
  // Without an owner or a nested list, no film is made.
  if (!file.empty() && owner_ && nested_) {
    if (VrFileManager().Exists(file)) {
      // The manager starts on the cinema's own list with the cinema as host. Only a film with
      // wipes or a background moves to the nested list, without a host.
      film_ = std::make_unique<TFilmManager>(owner_, this);
      film_->SetVolume(Volume);
      if (film_->LoadFromFile(file)) {
        const TFilm& f = film_->Film();
        // A Background of -1 means no background.
        on_nested_ = film_->HasWipes() || f.Background != -1;
        if (on_nested_) {
          film_->SetScreenList(nested_.get(), nullptr);
          // The nested list's sides are clamped to the range 1 to kMaxScreenSide, so a zero or
          // negative film size becomes 1.
          nested_->SetSize(std::clamp(f.Size.X, 1, TVellBaseList::kMaxScreenSide),
                           std::clamp(f.Size.Y, 1, TVellBaseList::kMaxScreenSide));
          // The film's background, black where it has none (the list is painted whole).
          for (int b = 0; b < 2; ++b) nested_->BaseAt(b)->Color = f.Background >= 0 ? f.Background : 0;
          nested_->SetCurrentIndex(0);
        }
        SetWidth(f.Size.X);
        SetHeight(f.Size.Y);
      }
    } else {
      Warn(file, FileMissingCause());
    }
  }
  Invalidate();
  // Restarting sets countdown_ to 2. The next Tick therefore always ticks the manager, and the
  // clock only starts advancing on the third tick.
  elapsed_ = 0;
  ended_ = false;
  countdown_ = 2;
}

void TVellCinema::SetFrame(int32_t frame) {
  // A script may ask for any frame: one beyond the clock's reach saturates (then ends the film).
  elapsed_ = SaturateCast<int32_t>(std::round(frame * kFrameMs));
  ended_ = false;
  countdown_ = 2;
}

bool TVellCinema::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_INDEX: v = TPropValue::OfInt(film_ ? std::max(film_->CurrentFrame(), 0) : 0); return true;
    case PR_COUNT: v = TPropValue::OfInt(film_ ? film_->Length() : 0); return true;
    case PR_REPEAT: v = TPropValue::OfBool(RepeatFlag); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    case PR_VOLUME: v = TPropValue::OfInt(Volume); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    case PR_REWINDONLOAD: v = TPropValue::OfBool(RewindOnLoad); return true;
    case PR_MUTEONLOAD: v = TPropValue::OfBool(MuteOnLoad); return true;
    case PR_PLAYING: v = TPropValue::OfBool(Playing()); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellCinema::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    case PR_INDEX: SetFrame(v.AsInt()); return true;
    case PR_REPEAT:
      RepeatFlag = v.AsBool();
      // Turning repeat on clears ended_, so a film held on its last frame wraps again.
      if (RepeatFlag) ended_ = false;
      return true;
    case PR_PAUSED:
      Paused = v.AsBool();
      // Particles and fire stay held while either pause flag is set.
      if (film_) film_->SetTrackFlag(Paused || AniPausedFlag);
      return true;
    case PR_ANIPAUSED: {
      // The base class stores AniPausedFlag before the combined flag is passed on.
      const bool done = TVellControl::SetProperty(id, v);
      if (film_) film_->SetTrackFlag(Paused || AniPausedFlag);
      return done;
    }
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    case PR_VOLUME:
      // Negative volumes become 0.
      Volume = std::max(0, v.AsInt());
      if (film_) film_->SetVolume(Volume);
      return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    case PR_REWINDONLOAD: RewindOnLoad = v.AsBool(); return true;
    case PR_MUTEONLOAD: MuteOnLoad = v.AsBool(); return true;
    default: return TVellControl::SetProperty(id, v);
  }
}

bool TVellCinema::Playing() {
  // A film counts as playing until its last frame is reached.
  return film_ && film_->CurrentFrame() < film_->Length() - 1 && !Paused && !AniPausedFlag;
}

bool TVellCinema::Tick() {
  bool destroy = TVellControl::Tick();
  if (!film_) return destroy;
  // Sound is re-enabled from both pause flags on every tick, so unpausing resumes it.
  film_->SetSoundEnabled(!Paused && !AniPausedFlag);
  if (Paused) return destroy;
  // Elapsed milliseconds advance by the session's tick delta, capped at INT32_MAX.
  if (!ended_ && !AniPausedFlag && countdown_ == 0)
    elapsed_ = static_cast<int32_t>(std::min<int64_t>(int64_t(elapsed_) + Session().TickDelta, INT32_MAX));
  const int32_t length = film_->Length();
  // Example: 1000 ms gives frame 60.
  int32_t frame = static_cast<int32_t>(std::llround(elapsed_ / kFrameMs));
  if (frame >= length) {
    if (!RepeatFlag) {
      // OnPlayEnd is posted once, since ended_ guards it. Auto-scrap destroys the cinema instead
      // of posting.
      if (AutoScrapFlag) destroy = true;
      else if (!ended_) Post(PR_ONPLAYEND, OnPlayEnd);
      ended_ = true;
      frame = length - 1;
    } else {
      // Example: with a length of 300 and loop frame 100, frame 310 becomes 310 % 300 + 100 = 110.
      // elapsed_ is then reset to 1833 ms, so later ticks continue from there.
      frame = std::min(frame % std::max(length, 1) + film_->Film().LoopFrame, length - 1);
      elapsed_ = static_cast<int32_t>(std::llround(frame * kFrameMs));
    }
  }
  // The manager is ticked on the first tick after a restart and whenever the frame changes.
  if (countdown_ == 2 || frame != film_->CurrentFrame()) film_->Tick(frame);
  if (countdown_ > 0) --countdown_;
  if (on_nested_) {
    nested_->Tick();
    // What changed on the film's list changed the cinema there (all of it while a transition
    // runs: that draws the whole film).
    if (nested_->RunningTransition()) {
      Invalidate();
    } else if (TVellBase* base = Base()) {
      const TRect screen = ScreenRect();
      // Each dirty rectangle is moved by the cinema's screen position and clipped to it. Example:
      // (0,0,10,10) with the cinema at (100,50) becomes (100,50,110,60).
      for (const TRect& d : nested_->CurrentBase()->Dirty().Items())
        base->AddDirtyRect(IntersectRects(TRect{d.Left + screen.Left, d.Top + screen.Top, d.Right + screen.Left,
                                                d.Bottom + screen.Top},
                                          screen));
    }
  }
  return destroy;
}

void TVellCinema::PaintSelf(TCustomDIBX& surface) {
  if (!film_ || !on_nested_) return;
  // The part of the cinema being painted is painted on the film's list first, then copied.
  const TRect screen = ScreenRect();
  // An empty clip rectangle means the whole cinema is painted.
  const TRect part = RectEmpty(surface.ClipRect) ? screen : IntersectRects(surface.ClipRect, screen);
  if (RectEmpty(part)) return;
  // The painted part in the film's own coordinates.
  const TRect local{part.Left - screen.Left, part.Top - screen.Top, part.Right - screen.Left, part.Bottom - screen.Top};
  nested_->CurrentBase()->AddDirtyRect(local);
  nested_->PaintScreens();
  // Both bases' dirty lists are cleared after painting, so the next Tick forwards only new
  // changes.
  nested_->BaseAt(0)->Dirty().Clear();
  nested_->BaseAt(1)->Dirty().Clear();
  surface.Draw(part.Left, part.Top, false, false, false, local, &nested_->Surface());
}

void TVellCinema::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  TCinemaState st;
  st.Source = Source;
  st.Repeat = RepeatFlag, st.Paused = Paused, st.AutoScrap = AutoScrapFlag;
  st.OnPlayEnd = OnPlayEnd, st.OnIdle = OnIdle;
  // The -1 of a film that was never ticked is saved as 0.
  st.Frame = film_ ? std::max(film_->CurrentFrame(), 0) : 0;
  st.RewindOnLoad = RewindOnLoad;
  st.Volume = Volume;
  st.MuteOnLoad = MuteOnLoad;
  st.Ended = ended_;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellCinema::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  TCinemaState st;
  // Kept where the revision has none.
  st.OnIdle = OnIdle, st.RewindOnLoad = RewindOnLoad, st.MuteOnLoad = MuteOnLoad, st.Ended = ended_;
  TArchiveReader a(s, version);
  Transfer(a, st);
  // Clearing Source makes SetSource reload the film even when the name is unchanged.
  Source.clear();
  SetSource(st.Source);
  RepeatFlag = st.Repeat, Paused = st.Paused, AutoScrapFlag = st.AutoScrap;
  OnPlayEnd = st.OnPlayEnd, OnIdle = st.OnIdle;
  RewindOnLoad = st.RewindOnLoad;
  // A saved frame above 0 is applied only when the archive has 117 and RewindOnLoad is off.
  // Otherwise the film starts from frame 0, as SetSource left it.
  if (a.Has(117) && st.Frame > 0 && !RewindOnLoad) SetFrame(st.Frame);
  if (a.Has(129)) {
    Volume = std::max(0, st.Volume);
    MuteOnLoad = st.MuteOnLoad;
    // MuteOnLoad forces a volume of 0 over the saved one.
    if (MuteOnLoad) Volume = 0;
    if (film_) film_->SetVolume(Volume);
  }
  // ended_ is restored last, because SetSource and SetFrame both reset it.
  ended_ = st.Ended;
}

}  // namespace vell
