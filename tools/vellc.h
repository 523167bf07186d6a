// The vellc command registry: each command group lives in its own vellc_*.cpp file and
// registers itself with a static VellcCommand object.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vell::vellc {

// Runs one command; args are the words after the command's own words. Returns the exit code.
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct VellcCommand {
  // words: "pack", or "expr compile"; usage: one line shown by "vellc help".
  VellcCommand(const char* words, const char* usage, CommandFn fn);
};

// Prints "vellc: <message>" (UTF-8) to stderr and returns 1 (or the given code).
int Fail(const std::string& message_utf8, int code = 1);
// The same for a command line that is wrong (a missing or unknown argument): exit code 2.
int UsageError(const std::string& message_utf8);

// The bytes of a host file. A missing file, a folder or a read error raise an Exception that
// names the file.
std::string ReadHostFile(const std::string& path);
// Why path cannot be read as a file: ": is a folder, not a file" or ": no such file".
std::string NotAFileReason(const std::string& path);

}  // namespace vell::vellc
