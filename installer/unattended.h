// The unattended mode: the installer's procedures without a window, for packagers, scripts
// and tests. Progress and the answered questions go to stderr, one line each.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vell::inst {

struct TUnattendedArgs {
  std::string target;  // install into
  std::string remove;  // remove the installation in
  std::string source;
  bool all_media = false, this_media = false;
  bool skip_data = false, skip_sound = false, skip_movie = false;
  bool with_saves = false;
  std::map<int, std::string> discs;  // medium number as the question shows it -> folder
};

// Parses the words after --unattended; false with error on a bad one.
bool ParseUnattended(const std::vector<std::string>& args, TUnattendedArgs& out, std::string& error);
// Runs it: 0 done, 1 failed (the message on stderr), 2 cancelled (SIGINT, SIGTERM).
int RunUnattended(const TUnattendedArgs& args);

}  // namespace vell::inst
