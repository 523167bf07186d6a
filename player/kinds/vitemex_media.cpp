/*
 * Plays sounds and movies. Faders ramp an item's volume against the game clock. The shared
 * playback helpers hold the volume, balance, delay, repeat and property logic. Sound and movie
 * objects each create their media item on demand in RunMedia. RunMedia takes a code clamped to
 * 0..3: 0 plays, 1 fades in when Delay allows, 2 drops the item, and 3 fades out. Tick consumes
 * end reports and advances the fader. SaveState and LoadState round-trip the settings and then
 * replay RunMedia to rebuild the item. A movie either copies decoded frames into a surface it
 * paints, or positions an overlay window clipped to its ancestors.
 */
#include "player/kinds/vitemex_media.h"

#include <algorithm>
#include <cstring>

#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "common/header.h"
#include "player/core/globals.h"
#include "player/core/trace.h"

namespace vell {

namespace {

// An empty name counts as absent without asking the file manager, and any Exception from the
// lookup is turned into false.
bool ProjectHasFile(const std::string& name) {
  if (name.empty()) return false;
  try {
    return VrFileManager().Exists(name);
  } catch (const Exception&) {
    return false;
  }
}

// RunMedia accepts a "CD_" source even when the project has no file of that name.
bool IsCdSource(const std::string& name) { return name.size() >= 3 && name.compare(0, 3, "CD_") == 0; }

}  // namespace

// ---------------------------------------------------------------- faders

int32_t TVellMixer::Interpolate(int32_t t, bool fade_in) const {
  // Duration is clamped to at least 1 so the division below never divides by zero.
  int32_t s = StartVolume, g = TargetVolume, T = std::max(Duration, 1);
  // The 64-bit product keeps t*(g-s) from overflowing for long durations.
  if (Item && Item->IsMidi()) return s + static_cast<int32_t>(static_cast<int64_t>(t) * (g - s) / T);
  // A non-MIDI item ramps over only half the range. Fade-in example: s=-10000, g=0, T=1000. At t=0
  // the value is -5000, at t=500 it is -2500, and it reaches 0 at t=T. A fade-out from s=0 goes 0,
  // -2500, -5000, and the done tick sets nothing.
  int32_t d = (g - s) / 2;
  int32_t step = static_cast<int32_t>(static_cast<int64_t>(t) * d / T);
  return fade_in ? s + d + step : s + step;
}

// The first call only records the start time and runs Init, and it never reports done. Later calls
// pass the elapsed game clock, with done once it reaches Duration.
bool TVellMixer::Step() {
  if (!Started) {
    Started = true;
    StartTime = Session().GameClock;
    Init();
    return false;
  }
  int32_t t = Session().GameClock - StartTime;
  bool done = t >= Duration;
  Apply(t, done);
  return done;
}

// Playing starts at -10000 so the ramp begins from silence. StartVolume is overwritten whatever
// the constructor set.
void TVellMixerFadein::Init() {
  if (!Item) return;
  Item->SetVolume(-10000);
  Item->Play();
  StartVolume = -10000;
}

void TVellMixerFadein::Apply(int32_t t, bool done) {
  if (!Item) return;
  // On the done tick the exact target is set, so no rounding loss from the halved step remains.
  Item->SetVolume(done ? TargetVolume : Interpolate(t, true));
}

// The start volume is read at the first Step, not when the fader is constructed.
void TVellMixerFadeout::Init() {
  StartVolume = Item ? Item->GetVolume() : 0;
  TargetVolume = -10000;
}

void TVellMixerFadeout::Apply(int32_t t, bool done) {
  if (Item && !done) Item->SetVolume(Interpolate(t, false));
}

// ---------------------------------------------------------------- shared playback

int32_t TVellMediaPlayback::ItemVolume() const {
  // Converts Volume to device units, telling DeviceVolume whether the item is MIDI.
  TDMediaItem* item = PlaybackItem();
  return DeviceVolume(Volume, item && item->IsMidi());
}

// The fade-in lasts Delay ticks of the game clock and ends at the current volume.
void TVellMediaPlayback::StartFadeIn() { Fader = std::make_unique<TVellMixerFadein>(PlaybackItem(), ItemVolume(), Delay); }

// Position is reset so that a later save or RunMedia does not seek back into the faded sound.
void TVellMediaPlayback::StartFadeOut() {
  Fader = std::make_unique<TVellMixerFadeout>(PlaybackItem(), Delay);
  Position = 0;
}

// Returns true only when a fade-out finishes. A finished fade-in is discarded and returns false.
// Both Tick methods return this result.
bool TVellMediaPlayback::StepFader() {
  if (!Fader || !Fader->Step()) return false;
  bool out = Fader->IsFadeOut();
  Fader.reset();
  return out;
}

// With Delay > 0 the item is paused, silenced and rewound, and a new fade-in starts it on its
// first Step. Otherwise it plays at full volume from 0, and Play is called only if it is paused or
// stopped.
void TVellMediaPlayback::Restart() {
  TDMediaItem* item = PlaybackItem();
  if (!item) return;
  Fader.reset();
  if (Delay > 0) {
    item->Pause();
    item->SetVolume(-10000);
    item->SetPosition(0);
    StartFadeIn();
  } else {
    item->SetVolume(ItemVolume());
    item->SetPosition(0);
    if (item->IsPaused() || !item->IsPlaying()) item->Play();
  }
}

void TVellMediaPlayback::Resume(bool set_volume) {
  TDMediaItem* item = PlaybackItem();
  if (!item) return;
  // In state 1 resuming fades in again from silence instead of jumping to the volume.
  if (State == 1) {
    StartFadeIn();
    return;
  }
  if (set_volume) item->SetVolume(ItemVolume());
  item->Play();
}

// Returns true only when repeat is switched on while running and the item sits at or past
// GetLength()-1. The item is rewound so the loop continues, and callers use true to clear
// Finished.
bool TVellMediaPlayback::ApplyRepeat(bool on, bool running) {
  RepeatOn = on;
  TDMediaItem* item = PlaybackItem();
  if (!item) return false;
  item->SetRepeat(on);
  if (!on || !running || item->GetPosition() < item->GetLength() - 1) return false;
  item->SetPosition(0);
  return true;
}

void TVellMediaPlayback::ApplyVolume(int32_t v) {
  if (v == Volume) return;
  Volume = v;
  if (TDMediaItem* item = PlaybackItem()) item->SetVolume(ItemVolume());
  // A fade-in under way ends at the new volume (else the fade would put the old one back).
  if (Fader && !Fader->IsFadeOut()) Fader->TargetVolume = ItemVolume();
}

// Returns false for ids outside the shared set, so callers fall through to their own switch.
bool TVellMediaPlayback::GetPlaybackProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_PLAYING: v = TPropValue::OfBool(PlaybackPlaying()); return true;
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_REPEAT: v = TPropValue::OfBool(RepeatOn); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_VOLUME: v = TPropValue::OfInt(Volume); return true;
    case PR_BALANCE: v = TPropValue::OfInt(Balance); return true;
    case PR_DELAY: v = TPropValue::OfInt(Delay); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapOn); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_REWINDONLOAD: v = TPropValue::OfBool(RewindOnLoad); return true;
    case PR_MUTEONLOAD: v = TPropValue::OfBool(MuteOnLoad); return true;
    default: return false;
  }
}

bool TVellMediaPlayback::SetPlaybackProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    // Writes to the count are accepted and dropped here so they never reach the base classes.
    case PR_COUNT: return true;  // read-only
    case PR_BALANCE:
      // The comparison is made before clamping, e.g. 20000 is stored as 10000 and the pan is set
      // again even if Balance was already 10000.
      if (v.AsInt() != Balance) {
        Balance = std::clamp(v.AsInt(), -10000, 10000);
        if (TDMediaItem* item = PlaybackItem()) item->SetPan(Balance);
      }
      return true;
    // A new delay only affects the next fade that starts.
    case PR_DELAY: Delay = v.AsInt(); return true;
    case PR_AUTOSCRAP: AutoScrapOn = v.AsBool(); return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_REWINDONLOAD: RewindOnLoad = v.AsBool(); return true;
    case PR_MUTEONLOAD: MuteOnLoad = v.AsBool(); return true;
    default: return false;
  }
}

TLevelsState TVellMediaPlayback::StoredLevels() {
  TDMediaItem* item = PlaybackItem();
  TLevelsState l;
  l.Volume = Volume, l.Balance = Balance, l.Delay = Delay;
  // With no item the remembered Position is saved instead of the live one.
  l.Position = item ? item->GetPosition() : Position;
  return l;
}

// Delay is zeroed so the RunMedia calls during a load do not fade. A sound's state 1 then
// collapses to plain play, and LoadState restores Delay afterwards. With MuteOnLoad the volume
// loads as 0.
void TVellMediaPlayback::RestoreLevels(const TLevelsState& l) {
  Delay = 0;
  Volume = MuteOnLoad ? 0 : l.Volume;
  Balance = std::clamp(l.Balance, -10000, 10000);
}

// ---------------------------------------------------------------- sound

TVellSound::TVellSound(TVellBaseList* owner) : TVellMediaObject(owner) {}

TVellSound::~TVellSound() { RemoveItem(); }

// The item is silenced before removal, and the base cleanup runs last.
void TVellSound::BeforeDestroy() {
  if (MediaItem) MediaItem->SetVolume(-10000);
  Fader.reset();
  RemoveItem();
  TVellComponent::BeforeDestroy();
}

// The fader is dropped first because it holds a pointer to the item that Remove releases.
void TVellSound::RemoveItem() {
  Fader.reset();
  if (MediaItem && Manager) Manager->Remove(MediaItem);
  MediaItem = nullptr;
  Manager = nullptr;
}

void TVellSound::RunMedia(int32_t code) {
  Fader.reset();
  Finished = false;
  // Codes outside 0..3 are clamped, e.g. 7 becomes 3. A fade-in with no delay becomes a plain
  // play.
  State = static_cast<uint8_t>(std::clamp(code, 0, 3));
  if (State == 1 && Delay <= 0) State = 0;
  if (State == 0 || State == 1) {
    if (!MediaItem) {
      // On a missing file a nonempty name is warned about, and an auto-scrapping sound deletes
      // itself.
      if (!ProjectHasFile(Source) && !IsCdSource(Source)) {
        if (!Source.empty()) Warn(Source, FileMissingCause());
        if (AutoScrapOn) Delete();
        return;
      }
      // A source with no manager stays silent without a warning.
      TMediaManager* m = ManagerForSource(Source);
      if (!m) return;
      try {
        MediaItem = m->Add(Source);
      } catch (const Exception& e) {
        MediaItem = nullptr;  // an undecodable sound stays silent
        Warn(Source, e.Message());
      }
      if (!MediaItem) return;
      Manager = m;
      MediaItem->SetPan(Balance);
      if (Position > 0) MediaItem->SetPosition(Position);
    }
  } else if (State == 2) {
    // Stopping without an item does nothing. With an item, it is released, rewound and the object
    // deleted.
    if (!MediaItem) return;
    RemoveItem();
    Position = 0;
    Delete();
    return;
  }
  switch (State) {
    case 0:
      MediaItem->SetRepeat(RepeatOn);
      MediaItem->SetRepeatPos(RepeatPos);
      MediaItem->SetVolume(ItemVolume());
      // The seek comes after Play or Pause so the item starts from the remembered position.
      if (Paused) MediaItem->Pause();
      else MediaItem->Play();
      if (Position > 0) MediaItem->SetPosition(Position);
      break;
    case 1:
      MediaItem->SetRepeat(RepeatOn);
      MediaItem->SetRepeatPos(RepeatPos);
      // A paused sound starts no fade. Resume begins it later while State is still 1.
      if (!Paused) StartFadeIn();
      break;
    case 3:
      // State 3 skips item creation above, so with no item the object is deleted at once.
      if (!MediaItem) {
        Delete();
        break;
      }
      StartFadeOut();
      // The fading object takes a prefixed name, freeing its original name.
      SetName(std::string("\x01SCRAP_") + name_);
      break;
    default:
      break;
  }
}

bool TVellSound::Tick() {
  bool result = false;
  // ClearEnd consumes the end report, so each end is handled once. Returning true asks the caller
  // to act on an auto-scrapping sound.
  if (MediaItem && MediaItem->EndReported()) {
    MediaItem->ClearEnd();
    if (RepeatOn) {
      MediaItem->SetPosition(0);
      MediaItem->Play();
    } else {
      Finished = true;
      if (AutoScrapOn) result = true;
      else Post(PR_ONPLAYEND, OnPlayEnd);
    }
  }
  if (StepFader()) result = true;
  return result;
}

bool TVellSound::PlaybackPlaying() { return MediaItem && MediaItem->IsPlaying(); }

// With no item, a temporary item is loaded only to read its length and then removed. Any Exception
// gives 0, as does a "CD_" source with no project file.
int32_t TVellSound::Length() {
  if (MediaItem) return MediaItem->GetLength();
  if (!ProjectHasFile(Source)) return 0;
  TMediaManager* m = ManagerForSource(Source);
  if (!m) return 0;
  int32_t len = 0;
  try {
    if (TDMediaItem* tmp = m->Add(Source)) {
      len = tmp->GetLength();
      m->Remove(tmp);
    }
  } catch (const Exception&) {
  }
  return len;
}

// Setting the same name keeps everything. A new name drops the item and leaves the state at 2, so
// the next RunMedia loads the file.
void TVellSound::SetSource(const std::string& name) {
  if (name == Source) return;
  RemoveItem();
  Source = name;
  State = 2;
  Paused = false;
  Position = 0;
  Finished = false;
}

void TVellSound::ApplyPause() {
  if (!MediaItem) return;
  // Either pause flag pauses and silences. Playback resumes only when both are clear, restoring
  // the volume or refading in state 1.
  if (Paused || AniPausedFlag) {
    MediaItem->Pause();
    MediaItem->SetVolume(-10000);
  } else {
    Resume(true);
  }
}

// RunMedia(1) loads and starts the item, and Restart then rewinds it. With a delay Restart
// replaces the fade with a fresh one from silence.
void TVellSound::PlayFromStart() {
  Position = 0;
  Paused = false;
  Finished = false;
  RunMedia(1);
  Restart();
}

bool TVellSound::GetProperty(int32_t id, TPropValue& v) {
  if (GetPlaybackProperty(id, v)) return true;
  switch (id) {
    case PR_REPEATPOS: v = TPropValue::OfInt(RepeatPos); return true;
    case PR_ANIPAUSED: v = TPropValue::OfBool(AniPausedFlag); return true;
    // Reports the live position, or 0 with no item, not the remembered Position.
    case PR_INDEX: v = TPropValue::OfInt(MediaItem ? MediaItem->GetPosition() : 0); return true;
    case PR_COUNT: v = TPropValue::OfInt(Length()); return true;
    default: return TVellComponent::GetProperty(id, v);
  }
}

bool TVellSound::SetProperty(int32_t id, const TPropValue& v) {
  if (SetPlaybackProperty(id, v)) return true;
  switch (id) {
    // Seeking clears Finished and restarts a stopped item unless Paused is set. The animation
    // pause flag is not checked here.
    case PR_INDEX:
      Position = v.AsInt();
      if (MediaItem) {
        MediaItem->SetPosition(Position);
        Finished = false;
        if (!Paused && !MediaItem->IsPlaying()) MediaItem->Play();
      }
      return true;
    case PR_REPEAT:
      if (ApplyRepeat(v.AsBool(), !Paused)) Finished = false;
      return true;
    case PR_REPEATPOS:
      if (v.AsInt() != RepeatPos) {
        RepeatPos = v.AsInt();
        if (MediaItem) MediaItem->SetRepeatPos(RepeatPos);
      }
      return true;
    case PR_PAUSED:
    case PR_ANIPAUSED: {
      // The reference picks which flag changes. ApplyPause runs only on an actual change.
      bool& flag = id == PR_PAUSED ? Paused : AniPausedFlag;
      if (v.AsBool() != flag) {
        flag = v.AsBool();
        ApplyPause();
      }
      return true;
    }
    case PR_VOLUME: ApplyVolume(v.AsInt()); return true;
    default: return TVellComponent::SetProperty(id, v);
  }
}

void TVellSound::SaveState(TStream& s) {
  TVellComponent::SaveState(s);
  TSoundState st;
  st.Source = Source;
  st.Repeat = RepeatOn, st.AutoScrap = AutoScrapOn, st.Paused = Paused, st.AniPaused = AniPausedFlag;
  st.Finished = Finished;
  st.Levels = StoredLevels();
  // Short one-shot sounds are not started again by a load.
  st.State = (RepeatOn || Length() > 2999 || State > 1) ? State : 2;
  st.OnPlayEnd = OnPlayEnd;
  st.RewindOnLoad = RewindOnLoad, st.MuteOnLoad = MuteOnLoad;
  st.RepeatPos = RepeatPos;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

// The order matters. SetSource resets Position, Paused and Finished, so they are assigned after
// it. A state-3 sound is first started with RunMedia(0) so the fade-out has an item to fade. Delay
// is restored before the final RunMedia so fades use the saved length. Finished is set again
// because RunMedia clears it.
void TVellSound::LoadState(TStream& s, int32_t version) {
  TVellComponent::LoadState(s, version);
  TSoundState st;  // older revisions: no rewind, no mute, no repeat position
  TArchiveReader a(s, version);
  Transfer(a, st);
  const std::string& source = st.Source;
  const bool repeat = st.Repeat, autoscrap = st.AutoScrap, paused = st.Paused, anipaused = st.AniPaused;
  const bool finished = st.Finished;
  const TLevelsState& levels = st.Levels;
  const uint8_t state = st.State;
  OnPlayEnd = st.OnPlayEnd;
  RewindOnLoad = st.RewindOnLoad;
  MuteOnLoad = st.MuteOnLoad;
  RepeatPos = st.RepeatPos;
  RepeatOn = repeat;
  AutoScrapOn = autoscrap;
  RestoreLevels(levels);
  SetSource(source);
  Position = RewindOnLoad ? 0 : levels.Position;
  Paused = paused;
  AniPausedFlag = anipaused;
  Finished = finished;
  if (state == 3) RunMedia(0);
  Delay = levels.Delay;
  // A finished sound only records its state and is not started again.
  if (finished) State = std::min<uint8_t>(state, 3);
  else RunMedia(state);
  Finished = finished;
  // Pauses an item that RunMedia has just started.
  if (Paused || AniPausedFlag) ApplyPause();
}

// ---------------------------------------------------------------- movie

TVellVideo::TVellVideo(TVellBaseList* owner) : TVellMediaObject(owner) {}

TVellVideo::~TVellVideo() { RemoveItem(); }

void TVellVideo::BeforeDestroy() {
  Fader.reset();
  RemoveItem();
  TVellCustomImage::BeforeDestroy();
}

// The picture is cleared before FrameSurface is freed because the picture points at that surface.
void TVellVideo::RemoveItem() {
  Fader.reset();
  SetPicture(nullptr, nullptr, nullptr);
  if (MediaItem && MediaManagers().Video) MediaManagers().Video->Remove(MediaItem);
  MediaItem = nullptr;
  FrameSurface.reset();
  frame_.clear();
}

void TVellVideo::SetSource(const std::string& name) {
  if (name == Source) return;
  Source = name;
  // Invalidates while the old size still applies so the old area is repainted.
  Invalidate();
  RemoveItem();
  State = 2;
}

void TVellVideo::MakeFrameSurface(int bits) {
  // Sizes the surface to the source frame, at least 1x1, and installs it as the picture.
  int32_t w = std::max(1, MediaItem->SourceWidth()), h = std::max(1, MediaItem->SourceHeight());
  FrameSurface = std::make_unique<TDIBX>(w, h, bits);
  SetPicture(FrameSurface.get(), nullptr, nullptr);
}

void TVellVideo::RunMedia(int32_t code) {
  Fader.reset();
  State = static_cast<uint8_t>(std::clamp(code, 0, 3));
  if (State == 0 || State == 1) {
    if (!MediaItem) {
      if (!ProjectHasFile(Source)) {
        if (!Source.empty()) Warn(Source, FileMissingCause());
        return;
      }
      if (!MediaManagers().Video) return;
      // Unlike a sound, a movie has no "CD_" case, and state 1 is not collapsed when Delay is 0.
      MediaItem = MediaManagers().Video->AddVideo(Source, !Overlay);
      if (!MediaItem) return Warn(Source, "the movie cannot be played");
      MediaItem->SetRepeat(RepeatOn);
      if (Overlay && Visible) UpdateOverlay();
      MakeFrameSurface(owner_ ? owner_->SurfaceBits() : 32);
      int32_t w = std::max(1, MediaItem->SourceWidth()), h = std::max(1, MediaItem->SourceHeight());
      frame_.assign(static_cast<size_t>(w) * h, 0);
      // Zoom is in 1/256 units, e.g. a 320-pixel source at ZoomXv 512 gives width 640.
      SetWidth(static_cast<int32_t>(int64_t(MediaItem->SourceWidth()) * ZoomXv / 256));
      SetHeight(static_cast<int32_t>(int64_t(MediaItem->SourceHeight()) * ZoomYv / 256));
      Invalidate();
      MediaItem->SetPan(Balance);
      CreatedAt = Session().GameClock;
      end_posted_ = false;
    }
  } else if (State == 2) {
    // Stopping a movie releases the item but, unlike a sound, keeps the object.
    if (!MediaItem) return;
    Invalidate();
    RemoveItem();
    Position = 0;
    return;
  }
  switch (State) {
    case 0:
      MediaItem->SetVolume(ItemVolume());
      MediaItem->Play();
      // A movie that is not running is started and paused at once, so it sits loaded at its
      // position.
      if (!Running()) MediaItem->Pause();
      if (Position >= 1) MediaItem->SetPosition(Position);
      break;
    case 1:
      if (Running()) StartFadeIn();
      break;
    case 3:
      if (!MediaItem) {
        Delete();
        break;
      }
      StartFadeOut();
      break;
    default:
      break;
  }
}

// Any hidden control between this one and its base hides the movie.
bool TVellVideo::ShownOnCurrentBase() const {
  for (const TVellControl* c = this; c && !c->IsBase(); c = c->Parent())
    if (!c->Visible) return false;
  return OnCurrentBase() && !InCabinet();
}

// d is the full zoomed rectangle on screen, and c is what is left after each clipping ancestor and
// the movie's own clip. src maps c back into source pixels. Example: sw=320, zx=512, AbsLeft 100
// gives d from 100 to 740. A clip starting at 200 gives src.Left=(200-100)*256/512=50.
void TVellVideo::UpdateOverlay() {
  if (!MediaItem || !Overlay) return;
  const int64_t sw = MediaItem->SourceWidth(), sh = MediaItem->SourceHeight();
  const int64_t zx = std::max(ZoomXv, 1), zy = std::max(ZoomYv, 1);
  TRect d{AbsLeft(), AbsTop(), static_cast<int32_t>(AbsLeft() + sw * zx / 256),
          static_cast<int32_t>(AbsTop() + sh * zy / 256)};
  TRect c = d;
  for (TVellControl* p = parent_; p && !p->IsBase(); p = p->Parent())
    if (p->HasClip()) c = IntersectRects(c, p->ClipScreenRect());
  if (HasClip()) c = IntersectRects(c, ClipScreenRect());
  TRect src{static_cast<int32_t>((int64_t(c.Left) - d.Left) * 256 / zx),
            static_cast<int32_t>((int64_t(c.Top) - d.Top) * 256 / zy),
            static_cast<int32_t>(sw - (int64_t(d.Right) - c.Right) * 256 / zx),
            static_cast<int32_t>(sh - (int64_t(d.Bottom) - c.Bottom) * 256 / zy)};
  if (RectEmpty(src) || RectEmpty(c) || !ShownOnCurrentBase()) {
    if (MediaItem->GetVisible()) MediaItem->SetVisible(false);
    return;
  }
  // DisplayZoom is a percentage, e.g. 150 moves c.Left 200 to 300.
  const int64_t z = owner_ ? owner_->DisplayZoom() : 100;
  TRect shown{static_cast<int32_t>(c.Left * z / 100), static_cast<int32_t>(c.Top * z / 100),
              static_cast<int32_t>(c.Right * z / 100), static_cast<int32_t>(c.Bottom * z / 100)};
  MediaItem->SetRect(src, shown);
  MediaItem->SetVisible(true);
}

void TVellVideo::PositionChanged() {
  TVellCustomImage::PositionChanged();
  UpdateOverlay();
}

// Frames are decoded as 32-bit pixels with a stride of w*4. A 32-bit surface takes each row as is.
// Otherwise red and blue bytes are swapped, e.g. 0x00112233 becomes 0x00332211, and converted to
// 16-bit pixels. Rows past the surface height are skipped.
void TVellVideo::CopyFrame() {
  if (!MediaItem || State == 3 || Overlay) return;
  int32_t w = std::max(1, MediaItem->SourceWidth()), h = std::max(1, MediaItem->SourceHeight());
  frame_.resize(static_cast<size_t>(w) * h);
  if (!MediaItem->GetFrame(frame_.data(), w * 4, w, h) || !FrameSurface) return;
  const int bits = FrameSurface->BitCount();
  for (int32_t y = 0; y < h && y < FrameSurface->Height(); ++y) {
    uint8_t* row = FrameSurface->Lock(0, y);
    // A failed lock is still unlocked before that row is skipped.
    if (!row) {
      FrameSurface->Unlock();
      continue;
    }
    const uint32_t* src = frame_.data() + static_cast<size_t>(y) * w;
    if (bits == 32) {
      std::memcpy(row, src, static_cast<size_t>(w) * 4);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t p = src[x];
        int32_t colorref = static_cast<int32_t>(((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16));
        uint16_t v = static_cast<uint16_t>(FrameSurface->ColourToPixel(colorref));
        std::memcpy(row + static_cast<size_t>(x) * 2, &v, 2);
      }
    }
    FrameSurface->Unlock();
  }
}

bool TVellVideo::Tick() {
  bool result = TVellCustomImage::Tick();
  if (MediaItem && State != 3) {
    // The window follows the object wherever it is moved from (motions, parents, bases).
    if (Overlay) UpdateOverlay();
    // Decoding follows the game clock, so a headless run shows the frame of its time.
    else if (MediaItem->NeedsPaint()) Invalidate();
    LastFrameCheck = Session().GameClock;
    // end_posted_ is cleared only when RunMedia creates an item, by PlayFromStart and by a
    // PR_INDEX seek, so each end posts OnPlayEnd at most once.
    if (MediaItem->EndReported() && !RepeatOn) {
      if (AutoScrapOn) {
        Delete();
      } else if (!end_posted_ || !EventPending(PR_ONPLAYEND)) {
        // One notice per end: an end that lasts is not posted on every tick.
        if (!end_posted_) Post(PR_ONPLAYEND, OnPlayEnd);
        end_posted_ = true;
      }
    }
  }
  // A finished fade-out also repaints, so the movie's area is refreshed.
  if (StepFader()) {
    Invalidate();
    return true;
  }
  return result;
}

void TVellVideo::PaintSelf(TCustomDIBX& surface) {
  if (!MediaItem) return;
  // Mode switches change the screen's depth: the frame surface follows.
  if (!FrameSurface || FrameSurface->BitCount() != surface.BitCount()) MakeFrameSurface(surface.BitCount());
  CopyFrame();
  TVellCustomImage::PaintSelf(surface);
}

bool TVellVideo::PlaybackPlaying() {
  if (!MediaItem || !Running()) return false;
  // A non-repeating movie at its last position counts as not playing, whatever the item reports.
  return RepeatOn || MediaItem->GetPosition() < MediaItem->GetLength() - 1;
}

void TVellVideo::PlayFromStart() {
  Position = 0;
  Paused = false;
  RunMedia(1);
  Restart();
  end_posted_ = false;
}

void TVellVideo::PutIntoCabinet() {
  // Only a running item in state 0 or 1 is paused. The overlay is updated because InCabinet hides
  // it.
  if (MediaItem && Running() && State < 2) MediaItem->Pause();
  UpdateOverlay();
}

void TVellVideo::TakenOutOfCabinet() {
  if (MediaItem && Running() && State < 2) MediaItem->Play();
  UpdateOverlay();
}

bool TVellVideo::GetProperty(int32_t id, TPropValue& v) {
  if (GetPlaybackProperty(id, v)) return true;
  // State 3 gives 0 for both the index and the count.
  bool no_report = State == 3;  // a fading-out movie reports no time
  switch (id) {
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    case PR_OVERLAY: v = TPropValue::OfBool(Overlay); return true;
    case PR_INDEX: v = TPropValue::OfInt(MediaItem && !no_report ? MediaItem->GetPosition() : 0); return true;
    case PR_COUNT: {
      int32_t len = 0;
      if (MediaItem) {
        len = no_report ? 0 : MediaItem->GetLength();
      } else if (ProjectHasFile(Source) && MediaManagers().Video) {
        if (TDMediaItem* tmp = MediaManagers().Video->Add(Source)) {
          len = tmp->GetLength();
          MediaManagers().Video->Remove(tmp);
        }
      }
      v = TPropValue::OfInt(len);
      return true;
    }
    default: return TVellCustomImage::GetProperty(id, v);
  }
}

bool TVellVideo::SetProperty(int32_t id, const TPropValue& v) {
  if (SetPlaybackProperty(id, v)) return true;
  switch (id) {
    case PR_INDEX:
      Position = v.AsInt();
      if (MediaItem) MediaItem->SetPosition(Position);
      end_posted_ = false;
      return true;
    case PR_REPEAT: ApplyRepeat(v.AsBool(), Running()); return true;
    case PR_PAUSED:
    case PR_ANIPAUSED: {
      // The item changes only when Running() flips. Resume(false) keeps the current volume.
      bool before = Running();
      if (id == PR_PAUSED) Paused = v.AsBool();
      else AniPausedFlag = v.AsBool();
      if (MediaItem && before != Running()) {
        if (!Running()) MediaItem->Pause();
        else Resume(false);
      }
      return true;
    }
    case PR_VOLUME: ApplyVolume(v.AsInt()); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    case PR_OVERLAY:
      if (v.AsBool() != Overlay) {
        Overlay = v.AsBool();
        if (MediaItem) {
          // Restarts in the other mode where it was.
          int32_t pos = MediaItem->GetPosition();
          RunMedia(2);
          Position = pos;
          RunMedia(0);
        }
      }
      return true;
    case PR_ZOOMX:
    case PR_ZOOMY: {
      // Zoom is clamped to 1..65536, with 256 meaning 1:1. For example, a 240-high source at 128
      // gives height 120. Without an item the size becomes 0. The invalidates before and after
      // repaint both the old and new areas.
      int32_t z = std::clamp(v.AsInt(), 1, 256 * 256);
      int32_t& field = id == PR_ZOOMX ? ZoomXv : ZoomYv;
      if (z == field) return true;
      Invalidate();
      field = z;
      int64_t source = MediaItem ? (id == PR_ZOOMX ? MediaItem->SourceWidth() : MediaItem->SourceHeight()) : 0;
      if (id == PR_ZOOMX) SetWidth(static_cast<int32_t>(source * z / 256));
      else SetHeight(static_cast<int32_t>(source * z / 256));
      if (Overlay) UpdateOverlay();
      Invalidate();
      return true;
    }
    default:
      if (!TVellCustomImage::SetProperty(id, v)) return false;
      // Position, visibility and clip properties can move the overlay window, so it is refitted
      // after the base class accepts them.
      if (Overlay && MediaItem) UpdateOverlay();  // position, visibility, clip
      return true;
  }
}

void TVellVideo::SaveState(TStream& s) {
  TVellCustomImage::SaveState(s);
  TVideoState st;
  st.Source = Source;
  st.Repeat = RepeatOn, st.AutoScrap = AutoScrapOn, st.Paused = Paused;
  st.Levels = StoredLevels();
  st.State = State;
  st.OnPlayEnd = OnPlayEnd, st.OnIdle = OnIdle;
  st.RewindOnLoad = RewindOnLoad, st.Overlay = Overlay, st.MuteOnLoad = MuteOnLoad;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

// As with sounds, Delay is zero during SetSource and the first RunMedia. A state-3 movie is loaded
// with RunMedia(0) before the fade-out, and Delay is restored before the final RunMedia. Movies
// keep no Finished flag, so every saved state is replayed.
void TVellVideo::LoadState(TStream& s, int32_t version) {
  TVellCustomImage::LoadState(s, version);
  TVideoState st;  // older revisions: no rewind, no mute, an overlay
  TArchiveReader a(s, version);
  Transfer(a, st);
  const std::string& source = st.Source;
  RepeatOn = st.Repeat;
  AutoScrapOn = st.AutoScrap;
  const bool paused = st.Paused;
  const TLevelsState& levels = st.Levels;
  const uint8_t state = st.State;
  OnPlayEnd = st.OnPlayEnd, OnIdle = st.OnIdle;
  RewindOnLoad = st.RewindOnLoad, Overlay = st.Overlay, MuteOnLoad = st.MuteOnLoad;
  RestoreLevels(levels);
  SetSource(source);
  Position = RewindOnLoad ? 0 : levels.Position;
  Paused = paused;
  if (state == 3) RunMedia(0);
  Delay = levels.Delay;
  RunMedia(state);
}

}  // namespace vell
