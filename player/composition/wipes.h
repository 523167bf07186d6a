// Screen transitions (wipes): one object per running transition composes the output surface
// from the old picture (the front base) and the new picture (the back base) for an elapsed
// time of a duration. Time is unit-free; the caller passes elapsed and duration in the same
// units. Kinds 1..38; 0 and any other number make no transition.
//
// Protocol: CreateWipe applies the kind's two default parameters; the caller sets Duration
// and the reverse flag, may override the parameters and the mask file, calls Start, then per
// frame sets Elapsed and calls Step, which composes, adds OutputRect to the output's clip and
// returns true (drawing nothing) once Elapsed >= Duration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/dibx.h"

namespace vell {

constexpr int kWipeKindCount = 38;

struct TWipeInfo {
  const char* Identifier;  // "WP_FADE"
  const char* Label;       // display name as written in the source (WipeLabel: Shift-JIS)
  const char* ClassName;
  int32_t Param1, Param2;  // defaults
};
// Catalogue row of kind 0..38; nullptr outside.
const TWipeInfo* WipeInfo(int kind);
// Shift-JIS display name of a kind; empty outside 0..38.
std::string WipeLabel(int kind);

class TCustomWipe {
 public:
  // The pictures are not owned. Pictures whose size or depth differ from the output are
  // copied into output-sized surfaces first (the part outside stays black).
  TCustomWipe(TCustomDIBX* output, TCustomDIBX* old_picture, TCustomDIBX* new_picture);
  TCustomWipe(const TCustomWipe&) = delete;
  TCustomWipe& operator=(const TCustomWipe&) = delete;
  virtual ~TCustomWipe();

  virtual void SetReverse(uint8_t reverse) { Reverse = reverse; }
  // Index 0 or 1 (others: 0 / ignored).
  virtual int32_t GetParam(int index) const;
  virtual void SetParam(int index, int32_t value);
  // Mask picture by game file name (first frame of a layered image, or any picture the
  // surfaces read); read at Start through the mask loader.
  virtual void SetMaskFile(const std::string& name) { MaskFile = name; }
  virtual void Start() {}
  // Composes the frame for Elapsed; true (nothing drawn) once Elapsed >= Duration.
  virtual bool Step();

  uint8_t Reverse = 0;
  std::string MaskFile;
  int32_t Duration = 1;
  int32_t Elapsed = 0;
  // The whole output: the area the screen list presents while the transition runs.
  TRect OutputRect{};

  int Width() const { return w_; }
  int Height() const { return h_; }

 protected:
  // One frame for 0 <= Elapsed < Duration (Duration > 0).
  virtual void Compose() = 0;
  TCustomDIBX* Old() const { return old_; }
  TCustomDIBX* New() const { return new_; }
  TCustomDIBX* Out() const { return out_; }
  TRect Whole() const { return TRect{0, 0, w_, h_}; }
  int32_t param_[2] = {0, 0};

 private:
  TCustomDIBX* out_;
  TCustomDIBX* old_;
  TCustomDIBX* new_;
  std::unique_ptr<TDIBX> old_copy_, new_copy_;
  int w_ = 0, h_ = 0;
};

// Creates the transition of a kind with its default parameters; nullptr for 0 and unknown
// kinds.
std::unique_ptr<TCustomWipe> CreateWipe(int kind, TCustomDIBX* output, TCustomDIBX* old_picture,
                                        TCustomDIBX* new_picture);

// Reads a mask picture by game file name into `into` (32-bit); false when it cannot. The
// default reads through the file manager (layered image first frame, PNG or BMP).
// Set for the session of this thread (tools and tests read masks from host files); nullptr: the
// default.
using TWipeMaskLoader = std::function<bool(const std::string& name, TCustomDIBX& into)>;
void SetWipeMaskLoader(TWipeMaskLoader loader);
// The run-time random generator of the random orders (block random, chips): 0..n-1. Each
// session has its own, with a fixed start so that headless runs repeat; nullptr: the default.
using TWipeRandom = std::function<int32_t(int32_t n)>;
void SetWipeRandom(TWipeRandom random);
int32_t WipeRandom(int32_t n);

// What the transitions keep for one session (TSession::Wipes).
struct TWipeParts {
  TWipeMaskLoader MaskLoader;
  TWipeRandom Random;
};

}  // namespace vell
