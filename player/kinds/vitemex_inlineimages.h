// Inline pictures of tagged text (message boxes, captions, the histories), taken from the
// player's loaded-image cache.
#pragma once

#include <string>
#include <vector>

#include "player/text/rkwords.h"

namespace vell {

// The frames of the picture file (see RkLoadPictureFrames); false, with no frames, when the
// file does not exist or cannot be read: the picture is 0 x 0.
bool LoadTextPicture(const std::string& name, std::vector<TWdImgFrame>& frames);

}  // namespace vell
