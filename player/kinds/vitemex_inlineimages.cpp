#include "player/objects/vitemex_textimg.h"

#include "player/objects/vitemex_images.h"

namespace vell {

bool LoadTextPicture(const std::string& name, std::vector<TWdImgFrame>& frames) {
  return RkLoadPictureFrames(QuilMan(), name, frames);
}

}  // namespace vell
