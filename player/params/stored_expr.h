// The stored form of a compiled expression, read in one place for every reader (the loader of
// TVellParser and the page reader that only checks and skips it):
//   int32 operation count, then for each operation
//     byte opcode, string dest (int32 length + bytes), int32 operand count,
//     for ocFunc one byte: the function's row,
//     per operand a kind byte and its value: PT_NONE a name and PT_STR a text (int32 length +
//     bytes), PT_INT int32, PT_FLOAT 10-byte real, PT_BOOL one byte.
// The smallest operation is 9 bytes (empty destination, no operands), the smallest operand 2.
#pragma once

#include <cstdint>
#include <string>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"

namespace vell {

constexpr int64_t kStoredOpMinBytes = 9;
constexpr int64_t kStoredOperandMinBytes = 2;
constexpr int64_t kStoredFloatBytes = 10;

// Reads one stored expression from s, handing its parts to sink:
//   sink.Operation(opcode, dest, func_index, operand_count)
//   sink.Name(text), sink.Int(v), sink.Float(v), sink.Flag(v), sink.Str(text)
// With Sink::Values() false the texts and numbers are skipped, not read (dest and texts arrive
// empty, numbers 0). Counts beyond the bytes left and unknown operand kinds raise "内部エラー";
// a stream that ends early raises "Stream read error". Returns the operation count.
template <typename Sink>
int32_t ReadStoredExpression(TStream& s, Sink& sink) {
  auto left = [&s] { return s.Size() - s.Position(); };
  auto text = [&](std::string& out) {
    if constexpr (Sink::Values()) {
      out = ReadString(s);
    } else {
      int32_t n = ReadInt(s);
      if (n > 0) {
        if (n > left()) throw EReadError("Stream read error");
        s.Seek(n, SeekOrigin::Current);
      }
    }
  };
  int32_t count = ReadInt(s);
  if (count < 0 || static_cast<int64_t>(count) * kStoredOpMinBytes > left()) throw EReadError(SJ("内部エラー"));
  std::string dest, value;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t opcode = ReadByte(s);
    text(dest);
    int32_t n = ReadInt(s);
    uint8_t func = opcode == ocFunc ? ReadByte(s) : 0;
    if (n < 0 || static_cast<int64_t>(n) * kStoredOperandMinBytes > left()) throw EReadError(SJ("内部エラー"));
    sink.Operation(opcode, dest, func, n);
    for (int32_t k = 0; k < n; ++k) {
      uint8_t kind = ReadByte(s);
      switch (kind) {
        case PT_NONE:
          text(value);
          sink.Name(value);
          break;
        case PT_STR:
          text(value);
          sink.Str(value);
          break;
        case PT_INT:
          if constexpr (Sink::Values()) {
            sink.Int(ReadInt(s));
          } else {
            if (left() < 4) throw EReadError("Stream read error");
            s.Seek(4, SeekOrigin::Current);
          }
          break;
        case PT_FLOAT:
          if constexpr (Sink::Values()) {
            sink.Float(ReadExtended(s));
          } else {
            if (left() < kStoredFloatBytes) throw EReadError("Stream read error");
            s.Seek(kStoredFloatBytes, SeekOrigin::Current);
          }
          break;
        case PT_BOOL: {
          uint8_t b = ReadByte(s);
          if constexpr (Sink::Values()) sink.Flag(b != 0);
          break;
        }
        default: throw EReadError(SJ("内部エラー"));
      }
    }
  }
  return count;
}

// A sink that only checks the form (the page reader's).
struct TStoredExprSkipper {
  static constexpr bool Values() { return false; }
  void Operation(uint8_t, const std::string&, uint8_t, int32_t) {}
  void Name(const std::string&) {}
  void Str(const std::string&) {}
  void Int(int32_t) {}
  void Float(Extended) {}
  void Flag(bool) {}
};

}  // namespace vell
