// The flip command (kind 13): a screen transition between the two base screens. Its screen
// work goes through IFlipScreen, which the display layer registers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell {

class TCommand;
class TComList;

class IFlipScreen {
 public:
  virtual ~IFlipScreen() = default;
  // Composes the current screen and puts a copy of it, as an object named 0x01 0x01, on the
  // current base.
  virtual void MakeSnapshot() = 0;
  // Moves every named object of the current base (the snapshot and cabinets excepted) to the
  // other base: with `named`, those whose names are in names; otherwise those that are not.
  virtual void MoveToOtherBase(bool named, const std::vector<std::string>& names) = 0;
  // Starts transition `kind` from the current base towards the other; the parameters and
  // the mask source apply when given. False when the kind makes no transition.
  virtual bool StartTransition(int32_t kind, int32_t duration, bool reverse, const int32_t* param1,
                               const int32_t* param2, const std::string* source) = 0;
  virtual bool TransitionRunning() const = 0;
  virtual void AdvanceTransition(int32_t elapsed) = 0;
  // Ends any transition, makes the other base current, deletes the snapshot and, with
  // hide_old, every object of the base no longer shown (cabinets only with cabinets_too).
  virtual void FinishFlip(bool hide_old, bool cabinets_too) = 0;
};

void SetFlipScreen(IFlipScreen* screen);
IFlipScreen* FlipScreen();

std::unique_ptr<TCommand> NewFlipCommand(TComList* list, uint8_t kind);

}  // namespace vell
