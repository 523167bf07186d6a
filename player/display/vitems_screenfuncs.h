// The screen rows of the system functions: the display modes, pictures of the screen written
// as image files (to the disk, the file manager's "mem:" files or the saved-game file's "save:"
// entries), and the desktop wallpaper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/params/sysfuncs.h"

namespace vell {

class TDisplayLayer;
class TCustomDIBX;
class TParamCollection;

class TDisplaySysMedia : public ISysMedia {
 public:
  TDisplaySysMedia(TDisplayLayer& layer, TParamCollection& vars) : layer_(layer), vars_(vars) {}
  bool GetDisplayMode(int32_t index, int32_t& width, int32_t& height, int32_t& bits, int32_t& rate) override;
  bool SaveScreen(const AnsiString& file, int32_t width, int32_t height, bool flag) override;
  bool SetWallPaper(const AnsiString& image, int32_t style) override;

 private:
  TDisplayLayer& layer_;
  TParamCollection& vars_;
};

// The surface's picture as 0x00RRGGBB values, row after row, scaled to width x height (each
// value the average of the pixels it covers). Empty for an empty surface or size.
std::vector<uint32_t> ScaledPicture(TCustomDIBX& surface, int32_t width, int32_t height);

// The size a picture of src_w x src_h is saved at when the game asks for width x height: a
// value <= 0 is not given (both missing: the picture's own size; one missing: it keeps the
// picture's proportions). False when the result is no picture (an empty source) or too large.
bool PictureSize(int32_t src_w, int32_t src_h, int32_t& width, int32_t& height);

// Encodes the picture for the file name's extension: ".qil" the layered image (lossless),
// ".png", ".jpg"/".jpeg", anything else a 24-bit bitmap. False when the encoder fails.
bool EncodePicture(const std::string& file_name, int32_t width, int32_t height, const std::vector<uint32_t>& rgb,
                   std::vector<uint8_t>& out);

// Stores the bytes under a game name: "mem:" names as memory files of the file manager (found
// by every later read), "save:" names in the saved-game file, any other name as a disk file
// (a relative one under the game's folder; a drive letter is dropped) written through a
// temporary file. False when it could not be stored.
bool StoreGameFile(const std::string& name, const std::vector<uint8_t>& data);

}  // namespace vell
