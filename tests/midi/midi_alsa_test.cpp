// The host sequencer port over a recording sequencer device: which ports are listed, how the
// port connects, and the sequencer events each MIDI message becomes (the real encoder of the
// sequencer library runs; only the device is replaced).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi/seqdevice.h"

namespace vell::platform {
namespace {

struct SentEvent {
  snd_seq_event_t ev;
  std::vector<uint8_t> ext;  // the bytes of a variable-length event
};

class RecordingSeq : public ISeqDevice {
 public:
  struct Log {
    std::vector<PortRec> ports;
    std::string client_name;
    int created = 0;
    std::vector<std::array<int, 3>> connects;
    std::vector<SentEvent> sent;
    bool refuse_connect = false;
    bool closed = false;
    std::vector<std::array<int, 2>> gone;  // ports taken away (client, port)
    int asked = 0;                         // PortExists calls
  };
  explicit RecordingSeq(Log& log) : log_(log) {}
  ~RecordingSeq() override { log_.closed = true; }
  int ClientId() override { return 128; }
  std::vector<PortRec> Ports() override { return log_.ports; }
  void SetClientName(const char* name) override { log_.client_name = name; }
  int CreateOutputPort(const char*) override { return ++log_.created == 1 ? 3 : -1; }
  bool ConnectTo(int mine, int client, int port) override {
    log_.connects.push_back({mine, client, port});
    return !log_.refuse_connect;
  }
  void Output(const snd_seq_event_t& ev) override {
    SentEvent s{ev, {}};
    if (snd_seq_ev_is_variable(&ev)) {
      const auto* p = static_cast<const uint8_t*>(ev.data.ext.ptr);
      s.ext.assign(p, p + ev.data.ext.len);
    }
    log_.sent.push_back(std::move(s));
  }
  bool PortExists(int client, int port) override {
    ++log_.asked;
    return std::find(log_.gone.begin(), log_.gone.end(), std::array<int, 2>{client, port}) == log_.gone.end();
  }

 private:
  Log& log_;
};

TEST(SequencerPort, ListsWritableSubscribablePortsOfOtherClients) {
  RecordingSeq::Log log;
  const unsigned kIn = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  log.ports = {
      {0, 0, kIn, "Timer"},                                         // the system client
      {14, 0, kIn | SND_SEQ_PORT_CAP_READ, "Midi Through Port-0"},  // listed
      {20, 0, kIn, "Synth input"},                                  // listed
      {20, 1, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, "Synth output"},
      {24, 0, SND_SEQ_PORT_CAP_WRITE, "No subscriptions"},
      {25, 0, kIn | SND_SEQ_PORT_CAP_NO_EXPORT, "Hidden"},
      {128, 0, kIn, "Ourselves"},
  };
  RecordingSeq dev(log);
  std::vector<MidiPortInfo> ports = SequencerPortsOf(dev);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].name, "Midi Through Port-0 (14:0)");
  EXPECT_EQ(ports[1].name, "Synth input (20:0)");
  for (const MidiPortInfo& p : ports) EXPECT_EQ(p.kind, MidiPortInfo::kSequencer);
  EXPECT_EQ(ports[1].client, 20);
  EXPECT_EQ(ports[1].port, 0);
}

TEST(SequencerPort, ConnectsItsOwnPortOrReportsWhyNot) {
  MidiPortInfo target;
  target.client = 20;
  target.port = 2;
  {
    RecordingSeq::Log log;
    std::string error;
    auto out = OpenSequencerPortOn(std::make_unique<RecordingSeq>(log), target, error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_EQ(log.client_name, "VellPlayer");
    ASSERT_EQ(log.connects.size(), 1u);
    EXPECT_EQ(log.connects[0], (std::array<int, 3>{3, 20, 2}));
    out.reset();
    EXPECT_TRUE(log.closed);
  }
  {
    RecordingSeq::Log log;
    log.refuse_connect = true;
    std::string error;
    EXPECT_EQ(OpenSequencerPortOn(std::make_unique<RecordingSeq>(log), target, error), nullptr);
    EXPECT_EQ(error, "the MIDI port 20:2 cannot be opened");
    EXPECT_TRUE(log.closed) << "the device is let go";
  }
  std::string error;
  EXPECT_EQ(OpenSequencerPortOn(nullptr, target, error), nullptr);
  EXPECT_EQ(error, "the ALSA sequencer cannot be opened");
}

class SequencerSend : public ::testing::Test {
 protected:
  void SetUp() override {
    MidiPortInfo target;
    target.client = 20;
    target.port = 0;
    std::string error;
    out_ = OpenSequencerPortOn(std::make_unique<RecordingSeq>(log_), target, error);
    ASSERT_NE(out_, nullptr) << error;
  }
  void Send(const std::vector<uint8_t>& bytes) { out_->Send(bytes.data(), bytes.size(), 0); }
  RecordingSeq::Log log_;
  std::unique_ptr<MidiOut> out_;
};

TEST_F(SequencerSend, APortTakenAwayIsSeenGoneWithinFiftyTicks) {
  log_.gone.push_back({21, 0});  // another port going away does not matter
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(out_->Gone()) << i;
  EXPECT_LE(log_.asked, 2);  // not a query of the sequencer on every tick
  log_.gone.push_back({20, 0});
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) gone = out_->Gone();
  EXPECT_TRUE(gone);
  EXPECT_TRUE(out_->Gone());  // and stays so
}

TEST_F(SequencerSend, ChannelMessagesBecomeTheirEvents) {
  // Expected values from the sequencer's event definitions: channel in the low nibble, the
  // pitch bend centred on 0 (0x2000 less 8192), 14-bit values low byte first.
  struct Case {
    std::vector<uint8_t> bytes;
    int type;
    int channel;
    int a, b;  // note/velocity, or param/value
    const char* what;
  } cases[] = {
      {{0x90, 0x3C, 0x64}, SND_SEQ_EVENT_NOTEON, 0, 60, 100, "note on"},
      {{0x8F, 0x3C, 0x40}, SND_SEQ_EVENT_NOTEOFF, 15, 60, 64, "note off, channel 16"},
      {{0xA2, 0x40, 0x10}, SND_SEQ_EVENT_KEYPRESS, 2, 64, 16, "key pressure"},
      {{0xB1, 0x07, 0x50}, SND_SEQ_EVENT_CONTROLLER, 1, 7, 80, "volume controller"},
      {{0xB0, 0x7B, 0x00}, SND_SEQ_EVENT_CONTROLLER, 0, 123, 0, "all notes off"},
      {{0xC5, 0x10}, SND_SEQ_EVENT_PGMCHANGE, 5, 0, 16, "program change"},
      {{0xD3, 0x22}, SND_SEQ_EVENT_CHANPRESS, 3, 0, 34, "channel pressure"},
      {{0xE2, 0x00, 0x40}, SND_SEQ_EVENT_PITCHBEND, 2, 0, 0, "pitch bend centre"},
      {{0xE2, 0x7F, 0x7F}, SND_SEQ_EVENT_PITCHBEND, 2, 0, 8191, "pitch bend top"},
      {{0xE2, 0x00, 0x00}, SND_SEQ_EVENT_PITCHBEND, 2, 0, -8192, "pitch bend bottom"},
  };
  for (const Case& c : cases) {
    log_.sent.clear();
    Send(c.bytes);
    ASSERT_EQ(log_.sent.size(), 1u) << c.what;
    const snd_seq_event_t& ev = log_.sent[0].ev;
    EXPECT_EQ(ev.type, c.type) << c.what;
    // Sent at once from our port to whoever subscribed.
    EXPECT_EQ(ev.source.port, 3) << c.what;
    EXPECT_EQ(ev.dest.client, SND_SEQ_ADDRESS_SUBSCRIBERS) << c.what;
    EXPECT_EQ(ev.queue, SND_SEQ_QUEUE_DIRECT) << c.what;
    if (c.type == SND_SEQ_EVENT_NOTEON || c.type == SND_SEQ_EVENT_NOTEOFF || c.type == SND_SEQ_EVENT_KEYPRESS) {
      EXPECT_EQ(ev.data.note.channel, c.channel) << c.what;
      EXPECT_EQ(ev.data.note.note, c.a) << c.what;
      EXPECT_EQ(ev.data.note.velocity, c.b) << c.what;
    } else {
      EXPECT_EQ(ev.data.control.channel, c.channel) << c.what;
      if (c.type == SND_SEQ_EVENT_CONTROLLER) {
        EXPECT_EQ(static_cast<int>(ev.data.control.param), c.a) << c.what;
      }
      EXPECT_EQ(ev.data.control.value, c.b) << c.what;
    }
  }
}

TEST_F(SequencerSend, EveryMessageCarriesItsOwnStatus) {
  // Two note-ons on different channels in a row, then a data byte with no status of its own:
  // the data byte must not reuse the previous status.
  Send({0x91, 0x30, 0x40});
  Send({0x92, 0x31, 0x41});
  Send({0x32, 0x42});
  ASSERT_EQ(log_.sent.size(), 2u);
  EXPECT_EQ(log_.sent[0].ev.data.note.channel, 1);
  EXPECT_EQ(log_.sent[1].ev.data.note.channel, 2);
}

TEST_F(SequencerSend, SystemExclusiveGoesOutWhole) {
  struct Case {
    size_t body;  // data bytes between F0 and F7
    const char* what;
  } cases[] = {{4, "GM reset sized"}, {300, "a long one"}, {70000, "longer than the encoder's buffer"}};
  for (const Case& c : cases) {
    log_.sent.clear();
    std::vector<uint8_t> msg{0xF0};
    for (size_t i = 0; i < c.body; ++i) msg.push_back(static_cast<uint8_t>(i * 7 % 0x80));
    msg.push_back(0xF7);
    Send(msg);
    // However it is cut into events, the bytes arrive complete and in order.
    std::vector<uint8_t> got;
    for (const SentEvent& s : log_.sent) {
      EXPECT_EQ(s.ev.type, SND_SEQ_EVENT_SYSEX) << c.what;
      got.insert(got.end(), s.ext.begin(), s.ext.end());
    }
    EXPECT_EQ(got.size(), msg.size()) << c.what;
    EXPECT_TRUE(got == msg) << c.what;
  }
  // A channel message after a long SysEx is still understood.
  log_.sent.clear();
  Send({0x90, 0x40, 0x7F});
  ASSERT_EQ(log_.sent.size(), 1u);
  EXPECT_EQ(log_.sent[0].ev.type, SND_SEQ_EVENT_NOTEON);
}

}  // namespace
}  // namespace vell::platform
