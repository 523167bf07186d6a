// vellc save list / dump: what a saved-game file "save.dat" holds, and the variables of one slot
// in the player's --dump-vars form, for players and bug reports.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/archiver.h"
#include "common/bigstreams.h"
#include "common/header.h"
#include "common/hostfs.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/params/params.h"
#include "player/saved/objstates.h"
#include "player/saved/savedata.h"
#include "player/scenario/callman.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

bool OpenSave(TSaveData& file) {
  if (!file.Exists()) return false;
  file.Open();
  return true;
}

// The game's pages, which the call stack part needs (its running command's state has the
// layout of the command at the saved position): loose files of the game folder, then its
// "game.dat".
class TGamePages : public IScenarioHost {
 public:
  explicit TGamePages(const std::string& folder) {
    files_.SetDataFolder(folder);
    const std::string archive = FindGameFile(folder, "game.dat");
    if (!archive.empty()) {
      try {
        files_.AddArchive(archive);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "vellc: %s: %s (its pages are not used)\n", archive.c_str(), SjisToUtf8(e.what()).c_str());
      }
    }
  }
  void ReadPage(const std::string& name, TStream& dest) override { files_.Read(name, dest); }
  bool FileAvailable(const std::string& name) override { return files_.Exists(name); }
  void RequestLoad(int32_t) override {}
  void RequestSave(int32_t, const std::string&, const std::string&, int32_t) override {}
  void Terminate() override {}
  void RefuseOldPage(const std::string& file_name) override {
    throw Exception(file_name + ": a page of an older format");
  }

 private:
  TVrFileManager files_;
};


// The parts of a slot after its head, read as the player reads them: the display objects, the
// history and the tables by their descriptions, the call stack with the game's pages (passed over
// through the part index where the slot has one), the variables into vars. With shown, where
// each part begins and the fields of the display objects, history and tables are written there.
void ReadSlot(TMemoryStream& m, int32_t version, TGamePages& pages, TParamCollection& vars, std::string* shown) {
  TNoEventQueue events;
  TCallMan callman(vars, pages, events);
  TGameEntryParts parts;
  // Only reached without the part index.
  parts.CallMan = [&callman](TStream& s, int32_t v) {
    try {
      callman.Load(s, v);
    } catch (const std::exception& e) {
      throw EReadError(std::string("saved without a part index, and its call stack cannot be read without the game's pages: ") +
                       e.what());
    }
  };
  parts.Variables = [&vars](TStream& s, int32_t v) { vars.LoadGame(s, v); };
  if (shown) {
    std::string& out = *shown;
    parts.Begin = [&out](const char* part, int64_t at) { out += std::string(part) + " at " + std::to_string(at) + "\n"; };
    parts.Objects = [&out](TStream& s, int32_t v) { PrintDisplayState(s, v, out, SjisToUtf8); };
    parts.History = [&out](TStream& s, int32_t v) { PrintHistoryPart(s, v, out, SjisToUtf8); };
    parts.Tables = [&out](TStream& s, int32_t v) { PrintTablesPart(s, v, out, SjisToUtf8); };
  }
  ReadGamePartsPastObjects(m, version, parts);
}

struct SaveArgs {
  std::vector<std::string> words;
  std::string data;  // the game folder ("" = the saved file's folder)
  bool parts = false;
  bool ok = true;
};

SaveArgs ParseArgs(const std::vector<std::string>& args) {
  SaveArgs a;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--parts") {
      a.parts = true;
    } else if (args[i] == "--data") {
      if (i + 1 < args.size()) a.data = args[++i];
      else a.ok = false;
    } else {
      a.words.push_back(args[i]);
    }
  }
  return a;
}

std::string GameFolder(const SaveArgs& a) {
  if (!a.data.empty()) return a.data;
  std::filesystem::path p(a.words[0]);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

int List(const std::vector<std::string>& args) {
  const SaveArgs a = ParseArgs(args);
  if (!a.ok || a.words.size() != 1) return Fail("usage: vellc save list FILE [--data GAME-FOLDER]", 2);
  const std::string& path = a.words[0];
  TSaveData file(path);
  if (!OpenSave(file)) return Fail(path + NotAFileReason(path));
  if (file.Broken()) return Fail(path + ": not a saved-game file (" + SjisToUtf8(file.BrokenReason()) + ")");
  TGamePages pages(GameFolder(a));
  int bad = 0;
  for (TSaveEntryInfo& e : file.List()) {
    std::string line;
    if (e.slot >= 0) {
      line = "slot " + std::to_string(e.slot);
      // A slot is usable when every part reads as the player reads it.
      if (e.readable && e.version >= kOldestGameSave && e.version <= kGameSaveVersion) {
        try {
          TMemoryStream m;
          const TGameSaveHead head = ReadGameHead(file, e.name, m);
          TParamCollection vars;
          ReadSlot(m, head.Version, pages, vars, nullptr);
        } catch (const std::exception& x) {
          e.readable = false;
          e.error = x.what();
        }
      }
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
  const SaveArgs a = ParseArgs(args);
  if (!a.ok || a.words.size() != 2) return Fail("usage: vellc save dump FILE SLOT [--data GAME-FOLDER] [--parts]", 2);
  const std::string& path = a.words[0];
  const std::string& slot_word = a.words[1];
  char* end = nullptr;
  long slot = std::strtol(slot_word.c_str(), &end, 10);
  if (!end || *end || slot < 0 || slot > INT32_MAX) return Fail("save dump: bad slot " + slot_word, 2);
  TSaveData file(path);
  if (!OpenSave(file)) return Fail(path + NotAFileReason(path));
  if (file.Broken()) return Fail(path + ": not a saved-game file (" + SjisToUtf8(file.BrokenReason()) + ")");
  const std::string name = GameEntryName(static_cast<int32_t>(slot));
  if (!file.Has(name)) return Fail("no slot " + slot_word + " in " + path);
  try {
    TMemoryStream m;
    TGameSaveHead head = ReadGameHead(file, name, m, TGameSaveHead::kVersion);
    if (head.Version < kOldestGameSave || head.Version > kGameSaveVersion)
      return Fail("slot " + slot_word + ": version " + std::to_string(head.Version) + " cannot be read");
    std::string out;
    if (a.parts) {
      // The head and the parts, field by field where the tool has their descriptions.
      m.SetPosition(0);
      TArchivePrinter p(m, head.Version, out, SjisToUtf8);
      out += "head at 0\n";
      Transfer(p, head);
    } else {
      TArchiveReader r(m, head.Version);
      Transfer(r, head, TGameSaveHead::kTitle, TGameSaveHead::kPos);
    }
    TGamePages pages(GameFolder(a));
    TParamCollection vars;
    ReadSlot(m, head.Version, pages, vars, a.parts ? &out : nullptr);
    if (!a.parts) DumpVariables(vars, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    return Fail("slot " + slot_word + ": " + SjisToUtf8(e.what()));
  }
  return 0;
}

VellcCommand list_cmd("save list",
                      "save list FILE [--data GAME-FOLDER]   slots of a save.dat with titles, versions, sizes (the "
                      "game's pages, default FILE's folder, read the slots' call stacks)",
                      List);
VellcCommand dump_cmd("save dump",
                      "save dump FILE SLOT [--data GAME-FOLDER] [--parts]   a slot's variables as "
                      "NAME<TAB>KIND<TAB>VALUE (--parts: where each part begins, and the fields of the head, "
                      "display objects, histories and tables)",
                      Dump);

}  // namespace
}  // namespace vell::vellc
