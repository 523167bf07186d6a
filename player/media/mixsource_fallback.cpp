// Stand-ins for the wave mixer's registration, for builds without the mixer: weak, so the
// mixer's own definitions take their place when it is linked in.
#include <cstdint>

#include "player/media/mixsource.h"

namespace vell {

__attribute__((weak)) void RegisterMixSource(IMixSource*) {}
__attribute__((weak)) void UnregisterMixSource(IMixSource*) {}

}  // namespace vell
