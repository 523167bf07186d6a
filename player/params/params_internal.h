// Shared by the params*.cpp files: the errors they raise alike, the guard of the forwarding
// chains, the names of the compiler's temporaries.
#pragma once

#include <string>

#include "common/vellbase.h"

namespace vell {

[[noreturn]] inline void RaiseInternal() { throw Exception(SJ("内部エラー")); }
[[noreturn]] inline void RaiseCopyMem() { throw Exception(SJ("CopyMem:変数の型があいません")); }

// Guards the forwarding chains (references, @Temp, @Result) against cycles that a corrupt save
// or an odd AssignTemp could build.
inline thread_local int g_forward_depth = 0;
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

// The compiler names its temporaries "____..." and the evaluator gives them slots.
inline bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
inline bool IsTempName(const std::string& s) { return StartsWith(s, "____"); }

}  // namespace vell
