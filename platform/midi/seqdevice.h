// The host sequencer calls the output ports make, behind one interface: the real one talks to
// the ALSA sequencer device; tests put a recording one in its place, so the port list and the
// events a port sends can be checked on machines without a sequencer.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/midiout.h"

namespace vell::platform {

class ISeqDevice {
 public:
  virtual ~ISeqDevice() = default;
  // This program's own client number.
  virtual int ClientId() = 0;
  struct PortRec {
    int client = 0, port = 0;
    unsigned capability = 0;
    std::string name;  // UTF-8
  };
  // Every port of every client of the sequencer.
  virtual std::vector<PortRec> Ports() = 0;
  virtual void SetClientName(const char* name) = 0;
  // Makes this program's output port; its number, or below 0 on failure.
  virtual int CreateOutputPort(const char* name) = 0;
  virtual bool ConnectTo(int my_port, int client, int port) = 0;
  // Sends one event at once.
  virtual void Output(const snd_seq_event_t& ev) = 0;
  // Whether the port is still there (a client that ended takes its ports along).
  virtual bool PortExists(int client, int port) {
    (void)client, (void)port;
    return true;
  }
};

// The sequencer device opened for output (nullptr when it cannot be opened).
std::unique_ptr<ISeqDevice> OpenSeqDevice();

// The writable, subscribable ports of other clients (not the system client, not hidden ones),
// named "NAME (client:port)".
std::vector<MidiPortInfo> SequencerPortsOf(ISeqDevice& dev);
// An output port on dev connected to port; nullptr with error set when it cannot be.
std::unique_ptr<MidiOut> OpenSequencerPortOn(std::unique_ptr<ISeqDevice> dev, const MidiPortInfo& port,
                                             std::string& error);

}  // namespace vell::platform
