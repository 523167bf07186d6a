// The library's items: sounds and movies it plays itself (mixed into the player's output by
// vellMixInto) and the decoded streams the player's own wave output reads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "libvell/vell.h"
#include "libvell/vell_decoders.h"
#include "libvell/vellstate.h"

namespace vellib {
namespace {

// Items of kind Stream are never mixed into the output; vellMixInto skips them, and only the
// vellOggStr exports read them.
enum class ItemKind { Wmp, Ogg, Video, Stream };

// Frames over which a gain change (volume, pan, start, pause) is spread: 10 ms, short enough
// to follow a fade and long enough to leave no step in the wave.
constexpr int kRampFrames = 441;

// Each handle owns one Item in g_items. Every field except the movie frame fields is read and
// written only under g_items_mutex. The movie frame fields are guarded by frame_mutex.
struct Item {
  ItemKind kind;
  std::unique_ptr<PcmSource> pcm;    // sound (none for a silent movie)
  std::unique_ptr<MovieSource> movie;
  int64_t length = 0;  // frames
  // Counts frames handed to the mixer, including frames mixed during a ramp to silence after a
  // pause, so the position and the movie picture follow what was heard.
  int64_t pos = 0;     // frames mixed (the item's clock)
  bool playing = false, paused = false, ended = false;
  bool repeat = false;
  // Loop start in frames. MixItem uses 0 instead when this is not below length.
  int64_t repeat_frame = 0;
  // Volume ranges from -10000 to 0 and pan from -10000 to 10000 (the setters clamp them);
  // Amplitude maps both to factors.
  int32_t volume = 0, pan = 0;
  float gain_l = 0, gain_r = 0;  // current gains (ramped toward the target)
  // Movie: the frame for the clock, decoded by the update thread or on demand.
  std::mutex frame_mutex;
  VideoFrame frame;
  bool frame_new = false, has_frame = false;
  // -1 means nothing has been decoded for the current position, which forces the next DecodeFrame
  // call to decode.
  int64_t decoded_to_ms = -1;
  // Visibility and rect are only stored and returned here; nothing in this file draws with them.
  bool visible = true;
  int32_t rect_a = 0, rect_b = 0;
  // Set only by vellVidmanSuspend, so vellVidmanResume restarts just the movies it paused and
  // leaves ones the caller paused.
  bool suspended = false;
  // Decoded stream: read position in bytes of 16-bit stereo.
  int64_t stream_pos = 0;
};

// Lock order is this mutex first, then an item's frame_mutex; UpdateVideos, vellVideoNeedPaint and
// vellVideoGetDC all take them in that order.
std::mutex g_items_mutex;  // items and the mix
std::map<int32_t, std::unique_ptr<Item>> g_items;
int32_t g_next = 1;
// Shared scratch buffer for one item's samples. It only grows and is used only under g_items_mutex
// inside MixItem.
std::vector<int16_t> g_scratch;

// Maps v to 10^(v/2000): -2000 gives 0.1 and -600 gives about 0.5. Values at or below -10000 give
// exact silence, and values at or above 0 give 1.
float Amplitude(int32_t v) {
  if (v <= -10000) return 0.f;
  if (v >= 0) return 1.f;
  return static_cast<float>(std::pow(10.0, v / 2000.0));
}

// Panning only attenuates the far side. Pan 2000 leaves right at full and scales left by
// Amplitude(-2000) = 0.1. A stopped, paused or ended item targets 0 on both sides.
void TargetGains(const Item& it, float& l, float& r) {
  float a = (it.playing && !it.paused && !it.ended) ? Amplitude(it.volume) : 0.f;
  l = a * (it.pan > 0 ? Amplitude(-it.pan) : 1.f);
  r = a * (it.pan < 0 ? Amplitude(it.pan) : 1.f);
}

// Multiplies before dividing so milliseconds convert without losing fractions, then truncates
// toward zero.
int64_t MsToFrames(int64_t ms) { return ms * kRate / 1000; }
// Capped at INT32_MAX so very long lengths still fit the 32-bit exports.
int32_t FramesToMs(int64_t f) { return static_cast<int32_t>(std::min<int64_t>(f * 1000 / kRate, INT32_MAX)); }

// Returns null for an unknown handle or one of another kind. A sound handle passed to a video
// export therefore fails with 0.
Item* Find(int32_t h, ItemKind kind) {
  auto i = g_items.find(h);
  if (i == g_items.end()) return nullptr;
  // Sound, movie and stream handles share one table but not their exports.
  return i->second->kind == kind ? i->second.get() : nullptr;
}

// Handles start at 1, so 0 is free to mean failure in the Add exports.
int32_t Add(std::unique_ptr<Item> it) {
  std::lock_guard<std::mutex> lock(g_items_mutex);
  int32_t h = g_next++;
  if (g_next <= 0) g_next = 1;
  g_items[h] = std::move(it);
  return h;
}

// Unlinks the item under the item lock but frees it outside it, so the mix is not held up by the
// decoder teardown.
void Del(int32_t h, ItemKind kind) {
  std::unique_ptr<Item> gone;
  {
    std::lock_guard<std::mutex> lock(g_items_mutex);
    auto i = g_items.find(h);
    if (i == g_items.end() || i->second->kind != kind) return;
    gone = std::move(i->second);
    g_items.erase(i);
  }
  // This waits for an UpdateVideos decode still running on the item. frame_lock is released before
  // gone is destroyed, because it is declared later.
  std::lock_guard<std::mutex> frame_lock(gone->frame_mutex);  // the update thread is done with it
}

// Seeks the sound and the pictures of an item to a frame (item lock held).
void SeekItem(Item& it, int64_t frame) {
  // Clamps to [0, length]; the max guards against a negative length.
  frame = std::clamp<int64_t>(frame, 0, std::max<int64_t>(it.length, 0));
  if (it.pcm) it.pcm->Seek(frame);
  it.pos = frame;
  it.ended = false;
  if (it.movie) {
    std::lock_guard<std::mutex> fl(it.frame_mutex);
    it.movie->Rewind(FramesToMs(frame));
    // Forces the next DecodeFrame to decode the picture at the new position.
    it.decoded_to_ms = -1;
  }
}

// Mixes one item (item lock held).
void MixItem(Item& it, int32_t* acc, int frames) {
  float tl, tr;
  TargetGains(it, tl, tr);
  bool running = it.playing && !it.paused && !it.ended;
  // A stopped item whose ramp has finished is skipped without reading its decoder, so its read
  // position stays put.
  if (!running && it.gain_l == 0.f && it.gain_r == 0.f) return;
  if (g_scratch.size() < static_cast<size_t>(frames) * 2) g_scratch.resize(static_cast<size_t>(frames) * 2);
  int16_t* buf = g_scratch.data();
  int got = 0;
  if (!it.pcm) {
    // A silent movie: its clock runs all the same.
    got = static_cast<int>(std::min<int64_t>(frames, std::max<int64_t>(it.length - it.pos, 0)));
    std::memset(buf, 0, static_cast<size_t>(frames) * 4);
    if (got < frames && it.repeat && it.length > 0) got = frames;
  } else {
    int loops = 0;
    while (got < frames) {
      int n = it.pcm->Read(buf + 2 * got, frames - got);
      got += n;
      if (got >= frames) break;
      if (n > 0) continue;
      // The end: loop without a gap, or stop.
      if (!it.repeat || ++loops > 2) break;
      int64_t back = it.repeat_frame < it.length ? it.repeat_frame : 0;
      if (!it.pcm->Seek(back)) break;
      // Set negative so the later pos += got lands after the loop start. With 1024 frames, 1000
      // read before the end and back 0, pos becomes -1000, then +1024 gives 24.
      it.pos = back - got;  // the clock continues from the loop start
    }
  }
  if (got < frames) std::memset(buf + 2 * got, 0, static_cast<size_t>(frames - got) * 4);
  // Gains in 1/65536: a ramp over the first kRampFrames frames, then a steady product.
  int32_t gl = static_cast<int32_t>(it.gain_l * 65536.f), gr = static_cast<int32_t>(it.gain_r * 65536.f);
  const int32_t gtl = static_cast<int32_t>(tl * 65536.f), gtr = static_cast<int32_t>(tr * 65536.f);
  int ramp = std::min(frames, kRampFrames);
  int i = 0;
  if (gl != gtl || gr != gtr) {
    int64_t dl = gtl - gl, dr = gtr - gr;
    for (; i < ramp; ++i) {
      // Linear ramp from the current gain to the target over kRampFrames frames, reaching the
      // target at frame kRampFrames-1.
      int32_t l = gl + static_cast<int32_t>(dl * (i + 1) / kRampFrames);
      int32_t r = gr + static_cast<int32_t>(dr * (i + 1) / kRampFrames);
      acc[2 * i] += (buf[2 * i] * l) >> 16;
      acc[2 * i + 1] += (buf[2 * i + 1] * r) >> 16;
    }
    // Where a short block stops the ramp. Ramping from 0 toward 65536 in a 256-frame block leaves
    // 65536*256/441 = 38043, and the next block ramps from there over a fresh kRampFrames.
    gl = gl + static_cast<int32_t>(dl * ramp / kRampFrames);
    gr = gr + static_cast<int32_t>(dr * ramp / kRampFrames);
  }
  // A block shorter than the ramp ends partway (the next block ramps on from there);
  // otherwise the gains have reached their targets.
  if (i < frames) {
    // At exact unity gain the samples are added unscaled. The acc entries are 32-bit, so summing
    // several items does not clip here.
    if (gl == 65536 && gr == 65536) {
      for (; i < frames; ++i) {
        acc[2 * i] += buf[2 * i];
        acc[2 * i + 1] += buf[2 * i + 1];
      }
    } else if (gl != 0 || gr != 0) {
      for (; i < frames; ++i) {
        acc[2 * i] += (buf[2 * i] * gl) >> 16;
        acc[2 * i + 1] += (buf[2 * i + 1] * gr) >> 16;
      }
    }
  }
  it.gain_l = static_cast<float>(gl) / 65536.f;
  it.gain_r = static_cast<float>(gr) / 65536.f;
  {
    // The decoder moved on, so does the clock (also over a pause's ramp to silence).
    if (it.movie && !it.pcm && it.repeat && it.pos + got >= it.length && it.length > 0) {
      it.pos = (it.pos + got) % it.length;
      std::lock_guard<std::mutex> fl(it.frame_mutex);
      it.movie->Rewind(0);
      it.decoded_to_ms = -1;
    } else {
      it.pos += got;
    }
    // A short read while running marks the end. A short read during a ramp-out after a pause does
    // not.
    if (got < frames && running) {
      it.ended = true;
      it.pos = std::max(it.pos, it.length);
    }
  }
}

// Brings the movie's frame up to its clock (frame lock held).
void DecodeFrame(Item& it, int64_t ms) {
  // Nothing to do when already decoded for this millisecond.
  if (!it.movie || ms == it.decoded_to_ms) return;
  // A position behind the decoded point rewinds to the start and decodes forward from there.
  if (ms < it.decoded_to_ms) it.movie->Rewind(0);
  VideoFrame f;
  if (it.movie->FrameAt(ms, f)) {
    it.frame = std::move(f);
    it.frame_new = true;
    it.has_frame = true;
  }
  // Recorded even when FrameAt fails, so a failing time is not retried each paint; the last good
  // picture stays in frame.
  it.decoded_to_ms = ms;
}

// Runs fn under the item lock. It returns 0 for a missing or wrong-kind handle, and otherwise
// whatever fn returns (-1 for success in the setters).
template <typename F>
int32_t With(int32_t h, ItemKind kind, F fn) {
  std::lock_guard<std::mutex> lock(g_items_mutex);
  Item* it = Find(h, kind);
  return it ? fn(*it) : 0;
}

// True is returned to the caller as -1, matching the success value of the setters.
int32_t Flag(bool b) { return b ? -1 : 0; }

// Starting an ended item restarts it from 0. The wake is sent only when the handle was found.
int32_t Play(int32_t h, ItemKind k) {
  int32_t r = With(h, k, [](Item& it) {
    if (it.ended) SeekItem(it, 0);
    // Starting from stopped or paused zeroes the gains so MixItem ramps up from silence rather
    // than jumping.
    if (!it.playing || it.paused) it.gain_l = it.gain_r = 0.f;  // ramps up from silence
    it.playing = true;
    it.paused = false;
    it.suspended = false;
    return -1;
  });
  if (r) WakeOggThread();
  return r;
}
// Only sets the flag; the next MixItem ramps the gains to silence over kRampFrames. The position
// is kept, so Play resumes from there.
int32_t Pause(int32_t h, ItemKind k) {
  return With(h, k, [](Item& it) {
    it.paused = true;
    return -1;
  });
}

}  // namespace

// Returns true while any movie plays, so the caller keeps making passes.
bool UpdateVideos() {
  // Decodes the frames of the playing movies for their clocks, ahead of the paint.
  std::vector<std::pair<Item*, int64_t>> work;
  {
    std::lock_guard<std::mutex> lock(g_items_mutex);
    for (auto& [h, it] : g_items)
      if (it->movie && it->playing && !it->paused) work.emplace_back(it.get(), FramesToMs(it->pos));
  }
  if (work.empty()) return false;
  for (auto& [it, ms] : work) {
    std::unique_lock<std::mutex> lock(g_items_mutex);
    bool alive = false;
    // Re-checks by pointer that the item is still in the table, because a Del may have run since
    // the snapshot.
    for (auto& [h, x] : g_items) alive = alive || x.get() == it;
    if (!alive) continue;
    // Decoding holds only the frame lock, so the mix goes on meanwhile; a deleted item waits
    // for this lock before it is freed.
    std::lock_guard<std::mutex> fl(it->frame_mutex);
    // The frame lock is taken before the item lock is released, so a concurrent Del blocks at its
    // frame lock until this decode ends.
    lock.unlock();
    DecodeFrame(*it, ms);
  }
  return true;
}

// After this every earlier handle finds nothing and its exports return 0. g_next is not reset, so
// new handles keep counting up.
void ClearItems() {
  std::lock_guard<std::mutex> lock(g_items_mutex);
  g_items.clear();
}

}  // namespace vellib

using namespace vellib;

extern "C" {

// Defines the shared export set for one item kind: P is the export name prefix and K the kind that
// Find checks. Positions and lengths are in milliseconds; SetVol clamps to [-10000, 0] and SetPan
// to [-10000, 10000].
#define VELL_ITEM_DEFS(P, K)                                                                                    \
  int32_t P##Play(int32_t h) { return Play(h, K); }                                                            \
  int32_t P##Pause(int32_t h) { return Pause(h, K); }                                                          \
  int32_t P##IsPlaying(int32_t h) {                                                                            \
    return With(h, K, [](Item& it) { return Flag(it.playing && !it.paused && !it.ended); });                   \
  }                                                                                                            \
  int32_t P##IsPaused(int32_t h) { return With(h, K, [](Item& it) { return Flag(it.paused); }); }              \
  int32_t P##IsEnd(int32_t h) { return With(h, K, [](Item& it) { return Flag(it.ended); }); }                  \
  int32_t P##GetLen(int32_t h) { return With(h, K, [](Item& it) { return FramesToMs(it.length); }); }          \
  int32_t P##GetPosition(int32_t h) { return With(h, K, [](Item& it) { return FramesToMs(it.pos); }); }        \
  int32_t P##SetPosition(int32_t h, int32_t ms) {                                                              \
    return With(h, K, [ms](Item& it) {                                                                         \
      SeekItem(it, MsToFrames(std::max(ms, 0)));                                                               \
      return -1;                                                                                               \
    });                                                                                                        \
  }                                                                                                            \
  int32_t P##GetVol(int32_t h) { return With(h, K, [](Item& it) { return it.volume; }); }                      \
  int32_t P##SetVol(int32_t h, int32_t v) {                                                                    \
    return With(h, K, [v](Item& it) {                                                                          \
      it.volume = std::clamp(v, -10000, 0);                                                                    \
      return -1;                                                                                               \
    });                                                                                                        \
  }                                                                                                            \
  int32_t P##GetPan(int32_t h) { return With(h, K, [](Item& it) { return it.pan; }); }                         \
  int32_t P##SetPan(int32_t h, int32_t v) {                                                                    \
    return With(h, K, [v](Item& it) {                                                                          \
      it.pan = std::clamp(v, -10000, 10000);                                                                   \
      return -1;                                                                                               \
    });                                                                                                        \
  }                                                                                                            \
  int32_t P##GetAutoRepeat(int32_t h) { return With(h, K, [](Item& it) { return Flag(it.repeat); }); }         \
  int32_t P##SetAutoRepeat(int32_t h, int32_t f) {                                                             \
    return With(h, K, [f](Item& it) {                                                                          \
      it.repeat = f != 0;                                                                                      \
      return -1;                                                                                               \
    });                                                                                                        \
  }

// The Stream kind gets none of these exports; its vellOggStr functions come below.
VELL_ITEM_DEFS(vellWmp, ItemKind::Wmp)
VELL_ITEM_DEFS(vellOgg, ItemKind::Ogg)
VELL_ITEM_DEFS(vellVideo, ItemKind::Video)

int32_t vellWmpmanAdd(const void* bytes, int32_t size) {
  // Returns 0 for null or empty bytes and for data OpenPcm cannot decode. A new item is stopped,
  // at volume 0 (amplitude 1) and centred.
  if (!bytes || size <= 0) return 0;
  std::string error;
  auto pcm = OpenPcm(MemoryByteSource(bytes, size), error);
  if (!pcm) return 0;
  auto it = std::make_unique<Item>();
  it->kind = ItemKind::Wmp;
  it->length = pcm->Length();
  it->pcm = std::move(pcm);
  return Add(std::move(it));
}
void vellWmpmanDel(int32_t h) { Del(h, ItemKind::Wmp); }
// Accepts and ignores every message, returning 0.
int32_t vellWmpmanProcessEvent(const VellMessage*) { return 0; }
void vellWmpmanRestore(void) {}

int32_t vellOggmanAdd(void* stream, int32_t) {
  if (!stream) return 0;
  std::string error;
  auto pcm = OpenPcm(CallbackByteSource(stream), error);
  if (!pcm) return 0;
  auto it = std::make_unique<Item>();
  it->kind = ItemKind::Ogg;
  it->length = pcm->Length();
  it->pcm = std::move(pcm);
  return Add(std::move(it));
}
void vellOggmanDel(int32_t h) { Del(h, ItemKind::Ogg); }
// Converts the loop start to milliseconds; a start past the end still loops from 0 in MixItem.
int32_t vellOggGetRepeatPos(int32_t h) {
  return With(h, ItemKind::Ogg, [](Item& it) { return FramesToMs(it.repeat_frame); });
}
int32_t vellOggSetRepeatPos(int32_t h, int32_t ms) {
  return With(h, ItemKind::Ogg, [ms](Item& it) {
    it.repeat_frame = MsToFrames(std::max(ms, 0));
    return -1;
  });
}
void vellOggmanRestore(void) {}

// Same decoding as vellOggmanAdd, but the item is of kind Stream: never mixed, read by the caller
// through vellOggStrRead.
int32_t vellOggStrmanAdd(void* stream, int32_t) {
  if (!stream) return 0;
  std::string error;
  auto pcm = OpenPcm(CallbackByteSource(stream), error);
  if (!pcm) return 0;
  auto it = std::make_unique<Item>();
  it->kind = ItemKind::Stream;
  it->length = pcm->Length();
  it->pcm = std::move(pcm);
  return Add(std::move(it));
}
void vellOggStrmanDel(int32_t h) { Del(h, ItemKind::Stream); }
// Reports the fixed output of OpenPcm sources: 16-bit stereo PCM (tag 1) at kRate, 4 bytes per
// frame. Returns 0 for a null f or a bad handle.
int32_t vellOggStrGetFormat(int32_t h, VellWaveFormat* f) {
  if (!f) return 0;
  return With(h, ItemKind::Stream, [f](Item&) {
    f->format_tag = 1;
    f->channels = 2;
    f->samples_per_sec = kRate;
    f->bits_per_sample = 16;
    f->block_align = 4;
    f->avg_bytes_per_sec = kRate * 4;
    f->extra_size = 0;
    return -1;
  });
}
// count is in bytes and rounded down to whole frames. A count of 1023 asks for 255 frames and
// returns at most 1020 bytes; 0 means the end or a bad handle.
int32_t vellOggStrRead(int32_t h, void* buffer, int32_t count) {
  if (!buffer || count < 4) return 0;
  return With(h, ItemKind::Stream, [buffer, count](Item& it) {
    int got = it.pcm->Read(static_cast<int16_t*>(buffer), count / 4);
    it.stream_pos += static_cast<int64_t>(got) * 4;
    return got * 4;
  });
}
int32_t vellOggStrGetPos(int32_t h) {
  return With(h, ItemKind::Stream, [](Item& it) { return static_cast<int32_t>(std::min<int64_t>(it.stream_pos, INT32_MAX)); });
}
int32_t vellOggStrGetSize(int32_t h) {
  return With(h, ItemKind::Stream, [](Item& it) { return static_cast<int32_t>(std::min<int64_t>(it.length * 4, INT32_MAX)); });
}
// pos is a byte offset rounded down to a frame and clamped to [0, length]. The value returned is
// the new byte position, so 0 also means a rewind.
int32_t vellOggStrSetPos(int32_t h, int32_t pos) {
  return With(h, ItemKind::Stream, [pos](Item& it) {
    int64_t frame = std::clamp<int64_t>(pos / 4, 0, it.length);
    it.pcm->Seek(frame);
    it.stream_pos = frame * 4;
    return static_cast<int32_t>(it.stream_pos);
  });
}
int32_t vellOggStrGetLen(int32_t h) { return With(h, ItemKind::Stream, [](Item& it) { return FramesToMs(it.length); }); }

// The length is the longer of the picture length and the sound length; a movie without sound gets
// a null pcm and is clocked silently by MixItem.
int32_t vellVidmanAdd(const char*, void* stream, int32_t) {
  if (!stream) return 0;
  std::string error;
  auto movie = OpenMovie(CallbackByteSource(stream), CallbackByteSource(stream), error);
  if (!movie) return 0;
  auto it = std::make_unique<Item>();
  it->kind = ItemKind::Video;
  it->pcm = movie->TakeAudio();
  int64_t len = MsToFrames(movie->LengthMs());
  if (it->pcm) len = std::max(len, it->pcm->Length());
  it->length = len;
  it->movie = std::move(movie);
  return Add(std::move(it));
}
void vellVidmanDel(int32_t h) { Del(h, ItemKind::Video); }
int32_t vellVideoGetSourceWidth(int32_t h) { return With(h, ItemKind::Video, [](Item& it) { return it.movie->Width(); }); }
int32_t vellVideoGetSourceHeight(int32_t h) { return With(h, ItemKind::Video, [](Item& it) { return it.movie->Height(); }); }
int32_t vellVideoGetVisible(int32_t h) { return With(h, ItemKind::Video, [](Item& it) { return Flag(it.visible); }); }
int32_t vellVideoSetVisible(int32_t h, int32_t f) {
  return With(h, ItemKind::Video, [f](Item& it) {
    it.visible = f != 0;
    return -1;
  });
}
int32_t vellVideoSetRect(int32_t h, int32_t a, int32_t b) {
  return With(h, ItemKind::Video, [a, b](Item& it) {
    it.rect_a = a;
    it.rect_b = b;
    return -1;
  });
}
// Decodes for the current clock and reports whether a picture exists that vellVideoGetDC has not
// yet copied out.
int32_t vellVideoNeedPaint(int32_t h) {
  return With(h, ItemKind::Video, [](Item& it) {
    std::lock_guard<std::mutex> fl(it.frame_mutex);
    DecodeFrame(it, FramesToMs(it.pos));
    return Flag(it.frame_new);
  });
}
// pitch is in bytes per destination row and must fit width 4-byte pixels. Copies the overlap of
// the two sizes and returns 0 until a first picture has been decoded.
int32_t vellVideoGetDC(int32_t h, uint32_t* pixels, int32_t pitch, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0 || pitch < width * 4) return 0;
  return With(h, ItemKind::Video, [=](Item& it) {
    std::lock_guard<std::mutex> fl(it.frame_mutex);
    DecodeFrame(it, FramesToMs(it.pos));
    if (!it.has_frame) return 0;
    int w = std::min(width, it.frame.width), hh = std::min(height, it.frame.height);
    for (int y = 0; y < hh; ++y)
      std::memcpy(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch,
                  it.frame.pixels.data() + static_cast<size_t>(y) * it.frame.width, static_cast<size_t>(w) * 4);
    it.frame_new = false;
    return -1;
  });
}
// Pauses only the movies that are playing and marks them, so vellVidmanResume leaves movies the
// caller paused.
void vellVidmanSuspend(void) {
  std::lock_guard<std::mutex> lock(g_items_mutex);
  for (auto& [h, it] : g_items)
    if (it->kind == ItemKind::Video && it->playing && !it->paused) {
      it->paused = true;
      it->suspended = true;
    }
}
// Resuming clears paused but keeps the gains, so the sound returns without a ramp from silence.
void vellVidmanResume(void) {
  {
    std::lock_guard<std::mutex> lock(g_items_mutex);
    for (auto& [h, it] : g_items)
      if (it->kind == ItemKind::Video && it->suspended) {
        it->paused = false;
        it->suspended = false;
      }
  }
  WakeOggThread();
}
int32_t vellVidmanProcessEvent(const VellMessage*) { return 0; }

// acc holds frames interleaved stereo 32-bit values; each item adds to it, so the caller must
// clear it first. The item lock is held for the whole mix, so every export waits meanwhile.
void vellMixInto(int32_t* acc, int32_t frames) {
  if (!acc || frames <= 0) return;
  std::lock_guard<std::mutex> lock(g_items_mutex);
  for (auto& [h, it] : g_items)
    if (it->kind != ItemKind::Stream) MixItem(*it, acc, frames);
}

}  // extern "C"
