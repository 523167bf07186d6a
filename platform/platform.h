// The platform layer: one small interface per service the game code needs. Game code uses
// only these declarations; the SDL2 and headless backends implement them. All text that
// crosses this interface is Shift-JIS unless a name says Utf8; paths on the host are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rect.h"
#include "platform/vkcodes.h"

namespace vell::platform {

// ---------------------------------------------------------------- clock

// Milliseconds of a steady clock (the multimedia timer of the old platform); wraps at 2^32.
uint32_t NowMs();
void SleepMs(uint32_t ms);
// Headless runs: a fixed clock whose every NowMs() call advances by step_ms (from 0), so that
// scripted runs are reproducible; SleepMs then returns at once. nullopt: the real clock again.
void SetFixedClock(std::optional<uint32_t> step_ms);

// ---------------------------------------------------------------- window and input

// Input as the game sees it. Positions are in the window's logical client coordinates
// (the game picture's own pixels, after any scaling was undone). Keys are Windows
// virtual-key codes (VK_*), mapped from host keys by the backend.
struct InputEvent {
  enum Kind {
    kNone,
    kQuit,        // the program is asked to end at once (a signal, the session ending)
    kClose,       // the user asked to close the window (close button, Alt+F4): the game asks first
    kKeyDown,
    kKeyUp,
    kMouseDown,
    kMouseUp,
    kMouseMove,
    kWheel,       // wheel > 0 up, < 0 down
    kActivate,
    kDeactivate,
    kExpose,      // the window's content must be presented again
    kText,        // characters typed (text: Shift-JIS), after the keys that made them
    kCompose,     // the input method's composition (text: Shift-JIS, empty when it ends;
                  // cursor: its caret, in characters)
    // Devices that come and go (a headset or a USB synthesizer plugged in or out). Headless runs
    // have them from scripted input, so that what follows can be tested without the hardware.
    kAudioDeviceAdded,    // a sound output device appeared
    kAudioDeviceRemoved,  // a sound output device went away (perhaps the one in use)
    kMidiPortRemoved,     // the MIDI port in use went away
    kMediumRemoved,       // the medium the game is played from went away (its folder vanished)
  };
  Kind kind = kNone;
  int x = 0, y = 0;
  int button = 0;  // 0 left, 1 right, 2 middle
  int vk = 0;
  bool repeat = false;
  int wheel = 0;
  std::string text;
  int cursor = 0;
};

// Host key <-> virtual-key code tables (the backend's; exposed for scripted input and tests).
// The VK_* constants themselves are in platform/vkcodes.h.
int VkFromName(const std::string& name);  // "VK_RETURN", "RETURN", "13", "0x0D", "A" ... ; -1 if unknown
std::string VkName(int vk);               // "VK_RETURN", "A", "7"; "" for a code without a name

// How the game picture fills a window or screen of another size: by whole steps where they fit,
// else smoothly with the aspect kept (Integer); always smoothly with the aspect kept (Aspect);
// the whole output, aspect given up (Stretch).
enum class ScaleMode { Integer, Aspect, Stretch };

class IWindow {
 public:
  virtual ~IWindow() = default;
  virtual void SetCaption(const std::string& sjis) = 0;
  // Size of the logical client area (what Present receives). In a window the window's client
  // area takes this size at zoom 1 (the user may resize it; the picture then scales with its
  // aspect kept); in full screen the picture is scaled to the display (integer factors
  // where they fit).
  virtual void SetClientSize(int width, int height) = 0;
  virtual void ClientSize(int& width, int& height) const = 0;
  // Full screen on or off; false when the display cannot do it (nothing changes then).
  virtual bool SetFullScreen(bool on) = 0;
  virtual bool IsFullScreen() const = 0;
  // Uploads the given rectangles of a 32-bit 0x00RRGGBB picture (pitch in bytes) of the
  // logical client size and shows the frame. No rectangles: the whole picture.
  virtual void Present(const uint32_t* pixels, int pitch, const std::vector<Rect>& dirty) = 0;
  // The last presented frame (32-bit 0x00RRGGBB, width*height, row-major); for screenshots.
  virtual bool Snapshot(std::vector<uint32_t>& pixels, int& width, int& height) const = 0;
  // Next pending input event, without waiting.
  virtual bool PollEvent(InputEvent& ev) = 0;
  // Queues an event as if the user made it (scripted input); PollEvent returns it in order.
  virtual void PushEvent(const InputEvent& ev) = 0;
  // Sleeps up to timeout_ms unless an event or a Wake() arrives first.
  virtual void WaitEvent(uint32_t timeout_ms) = 0;
  // Wakes a WaitEvent from another thread.
  virtual void Wake() = 0;
  virtual void ShowCursor(bool show) = 0;
  // A cursor from a .cur/.ani/.bmp file's bytes; empty bytes restore the arrow. False if unusable.
  virtual bool SetCursorFromFile(const std::vector<uint8_t>& bytes) = 0;
  // Display modes the screen offers (width, height, bits per pixel, refresh rate in Hz; 0
  // when unknown), for the mode rules.
  struct DisplayMode { int width, height, bpp, rate; };
  virtual std::vector<DisplayMode> DisplayModes() const = 0;
  virtual void DesktopSize(int& width, int& height) const = 0;
  // Text input (characters and the input method's composition) while one of the game's text
  // fields has the focus; area: the field in logical coordinates, where the input method places
  // its candidate list. Off: keys are only keys.
  virtual void SetTextInput(bool on, const Rect& area) {
    (void)on;
    (void)area;
  }
  // The window on the X display (its id) and where it is on the screen, for dialogs of other
  // toolkits shown over it; false when there is no such window (headless, other displays).
  virtual bool X11Window(unsigned long& id, Rect& on_screen) const {
    (void)id;
    (void)on_screen;
    return false;
  }
  // On a Wayland desktop, the window's handle for other programs' dialogs shown over it (exported
  // through the compositor once asked for); "" where there is none.
  virtual std::string WaylandHandle() { return std::string(); }
  // How the picture is scaled to the window or screen (the cursor follows the same scale).
  virtual void SetScaleMode(ScaleMode mode) { (void)mode; }
  // The window's place and size on the desktop in points, as it is when not full screen; false
  // while unknown (never shown, or a backend without a desktop).
  virtual bool Placement(int& x, int& y, int& width, int& height) const {
    (void)x, (void)y, (void)width, (void)height;
    return false;
  }
  // Where the window shows first and its size in points (before the first SetClientSize; a place
  // off every display is centred instead).
  virtual void SetPlacement(int x, int y, int width, int height) { (void)x, (void)y, (void)width, (void)height; }
};

// ---------------------------------------------------------------- clipboard

// The desktop's clipboard (text only; Shift-JIS inside, UTF-8 at the desktop). Headless: kept in
// memory, and written to the file named by BackendOptions::clipboard_file on every change.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual void SetText(const std::string& sjis) = 0;
  // The clipboard's text; empty when it holds none.
  virtual std::string Text() = 0;
};

// ---------------------------------------------------------------- message boxes

enum class MbButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoYesToAllNoToAll, YesNoCancelYesToAllNoToAll };
enum class MbIcon { None, Warning, Information, Question, Error };
enum class MbResult { Ok = 1, Cancel = 2, Yes = 6, No = 7, YesToAll = 10, NoToAll = 9 };

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // Shows a modal box; default_index selects the default button (0 = first).
  virtual MbResult Show(const std::string& caption_sjis, const std::string& text_sjis, MbButtons buttons,
                        MbIcon icon, int default_index = 0) = 0;
  // How many boxes were shown (so that a failure already explained is not reported twice).
  int ShownCount() const { return shown_; }

 protected:
  int shown_ = 0;
};

// The desktop toolkit's message boxes (GTK 3, installed by the programs that link it) for the
// window backend: the box shown and its answer, or nullopt when the toolkit cannot show one (the
// backend's own box is shown then). answer: set when the box is to be answered by itself once
// shown (the --answer rule of tests).
using MessageBoxPresenter = std::function<std::optional<MbResult>(
    const std::string& caption_utf8, const std::string& text_utf8, MbButtons buttons, MbIcon icon,
    int default_index, std::optional<MbResult> answer)>;
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
const MessageBoxPresenter& GetMessageBoxPresenter();

// The platform's warnings: problems the program goes on after, as a toolkit that cannot start
// (Shift-JIS, without a prefix). They go to the registered backend's sink (the player gives its
// warning channel); without a backend or a sink, to stderr as "vellplayer: TEXT".
using WarningSink = std::function<void(const std::string& text_sjis)>;
void PlatformWarning(const std::string& text_sjis);

// ---------------------------------------------------------------- named mutex

// An exclusive, process-wide lock named by a string (flock on a lock file in
// $XDG_RUNTIME_DIR or the temporary folder). Released, and its file removed, when destroyed.
class NamedMutex {
 public:
  // Returns the held mutex, or nullptr with already_exists set when another holder (another
  // process, or another handle in this one) has it. nullptr with already_exists false: the lock
  // file could not be made (the caller may go on without the guard). Any bytes may form the name.
  static std::unique_ptr<NamedMutex> Create(const std::string& name_sjis, bool& already_exists);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

 private:
  NamedMutex() = default;
  int fd_ = -1;
  std::string path_;
};

// ---------------------------------------------------------------- key store (registry values)

// Per-user values under registry-style key paths ("Software\\Maker\\Game"), one INI file under
// $XDG_CONFIG_HOME/vell (or the folder set by SetFolder / $VELL_KEYSTORE_DIR). Key paths and value
// names ignore letter case. Every call reads the file afresh and writes it back whole under a file
// lock, so several stores (processes) on one folder see each other's values.
class KeyStore {
 public:
  static KeyStore& Instance();
  // A store on the given folder (tests, or a second view of the same folder); "" = the default.
  explicit KeyStore(const std::string& host_folder);
  void SetFolder(const std::string& host_folder);  // tests; "" = the default folder again
  std::string FilePath() const;                    // the INI file in use
  bool ReadString(const std::string& key, const std::string& value_name, std::string& out);
  void WriteString(const std::string& key, const std::string& value_name, const std::string& value);
  bool ReadInt(const std::string& key, const std::string& value_name, int32_t& out);
  void WriteInt(const std::string& key, const std::string& value_name, int32_t value);
  bool DeleteValue(const std::string& key, const std::string& value_name);
  bool DeleteKey(const std::string& key);  // with its sub-keys
  bool KeyExists(const std::string& key);
  // True when the key exists and has neither values nor sub-keys.
  bool KeyIsEmpty(const std::string& key);
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

 private:
  KeyStore() = default;
  std::string folder_;
};

// ---------------------------------------------------------------- mounts and drives

enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CdRom, RamDisk };

struct MountInfo {
  std::string root;    // host path with a trailing '/'
  std::string fstype;  // "iso9660", "udf", "ext4", ...
};

// Mounts from /proc/self/mounts, or the list set for tests (SetMountsForTest, or the file named by
// $VELL_MOUNTS in /proc/self/mounts format).
std::vector<MountInfo> Mounts();
void SetMountsForTest(std::optional<std::vector<MountInfo>> mounts);
// CD-ROM roots: mounts of type iso9660 or udf, each with a trailing '/'.
std::vector<std::string> CdRomRoots();
// Drive type of the mount that holds host_path (longest matching mount root).
DriveType DriveTypeOf(const std::string& host_path);

// Writes a 32-bit 0x00RRGGBB picture (a Snapshot) as a PNG file; false when it cannot.
bool WritePng(const std::string& host_path, const std::vector<uint32_t>& pixels, int width, int height);

// ---------------------------------------------------------------- folders and shell

// $TMPDIR or /tmp, with a trailing '/'.
std::string TempFolder();
// The user's pictures folder (host path, trailing '/'): $XDG_PICTURES_DIR, else its line in
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Pictures.
std::string PicturesFolder();
// The running executable's path and folder (trailing '/').
std::string ExecutablePath();
std::string ExecutableFolder();
// Opens a document, URL or folder with xdg-open, detached. Logged to stderr as
// "shellopen: <target>" instead of run when the platform is headless or no display exists.
// False when xdg-open could not be started.
bool ShellOpen(const std::string& target_utf8);

// Makes a picture file (host path, UTF-8) the desktop's wallpaper through the desktop's own
// setting (GSettings org.gnome.desktop.background where that schema exists); style 0 centred,
// 1 stretched, 2 tiled. False where the desktop offers no such setting or it cannot be set.
bool SetDesktopWallpaper(const std::string& host_path_utf8, int style);

// ---------------------------------------------------------------- glyph rasteriser

struct FontRequest {
  std::string face_sjis;  // "ＭＳ ゴシック" etc. (Shift-JIS)
  int height = 16;        // pixel height of the cell: ascent + descent equal it (not the em)
  int weight = 400;       // 700 bold
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
};

// Outline metrics in pixels. Positions are above the baseline (the underline's is negative: below).
struct FontMetrics {
  int ascent = 0, descent = 0, height = 0;  // height = ascent + descent
  int underline_position = 0, underline_thickness = 0;
  int strikeout_position = 0, strikeout_thickness = 0;
};

// Glyph formats as the old rasteriser's: monochrome (levels 0/1), 2-bit (0-4), 4-bit (0-16),
// 8-bit grey (0-64).
enum class GlyphFormat { Mono, Gray2, Gray4, Gray8 };

struct GlyphBitmap {
  int width = 0, height = 0;  // black box
  int origin_x = 0;           // left of the black box relative to the pen position
  int origin_y = 0;           // top of the black box above the baseline
  int advance = 0;            // cell advance
  std::vector<uint8_t> levels;  // width*height coverage values in the format's range, row-major
};

struct AbcWidths { int a = 0, b = 0, c = 0; };

// One rasteriser serves one thread (the main thread draws all text).
class IGlyphRasteriser {
 public:
  virtual ~IGlyphRasteriser() = default;
  // The face name the platform resolves for the request's face (Shift-JIS); the requested name
  // itself when the face is mapped to an installed font.
  virtual std::string ResolvedFace(const std::string& face_sjis) = 0;
  // Selects a font; false when it cannot be made.
  virtual bool SelectFont(const FontRequest& req) = 0;
  virtual bool Metrics(FontMetrics& out) = 0;
  // The glyph of a character code (single byte, or lead*256+trail for double-byte Shift-JIS).
  // A blank gives an empty bitmap (0 x 0) with its advance; a code without a character gives the
  // font's missing-character glyph. False only without a selected font or when rendering fails.
  virtual bool Glyph(uint32_t sjis_code, GlyphFormat format, GlyphBitmap& out) = 0;
  virtual bool Abc(uint32_t sjis_code, AbcWidths& out) = 0;
  // Advance width of a string in the selected font.
  virtual int TextWidth(const std::string& sjis) = 0;
  // What the selected font's kerning adds to the advance of `left` when `right` follows (pixels,
  // usually negative; 0 for faces without kerning pairs).
  virtual int Kerning(uint32_t left_sjis, uint32_t right_sjis) {
    (void)left_sjis, (void)right_sjis;
    return 0;
  }
};

// Names of the installed font families as the game sees them (Shift-JIS, outer blanks trimmed):
// the classic face names the rasteriser maps (those whose font is installed), then the other
// families fontconfig lists, sorted, each once. fixed_pitch: only fixed-pitch faces.
std::vector<std::string> InstalledFontFamilies(bool fixed_pitch);

// A rasteriser of its own (FreeType and fontconfig), the same kind the backends hand out.
std::unique_ptr<IGlyphRasteriser> CreateGlyphRasteriser();

// ---------------------------------------------------------------- audio out

// The one sound device of the process: 44,100 Hz, 16-bit, interleaved stereo, fed by queueing
// blocks (the mixer's thread keeps it supplied).
class IAudioOut {
 public:
  virtual ~IAudioOut() = default;
  // Queues frames for playing after those already queued.
  virtual void Queue(const int16_t* frames, int count) = 0;
  // Frames queued and not yet played.
  virtual int QueuedFrames() = 0;
  // The device went away (unplugged): nothing queued is played any more.
  virtual bool Lost() { return false; }
};

// Opens the device; nullptr with error set when there is none (headless runs, no sound
// server): the caller then goes on silently.
std::unique_ptr<IAudioOut> OpenAudioOut(std::string& error);
// The device opened by the next OpenAudioOut (UTF-8, as the sound server names it; "" for the
// system's default). A name that cannot be opened falls back to the default.
void SetAudioDeviceName(const std::string& utf8);
// The listener's own volume over everything the device plays (percent, 0..100) and a mute; the
// game's mix, its volumes and any capture of it are untouched.
void SetOutputVolume(int percent);
int OutputVolume();
void SetOutputMuted(bool muted);
bool OutputMuted();
// Scales 16-bit samples by the output volume and mute (what a device does before playing them).
void ApplyOutputVolume(int16_t* samples, size_t count);
// Tests: OpenAudioOut asks this function instead (an empty one: the real devices again).
void SetAudioOutFactory(std::function<std::unique_ptr<IAudioOut>(std::string& error)> factory);

// ---------------------------------------------------------------- the backend

struct BackendOptions {
  bool headless = false;
  // Headless message-box answers: a comma list of ok|cancel|yes|no|yestoall|notoall|default,
  // used one a box in order; when it runs out, the default button.
  std::string answer_rule;
  // The SDL backend refuses SDL's off-screen and dummy drivers (a window nobody sees) unless
  // this is set: the backend's own tests run on the dummy driver.
  bool allow_offscreen = false;
  // Headless: every text put on the clipboard is written to this file (UTF-8), replacing it.
  std::string clipboard_file;
  // Headless: SIGINT and SIGTERM end the program through its normal close sequence (a quit
  // event) instead of killing it. Set by the player, not by tests that use the backend.
  bool quit_on_signals = false;
};

// The services of one backend. Created once by the program; game code reaches it through
// Platform().
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool Headless() const = 0;
  // Creates the main window (hidden until SetClientSize is first called). Headless: in memory.
  virtual IWindow& Window() = 0;
  virtual IMessageBoxes& MessageBoxes() = 0;
  virtual IGlyphRasteriser& Glyphs() = 0;
  virtual IClipboard& Clipboard() = 0;
  // Where PlatformWarning sends warnings while this backend is registered; null: stderr.
  void SetWarningSink(WarningSink sink) { warning_sink_ = std::move(sink); }
  const WarningSink& GetWarningSink() const { return warning_sink_; }

 private:
  WarningSink warning_sink_;
};

// Creates the backend: the headless one when options.headless, else SDL2. The SDL2 backend needs a
// display ($DISPLAY or $WAYLAND_DISPLAY) unless $SDL_VIDEODRIVER names a driver, which is then used
// as asked (SDL_VIDEODRIVER=dummy runs the SDL2 backend without a screen, for tests). Without a
// display, or when SDL video cannot start, nullptr with error set so the caller can fall back to
// headless. Only one SDL2 backend at a time.
std::unique_ptr<Backend> CreateBackend(const BackendOptions& options, std::string& error);
// True when a display is named ($DISPLAY or $WAYLAND_DISPLAY) and no off-screen driver is asked
// for; while SDL video runs, when its driver is a real one. Opens no connection: a check that
// opened and closed the only client connection made a fresh X server reset under the player.
bool DisplayAvailable();

void SetPlatform(Backend* backend);
Backend& Platform();
bool HasPlatform();

// Shift-JIS <-> UTF-8 for the edges (same as the common helpers; here for backends).
std::string ToUtf8(const std::string& sjis);
std::string FromUtf8(const std::string& utf8);

}  // namespace vell::platform
