// The stored form of a compiled expression, one description for every reader and writer (the
// loader and writer of TVellParser, the page reader that only checks and skips it, the text
// form of the tools):
//   int32 operation count, then for each operation
//     byte opcode, string dest (int32 length + bytes), int32 operand count,
//     for ocFunc one byte: the function's row,
//     per operand a kind byte and its value: PT_NONE a name and PT_STR a text (int32 length +
//     bytes), PT_INT int32, PT_FLOAT 10-byte real, PT_BOOL one byte.
// The smallest operation is 9 bytes (empty destination, no operands), the smallest operand 2.
// Counts beyond the bytes left and unknown operand kinds raise "内部エラー"; a stream that ends
// early raises "Stream read error".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/archiver.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"

namespace vell {

constexpr int64_t kStoredOpMinBytes = 9;
constexpr int64_t kStoredOperandMinBytes = 2;
constexpr int64_t kStoredFloatBytes = 10;

struct TStoredOperand {
  uint8_t Kind = PT_NONE;
  std::string Text;  // PT_NONE: the name; PT_STR: the text
  int32_t Int = 0;
  uint8_t Real[kStoredFloatBytes] = {};  // PT_FLOAT, as stored
  uint8_t Flag = 0;                      // PT_BOOL, as stored (0 or 1 when written by the compiler)
};

struct TStoredOp {
  uint8_t Opcode = 0;
  std::string Dest;
  uint8_t Func = 0;  // ocFunc only
  std::vector<TStoredOperand> Operands;
};

struct TStoredExpr {
  std::vector<TStoredOp> Ops;
};

template <class A>
void Transfer(A& a, TStoredOperand& o) {
  a.U8(o.Kind);
  switch (o.Kind) {
    case PT_NONE:
    case PT_STR: a.Str(o.Text); break;
    case PT_INT: a.I32(o.Int); break;
    case PT_FLOAT: a.Raw(o.Real, kStoredFloatBytes); break;
    case PT_BOOL: a.U8(o.Flag); break;
    default: throw EReadError(SJ("内部エラー"));
  }
}

template <class A>
void Transfer(A& a, TStoredOp& op) {
  static const std::string internal = SJ("内部エラー");
  a.U8(op.Opcode);
  a.Str(op.Dest);
  const bool func = op.Opcode == ocFunc;
  const int32_t n = a.Count(static_cast<int32_t>(op.Operands.size()), kStoredOperandMinBytes, internal.c_str(), func ? 1 : 0);
  if (func) a.U8(op.Func);
  a.Column(op.Operands, n, [&a](TStoredOperand& o) { Transfer(a, o); });
}

template <class A>
void Transfer(A& a, TStoredExpr& e) {
  static const std::string internal = SJ("内部エラー");
  a.List(e.Ops, kStoredOpMinBytes, [&a](TStoredOp& op) { Transfer(a, op); }, internal.c_str());
}

// Checks and passes over one stored expression; returns its operation count.
inline int32_t SkipStoredExpression(TStream& s) {
  TArchiveSkipper a(s, 0);
  TStoredExpr none;
  const int64_t at = s.Position();
  const int32_t n = ReadInt(s);
  s.SetPosition(at);
  Transfer(a, none);
  return n;
}

}  // namespace vell
