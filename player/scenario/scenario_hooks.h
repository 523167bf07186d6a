// The scenario engine's part of the player's start-up, frame tick and close sequence: the
// variables, the system-function table, the project and its interpreter.
//
// The shell installs it before CreateGameHooks():
//   SetScenarioArguments(args);                 // the player's data-path arguments
//   SetGameHooksFactory(NewScenarioGameHooks);
#pragma once

#include <string>
#include <vector>

#include "player/shell/gamehooks.h"

namespace vell {

class TProject;
class TParamCollection;
class TEventQueue;
class IEventQueue;

// The data-path arguments the player was started with (empty: locate through "install.dat").
void SetScenarioArguments(const std::vector<std::string>& args);
// The folder taken for the player's own (host path, trailing '/'); default: the executable's.
void SetScenarioExeFolder(const std::string& folder);
// What the display layer brings: its event queue (used by projects created afterwards; the
// plain in-memory queue otherwise), the test whether an object exists (event senders), and
// the reset of its objects, data tables and history formats (the Reset command).
void SetScenarioEventQueue(IEventQueue* queue);
void SetScenarioObjectExists(bool (*fn)(const std::string& name));
void SetScenarioResetWorld(void (*fn)());

// The saved-game subsystem of each new project (none: nothing is restored or written). The
// factory gets the player's arguments and folder for the saved-game file's place.
class IProjectSaves;
class IProjectUi;
using TScenarioSavesFactory = IProjectSaves* (*)(TProject& project, TParamCollection& vars, IProjectUi& ui,
                                                  const std::vector<std::string>& args, const std::string& exe_folder);
void SetScenarioSavesFactory(TScenarioSavesFactory factory);

// A new hooks object (the factory for SetGameHooksFactory).
TGameHooks* NewScenarioGameHooks();

// The running parts, for the subsystems that come later (nullptr while absent).
TProject* ScenarioProject();
TParamCollection* ScenarioVariables();
TEventQueue* ScenarioEvents();

}  // namespace vell
