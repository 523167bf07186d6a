// The player's --dump-vars file read back: NAME<TAB>KIND<TAB>VALUE lines, by name.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vell::testing {

inline std::map<std::string, std::string> ReadVars(const std::filesystem::path& path) {
  std::map<std::string, std::string> vars;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name, kind, value;
    std::getline(ls, name, '\t');
    std::getline(ls, kind, '\t');
    std::getline(ls, value);
    vars[name] = value;
  }
  return vars;
}

}  // namespace vell::testing
