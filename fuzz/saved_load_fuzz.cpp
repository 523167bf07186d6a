// Any bytes as "save.dat": the directory either reads or is refused; every entry either reads
// back or raises; the status and the parts of saved games that need no running game are parsed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/saved/savedata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  TSaveData file("/nonexistent/save.dat");
  file.OpenBytes(std::make_shared<std::vector<uint8_t>>(data, data + size));
  for (const TSaveEntryInfo& info : file.List()) {
    if (!info.readable) continue;
    TMemoryStream m;
    try {
      file.Read(info.name, m);
      if (info.slot >= 0) {
        int32_t version = ReadInt(m);
        TGameSaveIndex index;
        if (!index.Read(m)) continue;
        m.SetPosition(index.history);
        if (version < 135) {
          SkipHistoryRecord(m, version);
        } else {
          SkipHistoryFormats(m, version);
        }
        m.SetPosition(index.variables);
        TParamCollection vars;
        vars.LoadGame(m, version);
        m.SetPosition(index.tables);
        SkipTables(m, false);
      } else if (info.name == StatusEntryName()) {
        char head[9] = {};
        if (m.Read(head, 9) != 9 || std::memcmp(head, "Status", 6) != 0) m.SetPosition(0);
        TParamCollection vars;
        vars.LoadStatus(m);
        SkipReadMarks(m);
        ReadByte(m);
        SkipTables(m, true);
      }
    } catch (const Exception&) {
    }
  }
  return 0;
}
