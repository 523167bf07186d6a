// Host sequencer output ports (ALSA): hardware synthesizers and software ones that listen there.
#include <mutex>

#include "platform/midi/midiports.h"
#include "platform/midi/seqdevice.h"
#include "platform/platform.h"

namespace vell::platform {

namespace {

// ALSA prints its own diagnostics to stderr (for example when /dev/snd/seq is missing).
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Owns the sequencer handle from OpenSeqDevice and closes it when destroyed, so each port or
// listing that holds one of these keeps its own client on the sequencer.
class AlsaSeqDevice : public ISeqDevice {
 public:
  explicit AlsaSeqDevice(snd_seq_t* seq) : seq_(seq) {}
  ~AlsaSeqDevice() override { snd_seq_close(seq_); }
  int ClientId() override { return snd_seq_client_id(seq_); }
  // Walks every client and, within each, every port; setting the client and then the port to -1
  // makes the query functions start from the first one, and a port without a name is listed with
  // "".
  std::vector<PortRec> Ports() override {
    std::vector<PortRec> out;
    snd_seq_client_info_t* cinfo;
    snd_seq_port_info_t* pinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(seq_, cinfo) >= 0) {
      int client = snd_seq_client_info_get_client(cinfo);
      snd_seq_port_info_set_client(pinfo, client);
      snd_seq_port_info_set_port(pinfo, -1);
      while (snd_seq_query_next_port(seq_, pinfo) >= 0) {
        const char* name = snd_seq_port_info_get_name(pinfo);
        out.push_back(PortRec{client, snd_seq_port_info_get_port(pinfo), snd_seq_port_info_get_capability(pinfo),
                              name ? name : ""});
      }
    }
    return out;
  }
  void SetClientName(const char* name) override { snd_seq_set_client_name(seq_, name); }
  int CreateOutputPort(const char* name) override {
    // READ and SUBS_READ make this port a source that others may subscribe to; ConnectTo then
    // subscribes the chosen port to it.
    return snd_seq_create_simple_port(seq_, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  bool ConnectTo(int my_port, int client, int port) override {
    return snd_seq_connect_to(seq_, my_port, client, port) >= 0;
  }
  void Output(const snd_seq_event_t& ev) override {
    // The output call takes a non-const event, so the caller's event is copied first.
    snd_seq_event_t copy = ev;
    snd_seq_event_output_direct(seq_, &copy);
  }
  bool PortExists(int client, int port) override {
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    return snd_seq_get_any_port_info(seq_, client, port, info) >= 0;
  }

 private:
  snd_seq_t* seq_;
};

// Owns the device and the MIDI byte encoder; Send and Gone take the same lock, so the encoder, the
// device and the counters are used by one caller at a time.
class SequencerMidiOut : public MidiOut {
 public:
  SequencerMidiOut(std::unique_ptr<ISeqDevice> dev, int port, snd_midi_event_t* parser, int to_client, int to_port)
      : dev_(std::move(dev)), port_(port), parser_(parser), to_client_(to_client), to_port_(to_port) {}
  ~SequencerMidiOut() override { snd_midi_event_free(parser_); }
  void Send(const uint8_t* bytes, size_t count, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_midi_event_reset_encode(parser_);
    snd_midi_event_no_status(parser_, 1);  // every message carries its own status
    // One call may hold several messages; each pass encodes as many bytes as the encoder takes,
    // and it stops when no byte is taken or on an error.
    while (count > 0) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      long used = snd_midi_event_encode(parser_, bytes, static_cast<long>(count), &ev);
      if (used <= 0) break;
      bytes += used;
      count -= static_cast<size_t>(used);
      // No event is complete yet (a SysEx still being gathered), so nothing is sent for these
      // bytes.
      if (ev.type == SND_SEQ_EVENT_NONE) continue;
      snd_seq_ev_set_source(&ev, port_);
      // Sent from our port to its subscribers, which is the connection made at open, and directly
      // rather than through a queue.
      snd_seq_ev_set_subs(&ev);
      snd_seq_ev_set_direct(&ev);
      dev_->Output(ev);
    }
  }
  // Asked every timer tick; the sequencer is asked only every 50th time (half a second).
  bool Gone() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counting from the first call, the sequencer is asked on calls 1, 51, 101 and so on; once the
    // port is found missing, gone_ stays true and the device is not asked again.
    if (!gone_ && ++asked_ % 50 == 1) gone_ = !dev_->PortExists(to_client_, to_port_);
    return gone_;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<ISeqDevice> dev_;
  int port_;
  snd_midi_event_t* parser_;
  int to_client_, to_port_;
  unsigned asked_ = 0;
  bool gone_ = false;
};

}  // namespace

std::unique_ptr<ISeqDevice> OpenSeqDevice() {
  static std::once_flag once;
  // Installed once, before the first open, so ALSA's own messages never reach stderr.
  std::call_once(once, [] { snd_lib_error_set_handler(SilentAlsaError); });
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return nullptr;
  return std::make_unique<AlsaSeqDevice>(seq);
}

std::vector<MidiPortInfo> SequencerPortsOf(ISeqDevice& dev) {
  std::vector<MidiPortInfo> out;
  const int self = dev.ClientId();
  for (const ISeqDevice::PortRec& r : dev.Ports()) {
    // The program's own client and the system client are never offered as targets.
    if (r.client == self || r.client == SND_SEQ_CLIENT_SYSTEM) continue;
    const unsigned want = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    // A target must accept both writes and subscriptions and must not be marked hidden; for
    // example, a port named "Synth" at 128:0 is listed as "Synth (128:0)", converted to Shift-JIS.
    if ((r.capability & want) != want || (r.capability & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
    MidiPortInfo p;
    p.kind = MidiPortInfo::kSequencer;
    p.client = r.client;
    p.port = r.port;
    p.name = FromUtf8(r.name + " (" + std::to_string(r.client) + ":" + std::to_string(r.port) + ")");
    out.push_back(std::move(p));
  }
  return out;
}

std::unique_ptr<MidiOut> OpenSequencerPortOn(std::unique_ptr<ISeqDevice> dev, const MidiPortInfo& port,
                                             std::string& error) {
  if (!dev) {
    error = "the ALSA sequencer cannot be opened";
    return nullptr;
  }
  // If any step fails, dev is destroyed on return, which closes its sequencer handle along with
  // the port made on it.
  dev->SetClientName("VellPlayer");
  int mine = dev->CreateOutputPort("out");
  snd_midi_event_t* parser = nullptr;
  // A SysEx of any length goes out in pieces of the parser's buffer.
  if (mine < 0 || !dev->ConnectTo(mine, port.client, port.port) || snd_midi_event_new(65536, &parser) < 0) {
    error = "the MIDI port " + std::to_string(port.client) + ":" + std::to_string(port.port) + " cannot be opened";
    return nullptr;
  }
  return std::make_unique<SequencerMidiOut>(std::move(dev), mine, parser, port.client, port.port);
}

std::vector<MidiPortInfo> SequencerPorts() {
  // Each listing opens and closes a sequencer client of its own; no device means an empty list.
  std::unique_ptr<ISeqDevice> dev = OpenSeqDevice();
  if (!dev) return {};
  return SequencerPortsOf(*dev);
}

std::unique_ptr<MidiOut> OpenSequencerPort(const MidiPortInfo& port, std::string& error) {
  return OpenSequencerPortOn(OpenSeqDevice(), port, error);
}

}  // namespace vell::platform
