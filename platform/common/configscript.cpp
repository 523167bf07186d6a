// The settings dialog's test actions, checked before the dialog (and its toolkit) is loaded.
#include <cstdlib>
#include <sstream>

#include "platform/configdialog.h"

namespace vell::platform {

// Takes a comma-separated list of actions, each a verb with an optional value; the first bad
// action fills error and returns false, and an empty script passes.
bool CheckConfigScript(const std::string& script, std::string& error) {
  std::stringstream ss(script);
  for (std::string a; std::getline(ss, a, ',');) {
    std::istringstream is(a);
    std::string verb, arg;
    is >> verb;
    // The value is the rest of the action after the verb and its following whitespace; trailing
    // spaces and tabs are trimmed below.
    std::getline(is >> std::ws, arg);
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();
    auto number = [&](long lo, long hi) {
      char* end = nullptr;
      long v = arg.empty() ? 0 : std::strtol(arg.c_str(), &end, 10);
      // The whole value must parse as a decimal number: "250ms" fails because end stops at 'm',
      // and an empty value fails.
      return !arg.empty() && *end == '\0' && v >= lo && v <= hi;
    };
    // Empty actions, as between two commas, are skipped.
    if (verb.empty() || ((verb == "toggle" || verb == "ok" || verb == "cancel") && arg.empty())) continue;
    if (verb == "delay" && number(100, 500)) continue;
    if (verb == "port" && number(0, 1000)) continue;
    // Any nonempty text is accepted as the file name.
    if (verb == "shot" && !arg.empty()) continue;
    // The message is picked by verb once its check above has failed: "toggle x" ends in "takes no
    // value", "delay 50" in the delay range.
    if (verb == "delay") error = "--config-script: \"" + a + "\": the delay is a number of milliseconds, 100 to 500";
    else if (verb == "port") error = "--config-script: \"" + a + "\": the port is a number from 0";
    else if (verb == "shot") error = "--config-script: \"shot\" needs a file name";
    else if (verb == "toggle" || verb == "ok" || verb == "cancel") error = "--config-script: \"" + verb + "\" takes no value";
    else error = "--config-script: unknown action \"" + verb + "\" (toggle, delay MS, port N, shot FILE.png, ok, cancel)";
    return false;
  }
  return true;
}

}  // namespace vell::platform
