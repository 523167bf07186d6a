// The loaded-image cache: display objects share decoded pictures, each frame copied once into
// a drawing surface at the screen's bit depth, and freed with the entry's last user.
// Cache keys are the file name followed by "?m" (mask requested) and then "?t" (trimmed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/dibx.h"
#include "common/hash.h"
#include "common/quils.h"

namespace vell {

class TMemoryStream;

class TQuilItemFrame {
 public:
  std::unique_ptr<TCustomDIBX> Surface;  // the picture at the screen's depth
  std::unique_ptr<TDIBX> MaskSurface;    // 8-bit mask, when the frame has one or one was asked for
  COLORREF TransparentColor = -1;
  int32_t Delay = 1;                     // milliseconds, at least 1
  int32_t OffsetX = 0, OffsetY = 0;      // where the trimmed picture sits in the untrimmed frame
  // The non-empty rectangles of region list A: the parts worth drawing of an unscaled picture.
  std::vector<TRect> SubRects() const;
};

class TQuilItem : public THashCollectionItem {
 public:
  std::vector<void*> Users;  // every holder, each once
  int32_t TotalDelay = 0;
  std::vector<std::unique_ptr<TQuilItemFrame>> Frames;
  int32_t Width = 0, Height = 0;  // of frame 0 before trimming

  int32_t FrameCount() const { return static_cast<int32_t>(Frames.size()); }
  // nullptr outside the list.
  TQuilItemFrame* Frame(int32_t index) const {
    return index >= 0 && index < FrameCount() ? Frames[static_cast<size_t>(index)].get() : nullptr;
  }
};

// What the cache asks of the player around it. Empty members take the defaults.
struct TQuilEnvironment {
  // The project's file-available check (default: the file manager has the name).
  std::function<bool(const std::string& name)> FileExists;
  // The whole file into dest (default: through the file manager).
  std::function<void(const std::string& name, TMemoryStream& dest)> ReadFile;
  // The screen manager's current depth; empty or 0 when there is no screen manager (32).
  std::function<int()> ScreenDepth;
  // True when the screen manager draws through screen surfaces (TDxDIBX), else TDIBX.
  std::function<bool()> UseScreenSurfaces;
  // The project's image key (0 when none).
  std::function<int32_t()> ImageKey;
};

class TQuilCollection : public THashCollectionOf<TQuilItem> {
 public:
  TQuilCollection();

  TQuilEnvironment Environment;

  // The entry for the name (loaded on first use); the user is added to its users. Load errors
  // name the file and leave no entry behind. A missing file gives an 8 x 8 transparent frame.
  TQuilItem* Acquire(void* user, const std::string& name, bool trim, bool mask);
  // Removes the user; the entry is freed when it has no user left.
  void Release(TQuilItem* item, void* user);
  // Reads every entry's file again; recreate gives every frame a new surface of the current
  // kind and depth (the screen's depth changed). The first error is raised after all entries
  // were tried; an entry that fails keeps its pictures.
  void ReloadAll(bool recreate_surfaces);
  // Asks every cached surface to restore its pixels (screen surfaces can be lost).
  void RestoreAll();
  // The low-colour display setting ("@CGDither", kept in the persistent status). Changing it
  // reloads every entry without recreating surfaces.
  bool MatchScreenDepth() const { return match_screen_depth_; }
  void SetMatchScreenDepth(bool value);

  // Files decoded so far (a cache hit decodes nothing).
  int64_t DecodeCount() const { return decodes_; }

 private:
  int Depth() const;
  std::unique_ptr<TCustomDIBX> NewSurface() const;
  // Loads the entry's file into its frames; fresh: the entry is new (placeholder when missing).
  void Load(TQuilItem& item, bool fresh, bool recreate);

  bool match_screen_depth_ = false;
  int64_t decodes_ = 0;
};

// Copies a frame into a surface sized to it at the given depth (format conversion included).
void CopyFrameToSurface(const TDIBSurface& frame, TCustomDIBX& surface, int depth);

// Draws a cached frame by level: 0..254 translucent, 255 opaque, 256 and above additive with
// strength level - 256; through the mask surface when there is one, else colour-keyed when the
// surface has a transparent value.
void DrawItemFrame(TQuilItemFrame& frame, TCustomDIBX& target, int x, int y, int level, bool mirror_v,
                   bool mirror_h, const TRect& source);
// Covers dest with copies of the source rectangle, starting at (offset_x mod width,
// offset_y mod height) inside it; mirroring flips the pieces' places within dest.
void DrawItemFrameTiled(TQuilItemFrame& frame, TCustomDIBX& target, const TRect& dest, int level, bool mirror_v,
                        bool mirror_h, int offset_y, int offset_x, const TRect& source);

}  // namespace vell
