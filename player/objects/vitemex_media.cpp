/*
 * Implements the sound and movie objects and the faders that ramp their volume. TVellSound and
 * TVellVideo each hold an item from a media manager and drive it through RunMedia with a state
 * code: 0 plays at once, 1 fades in over Delay, 2 stops and releases the item, and 3 fades out.
 * Tick reports ends, restarts repeats and steps the fader; it returns true on an auto-scrapped
 * sound end or a finished fade-out. Properties read and write the same fields, and
 * SaveState/LoadState store them so that a load rebuilds the item and resumes its state.
 */
#include "player/objects/vitemex_media.h"

#include <algorithm>
#include <cstring>

#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "common/header.h"
#include "player/core/globals.h"

namespace vell {

namespace {

// An empty name, or a lookup that throws, counts as a missing file.
bool ProjectHasFile(const std::string& name) {
  if (name.empty()) return false;
  try {
    return VrFileManager().Exists(name);
  } catch (const Exception&) {
    return false;
  }
}

// Names starting with CD_ are played even when no project file has that name.
bool IsCdSource(const std::string& name) { return name.size() >= 3 && name.compare(0, 3, "CD_") == 0; }

}  // namespace

// ---------------------------------------------------------------- faders

int32_t TVellMixer::Interpolate(int32_t t, bool fade_in) const {
  int32_t s = StartVolume, g = TargetVolume, T = std::max(Duration, 1);
  // MIDI items move linearly from start to target, while other items cover only half the distance:
  // a fade-in starts halfway and a fade-out ends halfway. From -10000 to 0 over 1,000 ms, a
  // fade-in gives -2,500 at 500 ms; from 0 to -10000, a fade-out gives -2,500 then and -5,000 at
  // the end. T is at least 1 to avoid dividing by zero.
  if (Item && Item->IsMidi()) return s + static_cast<int32_t>(static_cast<int64_t>(t) * (g - s) / T);
  int32_t d = (g - s) / 2;
  int32_t step = static_cast<int32_t>(static_cast<int64_t>(t) * d / T);
  return fade_in ? s + d + step : s + step;
}

bool TVellMixer::Step() {
  // The first Step only records the start time and runs Init, so ramping begins on the next call;
  // afterwards t counts game-clock ms, and the fade is done once t reaches Duration.
  if (!Started) {
    Started = true;
    StartTime = GameClock;
    Init();
    return false;
  }
  int32_t t = GameClock - StartTime;
  bool done = t >= Duration;
  Apply(t, done);
  return done;
}

void TVellMixerFadein::Init() {
  if (!Item) return;
  // The item starts silent but playing, so the ramp is heard from its first step.
  Item->SetVolume(-10000);
  Item->Play();
  StartVolume = -10000;
}

void TVellMixerFadein::Apply(int32_t t, bool done) {
  if (!Item) return;
  // The last step sets the exact target rather than the interpolated value.
  Item->SetVolume(done ? TargetVolume : Interpolate(t, true));
}

void TVellMixerFadeout::Init() {
  // Fades from the item's current volume toward silence; without an item the start is 0.
  StartVolume = Item ? Item->GetVolume() : 0;
  TargetVolume = -10000;
}

void TVellMixerFadeout::Apply(int32_t t, bool done) {
  // The final step leaves the volume where the ramp stopped.
  if (Item && !done) Item->SetVolume(Interpolate(t, false));
}

// ---------------------------------------------------------------- sound

TVellSound::TVellSound(TVellBaseList* owner) : TVellComponent(owner) {}

TVellSound::~TVellSound() { RemoveItem(); }

void TVellSound::BeforeDestroy() {
  // Silenced before release, so nothing more is heard while the object goes.
  if (MediaItem) MediaItem->SetVolume(-10000);
  Fader.reset();
  RemoveItem();
  TVellComponent::BeforeDestroy();
}

void TVellSound::RemoveItem() {
  // The fader holds the item, so it goes before the item is returned to its manager.
  Fader.reset();
  if (MediaItem && Manager) Manager->Remove(MediaItem);
  MediaItem = nullptr;
  Manager = nullptr;
}

int32_t TVellSound::ItemVolume() const { return DeviceVolume(Volume, MediaItem && MediaItem->IsMidi()); }

void TVellSound::RunMedia(int32_t code) {
  Fader.reset();
  Finished = false;
  // Codes outside 0..3 are clamped, and a fade-in with no Delay plays at once as state 0.
  State = static_cast<uint8_t>(std::clamp(code, 0, 3));
  if (State == 1 && Delay <= 0) State = 0;
  if (State == 0 || State == 1) {
    if (!MediaItem) {
      // A missing file that is not a CD_ source gives no item; an auto-scrapping sound then
      // deletes itself.
      if (!ProjectHasFile(Source) && !IsCdSource(Source)) {
        if (AutoScrap) Delete();
        return;
      }
      TMediaManager* m = ManagerForSource(Source);
      if (!m) return;
      try {
        MediaItem = m->Add(Source);
      } catch (const Exception&) {
        MediaItem = nullptr;  // an undecodable sound stays silent
      }
      if (!MediaItem) return;
      Manager = m;
      MediaItem->SetPan(Balance);
      if (Position > 0) MediaItem->SetPosition(Position);
    }
  } else if (State == 2) {
    // Stopping releases the item and deletes the object; with no item it does nothing.
    if (!MediaItem) return;
    RemoveItem();
    Position = 0;
    Delete();
    return;
  }
  switch (State) {
    case 0:
      MediaItem->SetRepeat(Repeat);
      MediaItem->SetRepeatPos(RepeatPos);
      MediaItem->SetVolume(ItemVolume());
      // A paused sound receives its settings but stays paused.
      if (Paused) MediaItem->Pause();
      else MediaItem->Play();
      if (Position > 0) MediaItem->SetPosition(Position);
      break;
    case 1:
      MediaItem->SetRepeat(Repeat);
      MediaItem->SetRepeatPos(RepeatPos);
      // A paused fade-in gets no fader yet; ApplyPause starts one on unpause.
      if (!Paused) Fader = std::make_unique<TVellMixerFadein>(MediaItem, ItemVolume(), Delay);
      break;
    case 3:
      if (!MediaItem) {
        Delete();
        break;
      }
      Fader = std::make_unique<TVellMixerFadeout>(MediaItem, Delay);
      Position = 0;
      SetName(std::string("\x01SCRAP_") + name_);
      break;
    default:
      break;
  }
}

bool TVellSound::Tick() {
  bool result = false;
  // ClearEnd acknowledges the end, so each end is handled once. A repeating sound restarts from 0;
  // otherwise the sound is Finished, and it either returns true (AutoScrap) or posts the play-end
  // event.
  if (MediaItem && MediaItem->EndReported()) {
    MediaItem->ClearEnd();
    if (Repeat) {
      MediaItem->SetPosition(0);
      MediaItem->Play();
    } else {
      Finished = true;
      if (AutoScrap) result = true;
      else Post(PR_ONPLAYEND, OnPlayEnd);
    }
  }
  if (Fader && Fader->Step()) {
    // A finished fade-out also returns true; a finished fade-in only drops its fader.
    if (Fader->IsFadeOut()) result = true;
    Fader.reset();
  }
  return result;
}

bool TVellSound::Playing() { return MediaItem && MediaItem->IsPlaying(); }

// Without an item, the length comes from a temporary item added and removed at once; a missing
// file or a decoding failure gives 0.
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

void TVellSound::SetSource(const std::string& name) {
  if (name == Source) return;
  RemoveItem();
  Source = name;
  // A new source leaves the sound stopped (state 2) at position 0 until RunMedia runs.
  State = 2;
  Paused = false;
  Position = 0;
  Finished = false;
}

void TVellSound::ApplyPause() {
  if (!MediaItem) return;
  // Either pause flag pauses and mutes the item. When both are clear, a fading-in sound restarts
  // its fade and any other sound plays at its volume.
  if (Paused || AniPausedFlag) {
    MediaItem->Pause();
    MediaItem->SetVolume(-10000);
  } else if (State == 1) {
    Fader = std::make_unique<TVellMixerFadein>(MediaItem, ItemVolume(), Delay);
  } else {
    MediaItem->SetVolume(ItemVolume());
    MediaItem->Play();
  }
}

void TVellSound::PlayFromStart() {
  Position = 0;
  Paused = false;
  Finished = false;
  // RunMedia(1) creates the item if needed (as state 0 when Delay is 0). Any fader it made is then
  // replaced, so the fade starts again from silence at position 0.
  RunMedia(1);
  if (!MediaItem) return;
  Fader.reset();
  if (Delay <= 0) {
    MediaItem->SetVolume(ItemVolume());
    MediaItem->SetPosition(0);
    if (!MediaItem->IsPlaying()) MediaItem->Play();
  } else {
    MediaItem->Pause();
    MediaItem->SetVolume(-10000);
    MediaItem->SetPosition(0);
    Fader = std::make_unique<TVellMixerFadein>(MediaItem, ItemVolume(), Delay);
  }
}

bool TVellSound::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_REPEAT: v = TPropValue::OfBool(Repeat); return true;
    case PR_REPEATPOS: v = TPropValue::OfInt(RepeatPos); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_ANIPAUSED: v = TPropValue::OfBool(AniPausedFlag); return true;
    case PR_VOLUME: v = TPropValue::OfInt(Volume); return true;
    case PR_BALANCE: v = TPropValue::OfInt(Balance); return true;
    case PR_DELAY: v = TPropValue::OfInt(Delay); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrap); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_REWINDONLOAD: v = TPropValue::OfBool(RewindOnLoad); return true;
    case PR_MUTEONLOAD: v = TPropValue::OfBool(MuteOnLoad); return true;
    case PR_INDEX: v = TPropValue::OfInt(MediaItem ? MediaItem->GetPosition() : 0); return true;
    case PR_COUNT: v = TPropValue::OfInt(Length()); return true;
    case PR_PLAYING: v = TPropValue::OfBool(Playing()); return true;
    default: return TVellComponent::GetProperty(id, v);
  }
}

bool TVellSound::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    case PR_INDEX:
      Position = v.AsInt();
      if (MediaItem) {
        MediaItem->SetPosition(Position);
        Finished = false;
        if (!Paused && !MediaItem->IsPlaying()) MediaItem->Play();
      }
      return true;
    case PR_COUNT: return true;
    case PR_REPEAT:
      Repeat = v.AsBool();
      if (MediaItem) {
        MediaItem->SetRepeat(Repeat);
        // Turning repeat on at the end (position at least length − 1) rewinds, so the sound can
        // play again.
        if (Repeat && !Paused && MediaItem->GetPosition() >= MediaItem->GetLength() - 1) {
          MediaItem->SetPosition(0);
          Finished = false;
        }
      }
      return true;
    case PR_REPEATPOS:
      if (v.AsInt() != RepeatPos) {
        RepeatPos = v.AsInt();
        if (MediaItem) MediaItem->SetRepeatPos(RepeatPos);
      }
      return true;
    case PR_PAUSED:
    case PR_ANIPAUSED: {
      // Both pause flags take one path through a reference to the flag being set.
      bool& flag = id == PR_PAUSED ? Paused : AniPausedFlag;
      if (v.AsBool() != flag) {
        flag = v.AsBool();
        ApplyPause();
      }
      return true;
    }
    case PR_VOLUME:
      if (v.AsInt() != Volume) {
        Volume = v.AsInt();
        if (MediaItem) MediaItem->SetVolume(ItemVolume());
      }
      return true;
    case PR_BALANCE:
      if (v.AsInt() != Balance) {
        // Balance is kept within -10000..10000.
        Balance = std::clamp(v.AsInt(), -10000, 10000);
        if (MediaItem) MediaItem->SetPan(Balance);
      }
      return true;
    case PR_DELAY: Delay = v.AsInt(); return true;
    case PR_AUTOSCRAP: AutoScrap = v.AsBool(); return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_REWINDONLOAD: RewindOnLoad = v.AsBool(); return true;
    case PR_MUTEONLOAD: MuteOnLoad = v.AsBool(); return true;
    default: return TVellComponent::SetProperty(id, v);
  }
}

void TVellSound::SaveState(TStream& s) {
  TVellComponent::SaveState(s);
  WriteString(s, Source);
  WriteByte(s, Repeat);
  WriteByte(s, AutoScrap);
  WriteByte(s, Paused);
  WriteByte(s, AniPausedFlag);
  WriteByte(s, Finished);
  WriteInt(s, Volume);
  WriteInt(s, Balance);
  WriteInt(s, Delay);
  // The item's live position is saved when an item exists.
  WriteInt(s, MediaItem ? MediaItem->GetPosition() : Position);
  // Short one-shot sounds are not started again by a load.
  uint8_t state = (Repeat || Length() > 2999 || State > 1) ? State : 2;
  WriteByte(s, state);
  WriteString(s, OnPlayEnd);
  WriteByte(s, RewindOnLoad);
  WriteByte(s, MuteOnLoad);
  WriteInt(s, RepeatPos);
}

void TVellSound::LoadState(TStream& s, int32_t version) {
  TVellComponent::LoadState(s, version);
  std::string source = ReadString(s);
  bool repeat = ReadByte(s) != 0;
  bool autoscrap = ReadByte(s) != 0;
  bool paused = ReadByte(s) != 0;
  bool anipaused = ReadByte(s) != 0;
  bool finished = ReadByte(s) != 0;
  int32_t volume = ReadInt(s);
  int32_t balance = ReadInt(s);
  int32_t delay = ReadInt(s);
  int32_t position = ReadInt(s);
  uint8_t state = ReadByte(s);
  OnPlayEnd = ReadString(s);
  // Fields added to later formats are read only from versions that have them: RewindOnLoad after
  // 107, MuteOnLoad after 128, RepeatPos after 137. Older saves get defaults.
  RewindOnLoad = version > 107 ? ReadByte(s) != 0 : false;
  MuteOnLoad = version > 128 ? ReadByte(s) != 0 : false;
  RepeatPos = version > 137 ? ReadInt(s) : 0;
  Repeat = repeat;
  AutoScrap = autoscrap;
  // Delay stays 0 while the item is rebuilt, so a saved fade-out first restarts the item at once
  // through RunMedia(0), then fades out with the saved Delay.
  Delay = 0;
  Volume = MuteOnLoad ? 0 : volume;
  Balance = std::clamp(balance, -10000, 10000);
  SetSource(source);
  Position = RewindOnLoad ? 0 : position;
  Paused = paused;
  AniPausedFlag = anipaused;
  Finished = finished;
  if (state == 3) RunMedia(0);
  Delay = delay;
  // A finished sound records its state without starting the item. Finished is set again afterwards
  // because RunMedia clears it.
  if (finished) State = std::min<uint8_t>(state, 3);
  else RunMedia(state);
  Finished = finished;
  // Pause flags are applied last, once the item exists.
  if (Paused || AniPausedFlag) ApplyPause();
}

// ---------------------------------------------------------------- movie

TVellVideo::TVellVideo(TVellBaseList* owner) : TVellControl(owner) {}

TVellVideo::~TVellVideo() { RemoveItem(); }

void TVellVideo::BeforeDestroy() {
  Fader.reset();
  RemoveItem();
  TVellControl::BeforeDestroy();
}

void TVellVideo::RemoveItem() {
  Fader.reset();
  if (MediaItem && MediaManagers().Video) MediaManagers().Video->Remove(MediaItem);
  MediaItem = nullptr;
  FrameSurface.reset();
  frame_.clear();
}

void TVellVideo::SetSource(const std::string& name) {
  if (name == Source) return;
  Source = name;
  Invalidate();
  RemoveItem();
  State = 2;
}

void TVellVideo::RunMedia(int32_t code) {
  Fader.reset();
  State = static_cast<uint8_t>(std::clamp(code, 0, 3));
  if (State == 0 || State == 1) {
    if (!MediaItem) {
      if (!ProjectHasFile(Source) || !MediaManagers().Video) return;
      // The overlay flag is fixed when the item is made, so a change of Overlay rebuilds the item.
      MediaItem = MediaManagers().Video->AddVideo(Source, !Overlay);
      if (!MediaItem) return;
      MediaItem->SetRepeat(RepeatFlag);
      int32_t w = std::max(1, MediaItem->SourceWidth()), h = std::max(1, MediaItem->SourceHeight());
      // One 32-bit pixel per source pixel, with at least 1×1.
      frame_.assign(static_cast<size_t>(w) * h, 0);
      FrameSurface.reset();
      // Zoom is in 1/256 units: a 320-pixel-wide source at zoom 512 gives a width of 640.
      SetWidth(MediaItem->SourceWidth() * ZoomXValue / 256);
      SetHeight(MediaItem->SourceHeight() * ZoomYValue / 256);
      Invalidate();
      MediaItem->SetPan(Balance);
      CreatedAt = GameClock;
      end_posted_ = false;
    }
  } else if (State == 2) {
    // Unlike a sound, a stopped movie keeps its object and only releases the item.
    if (!MediaItem) return;
    Invalidate();
    RemoveItem();
    Position = 0;
    return;
  }
  switch (State) {
    case 0:
      MediaItem->SetVolume(DeviceVolume(Volume, false));
      MediaItem->Play();
      // The item is started and then held at once while the movie is not running.
      if (!Running()) MediaItem->Pause();
      if (Position >= 1) MediaItem->SetPosition(Position);
      break;
    case 1:
      if (Running()) Fader = std::make_unique<TVellMixerFadein>(MediaItem, DeviceVolume(Volume, false), Delay);
      break;
    case 3:
      if (!MediaItem) {
        Delete();
        break;
      }
      Fader = std::make_unique<TVellMixerFadeout>(MediaItem, Delay);
      Position = 0;
      break;
    default:
      break;
  }
}

void TVellVideo::CopyFrame() {
  if (!MediaItem || State == 3) return;
  int32_t w = std::max(1, MediaItem->SourceWidth()), h = std::max(1, MediaItem->SourceHeight());
  frame_.resize(static_cast<size_t>(w) * h);
  // GetFrame writes rows of w × 4 bytes; a new frame drops the cached surface.
  if (MediaItem->GetFrame(frame_.data(), w * 4, w, h)) FrameSurface.reset();  // rebuilt at paint
}

bool TVellVideo::Tick() {
  bool result = TVellControl::Tick();
  if (MediaItem && State != 3) {
    // Decoding follows the game clock, so a headless run shows the frame of its time.
    if (MediaItem->NeedsPaint()) Invalidate();
    LastFrameCheck = GameClock;
    // Ends matter only without repeat. Auto-scrap deletes the movie; otherwise the play-end event
    // is posted once, until a new play, a new item or a position change resets end_posted_.
    if (MediaItem->EndReported() && !RepeatFlag) {
      if (AutoScrapFlag) {
        Delete();
      } else if (!end_posted_ || !EventPending(PR_ONPLAYEND)) {
        // One notice per end: an end that lasts is not posted on every tick.
        if (!end_posted_) Post(PR_ONPLAYEND, OnPlayEnd);
        end_posted_ = true;
      }
    }
  }
  if (Fader && Fader->Step()) {
    bool out = Fader->IsFadeOut();
    Fader.reset();
    // A finished fade-out repaints and returns true; a fade-in only drops its fader.
    if (out) {
      Invalidate();
      return true;
    }
  }
  return result;
}

void TVellVideo::PaintSelf(TCustomDIBX& surface) {
  if (!MediaItem) return;
  CopyFrame();
  int32_t w = std::max(1, MediaItem->SourceWidth()), h = std::max(1, MediaItem->SourceHeight());
  // The surface is rebuilt at the target's bit depth whenever it is missing or its depth differs.
  if (!FrameSurface || FrameSurface->BitCount() != surface.BitCount()) {
    FrameSurface = std::make_unique<TDIBX>(w, h, surface.BitCount());
  }
  if (frame_.size() != static_cast<size_t>(w) * h) return;
  const int bits = FrameSurface->BitCount();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = FrameSurface->Lock(0, y);
    if (!row) {
      FrameSurface->Unlock();
      continue;
    }
    const uint32_t* src = frame_.data() + static_cast<size_t>(y) * w;
    // 32-bit targets take the rows as they are. Other depths go pixel by pixel: bytes 0 and 2 of
    // each pixel are swapped into a colour reference, which is converted to a 2-byte pixel.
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
  TRect r = ScreenRect();
  TRect sr{0, 0, w, h};
  // Drawn 1:1 when the screen rect matches the source size, and stretched to the rect otherwise.
  if (r.Right - r.Left == w && r.Bottom - r.Top == h) surface.Draw(r.Left, r.Top, false, false, false, sr, FrameSurface.get());
  else surface.StretchDraw(r, FrameSurface.get(), 255, false, false, false, sr);
}

bool TVellVideo::Playing() {
  if (!MediaItem || !Running()) return false;
  // A repeating movie counts as playing while it runs; any other until its position reaches length
  // − 1.
  return RepeatFlag || MediaItem->GetPosition() < MediaItem->GetLength() - 1;
}

void TVellVideo::PlayFromStart() {
  Position = 0;
  Paused = false;
  RunMedia(1);
  if (!MediaItem) return;
  Fader.reset();
  // With a Delay, the movie restarts paused and silent from 0 and the fader brings it in;
  // otherwise it plays at once at its volume.
  if (Delay > 0) {
    MediaItem->Pause();
    MediaItem->SetVolume(-10000);
    MediaItem->SetPosition(0);
    Fader = std::make_unique<TVellMixerFadein>(MediaItem, DeviceVolume(Volume, false), Delay);
  } else {
    MediaItem->SetVolume(DeviceVolume(Volume, false));
    MediaItem->SetPosition(0);
    if (MediaItem->IsPaused() || !MediaItem->IsPlaying()) MediaItem->Play();
  }
  end_posted_ = false;
}

void TVellVideo::PutIntoCabinet() {
  // Only a running movie in state 0 or 1 is paused and resumed.
  if (MediaItem && Running() && State < 2) MediaItem->Pause();
}

void TVellVideo::TakenOutOfCabinet() {
  if (MediaItem && Running() && State < 2) MediaItem->Play();
}

bool TVellVideo::GetProperty(int32_t id, TPropValue& v) {
  bool no_report = State == 3;  // a fading-out movie reports no time
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Source); return true;
    case PR_REPEAT: v = TPropValue::OfBool(RepeatFlag); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_VOLUME: v = TPropValue::OfInt(Volume); return true;
    case PR_BALANCE: v = TPropValue::OfInt(Balance); return true;
    case PR_DELAY: v = TPropValue::OfInt(Delay); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    case PR_ONIDLE: v = TPropValue::OfStr(OnIdle); return true;
    case PR_REWINDONLOAD: v = TPropValue::OfBool(RewindOnLoad); return true;
    case PR_MUTEONLOAD: v = TPropValue::OfBool(MuteOnLoad); return true;
    case PR_OVERLAY: v = TPropValue::OfBool(Overlay); return true;
    case PR_ZOOMX: v = TPropValue::OfInt(ZoomXValue); return true;
    case PR_ZOOMY: v = TPropValue::OfInt(ZoomYValue); return true;
    case PR_INDEX: v = TPropValue::OfInt(MediaItem && !no_report ? MediaItem->GetPosition() : 0); return true;
    case PR_COUNT: {
      int32_t len = 0;
      if (MediaItem) {
        len = no_report ? 0 : MediaItem->GetLength();
      } else if (ProjectHasFile(Source) && MediaManagers().Video) {
        // Without an item, the length is read from a temporary video item.
        if (TDMediaItem* tmp = MediaManagers().Video->Add(Source)) {
          len = tmp->GetLength();
          MediaManagers().Video->Remove(tmp);
        }
      }
      v = TPropValue::OfInt(len);
      return true;
    }
    case PR_PLAYING: v = TPropValue::OfBool(Playing()); return true;
    default: return TVellControl::GetProperty(id, v);
  }
}

bool TVellVideo::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.AsStr()); return true;
    case PR_INDEX:
      Position = v.AsInt();
      if (MediaItem) MediaItem->SetPosition(Position);
      end_posted_ = false;
      return true;
    case PR_COUNT: return true;
    case PR_REPEAT:
      RepeatFlag = v.AsBool();
      if (MediaItem) {
        MediaItem->SetRepeat(RepeatFlag);
        if (RepeatFlag && Running() && MediaItem->GetPosition() >= MediaItem->GetLength() - 1) MediaItem->SetPosition(0);
      }
      return true;
    case PR_PAUSED:
    case PR_ANIPAUSED: {
      bool before = Running();
      if (id == PR_PAUSED) Paused = v.AsBool();
      else AniPausedFlag = v.AsBool();
      // The item reacts only when the change flips Running(). Pausing pauses it; resuming restarts
      // the fade-in in state 1 and plays in any other state.
      if (MediaItem && before != Running()) {
        if (!Running()) MediaItem->Pause();
        else if (State == 1) Fader = std::make_unique<TVellMixerFadein>(MediaItem, DeviceVolume(Volume, false), Delay);
        else MediaItem->Play();
      }
      return true;
    }
    case PR_VOLUME:
      if (v.AsInt() != Volume) {
        Volume = v.AsInt();
        if (MediaItem) MediaItem->SetVolume(DeviceVolume(Volume, false));
        // A running fade-in is retargeted, so it ends at the new volume.
        if (Fader && !Fader->IsFadeOut()) Fader->TargetVolume = DeviceVolume(Volume, false);
      }
      return true;
    case PR_BALANCE:
      if (v.AsInt() != Balance) {
        Balance = std::clamp(v.AsInt(), -10000, 10000);
        if (MediaItem) MediaItem->SetPan(Balance);
      }
      return true;
    case PR_DELAY: Delay = v.AsInt(); return true;
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    case PR_ONIDLE: OnIdle = v.AsStr(); return true;
    case PR_REWINDONLOAD: RewindOnLoad = v.AsBool(); return true;
    case PR_MUTEONLOAD: MuteOnLoad = v.AsBool(); return true;
    case PR_OVERLAY:
      if (v.AsBool() != Overlay) {
        Overlay = v.AsBool();
        if (MediaItem) {
          // Rebuilds the item in state 0 at the same position with the new overlay setting.
          int32_t pos = MediaItem->GetPosition();
          RunMedia(2);
          Position = pos;
          RunMedia(0);
        }
      }
      return true;
    case PR_ZOOMX:
    case PR_ZOOMY: {
      // Zoom is at least 1; without an item, that side becomes 0.
      int32_t z = std::max(v.AsInt(), 1);
      int32_t& field = id == PR_ZOOMX ? ZoomXValue : ZoomYValue;
      if (z == field) return true;
      Invalidate();
      field = z;
      if (id == PR_ZOOMX) SetWidth(MediaItem ? MediaItem->SourceWidth() * z / 256 : 0);
      else SetHeight(MediaItem ? MediaItem->SourceHeight() * z / 256 : 0);
      Invalidate();
      return true;
    }
    default: return TVellControl::SetProperty(id, v);
  }
}

void TVellVideo::SaveState(TStream& s) {
  TVellControl::SaveState(s);
  WriteString(s, Source);
  WriteByte(s, RepeatFlag);
  WriteByte(s, AutoScrapFlag);
  WriteByte(s, Paused);
  WriteInt(s, Volume);
  WriteInt(s, Balance);
  WriteInt(s, Delay);
  WriteInt(s, MediaItem ? MediaItem->GetPosition() : Position);
  WriteByte(s, State);
  WriteString(s, OnPlayEnd);
  WriteString(s, OnIdle);
  WriteByte(s, RewindOnLoad);
  WriteByte(s, Overlay);
  WriteByte(s, MuteOnLoad);
}

void TVellVideo::LoadState(TStream& s, int32_t version) {
  TVellControl::LoadState(s, version);
  std::string source = ReadString(s);
  RepeatFlag = ReadByte(s) != 0;
  AutoScrapFlag = ReadByte(s) != 0;
  bool paused = ReadByte(s) != 0;
  int32_t volume = ReadInt(s);
  int32_t balance = ReadInt(s);
  int32_t delay = ReadInt(s);
  int32_t position = ReadInt(s);
  uint8_t state = ReadByte(s);
  OnPlayEnd = ReadString(s);
  OnIdle = ReadString(s);
  RewindOnLoad = version > 107 ? ReadByte(s) != 0 : false;
  // Saves before version 112 have no overlay byte and load with overlay on.
  Overlay = version >= 112 ? ReadByte(s) != 0 : true;
  MuteOnLoad = version > 128 ? ReadByte(s) != 0 : false;
  // As for sounds, Delay is 0 while a saved fade-out restarts, then restored before
  // RunMedia(state).
  Delay = 0;
  Volume = MuteOnLoad ? 0 : volume;
  Balance = std::clamp(balance, -10000, 10000);
  SetSource(source);
  Position = RewindOnLoad ? 0 : position;
  Paused = paused;
  if (state == 3) RunMedia(0);
  Delay = delay;
  RunMedia(state);
}

// Registers the factories of the sound and movie kinds.
void RegisterMediaKinds() {
  RegisterKind(LT_SOUND, [](TVellBaseList* o) -> TVellObject* { return new TVellSound(o); });
  RegisterKind(LT_VIDEO, [](TVellBaseList* o) -> TVellObject* { return new TVellVideo(o); });
}

}  // namespace vell
