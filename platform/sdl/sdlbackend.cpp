// The SDL2 backend: the game window with a streaming texture, input as virtual keys, message
// boxes, cursors and display modes.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "common/numconv.h"
#include "common/vellbase.h"
#include "platform/common/internal.h"
#include "platform/sdl/sdlkeys.h"
#include "platform/sdl/hostdisplay.h"

namespace vell::platform::detail {
namespace {

bool HostHasDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

bool IsOffscreenDriver(const char* name) {
  return name && (std::strcmp(name, "dummy") == 0 || std::strcmp(name, "offscreen") == 0 ||
                  std::strcmp(name, "evdev") == 0);
}

class SdlWindow : public IWindow {
 public:
  explicit SdlWindow(Uint32 wake_type) : wake_type_(wake_type) {}

  ~SdlWindow() override {
    for (SDL_GameController* pad : pads_) SDL_GameControllerClose(pad);
    if (cursor_) SDL_FreeCursor(cursor_);
    if (arrow_) SDL_FreeCursor(arrow_);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    wayland_export_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }

  SDL_Window* Handle() const { return window_; }

  bool X11Window(unsigned long& id, Rect& on_screen) const override {
    if (!window_ || !shown_ || !SdlX11WindowId(window_, id)) return false;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    on_screen = Rect{x, y, x + w, y + h};
    return true;
  }
  std::string WaylandHandle() override {
    if (!window_ || !shown_) return std::string();
    if (!wayland_export_) wayland_export_ = std::make_unique<WaylandExport>();
    return wayland_export_->Handle(window_);
  }
  // The window once it has been shown (message boxes before that have no parent).
  SDL_Window* ShownHandle() const { return shown_ ? window_ : nullptr; }

  // The window and its renderer, made hidden when the backend starts so that a display that
  // cannot show one is known at once (the window shows with its first size).
  bool Open(std::string& error) { return Make(640, 480, error); }

  bool Make(int width, int height, std::string& error) {
    // HiDPI: where the desktop scales windows (Wayland) the picture gets the display's pixels.
    window_ = SDL_CreateWindow(caption_.empty() ? "VellPlayer" : caption_.c_str(), SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
      error = std::string("cannot create the window: ") + SDL_GetError();
      return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      error = std::string("cannot create a renderer: ") + SDL_GetError();
      return false;
    }
    // SDL starts with text input on; the game's text fields switch it on while they have the focus.
    SDL_StopTextInput();
    return true;
  }

  void SetCaption(const std::string& sjis) override {
    caption_ = SjisToUtf8(sjis);
    if (window_) SDL_SetWindowTitle(window_, caption_.c_str());
  }

  void SetClientSize(int width, int height) override {
    if (width <= 0 || height <= 0 || !window_) return;
    if (!shown_) {
      scale_ = DeviceScale();
      Remake(placed_ ? place_w_ : Scaled(width), placed_ ? place_h_ : Scaled(height));
      if (placed_) {
        SDL_SetWindowSize(window_, place_w_, place_h_);
        if (OnSomeDisplay(place_x_, place_y_, place_w_)) SDL_SetWindowPosition(window_, place_x_, place_y_);
        else SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      } else {
        SDL_SetWindowSize(window_, Scaled(width), Scaled(height));
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      }
      if (full_screen_) SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
      SDL_ShowWindow(window_);
      shown_ = true;
    } else if ((width != width_ || height != height_) && !full_screen_) {
      SDL_SetWindowSize(window_, Scaled(width), Scaled(height));
    }
    if (width == width_ && height == height_ && texture_) return;
    if (texture_) SDL_DestroyTexture(texture_);
    width_ = width;
    height_ = height;
    frame_.assign(static_cast<size_t>(width) * height, 0);
    texture_ = renderer_ ? SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height)
                         : nullptr;
    if (!texture_) {
      std::fprintf(stderr, "platform: cannot create the frame texture: %s\n", SDL_GetError());
      return;
    }
    SDL_UpdateTexture(texture_, nullptr, frame_.data(), width * 4);
    Render();
  }

  void ClientSize(int& width, int& height) const override {
    width = width_;
    height = height_;
  }

  // Full screen is the platform's desktop full-screen mode, the picture scaled inside it: the
  // display mode never changes, and the window manager (when there is one) places the window at
  // the display's origin without its frame. Leaving it restores the window's own size and place
  // (which a display without a window manager does not do by itself).
  bool SetFullScreen(bool on) override {
    if (on == full_screen_) return true;
    if (window_ && shown_) {
      if (on) {
        SDL_GetWindowPosition(window_, &saved_x_, &saved_y_);
        SDL_GetWindowSize(window_, &saved_w_, &saved_h_);
        // A window manager tells the frame it draws; without one (nothing places the window)
        // the window is made borderless and laid over the display by hand.
        int top = 0, left = 0, bottom = 0, right = 0;
        covered_ = SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0 ||
                   (top == 0 && left == 0 && bottom == 0 && right == 0);
        if (covered_) {
          SDL_Rect bounds;
          if (SDL_GetDisplayBounds(DisplayIndex(), &bounds) != 0) return false;
          SDL_SetWindowResizable(window_, SDL_FALSE);
          SDL_SetWindowBordered(window_, SDL_FALSE);
          SDL_SetWindowPosition(window_, bounds.x, bounds.y);
          SDL_SetWindowSize(window_, bounds.w, bounds.h);
        } else if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
          return false;
        }
        SDL_RaiseWindow(window_);
      } else {
        if (covered_) {
          SDL_SetWindowBordered(window_, SDL_TRUE);
          SDL_SetWindowResizable(window_, SDL_TRUE);
        } else if (SDL_SetWindowFullscreen(window_, 0) != 0) {
          return false;
        }
        SDL_SetWindowSize(window_, saved_w_ > 0 ? saved_w_ : Scaled(width_), saved_h_ > 0 ? saved_h_ : Scaled(height_));
        SDL_SetWindowPosition(window_, saved_x_, saved_y_);
      }
    }
    full_screen_ = on;
    Render();
    return true;
  }

  bool IsFullScreen() const override { return full_screen_; }

  void Present(const uint32_t* pixels, int pitch, const std::vector<Rect>& dirty) override {
    for (const Rect& r : detail::CopyDirtyRects(frame_, width_, height_, pixels, pitch, dirty)) {
      if (texture_) {
        SDL_Rect sr{r.left, r.top, r.Width(), r.Height()};
        SDL_UpdateTexture(texture_, &sr, &frame_[static_cast<size_t>(r.top) * width_ + r.left], width_ * 4);
      }
    }
    Render();
  }

  bool Snapshot(std::vector<uint32_t>& pixels, int& width, int& height) const override {
    if (width_ <= 0 || height_ <= 0) return false;
    pixels = frame_;
    width = width_;
    height = height_;
    return true;
  }

  bool PollEvent(InputEvent& ev) override {
    if (PopQueued(ev)) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (Translate(e, ev)) return true;
    }
    return false;
  }

  void PushEvent(const InputEvent& ev) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(ev);
    }
    Wake();
  }

  void WaitEvent(uint32_t timeout_ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) return;
    }
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, static_cast<int>(std::min<uint32_t>(timeout_ms, INT32_MAX)))) return;
    InputEvent ev;
    if (Translate(e, ev)) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(ev);
    }
  }

  void Wake() override {
    SDL_Event e;
    SDL_zero(e);
    e.type = wake_type_;
    SDL_PushEvent(&e);
  }

  void ShowCursor(bool show) override { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

  bool SetCursorFromFile(const std::vector<uint8_t>& bytes) override {
    if (bytes.empty()) {
      cursor_image_ = CursorImage();
      if (!arrow_) arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
      SDL_SetCursor(arrow_ ? arrow_ : SDL_GetDefaultCursor());
      if (cursor_) SDL_FreeCursor(cursor_);
      cursor_ = nullptr;
      return true;
    }
    CursorImage image;
    if (!DecodeCursorFile(bytes, image)) return false;
    cursor_image_ = std::move(image);
    cursor_scale_ = PointsPerPixel();
    MakeCursor();
    return true;
  }

  void SetScaleMode(ScaleMode mode) override {
    mode_ = mode;
    Render();
  }

  bool Placement(int& x, int& y, int& width, int& height) const override {
    if (!window_ || !shown_) return false;
    if (full_screen_) {
      x = saved_x_, y = saved_y_, width = saved_w_, height = saved_h_;
      return width > 0 && height > 0;
    }
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &width, &height);
    return width > 0 && height > 0;
  }

  void SetPlacement(int x, int y, int width, int height) override {
    if (width <= 0 || height <= 0) return;
    placed_ = true;
    place_x_ = x, place_y_ = y, place_w_ = width, place_h_ = height;
  }

  std::vector<DisplayMode> DisplayModes() const override {
    std::vector<DisplayMode> modes;
    int display = DisplayIndex();
    int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
      DisplayMode d{m.w, m.h, static_cast<int>(SDL_BYTESPERPIXEL(m.format)) * 8, m.refresh_rate};
      if (d.bpp == 24 && SDL_BITSPERPIXEL(m.format) == 24 && SDL_BYTESPERPIXEL(m.format) == 4) d.bpp = 32;
      bool seen = false;  // one entry per size, depth and refresh rate
      for (const auto& o : modes)
        seen = seen || (o.width == d.width && o.height == d.height && o.bpp == d.bpp && o.rate == d.rate);
      if (!seen) modes.push_back(d);
    }
    return modes;
  }

  void DesktopSize(int& width, int& height) const override {
    SDL_DisplayMode m;
    int display = DisplayIndex();
    if (SDL_GetDesktopDisplayMode(display, &m) == 0) {
      width = m.w;
      height = m.h;
    } else {
      width = width_;
      height = height_;
    }
  }

 private:
  // A Wayland window shows its first picture at the size it was made with, whatever it was set
  // to since, and a compositor that floats windows keeps that size: it is made again at its
  // first size before it shows.
  void Remake(int width, int height) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "wayland") != 0 || texture_) return;
    SDL_Window* old_window = window_;
    SDL_Renderer* old_renderer = renderer_;
    std::string error;
    if (!Make(width, height, error)) {
      // The window as it was serves on.
      if (renderer_) SDL_DestroyRenderer(renderer_);
      if (window_) SDL_DestroyWindow(window_);
      window_ = old_window;
      renderer_ = old_renderer;
      return;
    }
    SDL_DestroyRenderer(old_renderer);
    SDL_DestroyWindow(old_window);
  }

  int DisplayIndex() const { return window_ ? std::max(0, SDL_GetWindowDisplayIndex(window_)) : 0; }

  // The desktop's scale where it does not scale windows itself (X11): $GDK_SCALE when set, else
  // the display's DPI over 96, in quarter steps from 1 to 4. Where the window's pixels already
  // outnumber its points (Wayland's HiDPI) the desktop scales, and this is 1.
  double DeviceScale() const {
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    if (renderer_ && SDL_GetRendererOutputSize(renderer_, &ow, &oh) == 0 && ww > 0 && ow > ww) return 1.0;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return 1.0;
    double scale = 1.0;
    const char* gdk = std::getenv("GDK_SCALE");
    float hdpi = 0;
    if (gdk && *gdk) scale = std::atof(gdk);
    else if (double dpi = X11Dpi(window_); dpi > 0) scale = dpi / 96.0;
    else if (SDL_GetDisplayDPI(DisplayIndex(), nullptr, &hdpi, nullptr) == 0 && hdpi > 0) scale = hdpi / 96.0;
    if (!(scale >= 1.0)) return 1.0;
    return std::min(4.0, std::round(scale * 4) / 4);
  }
  int Scaled(int size) const { return std::max(1, SaturateCast<int>(std::round(size * scale_))); }

  bool OnSomeDisplay(int x, int y, int w) const {
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
      SDL_Rect b;
      if (SDL_GetDisplayBounds(i, &b) != 0) continue;
      // Its title bar must be reachable: the top middle on the display.
      const int cx = x + w / 2;
      if (cx >= b.x && cx < b.x + b.w && y >= b.y && y < b.y + b.h) return true;
    }
    return false;
  }

  // Window points per pixel of the game picture as it is drawn now (1 before the first frame).
  double PointsPerPixel() const {
    if (!window_ || !renderer_ || fit_.w <= 0 || width_ <= 0) return 1.0;
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ww <= 0 || ow <= 0) return 1.0;
    return static_cast<double>(fit_.w) / width_ * ww / ow;
  }

  // The game's cursor at the picture's scale.
  void MakeCursor() {
    if (cursor_image_.width <= 0) return;
    CursorImage image = ScaleCursor(cursor_image_, cursor_scale_);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.rgba.data(), image.width, image.height, 32,
                                                              image.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, image.hot_x, image.hot_y);
    SDL_FreeSurface(surface);
    // A video driver without cursors (the dummy one) keeps the arrow; the file itself was good.
    if (!cursor) return;
    SDL_SetCursor(cursor);
    if (cursor_) SDL_FreeCursor(cursor_);
    cursor_ = cursor;
  }

  bool PopQueued(InputEvent& ev) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    ev = queue_.front();
    queue_.pop_front();
    return true;
  }

  // Draws the texture into the window: aspect kept, black bars around it.
  void Render() {
    if (!renderer_ || !texture_) return;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
    fit_ = FitPicture(width_, height_, ow, oh, mode_);
    SDL_SetTextureScaleMode(texture_, fit_.integer ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    // The cursor keeps its size on the picture.
    const double points = PointsPerPixel();
    if (cursor_image_.width > 0 && std::fabs(points - cursor_scale_) > 0.01) {
      cursor_scale_ = points;
      MakeCursor();
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_Rect dst{fit_.x, fit_.y, fit_.w, fit_.h};
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  // Window coordinates (points) to the picture's own pixels.
  void ToLogical(int wx, int wy, int& x, int& y) const {
    x = wx, y = wy;
    if (!window_ || !renderer_ || fit_.w <= 0 || fit_.h <= 0) return;
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ww <= 0 || wh <= 0) return;
    double px = static_cast<double>(wx) * ow / ww, py = static_cast<double>(wy) * oh / wh;
    x = static_cast<int>(std::floor((px - fit_.x) * width_ / fit_.w));
    y = static_cast<int>(std::floor((py - fit_.y) * height_ / fit_.h));
  }

  void SetTextInput(bool on, const Rect& area) override {
    if (on) {
      // The candidate list goes below the field: logical coordinates to window points.
      SDL_Rect r{area.left, area.top, area.Width(), area.Height()};
      if (window_ && renderer_ && fit_.w > 0 && fit_.h > 0 && width_ > 0 && height_ > 0) {
        int ww = 0, wh = 0, ow = 0, oh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) == 0 && ow > 0 && oh > 0) {
          auto px = [&](int x) { return static_cast<int>((fit_.x + double(x) * fit_.w / width_) * ww / ow); };
          auto py = [&](int y) { return static_cast<int>((fit_.y + double(y) * fit_.h / height_) * wh / oh); };
          r = SDL_Rect{px(area.left), py(area.top), px(area.right) - px(area.left), py(area.bottom) - py(area.top)};
        }
      }
      SDL_SetTextInputRect(&r);
      if (!text_input_) SDL_StartTextInput();
    } else if (text_input_) {
      SDL_StopTextInput();
    }
    text_input_ = on;
  }

  bool Translate(const SDL_Event& e, InputEvent& ev) {
    ev = InputEvent();
    switch (e.type) {
      case SDL_QUIT:
        ev.kind = InputEvent::kQuit;
        return true;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        int vk = VkFromSdlKey(e.key.keysym.scancode, e.key.keysym.sym);
        if (vk < 0) return false;
        ev.kind = e.type == SDL_KEYDOWN ? InputEvent::kKeyDown : InputEvent::kKeyUp;
        ev.vk = GenericVk(vk);
        ev.repeat = e.key.repeat != 0;
        return true;
      }
      case SDL_TEXTINPUT:
        ev.kind = InputEvent::kText;
        ev.text = Utf8ToSjis(e.text.text);
        return !ev.text.empty();
      case SDL_TEXTEDITING: {
        ev.kind = InputEvent::kCompose;
        ev.text = Utf8ToSjis(e.edit.text);
        // SDL counts the caret in UTF-8 characters, as the field does in Shift-JIS ones.
        ev.cursor = std::max(0, static_cast<int>(e.edit.start));
        return true;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (e.button.button == SDL_BUTTON_LEFT) ev.button = 0;
        else if (e.button.button == SDL_BUTTON_RIGHT) ev.button = 1;
        else if (e.button.button == SDL_BUTTON_MIDDLE) ev.button = 2;
        else return false;
        ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::kMouseDown : InputEvent::kMouseUp;
        ToLogical(e.button.x, e.button.y, ev.x, ev.y);
        pointer_x_ = ev.x;
        pointer_y_ = ev.y;
        return true;
      }
      case SDL_MOUSEMOTION:
        ev.kind = InputEvent::kMouseMove;
        ToLogical(e.motion.x, e.motion.y, ev.x, ev.y);
        pointer_x_ = ev.x;
        pointer_y_ = ev.y;
        return true;
      case SDL_AUDIODEVICEADDED:
      case SDL_AUDIODEVICEREMOVED:
        if (e.adevice.iscapture) return false;
        ev.kind = e.type == SDL_AUDIODEVICEADDED ? InputEvent::kAudioDeviceAdded : InputEvent::kAudioDeviceRemoved;
        return true;
      case SDL_CONTROLLERDEVICEADDED:
        if (SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which)) {
          if (std::find(pads_.begin(), pads_.end(), pad) == pads_.end()) pads_.push_back(pad);
          else SDL_GameControllerClose(pad);  // opened twice: keep one reference
        }
        return false;
      case SDL_CONTROLLERDEVICEREMOVED:
        for (size_t i = 0; i < pads_.size(); ++i)
          if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pads_[i])) == e.cdevice.which) {
            SDL_GameControllerClose(pads_[i]);
            pads_.erase(pads_.begin() + static_cast<long>(i));
            break;
          }
        return false;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        PadAction action;
        if (!PadButtonAction(e.cbutton.button, action)) return false;
        bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
        if (action.wheel != 0) {
          if (!down) return false;
          ev.kind = InputEvent::kWheel;
          ev.wheel = action.wheel;
          ev.x = pointer_x_;
          ev.y = pointer_y_;
        } else if (action.vk > 0) {
          ev.kind = down ? InputEvent::kKeyDown : InputEvent::kKeyUp;
          ev.vk = action.vk;
        } else {
          // A click where the pointer last was.
          ev.kind = down ? InputEvent::kMouseDown : InputEvent::kMouseUp;
          ev.button = action.mouse_button;
          ev.x = pointer_x_;
          ev.y = pointer_y_;
        }
        return true;
      }
      case SDL_CONTROLLERAXISMOTION: {
        int& held = e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX ? stick_x_ : stick_y_;
        std::vector<StickKey> keys = StickAxisMotion(e.caxis.axis, e.caxis.value, held);
        if (keys.empty()) return false;
        ev.kind = keys[0].down ? InputEvent::kKeyDown : InputEvent::kKeyUp;
        ev.vk = keys[0].vk;
        if (keys.size() > 1) {
          InputEvent next;
          next.kind = keys[1].down ? InputEvent::kKeyDown : InputEvent::kKeyUp;
          next.vk = keys[1].vk;
          std::lock_guard<std::mutex> lock(mutex_);
          queue_.push_front(next);
        }
        return true;
      }
      case SDL_MOUSEWHEEL: {
        int dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (dy == 0) return false;
        ev.kind = InputEvent::kWheel;
        ev.wheel = dy;
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        ToLogical(mx, my, ev.x, ev.y);
        return true;
      }
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            ev.kind = InputEvent::kActivate;
            return true;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            ev.kind = InputEvent::kDeactivate;
            return true;
          case SDL_WINDOWEVENT_CLOSE:
            ev.kind = InputEvent::kClose;
            return true;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            Render();  // the last frame again, at the new scale
            ev.kind = InputEvent::kExpose;
            return true;
          default:
            return false;
        }
      default:
        return false;  // the wake event and everything the game does not see
    }
  }

  Uint32 wake_type_;
  std::vector<SDL_GameController*> pads_;
  int pointer_x_ = 0, pointer_y_ = 0;  // the last mouse position, for the controller's clicks
  int stick_x_ = 0, stick_y_ = 0;      // the arrows the left stick holds down
  std::string caption_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Cursor* cursor_ = nullptr;
  SDL_Cursor* arrow_ = nullptr;
  int width_ = 0, height_ = 0;
  bool shown_ = false;
  bool text_input_ = false;
  bool full_screen_ = false;
  bool covered_ = false;  // full screen laid out by hand (no window manager)
  int saved_x_ = SDL_WINDOWPOS_CENTERED, saved_y_ = SDL_WINDOWPOS_CENTERED;
  int saved_w_ = 0, saved_h_ = 0;  // the window's size before full screen
  std::unique_ptr<WaylandExport> wayland_export_;
  double scale_ = 1.0;             // the desktop's scale the window was first sized by
  ScaleMode mode_ = ScaleMode::Integer;
  bool placed_ = false;  // a remembered place and size to show at
  int place_x_ = 0, place_y_ = 0, place_w_ = 0, place_h_ = 0;
  CursorImage cursor_image_;  // the game's cursor as decoded (empty: the arrow)
  double cursor_scale_ = 1.0;
  FitRect fit_;
  std::vector<uint32_t> frame_;
  std::mutex mutex_;
  std::deque<InputEvent> queue_;
};

class SdlMessageBoxes : public IMessageBoxes {
 public:
  SdlMessageBoxes(SdlWindow& window, const std::string& answer_rule) : window_(window) {
    if (!answer_rule.empty()) answers_.emplace(answer_rule);
  }

  MbResult Show(const std::string& caption_sjis, const std::string& text_sjis, MbButtons buttons, MbIcon icon,
                int default_index) override {
    std::string caption = SjisToUtf8(caption_sjis), text = SjisToUtf8(text_sjis);
    std::vector<MbResult> list = ButtonsOf(buttons);
    MbResult def = DefaultResult(buttons, default_index), esc = EscapeResult(buttons);
    // Answered by the test's rule: shown all the same where the toolkit can, and logged.
    std::optional<MbResult> answer;
    if (answers_) answer = answers_->Next(buttons, default_index);
    if (const MessageBoxPresenter& present = GetMessageBoxPresenter()) {
      if (std::optional<MbResult> r = present(caption, text, buttons, icon, default_index, answer)) {
        ++shown_;
        if (answer) Log(caption, text, *r);
        return *r;
      }
    }
    if (answer) {
      ++shown_;
      Log(caption, text, *answer);
      return *answer;
    }
    std::vector<std::string> labels;
    for (MbResult r : list) labels.push_back(ButtonLabelUtf8(r));
    std::vector<SDL_MessageBoxButtonData> data;
    for (size_t i = 0; i < list.size(); ++i) {
      Uint32 flags = 0;
      if (list[i] == def) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      if (list[i] == esc) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      data.push_back(SDL_MessageBoxButtonData{flags, static_cast<int>(list[i]), labels[i].c_str()});
    }
    SDL_MessageBoxData box;
    SDL_zero(box);
    box.flags = (icon == MbIcon::Error     ? SDL_MESSAGEBOX_ERROR
                 : icon == MbIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                           : SDL_MESSAGEBOX_INFORMATION) |
                SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = window_.ShownHandle();
    box.title = caption.c_str();
    box.message = text.c_str();
    box.numbuttons = static_cast<int>(data.size());
    box.buttons = data.data();
    int pressed = -1;
    ++shown_;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) {
      // No way to ask (a driver without boxes): the default button, and the box in the log.
      Log(caption, text, def);
      return def;
    }
    if (pressed < 0) return esc;  // closed by its title bar
    return static_cast<MbResult>(pressed);
  }

 private:
  static void Log(const std::string& caption, const std::string& text, MbResult r) {
    std::string line = "msgbox: " + OneLine(caption) + " | " + OneLine(text) + " | " + ResultWord(r) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  SdlWindow& window_;
  std::optional<AnswerRule> answers_;
};

class SdlClipboard : public IClipboard {
 public:
  void SetText(const std::string& sjis) override { SDL_SetClipboardText(SjisToUtf8(sjis).c_str()); }
  std::string Text() override {
    char* t = SDL_GetClipboardText();
    std::string out = t ? Utf8ToSjis(t) : std::string();
    SDL_free(t);
    return out;
  }
};

class SdlBackend : public Backend {
 public:
  SdlBackend(Uint32 wake_type, const std::string& answer_rule)
      : window_(std::make_unique<SdlWindow>(wake_type)),
        boxes_(std::make_unique<SdlMessageBoxes>(*window_, answer_rule)) {
    // Game controllers are optional: without the subsystem the keyboard and mouse still play.
    // Controllers present at start arrive as device-added events too.
    pads_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  }
  // The window, its renderer and cursors go before the video subsystem that owns them.
  ~SdlBackend() override {
    glyphs_.reset();
    boxes_.reset();
    window_.reset();
    if (pads_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
  bool Headless() const override { return false; }
  bool OpenWindow(std::string& error) { return window_->Open(error); }
  IWindow& Window() override { return *window_; }
  IMessageBoxes& MessageBoxes() override { return *boxes_; }
  IGlyphRasteriser& Glyphs() override {
    if (!glyphs_) glyphs_ = CreateGlyphRasteriser();
    return *glyphs_;
  }
  IClipboard& Clipboard() override { return clipboard_; }

 private:
  SdlClipboard clipboard_;
  std::unique_ptr<SdlWindow> window_;
  std::unique_ptr<SdlMessageBoxes> boxes_;
  std::unique_ptr<IGlyphRasteriser> glyphs_;
  bool pads_ = false;
};

}  // namespace

bool SdlDisplayAvailable() {
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && !IsOffscreenDriver(driver);
  }
  return !IsOffscreenDriver(std::getenv("SDL_VIDEODRIVER")) && HostHasDisplay();
}

std::unique_ptr<Backend> CreateSdlBackend(const BackendOptions& options, std::string& error) {
  // A driver named in the environment is taken as asked, but an off-screen one only when the
  // caller allows it; otherwise a display must exist. The display is opened once here and the
  // connection kept until the backend goes.
  const char* forced = std::getenv("SDL_VIDEODRIVER");
  if (IsOffscreenDriver(forced) && !options.allow_offscreen) {
    error = std::string("SDL_VIDEODRIVER=") + forced + " shows no window";
    return nullptr;
  }
  if (!(forced && *forced) && !HostHasDisplay()) {
    error = "no display ($DISPLAY and $WAYLAND_DISPLAY are not set)";
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // On a Wayland desktop the window is a native one (X11 through the desktop's bridge only when
  // SDL cannot speak Wayland there).
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  bool try_wayland = !(forced && *forced) && wayland && *wayland;
  if (try_wayland && !WaylandHasSeat()) {
    // SDL would pick it all the same when there is no X display, and fail on it by crashing.
    try_wayland = false;
    if (!(x11 && *x11)) {
      error = "the Wayland display offers no seat (no keyboard or pointer), and no X display is set";
      return nullptr;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  if (try_wayland) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      SDL_ResetHint(SDL_HINT_VIDEODRIVER);
      try_wayland = false;
    }
  }
  // The close button asks the game first: closing the window must not end the program by itself.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The click that brings the window to the front is the player's click too.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (!try_wayland && SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = std::string("cannot open the display: ") + SDL_GetError();
    return nullptr;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!options.allow_offscreen && (!driver || IsOffscreenDriver(driver))) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    error = std::string("cannot open the display (SDL offers only its ") + (driver ? driver : "no") + " driver)";
    return nullptr;
  }
  Uint32 wake = SDL_RegisterEvents(1);
  if (wake == static_cast<Uint32>(-1)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    error = "SDL: no user event left";
    return nullptr;
  }
  auto backend = std::make_unique<SdlBackend>(wake, options.answer_rule);
  if (!backend->OpenWindow(error)) return nullptr;
  return backend;
}

}  // namespace vell::platform::detail
