// Transitions on the screen list: starting, stepping at composition and ending the transition
// between the two bases, and the flip command's transition (IFlipTransition) made from it.
#include <algorithm>

#include "player/composition/wipes.h"
#include "player/objects/vitems.h"
#include "player/objects/vitems_commands.h"

namespace vell {

namespace {

// The flip's transition on a screen list. It refers to the list's transition weakly: a
// transition the list has already dropped (reset, resize, another transition) is not ended
// twice, and a list that is gone is not touched.
class TScreenWipe : public IFlipTransition {
 public:
  TScreenWipe(TVellBaseList& list, std::weak_ptr<TCustomWipe> wipe) : list_(list), wipe_(std::move(wipe)) {}
  ~TScreenWipe() override {
    if (!wipe_.expired()) list_.EndTransition();
  }
  void Advance(int32_t elapsed) override {
    if (auto w = wipe_.lock()) w->Elapsed = elapsed;
  }

 private:
  TVellBaseList& list_;
  std::weak_ptr<TCustomWipe> wipe_;
};

std::unique_ptr<IFlipTransition> NewScreenWipe(TVellBaseList& list, int32_t kind, int32_t duration, bool reverse,
                                               const int32_t* param1, const int32_t* param2,
                                               const std::string* source) {
  TCustomWipe* w = list.StartTransition(kind, duration, reverse);
  if (!w) return nullptr;
  if (param1) w->SetParam(0, *param1);
  if (param2) w->SetParam(1, *param2);
  if (source) w->SetMaskFile(*source);
  w->Start();
  return std::make_unique<TScreenWipe>(list, list.TransitionHandle());
}

}  // namespace

void InstallScreenWipes() { SetFlipTransitionFactory(NewScreenWipe); }

TCustomWipe* TVellBaseList::StartTransition(int32_t kind, int32_t duration, bool reverse) {
  EndTransition();
  std::unique_ptr<TCustomWipe> w =
      CreateWipe(kind, &Surface(), &CurrentBase()->Surface(), &OtherBase()->Surface());
  if (!w) return nullptr;
  w->Duration = std::max(duration, 1);
  w->SetReverse(reverse ? 1 : 0);
  wipe_ = std::shared_ptr<TCustomWipe>(std::move(w));
  transition_kind_ = kind;
  // Both bases paint whole into their own surfaces from now on.
  BaseAt(0)->InvalidateAll();
  BaseAt(1)->InvalidateAll();
  return wipe_.get();
}

void TVellBaseList::SetTransitionElapsed(int32_t elapsed) {
  if (wipe_) wipe_->Elapsed = elapsed;
}

void TVellBaseList::EndTransition() {
  if (!wipe_ && transition_kind_ == 0) return;
  wipe_.reset();
  transition_kind_ = 0;
  // The shown base paints straight into the screen again.
  CurrentBase()->InvalidateAll();
}

void TVellBaseList::StepTransition() {
  TCustomDIBX& out = Surface();
  const TRect saved = out.ClipRect;
  out.ResetClip();
  if (!wipe_->Step()) transition_rect_ = wipe_->OutputRect;
  out.ClipRect = saved;
}

}  // namespace vell
