/*
 * Builds, owns and drives playable media items. Each manager turns a name into an item and keeps
 * it until Remove, and its Suspend/Resume pauses and restarts only the items that were running.
 * Library items pass each call, with their handle, to a table of exported function pointers;
 * decoded sounds play through the one wave output the Ogg manager adopts; CD tracks wrap a library
 * item found in a track folder; MIDI items share one sequencer and load into it only when they
 * become its current item. Start-up creates the managers, the output and the library's mix source
 * in a set order, and shut-down undoes them in a matching order.
 */
#include "player/media/dshows.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/media/velldll.h"
#include "player/core/globals.h"
#include "player/core/trace.h"

namespace vell {

// ---------------------------------------------------------------- items of the library

namespace {

// Only A to Z change, so bytes of multibyte text pass through untouched.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Returns the lowercased text from the last dot, dot included, or empty when a dot lies only in a
// folder name: "Music/Song.OGG" gives ".ogg", while "bgm.v2/Title" gives "" because the dot comes
// before the last separator.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("\\/");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string();
  return LowerAscii(name.substr(dot));
}

// A leading slash or backslash, or a letter followed by a colon ("C:"), counts as absolute;
// everything else is resolved by the file manager.
bool AbsolutePath(const std::string& name) {
  return (!name.empty() && (name[0] == '\\' || name[0] == '/')) ||
         (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
}

// The range stream an item reads: a host file for an absolute path, else the file manager's.
std::unique_ptr<TRangeStream> OpenSource(const std::string& name) {
  // Only the player's Exception is caught and turned into a warning and a null result; other
  // exceptions reach the caller.
  try {
    if (AbsolutePath(name)) return std::make_unique<TFileRangeStream>(name, 0, 0);
    return VrFileManager().OpenRange(name);
  } catch (const Exception& e) {
    Warn(std::string(), e.Message());
    return nullptr;
  }
}

// The exports of one family of library items.
struct TLibFuncs {
  // Each export takes the library's item handle as its first argument.
  int32_t (*Play)(int32_t), (*Pause)(int32_t), (*IsPlaying)(int32_t), (*IsPaused)(int32_t), (*IsEnd)(int32_t);
  int32_t (*GetLen)(int32_t), (*GetPosition)(int32_t), (*SetPosition)(int32_t, int32_t);
  int32_t (*GetVol)(int32_t), (*SetVol)(int32_t, int32_t), (*GetPan)(int32_t), (*SetPan)(int32_t, int32_t);
  int32_t (*GetAutoRepeat)(int32_t), (*SetAutoRepeat)(int32_t, int32_t);
  void (*Del)(int32_t);
};

// P is pasted before each export name; the delete export is named on its own because its name does
// not follow that pattern. Every pointer is read from VellDll() at the moment the macro is
// expanded.
#define VELL_LIB_FUNCS(P, DEL)                                                                              \
  TLibFuncs {                                                                                               \
    VellDll().P##Play, VellDll().P##Pause, VellDll().P##IsPlaying, VellDll().P##IsPaused, VellDll().P##IsEnd, \
        VellDll().P##GetLen, VellDll().P##GetPosition, VellDll().P##SetPosition, VellDll().P##GetVol,       \
        VellDll().P##SetVol, VellDll().P##GetPan, VellDll().P##SetPan, VellDll().P##GetAutoRepeat,          \
        VellDll().P##SetAutoRepeat, VellDll().DEL                                                           \
  }

// An item the library plays itself.
template <typename Base>
class TLibItem : public Base {
 public:
  // The range stream is kept because its raw pointer was given to the library when the handle was
  // made. The destructor body deletes the handle before members are destroyed, so the stream
  // outlives it.
  TLibItem(const TLibFuncs& f, int32_t handle, std::unique_ptr<TRangeStream> stream)
      : f_(f), h_(handle), stream_(std::move(stream)) {}
  ~TLibItem() override {
    if (h_ && f_.Del) f_.Del(h_);
  }
  bool GetRepeat() override { return f_.GetAutoRepeat(h_) != 0; }
  // The library's flags use -1 for true and 0 for false, as SetVisible and the add calls also do.
  void SetRepeat(bool on) override { f_.SetAutoRepeat(h_, on ? -1 : 0); }
  int32_t GetPan() override { return f_.GetPan(h_); }
  int32_t GetVolume() override { return f_.GetVol(h_); }
  void SetPan(int32_t v) override { f_.SetPan(h_, v); }
  void SetVolume(int32_t v) override { f_.SetVol(h_, v); }
  int32_t GetPosition() override { return f_.GetPosition(h_); }
  // Negative positions are clamped to 0 before reaching the library, and the end flag of the base
  // item is cleared so a new end can be reported.
  void SetPosition(int32_t ms) override {
    this->end_cleared_ = false;
    f_.SetPosition(h_, std::max(ms, 0));
  }
  int32_t GetLength() override { return f_.GetLen(h_); }
  bool IsEnd() override { return f_.IsEnd(h_) != 0; }
  bool IsPlaying() override { return f_.IsPlaying(h_) != 0; }
  bool IsPaused() override { return f_.IsPaused(h_) != 0; }
  void Play() override {
    this->end_cleared_ = false;
    f_.Play(h_);
  }
  void Pause() override { f_.Pause(h_); }
  int32_t Handle() const { return h_; }

 protected:
  TLibFuncs f_;
  int32_t h_;
  std::unique_ptr<TRangeStream> stream_;
};

// Adds the loop start position, which only the Ogg exports provide.
class TOggItem : public TLibItem<TDMediaItem> {
 public:
  using TLibItem::TLibItem;
  int32_t GetRepeatPos() override { return VellDll().vellOggGetRepeatPos(h_); }
  void SetRepeatPos(int32_t ms) override { VellDll().vellOggSetRepeatPos(h_, std::max(ms, 0)); }
};

using TWmpItem = TLibItem<TDMediaItem>;

class TDsVideoItem : public TLibItem<TVideoItem> {
 public:
  using TLibItem::TLibItem;
  int32_t SourceHeight() override { return VellDll().vellVideoGetSourceHeight(h_); }
  int32_t SourceWidth() override { return VellDll().vellVideoGetSourceWidth(h_); }
  bool GetVisible() override { return VellDll().vellVideoGetVisible(h_) != 0; }
  void SetVisible(bool v) override { VellDll().vellVideoSetVisible(h_, v ? -1 : 0); }
  bool NeedsPaint() override { return VellDll().vellVideoNeedPaint(h_) != 0; }
  // TRect and the library's rectangle are converted field by field; both use left, top, right,
  // bottom.
  void SetRect(const TRect& source, const TRect& dest) override {
    VellRect s{source.Left, source.Top, source.Right, source.Bottom}, d{dest.Left, dest.Top, dest.Right, dest.Bottom};
    VellDll().vellVideoSetRect(h_, &s, &d);
  }
  bool GetFrame(uint32_t* pixels, int32_t pitch, int32_t width, int32_t height) override {
    return VellDll().vellVideoGetDC(h_, pixels, pitch, width, height) != 0;
  }
  // painted is written only when the library reports that it painted something.
  bool PaintWindow(uint32_t* pixels, int32_t pitch, int32_t width, int32_t height, TRect& painted) override {
    VellRect r{};
    if (!VellDll().vellVideoPaint(h_, pixels, pitch, width, height, &r)) return false;
    painted = TRect{r.left, r.top, r.right, r.bottom};
    return true;
  }
};

// A decoded stream of the library read as a stream of PCM bytes.
class TOggStream : public TStream {
 public:
  explicit TOggStream(int32_t h) : h_(h) {}
  ~TOggStream() override { VellDll().vellOggStrmanDel(h_); }
  // Reads in pieces of at most 1 MiB so each request fits the library's 32-bit count: a request of
  // 2.5 MiB becomes 1, 1 and 0.5 MiB. A zero or negative result stops the loop, and the bytes read
  // so far are returned.
  int64_t Read(void* buffer, int64_t count) override {
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
      int32_t want = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 20));
      int32_t got = VellDll().vellOggStrRead(h_, out + done, want);
      if (got <= 0) break;
      done += got;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // The target is computed as an absolute offset from the chosen origin, then clamped to
  // 0..INT32_MAX for the library.
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? Position() : Size();
    return VellDll().vellOggStrSetPos(h_, static_cast<int32_t>(std::clamp<int64_t>(base + offset, 0, INT32_MAX)));
  }
  int64_t Size() override { return VellDll().vellOggStrGetSize(h_); }
  int64_t Position() { return VellDll().vellOggStrGetPos(h_); }
  int32_t LengthMs() { return VellDll().vellOggStrGetLen(h_); }
  // Returns false without touching f when the library has no format for the stream.
  bool Format(TWaveFormat& f) {
    VellWaveFormat w{};
    if (!VellDll().vellOggStrGetFormat(h_, &w)) return false;
    f.FormatTag = w.format_tag;
    f.Channels = w.channels;
    f.SamplesPerSec = w.samples_per_sec;
    f.BitsPerSample = w.bits_per_sample;
    return true;
  }

 private:
  int32_t h_;
};

// A decoded sound played by the player's own wave output.
class TOggWaveItem : public TDMediaItem {
 public:
  // The output buffer belongs to out and is released in the destructor. range_ is declared before
  // stream_, so the decoder is destroyed before the range stream it reads from.
  TOggWaveItem(TWavOut& out, std::unique_ptr<TRangeStream> range, std::unique_ptr<TOggStream> stream,
               const TWaveFormat& format)
      : out_(out), range_(std::move(range)), stream_(std::move(stream)) {
    buf_ = out_.AddSound(format, stream_.get());
  }
  ~TOggWaveItem() override { out_.RemoveSound(buf_); }
  bool GetRepeat() override { return buf_->Loop; }
  // The loop fields are changed under the output's lock, as SetRepeatPos does too.
  void SetRepeat(bool on) override {
    std::lock_guard<std::recursive_mutex> lock(out_.Lock());
    buf_->Loop = on;
  }
  int32_t GetRepeatPos() override { return MsOf(buf_->LoopStart); }
  void SetRepeatPos(int32_t ms) override {
    std::lock_guard<std::recursive_mutex> lock(out_.Lock());
    buf_->LoopStart = BytesOf(std::max(ms, 0));
  }
  int32_t GetPan() override { return 0; }
  int32_t GetVolume() override { return volume_; }
  void SetPan(int32_t) override {}
  // The volume maps -5000..0 onto the buffer's 0..256: -5000 gives 0, -2500 gives 128 and 0 gives
  // 256. Values below -5000 act as -5000.
  void SetVolume(int32_t v) override {
    volume_ = v;
    buf_->SetVolume((std::max(v, -5000) + 5000) * 256 / 5000);
  }
  int32_t GetPosition() override { return MsOf(buf_->AudiblePosition()); }
  void SetPosition(int32_t ms) override {
    end_cleared_ = false;
    buf_->SetPosition(BytesOf(std::max(ms, 0)));
  }
  int32_t GetLength() override { return stream_->LengthMs(); }
  // A looping buffer only restarts when IsEnd is polled: on finishing it is moved back to
  // LoopStart and played again, and false is returned.
  bool IsEnd() override {
    if (buf_->Loop && buf_->Finished()) {
      buf_->SetPosition(buf_->LoopStart);
      buf_->Play();
      return false;
    }
    return buf_->Finished();
  }
  bool IsPlaying() override { return buf_->Playing && !buf_->Paused && !buf_->Finished(); }
  bool IsPaused() override { return buf_->Paused; }
  void Play() override {
    end_cleared_ = false;
    buf_->Play();
  }
  void Pause() override { buf_->Pause(); }

 private:
  // Rounds to the nearest millisecond: 88200 bytes at 176400 bytes a second gives 500. A buffer
  // reporting 0 bytes a second gives 0.
  int32_t MsOf(uint32_t bytes) const {
    uint32_t bps = buf_->BytesPerSecond();
    return bps ? static_cast<int32_t>((static_cast<int64_t>(bytes) * 1000 + bps / 2) / bps) : 0;
  }
  // Rounds to the nearest byte and clamps to the 32-bit range: 1500 ms at 176400 bytes a second
  // gives 264600.
  uint32_t BytesOf(int32_t ms) const {
    int64_t b = (static_cast<int64_t>(ms) * buf_->BytesPerSecond() + 500) / 1000;
    return static_cast<uint32_t>(std::clamp<int64_t>(b, 0, UINT32_MAX));
  }
  TWavOut& out_;
  std::unique_ptr<TRangeStream> range_;
  std::unique_ptr<TOggStream> stream_;
  TWavBuffer* buf_ = nullptr;
  int32_t volume_ = 0;
};

// A ripped CD track: only the manager's current item plays.
class TCddaItem : public TDMediaItem {
 public:
  // inner is null when no track file was found; such an item stays silent and reports itself
  // paused at position 0.
  TCddaItem(TCddaManager& m, std::unique_ptr<TDMediaItem> inner) : m_(m), inner_(std::move(inner)) {}
  // Clears the manager's pointer so it never refers to a destroyed item.
  ~TCddaItem() override {
    if (m_.Current == this) m_.Current = nullptr;
  }
  bool GetRepeat() override { return repeat_; }
  void SetRepeat(bool on) override {
    repeat_ = on;
    if (inner_) inner_->SetRepeat(on);
  }
  int32_t GetPan() override { return 0; }
  int32_t GetVolume() override { return volume_; }
  void SetPan(int32_t) override {}
  void SetVolume(int32_t v) override {
    volume_ = v;
    if (inner_) inner_->SetVolume(v);
  }
  int32_t GetPosition() override { return inner_ ? inner_->GetPosition() : 0; }
  void SetPosition(int32_t ms) override {
    end_cleared_ = false;
    if (inner_) inner_->SetPosition(ms);
  }
  int32_t GetLength() override { return inner_ ? inner_->GetLength() : 0; }
  bool IsEnd() override { return inner_ && inner_->IsEnd(); }
  // Only the manager's current item counts as playing, even if its inner item still runs.
  bool IsPlaying() override { return inner_ && m_.Current == this && inner_->IsPlaying(); }
  bool IsPaused() override { return !inner_ || inner_->IsPaused(); }
  void Play() override {
    end_cleared_ = false;
    if (!inner_) return;  // an absent track stays silent
    // Pauses the item that was current before, so at most one CD track plays at a time.
    if (m_.Current && m_.Current != this) m_.Current->Pause();
    m_.Current = this;
    inner_->Play();
  }
  void Pause() override {
    if (inner_) inner_->Pause();
  }

 private:
  TCddaManager& m_;
  std::unique_ptr<TDMediaItem> inner_;
  bool repeat_ = false;
  int32_t volume_ = 0;
};

// An item of the sequencer: only the manager's current item is loaded.
class TMidiItem : public TDMediaItem {
 public:
  TMidiItem(TMidiManager& m, std::string name) : m_(m), name_(std::move(name)) {}
  // A destroyed current item stops the shared sequencer and gives up its place.
  ~TMidiItem() override {
    if (m_.Current == this) {
      if (auto* s = m_.Sequencer()) s->Stop();
      m_.Current = nullptr;
    }
  }
  bool IsMidi() const override { return true; }
  bool GetRepeat() override { return repeat_; }
  void SetRepeat(bool on) override {
    repeat_ = on;
    if (Loaded()) m_.Sequencer()->SetRepeat(on);
  }
  int32_t GetPan() override { return 0; }
  int32_t GetVolume() override { return volume_; }
  void SetPan(int32_t) override {}
  void SetVolume(int32_t v) override {
    volume_ = v;
    if (Loaded()) m_.Sequencer()->SetVolume(v);
  }
  // While another item holds the sequencer, the position and length saved on this item are
  // reported instead.
  int32_t GetPosition() override { return Loaded() ? m_.Sequencer()->PositionMs() : position_; }
  void SetPosition(int32_t ms) override {
    end_cleared_ = false;
    position_ = std::max(ms, 0);
    // A new position is applied at once only while playing; otherwise the next Play starts from
    // it.
    if (Loaded() && m_.Sequencer()->IsPlaying()) m_.Sequencer()->PlayFrom(position_);
  }
  int32_t GetLength() override { return Loaded() ? m_.Sequencer()->LengthMs() : length_; }
  // A repeating or paused item never reports an end.
  bool IsEnd() override { return Loaded() && playing_ && !repeat_ && !paused_ && m_.Sequencer()->Finished(); }
  bool IsPlaying() override { return Loaded() && m_.Sequencer()->IsPlaying(); }
  bool IsPaused() override { return paused_; }
  void Play() override {
    end_cleared_ = false;
    IMidiSequencer* s = m_.Sequencer();
    if (!s) return;
    // Loading happens only when this item is not current: the file is read from the host for an
    // absolute path, else from the file manager. On a read or load failure a warning is issued and
    // Current is left unchanged.
    if (m_.Current != this) {
      TMemoryStream data;
      try {
        if (AbsolutePath(name_)) {
          data.LoadFromFile(name_);
        } else {
          VrFileManager().Read(name_, data);
        }
        data.Seek(0, SeekOrigin::Begin);
      } catch (const Exception& e) {
        return Warn(std::string(), e.Message());
      }
      if (!s->Load(data)) return Warn(name_, "not a MIDI file the sequencer can play");
      m_.Current = this;
      length_ = s->LengthMs();
    }
    // Repeat, volume and position are reapplied on every Play because another item may have used
    // the sequencer in between.
    s->SetRepeat(repeat_);
    s->SetVolume(volume_);
    s->PlayFrom(position_);
    playing_ = true;
    paused_ = false;
  }
  // The sequencer is stopped, not paused, so the position is saved first and the next Play resumes
  // from it.
  void Pause() override {
    paused_ = true;
    if (Loaded()) {
      position_ = std::max(0, m_.Sequencer()->PositionMs());
      m_.Sequencer()->Stop();
    }
  }

 private:
  bool Loaded() { return m_.Current == this && m_.Sequencer(); }
  TMidiManager& m_;
  std::string name_;
  bool repeat_ = false, playing_ = false, paused_ = false;
  int32_t volume_ = 0, position_ = 0, length_ = 0;
};


// Library items need both the loaded module and its Ogg add export; managers give no item when it
// is missing.
bool LibraryBound() { return VellDll().handle != nullptr && VellDll().vellOggmanAdd != nullptr; }

// The library's own items join the output as one mix source.
class TLibraryMixSource : public IMixSource {
 public:
  // Adds the library's own mixed output into acc when that export is present.
  void MixInto(int32_t* acc, int frames) override {
    if (auto fn = VellDll().vellMixInto) fn(acc, frames);
  }
};
TLibraryMixSource g_library_source;

}  // namespace

// ---------------------------------------------------------------- managers

TMediaManager::~TMediaManager() = default;

// A null item from MakeItem adds nothing. The returned pointer stays valid until Remove or the
// manager's destruction.
TDMediaItem* TMediaManager::Add(const std::string& name) {
  std::unique_ptr<TDMediaItem> item = MakeItem(name);
  if (!item) return nullptr;
  items_.push_back(std::move(item));
  return items_.back().get();
}

// Destroys the matching item; a pointer the manager does not own is ignored.
void TMediaManager::Remove(TDMediaItem* item) {
  items_.erase(std::remove_if(items_.begin(), items_.end(), [item](auto& p) { return p.get() == item; }), items_.end());
}

// Marks each running, unpaused and unfinished item in its Resume field and pauses it. A second
// call before Resume, or a call while disabled, does nothing.
void TMediaManager::Suspend() {
  if (!enabled_ || suspended_) return;
  suspended_ = true;
  for (auto& it : items_) {
    bool run = it->IsPlaying() && !it->IsPaused() && !it->IsEnd();
    it->Resume = run ? 1 : 0;
    if (run) it->Pause();
  }
}

// Restarts only the items marked by Suspend and clears their marks.
void TMediaManager::Resume() {
  if (!enabled_ || !suspended_) return;
  suspended_ = false;
  for (auto& it : items_)
    if (it->Resume) {
      it->Resume = 0;
      it->Play();
    }
}

// The order matters: Suspend and Resume return early while the manager is disabled, so disabling
// suspends first and enabling sets the flag first.
void TMediaManager::SetEnabled(bool on) {
  if (!on) {
    Suspend();
    enabled_ = false;
  } else {
    enabled_ = true;
    Resume();
  }
}

// The whole file is read into memory. Empty files and files over INT32_MAX bytes give no item, and
// the item holds no stream.
std::unique_ptr<TDMediaItem> TWmpManager::MakeItem(const std::string& name) {
  if (!LibraryBound()) return nullptr;
  TMemoryStream data;
  try {
    VrFileManager().Read(name, data);
  } catch (const Exception& e) {
    Warn(std::string(), e.Message());
    return nullptr;
  }
  int64_t size = data.Size();
  if (size <= 0 || size > INT32_MAX) return nullptr;
  int32_t h = VellDll().vellWmpmanAdd(data.Memory(), static_cast<int32_t>(size));
  if (!h) return nullptr;
  return std::make_unique<TWmpItem>(VELL_LIB_FUNCS(vellWmp, vellWmpmanDel), h, nullptr);
}

void TWmpManager::Restore() {
  if (LibraryBound()) VellDll().vellWmpmanRestore();
}

// Items are cleared first because decoded items hold a reference to the output. The global output
// is cleared only if it is this manager's own output.
TOggManager::~TOggManager() {
  items_.clear();
  if (wavout_) {
    if (TheWavOut() == wavout_.get()) SetTheWavOut(nullptr);
    wavout_->Close();
  }
}

// With direct sound the library plays the item itself; otherwise its decoder feeds the player's
// wave output. The -1/0 flag tells the library whether the name ends in ".ogg".
std::unique_ptr<TDMediaItem> TOggManager::MakeItem(const std::string& name) {
  if (!LibraryBound()) return nullptr;
  std::unique_ptr<TRangeStream> range = OpenSource(name);
  if (!range) return nullptr;
  bool is_ogg = ExtensionOf(name) == ".ogg";
  if (direct_sound_) {
    int32_t h = VellDll().vellOggmanAdd(range.get(), is_ogg ? -1 : 0);
    if (!h) return nullptr;
    return std::make_unique<TOggItem>(VELL_LIB_FUNCS(vellOgg, vellOggmanDel), h, std::move(range));
  }
  int32_t h = VellDll().vellOggStrmanAdd(range.get(), is_ogg ? -1 : 0);
  if (!h) return nullptr;
  auto stream = std::make_unique<TOggStream>(h);
  TWaveFormat format;
  // A decoder without a format throws; the TOggStream destructor then deletes the decoder handle.
  if (!stream->Format(format)) throw Exception(SJ("サウンドデータが不正です"));
  TWavOut* out = TheWavOut();
  if (!out) return nullptr;
  return std::make_unique<TOggWaveItem>(*out, std::move(range), std::move(stream), format);
}

void TOggManager::Restore() {
  if (LibraryBound()) VellDll().vellOggmanRestore();
}

// Looks first in a "cdda" subfolder, matched in any case, and then in the data folder itself.
// Track 3 matches "track03" or "track3" with an .ogg, .flac or .wav extension, in any case. Errors
// go to ec, so missing folders just give an empty result.
std::string TCddaManager::TrackFile(const std::string& data_folder, int32_t track) {
  if (track < 0 || data_folder.empty()) return std::string();
  char two[16], one[16];
  std::snprintf(two, sizeof two, "track%02d", track);
  std::snprintf(one, sizeof one, "track%d", track);
  std::string folder = data_folder;
  if (folder.back() != '/') folder += '/';
  std::error_code ec;
  for (const std::string& dir : {folder + "cdda/", folder}) {
    // The folder "cdda" in any case.
    std::string real = dir;
    if (dir != folder) {
      real.clear();
      for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_directory(ec) && LowerAscii(e.path().filename().string()) == "cdda") real = e.path().string() + "/";
      if (real.empty()) continue;
    }
    for (const auto& e : std::filesystem::directory_iterator(real, ec)) {
      if (!e.is_regular_file(ec)) continue;
      std::string n = LowerAscii(e.path().filename().string());
      // A name without a dot keeps its whole name as the stem.
      std::string stem = n.substr(0, n.find_last_of('.'));
      std::string ext = ExtensionOf(n);
      if ((stem == two || stem == one) && (ext == ".ogg" || ext == ".flac" || ext == ".wav")) return e.path().string();
    }
  }
  return std::string();
}

// The text after the first three characters must be a whole number: "CD_05" gives 5, while "CD_5x"
// leaves a character unused and gives -1. An item is returned even when no track file is found.
std::unique_ptr<TDMediaItem> TCddaManager::MakeItem(const std::string& name) {
  std::unique_ptr<TDMediaItem> inner;
  int32_t track = -1;
  if (name.size() > 3) {
    try {
      size_t used = 0;
      track = std::stoi(name.substr(3), &used);
      if (used != name.size() - 3) track = -1;
    } catch (...) {
      track = -1;
    }
  }
  std::string file = TrackFile(Session().DataPath, track);
  if (!file.empty() && LibraryBound()) {
    auto range = std::make_unique<TFileRangeStream>(file, 0, 0);
    int32_t h = VellDll().vellOggmanAdd(range.get(), ExtensionOf(file) == ".ogg" ? -1 : 0);
    if (h) inner = std::make_unique<TOggItem>(VELL_LIB_FUNCS(vellOgg, vellOggmanDel), h, std::move(range));
  }
  return std::make_unique<TCddaItem>(*this, std::move(inner));
}

// Entry 0 is the mapper; the sequencer's port names follow, so list index i is sequencer port i-1.
// A factory set on the managers takes precedence over the default one.
TMidiManager::TMidiManager() {
  devices_.push_back(SJ("MIDIマッパー"));
  const TMidiSequencerFactory& own = MediaManagers().MidiFactory;
  TMidiSequencerFactory factory = own ? own : DefaultMidiSequencerFactory();
  if (factory) sequencer_ = factory();
  if (sequencer_)
    for (std::string& name : sequencer_->PortNames()) devices_.push_back(std::move(name));
}

TMidiManager::~TMidiManager() {
  items_.clear();
  sequencer_.reset();
}

// Keeps the mapper entry and replaces only the port names after it.
void TMidiManager::SetDeviceNames(std::vector<std::string> ports) {
  devices_.resize(1);
  for (auto& p : ports) devices_.push_back(std::move(p));
}

// Indexes outside the list, and the current index, are ignored. A playing sequencer is stopped,
// switched and restarted at its old position; index 0 passes -1 to the sequencer.
void TMidiManager::SelectDevice(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(devices_.size()) || index == selected_) return;
  selected_ = index;
  if (!sequencer_) return;
  bool playing = sequencer_->IsPlaying();
  int32_t pos = sequencer_->PositionMs();
  if (playing) sequencer_->Stop();
  sequencer_->SelectDevice(index - 1);
  if (playing) sequencer_->PlayFrom(pos);
}

// The first entry with exactly this name is selected.
bool TMidiManager::SelectDeviceByName(const std::string& name) {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i] == name) {
      SelectDevice(static_cast<int32_t>(i));
      return true;
    }
  return false;
}

std::unique_ptr<TDMediaItem> TMidiManager::MakeItem(const std::string& name) {
  return std::make_unique<TMidiItem>(*this, name);
}

// The library gets a full path: names that are not absolute are prefixed with the session's data
// path.
std::unique_ptr<TDMediaItem> TVideoManager::MakeItem(const std::string& name) {
  if (!LibraryBound()) return nullptr;
  std::unique_ptr<TRangeStream> range = OpenSource(name);
  if (!range) return nullptr;
  std::string path = AbsolutePath(name) ? name : Session().DataPath + name;
  int32_t h = VellDll().vellVidmanAdd(path.c_str(), range.get(), grab_next_ ? -1 : 0);
  if (!h) return nullptr;
  return std::make_unique<TDsVideoItem>(VELL_LIB_FUNCS(vellVideo, vellVidmanDel), h, std::move(range));
}

// The frame flag applies to this one Add only and is reset to true afterwards, even when Add
// throws. The cast relies on MakeItem creating video items; a failed Add gives null.
TVideoItem* TVideoManager::AddVideo(const std::string& name, bool grab_frames) {
  grab_next_ = grab_frames;
  TDMediaItem* item = nullptr;
  try {
    item = Add(name);
  } catch (...) {
    grab_next_ = true;
    throw;
  }
  grab_next_ = true;
  return static_cast<TVideoItem*>(item);
}

void TVideoManager::SuspendAll() {
  if (LibraryBound()) VellDll().vellVidmanSuspend();
}
void TVideoManager::ResumeAll() {
  if (LibraryBound()) VellDll().vellVidmanResume();
}
// ReleaseDC is called for every item, even when no pixels are given or painting fails; only the
// rectangles actually painted are returned.
std::vector<TRect> TVideoManager::PaintAll(uint32_t* pixels, int32_t pitch, int32_t width, int32_t height) {
  std::vector<TRect> painted;
  for (auto& it : items_) {
    auto* v = static_cast<TVideoItem*>(it.get());
    TRect r{};
    if (pixels && v->PaintWindow(pixels, pitch, width, height, r)) painted.push_back(r);
    v->ReleaseDC();
  }
  return painted;
}

// ---------------------------------------------------------------- start-up and shut-down

TMediaManagers& MediaManagers() { return Session().MediaManagers.Ensure(); }

// step receives a label before each stage, so a failure can be traced to the stage it happened in.
void MediaInitManagers(const std::function<void(const char*)>& step) {
  auto at = [&](const char* s) {
    if (step) step(s);
  };
  TMediaManagers& m = MediaManagers();
  at("MediaInit:11");
  m.Video = std::make_unique<TVideoManager>();
  at("MediaInit:12");
  m.Wmp = std::make_unique<TWmpManager>();
  at("MediaInit:13");
  m.Ogg = std::make_unique<TOggManager>(Session().DirectSoundSetting);
  at("MediaInit:14");
  m.Cdda = std::make_unique<TCddaManager>();
  at("MediaInit:15");
  m.Midi = std::make_unique<TMidiManager>();
  at("MediaInit:16");
  // One output for the session: the library's items, the decoded sounds and every mix source
  // (the MIDI synthesiser) go to it. With the library's own playback the latency is short;
  // the player's decoded path keeps the configured delay.
  auto out = std::make_unique<TWavOut>(Session().DirectSoundSetting ? 40 : Session().DelayTime);
  // The output is opened and made the session's output before the Ogg manager takes ownership, so
  // decoded items can find it.
  out->Open(true);
  SetTheWavOut(out.get());
  m.Ogg->AdoptWavOut(std::move(out));
  RegisterMixSource(&g_library_source);
}

void MediaFinalManagers(const std::function<void(const char*)>& step) {
  auto at = [&](const char* s) {
    if (step) step(s);
  };
  TMediaManagers& m = MediaManagers();
  at("VideoMan.Free");
  m.Video.reset();
  at("WmpMan.Free");
  m.Wmp.reset();
  at("OggMan.Free");
  // The library's mix source is unregistered before the Ogg manager closes the output it feeds.
  UnregisterMixSource(&g_library_source);
  m.Ogg.reset();
  at("CddaMan.Free");
  m.Cdda.reset();
  at("MidiMan.Free");
  m.Midi.reset();
  at("vellFinal");
  // vellFinal runs last, after every manager has deleted its library handles.
  if (VellDll().vellFinal) VellDll().vellFinal();
}

void SuspendAllMedia() {
  TMediaManagers& m = MediaManagers();
  // Managers not yet created are skipped.
  for (TMediaManager* x : std::initializer_list<TMediaManager*>{m.Video.get(), m.Wmp.get(), m.Ogg.get(), m.Cdda.get(), m.Midi.get()})
    if (x) x->Suspend();
}

void ResumeAllMedia() {
  TMediaManagers& m = MediaManagers();
  for (TMediaManager* x : std::initializer_list<TMediaManager*>{m.Video.get(), m.Wmp.get(), m.Ogg.get(), m.Cdda.get(), m.Midi.get()})
    if (x) x->Resume();
}

// A test manager set here takes every source in ManagerForSource.
void SetManagerForTests(TMediaManager* manager) { MediaManagers().TestManager = manager; }

TMediaManager* ManagerForSource(const std::string& name) {
  if (TMediaManager* t = MediaManagers().TestManager) return t;
  TMediaManagers& m = MediaManagers();
  std::string ext = ExtensionOf(name);
  // Extensions are checked before the "CD_" prefix, so "CD_1.ogg" goes to the Ogg manager. Names
  // matching nothing give null.
  if (ext == ".mid" || ext == ".sgt") return m.Midi.get();
  if (ext == ".wma" || ext == ".asf" || ext == ".wmv") return m.Wmp.get();
  if (ext == ".ogg" || ext == ".wav") return m.Ogg.get();
  if (name.size() >= 3 && name.compare(0, 3, "CD_") == 0) return m.Cdda.get();
  return nullptr;
}

// MIDI volumes scale by 10: 0 gives -10000 and 1000 gives 0. Other volumes scale by 5 and are
// capped at 0: 500 gives -2500, 1000 or more gives 0, and 0 or less gives -10000.
int32_t DeviceVolume(int32_t v, bool midi) {
  if (midi) return 10 * v - 10000;
  if (v <= 0) return -10000;
  return std::min(5 * v - 5000, 0);
}

}  // namespace vell
