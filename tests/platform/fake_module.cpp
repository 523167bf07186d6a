// A module of another build: it has the synthesizer's entry, which refuses every table.
#include <cstddef>

extern "C" __attribute__((visibility("default"))) const void* vellSynthModule(int, size_t) { return nullptr; }
