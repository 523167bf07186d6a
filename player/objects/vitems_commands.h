// The display commands beyond boxes, properties and cabinets, and the seam the screen
// transitions fill for Flip.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vell {

class TCommand;
class TCallMan;
class TVellBaseList;
struct TLastingState;

// Runs a creating, media, menu, property-motion, text or history command and moves pos past
// it; false for the kinds it does not run.
bool ExecuteImageCommand(TCommand& c, TCallMan& cm, int32_t& pos);
// The display layer's part of Flip, TextIns and MovieStop (the commands keep the state);
// Execute returns false when the command is done.
void LastingCommandStart(TCommand& c, TLastingState& st, TCallMan& cm);
bool LastingCommandExecute(TCommand& c, TLastingState& st, TCallMan& cm);
void LastingCommandAbort(TCommand& c, TLastingState& st, TCallMan& cm);

// A running screen transition from the current base towards the other.
class IFlipTransition {
 public:
  virtual ~IFlipTransition() = default;
  // Shows the state after elapsed milliseconds.
  virtual void Advance(int32_t elapsed) = 0;
};
// Starts transition kind (0-38) over duration ms; the parameters and source when the command
// gives them. nullptr: the screens switch when the time is up (kind 0).
using TFlipTransitionFactory = std::unique_ptr<IFlipTransition> (*)(TVellBaseList& list, int32_t kind,
                                                                     int32_t duration, bool reverse,
                                                                     const int32_t* param1, const int32_t* param2,
                                                                     const std::string* source);
void SetFlipTransitionFactory(TFlipTransitionFactory factory);

}  // namespace vell
