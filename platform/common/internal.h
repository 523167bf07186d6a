// Pieces the backends share; not part of the platform interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/platform.h"

namespace vell::platform::detail {

// ---- message boxes

// The buttons of a box in their order on screen.
std::vector<MbResult> ButtonsOf(MbButtons buttons);
// The button's word in logs and answer rules: "OK", "Cancel", "Yes", "No", "YesToAll", "NoToAll".
const char* ResultWord(MbResult result);
// The label shown on a button (UTF-8), Japanese when the locale is.
std::string ButtonLabelUtf8(MbResult result);
// The default button's result; an index out of range selects the first button.
MbResult DefaultResult(MbButtons buttons, int default_index);
// The result Escape gives: Cancel when present, else No (Yes/No boxes), else the only button.
MbResult EscapeResult(MbButtons buttons);

// Answers of the headless boxes: a comma list of ok|cancel|yes|no|yestoall|notoall|default, one a
// box in order; past its end, and for a word that names no button of the box, the default button.
class AnswerRule {
 public:
  explicit AnswerRule(const std::string& rule);
  MbResult Next(MbButtons buttons, int default_index);

 private:
  std::vector<std::string> words_;
  size_t next_ = 0;
};

// Text of one log line: line breaks become "\n" so that a box is always one line.
std::string OneLine(const std::string& utf8);
// A scripted file chooser's next answer ("" once they run out, as a cancel), logged on stderr
// as "filedialog: KIND | FILTER | ANSWER".
std::string TakeScriptedAnswer(FileDialogKind kind, const std::string& filter_sjis,
                               const std::vector<std::string>& answers, size_t& next);

// ---- cursors

// A cursor picture as straight RGBA bytes (R, G, B, A per pixel, row-major) with its hot spot.
struct CursorImage {
  int width = 0, height = 0;
  int hot_x = 0, hot_y = 0;
  std::vector<uint8_t> rgba;
};

// Decodes a Windows cursor (.cur, the first frame of an .ani) or a .bmp file's bytes (.bmp: hot spot
// at the top left). False for anything else or a damaged file.
bool DecodeCursorFile(const std::vector<uint8_t>& bytes, CursorImage& out);

// ---- backends

std::unique_ptr<Backend> CreateHeadlessBackend(const BackendOptions& options);
#if VELL_HAVE_SDL
std::unique_ptr<Backend> CreateSdlBackend(const BackendOptions& options, std::string& error);
bool SdlDisplayAvailable();
#endif

}  // namespace vell::platform::detail

namespace vell::platform::detail {

// Where a picture of the logical size goes in an output of the given size: aspect kept, centred.
// Integer factors are used when they fill at least 85 % of what smooth scaling would (crisp pixels
// at a small cost in size); otherwise the picture is scaled smoothly to fit.
struct FitRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool integer = true;  // nearest-neighbour scaling
};
// Aspect: always smoothly with the aspect kept; Stretch: the whole output.
FitRect FitPicture(int width, int height, int out_width, int out_height, ScaleMode mode = ScaleMode::Integer);

// A cursor picture scaled by `factor` (nearest neighbour, the hot spot with it; at least 1 x 1).
CursorImage ScaleCursor(const CursorImage& image, double factor);

// Copies the dirty rectangles (the whole picture when there are none) of a picture into a
// width x height frame, clipped to it; returns the rectangles copied.
std::vector<Rect> CopyDirtyRects(std::vector<uint32_t>& frame, int width, int height, const uint32_t* pixels,
                                 int pitch, const std::vector<Rect>& dirty);

}  // namespace vell::platform::detail
