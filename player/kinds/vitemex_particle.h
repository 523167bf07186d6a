// The effect surfaces: fire (a cellular flame simulation drawn additively), wave (its children
// drawn through a surface that displaces each row) and particles (an emitter of moving
// picture children).
#pragma once

#include <array>

#include "common/header.h"
#include "player/core/trace.h"
#include "player/kinds/vitemex_images.h"
#include "player/params/params_parser.h"

namespace vell {

class TVellFire : public TVellControl {
 public:
  explicit TVellFire(TVellBaseList* owner);
  uint8_t Kind() const override { return LT_FIRE; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  void PaintSelf(TCustomDIBX& surface) override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  void SetPower(int32_t p);
  // One simulation step (every 40 ms of ticks).
  void Step();
  const TDIBX& Cells() const { return cells_; }

  int32_t Power = 1;
  int32_t OrigWidth = 0, OrigHeight = 0;
  int32_t ZoomXv = 256, ZoomYv = 256;
  bool Paused = false;
  std::string OnIdle;

 private:
  void Begin();
  void Resize();
  TDIBX cells_{8, 8, 8};
  std::vector<uint8_t> noise_;
  std::vector<int32_t> rows_, cols_;
  std::array<uint8_t, 256> floor_{};
  std::array<uint8_t, 1024> decay_{};
  int32_t state_ = 0, clock_ = 0, r_ = 0, c_ = 0;
  uint32_t seed_ = 12345;
};

class TVellWave : public TVellControl {
 public:
  explicit TVellWave(TVellBaseList* owner);
  uint8_t Kind() const override { return LT_WAVE; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  void Paint(TCustomDIBX& surface) override;
  TRect AdjustDirtyRect(const TRect& r) const override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;
  const std::vector<int32_t>& Offsets() const { return offsets_; }

  int32_t Amplitude = 10, WaveLength = 200, Period = 2000;
  int32_t Phase = 0;
  bool Paused = false;
  std::string OnIdle;

 private:
  bool ComputeOffsets();
  std::vector<int32_t> offsets_;
  int32_t remainder_ = 0;
};

class TVellParticle;

// The motion a ".vmq" source gives an emitter: one film that every particle attaches in turn,
// each particle with its own elapsed time.
class TVellMotionParticle {
 public:
  explicit TVellMotionParticle(std::unique_ptr<IMotionFilm> film) : film_(std::move(film)) {}
  // One tick of a particle: shows its frame and advances its time; false once the film's
  // length is reached (the particle ends).
  bool Step(TVellControl& particle, int32_t& elapsed);

 private:
  std::unique_ptr<IMotionFilm> film_;
};

// A particle: a picture child of its emitter that moves by its motion type (and its emitter's
// motion, when the source is one).
class TVellParticleImages : public TVellCustomImages {
 public:
  explicit TVellParticleImages(TVellBaseList* owner) : TVellCustomImages(owner) {}
  bool Tick() override;
  bool MovedByMotion() const override;
  void BeforeDestroy() override;
  void Birth(uint8_t type, const std::array<Extended, 3>& params, TVellImageList* frames);
  // Advances by n steps; false when the particle ended.
  bool Advance(int32_t n);
  bool Ended() const { return ended_; }
  TVellImageList& Frames() override { return *source_frames_; }

 private:
  double Random();
  void ParentSize(int32_t& w, int32_t& h) const;
  TVellImageList empty_;
  TVellImageList* source_frames_ = &empty_;
  uint8_t type_ = 0;
  Extended p1_ = 0, p2_ = 0, p3_ = 0;
  double base_x_ = 0, base_y_ = 0, angle_ = 0, w_ = 0, sway_ = 0, fall_ = 0, r_ = 0, limit_ = 0, x_ = 0, y_ = 0,
         t_ = 0, a_ = 0;
  bool ended_ = false;
  int32_t motion_elapsed_ = 0;
  friend class TVellParticle;
  TVellParticle* emitter_ = nullptr;
};

// Motion types of particles.
enum : uint8_t { PM_NONE = 0, PM_SNOW = 1, PM_STAR = 2, PM_FLUFF = 3, PM_TWISTER = 4 };

class TVellParticle : public TVellControl {
 public:
  explicit TVellParticle(TVellBaseList* owner);
  ~TVellParticle() override;
  uint8_t Kind() const override { return LT_PARTICLE; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Stopped() const override { return Paused; }
  const std::string* IdleHandler() const override { return &OnIdle; }
  void BeforeDestroy() override;
  void SaveState(TStream& s) override;
  void LoadState(TStream& s, int32_t version) override;

  // Copies of the creation command's emission X, emission Y and interval expressions.
  void SetExpressions(const TVellParser* x, const TVellParser* y, const TVellParser* interval);
  int32_t ParticleCount() const { return static_cast<int32_t>(particles_.size()); }
  const std::vector<TVellParticleImages*>& Particles() const { return particles_; }
  // Largest number of live particles of one emitter: a tiny interval cannot exhaust memory.
  static constexpr int32_t kMaxParticles = 1024;

  std::string Source;
  uint8_t MotionType = PM_NONE;
  std::array<Extended, 3> Params{};
  int32_t Alpha = 255;
  int32_t WarmUp = 0;
  int32_t Duration = 0;
  bool Paused = false;
  std::string OnIdle;

 private:
  void StepOnce(int32_t step);
  bool EvalInt(TVellParser* e, int32_t& out);
  std::array<std::unique_ptr<TVellParser>, 3> exprs_;
  TWarnPlace exprs_place_;  // the creation command (its expressions' failures name it)
  TVellImageList frames_;
  friend class TVellParticleImages;
  std::vector<TVellParticleImages*> particles_;
  std::unique_ptr<TVellMotionParticle> motion_particle_;
  int32_t state_ = 0, countdown_ = 0, ran_ = 0, clock_ = 0;
};

}  // namespace vell
