// The backends behind the MIDI port list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/midiout.h"

namespace vell::platform {

inline constexpr const char* kSynthPortName = "Vell GM Synth";

// Software synthesizer with a SoundFont, rendered on demand by MixInto: the synthesizer module,
// listed when its file is there, loaded by the first open (which fails without it).
bool SynthAvailable();
std::unique_ptr<MidiOut> OpenSynth(const std::string& soundfont, std::string& error);

// The host sequencer's writable ports (none when the sequencer device is missing).
std::vector<MidiPortInfo> SequencerPorts();
std::unique_ptr<MidiOut> OpenSequencerPort(const MidiPortInfo& port, std::string& error);

}  // namespace vell::platform
