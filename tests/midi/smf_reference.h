// An independent reading of a standard MIDI file for the sequencer tests: every channel message
// with its exact time in milliseconds from the file's tempo map (integer arithmetic).
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vell::test {

struct RefEvent {
  int64_t tick;
  int track, order;
  std::vector<uint8_t> bytes;
  double ms = 0;
};

struct RefSong {
  int division = 0;
  std::vector<RefEvent> channel;          // channel messages in playing order
  std::map<int64_t, uint32_t> tempo_map;  // tick -> microseconds per quarter note
  int sysex = 0;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline RefSong ReadReference(const std::vector<uint8_t>& d) {
  auto be = [&](size_t at, int n) {
    if (at + n > d.size()) throw std::runtime_error("short file");
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | d[at + i];
    return v;
  };
  RefSong song;
  if (be(0, 4) != 0x4D546864) throw std::runtime_error("not a MIDI file");
  size_t pos = 8 + be(4, 4);
  int ntracks = static_cast<int>(be(10, 2));
  song.division = static_cast<int>(be(12, 2));
  std::vector<RefEvent> all;
  int order = 0;
  for (int track = 0; track < ntracks && pos + 8 <= d.size();) {
    uint32_t id = be(pos, 4), len = be(pos + 4, 4);
    size_t p = pos + 8, end = std::min<size_t>(d.size(), p + len);
    pos = p + len;
    if (id != 0x4D54726B) continue;
    int64_t tick = 0;
    uint8_t running = 0;
    auto vlq = [&]() {
      uint32_t v = 0;
      uint8_t b;
      do {
        b = d.at(p++);
        v = (v << 7) | (b & 0x7F);
      } while (b & 0x80);
      return v;
    };
    while (p < end) {
      tick += vlq();
      uint8_t s = d.at(p);
      if (s & 0x80) ++p; else s = running;
      if (s == 0xFF) {
        uint8_t type = d.at(p++);
        uint32_t n = vlq();
        if (type == 0x51) song.tempo_map[tick] = (uint32_t{d.at(p)} << 16) | (d.at(p + 1) << 8) | d.at(p + 2);
        p += n;
        if (type == 0x2F) break;
      } else if (s == 0xF0 || s == 0xF7) {
        p += vlq();
        ++song.sysex;
      } else {
        running = s;
        int n = ((s & 0xF0) == 0xC0 || (s & 0xF0) == 0xD0) ? 1 : 2;
        RefEvent e{tick, track, order++, {s}};
        for (int i = 0; i < n; ++i) e.bytes.push_back(d.at(p++));
        all.push_back(e);
      }
    }
    ++track;
  }
  std::stable_sort(all.begin(), all.end(), [](const RefEvent& a, const RefEvent& b) { return a.tick < b.tick; });
  // Exact time: sum over the tempo segments of ticks x tempo, in microseconds x division.
  for (RefEvent& e : all) {
    long double us_x_div = 0;
    int64_t last_tick = 0;
    uint32_t tempo = 500000;
    for (const auto& [t, v] : song.tempo_map) {
      if (t >= e.tick) break;  // a change at the event's own tick times the following intervals
      us_x_div += static_cast<long double>(t - last_tick) * tempo;
      last_tick = t;
      tempo = v;
    }
    us_x_div += static_cast<long double>(e.tick - last_tick) * tempo;
    e.ms = static_cast<double>(us_x_div / song.division / 1000.0L);
  }
  song.channel = std::move(all);
  return song;
}

}  // namespace vell::test
