// Process entry of the installer.
#include <cstdio>
#include <string>
#include <vector>

#include "installer/unattended.h"

using namespace vell;

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: install --unattended --target DIR [SOURCE] [--all-media | --this-media] [--skip data,sound,movie]\n"
               "               [--disc N=FOLDER ...]\n"
               "       install --unattended --remove DIR [--with-saves]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--unattended") {
    inst::TUnattendedArgs ua;
    std::string error;
    if (!inst::ParseUnattended(std::vector<std::string>(args.begin() + 1, args.end()), ua, error)) {
      std::fprintf(stderr, "install: %s\n", error.c_str());
      Usage();
      return 1;
    }
    return inst::RunUnattended(ua);
  }
  Usage();
  return 1;
}
