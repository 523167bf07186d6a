// Inline pictures of tagged text (message boxes), taken from the loaded-image cache.
#pragma once

#include <string>
#include <vector>

#include "player/text/rkwords.h"

namespace vell {

// The frames of the picture file, each copied into surfaces of the text's own (the cache entry
// is released at once, so a reload of the cache never leaves the text with stale surfaces).
// False, with no frames, when the file does not exist or cannot be read: the picture is 0 x 0.
bool LoadTextPicture(const std::string& name, std::vector<TWdImgFrame>& frames);

}  // namespace vell
