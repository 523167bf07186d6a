// Transitions on the screen list and the flip command's screen work: the snapshot of the
// shown screen, moving objects between the bases, starting, stepping and ending the
// transition, and the base switch.
#include <algorithm>

#include "player/composition/wipes.h"
#include "player/objects/vitems.h"
#include "player/scenario/pages_flip.h"

namespace vell {

namespace {

const char kSnapshotName[] = "\x01\x01";

// A copy of the composed screen shown on the base it was taken on while the flip runs. Its
// system name keeps it out of saved games.
class TVellFlipSnapshot : public TVellControl {
 public:
  TVellFlipSnapshot(TVellBaseList* owner, TCustomDIBX& screen)
      : TVellControl(owner), picture_(screen.Width(), screen.Height(), screen.BitCount()) {
    picture_.Assign(&screen);
  }
  bool TakesAutoName() const override { return false; }
  void PaintSelf(TCustomDIBX& surface) override {
    surface.Draw(AbsLeft(), AbsTop(), false, false, false, TRect{0, 0, picture_.Width(), picture_.Height()},
                 &picture_);
  }

 private:
  TDIBX picture_;
};

class TBaseListFlip : public IFlipScreen {
 public:
  void MakeSnapshot() override {
    if (!Bases) return;
    if (TVellObject* old = Bases->FindObject(kSnapshotName)) old->Delete();
    Bases->PaintScreens();
    TCustomDIBX& screen = Bases->Surface();
    auto* snap = new TVellFlipSnapshot(Bases, screen);
    Bases->Register(snap);
    snap->SetParent(Bases->CurrentBase());
    snap->SetName(kSnapshotName);
    snap->SetBounds(0, 0, screen.Width(), screen.Height());
    snap->Invalidate();
  }

  void MoveToOtherBase(bool named, const std::vector<std::string>& names) override {
    if (!Bases) return;
    std::vector<TVellControl*> moving;
    for (TVellControl* c : Bases->CurrentBase()->Children()) {
      if (c->Name().empty() || c->Name() == kSnapshotName || c->IsCabinet()) continue;
      const bool in = std::find(names.begin(), names.end(), c->Name()) != names.end();
      if (in == named) moving.push_back(c);
    }
    for (TVellControl* c : moving) c->SetParent(Bases->OtherBase());
  }

  bool StartTransition(int32_t kind, int32_t duration, bool reverse, const int32_t* param1, const int32_t* param2,
                       const std::string* source) override {
    if (!Bases) return false;
    TCustomWipe* w = Bases->StartTransition(kind, duration, reverse);
    if (!w) return false;
    if (param1) w->SetParam(0, *param1);
    if (param2) w->SetParam(1, *param2);
    if (source) w->SetMaskFile(*source);
    w->Start();
    return true;
  }

  bool TransitionRunning() const override { return Bases && Bases->RunningTransition(); }

  void AdvanceTransition(int32_t elapsed) override {
    if (Bases) Bases->SetTransitionElapsed(elapsed);
  }

  void FinishFlip(bool hide_old, bool cabinets_too) override {
    if (!Bases) return;
    Bases->EndTransition();
    Bases->SetCurrentIndex(Bases->CurrentIndex() ^ 1);
    if (TVellObject* snap = Bases->FindObject(kSnapshotName)) snap->Delete();
    if (!hide_old) return;
    std::vector<TVellControl*> old(Bases->OtherBase()->Children());
    for (TVellControl* c : old)
      if (cabinets_too || !c->IsCabinet()) c->Delete();
  }
};

}  // namespace

TCustomWipe* TVellBaseList::StartTransition(int32_t kind, int32_t duration, bool reverse) {
  EndTransition();
  std::unique_ptr<TCustomWipe> w =
      CreateWipe(kind, &Surface(), &CurrentBase()->Surface(), &OtherBase()->Surface());
  if (!w) return nullptr;
  w->Duration = std::max(duration, 1);
  w->SetReverse(reverse ? 1 : 0);
  wipe_ = std::shared_ptr<TCustomWipe>(std::move(w));
  TransitionKind = kind;
  // Both bases paint whole into their own surfaces from now on.
  BaseAt(0)->InvalidateAll();
  BaseAt(1)->InvalidateAll();
  return wipe_.get();
}

void TVellBaseList::SetTransitionElapsed(int32_t elapsed) {
  if (wipe_) wipe_->Elapsed = elapsed;
}

void TVellBaseList::EndTransition() {
  if (!wipe_ && TransitionKind == 0) return;
  wipe_.reset();
  TransitionKind = 0;
  // The shown base paints straight into the screen again.
  CurrentBase()->InvalidateAll();
}

void TVellBaseList::StepTransition() {
  TCustomDIBX& out = Surface();
  const TRect saved = out.ClipRect;
  out.ResetClip();
  if (!wipe_->Step()) TransitionRect = wipe_->OutputRect;
  out.ClipRect = saved;
}

IFlipScreen& BaseListFlipScreen() {
  static TBaseListFlip screen;
  return screen;
}

}  // namespace vell
