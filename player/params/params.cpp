#include "player/params/params.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "common/vellbase.h"

namespace vell {

// ---------------------------------------------------------------------------------------------
// Conversions

std::string ParamIntToStr(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

std::string ParamFloatToStr(Extended v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", v);
  // buf: [-]d.dddddddddddddde[+-]x
  std::string s(buf);
  bool neg = false;
  size_t p = 0;
  if (s[0] == '-') {
    neg = true;
    p = 1;
  }
  size_t e = s.find('e');
  std::string digits;
  for (size_t i = p; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  int exp = std::atoi(s.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  if (exp >= 15 || exp < -4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    if (exp < 0) out += '-';
    out += std::to_string(std::abs(exp));
  } else if (exp >= 0) {
    size_t int_len = static_cast<size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len, std::string::npos);
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

bool ParamTryStrToInt(std::string_view s, int32_t& out) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i < n && s[i] == '$') {
    ++i;
    if (i >= n) return false;
    uint64_t v = 0;
    for (; i < n; ++i) {
      char c = s[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFull) return false;
    }
    uint32_t u = static_cast<uint32_t>(v);
    if (neg) u = 0u - u;
    out = static_cast<int32_t>(u);
    return true;
  }
  if (i >= n) return false;
  int64_t v = 0;
  for (; i < n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ParamTryStrToFloat(std::string_view s, Extended& out) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  std::string t(s.substr(b, e - b));
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t mant = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++mant;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++mant;
  }
  if (mant == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t ed = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  if (i != n) return false;
  errno = 0;
  Extended v = std::strtold(t.c_str(), nullptr);
  if (std::isinf(v) || std::isnan(v)) return false;
  out = v;
  return true;
}

int32_t ParamStrToInt(std::string_view s) {
  int32_t v = 0;
  return ParamTryStrToInt(s, v) ? v : 0;
}

Extended ParamStrToFloat(std::string_view s) {
  Extended v = 0;
  return ParamTryStrToFloat(s, v) ? v : 0.0L;
}

int32_t ParamFloatToInt(Extended v) {
  if (std::isnan(v) || !(std::fabs(v) < 9223372036854775808.0L)) return 0;
  auto w = static_cast<int64_t>(v);  // truncates toward zero
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(w)));
}

std::string ParamKindLabel(uint8_t kind) {
  switch (kind) {
    case PT_INT: return SJ("整数");
    case PT_FLOAT: return SJ("実数");
    case PT_BOOL: return SJ("フラグ");
    case PT_STR: return SJ("文字列");
    default: return std::string();
  }
}

void RaiseParamIndexError(int32_t index) {
  throw Exception(Format("[%d]:", index) + SJ("配列の添字が不正です"));
}

void RaiseParamShapeError(const std::vector<int64_t>& sizes) {
  std::string joined;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i) joined += ',';
    joined += std::to_string(sizes[i]);
  }
  throw Exception(SJ("配列の要素数[") + joined + SJ("]が不正です"));
}

namespace {

[[noreturn]] void RaiseInternal() { throw Exception(SJ("内部エラー")); }
[[noreturn]] void RaiseCopyMem() { throw Exception(SJ("CopyMem:変数の型があいません")); }

void CheckCount(int64_t n) {
  if (n < 0 || n > kMaxParamElements) RaiseParamShapeError({n});
}

void CheckLoadCount(TStream& s, int32_t count, int64_t min_bytes_each) {
  if (count > kMaxParamElements || !s.CountFits(count, min_bytes_each))
    throw EReadError(SJ("配列の要素数[") + std::to_string(count) + SJ("]が不正です"));
}

// Guards the forwarding chains (references, @Temp, @Result) against cycles that a corrupt save
// or an odd AssignTemp could build.
thread_local int g_forward_depth = 0;
struct ForwardGuard {
  ForwardGuard() {
    if (++g_forward_depth > 64) {
      --g_forward_depth;
      RaiseInternal();
    }
  }
  ~ForwardGuard() { --g_forward_depth; }
  ForwardGuard(const ForwardGuard&) = delete;
  ForwardGuard& operator=(const ForwardGuard&) = delete;
};

// Case-insensitive (ASCII letters, DBCS-aware) lowering for IndexOfStr.
bool MatchStr(const std::string& elem, const std::string& s, bool case_sensitive, bool partial) {
  if (case_sensitive) return partial ? elem.find(s) != std::string::npos : elem == s;
  if (partial) return AnsiLowerCase(elem).find(AnsiLowerCase(s)) != std::string::npos;
  return AnsiSameText(elem, s);
}

// The value a TParamVar or a forwarding system variable finally stands for (for class checks).
const TCustomParam* Unwrap(const TCustomParam* p) {
  for (int i = 0; i < 64 && p; ++i) {
    if (auto* r = dynamic_cast<const TParamVar*>(p)) {
      if (r->IsElement() || !r->Target()) return p;
      p = r->Target()->Value();
      continue;
    }
    return p;
  }
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomParam

int32_t TCustomParam::DimCount() const {
  const auto& sh = Shape();
  return sh.empty() ? 1 : static_cast<int32_t>(sh.size());
}

int32_t TCustomParam::DimSize(int32_t k) const {
  const auto& sh = Shape();
  if (k < 0 || k >= static_cast<int32_t>(sh.size())) return 1;
  return sh[static_cast<size_t>(k)];
}

void TCustomParam::SetShape(const std::vector<int32_t>& sizes) {
  int64_t product = 1;
  bool bad = false;
  for (int32_t d : sizes) {
    if (d <= 0) bad = true;
    else if (!bad) {
      product *= d;
      if (product > kMaxParamElements) bad = true;
    }
  }
  if (bad) RaiseParamShapeError(std::vector<int64_t>(sizes.begin(), sizes.end()));
  SetCount(static_cast<int32_t>(product));
  shape_ = sizes;
}

void TCustomParam::FillInt(int32_t) {}
void TCustomParam::FillFloat(Extended) {}
void TCustomParam::FillFlag(bool) {}
void TCustomParam::FillStr(const std::string&) {}
void TCustomParam::CopyElements(const TCustomParam&) { RaiseCopyMem(); }

void TCustomParam::SaveToStream(TStream& s) const { SaveShape(s); }
void TCustomParam::LoadFromStream(TStream& s) { LoadShape(s); }
void TCustomParam::MakeScalar() {}

int32_t TCustomParam::IndexOfStr(const std::string& s, bool case_sensitive, bool partial) const {
  int32_t n = Count();
  for (int32_t i = 0; i < n; ++i)
    if (MatchStr(StrAt(i), s, case_sensitive, partial)) return i;
  return -1;
}

void TCustomParam::ConvertFrom(const TCustomParam& other) {
  const std::vector<int32_t> sh = other.Shape();
  int32_t n = other.Count();
  if (sh.empty()) {
    MakeScalar();
    SetCount(n);
  } else {
    SetShape(sh);
  }
  n = std::min(n, Count());
  switch (Kind()) {
    case PT_INT:
      for (int32_t i = 0; i < n; ++i) SetIntAt(i, other.IntAt(i));
      break;
    case PT_FLOAT:
      for (int32_t i = 0; i < n; ++i) SetFloatAt(i, other.FloatAt(i));
      break;
    case PT_BOOL:
      for (int32_t i = 0; i < n; ++i) SetFlagAt(i, other.FlagAt(i));
      break;
    case PT_STR:
      for (int32_t i = 0; i < n; ++i) SetStrAt(i, other.StrAt(i));
      break;
    default:
      break;
  }
}

void TCustomParam::SaveShape(TStream& s) const {
  const auto& sh = Shape();
  WriteInt(s, static_cast<int32_t>(sh.size()));
  for (int32_t d : sh) WriteInt(s, d);
}

void TCustomParam::LoadShape(TStream& s) {
  int32_t n = ReadInt(s);
  CheckLoadCount(s, n, 4);
  std::vector<int32_t> sh(static_cast<size_t>(n));
  for (auto& d : sh) d = ReadInt(s);
  shape_ = std::move(sh);
}

// ---------------------------------------------------------------------------------------------
// TParamArray

template <class T, uint8_t K>
void TParamArray<T, K>::SetCount(int32_t n) {
  CheckCount(n);
  items_.resize(static_cast<size_t>(n));
}

template <class T, uint8_t K>
void TParamArray<T, K>::Assign(const TCustomParam& other) {
  auto* o = dynamic_cast<const TParamArray<T, K>*>(Unwrap(&other));
  if (!o || o == this) return;
  shape_ = o->shape_;
  items_ = o->items_;
}

template <class T, uint8_t K>
void TParamArray<T, K>::CopyElements(const TCustomParam& other) {
  auto* o = dynamic_cast<const TParamArray<T, K>*>(Unwrap(&other));
  if (!o) RaiseCopyMem();
  if (o == this) return;
  shape_ = o->shape_;
  items_ = o->items_;
}

template <class T, uint8_t K>
void TParamArray<T, K>::MakeScalar() {
  if (shape_.empty()) return;
  shape_.clear();
  items_.resize(1);
}

template <class T, uint8_t K>
void TParamArray<T, K>::SaveToStream(TStream& s) const {
  SaveShape(s);
  WriteInt(s, Count());
  for (const T& v : items_) {
    if constexpr (K == PT_INT) WriteInt(s, v);
    else if constexpr (K == PT_FLOAT) WriteExtended(s, v);
    else if constexpr (K == PT_BOOL) WriteByte(s, v ? 1 : 0);
    else WriteString(s, v);
  }
}

template <class T, uint8_t K>
void TParamArray<T, K>::LoadFromStream(TStream& s) {
  LoadShape(s);
  int32_t c = ReadInt(s);
  constexpr int64_t each = K == PT_INT ? 4 : K == PT_FLOAT ? 10 : K == PT_BOOL ? 1 : 4;
  CheckLoadCount(s, c, each);
  std::vector<T> v(static_cast<size_t>(c));
  for (T& x : v) {
    if constexpr (K == PT_INT) x = ReadInt(s);
    else if constexpr (K == PT_FLOAT) x = ReadExtended(s);
    else if constexpr (K == PT_BOOL) x = ReadByte(s) != 0;
    else x = ReadString(s);
  }
  // A shape must describe the elements; a stored one that does not is dropped.
  int64_t product = shape_.empty() ? -1 : 1;
  for (int32_t d : shape_) {
    if (d <= 0 || product > kMaxParamElements) {
      product = -2;
      break;
    }
    product *= d;
  }
  if (!shape_.empty() && product != c) shape_.clear();
  items_ = std::move(v);
}

template class TParamArray<int32_t, PT_INT>;
template class TParamArray<Extended, PT_FLOAT>;
template class TParamArray<uint8_t, PT_BOOL>;
template class TParamArray<std::string, PT_STR>;

void TParamInt::FillInt(int32_t v) { std::fill(items_.begin(), items_.end(), v); }
void TParamFloat::FillFloat(Extended x) { std::fill(items_.begin(), items_.end(), x); }
void TParamFlag::FillFlag(bool b) { std::fill(items_.begin(), items_.end(), b ? 1 : 0); }
void TParamStr::FillStr(const std::string& s) { std::fill(items_.begin(), items_.end(), s); }

int32_t TParamStr::IndexOfStr(const std::string& s, bool case_sensitive, bool partial) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (MatchStr(items_[i], s, case_sensitive, partial)) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TParamVar

void TParamVar::BindWhole(TParamCollectionItem* target) {
  target_ = target;
  element_ = false;
  index_ = 0;
  if (target) {
    TCustomParam* v = target->Value();
    if (v && v->IsReference()) {
      index_ = static_cast<TParamVar*>(v)->ElementIndex();
      element_ = true;
    }
  }
}

TCustomParam* TParamVar::ForwardTarget() const { return target_ ? target_->Value() : nullptr; }

static const std::vector<int32_t> kNoShape;

// ---------------------------------------------------------------- forwarding values

TCustomParam* TForwardingParam::Target(bool& own) const {
  own = !Forwarding();
  if (own) {
    BeforeOwn();
    return nullptr;
  }
  return ForwardTarget();
}

bool TForwardingParam::OwnFlag(int32_t) const { return false; }
Extended TForwardingParam::OwnFloat(int32_t) const { return 0.0L; }
int32_t TForwardingParam::OwnInt(int32_t) const { return 0; }
std::string TForwardingParam::OwnStr(int32_t) const { return std::string(); }

// own_: this value's own operation; none_: the answer when forwarding to nothing; fwd_: the
// operation on the forwarded-to value t, done with the forwarding depth held.
#define VELL_ROUTE(own_, none_, fwd_) \
  bool own;                           \
  TCustomParam* t = Target(own);      \
  if (own) return own_;               \
  if (!t) return none_;               \
  ForwardGuard guard;                 \
  return fwd_;
#define VELL_ROUTE_VOID(own_, fwd_) \
  bool own;                         \
  TCustomParam* t = Target(own);    \
  if (own) {                        \
    own_;                           \
    return;                         \
  }                                 \
  if (!t) return;                   \
  ForwardGuard guard;               \
  fwd_;

int32_t TForwardingParam::Count() const { VELL_ROUTE(OwnCount(), 1, t->Count()) }
void TForwardingParam::SetCount(int32_t n) { VELL_ROUTE_VOID(OwnSetCount(n), t->SetCount(n)) }
uint8_t TForwardingParam::Kind() const { VELL_ROUTE(OwnKind(), PT_NONE, t->Kind()) }
bool TForwardingParam::AsFlag() const {
  VELL_ROUTE(OwnFlag(-1), false, ForwardElement() != kWhole ? t->FlagAt(ForwardElement()) : t->AsFlag())
}
Extended TForwardingParam::AsFloat() const {
  VELL_ROUTE(OwnFloat(-1), 0.0L, ForwardElement() != kWhole ? t->FloatAt(ForwardElement()) : t->AsFloat())
}
int32_t TForwardingParam::AsInt() const {
  VELL_ROUTE(OwnInt(-1), 0, ForwardElement() != kWhole ? t->IntAt(ForwardElement()) : t->AsInt())
}
std::string TForwardingParam::AsStr() const {
  VELL_ROUTE(OwnStr(-1), std::string(), ForwardElement() != kWhole ? t->StrAt(ForwardElement()) : t->AsStr())
}
void TForwardingParam::SetFlag(bool b) {
  VELL_ROUTE_VOID(OwnSetFlag(b), ForwardElement() != kWhole ? t->SetFlagAt(ForwardElement(), b) : t->SetFlag(b))
}
void TForwardingParam::SetFloat(Extended x) {
  VELL_ROUTE_VOID(OwnSetFloat(x), ForwardElement() != kWhole ? t->SetFloatAt(ForwardElement(), x) : t->SetFloat(x))
}
void TForwardingParam::SetInt(int32_t i) {
  VELL_ROUTE_VOID(OwnSetInt(i), ForwardElement() != kWhole ? t->SetIntAt(ForwardElement(), i) : t->SetInt(i))
}
void TForwardingParam::SetStr(const std::string& s) {
  VELL_ROUTE_VOID(OwnSetStr(s), ForwardElement() != kWhole ? t->SetStrAt(ForwardElement(), s) : t->SetStr(s))
}
int32_t TForwardingParam::IntAt(int32_t i) const { VELL_ROUTE(OwnInt(i), 0, t->IntAt(i)) }
void TForwardingParam::SetIntAt(int32_t i, int32_t v) { VELL_ROUTE_VOID(OwnSetIntAt(i, v), t->SetIntAt(i, v)) }
Extended TForwardingParam::FloatAt(int32_t i) const { VELL_ROUTE(OwnFloat(i), 0.0L, t->FloatAt(i)) }
void TForwardingParam::SetFloatAt(int32_t i, Extended v) { VELL_ROUTE_VOID(OwnSetFloatAt(i, v), t->SetFloatAt(i, v)) }
bool TForwardingParam::FlagAt(int32_t i) const { VELL_ROUTE(OwnFlag(i), false, t->FlagAt(i)) }
void TForwardingParam::SetFlagAt(int32_t i, bool v) { VELL_ROUTE_VOID(OwnSetFlagAt(i, v), t->SetFlagAt(i, v)) }
std::string TForwardingParam::StrAt(int32_t i) const { VELL_ROUTE(OwnStr(i), std::string(), t->StrAt(i)) }
void TForwardingParam::SetStrAt(int32_t i, const std::string& v) {
  VELL_ROUTE_VOID(OwnSetStrAt(i, v), t->SetStrAt(i, v))
}
int32_t TForwardingParam::DimCount() const { VELL_ROUTE(1, 1, t->DimCount()) }
int32_t TForwardingParam::DimSize(int32_t k) const { VELL_ROUTE(1, 1, t->DimSize(k)) }
void TForwardingParam::Assign(const TCustomParam& other) { VELL_ROUTE_VOID((void)0, t->Assign(other)) }
void TForwardingParam::SetShape(const std::vector<int32_t>& sizes) { VELL_ROUTE_VOID((void)0, t->SetShape(sizes)) }
void TForwardingParam::FillInt(int32_t v) { VELL_ROUTE_VOID(OwnFillInt(v), t->FillInt(v)) }
void TForwardingParam::FillFloat(Extended x) { VELL_ROUTE_VOID(OwnFillFloat(x), t->FillFloat(x)) }
void TForwardingParam::FillFlag(bool b) { VELL_ROUTE_VOID(OwnFillFlag(b), t->FillFlag(b)) }
void TForwardingParam::FillStr(const std::string& s) { VELL_ROUTE_VOID(OwnFillStr(s), t->FillStr(s)) }
void TForwardingParam::CopyElements(const TCustomParam& other) {
  VELL_ROUTE_VOID(OwnCopyElements(other), t->CopyElements(other))
}
void TForwardingParam::MakeScalar() { VELL_ROUTE_VOID((void)0, t->MakeScalar()) }
int32_t TForwardingParam::IndexOfStr(const std::string& s, bool cs, bool partial) const {
  VELL_ROUTE(OwnIndexOfStr(s, cs, partial), -1, t->IndexOfStr(s, cs, partial))
}
const std::vector<int32_t>& TForwardingParam::Shape() const { VELL_ROUTE(kNoShape, kNoShape, t->Shape()) }

#undef VELL_ROUTE
#undef VELL_ROUTE_VOID

void TParamVar::SaveToStream(TStream& s) const {
  WriteInt(s, 0);  // a reference has no shape of its own
  WriteString(s, name_);
  WriteString(s, target_ ? target_->Name() : std::string());
  WriteByte(s, reserved_);
  WriteInt(s, index_);
}

void TParamVar::LoadFromStream(TStream& s) {
  LoadShape(s);
  shape_.clear();
  name_ = ReadString(s);
  std::string target = ReadString(s);
  reserved_ = ReadByte(s);
  int32_t index = ReadInt(s);
  TParamCollectionItem* item = (vars_ && !target.empty()) ? vars_->Find(target) : nullptr;
  if (item && item->Value() == this) item = nullptr;
  BindElement(item, index);
  index_ = index;
  pending_target_ = item ? std::string() : target;
}

void TParamVar::ResolvePending() {
  if (pending_target_.empty() || target_ || !vars_) return;
  TParamCollectionItem* item = vars_->Find(pending_target_);
  if (item && item->Value() != this) BindElement(item, index_);
  pending_target_.clear();
}

// ---------------------------------------------------------------------------------------------
// System variables

const char* const kSystemVarNames[kSystemVarCount] = {
    "@Result",      "@LClick",     "@RClick",           "@LPush",            "@RPush",
    "@MouseX",      "@MouseY",     "@TextDelay",        "@HistoryCount",     "@ParamCount",
    "@ParamStr",    "@Sender",     "@ScrWidth",         "@ScrHeight",        "@TickCount",
    "@PCTickCount", "@UpdateCount", "@Year",            "@Month",            "@Day",
    "@Week",        "@Hour",       "@Min",              "@Sec",              "@Fonts",
    "@FixedFonts",  "@FullScr",    "@Cursor",           "@SelStr",           "@SelIndex",
    "@Pi",          "@CGDither",   "@1Hour",            "@1Min",             "@1Sec",
    "@KeyPush",     "@KeyClick",   "@DisplayModeCount", "@DisplayModeIndex", "@Title",
    "@SoundON",     "@ActiveCompo", "@KeyRepeat",       "@HistoryMaxCount",  "@Temp",
    "@MidiPort",    "@MidiPorts",  "@WheelDown",        "@WheelUp",          "@IsDebug",
    "@StackCount",
};

namespace {
// Own kind of each non-forwarding system variable.
constexpr uint8_t kSysKinds[kSystemVarCount] = {
    PT_NONE, PT_BOOL, PT_BOOL, PT_BOOL,  PT_BOOL,  PT_INT,  PT_INT,  PT_INT,   PT_INT,  PT_INT,
    PT_STR,  PT_STR,  PT_INT,  PT_INT,   PT_INT,   PT_INT,  PT_INT,  PT_INT,   PT_INT,  PT_INT,
    PT_INT,  PT_INT,  PT_INT,  PT_INT,   PT_STR,   PT_STR,  PT_BOOL, PT_STR,   PT_STR,  PT_INT,
    PT_FLOAT, PT_BOOL, PT_FLOAT, PT_FLOAT, PT_FLOAT, PT_BOOL, PT_BOOL, PT_INT, PT_INT,  PT_STR,
    PT_BOOL, PT_STR,  PT_BOOL, PT_INT,   PT_NONE,  PT_STR,  PT_STR,  PT_BOOL,  PT_BOOL, PT_BOOL,
    PT_INT,
};

struct Raw {
  uint8_t kind = PT_INT;
  int32_t i = 0;
  Extended f = 0;
  bool b = false;
  std::string s;
};

constexpr Extended kPi = 3.14159265358979323846264338327950288L;
}  // namespace

void TParamSystem::CheckRow() const {
  if (index_ < 0 || index_ >= kSystemVarCount) RaiseInternal();
}

TCustomParam* TParamSystem::ForwardTarget() const {
  if (index_ == 0) return vars_->SystemState().ResultHolder();
  const std::string& name = vars_->TempName();
  if (name.empty()) return nullptr;
  TParamCollectionItem* item = vars_->Find(name);
  if (!item || item->Value() == this) return nullptr;
  return item->Value();
}

uint8_t TParamSystem::OwnKind() const {
  CheckRow();
  return kSysKinds[index_];
}

int32_t TParamSystem::OwnCount() const {
  ISystemState& st = vars_->SystemState();
  switch (index_) {
    case 10: return std::max(0, st.ParamCount());
    case 35:
    case 36:
    case 42: return 258;
    case 46: return std::max(0, st.MidiPortCount());
    default: return 1;
  }
}

void TParamSystem::CheckElement(int32_t i, bool) const {
  if (i < 0 || i >= Count()) RaiseParamIndexError(i);
}

// Reads of the plain system variables; element -1 is the scalar read.
static Raw ReadSystem(TParamCollection& vars, int index, int32_t elem) {
  ISystemState& st = vars.SystemState();
  Raw r;
  r.kind = kSysKinds[index];
  switch (index) {
    case 1: r.b = st.MouseClicked(0); break;
    case 2: r.b = st.MouseClicked(1); break;
    case 3: r.b = st.MouseDown(0); break;
    case 4: r.b = st.MouseDown(1); break;
    case 5: r.i = st.MouseX(); break;
    case 6: r.i = st.MouseY(); break;
    case 7: r.i = vars.TextDelay(); break;
    case 8: r.i = st.HistoryCount(); break;
    case 9: r.i = st.ParamCount(); break;
    case 10: r.s = elem < 0 ? std::string() : st.ParamStr(elem); break;
    case 11: r.s = st.Sender(); break;
    case 12: r.i = st.ScreenWidth(); break;
    case 13: r.i = st.ScreenHeight(); break;
    case 14: r.i = st.TickCount(); break;
    case 15: r.i = st.PCTickCount(); break;
    case 16: r.i = st.UpdateCount(); break;
    case 17: case 18: case 19: case 20: case 21: case 22: case 23:
      r.i = vars.LocalTimeField(index - 17);
      break;
    case 24: r.s = st.Fonts(false); break;
    case 25: r.s = st.Fonts(true); break;
    case 26: r.b = st.FullScreen(); break;
    case 27: r.s = vars.Cursor(); break;
    case 28: r.s = vars.SelStr(); break;
    case 29: r.i = vars.SelIndex(); break;
    case 30: r.f = kPi; break;
    case 31: r.b = st.CGDither(); break;
    case 32: r.f = 1.0L / 24; break;
    case 33: r.f = 1.0L / 1440; break;
    case 34: r.f = 1.0L / 86400; break;
    case 35: r.b = elem >= 0 && elem < 258 && st.KeyPush(elem); break;
    case 36: r.b = elem >= 0 && elem < 258 && st.KeyClick(elem); break;
    case 37: r.i = st.DisplayModeCount(); break;
    case 38: r.i = st.DisplayModeIndex(); break;
    case 39: r.s = st.Title(); break;
    case 40: r.b = st.SoundOn(); break;
    case 41: r.s = st.ActiveCompo(); break;
    case 42: r.b = elem >= 0 && elem < 258 && st.KeyRepeat(elem); break;
    case 43: r.i = st.HistoryMaxCount(); break;
    case 45: r.s = st.MidiPort(); break;
    case 46: {
      int32_t k = elem < 0 ? 0 : elem;
      r.s = k < st.MidiPortCount() ? st.MidiPortName(k) : std::string();
      break;
    }
    case 47: r.b = st.WheelDown(); break;
    case 48: r.b = st.WheelUp(); break;
    case 49: r.b = false; break;
    case 50: r.i = vars.CurrentDepth(); break;
    default: RaiseInternal();
  }
  return r;
}

static int32_t RawToInt(const Raw& r) {
  switch (r.kind) {
    case PT_INT: return r.i;
    case PT_FLOAT: return ParamFloatToInt(r.f);
    case PT_BOOL: return r.b ? 1 : 0;
    default: return ParamStrToInt(r.s);
  }
}
static Extended RawToFloat(const Raw& r) {
  switch (r.kind) {
    case PT_INT: return r.i;
    case PT_FLOAT: return r.f;
    case PT_BOOL: return r.b ? 1.0L : 0.0L;
    default: return ParamStrToFloat(r.s);
  }
}
// System variables read a string as a flag through the integer parser.
static bool RawToFlag(const Raw& r) {
  switch (r.kind) {
    case PT_INT: return r.i != 0;
    case PT_FLOAT: return r.f != 0;
    case PT_BOOL: return r.b;
    default: return ParamStrToInt(r.s) != 0;
  }
}
static std::string RawToStr(const Raw& r) {
  switch (r.kind) {
    case PT_INT: return ParamIntToStr(r.i);
    case PT_FLOAT: return ParamFloatToStr(r.f);
    case PT_BOOL: return ParamFlagToStr(r.b);
    default: return r.s;
  }
}

int32_t TParamSystem::ReadInt(int32_t i) const { return RawToInt(ReadSystem(*vars_, index_, i)); }
Extended TParamSystem::ReadFloat(int32_t i) const { return RawToFloat(ReadSystem(*vars_, index_, i)); }
bool TParamSystem::ReadFlag(int32_t i) const { return RawToFlag(ReadSystem(*vars_, index_, i)); }
std::string TParamSystem::ReadStr(int32_t i) const { return RawToStr(ReadSystem(*vars_, index_, i)); }

void TParamSystem::StoreInt(int32_t v) {
  ISystemState& st = vars_->SystemState();
  switch (index_) {
    case 5: st.SetMouseX(v); break;
    case 6: st.SetMouseY(v); break;
    case 7: vars_->SetTextDelay(v); break;
    case 29: vars_->SetSelIndex(v); break;
    case 38: st.SetDisplayModeIndex(v); break;
    case 43: st.SetHistoryMaxCount(v); break;
    default: break;
  }
}
void TParamSystem::StoreFloat(Extended) {}  // every float system variable is read-only
void TParamSystem::StoreFlag(bool v) {
  ISystemState& st = vars_->SystemState();
  switch (index_) {
    case 1: st.SetMouseClicked(0, v); break;
    case 2: st.SetMouseClicked(1, v); break;
    case 26: st.SetFullScreen(v); break;
    case 31: st.SetCGDither(v); break;
    case 40: st.SetSoundOn(v); break;
    default: break;
  }
}
void TParamSystem::StoreStr(const std::string& v) {
  ISystemState& st = vars_->SystemState();
  switch (index_) {
    case 27: vars_->SetCursor(v); break;
    case 28: vars_->SetSelStr(v); break;
    case 41: st.SetActiveCompo(v); break;
    case 45: st.SetMidiPort(v); break;
    default: break;
  }
}

bool TParamSystem::OwnFlag(int32_t i) const {
  if (i >= 0) CheckElement(i, false);
  return ReadFlag(i);
}
Extended TParamSystem::OwnFloat(int32_t i) const {
  if (i >= 0) CheckElement(i, false);
  return ReadFloat(i);
}
int32_t TParamSystem::OwnInt(int32_t i) const {
  if (i >= 0) CheckElement(i, false);
  return ReadInt(i);
}
std::string TParamSystem::OwnStr(int32_t i) const {
  if (i >= 0) CheckElement(i, false);
  return ReadStr(i);
}

// Stores convert to the variable's own kind first; a string that does not parse leaves an
// integer or float variable unchanged.
void TParamSystem::OwnSetFlag(bool b) {
  switch (OwnKind()) {
    case PT_INT: StoreInt(b ? 1 : 0); break;
    case PT_FLOAT: StoreFloat(b ? 1 : 0); break;
    case PT_BOOL: StoreFlag(b); break;
    default: StoreStr(ParamFlagToStr(b)); break;
  }
}
void TParamSystem::OwnSetFloat(Extended x) {
  switch (OwnKind()) {
    case PT_INT: StoreInt(ParamFloatToInt(x)); break;
    case PT_FLOAT: StoreFloat(x); break;
    case PT_BOOL: StoreFlag(x != 0); break;
    default: StoreStr(ParamFloatToStr(x)); break;
  }
}
void TParamSystem::OwnSetInt(int32_t i) {
  switch (OwnKind()) {
    case PT_INT: StoreInt(i); break;
    case PT_FLOAT: StoreFloat(i); break;
    case PT_BOOL: StoreFlag(i != 0); break;
    default: StoreStr(ParamIntToStr(i)); break;
  }
}
void TParamSystem::OwnSetStr(const std::string& s) {
  switch (OwnKind()) {
    case PT_INT: {
      int32_t v;
      if (ParamTryStrToInt(s, v)) StoreInt(v);
      break;
    }
    case PT_FLOAT: {
      Extended v;
      if (ParamTryStrToFloat(s, v)) StoreFloat(v);
      break;
    }
    case PT_BOOL: StoreFlag(ParamStrToInt(s) != 0); break;
    default: StoreStr(s); break;
  }
}

void TParamSystem::OwnSetIntAt(int32_t i, int32_t v) {
  CheckElement(i, true);
  OwnSetInt(v);
}
void TParamSystem::OwnSetFloatAt(int32_t i, Extended v) {
  CheckElement(i, true);
  OwnSetFloat(v);
}
void TParamSystem::OwnSetFlagAt(int32_t i, bool v) {
  CheckElement(i, true);
  OwnSetFlag(v);
}
void TParamSystem::OwnSetStrAt(int32_t i, const std::string& v) {
  CheckElement(i, true);
  OwnSetStr(v);
}
void TParamSystem::OwnFillInt(int32_t v) {
  if (OwnKind() == PT_INT) OwnSetInt(v);
}
void TParamSystem::OwnFillFloat(Extended x) {
  if (OwnKind() == PT_FLOAT) OwnSetFloat(x);
}
void TParamSystem::OwnFillFlag(bool b) {
  if (OwnKind() == PT_BOOL) OwnSetFlag(b);
}
void TParamSystem::OwnFillStr(const std::string& s) {
  if (OwnKind() == PT_STR) OwnSetStr(s);
}
void TParamSystem::OwnCopyElements(const TCustomParam&) { RaiseCopyMem(); }

// Written like a plain value of the current kind (used by the variable stack).
void TParamSystem::SaveToStream(TStream& s) const {
  if (Forwarding()) {
    if (TCustomParam* f = ForwardTarget()) {
      ForwardGuard g;
      f->SaveToStream(s);
      return;
    }
  }
  std::unique_ptr<TCustomParam> copy = CreateParam(Kind() == PT_NONE ? PT_INT : Kind());
  copy->ConvertFrom(*this);
  copy->SaveToStream(s);
}
void TParamSystem::LoadFromStream(TStream& s) {
  if (Forwarding()) {
    if (TCustomParam* f = ForwardTarget()) {
      ForwardGuard g;
      f->LoadFromStream(s);
      return;
    }
  }
  std::unique_ptr<TCustomParam> tmp = CreateParam(Kind() == PT_NONE ? PT_INT : Kind());
  tmp->LoadFromStream(s);
  if (Kind() != PT_NONE && tmp->Count() > 0) {
    switch (tmp->Kind()) {
      case PT_INT: SetInt(tmp->AsInt()); break;
      case PT_FLOAT: SetFloat(tmp->AsFloat()); break;
      case PT_BOOL: SetFlag(tmp->AsFlag()); break;
      default: SetStr(tmp->AsStr()); break;
    }
  }
}

void ISystemState::NotAvailable(const char* what) { throw Exception(std::string(what) + ": not available"); }

int32_t ISystemState::PCTickCount() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

void ISystemState::LocalTime(int32_t out[7]) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  out[0] = tm.tm_year + 1900;
  out[1] = tm.tm_mon + 1;
  out[2] = tm.tm_mday;
  out[3] = tm.tm_wday + 1;
  out[4] = tm.tm_hour;
  out[5] = tm.tm_min;
  out[6] = tm.tm_sec;
}

// ---------------------------------------------------------------------------------------------
// Items

std::unique_ptr<TCustomParam> CreateParam(uint8_t kind, TParamCollection* vars) {
  switch (kind) {
    case PT_NONE: {
      auto r = std::make_unique<TParamVar>();
      r->SetCollection(vars);
      return r;
    }
    case PT_INT: return std::make_unique<TParamInt>();
    case PT_FLOAT: return std::make_unique<TParamFloat>();
    case PT_BOOL: return std::make_unique<TParamFlag>();
    case PT_STR: return std::make_unique<TParamStr>();
    default: RaiseInternal();
  }
}

TParamCollectionItem::~TParamCollectionItem() {
  if (vars_ && indexed_) vars_->UnindexItem(this);
}

void TParamCollectionItem::SetName(const std::string& name) {
  bool bad = name.empty() || (name[0] >= '0' && name[0] <= '9');
  for (size_t i = 0; !bad && i < name.size(); ++i) {
    auto c = static_cast<uint8_t>(name[i]);
    if (IsSjisLeadByte(c) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == ' ') bad = true;
  }
  if (bad) throw Exception("\"" + name + "\"" + SJ("：変数名が不正です"));
  if (name == Name()) return;
  if (vars_ && indexed_) vars_->UnindexItem(this);
  THashCollectionItem::SetName(name);
  if (vars_ && Collection() == vars_) vars_->IndexItem(this);
}

void TParamCollectionItem::Touch() {
  if (vars_) vars_->Touch();
}

void TParamCollectionItem::CreateOfKind(uint8_t kind) {
  value_ = CreateParam(kind, vars_);
  Touch();
}

void TParamCollectionItem::SetValue(std::unique_ptr<TCustomParam> v) {
  value_ = std::move(v);
  Touch();
}

void TParamCollectionItem::SetOwnerDepth(int32_t d) {
  owner_depth_ = d;
  Touch();
}

void TParamCollectionItem::SetLocal(bool b) {
  local_ = b;
  Touch();
}

void TParamCollectionItem::SaveToStream(TStream& s) const {
  // A reference reports its target's kind; its own class is written so it loads back as one.
  vell::WriteByte(s, value_->IsReference() ? PT_NONE : Kind());
  vell::WriteString(s, Name());
  value_->SaveToStream(s);
  vell::WriteByte(s, status_ ? 1 : 0);
  vell::WriteByte(s, reserved_);
  vell::WriteInt(s, owner_depth_);
  vell::WriteByte(s, local_ ? 1 : 0);
}

void TParamCollectionItem::LoadFromStream(TStream& s) {
  SetName(vell::ReadString(s));
  value_->LoadFromStream(s);
  status_ = vell::ReadByte(s) != 0;
  reserved_ = vell::ReadByte(s);
  owner_depth_ = vell::ReadInt(s);
  local_ = vell::ReadByte(s) != 0;
  Touch();
}

// ---------------------------------------------------------------------------------------------
// Collection

uint64_t TParamCollection::NextGeneration() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

TParamCollection::TParamCollection() {
  for (int i = 0; i < kSystemVarCount; ++i) {
    TParamCollectionItem* item = Add(PT_INT);
    item->value_ = std::make_unique<TParamSystem>(this, i);
    item->system_ = true;
    item->SetName(kSystemVarNames[i]);
  }
}

TParamCollection::~TParamCollection() {
  for (int32_t i = 0; i < Count(); ++i) Item(i)->indexed_ = false;
  index_.clear();
  THashCollection::Clear();
}

void TParamCollection::IndexItem(TParamCollectionItem* item) {
  index_[AnsiLowerCase(item->Name())].push_back(item);
  item->indexed_ = true;
  Touch();
}

void TParamCollection::UnindexItem(TParamCollectionItem* item) {
  auto it = index_.find(AnsiLowerCase(item->Name()));
  if (it != index_.end()) {
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), item), v.end());
    if (v.empty()) index_.erase(it);
  }
  item->indexed_ = false;
  Touch();
}

TParamCollectionItem* TParamCollection::Add(uint8_t kind) {
  auto item = std::make_unique<TParamCollectionItem>();
  item->vars_ = this;
  item->value_ = CreateParam(kind, this);
  TParamCollectionItem* p = THashCollectionOf<TParamCollectionItem>::Add(std::move(item));
  IndexItem(p);
  return p;
}

const std::vector<TParamCollectionItem*>* TParamCollection::Chain(std::string_view name) const {
  thread_local std::string key;
  key.assign(name);
  AnsiLowerCaseInPlace(key);
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second;
}

// The chain holds the items newest first; the index keeps them in linking order, so it is
// walked backwards.
int32_t TParamCollection::FindByName(std::string_view name) const {
  const auto* chain = Chain(name);
  if (!chain) return -1;
  const TParamCollectionItem* found = nullptr;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    const TParamCollectionItem* p = *it;
    if (p->local_) {
      if (p->owner_depth_ == current_depth_) return p->Index();
    } else {
      found = p;
    }
  }
  return found ? found->Index() : -1;
}

TParamCollectionItem* TParamCollection::FindScoped(std::string_view name, bool local) const {
  const auto* chain = Chain(name);
  if (!chain) return nullptr;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    TParamCollectionItem* p = *it;
    if (local ? (p->local_ && p->owner_depth_ == current_depth_) : !p->local_) return p;
  }
  return nullptr;
}

std::unique_ptr<TCustomParam> TParamCollection::Snapshot(std::string_view name) const {
  TParamCollectionItem* item = Find(name);
  if (!item) return nullptr;
  uint8_t kind = item->Kind();
  if (kind < PT_INT || kind > PT_STR) throw Exception(std::string(name) + SJ(":不正な変数です"));
  std::unique_ptr<TCustomParam> copy = CreateParam(kind);
  copy->ConvertFrom(*item->Value());
  return copy;
}

void TParamCollection::Remove(TParamCollectionItem* item) {
  // The system variables keep their fixed positions for the collection's whole life.
  if (!item || item->Collection() != this || item->system_) return;
  if (item->indexed_) UnindexItem(item);
  Delete(item->Index());
  Touch();
}

void TParamCollection::DropLevel(int32_t depth) {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TParamCollectionItem* p = Item(i);
    if (!p->system_ && p->owner_depth_ == depth) Remove(p);
  }
}

void TParamCollection::FreeScenarioVars() {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TParamCollectionItem* p = Item(i);
    if (!p->system_ && !p->status_) Remove(p);
  }
}

void TParamCollection::Reset() {
  FreeScenarioVars();
  text_delay_ = 50;
  cursor_.clear();
}

void TParamCollection::SetCurrentDepth(int32_t d) {
  if (d == current_depth_) return;
  current_depth_ = d;
  Touch();
}

int32_t TParamCollection::LocalTimeField(int k) const {
  int32_t tick = state_->TickCount();
  if (!time_valid_ || tick != time_tick_) {
    state_->LocalTime(time_fields_);
    time_tick_ = tick;
    time_valid_ = true;
  }
  return (k >= 0 && k < 7) ? time_fields_[k] : 0;
}

// References are written after their targets: each pass walks the pending list from its last
// entry and skips references whose target is still pending. A pass that writes nothing (the
// target is not among the written variables) writes the rest as they are.
void TParamCollection::SaveItems(TStream& s, bool status) const {
  std::vector<TParamCollectionItem*> pending;
  for (int32_t i = 0; i < Count(); ++i) {
    TParamCollectionItem* p = Item(i);
    if (!p->system_ && p->status_ == status) pending.push_back(p);
  }
  WriteInt(s, static_cast<int32_t>(pending.size()));
  std::unordered_set<const TParamCollectionItem*> pending_set(pending.begin(), pending.end());
  while (!pending.empty()) {
    bool wrote = false;
    for (size_t k = pending.size(); k-- > 0;) {
      TParamCollectionItem* p = pending[k];
      auto* ref = dynamic_cast<TParamVar*>(p->Value());
      if (ref && ref->Target() && ref->Target() != p && pending_set.count(ref->Target())) continue;
      p->SaveToStream(s);
      pending_set.erase(p);
      pending.erase(pending.begin() + static_cast<long>(k));
      wrote = true;
    }
    if (!wrote) {
      for (size_t k = pending.size(); k-- > 0;) pending[k]->SaveToStream(s);
      pending.clear();
    }
  }
}

void TParamCollection::LoadItems(TStream& s) {
  int32_t n = ReadInt(s);
  if (!s.CountFits(n, 15)) throw EReadError(SJ("内部エラー"));
  const int32_t first = Count();
  struct Resolve {
    TParamCollection* c;
    int32_t first;
    ~Resolve() {
      for (int32_t i = first; i < c->Count(); ++i)
        if (TCustomParam* v = c->Item(i)->Value(); v && v->IsReference()) static_cast<TParamVar*>(v)->ResolvePending();
    }
  } resolve{this, first};
  for (int32_t i = 0; i < n; ++i) {
    uint8_t kind = ReadByte(s);
    if (kind > PT_STR) throw EReadError(SJ("内部エラー"));
    TParamCollectionItem* item = Add(kind);
    try {
      item->LoadFromStream(s);
    } catch (...) {
      Remove(item);
      throw;
    }
  }
}

void TParamCollection::SaveGame(TStream& s) const {
  SaveItems(s, false);
  WriteInt(s, text_delay_);
  WriteString(s, cursor_);
  WriteString(s, sel_str_);
  WriteInt(s, sel_index_);
  WriteString(s, temp_name_);
  WriteInt(s, static_cast<int32_t>(var_stack_.size()));
  for (const auto& m : var_stack_) s.WriteBuffer(m->Memory(), m->Size());
}

namespace {
// Reads one variable-stack entry (count, then kind, name and value each) and returns its bytes.
std::unique_ptr<TMemoryStream> ReadStackEntry(TStream& s) {
  int64_t start = s.Position();
  int32_t n = ReadInt(s);
  if (!s.CountFits(n, 12)) throw EReadError(SJ("内部エラー"));
  for (int32_t i = 0; i < n; ++i) {
    int32_t kind = ReadInt(s);
    if (kind < PT_INT || kind > PT_STR) throw EReadError(SJ("内部エラー"));
    ReadString(s);
    CreateParam(static_cast<uint8_t>(kind))->LoadFromStream(s);
  }
  int64_t end = s.Position();
  auto m = std::make_unique<TMemoryStream>();
  s.SetPosition(start);
  m->CopyFrom(s, end - start);
  s.SetPosition(end);
  return m;
}
}  // namespace

void TParamCollection::LoadGame(TStream& s, int32_t revision) {
  FreeScenarioVars();
  LoadItems(s);
  text_delay_ = ReadInt(s);
  cursor_ = ReadString(s);
  if (revision > 102) {
    sel_str_ = ReadString(s);
    sel_index_ = ReadInt(s);
  }
  if (revision >= 113 && revision <= 134) {
    int32_t pairs[6];
    for (int32_t& v : pairs) v = ReadInt(s);
    state_->LoadHistoryPairs(pairs);
  }
  if (revision > 120) temp_name_ = ReadString(s);
  var_stack_.clear();
  if (revision >= 139) {
    int32_t n = ReadInt(s);
    if (!s.CountFits(n, 4)) throw EReadError(SJ("内部エラー"));
    for (int32_t i = 0; i < n; ++i) var_stack_.push_back(ReadStackEntry(s));
  }
}

void TParamCollection::SaveStatus(TStream& s) const { SaveItems(s, true); }

void TParamCollection::LoadStatus(TStream& s) {
  // A status variable loaded twice replaces the older copy instead of hiding behind it.
  int32_t first_new = Count();
  LoadItems(s);
  for (int32_t i = first_new; i < Count(); ++i) {
    TParamCollectionItem* p = Item(i);
    for (int32_t j = 0; j < first_new; ++j) {
      TParamCollectionItem* old = Item(j);
      if (old->status_ && !old->system_ && old->local_ == p->local_ && AnsiSameText(old->Name(), p->Name())) {
        Remove(old);
        --first_new;
        --i;
        break;
      }
    }
  }
}

void TParamCollection::PushVar(const std::vector<std::string>& names) {
  std::vector<TParamCollectionItem*> found;
  for (const auto& n : names) {
    TParamCollectionItem* p = Find(n);
    // References are skipped like kind 0: their stream is not a plain value of the kind.
    if (p && !p->Value()->IsReference() && p->Kind() >= PT_INT && p->Kind() <= PT_STR) found.push_back(p);
  }
  auto m = std::make_unique<TMemoryStream>();
  WriteInt(*m, static_cast<int32_t>(found.size()));
  for (TParamCollectionItem* p : found) {
    WriteInt(*m, p->Kind());
    WriteString(*m, p->Name());
    p->Value()->SaveToStream(*m);
  }
  var_stack_.push_back(std::move(m));
}

void TParamCollection::PopVar() {
  if (var_stack_.empty()) return;
  std::unique_ptr<TMemoryStream> m = std::move(var_stack_.back());
  var_stack_.pop_back();
  m->SetPosition(0);
  int32_t n = ReadInt(*m);
  for (int32_t i = 0; i < n; ++i) {
    int32_t kind = ReadInt(*m);
    if (kind < PT_INT || kind > PT_STR) RaiseInternal();
    std::string name = ReadString(*m);
    TParamCollectionItem* p = Find(name);
    if (p && p->system_) {
      p->Value()->LoadFromStream(*m);
      continue;
    }
    if (p && p->Kind() != kind) {
      Remove(p);
      p = nullptr;
    }
    if (!p) {
      p = Add(static_cast<uint8_t>(kind));
      try {
        p->SetName(name);
      } catch (...) {
        Remove(p);
        throw;
      }
    }
    p->Value()->LoadFromStream(*m);
  }
}

void TParamCollection::DeclareStatus(const std::string& name, uint8_t kind, const std::string& initial) {
  if (Find(name)) return;
  TParamCollectionItem* p = Add(kind);
  try {
    p->SetName(name);
  } catch (...) {
    Remove(p);
    throw;
  }
  p->status_ = true;
  p->Value()->SetStr(initial);
}

TParamCollectionItem* TParamCollection::Declare(const std::string& name, uint8_t kind, uint8_t scope) {
  if (name.empty()) throw Exception(SJ("変数名がありません"));
  TParamCollectionItem* p = FindScoped(name, scope == PS_LOCAL);
  if (p) return p->status_ ? nullptr : p;
  p = Add(kind);
  try {
    p->SetName(name);
  } catch (...) {
    Remove(p);
    throw;
  }
  if (scope == PS_AUTO || scope == PS_LOCAL) p->SetOwnerDepth(current_depth_);
  if (scope == PS_LOCAL) p->SetLocal(true);
  if (scope == PS_STATUS) p->status_ = true;
  return p;
}

// ---------------------------------------------------------------------------------------------
// Dump

namespace {
void AppendEscaped(std::string& out, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<uint8_t>(s[i]);
    if (IsSjisLeadByte(c) && i + 1 < s.size()) {
      out += s[i];
      out += s[++i];
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r':
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      case '|': out += "\\|"; break;
      case '\\': out += "\\\\"; break;
      default: out += static_cast<char>(c);
    }
  }
}

const char* KindWord(uint8_t k) {
  switch (k) {
    case PT_INT: return "int";
    case PT_FLOAT: return "float";
    case PT_BOOL: return "flag";
    case PT_STR: return "str";
    default: return "ref";
  }
}
}  // namespace

std::string FormatParamValue(const TCustomParam& v) {
  std::string line;
  try {
    if (v.IsReference()) {
      if (static_cast<const TParamVar&>(v).Target()) AppendEscaped(line, v.AsStr());
    } else {
      const auto& sh = v.Shape();
      if (!sh.empty()) {
        line += '[';
        for (size_t k = 0; k < sh.size(); ++k) {
          if (k) line += ',';
          line += std::to_string(sh[k]);
        }
        line += ']';
      }
      int32_t n = v.Count();
      for (int32_t k = 0; k < n; ++k) {
        if (k) line += '|';
        AppendEscaped(line, v.StrAt(k));
      }
    }
  } catch (const Exception&) {
    // A reference that cannot be read prints what it could.
  }
  return SjisToUtf8(line);
}

const char* ParamKindWord(const TCustomParam& v) { return v.IsReference() ? "ref" : KindWord(v.Kind()); }

void DumpVariables(const TParamCollection& vars, std::string& out) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (int32_t i = 0; i < vars.Count(); ++i) {
    TParamCollectionItem* p = vars.Item(i);
    if (p->IsSystem() || !p->Value()) continue;
    std::string name;
    AppendEscaped(name, p->Name());
    name = SjisToUtf8(name);
    lines.emplace_back(name, name + "\t" + ParamKindWord(*p->Value()) + "\t" + FormatParamValue(*p->Value()));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& l : lines) {
    out += l.second;
    out += '\n';
  }
}

}  // namespace vell
