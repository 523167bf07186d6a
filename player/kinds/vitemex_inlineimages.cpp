/*
 * Inline pictures of tagged text read their frames through the player's shared image cache.
 */
#include "player/kinds/vitemex_inlineimages.h"

#include "player/kinds/vitemex_images.h"

namespace vell {

bool LoadTextPicture(const std::string& name, std::vector<TWdImgFrame>& frames) {
  return RkLoadPictureFrames(QuilMan(), name, frames);
}

}  // namespace vell
