// Any bytes as "save.dat": the directory either reads or is refused; every entry either reads
// back or raises; the status and the parts of saved games that need no running game are parsed.
// Inputs beginning with 'G' or 'S' are the data of one game or status entry (past the archive's
// checksums, so that mutations reach the parts).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/saved/objstates.h"
#include "player/saved/savedata.h"
#include "player/scenario/callman.h"

namespace {

using namespace vell;

// The game's pages are absent: the call stack reads as far as it can without them.
class TNoPages : public IScenarioHost {
 public:
  void ReadPage(const std::string& name, TStream&) override { throw Exception(name); }
  bool FileAvailable(const std::string&) override { return false; }
  void RequestLoad(int32_t) override {}
  void RequestSave(int32_t, const std::string&, const std::string&, int32_t) override {}
  void Terminate() override {}
  void RefuseOldPage(const std::string& name) override { throw Exception(name); }
};


// As the tools read a slot: the objects passed over by their description, the call stack by
// the index or else read (here without pages).
void ParseGamePastObjects(TMemoryStream& m, int32_t version) {
  TParamCollection vars;
  TNoPages pages;
  TNoEventQueue events;
  TCallMan callman(vars, pages, events);
  TGameEntryParts parts;
  parts.CallMan = [&callman](TStream& s, int32_t v) { callman.Load(s, v); };
  parts.Variables = [&vars](TStream& s, int32_t v) { vars.LoadGame(s, v); };
  const int64_t at = m.Position();
  ReadGamePartsPastObjects(m, version, parts);
  // The objects again as vellc prints them.
  m.SetPosition(at);
  std::string out;
  PrintDisplayState(m, version, out);
}

void ParseGame(TMemoryStream& m) {
  TArchiveReader a(m, 0);
  TGameSaveHead head;
  Transfer(a, head);
  {
    const int64_t at = m.Position();
    try {
      ParseGamePastObjects(m, head.Version);
    } catch (const Exception&) {
    }
    m.SetPosition(at);
  }
  // Without a running game the objects and the call stack are reached through the part index.
  const int64_t after_head = m.Position();
  TParamCollection vars;
  TGameEntryParts parts;
  parts.Variables = [&vars](TStream& s, int32_t v) { vars.LoadGame(s, v); };
  ReadGameParts(m, head.Version, parts);
  // Again as vellc prints it: the histories and tables through the printer.
  m.SetPosition(after_head);
  std::string out;
  TParamCollection again;
  parts.Variables = [&again](TStream& s, int32_t v) { again.LoadGame(s, v); };
  parts.History = [&out](TStream& s, int32_t v) { PrintHistoryPart(s, v, out); };
  parts.Tables = [&out](TStream& s, int32_t v) { PrintTablesPart(s, v, out); };
  ReadGameParts(m, head.Version, parts);
}

void ParseStatus(TMemoryStream& m) {
  TArchiveReader a(m, 0);
  int32_t version = 0;
  TransferStatusHead(a, version);
  TParamCollection vars;
  vars.LoadStatus(m);
  SkipReadMarks(m);
  ReadByte(m);
  SkipTables(m, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  if (size > 0 && (data[0] == 'G' || data[0] == 'S')) {
    TMemoryStream m;
    m.WriteBuffer(data + 1, static_cast<int64_t>(size - 1));
    m.SetPosition(0);
    try {
      if (data[0] == 'G') {
        ParseGame(m);
      } else {
        ParseStatus(m);
      }
    } catch (const Exception&) {
    }
    return 0;
  }
  TSaveData file("/nonexistent/save.dat");
  file.OpenBytes(std::make_shared<std::vector<uint8_t>>(data, data + size));
  for (const TSaveEntryInfo& info : file.List()) {
    if (!info.readable) continue;
    TMemoryStream m;
    try {
      file.Read(info.name, m);
      if (info.slot >= 0) {
        ParseGame(m);
      } else if (info.name == StatusEntryName()) {
        ParseStatus(m);
      }
    } catch (const Exception&) {
    }
  }
  return 0;
}
