// Host sequencer output ports (ALSA): hardware synthesizers and software ones that listen there.
#include <alsa/asoundlib.h>

#include <mutex>

#include "platform/midi/midiports.h"
#include "platform/platform.h"

namespace vell::platform {

namespace {

// ALSA prints its own diagnostics to stderr (for example when /dev/snd/seq is missing).
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

snd_seq_t* OpenSeq() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(SilentAlsaError); });
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return nullptr;
  return seq;
}

class SequencerMidiOut : public MidiOut {
 public:
  SequencerMidiOut(snd_seq_t* seq, int port, snd_midi_event_t* parser)
      : seq_(seq), port_(port), parser_(parser) {}
  ~SequencerMidiOut() override {
    snd_midi_event_free(parser_);
    snd_seq_close(seq_);
  }
  void Send(const uint8_t* bytes, size_t count, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_midi_event_reset_encode(parser_);
    snd_midi_event_no_status(parser_, 1);  // every message carries its own status
    while (count > 0) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      long used = snd_midi_event_encode(parser_, bytes, static_cast<long>(count), &ev);
      if (used <= 0) break;
      bytes += used;
      count -= static_cast<size_t>(used);
      if (ev.type == SND_SEQ_EVENT_NONE) continue;
      snd_seq_ev_set_source(&ev, port_);
      snd_seq_ev_set_subs(&ev);
      snd_seq_ev_set_direct(&ev);
      snd_seq_event_output_direct(seq_, &ev);
    }
  }

 private:
  std::mutex mutex_;
  snd_seq_t* seq_;
  int port_;
  snd_midi_event_t* parser_;
};

}  // namespace

std::vector<MidiPortInfo> SequencerPorts() {
  std::vector<MidiPortInfo> out;
  snd_seq_t* seq = OpenSeq();
  if (!seq) return out;
  int self = snd_seq_client_id(seq);
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  snd_seq_client_info_set_client(cinfo, -1);
  while (snd_seq_query_next_client(seq, cinfo) >= 0) {
    int client = snd_seq_client_info_get_client(cinfo);
    if (client == self || client == SND_SEQ_CLIENT_SYSTEM) continue;
    snd_seq_port_info_set_client(pinfo, client);
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(seq, pinfo) >= 0) {
      unsigned caps = snd_seq_port_info_get_capability(pinfo);
      const unsigned want = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
      if ((caps & want) != want || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      MidiPortInfo p;
      p.kind = MidiPortInfo::kSequencer;
      p.client = client;
      p.port = snd_seq_port_info_get_port(pinfo);
      p.name = FromUtf8(std::string(snd_seq_port_info_get_name(pinfo)) + " (" + std::to_string(client) + ":" +
                        std::to_string(p.port) + ")");
      out.push_back(std::move(p));
    }
  }
  snd_seq_close(seq);
  return out;
}

std::unique_ptr<MidiOut> OpenSequencerPort(const MidiPortInfo& port, std::string& error) {
  snd_seq_t* seq = OpenSeq();
  if (!seq) {
    error = "the ALSA sequencer cannot be opened";
    return nullptr;
  }
  snd_seq_set_client_name(seq, "VellPlayer");
  int mine = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_midi_event_t* parser = nullptr;
  if (mine < 0 || snd_seq_connect_to(seq, mine, port.client, port.port) < 0 ||
      snd_midi_event_new(65536, &parser) < 0) {
    snd_seq_close(seq);
    error = "the MIDI port " + std::to_string(port.client) + ":" + std::to_string(port.port) + " cannot be opened";
    return nullptr;
  }
  return std::make_unique<SequencerMidiOut>(seq, mine, parser);
}

}  // namespace vell::platform
