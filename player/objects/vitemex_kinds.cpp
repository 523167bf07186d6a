// The classes of the picture, effect, timer and property-motion kinds.
#include "player/objects/vitemex_images.h"
#include "player/objects/vitemex_mapimg.h"
#include "player/objects/vitemex_particle.h"
#include "player/objects/vitemex_tile.h"
#include "player/objects/vitemex_timer.h"

namespace vell {

// Registers one factory per kind constant. Each factory builds a new object of its kind's class
// for the owning list o, covering the picture, tile, map image, fire, wave, particle, timer and
// property-motion kinds.
void RegisterImageKinds() {
  RegisterKind(LT_IMAGES, [](TVellBaseList* o) -> TVellObject* { return new TVellImages(o); });
  RegisterKind(LT_TILE, [](TVellBaseList* o) -> TVellObject* { return new TVellTile(o); });
  RegisterKind(LT_MAPIMG, [](TVellBaseList* o) -> TVellObject* { return new TVellMapImage(o); });
  RegisterKind(LT_FIRE, [](TVellBaseList* o) -> TVellObject* { return new TVellFire(o); });
  RegisterKind(LT_WAVE, [](TVellBaseList* o) -> TVellObject* { return new TVellWave(o); });
  RegisterKind(LT_PARTICLE, [](TVellBaseList* o) -> TVellObject* { return new TVellParticle(o); });
  RegisterKind(LT_TIMER, [](TVellBaseList* o) -> TVellObject* { return new TVellTimer(o); });
  RegisterKind(LT_PROPMOTION, [](TVellBaseList* o) -> TVellObject* { return new TVellPropMotion(o); });
}

}  // namespace vell
