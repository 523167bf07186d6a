// The counts runs (counts_main.cpp) check what a reader allocates for the counts and sizes in a
// file: a target that goes on to run what it read (ticks, painting) stops after its reader there.
// Only those runs define the hook.
#pragma once

extern "C" bool VellFuzzReaderOnly() __attribute__((weak));

inline bool FuzzReaderOnly() { return VellFuzzReaderOnly && VellFuzzReaderOnly(); }
