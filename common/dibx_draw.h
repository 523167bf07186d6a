// Internals shared by the drawing files: locked surfaces, clip plans and the row helpers.
#pragma once

#include <memory>

#include "common/dibx.h"
#include "common/dibx_internal.h"

namespace vell::dibx {

// Lock(0, 0) .. Unlock of one surface for the length of an operation; base is null when
// the surface is empty or cannot be locked.
struct LockedSurface {
  explicit LockedSurface(TCustomDIBX* s);
  ~LockedSurface();
  LockedSurface(const LockedSurface&) = delete;
  LockedSurface& operator=(const LockedSurface&) = delete;
  uint8_t* Row(int y) const { return base + ptrdiff_t(y) * stride; }

  TCustomDIBX* surface = nullptr;
  uint8_t* base = nullptr;
  ptrdiff_t stride = 0;
  int width = 0, height = 0;
  Format format;
};

std::unique_ptr<TDIBX> CloneSurface(TCustomDIBX* s);

// An unscaled draw after clipping: destination (dx, dy, w, h) and the source rectangle
// (sl, st, w, h). Destination row j reads source row st + j (st + h - 1 - j when mirrored),
// column i reads sl + i (sl + w - 1 - i when mirrored).
struct Plan {
  int dx = 0, dy = 0, w = 0, h = 0, sl = 0, st = 0;
  bool mirror_h = false, mirror_v = false;
};
bool PlanDraw(const TRect& area, int64_t x, int64_t y, const TRect& sr, int src_w, int src_h,
              bool mirror_v, bool mirror_h, Plan& plan);
bool CutRect(const TRect& r, const TRect& area, TRect& out);
// Level convention: false when nothing is drawn.
bool LevelParams(int level, bool masked, RowParams& p);
void SetKey(RowParams& p, bool key, TCustomDIBX* source);
void DrawUnscaled(TCustomDIBX* dst, int x, int y, bool mirror_v, bool mirror_h, const TRect& sr,
                  TCustomDIBX* source, TCustomDIBX* mask, RowParams p);
uint32_t ReadIndex(const LockedSurface& s, int x, int y);

}  // namespace vell::dibx
