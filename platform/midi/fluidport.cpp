// The synthesizer module: the default MIDI port, a FluidSynth synthesizer with a General MIDI
// SoundFont, rendered on the mixer's thread into the player's own mix (no audio driver of its own).
#include <fluidsynth.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "common/numconv.h"
#include "platform/common/modules.h"

namespace vell::platform {

namespace {

// FluidSynth logs to stderr by default; warnings about SoundFont details are noise for a player.
void QuietLog(int level, const char* message, void*) {
  // FluidSynth numbers its levels from most severe upward, so only panic and error messages are
  // printed.
  if (level <= FLUID_ERR) std::fprintf(stderr, "vellplayer: synth: %s\n", message);
}

class SynthMidiOut : public MidiOut {
 public:
  SynthMidiOut(fluid_settings_t* settings, fluid_synth_t* synth) : settings_(settings), synth_(synth) {}
  // The synthesizer is deleted before the settings it was made from.
  ~SynthMidiOut() override {
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }

  void Send(const uint8_t* b, size_t n, int64_t) override {
    if (n == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t status = b[0];
    int ch = status & 15;
    // Data bytes are masked to seven bits and missing ones read as 0; status bytes below 0x80
    // match no case and are dropped.
    int d1 = n > 1 ? b[1] & 0x7F : 0, d2 = n > 2 ? b[2] & 0x7F : 0;
    switch (status & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth_, ch, d1); break;
      // A note-on with velocity 0 is treated as a note-off.
      case 0x90: d2 ? fluid_synth_noteon(synth_, ch, d1, d2) : fluid_synth_noteoff(synth_, ch, d1); break;
      case 0xA0: fluid_synth_key_pressure(synth_, ch, d1, d2); break;
      case 0xB0: fluid_synth_cc(synth_, ch, d1, d2); break;
      case 0xC0: fluid_synth_program_change(synth_, ch, d1); break;
      case 0xD0: fluid_synth_channel_pressure(synth_, ch, d1); break;
      // The two data bytes form the 14-bit bend value: E0 00 40 gives 0 | (0x40 << 7) = 8192, the
      // centre.
      case 0xE0: fluid_synth_pitch_bend(synth_, ch, d1 | (d2 << 7)); break;
      case 0xF0:
        if (status == 0xF0 && n >= 2) {
          // The synthesizer takes the bytes between F0 and F7.
          size_t len = n - 1;
          // For F0 43 10 F7, n is 4 and len becomes 2, so only 43 10 are passed; without a final
          // F7 every byte after F0 is passed.
          if (b[n - 1] == 0xF7) --len;
          fluid_synth_sysex(synth_, reinterpret_cast<const char*>(b + 1), static_cast<int>(len), nullptr,
                            nullptr, nullptr, 0);
        }
        break;
    }
  }

  bool RendersAudio() const override { return true; }

  void MixInto(int32_t* acc, int frames) override {
    if (frames <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Two floats per frame; the left channel is written at offset 0 and the right at offset 1,
    // each with a step of 2, which gives interleaved stereo.
    buffer_.resize(static_cast<size_t>(frames) * 2);
    fluid_synth_write_float(synth_, frames, buffer_.data(), 0, 2, buffer_.data(), 1, 2);
    for (size_t i = 0; i < buffer_.size(); ++i) {
      // Each sample is scaled to 16-bit range, saturated (1.2 gives 39320, which becomes 32767)
      // and added, so the other sources in acc stay in the mix.
      acc[i] += SaturateCast<int16_t>(buffer_[i] * 32767.0f);
    }
  }

 private:
  std::mutex mutex_;  // messages come from the sequencer's thread, rendering from the mixer's
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
  std::vector<float> buffer_;
};

MidiOut* OpenSynth(const std::string& soundfont, std::string& error) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    // Only panic and error get QuietLog; the other levels get no function, so they are not
    // printed.
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, level <= FLUID_ERR ? QuietLog : nullptr, nullptr);
  });
  fluid_settings_t* settings = new_fluid_settings();
  if (!settings) {
    error = "the synthesizer cannot be created";
    return nullptr;
  }
  // 44100 Hz matches the mix that MixInto writes into, and threadsafe-api lets FluidSynth be
  // called from the mixer's thread and from the thread that sends messages.
  fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
  fluid_settings_setnum(settings, "synth.gain", 0.5);
  fluid_settings_setint(settings, "synth.threadsafe-api", 1);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (!synth) {
    delete_fluid_settings(settings);
    error = "the synthesizer cannot be created";
    return nullptr;
  }
  if (fluid_synth_sfload(synth, soundfont.c_str(), 1) == FLUID_FAILED) {
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    error = "the SoundFont " + soundfont + " cannot be loaded";
    return nullptr;
  }
  // Ownership goes to the caller, which in this program wraps it in a unique_ptr.
  return new SynthMidiOut(settings, synth);
}

const detail::SynthModule kModule = {OpenSynth};

}  // namespace

}  // namespace vell::platform

extern "C" __attribute__((visibility("default"))) const void* vellSynthModule(int version, size_t table_size) {
  using namespace vell::platform::detail;
  // A loader that expects another version or another table size gets nullptr instead of a table
  // with a different layout.
  return version == kModuleVersion && table_size == sizeof(SynthModule) ? &vell::platform::kModule : nullptr;
}
