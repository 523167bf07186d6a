// vellc: the command-line tool for the system's files (archives, pages, images, projects, games).
#include "tools/vellc.h"

#include <cstdio>
#include <exception>
#include <map>
#include <sstream>

#include "common/vellbase.h"

namespace vell::vellc {
namespace {

struct Entry {
  std::vector<std::string> words;
  std::string usage;
  CommandFn fn;
};

std::vector<Entry>& Registry() {
  static std::vector<Entry> r;
  return r;
}

void Usage(FILE* out) {
  std::fprintf(out, "usage: vellc COMMAND [ARGS...]\n\ncommands:\n");
  for (auto& e : Registry()) std::fprintf(out, "  %s\n", e.usage.c_str());
}

}  // namespace

VellcCommand::VellcCommand(const char* words, const char* usage, CommandFn fn) {
  Entry e;
  std::istringstream in(words);
  for (std::string w; in >> w;) e.words.push_back(w);
  e.usage = usage;
  e.fn = std::move(fn);
  Registry().push_back(std::move(e));
}

int Fail(const std::string& message_utf8, int code) {
  std::fprintf(stderr, "vellc: %s\n", message_utf8.c_str());
  return code;
}

}  // namespace vell::vellc

int main(int argc, char** argv) {
  using namespace vell::vellc;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    Usage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  // The longest registered word sequence that prefixes the arguments wins.
  const Entry* best = nullptr;
  for (auto& e : Registry()) {
    if (e.words.size() > args.size()) continue;
    bool match = true;
    for (size_t i = 0; i < e.words.size(); ++i) match = match && e.words[i] == args[i];
    if (match && (!best || e.words.size() > best->words.size())) best = &e;
  }
  if (!best) {
    std::fprintf(stderr, "vellc: unknown command \"%s\"\n", args[0].c_str());
    Usage(stderr);
    return 2;
  }
  std::vector<std::string> rest(args.begin() + static_cast<long>(best->words.size()), args.end());
  try {
    return best->fn(rest);
  } catch (const vell::Exception& e) {
    return Fail(vell::SjisToUtf8(e.Message()));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
