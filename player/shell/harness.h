// Options of the test harness and of bug-report replays, given as "--name" arguments and taken
// out of the argument list before the player's own argument rules apply.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vell {

struct TScriptedEvent {
  int64_t tick = 0;
  platform::InputEvent event;  // positions in game-screen coordinates
  bool press_and_release = false;  // "click" and "key": down now, up right after
};

struct THarnessOptions {
  bool help = false;  // --help: print the usage and the options, run nothing
  bool settings = false;  // --settings: print where the settings file is and what it holds
  bool headless = false;
  // The first script error ends the player (exit code 3, the error on stderr).
  bool strict = false;
  std::string answer_rule;
  int32_t fixed_delta = 0;  // 0: real time
  int64_t ticks = 0;        // 0: unlimited
  std::string input_file;
  std::string screenshot;   // at exit
  std::vector<std::pair<int64_t, std::string>> screenshots_at;
  std::string dump_vars;
  std::string trace;
  std::string record;
  std::string audio_out;
  // Every MIDI message the sequencer sends, "TIME_MS HEX-BYTES" a line (TIME_MS: game time).
  std::string midi_out;
  // "/config": actions run in the settings dialog (see platform::RunConfigDialog).
  std::string config_script;
  // Names read through the file manager at start; each prints "file: NAME size=N" (or the error).
  std::vector<std::string> check_files;
  // Message pages once fully shown, one JSON line each ("-": standard output).
  std::string text_hook;
  // Headless: the clipboard's text (UTF-8), written again whenever the game or the player puts
  // text on it.
  std::string clipboard;
  // File choosers: '|'-separated host paths answered in order (empty: cancel); in a window the
  // toolkit's chooser shows and takes them. choose_shot: the screen with the first chooser open.
  bool choose_given = false;
  std::string choose;
  std::string choose_shot;
  // Every this many ms of game time, the peak resident size since the last report on stderr
  // (soak runs); 0: never.
  int64_t rss_every = 0;
};

// Splits argv into harness options and the player's own arguments. Returns false with an
// error (UTF-8) on a malformed option.
bool ParseHarnessOptions(const std::vector<std::string>& argv, THarnessOptions& opts,
                         std::vector<std::string>& rest, std::string& error);

// What --help prints: the command line and one line an option.
std::string HarnessUsage();

// Parses a scripted-input file. Lines: "TICK click X Y [left|right]", "TICK down X Y [button]",
// "TICK up X Y [button]", "TICK move X Y", "TICK key VK", "TICK keydown VK", "TICK keyup VK",
// "TICK wheel up|down", "TICK activate|deactivate", "TICK audio-add|audio-remove" (a sound
// device plugged in or out), "TICK midi-remove" (the MIDI port in use unplugged), "TICK
// medium-remove" (the game's medium taken out), "TICK text \"TEXT\"" (characters typed,
// UTF-8), "TICK compose \"TEXT\" [CARET]" (the input method's composition, caret in characters,
// default its end; "" ends it); in quotes \" \\ and \n are escapes; '#' starts a comment.
bool ParseInputScript(const std::string& text, std::vector<TScriptedEvent>& out, std::string& error);

// One line of the same format for a real event (recording); empty for events not recorded.
std::string FormatInputEvent(int64_t tick, const platform::InputEvent& ev);

}  // namespace vell
