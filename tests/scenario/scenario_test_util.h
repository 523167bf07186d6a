// Helpers of the scenario tests: pages from their text form, a host serving them from memory.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "player/core/trace.h"
#include "player/params/params.h"
#include "player/params/sysfuncs.h"
#include "player/scenario/callman.h"
#include "tools/textform/pagetext.h"
#include "player/core/globals.h"

namespace vell::test {

inline std::string Str(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// The bytes of a page written from its text form (UTF-8).
inline std::string PageBytes(const std::string& text) {
  TPage p;
  TextToPage(text, "test", p);
  TMemoryStream m;
  p.Write(m);
  return Str(m);
}

class FakeHost : public IScenarioHost {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> log;
  std::vector<std::string> objects;
  int32_t load_slot = -1, save_slot = -1;
  std::string save_title, save_page;
  int32_t save_pos = 0;
  bool terminated = false, reset_world = false;

  void AddPage(const std::string& name, const std::string& text) { files[name] = PageBytes(text); }
  void ReadPage(const std::string& name, TStream& dest) override {
    auto it = files.find(name);
    if (it == files.end()) throw Exception(name + ":missing");
    dest.WriteBuffer(it->second.data(), static_cast<int64_t>(it->second.size()));
  }
  bool FileAvailable(const std::string& name) override { return files.count(name) != 0; }
  void RequestLoad(int32_t slot) override { load_slot = slot; }
  void RequestSave(int32_t slot, const std::string& title, const std::string& page, int32_t pos) override {
    save_slot = slot;
    save_title = title;
    save_page = page;
    save_pos = pos;
  }
  void Terminate() override { terminated = true; }
  void ResetWorld() override { reset_world = true; }
  bool ObjectExists(const std::string& name) override {
    for (auto& o : objects)
      if (o == name) return true;
    return false;
  }
  // The display layer's part of the commands (none unless a test sets it).
  std::function<bool(TCommand&, TCallMan&, int32_t&)> display;
  bool DisplayCommand(TCommand& c, TCallMan& cm, int32_t& pos) override { return display && display(c, cm, pos); }
  void RefuseOldPage(const std::string& name) override { log.push_back("rebuild:" + name); }
  void ScenarioStopped(const std::string& message) override { log.push_back("stopped:" + message); }
};

// Collects what the interpreter writes to the trace.
class LinesTrace : public ITrace {
 public:
  bool Active() const override { return true; }
  void Write(const std::string& line) override { text += line + "\n"; }
  void Warning(const std::string& line) override { errors.push_back(line); }
  std::string text;
  std::vector<std::string> errors;
};

// Installs a trace for the life of a test.
struct TraceScope {
  explicit TraceScope(ITrace& t) { Session().TraceSink = &t; }
  ~TraceScope() { Session().TraceSink = nullptr; }
};

// Call-level state for the system variables (@Result, @ParamStr ...).
class CallState : public ISystemState {
 public:
  TCallMan* cm = nullptr;
  TCustomParam* ResultHolder() override { return cm ? cm->ResultHolder() : nullptr; }
  int32_t ParamCount() override { return cm ? cm->ArgumentCount() : 0; }
  std::string ParamStr(int32_t i) override { return cm ? cm->Argument(i) : std::string(); }
  std::string Sender() override { return cm ? cm->SenderName() : std::string(); }
};

// A variable collection, the function table, a host and an interpreter over them.
struct Scenario {
  TParamCollection vars;
  TSysFuncMan funcs;
  FakeHost host;
  TEventQueue events;
  CallState state;
  TCallMan cm{vars, host, events};
  // The clock globals as the test found them (restored for the tests after it).
  int32_t saved_delta = Session().TickDelta, saved_clock = Session().GameClock;
  Scenario() {
    SetSysFuncTable(&funcs);
    vars.SetSystemState(&state);
    state.cm = &cm;
    Session().Closing = false;
    Session().TickDelta = 16;
  }
  ~Scenario() {
    vars.SetSystemState(nullptr);
    SetSysFuncTable(nullptr);
    Session().TickDelta = saved_delta;
    Session().GameClock = saved_clock;
  }
  int32_t Int(const std::string& name) {
    TParamCollectionItem* v = vars.Find(name);
    return v ? v->Value()->AsInt() : -999999;
  }
  std::string Text(const std::string& name) {
    TParamCollectionItem* v = vars.Find(name);
    return v ? v->Value()->AsStr() : "<none>";
  }
  // Runs ticks until the main scenario has nothing more to do or the limit is hit.
  int Ticks(int n) {
    int i = 0;
    for (; i < n; ++i) {
      Session().GameClock += Session().TickDelta;
      cm.Step();
    }
    return i;
  }
};

}  // namespace vell::test
