// vellc save list / dump: what a saved-game file "save.dat" holds, and the variables of one slot
// in the player's --dump-vars form, for players and bug reports.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/saved/savedata.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

bool OpenSave(TSaveData& file) {
  if (!file.Exists()) return false;
  file.Open();
  return true;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("usage: vellc save list FILE", 2);
  TSaveData file(args[0]);
  if (!OpenSave(file)) return Fail(args[0] + NotAFileReason(args[0]));
  if (file.Broken()) return Fail(args[0] + ": not a saved-game file (" + SjisToUtf8(file.BrokenReason()) + ")");
  int bad = 0;
  for (const TSaveEntryInfo& e : file.List()) {
    std::string line;
    if (e.slot >= 0) {
      line = "slot " + std::to_string(e.slot);
    } else if (e.name == StatusEntryName()) {
      line = "status";
    } else {
      line = "file\t" + SjisToUtf8(e.name);
    }
    if (!e.readable) {
      ++bad;
      line += "\tunusable: " + SjisToUtf8(e.error);
    } else {
      if (e.slot >= 0 || e.name == StatusEntryName()) line += "\tversion=" + std::to_string(e.version);
      line += "\tsize=" + std::to_string(e.size);
      if (e.slot >= 0) line += "\ttitle=" + SjisToUtf8(e.title);
    }
    std::printf("%s\n", line.c_str());
  }
  // A damaged file: the entries named in it whose data is gone.
  for (const std::string& name : file.Lost()) {
    ++bad;
    const int32_t slot = SlotOfEntryName(name);
    std::printf("%s\tunusable: its data is missing (the file is damaged)\n",
                slot >= 0 ? ("slot " + std::to_string(slot)).c_str()
                          : name == StatusEntryName() ? "status" : ("file\t" + SjisToUtf8(name)).c_str());
  }
  return bad ? 1 : 0;
}

int Dump(const std::vector<std::string>& args) {
  if (args.size() != 2) return Fail("usage: vellc save dump FILE SLOT", 2);
  char* end = nullptr;
  long slot = std::strtol(args[1].c_str(), &end, 10);
  if (!end || *end || slot < 0 || slot > INT32_MAX) return Fail("save dump: bad slot " + args[1], 2);
  TSaveData file(args[0]);
  if (!OpenSave(file)) return Fail(args[0] + NotAFileReason(args[0]));
  if (file.Broken()) return Fail(args[0] + ": not a saved-game file (" + SjisToUtf8(file.BrokenReason()) + ")");
  const std::string name = GameEntryName(static_cast<int32_t>(slot));
  if (!file.Has(name)) return Fail("no slot " + args[1] + " in " + args[0]);
  try {
    TMemoryStream m;
    file.Read(name, m);
    int32_t version = ReadInt(m);
    if (version < kOldestGameSave || version > kGameSaveVersion)
      return Fail("slot " + args[1] + ": version " + std::to_string(version) + " cannot be read");
    TGameSaveIndex index;
    if (!index.Read(m)) return Fail("slot " + args[1] + ": saved without a part index; its variables need the game to be read");
    m.SetPosition(index.variables);
    TParamCollection vars;
    vars.LoadGame(m, version);
    std::string out;
    DumpVariables(vars, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    return Fail("slot " + args[1] + ": " + SjisToUtf8(e.what()));
  }
  return 0;
}

VellcCommand list_cmd("save list", "save list FILE   slots of a save.dat with titles, versions, sizes", List);
VellcCommand dump_cmd("save dump", "save dump FILE SLOT   a slot's variables as NAME<TAB>KIND<TAB>VALUE", Dump);

}  // namespace
}  // namespace vell::vellc
