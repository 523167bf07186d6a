// The timer (posts its notification every interval) and the property motion (moves one
// property of another object to a target value along an easing curve).
#pragma once

#include "common/header.h"
#include "player/objects/vitems.h"

namespace vell {

class TVellTimer : public TVellComponent {
 public:
  explicit TVellTimer(TVellBaseList* owner);
  uint8_t Kind() const override { return LT_TIMER; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Playing() override { return !Paused && Delay >= 0; }
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  std::string OnNotify;
  int32_t Delay = 0;
  bool Paused = false;
  bool AutoScrapFlag = false;
  bool Fired = false;
  int32_t LastFiring = 0;

 private:
  void Rearm();
};

// Easing curves of the property motion.
enum : uint8_t { MT_NORMAL = 0, MT_INC = 1, MT_DEC = 2 };
// The value at elapsed e of duration t from s to g (e in 1..t-2; the caller handles the ends).
Extended PropMotionValue(uint8_t type, Extended s, Extended g, int32_t e, int32_t t);

class TVellPropMotion : public TVellComponent {
 public:
  explicit TVellPropMotion(TVellBaseList* owner);
  uint8_t Kind() const override { return LT_PROPMOTION; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Playing() override { return !Paused; }
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  Extended Target = 0;
  int32_t Duration = 0;
  std::string TargetName;
  uint8_t PropId = 255;
  uint8_t MotionType = MT_NORMAL;
  int32_t Elapsed = 0;
  Extended StartValue = 0;
  bool Paused = false;

 private:
  uint64_t target_serial_ = 0;  // 0: not resolved
  bool TargetAlive(TVellObject*& out) const;
};

}  // namespace vell
