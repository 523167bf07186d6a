// The port list, the recording port and the SoundFont search.
#include "platform/midiout.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/common/modules.h"
#include "platform/midi/midiports.h"

namespace vell::platform {

namespace {

// Guards the four record globals and every write to the shared record file.
std::mutex g_record_mutex;
std::string g_record_path;
bool g_record_started = false;  // truncated once per process, appended afterwards
bool g_record_play = false;     // the synthesizer plays behind the recording port

// Writes "TIME_MS HEX-BYTES" lines; one file shared by every open of the process.
class RecordingMidiOut : public MidiOut {
 public:
  explicit RecordingMidiOut(FILE* f) : file_(f) {}
  // The lock is taken while closing, so the file is never closed in the middle of another port's
  // write.
  ~RecordingMidiOut() override {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    std::fclose(file_);
  }
  void Send(const uint8_t* bytes, size_t count, int64_t time_ms) override {
    if (count == 0) return;
    // The line is built before the lock is taken, so only the write is done under the lock; time
    // 1500 with bytes 90 3C 64 gives "1500 90 3C 64".
    std::string line = std::to_string(time_ms);
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
      line += ' ';
      line += kHex[bytes[i] >> 4];
      line += kHex[bytes[i] & 15];
    }
    line += '\n';
    std::lock_guard<std::mutex> lock(g_record_mutex);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed after each line, so the file holds every message up to the last one written even if
    // the process ends abruptly.
    std::fflush(file_);
  }

 private:
  FILE* file_;
};

// The recording port in front of the synthesizer: every message is written down and played, so
// the music is still heard in the mix (and captured with it).
class RecordingSynthMidiOut : public MidiOut {
 public:
  RecordingSynthMidiOut(std::unique_ptr<MidiOut> record, std::unique_ptr<MidiOut> synth)
      : record_(std::move(record)), synth_(std::move(synth)) {}
  void Send(const uint8_t* bytes, size_t count, int64_t time_ms) override {
    // The message is recorded before it is played; Gone is not overridden, so this pair never
    // reports a lost device.
    record_->Send(bytes, count, time_ms);
    synth_->Send(bytes, count, time_ms);
  }
  bool RendersAudio() const override { return synth_->RendersAudio(); }
  void MixInto(int32_t* acc, int frames) override { synth_->MixInto(acc, frames); }

 private:
  std::unique_ptr<MidiOut> record_, synth_;
};

bool IsFile(const std::string& path) {
  struct stat st;
  // stat follows links; only a regular file counts, so a folder at a candidate path is skipped.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The synthesizer is a module: listed when its file is there, loaded when first opened.
bool SynthAvailable() { return detail::ModuleFound(detail::kSynthModule); }

std::unique_ptr<MidiOut> OpenSynth(const std::string& soundfont, std::string& error) {
  // The module is loaded the first time a synthesizer is opened; its loading error is given the
  // prefix used for other creation failures.
  const auto* synth = detail::LoadModuleTable<detail::SynthModule>(detail::kSynthModule, detail::kSynthEntry, error);
  if (!synth) {
    error = "the synthesizer cannot be created: " + error;
    return nullptr;
  }
  return std::unique_ptr<MidiOut>(synth->open(soundfont, error));
}

void SetMidiRecordFile(const std::string& host_path, bool play) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  g_record_path = host_path;
  g_record_play = play;
  // Resetting started makes the next open truncate the file again, even when the path is
  // unchanged.
  g_record_started = false;
}

const std::string& MidiRecordFile() { return g_record_path; }

std::string FindGmSoundFontIn(const std::vector<std::string>& candidates, std::string& message) {
  message.clear();
  for (const std::string& c : candidates)
    if (IsFile(c)) return c;
  message =
      "no General MIDI SoundFont found (looked in /usr/share/sounds/sf2 and /usr/share/soundfonts); "
      "install the package fluid-soundfont-gm, or set VELL_SOUNDFONT to a .sf2 file";
  return {};
}

std::string FindGmSoundFont(std::string& message) {
  std::vector<std::string> candidates;
  // An empty VELL_SOUNDFONT is ignored; a set one is tried first, and if it is not a file the
  // search goes on through the fixed locations in order.
  if (const char* env = std::getenv("VELL_SOUNDFONT"); env && *env) candidates.push_back(env);
  for (const char* c : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
                        "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/soundfonts/FluidR3_GM.sf2",
                        "/usr/share/soundfonts/default.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
                        "/usr/share/soundfonts/FluidR3_GM.sf3", "/usr/local/share/soundfonts/default.sf2"})
    candidates.push_back(c);
  return FindGmSoundFontIn(candidates, message);
}

std::vector<MidiPortInfo> MidiOutPorts() {
  std::vector<MidiPortInfo> ports;
  {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    // While a record file is set, the list holds only the recording port: neither the synthesizer
    // nor the sequencer is looked up.
    if (!g_record_path.empty()) {
      ports.push_back({"MIDI Recorder", MidiPortInfo::kRecording});
      return ports;
    }
  }
  std::string message;
  // The synthesizer is listed only when both its module file and a SoundFont exist, so opening it
  // by index later rarely fails for want of either.
  if (SynthAvailable() && !FindGmSoundFont(message).empty())
    ports.push_back({kSynthPortName, MidiPortInfo::kSynth});
  for (MidiPortInfo& p : SequencerPorts()) ports.push_back(std::move(p));
  return ports;
}

std::unique_ptr<MidiOut> OpenMidiOut(int index, std::string& error) {
  error.clear();
  std::unique_ptr<MidiOut> record;
  bool play = false;
  {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    play = g_record_play;
    if (!g_record_path.empty()) {
      // The lock is held only while the file is opened, so a port opened on another thread at the
      // same moment still truncates the file just once.
      FILE* f = std::fopen(g_record_path.c_str(), g_record_started ? "ab" : "wb");
      if (!f) {
        error = "cannot write the MIDI record file " + g_record_path;
        return nullptr;
      }
      g_record_started = true;
      record = std::make_unique<RecordingMidiOut>(f);
    }
  }
  if (record) {
    // Behind the recorder the synthesizer plays as it would without one (never a host
    // sequencer port: a recorded run sends nothing out of the process).
    std::string message, ignored;
    // With play off, or with no module, SoundFont or working synthesizer, the recorder is returned
    // alone and the synthesizer's error is dropped.
    if (!play || !SynthAvailable()) return record;
    std::string sf = FindGmSoundFont(message);
    if (sf.empty()) return record;
    std::unique_ptr<MidiOut> synth = OpenSynth(sf, ignored);
    if (!synth) return record;
    return std::make_unique<RecordingSynthMidiOut>(std::move(record), std::move(synth));
  }
  std::vector<MidiPortInfo> ports = MidiOutPorts();
  // Index -1, and any other negative index, means the first port.
  if (index < 0) index = 0;
  if (index >= static_cast<int>(ports.size())) {
    std::string message;
    // Index 0 with an empty list usually means there is no synthesizer, so the SoundFont message
    // is shown when that is the cause; for example, index 5 with two ports gives "no MIDI output
    // port 5".
    if (ports.empty() || index == 0) {
      if (FindGmSoundFont(message).empty())
        error = message;
      else
        error = "no MIDI output port";
    } else {
      error = "no MIDI output port " + std::to_string(index);
    }
    return nullptr;
  }
  const MidiPortInfo& p = ports[static_cast<size_t>(index)];
  if (p.kind == MidiPortInfo::kSynth) {
    std::string message;
    // The SoundFont is searched for again, because the file may have gone since the list was made.
    std::string sf = FindGmSoundFont(message);
    if (sf.empty()) {
      error = message;
      return nullptr;
    }
    return OpenSynth(sf, error);
  }
  // Opens a fresh sequencer client of its own, separate from the one used to make the list.
  return OpenSequencerPort(p, error);
}

}  // namespace vell::platform
