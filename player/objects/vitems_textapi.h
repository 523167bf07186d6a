// What the text and history commands ask of the message box and of the message history. The
// message box kind (TVellMes) implements IVellMessageBox; the history module installs its
// hooks. Without the hooks the history commands do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vell {

class TVellObject;

class IVellMessageBox {
 public:
  virtual ~IVellMessageBox() = default;
  virtual void ClearReadMark() = 0;
  // The box records the page and command position for read marks.
  virtual void SetReadMark(const std::string& page, int32_t pos) = 0;
  virtual void ResetPaging() = 0;
  // The box fetches the text of the command at that page and position.
  virtual void SetCommandText(const std::string& page, int32_t pos) = 0;
  virtual bool TextRemaining() = 0;
  virtual void ClearText() = 0;
  virtual void SetHistoryFlag(bool on) = 0;
  // Shows the range [start, start + count) of the history in the format.
  virtual void ShowHistory(int32_t start, int32_t count, const std::string& format) = 0;
  // The insertion's text, given right before SetCommandText.
  virtual void SetInsertion(const std::string& text) { (void)text; }
};

// Every message page once fully shown (box name, page text in Shift-JIS, "\n" line breaks);
// none: nothing is reported.
using TTextHook = void (*)(const std::string& box, const std::string& text);
void SetTextHook(TTextHook hook);
TTextHook TextHook();

// The text of the text insertion command at (scenario page, command index), for boxes rebuilt
// from a saved game; false when the page or the command is not there. The player installs one.
using TInsertionSource = std::function<bool(const std::string& page, int32_t pos, std::string& text)>;
void SetInsertionSource(TInsertionSource source);
const TInsertionSource& InsertionSource();

}  // namespace vell
