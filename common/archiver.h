// One description per stored record. A record's transfer function
//
//   template <class A> void Transfer(A& a, TRecord& r) {
//     a.Str(r.name);
//     a.I32(r.delay);
//     a.U8(r.paused, /*since=*/104);   // present from revision 104 on
//   }
//
// names each stored field once, in stored order, and the same lines then read (TArchiveReader),
// write (TArchiveWriter), pass over (TArchiveSkipper: counts bytes, allocates nothing) and
// print (TArchivePrinter, the tools' dumps). A field gated on [since, until) is only stored by
// revisions in that range; a reader leaves the field as it was when the revision lacks it.
// Every count and size goes through Count, which compares it with the bytes left before
// anything is allocated for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"

namespace vell {

// What every archiver shares: the stream and the revision the record is stored in.
class TArchiver {
 public:
  TArchiver(TStream& s, int32_t revision) : s_(s), revision_(revision) {}
  int32_t Revision() const { return revision_; }
  // True when a field gated on [since, until) is stored by this revision (until 0: no end).
  bool Has(int32_t since, int32_t until = 0) const {
    return revision_ >= since && (until == 0 || revision_ < until);
  }
  TStream& Stream() { return s_; }

 protected:
  // A count of entries of at least min_bytes each read from the stream, checked against the
  // bytes left; raises EReadError with error ("Stream read error" when empty) when they
  // cannot fit.
  // before: bytes stored between the count and its entries.
  int32_t ReadCount(int64_t min_bytes, const char* error, int64_t before = 0) {
    const int32_t n = ReadInt(s_);
    const int64_t left = s_.Left() - before;
    if (left < 0) throw EReadError("Stream read error");
    if (n < 0 || (n > 0 && min_bytes > 0 && n > left / min_bytes))
      throw EReadError(error && *error ? error : "Stream read error");
    return n;
  }

  TStream& s_;
  int32_t revision_;
};

class TArchiveReader : public TArchiver {
 public:
  static constexpr bool kLoading = true;
  static constexpr bool kSaving = false;
  using TArchiver::TArchiver;

  void I32(int32_t& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) v = ReadInt(s_);
  }
  void I64(int64_t& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) v = ReadInt64(s_);
  }
  void U8(uint8_t& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) v = ReadByte(s_);
  }
  // One byte, any non-zero value true.
  void Bool(bool& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) v = ReadByte(s_) != 0;
  }
  void Str(std::string& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) v = ReadString(s_);
  }
  // n bytes as they are (a 10-byte real, a tag).
  void Raw(uint8_t* p, int64_t n) { s_.ReadBuffer(p, n); }
  // The stored count (n is what a writer stores) of entries of at least min_bytes each, which
  // follow after `before` other bytes; error names the failure of a count that cannot fit.
  int32_t Count(int32_t n, int64_t min_bytes, const char* error = nullptr, int64_t before = 0) {
    (void)n;
    return ReadCount(min_bytes, error, before);
  }
  // A block of n bytes kept as they are (n checked against the bytes left first).
  void Block(std::string& v, int64_t n) {
    if (!s_.CountFits(n)) throw EReadError("Stream read error");
    v.assign(static_cast<size_t>(n), '\0');
    s_.ReadBuffer(v.data(), n);
  }
  // A counted list of elements, each of at least min_bytes, each transferred by f. The list
  // keeps the elements read whole when a later one is damaged.
  template <class T, class F>
  void List(std::vector<T>& v, int64_t min_bytes, F&& f, const char* error = nullptr) {
    const int32_t n = ReadCount(min_bytes, error);
    v.clear();
    v.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      T e{};
      f(e);
      v.push_back(std::move(e));
    }
  }
  // A counted list of owned elements (made with their default constructor).
  template <class T, class F>
  void Owned(std::vector<std::unique_ptr<T>>& v, int64_t min_bytes, F&& f, const char* error = nullptr) {
    const int32_t n = ReadCount(min_bytes, error);
    v.clear();
    v.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      v.push_back(std::make_unique<T>());
      f(*v.back());
    }
  }
  // One column of a list stored column by column: n elements (a count transferred before),
  // each element's field transferred by f. The first column sizes the list.
  template <class T, class F>
  void Column(std::vector<T>& v, int32_t n, F&& f) {
    if (v.size() != static_cast<size_t>(n)) v.assign(static_cast<size_t>(n), T{});
    for (T& e : v) f(e);
  }
  // Only the printer uses these.
  void Label(const char*) {}
};

class TArchiveWriter : public TArchiver {
 public:
  static constexpr bool kLoading = false;
  static constexpr bool kSaving = true;
  using TArchiver::TArchiver;

  void I32(int32_t& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) WriteInt(s_, v);
  }
  void I64(int64_t& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) WriteInt64(s_, v);
  }
  void U8(uint8_t& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) WriteByte(s_, v);
  }
  void Bool(bool& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) WriteByte(s_, v ? 1 : 0);
  }
  void Str(std::string& v, int32_t since = 0, int32_t until = 0) {
    if (Has(since, until)) WriteString(s_, v);
  }
  void Raw(uint8_t* p, int64_t n) { s_.WriteBuffer(p, n); }
  int32_t Count(int32_t n, int64_t, const char* = nullptr, int64_t = 0) {
    WriteInt(s_, n);
    return n;
  }
  void Block(std::string& v, int64_t) { s_.WriteBuffer(v.data(), static_cast<int64_t>(v.size())); }
  template <class T, class F>
  void List(std::vector<T>& v, int64_t, F&& f, const char* = nullptr) {
    WriteInt(s_, static_cast<int32_t>(v.size()));
    for (T& e : v) f(e);
  }
  template <class T, class F>
  void Owned(std::vector<std::unique_ptr<T>>& v, int64_t, F&& f, const char* = nullptr) {
    WriteInt(s_, static_cast<int32_t>(v.size()));
    for (auto& e : v) f(*e);
  }
  template <class T, class F>
  void Column(std::vector<T>& v, int32_t, F&& f) {
    for (T& e : v) f(e);
  }
  void Label(const char*) {}
};

// Reads over a record, checking its form as a reader does, without keeping anything: numbers
// are read (a record's layout may depend on them: kinds, flags), texts and raw blocks are
// skipped, lists run their elements through one scratch element.
class TArchiveSkipper : public TArchiveReader {
 public:
  TArchiveSkipper(TStream& s, int32_t revision) : TArchiveReader(s, revision), start_(s.Position()) {}

  void Str(std::string&, int32_t since = 0, int32_t until = 0) {
    if (!Has(since, until)) return;
    const int32_t n = ReadInt(s_);
    if (n > 0) Skip(n);
  }
  void Raw(uint8_t*, int64_t n) { Skip(n); }
  void Block(std::string&, int64_t n) { Skip(n); }
  template <class T, class F>
  void List(std::vector<T>&, int64_t min_bytes, F&& f, const char* error = nullptr) {
    Scratch<T>(ReadCount(min_bytes, error), f);
  }
  template <class T, class F>
  void Owned(std::vector<std::unique_ptr<T>>&, int64_t min_bytes, F&& f, const char* error = nullptr) {
    Scratch<T>(ReadCount(min_bytes, error), f);
  }
  template <class T, class F>
  void Column(std::vector<T>&, int32_t n, F&& f) {
    Scratch<T>(n, f);
  }

  // Bytes passed over since the skipper began.
  int64_t Passed() { return s_.Position() - start_; }

 private:
  void Skip(int64_t n) {
    if (!s_.CountFits(n)) throw EReadError("Stream read error");
    s_.Seek(n, SeekOrigin::Current);
  }
  // n elements through one scratch element.
  template <class T, class F>
  void Scratch(int32_t n, F& f) {
    T scratch{};
    for (int32_t i = 0; i < n; ++i) f(scratch);
  }
  int64_t start_;
};

// Reads a record as a reader does and writes one line per field: its offset, its type and its
// value (texts in quotes, converted by the given function, bytes above 0x7E escaped without
// one), indented by list depth, with labels where the transfer function gives them.
class TArchivePrinter : public TArchiver {
 public:
  static constexpr bool kLoading = true;
  static constexpr bool kSaving = false;
  TArchivePrinter(TStream& s, int32_t revision, std::string& out, std::string (*text)(const std::string&) = nullptr)
      : TArchiver(s, revision), out_(out), text_(text) {}

  void I32(int32_t& v, int32_t since = 0, int32_t until = 0) {
    Field(since, until, "i32", [&] { return std::to_string(v = ReadInt(s_)); });
  }
  void I64(int64_t& v, int32_t since = 0, int32_t until = 0) {
    Field(since, until, "i64", [&] { return std::to_string(v = ReadInt64(s_)); });
  }
  void U8(uint8_t& v, int32_t since = 0, int32_t until = 0) {
    Field(since, until, "u8", [&] { return std::to_string(v = ReadByte(s_)); });
  }
  void Bool(bool& v, int32_t since = 0, int32_t until = 0) {
    Field(since, until, "bool", [&] {
      const uint8_t b = ReadByte(s_);
      v = b != 0;
      return std::to_string(b);
    });
  }
  void Str(std::string& v, int32_t since = 0, int32_t until = 0) {
    Field(since, until, "str", [&] { return Quote(v = ReadString(s_)); });
  }
  void Raw(uint8_t* p, int64_t n) {
    const int64_t at = s_.Position();
    s_.ReadBuffer(p, n);
    std::string hex;
    char b[3];
    for (int64_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02X", p[i]);
      hex += b;
    }
    Line(at, "raw", hex);
  }
  int32_t Count(int32_t, int64_t min_bytes, const char* error = nullptr, int64_t before = 0) {
    const int64_t at = s_.Position();
    const int32_t n = ReadCount(min_bytes, error, before);
    Line(at, "count", std::to_string(n));
    return n;
  }
  void Block(std::string& v, int64_t n) {
    const int64_t at = s_.Position();
    if (!s_.CountFits(n)) throw EReadError("Stream read error");
    v.assign(static_cast<size_t>(n), '\0');
    s_.ReadBuffer(v.data(), n);
    Line(at, "bytes", std::to_string(n));
  }
  template <class T, class F>
  void List(std::vector<T>& v, int64_t min_bytes, F&& f, const char* error = nullptr) {
    const int32_t n = Count(0, min_bytes, error);
    v.clear();
    v.resize(static_cast<size_t>(n));
    ++depth_;
    for (T& e : v) f(e);
    --depth_;
  }
  template <class T, class F>
  void Owned(std::vector<std::unique_ptr<T>>& v, int64_t min_bytes, F&& f, const char* error = nullptr) {
    const int32_t n = Count(0, min_bytes, error);
    v.clear();
    ++depth_;
    for (int32_t i = 0; i < n; ++i) {
      v.push_back(std::make_unique<T>());
      f(*v.back());
    }
    --depth_;
  }
  template <class T, class F>
  void Column(std::vector<T>& v, int32_t n, F&& f) {
    if (v.size() != static_cast<size_t>(n)) v.assign(static_cast<size_t>(n), T{});
    ++depth_;
    for (T& e : v) f(e);
    --depth_;
  }
  // Names the fields that follow.
  void Label(const char* name) { label_ = name; }

 private:
  // A field the revision stores: read by read, which gives its value as text.
  template <class R>
  void Field(int32_t since, int32_t until, const char* type, R read) {
    if (!Has(since, until)) return;
    const int64_t at = s_.Position();
    Line(at, type, read());
  }
  void Line(int64_t at, const char* type, const std::string& value) {
    out_ += std::string(static_cast<size_t>(depth_) * 2, ' ');
    out_ += std::to_string(at) + " " + type;
    if (!label_.empty()) out_ += " " + label_;
    out_ += " " + value + "\n";
    label_.clear();
  }
  std::string Quote(const std::string& v) const {
    const std::string t = text_ ? text_(v) : v;
    std::string q = "\"";
    for (unsigned char c : t) {
      if (c == '"' || c == '\\') {
        q += '\\';
        q += static_cast<char>(c);
      } else if (c < 0x20 || (!text_ && c > 0x7E)) {
        char b[5];
        std::snprintf(b, sizeof b, "\\x%02X", c);
        q += b;
      } else {
        q += static_cast<char>(c);
      }
    }
    return q + "\"";
  }
  std::string& out_;
  std::string (*text_)(const std::string&);
  std::string label_;
  int depth_ = 0;
};

}  // namespace vell
