// Reading standard MIDI files. Every length read from the file is checked against the bytes left
// in its chunk, so damaged files end a track early instead of reading past it.
#include "player/media/MidiV.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vell {

namespace {

const uint8_t kGsReset[11] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A bounded reader over one chunk.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  bool Byte(uint8_t& b) {
    if (p >= end) return false;
    b = *p++;
    return true;
  }
  // Variable-length quantity: 7 bits a byte, most significant first. At most four bytes (28 bits).
  bool Vlq(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!Byte(b)) return false;
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;  // a fifth continued byte: not a quantity of this format
  }
  size_t Left() const { return static_cast<size_t>(end - p); }
};

int ChannelDataBytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    default: return 2;
  }
}

// Reads one track's events into out until its end-of-track event or the end of its chunk.
void ReadTrack(Cursor c, int track, int32_t& load_number, std::vector<TMidiMsgEvent>& out) {
  int64_t tick = 0;
  uint8_t running = 0;
  for (;;) {
    uint32_t delta;
    if (!c.Vlq(delta)) return;
    tick = std::min<int64_t>(tick + delta, INT32_MAX);  // saturate: absurd deltas stay ordered
    uint8_t status;
    if (!c.Byte(status)) return;
    TMidiMsgEvent ev;
    ev.tick = static_cast<int32_t>(tick);
    ev.delta = static_cast<int32_t>(std::min<uint32_t>(delta, INT32_MAX));
    ev.track = track;
    if (!(status & 0x80)) {
      // A data byte: running status, the byte belongs to the previous channel message. Files
      // that run a status across meta events play as their authors heard them.
      if (running == 0) return;  // no status to run on: the track is damaged
      --c.p;
      status = running;
    }
    if (status < 0xF0) {
      running = status;
      int n = ChannelDataBytes(status);
      if (c.Left() < static_cast<size_t>(n)) return;
      ev.message.assign(1, status);
      ev.message.insert(ev.message.end(), c.p, c.p + n);
      c.p += n;
      ev.msg_type = MT_SHORT;
    } else if (status == 0xFF) {
      uint8_t type;
      uint32_t len;
      if (!c.Byte(type) || !c.Vlq(len) || !CountFitsIn(len, static_cast<int64_t>(c.Left()))) return;
      ev.message.reserve(2 + len);
      ev.message.push_back(0xFF);
      ev.message.push_back(type);
      ev.message.insert(ev.message.end(), c.p, c.p + len);
      c.p += len;
      ev.msg_type = MT_META;
    } else {
      // System exclusive (0xF0, or 0xF7 for an escaped continuation) and the other system
      // bytes: a length and that many bytes.
      uint32_t len;
      if (!c.Vlq(len) || !CountFitsIn(len, static_cast<int64_t>(c.Left()))) return;
      ev.message.reserve(1 + len);
      ev.message.push_back(status);
      ev.message.insert(ev.message.end(), c.p, c.p + len);
      c.p += len;
      ev.msg_type = MT_SYSEX;
    }
    ev.kind = MidiMessageKind(ev.message, ev.msg_type);
    ev.load_number = load_number++;
    bool end = ev.kind == MK_ENDOFTRACK;
    out.push_back(std::move(ev));
    if (end) return;
  }
}

}  // namespace

int MidiMessageKind(const std::vector<uint8_t>& m, int msg_type) {
  if (m.empty()) return MK_OTHER;
  if (m.size() == sizeof kGsReset && std::memcmp(m.data(), kGsReset, sizeof kGsReset) == 0) return MK_GSRESET;
  uint8_t s = m[0];
  if (s < 0xF0) {
    switch (s & 0xF0) {
      case 0x80: return MK_NOTEOFF;
      case 0x90: return (m.size() > 2 && m[2] > 0) ? MK_NOTEON : MK_NOTEOFF;
      case 0xA0: return MK_POLYPRESSURE;
      case 0xB0: return MK_CONTROL;
      case 0xC0: return MK_PROGRAM;
      case 0xD0: return MK_CHANPRESSURE;
      case 0xE0: return MK_PITCHBEND;
    }
    return MK_OTHER;
  }
  // Only meta events are classified by their type byte: a system-exclusive message whose first
  // data byte happens to be 0x51 is no tempo change.
  if (msg_type != MT_META || m.size() < 2) return MK_OTHER;
  uint8_t t = m[1];
  if (t <= 0x07) return MK_SEQNUMBER + t;
  switch (t) {
    case 0x2F: return MK_ENDOFTRACK;
    case 0x51: return MK_TEMPO;
    case 0x52: return MK_META52;
    case 0x58: return MK_TIMESIG;
    case 0x59: return MK_KEYSIG;
  }
  return MK_OTHER;
}

void TMidiV::ReadSmf(TStream& stream) {
  int64_t size = stream.Size();
  std::vector<uint8_t> bytes;
  if (size > 0 && size <= kMaxFileSize) {
    bytes.resize(static_cast<size_t>(size));
    stream.SetPosition(0);
    int64_t got = stream.Read(bytes.data(), size);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  }
  ReadSmf(bytes.data(), bytes.size());
}

void TMidiV::ReadSmf(const uint8_t* data, size_t size) {
  events_.clear();
  format_ = 0;
  division_ = 480;
  if (size >= 14 && std::memcmp(data, "MThd", 4) == 0) {
    uint32_t header_len = Be32(data + 4);
    format_ = Be16(data + 8);
    int tracks = Be16(data + 10);
    // The time-code form (top bit set) is used as a plain tick count, as the old player did.
    division_ = Be16(data + 12);
    // Chunks follow the header; a header longer than its six bytes is skipped.
    size_t pos = 8 + static_cast<size_t>(std::min<uint64_t>(std::max<uint32_t>(header_len, 6), size - 8));
    int32_t load_number = 0;
    int track = 0;
    while (track < tracks && size - pos >= 8) {
      const uint8_t* chunk = data + pos;
      uint64_t len = std::min<uint64_t>(Be32(chunk + 4), size - pos - 8);
      pos += 8 + static_cast<size_t>(len);
      // Chunks of unknown types are skipped; only "MTrk" chunks count as tracks.
      if (std::memcmp(chunk, "MTrk", 4) != 0) continue;
      if (division_ != 0) ReadTrack(Cursor{chunk + 8, chunk + 8 + len}, track, load_number, events_);
      ++track;
    }
    // Format 2 files hold independent patterns; they are merged by tick like the tracks of a
    // format 1 file, which is how the old player played them.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const TMidiMsgEvent& a, const TMidiMsgEvent& b) { return a.tick < b.tick; });
    ComputeTimes();
  }
  EnsureChannelVolume();
}

// Each event is timed from the tempo map: the exact time of the last tempo change plus the ticks
// since it times the milliseconds per tick, rounded once. (Adding each event's rounded step to
// the previous rounded time lets the rounding errors add up to hundreds of milliseconds.)
void TMidiV::ComputeTimes() {
  double ms_per_tick = division_ > 0 ? 500.0 / division_ : 0.0;
  double base_time = 0;  // exact time of the last tempo change
  int64_t base_tick = 0;
  for (TMidiMsgEvent& ev : events_) {
    double t = base_time + static_cast<double>(ev.tick - base_tick) * ms_per_tick;
    ev.time = t >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(std::nearbyint(t));
    if (ev.kind == MK_TEMPO && ev.message.size() >= 5) {
      uint32_t tempo = (uint32_t{ev.message[2]} << 16) | (uint32_t{ev.message[3]} << 8) | ev.message[4];
      base_time = t;
      base_tick = ev.tick;
      ms_per_tick = division_ > 0 ? tempo / 1000.0 / division_ : 0.0;
    }
  }
}

void TMidiV::EnsureChannelVolume() {
  bool has_volume = std::any_of(events_.begin(), events_.end(), [](const TMidiMsgEvent& e) {
    return e.msg_type == MT_SHORT && (e.message[0] & 0xF0) == 0xB0 && e.message.size() > 1 && e.message[1] == 7;
  });
  if (!has_volume) {
    auto at = std::find_if(events_.begin(), events_.end(), [](const TMidiMsgEvent& e) {
      return e.msg_type == MT_SHORT && e.message[0] >= 0x80 && e.message[0] <= 0xAF;
    });
    std::vector<TMidiMsgEvent> volumes(16);
    for (int ch = 0; ch < 16; ++ch) {
      TMidiMsgEvent& v = volumes[static_cast<size_t>(ch)];
      v.message = {static_cast<uint8_t>(0xB0 + ch), 7, 0x7F};
      v.kind = MK_CONTROL;
      v.load_number = -1;
    }
    events_.insert(at, volumes.begin(), volumes.end());
  }
  ResetVolumeTable();
}

}  // namespace vell
