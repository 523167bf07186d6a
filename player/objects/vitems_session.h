// What the display object model keeps for one session (TSession::DisplayParts): the two bases,
// the shared pictures of the selection and the transparent background, what the shell and the
// other layers plug into the objects, and the flip in progress.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "player/core/session.h"
#include "player/objects/vitems.h"
#include "player/objects/vitems_commands.h"
#include "player/objects/vitems_textapi.h"

namespace vell {

class TParamCollection;
class TDisplaySysObjects;
class TDisplaySysHistory;
class TDisplaySysMedia;

class TDisplayParts {
 public:
  TDisplayParts();
  ~TDisplayParts();

  TVellBaseList* Bases = nullptr;
  TCustomDIBX* SelRectDIB = nullptr;
  TCustomDIBX* TransBGDIB = nullptr;
  // What other modules free at a named step of the display layer's close order.
  std::vector<std::pair<std::string, std::function<void()>>> ForeignFrees;
  TMotionFilmFactory FilmFactory;
  TFlipTransitionFactory FlipFactory = nullptr;
  std::unique_ptr<IFlipTransition> Flip;
  TTextHook TextHook = nullptr;
  TInsertionSource InsertionSource;
  // The variables image expressions are evaluated against.
  TParamCollection* ImageVariables = nullptr;
  // The function table's object, history and screen rows.
  std::unique_ptr<TDisplaySysObjects> SysObjects;
  std::unique_ptr<TDisplaySysHistory> SysHistory;
  std::unique_ptr<TDisplaySysMedia> SysMedia;
};

// The display parts of the session of this thread.
TDisplayParts& DisplayParts();

}  // namespace vell
