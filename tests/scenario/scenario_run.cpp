// Runs a game headless through the scenario hooks the way the player's frame tick does, then
// prints the variables. Usage: scenario_run [--ticks N] [--delta MS] [--exe-folder DIR] [DATA...]
// Without DATA the game is located through DIR/install.dat as a player started without
// arguments locates it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/hostfs.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/shell/wiring.h"
#include "player/core/globals.h"

using namespace vell;

int main(int argc, char** argv) {
  int ticks = 200, delta = 16;
  std::string exe_folder;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ticks" && i + 1 < argc) ticks = std::atoi(argv[++i]);
    else if (a == "--delta" && i + 1 < argc) delta = std::atoi(argv[++i]);
    else if (a == "--exe-folder" && i + 1 < argc) exe_folder = argv[++i];
    else args.push_back(a);
  }
  // Every run starts from a fresh persistent status, as the self-checking games expect: the
  // saved-game file an earlier run left goes.
  std::remove(((args.empty() ? exe_folder : args[0]) + "/save.dat").c_str());
  TVrFileManager& files = VrFileManager();
  if (!args.empty()) {
    std::string folder = args[0];
    if (folder.back() != '/') folder += '/';
    files.SetDataFolder(folder);
    if (HostFileExists(folder + "game.dat")) files.AddArchive(folder + "game.dat");
  } else if (HostFileExists(exe_folder + "/game.dat")) {
    files.AddArchive(exe_folder + "/game.dat");
  }
  if (!exe_folder.empty() && exe_folder.back() != '/') exe_folder += '/';
  auto hooks = std::make_unique<TScenarioHooks>(args, exe_folder);
  hooks->CreateDisplay();
  hooks->CreateParams();
  Session().Closing = true;
  bool ok = false;
  try {
    ok = hooks->CreateProject();
  } catch (const Exception& e) {
    std::fprintf(stderr, "error: %s\n", SjisToUtf8(e.Message()).c_str());
  }
  if (!ok) {
    std::fprintf(stderr, "the project did not start\n");
    return 1;
  }
  Session().Closing = false;
  int t = 0;
  for (; t < ticks && !Session().Closing; ++t) {
    Session().GameClock += delta;
    Session().TickDelta = delta;
    hooks->UpdateBases();
    hooks->StepProject();
    hooks->PostStep();
    hooks->RunPendingJump();
  }
  std::string dump;
  hooks->DumpVariables(dump);
  std::printf("%s", dump.c_str());
  std::printf("ticks=%d\n", t);
  hooks->FreeProject();
  hooks->FreeSysFuncs();
  hooks->FreeParams();
  return 0;
}
