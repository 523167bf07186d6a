// Data tables: fields, records with their conversions, navigation, search, sort and the
// manager's operations. The tab-separated text and the stored form are in dbs_tsv.cpp.
#include "player/saved/dbs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/jconvert.h"
#include "player/core/trace.h"
#include "player/params/params.h"

namespace vell {

// ---------------------------------------------------------------- helpers

int32_t DBRoundToInt(Extended v) {
  // NaN gives 0, and so does any value whose rounded result falls outside int32; nothing
  // saturates. Examples: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, 3e9 gives 0.
  if (std::isnan(v)) return 0;
  Extended r = std::nearbyint(v);  // the default rounding: to nearest, halves to even
  if (r < static_cast<Extended>(std::numeric_limits<int32_t>::min()) ||
      r > static_cast<Extended>(std::numeric_limits<int32_t>::max()))
    return 0;
  return static_cast<int32_t>(r);
}

namespace {

// Upper-cases s into out, leaving the second byte of a double-byte character alone.
void UpperInto(std::string_view s, std::string& out) {
  out.assign(s.data(), s.size());
  for (size_t i = 0; i < out.size();) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // A lead byte skips its trail byte, so a trail byte in the 'a'..'z' range stays as it is. A
    // lead byte in the last position is treated as a single byte.
    if (IsLeadByte(c) && i + 1 < out.size()) {
      i += 2;
      continue;
    }
    if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
    ++i;
  }
}

// Substring search that only starts at character boundaries, so a match beginning on the trail
// byte of a double-byte character does not count. An empty sub matches anything, including empty
// s.
bool ContainsAtBoundary(std::string_view s, std::string_view sub) {
  if (sub.empty()) return true;
  if (sub.size() > s.size()) return false;
  const size_t last = s.size() - sub.size();
  for (size_t i = 0; i <= last;) {
    if (s[i] == sub[0] && std::memcmp(s.data() + i, sub.data(), sub.size()) == 0) return true;
    i += (IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  }
  return false;
}

// Little-endian, whatever the host's byte order; StoreI32 is its inverse.
int32_t LoadI32(const uint8_t* p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(u);
}

void StoreI32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(u >> (8 * k));
}

// The text of a string field: up to its terminator (or its end, in damaged data).
std::string_view CellText(const uint8_t* p, const TDBField& f) {
  if (f.Size <= 0) return {};  // a string of no bytes: a record of only such fields has no block
  const char* c = reinterpret_cast<const char*>(p);
  const void* z = std::memchr(c, 0, static_cast<size_t>(f.Size));
  return std::string_view(c, z ? static_cast<size_t>(static_cast<const char*>(z) - c) : static_cast<size_t>(f.Size));
}

// Reads a cell as kind by the conversion table.
void ReadCell(const uint8_t* rec, const TDBField& f, uint8_t kind, TDBValue& out) {
  // Conversions: an int reads as a float exactly and as a bool when non-zero. A float reads as an
  // int through DBRoundToInt. Text goes through the Param parsing and formatting functions.
  const uint8_t* p = rec + f.Offset;
  out.kind = kind;
  switch (f.Type) {
    case DB_INT: {
      int32_t v = LoadI32(p);
      if (kind == DB_INT) out.i = v;
      else if (kind == DB_FLOAT) out.f = v;
      else if (kind == DB_BOOL) out.b = v != 0;
      else out.s = ParamIntToStr(v);
      return;
    }
    case DB_FLOAT: {
      Extended v = BytesToExtended(p);
      if (kind == DB_INT) out.i = DBRoundToInt(v);
      else if (kind == DB_FLOAT) out.f = v;
      else if (kind == DB_BOOL) out.b = v != 0;
      else out.s = ParamFloatToStr(v);
      return;
    }
    case DB_BOOL: {
      bool v = *p != 0;
      if (kind == DB_INT) out.i = v ? 1 : 0;
      else if (kind == DB_FLOAT) out.f = v ? 1 : 0;
      else if (kind == DB_BOOL) out.b = v;
      else out.s = ParamFlagToStr(v);
      return;
    }
    default: {
      std::string_view v = CellText(p, f);
      if (kind == DB_INT) out.i = ParamStrToInt(v);
      else if (kind == DB_FLOAT) out.f = ParamStrToFloat(v);
      else if (kind == DB_BOOL) out.b = ParamStrToFlag(v);
      else out.s.assign(v.data(), v.size());
      return;
    }
  }
}

// Text longer than the field's length is cut at that byte count. The rest of the cell is
// zero-filled, so no bytes of a longer earlier value survive.
void StoreText(uint8_t* p, const TDBField& f, std::string_view v) {
  const size_t n = std::min(v.size(), static_cast<size_t>(f.Length()));
  std::memcpy(p, v.data(), n);
  std::memset(p + n, 0, static_cast<size_t>(f.Size) - n);
}

// Writes a value into a cell, converted into the field's type.
void WriteCell(uint8_t* rec, const TDBField& f, const TDBValue& v) {
  uint8_t* p = rec + f.Offset;
  switch (f.Type) {
    case DB_INT: {
      int32_t x = v.kind == DB_INT     ? v.i
                  : v.kind == DB_FLOAT ? DBRoundToInt(v.f)
                  : v.kind == DB_BOOL  ? (v.b ? 1 : 0)
                                       : ParamStrToInt(v.s);
      StoreI32(p, x);
      return;
    }
    case DB_FLOAT: {
      Extended x = v.kind == DB_INT     ? static_cast<Extended>(v.i)
                   : v.kind == DB_FLOAT ? v.f
                   : v.kind == DB_BOOL  ? (v.b ? 1 : 0)
                                        : ParamStrToFloat(v.s);
      ExtendedToBytes(x, p);
      return;
    }
    case DB_BOOL: {
      bool x = v.kind == DB_INT     ? v.i != 0
               : v.kind == DB_FLOAT ? v.f != 0
               : v.kind == DB_BOOL  ? v.b
                                    : ParamStrToFlag(v.s);
      *p = x ? 1 : 0;
      return;
    }
    default:
      if (v.kind == DB_INT) StoreText(p, f, ParamIntToStr(v.i));
      else if (v.kind == DB_FLOAT) StoreText(p, f, ParamFloatToStr(v.f));
      else if (v.kind == DB_BOOL) StoreText(p, f, ParamFlagToStr(v.b));
      else StoreText(p, f, v.s);
      return;
  }
}

}  // namespace

AnsiString DBUpper(const AnsiString& s) {
  std::string out;
  UpperInto(s, out);
  return out;
}

// Compares ASCII letters without case and double-byte characters byte for byte. "abc" and "ABC"
// are the same name. Lengths must be equal, since folding never changes length. It folds exactly
// as DBUpper does, so the linear and the indexed lookups in IndexOf agree.
bool DBSameName(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (IsLeadByte(x) && i + 1 < a.size()) {
      // A double-byte character: both bytes as they are.
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool DBContains(const AnsiString& s, const AnsiString& sub) { return ContainsAtBoundary(s, sub); }

// ---------------------------------------------------------------- field list

int64_t TDBFieldList::SizeOf(uint8_t type, int32_t length) {
  switch (type) {
    case DB_INT: return 4;
    case DB_FLOAT: return 10;
    case DB_BOOL: return 1;
    case DB_STR: return static_cast<int64_t>(length) + 1;
    default: return 0;
  }
}

int32_t TDBFieldList::IndexOf(const AnsiString& name) const {
  // With fewer than 8 fields a linear scan is used. Otherwise the upper-cased name is looked up in
  // index_, which AddSized and Delete keep in step at every size.
  if (fields_.size() < 8) {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (DBSameName(fields_[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
  }
  auto it = index_.find(DBUpper(name));
  return it == index_.end() ? -1 : it->second;
}

bool TDBFieldList::Add(const AnsiString& name, uint8_t type, int32_t length) {
  if (type < DB_INT || type > DB_STR || (type == DB_STR && length < 0)) return false;
  // The clamp to one past the maximum keeps the int32 cast from overflowing for a huge length, and
  // AddSized then rejects it. For example, length 2147483647 gives 2147483648, which is clamped.
  return AddSized(name, type, static_cast<int32_t>(std::min<int64_t>(SizeOf(type, length), kDBMaxRecordSize + 1)));
}

bool TDBFieldList::AddSized(const AnsiString& name, uint8_t type, int32_t size) {
  if (name.empty() || IndexOf(name) >= 0) return false;
  // Non-string types must have exactly their fixed size. Strings need at least one byte, for the
  // terminator. Any other type fails.
  if (type < DB_STR ? size != SizeOf(type, 0) : (type != DB_STR || size < 1)) return false;
  if (static_cast<int64_t>(record_size_) + size > kDBMaxRecordSize) return false;
  TDBField f;
  f.Name = name;
  f.Type = type;
  f.Size = size;
  f.Offset = record_size_;
  // Count() is read before push_back, so it is the new field's index.
  index_.emplace(DBUpper(name), Count());
  fields_.push_back(std::move(f));
  record_size_ += size;
  return true;
}

void TDBFieldList::Delete(int32_t index) {
  if (index < 0 || index >= Count()) return;
  fields_.erase(fields_.begin() + index);
  // Removing a field shifts every later one, so offsets and the name index are rebuilt from the
  // start.
  record_size_ = 0;
  index_.clear();
  for (auto& f : fields_) {
    f.Offset = record_size_;
    record_size_ += f.Size;
    index_.emplace(DBUpper(f.Name), static_cast<int32_t>(&f - fields_.data()));
  }
}

void TDBFieldList::Clear() {
  fields_.clear();
  index_.clear();
  record_size_ = 0;
}

// Same count and pairwise type, size and folded name. Offsets then agree too, since each is the
// sum of the sizes before it.
bool TDBFieldList::SameAs(const TDBFieldList& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const TDBField& a = fields_[i];
    const TDBField& b = other.fields_[i];
    if (a.Type != b.Type || a.Size != b.Size || !DBSameName(a.Name, b.Name)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- custom table

bool TDBCustomTable::Get(const AnsiString& field, uint8_t kind, TDBValue& out) const {
  // An unknown field (index -1) or no current record (RecNo -1) makes GetAt return false.
  return GetAt(RecNo(), Fields().IndexOf(field), kind, out);
}

bool TDBCustomTable::Set(const AnsiString& field, const TDBValue& value) {
  return SetAt(RecNo(), Fields().IndexOf(field), value);
}

// ---------------------------------------------------------------- table

bool TDBTable::SetRecNo(int32_t index) {
  // -1 is accepted and means no current record.
  if (index < -1 || index >= count_) return false;
  recno_ = index;
  return true;
}

bool TDBTable::AddField(const AnsiString& name, uint8_t type, int32_t length) {
  const int32_t old_size = fields_.RecordSize();
  // Checks that the existing records still fit at the new record size before anything changes. max
  // with 1 matches Append's rule for zero-size records.
  if (length >= 0 && !Fits(count_, std::max<int64_t>(1, old_size + TDBFieldList::SizeOf(type, length))))
    return false;
  if (!fields_.Add(name, type, length)) return false;
  const int32_t new_size = fields_.RecordSize();
  if (count_ > 0) {
    // Each old row is copied to the start of its larger slot. The new field's bytes are zero.
    std::vector<uint8_t> grown(static_cast<size_t>(count_) * new_size, 0);
    for (int32_t r = 0; r < count_; ++r)
      std::memcpy(grown.data() + static_cast<size_t>(r) * new_size, data_.data() + static_cast<size_t>(r) * old_size,
                  static_cast<size_t>(old_size));
    data_.swap(grown);
  }
  return true;
}

bool TDBTable::DeleteField(const AnsiString& name) {
  const int32_t index = fields_.IndexOf(name);
  if (index < 0) return false;
  const int32_t old_size = fields_.RecordSize();
  const TDBField f = fields_.Field(index);
  fields_.Delete(index);
  const int32_t new_size = fields_.RecordSize();
  // Each row is copied in two pieces around the removed cell. Example: a(4) b(10) c(1), old size
  // 15, deleting b at offset 4: 4 bytes are copied, then 1 byte from offset 14 to offset 4; the
  // new size is 5.
  std::vector<uint8_t> shrunk(static_cast<size_t>(count_) * new_size);
  for (int32_t r = 0; r < count_; ++r) {
    const uint8_t* from = data_.data() + static_cast<size_t>(r) * old_size;
    uint8_t* to = shrunk.data() + static_cast<size_t>(r) * new_size;
    std::memcpy(to, from, static_cast<size_t>(f.Offset));
    std::memcpy(to + f.Offset, from + f.Offset + f.Size, static_cast<size_t>(old_size - f.Offset - f.Size));
  }
  data_.swap(shrunk);
  return true;
}

bool TDBTable::First() {
  if (count_ == 0) return false;
  recno_ = 0;
  return true;
}

bool TDBTable::Last() {
  if (count_ == 0) return false;
  recno_ = count_ - 1;
  return true;
}

bool TDBTable::Next() {
  // Fails with no current record or at the last one; navigation never wraps.
  if (recno_ < 0 || recno_ + 1 >= count_) return false;
  ++recno_;
  return true;
}

bool TDBTable::Prior() {
  if (recno_ <= 0) return false;
  --recno_;
  return true;
}

bool TDBTable::Append() {
  const int32_t size = fields_.RecordSize();
  // The INT_MAX guard keeps count_ from overflowing. max(size, 1) still counts records of a
  // field-less table against the limit.
  if (count_ == std::numeric_limits<int32_t>::max() || !Fits(int64_t{count_} + 1, std::max(size, 1))) return false;
  data_.resize(data_.size() + static_cast<size_t>(size), 0);
  // The new record is zero-filled and becomes the current one.
  recno_ = count_++;
  return true;
}

bool TDBTable::DeleteCurrent() {
  if (recno_ < 0 || recno_ >= count_) return false;
  const size_t size = static_cast<size_t>(fields_.RecordSize());
  data_.erase(data_.begin() + static_cast<ptrdiff_t>(recno_ * size),
              data_.begin() + static_cast<ptrdiff_t>((recno_ + 1) * size));
  --count_;
  // Deleting the last record moves the cursor to the new last one; emptying the table sets it to
  // -1.
  if (recno_ >= count_) recno_ = count_ - 1;
  return true;
}

bool TDBTable::GetAt(int32_t record, int32_t field, uint8_t kind, TDBValue& out) const {
  if (record < 0 || record >= count_ || field < 0 || field >= fields_.Count()) return false;
  // Only GetAt checks the requested kind. SetAt passes any value kind to WriteCell, which stores
  // anything other than int, float or bool as text.
  if (kind < DB_INT || kind > DB_STR) return false;
  ReadCell(Record(record), fields_.Field(field), kind, out);
  return true;
}

bool TDBTable::SetAt(int32_t record, int32_t field, const TDBValue& value) {
  if (record < 0 || record >= count_ || field < 0 || field >= fields_.Count()) return false;
  WriteCell(RecordPtr(record), fields_.Field(field), value);
  return true;
}

namespace {

// One pair of a search: the field, and the value in its own kind (upper-cased text when the
// comparison ignores case).
struct TDBCond {
  const TDBField* field;
  TDBValue value;
};

}  // namespace

// Pairs beyond the shorter of the two lists are ignored. With no pairs, every record matches.
// Matches are collected in record order.
void TDBTable::Search(const std::vector<AnsiString>& fields, const std::vector<TDBValue>& values, bool ignore_case,
                      bool partial, std::vector<int32_t>& matches) const {
  matches.clear();
  const size_t n = std::min(fields.size(), values.size());
  std::vector<TDBCond> conds;
  conds.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t f = fields_.IndexOf(fields[i]);
    if (f < 0) return;  // a name that is not a field: no match at all
    TDBCond c{&fields_.Field(f), values[i]};
    if (c.value.kind < DB_INT || c.value.kind > DB_STR) c.value.kind = DB_STR;
    // The pattern is upper-cased once here; each cell's text is upper-cased per record below.
    if (c.value.kind == DB_STR && ignore_case) c.value.s = DBUpper(c.value.s);
    conds.push_back(std::move(c));
  }
  TDBValue cell;
  std::string upper;
  for (int32_t r = 0; r < count_; ++r) {
    const uint8_t* rec = Record(r);
    bool ok = true;
    for (const TDBCond& c : conds) {
      const uint8_t kind = c.value.kind;
      if (kind == DB_STR) {
        std::string_view text;
        if (c.field->Type == DB_STR) {
          text = CellText(rec + c.field->Offset, *c.field);
        } else {
          ReadCell(rec, *c.field, DB_STR, cell);
          text = cell.s;
        }
        if (ignore_case) {
          UpperInto(text, upper);
          text = upper;
        }
        // partial: the pattern may appear anywhere at a character boundary, so "AB" matches
        // "xABy". Otherwise the whole text must be equal.
        ok = partial ? ContainsAtBoundary(text, c.value.s) : text == c.value.s;
      } else {
        ReadCell(rec, *c.field, kind, cell);
        // Non-text values are compared after converting the cell to the value's kind, with exact
        // equality. A NaN float never matches.
        ok = kind == DB_INT ? cell.i == c.value.i : kind == DB_FLOAT ? cell.f == c.value.f : cell.b == c.value.b;
      }
      if (!ok) break;
    }
    if (ok) matches.push_back(r);
  }
}

void TDBTable::ClearRecords() {
  data_.clear();
  // shrink_to_fit releases the memory as well as the contents. The field list is kept.
  data_.shrink_to_fit();
  count_ = 0;
  recno_ = -1;
}

void TDBTable::ClearAll() {
  ClearRecords();
  fields_.Clear();
}

namespace {

struct TSortKey {
  const TDBField* field;
  bool descending;
  // Each record's leading part of the key as an unsigned number whose order is the key's order
  // (reversed for descending keys); equal leading parts of strings and floats are compared in
  // full.
  std::vector<uint64_t> lead;
  bool full = false;
};

// Maps the double's bits to an unsigned key with the same order. Positives get the sign bit set,
// and negatives are inverted. So 1.0 gives 0xBFF0000000000000 and -1.0 gives 0x400FFFFFFFFFFFFF.
// Converting to double can merge distinct values, which the full comparison then separates.
uint64_t FloatLead(Extended v) {
  if (std::isnan(v)) return 0;  // NaN (only in damaged data) before every number, so the order stays total
  const double d = static_cast<double>(v);
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

// Floats: NaN before everything, then numeric order. Strings: unsigned byte order over the common
// length, then the shorter string first.
int CompareFull(const TDBField& f, const uint8_t* a, const uint8_t* b) {
  if (f.Type == DB_FLOAT) {
    const Extended x = BytesToExtended(a + f.Offset), y = BytesToExtended(b + f.Offset);
    const bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn) return xn == yn ? 0 : (xn ? -1 : 1);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  const std::string_view x = CellText(a + f.Offset, f), y = CellText(b + f.Offset, f);
  const int m = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
  return m != 0 ? (m < 0 ? -1 : 1) : (x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0));
}

}  // namespace

// Names that are not fields are skipped. With no usable key, or fewer than two records, it
// succeeds without changing anything.
bool TDBTable::Sort(const std::vector<AnsiString>& fields, const std::vector<bool>& descending) {
  std::vector<TSortKey> keys;
  const size_t n = std::min(fields.size(), descending.size());
  for (size_t i = 0; i < n; ++i) {
    const int32_t f = fields_.IndexOf(fields[i]);
    if (f >= 0) keys.push_back({&fields_.Field(f), descending[i], {}, false});
  }
  if (keys.empty() || count_ < 2) return true;
  const size_t count = static_cast<size_t>(count_);
  for (TSortKey& k : keys) {
    const TDBField& f = *k.field;
    k.lead.resize(count);
    // Floats, and strings that may be longer than eight bytes, can tie on the lead while
    // differing. String fields of at most 8 bytes fit whole into the lead.
    k.full = f.Type == DB_FLOAT || (f.Type == DB_STR && f.Size > 8);
    for (size_t r = 0; r < count; ++r) {
      const uint8_t* p = Record(static_cast<int32_t>(r)) + f.Offset;
      uint64_t v = 0;
      if (f.Type == DB_INT) {
        // Adding 2^31 maps -2^31..2^31-1 onto 0..2^32-1 in the same order: -1 becomes 0x7FFFFFFF
        // and 0 becomes 0x80000000.
        v = static_cast<uint64_t>(static_cast<int64_t>(LoadI32(p)) + (int64_t{1} << 31));
      } else if (f.Type == DB_BOOL) {
        v = *p;
      } else if (f.Type == DB_FLOAT) {
        v = FloatLead(BytesToExtended(p));
      } else {
        // The first eight bytes, big-endian; the terminator and what follows it count as zero.
        const std::string_view text = CellText(p, f);
        // "AB" gives 0x4142000000000000. The zero padding sorts a prefix before any longer string
        // that extends it.
        for (size_t b = 0; b < 8; ++b) v = v << 8 | (b < text.size() ? static_cast<uint8_t>(text[b]) : 0);
      }
      // Inverting reverses the order for descending keys. The full comparison in less flips its
      // sign separately.
      k.lead[r] = k.descending ? ~v : v;
    }
  }
  const TSortKey* keys_begin = keys.data();
  const TSortKey* keys_end = keys.data() + keys.size();
  // Keys are compared in the order given, first by lead and then, if needed, in full. Records
  // equal on every key compare false. std::sort is not stable, so equal records may end up in any
  // order.
  auto less = [&](uint32_t a, uint32_t b) {
    for (const TSortKey* k = keys_begin; k != keys_end; ++k) {
      const uint64_t x = k->lead[a], y = k->lead[b];
      if (x != y) return x < y;
      if (k->full) {
        int c = CompareFull(*k->field, Record(static_cast<int32_t>(a)), Record(static_cast<int32_t>(b)));
        if (c != 0) return k->descending ? c > 0 : c < 0;
      }
    }
    return false;
  };
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  // Only indices are sorted, then the rows are copied once into place. recno_ is not touched, so
  // afterwards it may refer to a different record.
  std::sort(order.begin(), order.end(), less);
  const size_t size = static_cast<size_t>(fields_.RecordSize());
  std::vector<uint8_t> sorted(data_.size());
  for (size_t i = 0; i < count; ++i) std::memcpy(sorted.data() + i * size, data_.data() + order[i] * size, size);
  data_.swap(sorted);
  return true;
}

void TDBTable::CopyFieldsFrom(const TDBTable& other) {
  // Records are dropped first, because rows laid out for the old fields would not match the new
  // ones.
  ClearRecords();
  fields_ = other.fields_;
}

bool TDBTable::AppendFrom(const TDBTable& other, int32_t record) {
  const int32_t size = fields_.RecordSize();
  if (other.fields_.RecordSize() != size || record < 0 || record >= other.count_) return false;
  // Append resizes data_, which can move its storage. The source row is copied out first so its
  // pointer is never read after the resize.
  if (&other == this) {
    std::vector<uint8_t> copy(Record(record), Record(record) + size);
    if (!Append()) return false;
    std::memcpy(RecordPtr(recno_), copy.data(), copy.size());
    return true;
  }
  if (!Append()) return false;
  std::memcpy(RecordPtr(recno_), other.Record(record), static_cast<size_t>(size));
  return true;
}

// ---------------------------------------------------------------- manager

TDBManager::TDBManager() {
  if (Trace().Active()) Trace().Write("TDBManager.Create");
}

TDBManager::~TDBManager() = default;

TDBTable* TDBManager::Table(int32_t i) const {
  return i >= 0 && i < Count() ? tables_[static_cast<size_t>(i)].get() : nullptr;
}

int32_t TDBManager::IndexOf(const AnsiString& name) const {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (DBSameName(tables_[i]->Name, name)) return static_cast<int32_t>(i);
  return -1;
}

// An existing table only becomes active. Status 0 empties its records but keeps its fields and its
// own Status. A new table's Status is stored as 0 or 1.
bool TDBManager::CreateTable(const AnsiString& name, uint8_t status) {
  if (name.empty()) return false;
  const int32_t i = IndexOf(name);
  if (i >= 0) {
    active_ = i;
    if (status == 0) tables_[static_cast<size_t>(i)]->ClearRecords();
    return true;
  }
  auto t = std::make_unique<TDBTable>(limit_);
  t->Name = name;
  t->Status = status != 0 ? 1 : 0;
  tables_.push_back(std::move(t));
  active_ = Count() - 1;
  return true;
}

bool TDBManager::DeleteTable(const AnsiString& name) {
  const int32_t i = IndexOf(name);
  if (i < 0) return false;
  // The active table is remembered by name because the erase shifts indices. If it was the deleted
  // one, IndexOf yields -1.
  const AnsiString active = Active() ? Active()->Name : AnsiString();
  tables_.erase(tables_.begin() + i);
  active_ = active.empty() ? -1 : IndexOf(active);
  return true;
}

bool TDBManager::SetActive(const AnsiString& name) {
  const int32_t i = IndexOf(name);
  if (i < 0) return false;
  active_ = i;
  return true;
}

bool TDBManager::Locate(const std::vector<AnsiString>& fields, const std::vector<TDBValue>& values, bool ignore_case,
                        bool partial) {
  TDBTable* t = Active();
  if (!t) return false;
  std::vector<int32_t> matches;
  t->Search(fields, values, ignore_case, partial, matches);
  if (matches.empty()) return false;
  // The first match in record order becomes the current record.
  return t->SetRecNo(matches.front());
}

bool TDBManager::DirectGet(const AnsiString& table, const std::vector<AnsiString>& fields,
                           const std::vector<TDBValue>& values, bool ignore_case, bool partial,
                           const AnsiString& field, uint8_t kind, TDBValue& out) const {
  const TDBTable* t = Find(table);
  if (!t) return false;
  std::vector<int32_t> matches;
  t->Search(fields, values, ignore_case, partial, matches);
  // Reads the first match without moving the table's current record; DirectSet below works the
  // same way.
  return !matches.empty() && t->GetAt(matches.front(), t->Fields().IndexOf(field), kind, out);
}

bool TDBManager::DirectSet(const AnsiString& table, const std::vector<AnsiString>& fields,
                           const std::vector<TDBValue>& values, bool ignore_case, bool partial,
                           const AnsiString& field, const TDBValue& value) {
  TDBTable* t = Find(table);
  if (!t) return false;
  std::vector<int32_t> matches;
  t->Search(fields, values, ignore_case, partial, matches);
  return !matches.empty() && t->SetAt(matches.front(), t->Fields().IndexOf(field), value);
}

bool TDBManager::CopyTable(const AnsiString& target, const std::vector<AnsiString>& fields,
                           const std::vector<TDBValue>& values, bool ignore_case, bool partial) {
  TDBTable* from = Active();
  // Copying onto the active table itself is refused, since CopyFieldsFrom would clear it. A newly
  // created target does not become active.
  if (!from || target.empty() || DBSameName(target, from->Name)) return false;
  TDBTable* to = Find(target);
  if (!to) {
    auto t = std::make_unique<TDBTable>(limit_);
    t->Name = target;
    tables_.push_back(std::move(t));
    to = tables_.back().get();
  }
  std::vector<int32_t> matches;
  // Matches are found before the target is rebuilt. An AppendFrom failure, such as the size limit,
  // returns false and leaves the records already appended.
  from->Search(fields, values, ignore_case, partial, matches);
  to->CopyFieldsFrom(*from);
  for (int32_t r : matches)
    if (!to->AppendFrom(*from, r)) return false;
  return true;
}

bool TDBManager::InsertTable(const AnsiString& source, const std::vector<AnsiString>& fields,
                             const std::vector<TDBValue>& values, bool ignore_case, bool partial) {
  TDBTable* to = Active();
  TDBTable* from = Find(source);
  // The source may be the active table itself; AppendFrom then copies each matched row safely.
  if (!to || !from || !from->Fields().SameAs(to->Fields())) return false;
  std::vector<int32_t> matches;
  from->Search(fields, values, ignore_case, partial, matches);
  for (int32_t r : matches)
    if (!to->AppendFrom(*from, r)) return false;
  return true;
}

bool TDBManager::CopyRecord(const AnsiString& target) {
  TDBTable* from = Active();
  TDBTable* to = Find(target);
  if (!from || !to || from->RecNo() < 0 || !from->Fields().SameAs(to->Fields())) return false;
  // The copy is appended to the target and becomes the target's current record.
  return to->AppendFrom(*from, from->RecNo());
}

bool TDBManager::LoadTsvFile(const AnsiString& file) {
  TDBTable* t = Active();
  if (!t || !Reader) return false;
  std::string text;
  // An unreadable or empty file fails without touching the table.
  if (!Reader(file, text) || text.empty()) return false;
  return t->LoadTsv(text);
}

void TDBManager::Reset() {
  // Only tables with a non-zero Status survive a reset, and no table is left active.
  tables_.erase(std::remove_if(tables_.begin(), tables_.end(), [](const auto& t) { return t->Status == 0; }),
                tables_.end());
  active_ = -1;
}

void TDBManager::Clear() {
  tables_.clear();
  active_ = -1;
}

}  // namespace vell
