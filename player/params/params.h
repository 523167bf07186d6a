// Scenario variables: the value kinds, the variable collection with its scopes, the system
// variables, the save formats and the variable stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bigstreams.h"
#include "common/hash.h"
#include "common/header.h"

namespace vell {

// Value kinds (stored as a byte everywhere).
constexpr uint8_t PT_NONE = 0;   // reference to one element of another variable
constexpr uint8_t PT_INT = 1;    // signed 32-bit
constexpr uint8_t PT_FLOAT = 2;  // 80-bit extended
constexpr uint8_t PT_BOOL = 3;   // byte 0/1
constexpr uint8_t PT_STR = 4;    // byte string

// Declaration scopes.
constexpr uint8_t PS_GLOBAL = 0, PS_AUTO = 1, PS_LOCAL = 2, PS_STATUS = 3;

// Largest element count a value may reach (shapes, list growth, loaded data). Anything larger
// fails with the shape message instead of allocating.
constexpr int64_t kMaxParamElements = int64_t{1} << 22;

// ---- conversions (the one table used everywhere) ----
std::string ParamIntToStr(int32_t v);
// Shortest general text with up to 15 significant digits ("3.5", "1E20", "1.5E-6").
std::string ParamFloatToStr(Extended v);
inline const char* ParamFlagToStr(bool b) { return b ? "TRUE" : "FALSE"; }
// Signed decimal, or hexadecimal after "$" ("-$1F"); leading blanks allowed. False when it
// does not parse or does not fit 32 bits (hexadecimal wraps up to $FFFFFFFF).
bool ParamTryStrToInt(std::string_view s, int32_t& out);
// Decimal float with optional exponent, blanks around allowed. False when it does not parse
// or overflows.
bool ParamTryStrToFloat(std::string_view s, Extended& out);
int32_t ParamStrToInt(std::string_view s);    // 0 when it does not parse
Extended ParamStrToFloat(std::string_view s);  // 0.0 when it does not parse
inline bool ParamStrToFlag(std::string_view s) { return s == "TRUE"; }
// Truncation toward zero; out of range or NaN gives the low 32 bits of the indefinite integer (0).
int32_t ParamFloatToInt(Extended v);
// Kind label ("整数", ...) in Shift-JIS; "" for kinds without one.
std::string ParamKindLabel(uint8_t kind);

// The message "[%d]:配列の添字が不正です".
[[noreturn]] void RaiseParamIndexError(int32_t index);
// The message "配列の要素数[%s]が不正です" with the sizes joined by ",".
[[noreturn]] void RaiseParamShapeError(const std::vector<int64_t>& sizes);

class TParamCollection;
class TParamCollectionItem;

// Base of every value: an array of elements with an optional shape.
class TCustomParam {
 public:
  virtual ~TCustomParam() = default;

  virtual int32_t Count() const = 0;
  virtual void SetCount(int32_t n) = 0;
  virtual uint8_t Kind() const = 0;
  virtual bool AsFlag() const = 0;
  virtual Extended AsFloat() const = 0;
  virtual int32_t AsInt() const = 0;
  virtual std::string AsStr() const = 0;
  virtual void SetFlag(bool b) = 0;
  virtual void SetFloat(Extended x) = 0;
  virtual void SetInt(int32_t i) = 0;
  virtual void SetStr(const std::string& s) = 0;
  virtual int32_t IntAt(int32_t i) const = 0;
  virtual void SetIntAt(int32_t i, int32_t v) = 0;
  virtual Extended FloatAt(int32_t i) const = 0;
  virtual void SetFloatAt(int32_t i, Extended v) = 0;
  virtual bool FlagAt(int32_t i) const = 0;
  virtual void SetFlagAt(int32_t i, bool v) = 0;
  virtual std::string StrAt(int32_t i) const = 0;
  virtual void SetStrAt(int32_t i, const std::string& v) = 0;
  virtual int32_t DimCount() const;
  virtual int32_t DimSize(int32_t k) const;
  // Copies shape and elements from a value of the same class (other classes: ignored).
  virtual void Assign(const TCustomParam& other) = 0;
  // Sizes must each be >= 1 (else the shape message); the count becomes their product.
  virtual void SetShape(const std::vector<int32_t>& sizes);
  virtual void FillInt(int32_t v);
  virtual void FillFloat(Extended x);
  virtual void FillFlag(bool b);
  virtual void FillStr(const std::string& s);
  // Same class required ("CopyMem:変数の型があいません").
  virtual void CopyElements(const TCustomParam& other);
  virtual void SaveToStream(TStream& s) const;
  virtual void LoadFromStream(TStream& s);
  // Drops the shape and keeps element 0 only; nothing without a shape.
  virtual void MakeScalar();
  // First element equal to (or, partial, containing) s; -1 when none.
  virtual int32_t IndexOfStr(const std::string& s, bool case_sensitive, bool partial) const;
  // True for TParamVar (an element reference).
  virtual bool IsReference() const { return false; }

  // Shape as stored (empty: none).
  virtual const std::vector<int32_t>& Shape() const { return shape_; }
  bool HasShape() const { return !Shape().empty(); }
  // Takes the other's dimension sizes, then converts element by element into this kind.
  void ConvertFrom(const TCustomParam& other);
  // Element i as text by the conversion table (for dumps and messages).
  std::string ElementText(int32_t i) const { return StrAt(i); }

 protected:
  void SaveShape(TStream& s) const;
  void LoadShape(TStream& s);
  std::vector<int32_t> shape_;
};

// Element storage shared by the four plain kinds.
template <class T, uint8_t K>
class TParamArray : public TCustomParam {
 public:
  TParamArray() : items_(1) {}
  int32_t Count() const override { return static_cast<int32_t>(items_.size()); }
  void SetCount(int32_t n) override;
  uint8_t Kind() const override { return K; }
  void Assign(const TCustomParam& other) override;
  void CopyElements(const TCustomParam& other) override;
  void MakeScalar() override;
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s) override;
  std::vector<T>& Items() { return items_; }
  const std::vector<T>& Items() const { return items_; }

 protected:
  T& Slot(int32_t i) {
    if (i < 0 || i >= Count()) RaiseParamIndexError(i);
    return items_[static_cast<size_t>(i)];
  }
  const T& Slot(int32_t i) const {
    if (i < 0 || i >= Count()) RaiseParamIndexError(i);
    return items_[static_cast<size_t>(i)];
  }
  // Element 0, or a zero element when a system function emptied the list.
  T First() const { return items_.empty() ? T() : items_[0]; }
  // Makes the value scalar and returns element 0 (creating it when the list is empty).
  T& ScalarSlot() {
    MakeScalar();
    if (items_.empty()) items_.resize(1);
    return items_[0];
  }
  std::vector<T> items_;
};

class TParamInt : public TParamArray<int32_t, PT_INT> {
 public:
  bool AsFlag() const override { return First() != 0; }
  Extended AsFloat() const override { return First(); }
  int32_t AsInt() const override { return First(); }
  std::string AsStr() const override { return ParamIntToStr(First()); }
  void SetFlag(bool b) override { ScalarSlot() = b ? 1 : 0; }
  void SetFloat(Extended x) override { ScalarSlot() = ParamFloatToInt(x); }
  void SetInt(int32_t i) override { ScalarSlot() = i; }
  void SetStr(const std::string& s) override { ScalarSlot() = ParamStrToInt(s); }
  int32_t IntAt(int32_t i) const override { return Slot(i); }
  void SetIntAt(int32_t i, int32_t v) override { Slot(i) = v; }
  Extended FloatAt(int32_t i) const override { return Slot(i); }
  void SetFloatAt(int32_t i, Extended v) override { Slot(i) = ParamFloatToInt(v); }
  bool FlagAt(int32_t i) const override { return Slot(i) != 0; }
  void SetFlagAt(int32_t i, bool v) override { Slot(i) = v ? 1 : 0; }
  std::string StrAt(int32_t i) const override { return ParamIntToStr(Slot(i)); }
  void SetStrAt(int32_t i, const std::string& v) override { Slot(i) = ParamStrToInt(v); }
  void FillInt(int32_t v) override;
};

class TParamFloat : public TParamArray<Extended, PT_FLOAT> {
 public:
  bool AsFlag() const override { return First() != 0; }
  Extended AsFloat() const override { return First(); }
  int32_t AsInt() const override { return ParamFloatToInt(First()); }
  std::string AsStr() const override { return ParamFloatToStr(First()); }
  void SetFlag(bool b) override { ScalarSlot() = b ? 1 : 0; }
  void SetFloat(Extended x) override { ScalarSlot() = x; }
  void SetInt(int32_t i) override { ScalarSlot() = i; }
  void SetStr(const std::string& s) override { ScalarSlot() = ParamStrToFloat(s); }
  int32_t IntAt(int32_t i) const override { return ParamFloatToInt(Slot(i)); }
  void SetIntAt(int32_t i, int32_t v) override { Slot(i) = v; }
  Extended FloatAt(int32_t i) const override { return Slot(i); }
  void SetFloatAt(int32_t i, Extended v) override { Slot(i) = v; }
  bool FlagAt(int32_t i) const override { return Slot(i) != 0; }
  void SetFlagAt(int32_t i, bool v) override { Slot(i) = v ? 1 : 0; }
  std::string StrAt(int32_t i) const override { return ParamFloatToStr(Slot(i)); }
  void SetStrAt(int32_t i, const std::string& v) override { Slot(i) = ParamStrToFloat(v); }
  void FillFloat(Extended x) override;
};

class TParamFlag : public TParamArray<uint8_t, PT_BOOL> {
 public:
  bool AsFlag() const override { return First() != 0; }
  Extended AsFloat() const override { return First() ? 1.0L : 0.0L; }
  int32_t AsInt() const override { return First() ? 1 : 0; }
  std::string AsStr() const override { return ParamFlagToStr(First() != 0); }
  void SetFlag(bool b) override { ScalarSlot() = b; }
  void SetFloat(Extended x) override { ScalarSlot() = x != 0; }
  void SetInt(int32_t i) override { ScalarSlot() = i != 0; }
  void SetStr(const std::string& s) override { ScalarSlot() = ParamStrToFlag(s); }
  int32_t IntAt(int32_t i) const override { return Slot(i) ? 1 : 0; }
  void SetIntAt(int32_t i, int32_t v) override { Slot(i) = v != 0; }
  Extended FloatAt(int32_t i) const override { return Slot(i) ? 1.0L : 0.0L; }
  void SetFloatAt(int32_t i, Extended v) override { Slot(i) = v != 0; }
  bool FlagAt(int32_t i) const override { return Slot(i) != 0; }
  void SetFlagAt(int32_t i, bool v) override { Slot(i) = v; }
  std::string StrAt(int32_t i) const override { return ParamFlagToStr(Slot(i) != 0); }
  void SetStrAt(int32_t i, const std::string& v) override { Slot(i) = ParamStrToFlag(v); }
  void FillFlag(bool b) override;
};

class TParamStr : public TParamArray<std::string, PT_STR> {
 public:
  bool AsFlag() const override { return ParamStrToFlag(FirstRef()); }
  Extended AsFloat() const override { return ParamStrToFloat(FirstRef()); }
  int32_t AsInt() const override { return ParamStrToInt(FirstRef()); }
  std::string AsStr() const override { return FirstRef(); }
  void SetFlag(bool b) override { ScalarSlot() = ParamFlagToStr(b); }
  void SetFloat(Extended x) override { ScalarSlot() = ParamFloatToStr(x); }
  void SetInt(int32_t i) override { ScalarSlot() = ParamIntToStr(i); }
  void SetStr(const std::string& s) override { ScalarSlot() = s; }
  int32_t IntAt(int32_t i) const override { return ParamStrToInt(Slot(i)); }
  void SetIntAt(int32_t i, int32_t v) override { Slot(i) = ParamIntToStr(v); }
  Extended FloatAt(int32_t i) const override { return ParamStrToFloat(Slot(i)); }
  void SetFloatAt(int32_t i, Extended v) override { Slot(i) = ParamFloatToStr(v); }
  bool FlagAt(int32_t i) const override { return ParamStrToFlag(Slot(i)); }
  void SetFlagAt(int32_t i, bool v) override { Slot(i) = ParamFlagToStr(v); }
  std::string StrAt(int32_t i) const override { return Slot(i); }
  void SetStrAt(int32_t i, const std::string& v) override { Slot(i) = v; }
  void FillStr(const std::string& s) override;
  int32_t IndexOfStr(const std::string& s, bool case_sensitive, bool partial) const override;

 private:
  const std::string& FirstRef() const {
    static const std::string empty;
    return items_.empty() ? empty : items_[0];
  }
};

// A value that may stand for another one. While Forwarding(), every operation goes to
// ForwardTarget() (none there: reads give zero values and writes do nothing), the scalar reads
// and writes to its element ForwardElement() unless that is kWhole (any other index, even a
// bad one, addresses an element: the target judges it). Otherwise BeforeOwn()
// runs and then the Own* operation, whose defaults are those same zero values and no-ops.
class TForwardingParam : public TCustomParam {
 public:
  int32_t Count() const final;
  void SetCount(int32_t n) final;
  uint8_t Kind() const final;
  bool AsFlag() const final;
  Extended AsFloat() const final;
  int32_t AsInt() const final;
  std::string AsStr() const final;
  void SetFlag(bool b) final;
  void SetFloat(Extended x) final;
  void SetInt(int32_t i) final;
  void SetStr(const std::string& s) final;
  int32_t IntAt(int32_t i) const final;
  void SetIntAt(int32_t i, int32_t v) final;
  Extended FloatAt(int32_t i) const final;
  void SetFloatAt(int32_t i, Extended v) final;
  bool FlagAt(int32_t i) const final;
  void SetFlagAt(int32_t i, bool v) final;
  std::string StrAt(int32_t i) const final;
  void SetStrAt(int32_t i, const std::string& v) final;
  int32_t DimCount() const final;
  int32_t DimSize(int32_t k) const final;
  void Assign(const TCustomParam& other) final;
  void SetShape(const std::vector<int32_t>& sizes) final;
  void FillInt(int32_t v) final;
  void FillFloat(Extended x) final;
  void FillFlag(bool b) final;
  void FillStr(const std::string& s) final;
  void CopyElements(const TCustomParam& other) final;
  void MakeScalar() final;
  int32_t IndexOfStr(const std::string& s, bool case_sensitive, bool partial) const final;
  const std::vector<int32_t>& Shape() const final;

 protected:
  virtual bool Forwarding() const = 0;
  virtual TCustomParam* ForwardTarget() const = 0;
  static constexpr int32_t kWhole = INT32_MIN;
  virtual int32_t ForwardElement() const { return kWhole; }
  virtual void BeforeOwn() const {}
  virtual int32_t OwnCount() const { return 1; }
  virtual void OwnSetCount(int32_t) {}
  virtual uint8_t OwnKind() const { return PT_NONE; }
  virtual bool OwnFlag(int32_t i) const;  // i < 0: the scalar read
  virtual Extended OwnFloat(int32_t i) const;
  virtual int32_t OwnInt(int32_t i) const;
  virtual std::string OwnStr(int32_t i) const;
  virtual void OwnSetFlag(bool) {}
  virtual void OwnSetFloat(Extended) {}
  virtual void OwnSetInt(int32_t) {}
  virtual void OwnSetStr(const std::string&) {}
  virtual void OwnSetFlagAt(int32_t, bool) {}
  virtual void OwnSetFloatAt(int32_t, Extended) {}
  virtual void OwnSetIntAt(int32_t, int32_t) {}
  virtual void OwnSetStrAt(int32_t, const std::string&) {}
  virtual void OwnFillFlag(bool) {}
  virtual void OwnFillFloat(Extended) {}
  virtual void OwnFillInt(int32_t) {}
  virtual void OwnFillStr(const std::string&) {}
  virtual void OwnCopyElements(const TCustomParam&) {}
  virtual int32_t OwnIndexOfStr(const std::string& s, bool case_sensitive, bool partial) const {
    return TCustomParam::IndexOfStr(s, case_sensitive, partial);
  }

 private:
  // Where an operation goes: own is set when this value does the work itself (BeforeOwn has
  // run); otherwise the value forwarded to, or nullptr for none.
  TCustomParam* Target(bool& own) const;
};

// A reference to one element of another variable (or, for an evaluator operand bound to a
// whole variable, to the variable itself). Reads and writes go to the target; without a
// target reads give zero values and writes are ignored.
class TParamVar : public TForwardingParam {
 public:
  TParamVar() = default;
  explicit TParamVar(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TParamCollectionItem* Target() const { return target_; }
  int32_t ElementIndex() const { return index_; }
  // True when bound to one element (a[1] or a reference passed on); false when an evaluator
  // operand stands for the whole variable, whose scalar reads then read the variable itself.
  bool IsElement() const { return element_; }
  uint8_t Reserved() const { return reserved_; }
  void SetReserved(uint8_t r) { reserved_ = r; }
  // Binds to one element of target.
  void BindElement(TParamCollectionItem* target, int32_t index) {
    target_ = target;
    index_ = index;
    element_ = target != nullptr;
  }
  // Binds to the whole variable; a variable that itself holds an element reference passes
  // its element index on.
  void BindWhole(TParamCollectionItem* target);
  void Unbind() {
    target_ = nullptr;
    element_ = false;
  }
  // The collection used to find the target again when a saved reference is loaded.
  void SetCollection(TParamCollection* vars) { vars_ = vars; }
  // A loaded reference whose target was not there yet looks it up again (after the whole
  // save has been read).
  void ResolvePending();

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s) override;
  bool IsReference() const override { return true; }

 protected:
  bool Forwarding() const override { return true; }
  TCustomParam* ForwardTarget() const override;
  int32_t ForwardElement() const override { return element_ ? index_ : kWhole; }

 private:
  std::string name_;
  TParamCollectionItem* target_ = nullptr;
  TParamCollection* vars_ = nullptr;
  std::string pending_target_;
  uint8_t reserved_ = 0;
  bool element_ = false;
  int32_t index_ = 0;
};

// State that the system variables show and that lives in other subsystems. Every getter
// returns the neutral value until a subsystem overrides it; the player registers one
// implementation with TParamCollection::SetSystemState.
class ISystemState {
 public:
  virtual ~ISystemState() = default;
  // Input of the current base screen. button: 0 left, 1 right.
  virtual bool MouseClicked(int button) { (void)button; return false; }
  virtual void SetMouseClicked(int button, bool value) { (void)button; (void)value; }
  virtual bool MouseDown(int button) { (void)button; return false; }
  virtual int32_t MouseX() { return 0; }
  virtual int32_t MouseY() { return 0; }
  virtual void SetMouseX(int32_t x) { (void)x; }
  virtual void SetMouseY(int32_t y) { (void)y; }
  // key: 0-255 virtual keys, 256 wheel down, 257 wheel up.
  virtual bool KeyPush(int key) { (void)key; return false; }
  virtual bool KeyClick(int key) { (void)key; return false; }
  virtual bool KeyRepeat(int key) { (void)key; return false; }
  virtual bool WheelDown() { return false; }
  virtual bool WheelUp() { return false; }
  // Message history.
  // What no part of the player provides yet fails with "<variable>: not available" (the
  // default of each such member below) rather than answering 0 or ignoring a write.
  virtual int32_t HistoryCount() { NotAvailable("@HistoryCount"); }
  virtual int32_t HistoryMaxCount() { NotAvailable("@HistoryMaxCount"); }
  virtual void SetHistoryMaxCount(int32_t n) { (void)n, NotAvailable("@HistoryMaxCount"); }
  // The three pairs older saved games carry for the history.
  virtual void LoadHistoryPairs(const int32_t pairs[6]) { (void)pairs; }
  // The innermost running call: its return-value holder (nullptr when none), arguments, sender.
  virtual TCustomParam* ResultHolder() { return nullptr; }
  virtual int32_t ParamCount() { return 0; }
  virtual std::string ParamStr(int32_t i) { (void)i; return {}; }
  virtual std::string Sender() { return {}; }
  // Project settings.
  virtual int32_t ScreenWidth() { return 0; }
  virtual int32_t ScreenHeight() { return 0; }
  virtual std::string Title() { return {}; }
  // Clocks: game clock, display update cycles, the system's millisecond timer.
  virtual int32_t TickCount() { return 0; }
  virtual int32_t UpdateCount() { NotAvailable("@UpdateCount"); }
  virtual int32_t PCTickCount();
  // Local date and time: year, month, day, day of week (1 = Sunday), hour, minute, second.
  virtual void LocalTime(int32_t out[7]);
  // Installed font names, one per line (CR LF).
  virtual std::string Fonts(bool fixed_pitch) { NotAvailable(fixed_pitch ? "@FixedFonts" : "@Fonts"); }
  virtual bool FullScreen() { NotAvailable("@FullScr"); }
  virtual void SetFullScreen(bool b) { (void)b, NotAvailable("@FullScr"); }
  virtual bool CGDither() { NotAvailable("@CGDither"); }
  virtual void SetCGDither(bool b) { (void)b, NotAvailable("@CGDither"); }
  virtual int32_t DisplayModeCount() { return 0; }
  virtual int32_t DisplayModeIndex() { NotAvailable("@DisplayModeIndex"); }
  virtual void SetDisplayModeIndex(int32_t i) { (void)i, NotAvailable("@DisplayModeIndex"); }
  virtual bool SoundOn() { return false; }
  virtual void SetSoundOn(bool b) { (void)b; }
  virtual std::string ActiveCompo() { NotAvailable("@ActiveCompo"); }
  virtual void SetActiveCompo(const std::string& name) { (void)name, NotAvailable("@ActiveCompo"); }
  virtual std::string MidiPort() { NotAvailable("@MidiPort"); }
  virtual void SetMidiPort(const std::string& name) { (void)name, NotAvailable("@MidiPort"); }
  virtual int32_t MidiPortCount() { NotAvailable("@MidiPorts"); }
  virtual std::string MidiPortName(int32_t i) { (void)i, NotAvailable("@MidiPorts"); }

 protected:
  // Raises "<what>: not available".
  [[noreturn]] static void NotAvailable(const char* what);
};

// An ISystemState that passes every question on to another one (the defaults without one);
// a subclass overrides what it answers itself.
class TSystemStateForwarder : public ISystemState {
 public:
  explicit TSystemStateForwarder(ISystemState* inner = nullptr) : inner_(inner) {}
  ISystemState* Inner() const { return inner_; }
  void SetInner(ISystemState* inner) { inner_ = inner; }

  bool MouseClicked(int button) override { return inner_ ? inner_->MouseClicked(button) : ISystemState::MouseClicked(button); }
  void SetMouseClicked(int button, bool value) override { return inner_ ? inner_->SetMouseClicked(button, value) : ISystemState::SetMouseClicked(button, value); }
  bool MouseDown(int button) override { return inner_ ? inner_->MouseDown(button) : ISystemState::MouseDown(button); }
  int32_t MouseX() override { return inner_ ? inner_->MouseX() : ISystemState::MouseX(); }
  int32_t MouseY() override { return inner_ ? inner_->MouseY() : ISystemState::MouseY(); }
  void SetMouseX(int32_t x) override { return inner_ ? inner_->SetMouseX(x) : ISystemState::SetMouseX(x); }
  void SetMouseY(int32_t y) override { return inner_ ? inner_->SetMouseY(y) : ISystemState::SetMouseY(y); }
  bool KeyPush(int key) override { return inner_ ? inner_->KeyPush(key) : ISystemState::KeyPush(key); }
  bool KeyClick(int key) override { return inner_ ? inner_->KeyClick(key) : ISystemState::KeyClick(key); }
  bool KeyRepeat(int key) override { return inner_ ? inner_->KeyRepeat(key) : ISystemState::KeyRepeat(key); }
  bool WheelDown() override { return inner_ ? inner_->WheelDown() : ISystemState::WheelDown(); }
  bool WheelUp() override { return inner_ ? inner_->WheelUp() : ISystemState::WheelUp(); }
  int32_t HistoryCount() override { return inner_ ? inner_->HistoryCount() : ISystemState::HistoryCount(); }
  int32_t HistoryMaxCount() override { return inner_ ? inner_->HistoryMaxCount() : ISystemState::HistoryMaxCount(); }
  void SetHistoryMaxCount(int32_t n) override { return inner_ ? inner_->SetHistoryMaxCount(n) : ISystemState::SetHistoryMaxCount(n); }
  void LoadHistoryPairs(const int32_t pairs[6]) override { return inner_ ? inner_->LoadHistoryPairs(pairs) : ISystemState::LoadHistoryPairs(pairs); }
  TCustomParam* ResultHolder() override { return inner_ ? inner_->ResultHolder() : ISystemState::ResultHolder(); }
  int32_t ParamCount() override { return inner_ ? inner_->ParamCount() : ISystemState::ParamCount(); }
  std::string ParamStr(int32_t i) override { return inner_ ? inner_->ParamStr(i) : ISystemState::ParamStr(i); }
  std::string Sender() override { return inner_ ? inner_->Sender() : ISystemState::Sender(); }
  int32_t ScreenWidth() override { return inner_ ? inner_->ScreenWidth() : ISystemState::ScreenWidth(); }
  int32_t ScreenHeight() override { return inner_ ? inner_->ScreenHeight() : ISystemState::ScreenHeight(); }
  std::string Title() override { return inner_ ? inner_->Title() : ISystemState::Title(); }
  int32_t TickCount() override { return inner_ ? inner_->TickCount() : ISystemState::TickCount(); }
  int32_t UpdateCount() override { return inner_ ? inner_->UpdateCount() : ISystemState::UpdateCount(); }
  int32_t PCTickCount() override { return inner_ ? inner_->PCTickCount() : ISystemState::PCTickCount(); }
  void LocalTime(int32_t out[7]) override { return inner_ ? inner_->LocalTime(out) : ISystemState::LocalTime(out); }
  std::string Fonts(bool fixed_pitch) override { return inner_ ? inner_->Fonts(fixed_pitch) : ISystemState::Fonts(fixed_pitch); }
  bool FullScreen() override { return inner_ ? inner_->FullScreen() : ISystemState::FullScreen(); }
  void SetFullScreen(bool b) override { return inner_ ? inner_->SetFullScreen(b) : ISystemState::SetFullScreen(b); }
  bool CGDither() override { return inner_ ? inner_->CGDither() : ISystemState::CGDither(); }
  void SetCGDither(bool b) override { return inner_ ? inner_->SetCGDither(b) : ISystemState::SetCGDither(b); }
  int32_t DisplayModeCount() override { return inner_ ? inner_->DisplayModeCount() : ISystemState::DisplayModeCount(); }
  int32_t DisplayModeIndex() override { return inner_ ? inner_->DisplayModeIndex() : ISystemState::DisplayModeIndex(); }
  void SetDisplayModeIndex(int32_t i) override { return inner_ ? inner_->SetDisplayModeIndex(i) : ISystemState::SetDisplayModeIndex(i); }
  bool SoundOn() override { return inner_ ? inner_->SoundOn() : ISystemState::SoundOn(); }
  void SetSoundOn(bool b) override { return inner_ ? inner_->SetSoundOn(b) : ISystemState::SetSoundOn(b); }
  std::string ActiveCompo() override { return inner_ ? inner_->ActiveCompo() : ISystemState::ActiveCompo(); }
  void SetActiveCompo(const std::string& name) override { return inner_ ? inner_->SetActiveCompo(name) : ISystemState::SetActiveCompo(name); }
  std::string MidiPort() override { return inner_ ? inner_->MidiPort() : ISystemState::MidiPort(); }
  void SetMidiPort(const std::string& name) override { return inner_ ? inner_->SetMidiPort(name) : ISystemState::SetMidiPort(name); }
  int32_t MidiPortCount() override { return inner_ ? inner_->MidiPortCount() : ISystemState::MidiPortCount(); }
  std::string MidiPortName(int32_t i) override { return inner_ ? inner_->MidiPortName(i) : ISystemState::MidiPortName(i); }

 protected:
  ISystemState* inner_;
};

// Number of system variables and their fixed order.
constexpr int kSystemVarCount = 51;
extern const char* const kSystemVarNames[kSystemVarCount];

// A view onto state held elsewhere; never saved.
class TParamSystem : public TForwardingParam {
 public:
  TParamSystem(TParamCollection* vars, int index) : vars_(vars), index_(index) {}
  int SystemIndex() const { return index_; }

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s) override;

 protected:
  // @Result and @Temp forward everything to another value.
  bool Forwarding() const override { return index_ == 0 || index_ == 44; }
  TCustomParam* ForwardTarget() const override;
  void BeforeOwn() const override { CheckRow(); }
  int32_t OwnCount() const override;
  uint8_t OwnKind() const override;
  bool OwnFlag(int32_t i) const override;
  Extended OwnFloat(int32_t i) const override;
  int32_t OwnInt(int32_t i) const override;
  std::string OwnStr(int32_t i) const override;
  void OwnSetFlag(bool b) override;
  void OwnSetFloat(Extended x) override;
  void OwnSetInt(int32_t i) override;
  void OwnSetStr(const std::string& s) override;
  void OwnSetFlagAt(int32_t i, bool v) override;
  void OwnSetFloatAt(int32_t i, Extended v) override;
  void OwnSetIntAt(int32_t i, int32_t v) override;
  void OwnSetStrAt(int32_t i, const std::string& v) override;
  void OwnFillFlag(bool b) override;
  void OwnFillFloat(Extended x) override;
  void OwnFillInt(int32_t v) override;
  void OwnFillStr(const std::string& s) override;
  void OwnCopyElements(const TCustomParam& other) override;

 private:
  void CheckRow() const;
  // Plain reads of element 0 or of element i (i < 0: scalar read).
  int32_t ReadInt(int32_t i) const;
  Extended ReadFloat(int32_t i) const;
  bool ReadFlag(int32_t i) const;
  std::string ReadStr(int32_t i) const;
  void StoreInt(int32_t v);
  void StoreFloat(Extended v);
  void StoreFlag(bool v);
  void StoreStr(const std::string& v);
  void CheckElement(int32_t i, bool write) const;
  TParamCollection* vars_;
  int index_;
};

// Makes a fresh value of a kind (0-4); other kinds raise "内部エラー".
std::unique_ptr<TCustomParam> CreateParam(uint8_t kind, TParamCollection* vars = nullptr);

// A named variable.
class TParamCollectionItem : public THashCollectionItem {
 public:
  TParamCollectionItem() = default;
  ~TParamCollectionItem() override;

  // Name rules: not empty, no blank, not starting with a digit ("\"%s\"：変数名が不正です").
  void SetName(const std::string& name) override;
  virtual int32_t ReadInt() const { return value_ ? value_->AsInt() : 0; }
  virtual void WriteInt(int32_t v) {
    if (value_) value_->SetInt(v);
  }

  // Frees the old value and makes a fresh one of the kind.
  void CreateOfKind(uint8_t kind);
  TCustomParam* Value() const { return value_.get(); }
  void SetValue(std::unique_ptr<TCustomParam> v);
  uint8_t Kind() const { return value_ ? value_->Kind() : PT_NONE; }
  bool IsSystem() const { return system_; }
  bool Status() const { return status_; }
  void SetStatus(bool b) { status_ = b; }
  uint8_t Reserved() const { return reserved_; }
  void SetReserved(uint8_t r) { reserved_ = r; }
  int32_t OwnerDepth() const { return owner_depth_; }
  void SetOwnerDepth(int32_t d);
  bool Local() const { return local_; }
  void SetLocal(bool b);
  // The collection this item belongs to, or the one an evaluator temporary works against.
  TParamCollection* Vars() const { return vars_; }

  // Variable item format: kind byte, name, value, status, reserved, depth, local.
  void SaveToStream(TStream& s) const;
  // Reads everything after the kind byte (the value must already be of the stored kind).
  void LoadFromStream(TStream& s);

 private:
  friend class TParamCollection;
  friend class TVellParser;
  void Touch();
  std::unique_ptr<TCustomParam> value_;
  TParamCollection* vars_ = nullptr;
  bool indexed_ = false;  // listed in the collection's name index
  bool system_ = false;
  bool status_ = false;
  uint8_t reserved_ = 0;
  int32_t owner_depth_ = -1;
  bool local_ = false;
};

// The one variable collection of the player.
class TParamCollection : public THashCollectionOf<TParamCollectionItem> {
 public:
  TParamCollection();
  ~TParamCollection() override;

  // New item with a fresh value of the kind; the caller names it.
  TParamCollectionItem* Add(uint8_t kind);
  // Lookup: a local of the current depth first, else the earliest visible non-local.
  int32_t FindByName(std::string_view name) const override;
  TParamCollectionItem* Find(std::string_view name) const {
    int32_t i = FindByName(name);
    return i < 0 ? nullptr : Item(i);
  }
  // With local: only a local of the current depth; without: only a non-local.
  TParamCollectionItem* FindScoped(std::string_view name, bool local) const;
  // A detached copy of the variable's value, or nullptr when there is none.
  std::unique_ptr<TCustomParam> Snapshot(std::string_view name) const;
  // Frees the item (by pointer); system variables are never freed.
  void Remove(TParamCollectionItem* item);
  // Frees every item owned by call level depth.
  void DropLevel(int32_t depth);
  // Frees every scenario variable (not system, not status); text delay 50, cursor "".
  void Reset();
  void SaveGame(TStream& s) const;
  void LoadGame(TStream& s, int32_t revision);
  void SaveStatus(TStream& s) const;
  void LoadStatus(TStream& s);
  void PushVar(const std::vector<std::string>& names);
  void PopVar();
  size_t VarStackSize() const { return var_stack_.size(); }
  // Frees every variable-stack entry.
  void ClearVarStack() { var_stack_.clear(); }
  // Creates a status variable with the initial value unless one of that name exists.
  void DeclareStatus(const std::string& name, uint8_t kind, const std::string& initial);
  // The declaration command's effect up to the initial value: returns the item to
  // initialise, or nullptr when an existing status variable keeps its value.
  TParamCollectionItem* Declare(const std::string& name, uint8_t kind, uint8_t scope);

  int32_t CurrentDepth() const { return current_depth_; }
  void SetCurrentDepth(int32_t d);
  int32_t TextDelay() const { return text_delay_; }
  void SetTextDelay(int32_t d) { text_delay_ = d; }
  const std::string& Cursor() const { return cursor_; }
  void SetCursor(const std::string& s) { cursor_ = s; }
  const std::string& SelStr() const { return sel_str_; }
  void SetSelStr(const std::string& s) { sel_str_ = s; }
  int32_t SelIndex() const { return sel_index_; }
  void SetSelIndex(int32_t i) { sel_index_ = i; }
  // The name "@Temp" stands for (AssignTemp).
  const std::string& TempName() const { return temp_name_; }
  void SetTempName(const std::string& s) { temp_name_ = s; }

  // State behind the system variables; nullptr restores the neutral state. Not owned.
  void SetSystemState(ISystemState* state) { state_ = state ? state : &neutral_; }
  ISystemState& SystemState() const { return *state_; }
  // Changes whenever a lookup by name could give another answer (items added, renamed or
  // freed, scope fields or the current depth changed): cached bindings compare it. Values are
  // never shared by two collections, so a binding made against one that has gone (another
  // may since live at its address) is never taken for current.
  uint64_t Generation() const { return generation_; }
  void Touch() { generation_ = NextGeneration(); }
  // Date and time fields sampled at most once per game-clock value.
  int32_t LocalTimeField(int k) const;

 private:
  friend class TParamCollectionItem;
  // The name index: items of one lowered name in the order they were linked (the bucket
  // chain is that order reversed).
  void IndexItem(TParamCollectionItem* item);
  void UnindexItem(TParamCollectionItem* item);
  const std::vector<TParamCollectionItem*>* Chain(std::string_view name) const;
  void SaveItems(TStream& s, bool status) const;
  void LoadItems(TStream& s);
  void FreeScenarioVars();
  int32_t current_depth_ = 0;
  int32_t text_delay_ = 50;
  std::string cursor_;
  std::string sel_str_;
  int32_t sel_index_ = 0;
  std::string temp_name_;
  std::vector<std::unique_ptr<TMemoryStream>> var_stack_;
  ISystemState neutral_;
  ISystemState* state_ = &neutral_;
  static uint64_t NextGeneration();
  uint64_t generation_ = NextGeneration();
  std::unordered_map<std::string, std::vector<TParamCollectionItem*>> index_;
  mutable int32_t time_fields_[7] = {};
  mutable int32_t time_tick_ = 0;
  mutable bool time_valid_ = false;
};

// A value as the dumps print it, in UTF-8: "[D1,D2]" when shaped, then the elements
// converted to text and joined by "|", with tab, line break, "|" and "\\" escaped.
std::string FormatParamValue(const TCustomParam& v);
// Kind word of the dumps: int, float, flag, str, or ref for an element reference.
const char* ParamKindWord(const TCustomParam& v);

// Every non-system variable, one a line "NAME<TAB>KIND<TAB>VALUE", sorted by name, in UTF-8
// (the player's --dump-vars output).
void DumpVariables(const TParamCollection& vars, std::string& out);

}  // namespace vell
