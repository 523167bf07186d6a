#include "player/core/trace.h"

namespace vell {
namespace {

class TSilentTrace : public ITrace {
 public:
  bool Active() const override { return false; }
  void Write(const std::string&) override {}
  void ScriptError(const std::string&) override {}
};

TSilentTrace g_silent;
ITrace* g_sink = nullptr;

}  // namespace

ITrace& Trace() { return g_sink ? *g_sink : g_silent; }

void InstallTrace(ITrace* sink) { g_sink = sink; }

}  // namespace vell
