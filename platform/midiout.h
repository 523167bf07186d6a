// MIDI output ports: the software synthesizer rendered into the player's own mix (the default
// port), the host's sequencer output ports after it, and in headless runs a recording port that
// writes every message with its time. Port names are Shift-JIS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell::platform {

class MidiOut {
 public:
  virtual ~MidiOut() = default;
  // One complete message: a channel message (1-3 bytes), a system-exclusive message (0xF0 ...
  // 0xF7, or 0xF7 and raw bytes). time_ms is the game time the message is due at; live ports
  // send at once and ignore it, the recording port writes it.
  virtual void Send(const uint8_t* bytes, size_t count, int64_t time_ms) = 0;
  // Ports that render audio themselves (the software synthesizer) add `frames` frames of
  // 44,100 Hz interleaved stereo into acc (16-bit sample scale). Other ports return false.
  virtual bool RendersAudio() const { return false; }
  virtual void MixInto(int32_t* /*acc*/, int /*frames*/) {}
  // The port's device went away (a USB synthesizer unplugged, its program ended): what is sent
  // reaches nobody. Cheap enough to ask on every timer tick.
  virtual bool Gone() { return false; }
};

struct MidiPortInfo {
  std::string name;  // Shift-JIS, shown to the scenario and in the configuration dialog
  enum Kind { kSynth, kSequencer, kRecording } kind = kSynth;
  int client = -1, port = -1;  // host sequencer address (kSequencer)
};

// The output ports in order: the synthesizer first (when the library and a General MIDI
// SoundFont are present), then the host sequencer's writable ports. With a recording file set,
// the list is that one recording port. Enumerated on every call.
std::vector<MidiPortInfo> MidiOutPorts();

// Opens port `index` of MidiOutPorts(), or the default port (the first) for -1. Returns null
// with a message (UTF-8) when the port cannot be opened.
std::unique_ptr<MidiOut> OpenMidiOut(int index, std::string& error);

// Headless runs: every port opened afterwards is the recording port writing to host_path
// (empty: live ports again). With play, the synthesizer (when there is one) plays what it
// records into the mix, as without the recording. Lines "TIME_MS HEX-BYTES", the file is truncated on the first open
// and appended to by later opens within the process.
void SetMidiRecordFile(const std::string& host_path, bool play = false);
const std::string& MidiRecordFile();

// The General MIDI SoundFont the synthesizer uses: $VELL_SOUNDFONT when set, else the first
// file found in the usual locations (an unusable $VELL_SOUNDFONT falls through to them). Empty
// with a message (UTF-8) naming the package to install
// when there is none.
std::string FindGmSoundFont(std::string& message);
// The first existing file of candidates; empty with the same message when there is none.
std::string FindGmSoundFontIn(const std::vector<std::string>& candidates, std::string& message);

}  // namespace vell::platform
