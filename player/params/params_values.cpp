// The value kinds: conversions between them, the scalar and array values, references and the
// values that forward to another (the system variables, @Temp, @Result).
#include "player/params/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/vellbase.h"
#include "player/params/params_internal.h"

namespace vell {

// ---------------------------------------------------------------------------------------------
// Conversions

std::string ParamIntToStr(int32_t v) {
  // 16 bytes hold the longest result, "-2147483648": 11 characters plus the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

// Gives 15 significant digits (one before the point and 14 after in %e form), then drops trailing
// zeros. NaN, the infinities and zero have fixed texts.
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
  // atoi reads the exponent's sign, so "e-03" gives -3.
  int exp = std::atoi(s.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  // Exponent form is used from 1E15 up and below 1E-4. 1e20 gives "1E20" (no plus sign), and
  // 0.00001 gives "1E-5".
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
    // 1234.5 has digits "12345" and exponent 3, so int_len is 4, giving "1234.5". 1e3 has digits
    // "1" and is padded to "1000".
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
    // 0.001 has exponent -3, so two zeros go between "0." and the digits, giving "0.001".
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

// Leading spaces are skipped, but a trailing space or any other character fails. An optional sign
// comes first. A "$" starts hexadecimal, whose 32-bit pattern wraps to signed: "$FFFFFFFF" gives
// -1, and "-$1" gives -1. An empty string or a lone sign fails.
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
      // Stops once the value passes 32 bits, so nine or more significant hex digits fail.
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
    // Stops as soon as the magnitude passes 2147483648, so a long digit string never overflows the
    // 64-bit accumulator.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  // A magnitude of 2147483648 passes the loop but is accepted only with a minus sign:
  // "-2147483648" parses and "2147483648" fails.
  if (v > 2147483647LL || v < -2147483648LL) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Spaces are trimmed at both ends. The form is checked by hand before strtold runs: at least one
// mantissa digit (".5" and "5." pass, "." fails), and an exponent must have digits ("1e" fails). A
// value that overflows to infinity, such as "1e99999", fails.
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

// Parse failure gives 0, the same as a stored "0".
int32_t ParamStrToInt(std::string_view s) {
  int32_t v = 0;
  return ParamTryStrToInt(s, v) ? v : 0;
}

Extended ParamStrToFloat(std::string_view s) {
  Extended v = 0;
  return ParamTryStrToFloat(s, v) ? v : 0.0L;
}

// NaN or a magnitude of 2^63 or more gives 0. Otherwise the value truncates toward zero and keeps
// its low 32 bits: -1.5 gives -1, and 4294967297.9 gives 4294967297, which wraps to 1.
int32_t ParamFloatToInt(Extended v) {
  if (std::isnan(v) || !(std::fabs(v) < 9223372036854775808.0L)) return 0;
  auto w = static_cast<int64_t>(v);  // truncates toward zero
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(w)));
}

// Any kind other than the four value kinds gives an empty label.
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

// The message lists every requested size joined with commas, for example 3,0,4.
void RaiseParamShapeError(const std::vector<int64_t>& sizes) {
  std::string joined;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i) joined += ',';
    joined += std::to_string(sizes[i]);
  }
  throw Exception(SJ("配列の要素数[") + joined + SJ("]が不正です"));
}

namespace {
void CheckCount(int64_t n) {
  if (n < 0 || n > kMaxParamElements) RaiseParamShapeError({n});
}

// Rejects a count above kMaxParamElements, or one the stream cannot hold at min_bytes_each bytes
// per element. This check runs before any vector is sized from the count.
void CheckLoadCount(TStream& s, int32_t count, int64_t min_bytes_each) {
  if (count > kMaxParamElements || !s.CountFits(count, min_bytes_each))
    throw EReadError(SJ("配列の要素数[") + std::to_string(count) + SJ("]が不正です"));
}


// Case-insensitive (ASCII letters, DBCS-aware) lowering for IndexOfStr.
bool MatchStr(const std::string& elem, const std::string& s, bool case_sensitive, bool partial) {
  // The case-sensitive partial match is a plain substring search; the whole-text match is exact
  // equality.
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
  // A scalar has no shape yet counts as one dimension.
  const auto& sh = Shape();
  return sh.empty() ? 1 : static_cast<int32_t>(sh.size());
}

// An index outside the shape, and any index on a scalar, reports size 1.
int32_t TCustomParam::DimSize(int32_t k) const {
  const auto& sh = Shape();
  if (k < 0 || k >= static_cast<int32_t>(sh.size())) return 1;
  return sh[static_cast<size_t>(k)];
}

// Sizes [3,4] give 12 elements. Any size of 0 or less, or a running product over
// kMaxParamElements, raises with all the sizes listed. Multiplication stops once the shape is bad,
// so the product cannot overflow. The count is set before shape_, so a failing SetCount leaves the
// old shape.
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

// The base versions of Fill do nothing; the array kinds override the one matching their element
// type.
void TCustomParam::FillInt(int32_t) {}
void TCustomParam::FillFloat(Extended) {}
void TCustomParam::FillFlag(bool) {}
void TCustomParam::FillStr(const std::string&) {}
void TCustomParam::CopyElements(const TCustomParam&) { RaiseCopyMem(); }

void TCustomParam::SaveToStream(TStream& s) const { SaveShape(s); }
void TCustomParam::LoadFromStream(TStream& s) { LoadShape(s); }
void TCustomParam::MakeScalar() {}

// A linear search through StrAt, so every kind is compared by its text form. The first match wins,
// and -1 means none.
int32_t TCustomParam::IndexOfStr(const std::string& s, bool case_sensitive, bool partial) const {
  int32_t n = Count();
  for (int32_t i = 0; i < n; ++i)
    if (MatchStr(StrAt(i), s, case_sensitive, partial)) return i;
  return -1;
}

// Takes other's layout first: a scalar source makes this scalar with the same count, and a shaped
// source gives the same shape. Elements are then converted through this value's kind. Capping at
// Count() means a setter that keeps fewer elements is never written past its end.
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

// Writes the number of dimensions, then each size. A scalar writes just 0.
void TCustomParam::SaveShape(TStream& s) const {
  const auto& sh = Shape();
  WriteInt(s, static_cast<int32_t>(sh.size()));
  for (int32_t d : sh) WriteInt(s, d);
}

// The dimension count is checked against the stream before allocating. The sizes themselves are
// checked later by TParamArray::LoadFromStream.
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
  // The count is checked before resizing. New elements are value-initialised, so they start as 0,
  // false or an empty string.
  CheckCount(n);
  items_.resize(static_cast<size_t>(n));
}

// Copies shape and items only from an array of exactly this kind, reached through references. Any
// other kind is ignored without error, and assigning to itself does nothing.
template <class T, uint8_t K>
void TParamArray<T, K>::Assign(const TCustomParam& other) {
  auto* o = dynamic_cast<const TParamArray<T, K>*>(Unwrap(&other));
  if (!o || o == this) return;
  shape_ = o->shape_;
  items_ = o->items_;
}

// Unlike Assign, a kind that does not match raises.
template <class T, uint8_t K>
void TParamArray<T, K>::CopyElements(const TCustomParam& other) {
  auto* o = dynamic_cast<const TParamArray<T, K>*>(Unwrap(&other));
  if (!o) RaiseCopyMem();
  if (o == this) return;
  shape_ = o->shape_;
  items_ = o->items_;
}

// Keeps only element 0. An array that is already scalar is left as it is, even when empty.
template <class T, uint8_t K>
void TParamArray<T, K>::MakeScalar() {
  if (shape_.empty()) return;
  shape_.clear();
  items_.resize(1);
}

// The layout is shape, element count, then the elements: a flag takes one byte (0 or 1) and a
// float is written as an extended value.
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
  // These are minimum bytes per stored element, used so that CheckLoadCount rejects counts the
  // stream cannot hold. Strings assume 4 bytes each.
  constexpr int64_t each = K == PT_INT ? 4 : K == PT_FLOAT ? 10 : K == PT_BOOL ? 1 : 4;
  CheckLoadCount(s, c, each);
  // Elements go into a separate vector, so items_ is replaced only after every element has been
  // read.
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
    // The limit test comes before the multiply, so the product stays within int64. -2 never equals
    // a count, so a bad size always drops the shape. Shape [2,3] with 6 elements is kept; with 5
    // elements it is dropped, leaving 5 unshaped elements.
    if (d <= 0 || product > kMaxParamElements) {
      product = -2;
      break;
    }
    product *= d;
  }
  if (!shape_.empty() && product != c) shape_.clear();
  items_ = std::move(v);
}

// Explicit instantiations let other files use these members, whose definitions live only here.
template class TParamArray<int32_t, PT_INT>;
template class TParamArray<Extended, PT_FLOAT>;
template class TParamArray<uint8_t, PT_BOOL>;
template class TParamArray<std::string, PT_STR>;

// Each Fill sets every element whatever the shape.
void TParamInt::FillInt(int32_t v) { std::fill(items_.begin(), items_.end(), v); }
void TParamFloat::FillFloat(Extended x) { std::fill(items_.begin(), items_.end(), x); }
void TParamFlag::FillFlag(bool b) { std::fill(items_.begin(), items_.end(), b ? 1 : 0); }
void TParamStr::FillStr(const std::string& s) { std::fill(items_.begin(), items_.end(), s); }

// Compares the stored strings directly, with no conversion through StrAt.
int32_t TParamStr::IndexOfStr(const std::string& s, bool case_sensitive, bool partial) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (MatchStr(items_[i], s, case_sensitive, partial)) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TParamVar

void TParamVar::BindWhole(TParamCollectionItem* target) {
  // If the target's value is itself a reference, this one takes that reference's element index and
  // becomes an element reference.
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

// An unbound reference forwards to nothing.
TCustomParam* TParamVar::ForwardTarget() const { return target_ ? target_->Value() : nullptr; }

// The shared empty shape returned by reference when there is no target shape to return.
static const std::vector<int32_t> kNoShape;

// ---------------------------------------------------------------- forwarding values

TCustomParam* TForwardingParam::Target(bool& own) const {
  // On the own path, BeforeOwn runs first and no target is returned. On the forwarding path the
  // target may still be null, which the routing macros answer with their none value.
  own = !Forwarding();
  if (own) {
    BeforeOwn();
    return nullptr;
  }
  return ForwardTarget();
}

// The defaults for a forwarding value that reads on its own path.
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
// The void variant: on the own path it runs own_, and when forwarding to nothing it returns
// without doing anything.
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

// A value forwarding to nothing reports one element.
int32_t TForwardingParam::Count() const { VELL_ROUTE(OwnCount(), 1, t->Count()) }
void TForwardingParam::SetCount(int32_t n) { VELL_ROUTE_VOID(OwnSetCount(n), t->SetCount(n)) }
uint8_t TForwardingParam::Kind() const { VELL_ROUTE(OwnKind(), PT_NONE, t->Kind()) }
bool TForwardingParam::AsFlag() const {
  // A forward bound to a single element reads that element of the target rather than the target's
  // whole value.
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
// On its own path, and when forwarding to nothing, the value is one-dimensional with size 1.
int32_t TForwardingParam::DimCount() const { VELL_ROUTE(1, 1, t->DimCount()) }
int32_t TForwardingParam::DimSize(int32_t k) const { VELL_ROUTE(1, 1, t->DimSize(k)) }
// On the own path, Assign, SetShape and MakeScalar do nothing.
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
  // The 0 is the empty shape that LoadShape expects at the start of every stored value.
  WriteInt(s, 0);  // a reference has no shape of its own
  WriteString(s, name_);
  // An unbound reference stores an empty target name.
  WriteString(s, target_ ? target_->Name() : std::string());
  WriteByte(s, reserved_);
  WriteInt(s, index_);
}

void TParamVar::LoadFromStream(TStream& s) {
  // LoadShape reads the 0 that SaveToStream wrote, and any shape read is dropped.
  LoadShape(s);
  shape_.clear();
  name_ = ReadString(s);
  std::string target = ReadString(s);
  reserved_ = ReadByte(s);
  int32_t index = ReadInt(s);
  // The target is looked up now. If it is not yet in the collection, its name stays in
  // pending_target_ for ResolvePending. A target whose value is this reference is treated as
  // absent.
  TParamCollectionItem* item = (vars_ && !target.empty()) ? vars_->Find(target) : nullptr;
  if (item && item->Value() == this) item = nullptr;
  BindElement(item, index);
  // The stored index is kept even when nothing was bound, so a later ResolvePending binds with it.
  index_ = index;
  pending_target_ = item ? std::string() : target;
}

// Runs at most once per load: pending_target_ is cleared whether or not the name is found, and a
// found item whose value is this reference is still not bound. LoadItems calls this for its newly
// loaded references after all of them are read.
void TParamVar::ResolvePending() {
  if (pending_target_.empty() || target_ || !vars_) return;
  TParamCollectionItem* item = vars_->Find(pending_target_);
  if (item && item->Value() != this) BindElement(item, index_);
  pending_target_.clear();
}

}  // namespace vell
