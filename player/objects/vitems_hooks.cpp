/*
 * Wraps the scenario engine's hooks and adds the display layer's work to some of their calls,
 * mostly forwarding the rest unchanged. The constructor points the interpreter's display-command,
 * event-queue, object-exists and reset-world hooks at the display layer, and the destructor clears
 * them again. Bind puts a display system state in front of the variables' own one, keeping the old
 * one as its inner, and installs the layer into the variables and the function table. Unbind gives
 * the old state back. Input, composition and surface calls reach the layer before the inner hooks.
 */
#include "player/objects/vitems_hooks.h"

#include <memory>

#include "player/media/dshows.h"
#include "player/media/velldll.h"
#include "player/objects/vitemex_media.h"
#include "player/objects/vitems_bridge.h"
#include "player/objects/vitems_layer.h"
#include "player/params/sysfuncs.h"
#include "player/scenario/scenario_hooks.h"

namespace vell {
namespace {

class TDisplayGameHooks : public TGameHooks {
 public:
  // Members start in declaration order, so layer_ is bound before state_ and queue_ are built over
  // it; inner_ takes ownership of inner.
  explicit TDisplayGameHooks(TGameHooks* inner)
      : inner_(inner), layer_(DisplayLayer()), state_(layer_), queue_(layer_) {
    // The interpreter takes its events from the objects, runs the display kinds through
    // the object model, and asks it about senders and resets.
    SetDisplayCommandFn(ExecuteDisplayCommand);
    SetScenarioEventQueue(&queue_);
    SetScenarioObjectExists([](const std::string& name) { return DisplayLayer().Exists(name); });
    SetScenarioResetWorld([] { DisplayLayer().Reset(); });
    RegisterMediaKinds();
  }
  // Unbind runs first so the variables stop pointing at state_ before it is destroyed; the inner
  // hooks are freed before the layer is finalized.
  ~TDisplayGameHooks() override {
    Unbind();
    SetDisplayCommandFn(nullptr);
    SetScenarioEventQueue(nullptr);
    SetScenarioObjectExists(nullptr);
    SetScenarioResetWorld(nullptr);
    inner_.reset();
    layer_.Finalize();
  }

  void CreateDisplay() override {
    layer_.Create();
    inner_->CreateDisplay();
  }
  void CreateParams() override {
    inner_->CreateParams();
    // Bind is also called after CreateProject; the check in Bind makes the second call leave the
    // state chain as it is.
    Bind();
  }
  void InitDisplay() override { inner_->InitDisplay(); }
  bool CreateProject() override {
    bool ok = inner_->CreateProject();
    Bind();
    return ok;
  }
  void MediaInit() override {
    inner_->MediaInit();
    // The screen takes the inner hooks' size, so the inner MediaInit comes first.
    layer_.InitScreen(inner_->ScreenWidth(), inner_->ScreenHeight());
    MediaInitManagers();
  }
  void InitColor() override { inner_->InitColor(); }
  bool HasProject() override { return inner_->HasProject(); }
  int ScreenWidth() override { return inner_->ScreenWidth(); }
  int ScreenHeight() override { return inner_->ScreenHeight(); }
  bool WantsToolBar() override { return inner_->WantsToolBar(); }
  bool PauseWhenInactive() override { return inner_->PauseWhenInactive(); }
  std::string GameTitle() override { return inner_->GameTitle(); }

  void UpdateBases() override {
    inner_->UpdateBases();
    layer_.UpdateBases();
  }
  void StepProject() override { inner_->StepProject(); }
  void PostStep() override { inner_->PostStep(); }
  bool RunPendingJump() override { return inner_->RunPendingJump(); }
  void Compose(TFrameTarget& target) override {
    // Builds the screen on first use when a frame is composed before MediaInit has made it.
    if (!layer_.Screen()) layer_.InitScreen(inner_->ScreenWidth(), inner_->ScreenHeight());
    layer_.Compose(target);
    inner_->Compose(target);
  }
  void PresentDone() override {
    layer_.PresentDone();
    inner_->PresentDone();
  }

  void KeyDown(int vk) override {
    layer_.KeyDown(vk);
    inner_->KeyDown(vk);
  }
  void KeyUp(int vk) override {
    layer_.KeyUp(vk);
    inner_->KeyUp(vk);
  }
  void MouseDown(int x, int y, int button) override {
    layer_.MouseDown(x, y, button);
    inner_->MouseDown(x, y, button);
  }
  void MouseUp(int x, int y, int button) override {
    layer_.MouseUp(x, y, button);
    inner_->MouseUp(x, y, button);
  }
  void MouseMove(int x, int y) override {
    layer_.MouseMove(x, y);
    inner_->MouseMove(x, y);
  }
  void Wheel(bool up) override {
    layer_.Wheel(up);
    inner_->Wheel(up);
  }
  void Activated() override { inner_->Activated(); }
  void Deactivated() override { inner_->Deactivated(); }
  void FreeSurfaces() override {
    layer_.FreeSurfaces();
    inner_->FreeSurfaces();
  }
  void ReloadSurfaces() override {
    layer_.ReloadSurfaces();
    inner_->ReloadSurfaces();
  }
  void SuspendMedia() override {
    SuspendAllMedia();
    inner_->SuspendMedia();
  }
  void ResumeMedia() override {
    ResumeAllMedia();
    inner_->ResumeMedia();
  }

  void FreeProject() override { inner_->FreeProject(); }
  void FreeSysFuncs() override {
    // Drops the table's object rows before the inner hooks free the function table.
    if (auto* f = dynamic_cast<TSysFuncMan*>(GetSysFuncTable())) f->SetObjects(nullptr);
    inner_->FreeSysFuncs();
  }
  void FreeParams() override {
    Unbind();
    inner_->FreeParams();
  }
  void FinalizeDisplay() override {
    inner_->FinalizeDisplay();
    layer_.Finalize();
  }
  void MediaFinal() override {
    MediaFinalManagers();
    inner_->MediaFinal();
  }
  bool DumpVariables(std::string& out) override { return inner_->DumpVariables(out); }

 private:
  // The variables read mouse, keys and screen through the layer; the function table's object
  // rows go to it.
  void Bind() {
    TParamCollection* vars = ScenarioVariables();
    if (!vars) return;
    // Without this check a repeated Bind would make state_ its own inner.
    if (&vars->SystemState() != &state_) {
      state_.SetInner(&vars->SystemState());
      vars->SetSystemState(&state_);
    }
    bound_ = vars;
    auto* funcs = dynamic_cast<TSysFuncMan*>(GetSysFuncTable());
    InstallDisplayLayer(layer_, *vars, funcs);
  }
  void Unbind() {
    // Restores the old state only while the same collection is still current and still holds
    // state_; otherwise the pointer is just forgotten.
    if (bound_ && bound_ == ScenarioVariables() && &bound_->SystemState() == &state_)
      bound_->SetSystemState(state_.Inner());
    bound_ = nullptr;
  }

  std::unique_ptr<TGameHooks> inner_;
  TDisplayLayer& layer_;
  TDisplaySystemState state_;
  TTimerQueue queue_;
  // The collection Bind last wrapped, nullptr when unbound.
  TParamCollection* bound_ = nullptr;
};

}  // namespace

// The caller owns the returned object.
TGameHooks* NewDisplayGameHooks(TGameHooks* inner) { return new TDisplayGameHooks(inner); }

}  // namespace vell
