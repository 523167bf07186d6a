// Inline pictures of tagged text, taken from a loaded-image cache.
#include <algorithm>

#include "common/dibx.h"
#include "common/quils_cache.h"
#include "player/core/trace.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

std::shared_ptr<TCustomDIBX> CopyOf(TCustomDIBX& src) {
  auto copy = std::make_shared<TDIBX>(src.Width(), src.Height(), src.BitCount());
  copy->Draw(0, 0, false, false, false, TRect{0, 0, src.Width(), src.Height()}, &src);
  copy->TransparentValue = src.TransparentValue;
  return copy;
}

}  // namespace

bool RkLoadPictureFrames(TQuilCollection& cache, const std::string& name, std::vector<TWdImgFrame>& frames) {
  frames.clear();
  int hold = 0;  // this call's own hold on the entry
  void* user = &hold;
  TQuilItem* item = nullptr;
  try {
    item = cache.Acquire(user, name, false, false);
  } catch (const std::exception& e) {
    Warn(std::string(), e.what());  // the cache's message names the file
    return false;  // unreadable: nothing to show
  }
  if (!item) return false;
  // A missing file gets the cache's empty placeholder, which has no size of its own.
  const bool found = item->Width > 0 && item->Height > 0;
  if (!found) Warn(name, FileMissingCause());
  try {
    for (int32_t i = 0; found && i < item->FrameCount(); ++i) {
      TQuilItemFrame* f = item->Frame(i);
      if (!f || !f->Surface || f->Surface->Width() <= 0 || f->Surface->Height() <= 0) continue;
      TWdImgFrame out;
      out.Surface = CopyOf(*f->Surface);
      if (f->MaskSurface) out.Mask = CopyOf(*f->MaskSurface);
      out.Delay = std::max(1, f->Delay);
      frames.push_back(std::move(out));
    }
  } catch (...) {
    frames.clear();
    cache.Release(item, user);
    throw;
  }
  cache.Release(item, user);
  return !frames.empty();
}

}  // namespace vell
