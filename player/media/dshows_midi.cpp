// The MIDI items' sequencer: the player's own (TMidiPlayV) when the MIDI module is part of
// the build.
#include "player/media/dshows.h"

#if __has_include("player/media/MidiPlayV.h")
#include "player/media/MidiPlayV.h"

namespace vell {
namespace {

class TMidiPlayVSequencer : public IMidiSequencer {
 public:
  bool Load(TStream& smf) override {
    Ensure();
    p_.Load(smf);
    return true;
  }
  void PlayFrom(int32_t ms) override {
    Ensure();
    p_.ResetDevice();
    p_.PlayFrom(ms);
  }
  void Stop() override { p_.Stop(); }
  bool IsPlaying() override { return p_.IsPlaying(); }
  int32_t PositionMs() override { return p_.Position(); }
  int32_t LengthMs() override { return p_.Length(); }
  void SetRepeat(bool on) override { p_.SetRepeat(on); }
  // Channel volume as a percentage of the device volume's scale (-10000..0 -> 0..100).
  void SetVolume(int32_t v) override { p_.SetMaster(7, v / 100 + 100); }
  bool SelectDevice(int32_t index) override {
    p_.Close();
    device_ = index;
    opened_ = p_.Open(device_);
    return opened_;
  }
  std::vector<std::string> PortNames() override { return p_.DeviceNames(); }
  bool Finished() override { return p_.Finished(); }

 private:
  void Ensure() {
    if (!opened_) opened_ = p_.Open(device_);
  }
  TMidiPlayV p_;
  int device_ = -1;
  bool opened_ = false;
};

}  // namespace

TMidiSequencerFactory DefaultMidiSequencerFactory() {
  return [] { return std::unique_ptr<IMidiSequencer>(new TMidiPlayVSequencer()); };
}

}  // namespace vell

#else

namespace vell {
TMidiSequencerFactory DefaultMidiSequencerFactory() { return nullptr; }
}  // namespace vell

#endif
