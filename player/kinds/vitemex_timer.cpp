/*
 * Runs two tick-driven components. The timer posts its notify event once per Delay of game clock,
 * and the property motion moves a numeric property of a named object from its current value to
 * Target over Duration. The timer counts from LastFiring, which Rearm and LoadState set to the
 * current game clock; Rearm also drops posted events of this timer that have not started. The
 * motion finds its target by name on its first tick and then follows it by serial, with
 * PropMotionValue giving the eased values between the ends. Both save their settings after the
 * base component state in a versioned archive.
 */
#include "player/kinds/vitemex_timer.h"

#include <cmath>

#include "common/header.h"
#include "player/core/globals.h"
#include "player/saved/objstates.h"

namespace vell {

// ---------------------------------------------------------------- timer

TVellTimer::TVellTimer(TVellBaseList* owner) : TVellComponent(owner) { LastFiring = Session().GameClock; }

void TVellTimer::Rearm() {
  // Dropping the unstarted posts keeps a notification made under the old settings from running
  // after a change.
  if (owner_) owner_->Events().RemoveUnstartedOf(this);
  LastFiring = Session().GameClock;
}

bool TVellTimer::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_ONNOTIFY: v = TPropValue::OfStr(OnNotify); return true;
    case PR_DELAY: v = TPropValue::OfInt(Delay); return true;
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    case PR_AUTOSCRAP: v = TPropValue::OfBool(AutoScrapFlag); return true;
    default: return TVellComponent::GetProperty(id, v);
  }
}

bool TVellTimer::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_ONNOTIFY:
      OnNotify = v.AsStr();
      Rearm();
      return true;
    case PR_DELAY:
      Delay = v.AsInt();
      Rearm();
      return true;
    case PR_PAUSED:
      // Only a real change of pause restarts the interval.
      if (Paused != v.AsBool()) {
        Paused = v.AsBool();
        Rearm();
      }
      return true;
    case PR_AUTOSCRAP: AutoScrapFlag = v.AsBool(); return true;
    default: return TVellComponent::SetProperty(id, v);
  }
}

bool TVellTimer::Tick() {
  // A fired auto-scrap timer does no more timing and returns true once its posted event is no
  // longer pending.
  if (Fired && AutoScrapFlag) return !EventPending(PR_ONNOTIFY);
  // A negative delay turns the timer off without clearing its settings.
  if (Delay < 0 || Paused) return false;
  // Delay 0 fires on every tick. With LastFiring at 1000 and a delay of 500, a clock of 1600
  // fires.
  if (Delay > 0 && Session().GameClock - LastFiring < Delay) return false;
  // Adding Delay keeps the firings on the grid (1500, then 2000). After a stall, later ticks keep
  // firing once each until LastFiring catches up with the clock.
  LastFiring += Delay;
  // While an earlier post is still pending, or with no handler, the interval is used up and
  // nothing is posted.
  if (!EventPending(PR_ONNOTIFY) && !OnNotify.empty()) {
    Post(PR_ONNOTIFY, OnNotify);
    Fired = true;
  }
  return false;
}

void TVellTimer::SaveState(TStream& s) {
  TVellComponent::SaveState(s);
  TTimerState st;
  st.OnNotify = OnNotify;
  st.Delay = Delay;
  st.Paused = Paused, st.AutoScrap = AutoScrapFlag, st.Fired = Fired;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellTimer::LoadState(TStream& s, int32_t version) {
  TVellComponent::LoadState(s, version);
  TTimerState st;
  st.AutoScrap = AutoScrapFlag, st.Fired = Fired;  // kept where the revision has none
  TArchiveReader a(s, version);
  Transfer(a, st);
  OnNotify = st.OnNotify;
  Delay = st.Delay;
  Paused = st.Paused, AutoScrapFlag = st.AutoScrap, Fired = st.Fired;
  // LastFiring is not saved, so after a load the interval starts again from the current clock.
  LastFiring = Session().GameClock;
}

// ---------------------------------------------------------------- property motion

Extended PropMotionValue(uint8_t type, Extended s, Extended g, int32_t e, int32_t t) {
  // The curves use a quarter sine wave scaled over the duration.
  const Extended half_pi = 1.5707963267948966192313216916397514L;
  switch (type) {
    // With s 0, g 100 and t 10, MT_INC gives about 4.9 at e 1 and 84.4 at e 8, a slow start.
    // MT_DEC gives 15.6 and 95.1, a fast start. The default is linear, so e 5 gives 50; it also
    // covers any unknown type.
    case MT_INC: return g - std::sin(Extended(t - e - 1) * half_pi / t) * (g - s);
    case MT_DEC: return s + std::sin(Extended(e) * half_pi / t) * (g - s);
    default: return s + (g - s) * e / t;
  }
}

TVellPropMotion::TVellPropMotion(TVellBaseList* owner) : TVellComponent(owner) {}

bool TVellPropMotion::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_PAUSED: v = TPropValue::OfBool(Paused); return true;
    default: return TVellComponent::GetProperty(id, v);
  }
}

bool TVellPropMotion::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_PAUSED: Paused = v.AsBool(); return true;
    default: return TVellComponent::SetProperty(id, v);
  }
}

bool TVellPropMotion::TargetAlive(TVellObject*& out) const {
  out = nullptr;
  if (!owner_) return false;
  // The target is searched by serial in the registry and counts as alive only when it is not
  // waiting for deletion.
  for (int32_t i = 0; i < owner_->RegistryCount(); ++i) {
    TVellObject* o = owner_->RegistryItem(i);
    if (o->Serial() == target_serial_) {
      out = o;
      return !o->PendingDelete();
    }
  }
  return false;
}

bool TVellPropMotion::Tick() {
  if (Paused) return false;
  TVellObject* target = nullptr;
  // Once resolved, the target is followed by serial, and losing it ends the motion.
  if (target_serial_ != 0) {
    if (!TargetAlive(target)) return true;
  } else {
    target = owner_ ? owner_->FindObject(TargetName) : nullptr;
    // An unknown name or a property id outside the table ends the motion at once.
    if (!target || PropId >= kPropCount) return true;
    target_serial_ = target->Serial();
    // The start value is read only when the target is first resolved.
    StartValue = GetProp(*target, PropId).AsFloat();
  }
  Extended value;
  bool done = false;
  // With Duration 10 and a tick delta of 1, elapsed 0 sets the start value, 1..8 follow the curve,
  // and 9 sets Target and finishes.
  if (Elapsed == 0) {
    value = StartValue;
  } else if (Elapsed >= Duration - 1) {
    value = Target;
    done = true;
  } else {
    value = PropMotionValue(MotionType, StartValue, Target, Elapsed, Duration);
  }
  SetProp(*target, PropId, TPropValue::OfFloat(value));
  // Elapsed advances after the value is set, so the first tick always shows the start value.
  Elapsed += Session().TickDelta;
  return done;
}

void TVellPropMotion::SaveState(TStream& s) {
  TVellComponent::SaveState(s);
  TPropMotionState st;
  TVellObject* target = nullptr;
  // The name is taken from the live target; an empty name is saved when the target is unresolved
  // or gone.
  st.TargetName = target_serial_ != 0 && TargetAlive(target) ? target->Name() : std::string();
  st.PropId = PropId;
  // Extended values are stored as raw bytes.
  ExtendedToBytes(Target, st.Target.data());
  st.Duration = Duration, st.MotionType = MotionType;
  ExtendedToBytes(StartValue, st.StartValue.data());
  st.Elapsed = Elapsed;
  st.Paused = Paused;
  TArchiveWriter a(s, kGameSaveVersion);
  Transfer(a, st);
}

void TVellPropMotion::LoadState(TStream& s, int32_t version) {
  TVellComponent::LoadState(s, version);
  TPropMotionState st;
  st.Paused = Paused;  // kept where the revision has none
  TArchiveReader a(s, version);
  Transfer(a, st);
  TargetName = st.TargetName;
  // An id outside 0..255 becomes 255, the header's default.
  PropId = st.PropId >= 0 && st.PropId < 256 ? static_cast<uint8_t>(st.PropId) : 255;
  Target = BytesToExtended(st.Target.data());
  Duration = st.Duration;
  MotionType = static_cast<uint8_t>(st.MotionType);
  StartValue = BytesToExtended(st.StartValue.data());
  Elapsed = st.Elapsed;
  Paused = st.Paused;
  // Resolved again by name; the saved start value stays.
  target_serial_ = 0;
  // When the name is found here, Tick follows the serial and keeps the saved start value.
  // Otherwise Tick looks the name up again and re-reads the start value.
  if (!TargetName.empty() && owner_) {
    if (TVellObject* o = owner_->FindObject(TargetName)) target_serial_ = o->Serial();
  }
}

}  // namespace vell
