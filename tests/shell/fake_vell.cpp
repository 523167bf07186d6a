// A media library of another version, to check the player's refusal.
#include <cstdint>
extern "C" __attribute__((visibility("default"))) int32_t vellVersion(void) { return 107; }
