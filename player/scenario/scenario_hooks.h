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

// The data-path arguments the player was started with (empty: locate through "install.dat").
void SetScenarioArguments(const std::vector<std::string>& args);
// The folder taken for the player's own (host path, trailing '/'); default: the executable's.
void SetScenarioExeFolder(const std::string& folder);
// A new hooks object (the factory for SetGameHooksFactory).
TGameHooks* NewScenarioGameHooks();

// The running parts, for the subsystems that come later (nullptr while absent).
TProject* ScenarioProject();
TParamCollection* ScenarioVariables();
TEventQueue* ScenarioEvents();

}  // namespace vell
