// The steps the shell drives through the start-up sequence, the frame tick and the close
// sequence. The shell builds one object that connects the subsystems (player/shell/wiring.h)
// and hands it to the main window; a step a subsystem does not take part in does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rect.h"

namespace vell {

// The game picture the compose step draws into: 32-bit 0x00RRGGBB, screen-sized.
struct TFrameTarget {
  uint32_t* pixels = nullptr;
  int pitch = 0;  // bytes
  int width = 0, height = 0;
  // Rectangles changed by the compose step (screen coordinates); the shell presents only these.
  std::vector<platform::Rect> dirty;
  bool full = false;  // the whole picture changed
};

class TGameHooks {
 public:
  virtual ~TGameHooks() = default;

  // Start-up: "TBasePanel.Create" (display globals), after it the variables and the
  // system-function table, then the media start-up steps.
  virtual void CreateDisplay() {}
  virtual void CreateParams() {}
  virtual void InitDisplay() {}                 // "VellInitialize"
  virtual bool CreateProject() { return true; }  // "TProject.Create"; false: could not open
  virtual void MediaInit() {}                   // "MediaInit"
  virtual void InitColor() {}                   // "VellInitColor"
  virtual bool HasProject() { return true; }

  // What the project asks of the shell.
  virtual int ScreenWidth() { return 640; }
  virtual int ScreenHeight() { return 480; }
  virtual bool WantsToolBar() { return true; }
  virtual bool PauseWhenInactive() { return false; }
  virtual std::string GameTitle() { return std::string(); }  // Shift-JIS; empty: the caption

  // Frame tick steps.
  virtual void UpdateBases() {}
  virtual void StepProject() {}
  virtual void PostStep() {}
  virtual bool RunPendingJump() { return false; }  // true when a page jump was carried out
  virtual void Compose(TFrameTarget&) {}
  virtual void PresentDone() {}  // dirty lists emptied, videos painted

  // Input, already in screen coordinates of the game panel.
  virtual void KeyDown(int /*vk*/) {}
  virtual void KeyUp(int /*vk*/) {}
  virtual void MouseDown(int /*x*/, int /*y*/, int /*button*/) {}
  virtual void MouseUp(int /*x*/, int /*y*/, int /*button*/) {}
  virtual void MouseMove(int /*x*/, int /*y*/) {}
  virtual void Wheel(bool /*up*/) {}
  // A held key repeating; characters typed and the input method's composition (Shift-JIS).
  virtual void KeyRepeat(int /*vk*/) {}
  virtual void TextInput(const std::string& /*sjis*/) {}
  virtual void Composition(const std::string& /*sjis*/, int /*cursor*/) {}
  virtual void Activated() {}
  virtual void Deactivated() {}

  // Around the full-screen switch and activation pauses.
  virtual void FreeSurfaces() {}
  virtual void ReloadSurfaces() {}
  virtual void SuspendMedia() {}
  virtual void ResumeMedia() {}

  // Close sequence: "Project.Free", "SysFuncMan.Free", "ParamMan.Free", "VellFinalize",
  // "MediaFinal".
  virtual void FreeProject() {}
  virtual void FreeSysFuncs() {}
  virtual void FreeParams() {}
  virtual void FinalizeDisplay() {}
  virtual void MediaFinal() {}

  // Every non-system variable in the dump format; false when there are no variables yet.
  virtual bool DumpVariables(std::string& /*out_utf8*/) { return false; }
};

}  // namespace vell
