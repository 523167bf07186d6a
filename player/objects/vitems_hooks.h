// The display layer's part of the player's start-up, frame tick and close sequence. It wraps
// the hooks of the scenario engine (variables, functions, project, interpreter) and adds the
// display steps: the screen list at "TBasePanel.Create", the screen at "MediaInit", input and
// the idle pass at UpdateBases, composition and presentation, the globals at "VellFinalize".
//
//   SetGameHooksFactory([] { return NewDisplayGameHooks(NewScenarioGameHooks()); });
#pragma once

#include "player/shell/gamehooks.h"

namespace vell {

class TDisplayLayer;

// Takes ownership of inner.
TGameHooks* NewDisplayGameHooks(TGameHooks* inner);

}  // namespace vell
