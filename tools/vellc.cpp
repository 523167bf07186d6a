// vellc: the command-line tool for the system's files (archives, pages, images, projects, games).
#include "tools/vellc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <ios>
#include <map>
#include <new>
#include <sstream>

#include "common/vellbase.h"

namespace vell::vellc {
namespace {

// One registered command: the words that select it, the usage line that help prints, and the
// function that runs with the arguments left after those words.
struct Entry {
  std::vector<std::string> words;
  std::string usage;
  CommandFn fn;
};

// This is a function-local static, so a VellcCommand defined at namespace scope in another file
// can register while statics are being constructed, whatever order the files initialise in. Usage
// lines print in registration order.
std::vector<Entry>& Registry() {
  static std::vector<Entry> r;
  return r;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: vellc COMMAND [ARGS...]\n\n"
               "Reads, extracts, translates and builds the data of the games: archives, pages, projects,\n"
               "pictures, films, texts, saved games and tables. \"vellc COMMAND --help\" prints one\n"
               "command's usage.\n\ncommands:\n");
  for (auto& e : Registry()) std::fprintf(out, "  %s\n", e.usage.c_str());
  std::fprintf(out, "\nExit codes: 0 done, 1 a failure (the message names the file), 2 a wrong command line.\n");
}

// Messages are Shift-JIS, but those built around a host path carry it in UTF-8 as it is: text
// that is well-formed UTF-8 is taken for UTF-8 (Shift-JIS text seldom is).
std::string MessageToUtf8(const std::string& m) {
  // Each lead byte sets a sequence length: below 0x80 is 1, C2–DF is 2, E0–EF is 3, F0–F4 is 4.
  // Any other lead byte, a sequence cut off at the end, or a following byte outside 0x80–0xBF
  // sends the whole message through Shift-JIS conversion. For example, a first byte of 0x82
  // matches no lead pattern, so the text is converted.
  size_t i = 0;
  while (i < m.size()) {
    const auto b = static_cast<unsigned char>(m[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 && b >= 0xC2 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > m.size()) return vell::SjisToUtf8(m);
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(m[i + k]) & 0xC0) != 0x80) return vell::SjisToUtf8(m);
    i += n;
  }
  // Every sequence checked out, so the message is returned as it is.
  return m;
}

bool IsHelp(const std::string& a) { return a == "--help" || a == "-h" || a == "help"; }

// The usage lines of every command whose first word is group ("page": compile and dump).
bool GroupUsage(const std::string& group, FILE* out) {
  // The "usage:" heading prints only before the first match. A word that starts no command prints
  // nothing and returns false, which lets main fall back to the full list.
  bool any = false;
  for (auto& e : Registry()) {
    if (e.words.empty() || e.words[0] != group) continue;
    if (!any) std::fprintf(out, "usage:\n");
    std::fprintf(out, "  vellc %s\n", e.usage.c_str());
    any = true;
  }
  return any;
}

}  // namespace

// Splitting on whitespace turns "expr compile" into two words, and main compares them one by one
// with the leading arguments.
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

int UsageError(const std::string& message_utf8) { return Fail(message_utf8, 2); }

std::string NotAFileReason(const std::string& path) {
  std::error_code ec;
  // This uses the error_code overload, so a path that cannot be examined is reported as missing
  // instead of throwing.
  return std::filesystem::is_directory(path, ec) ? ": is a folder, not a file" : ": no such file";
}

std::string ReadHostFile(const std::string& path) {
  std::error_code ec;
  // The message is converted to Shift-JIS like the library's own messages. Fail's caller turns it
  // back into UTF-8 through MessageToUtf8.
  if (std::filesystem::is_directory(path, ec))
    throw Exception(Utf8ToSjis(path + ": is a folder, not a file"));
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw Exception(Utf8ToSjis(path + ": " + std::strerror(errno)));
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // The error flag and errno are taken before fclose can change errno. A read error part-way
  // through throws instead of returning partial data.
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) throw Exception(Utf8ToSjis(path + ": cannot read (" + std::strerror(err) + ")"));
  return data;
}

}  // namespace vell::vellc

int main(int argc, char** argv) {
  using namespace vell::vellc;
  std::vector<std::string> args(argv + 1, argv + argc);
  // No arguments is a command-line error: usage goes to stderr with exit 2. An explicit help
  // request prints to stdout and exits 0.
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
    // The comparison is strictly greater, so among equally long matches the first one registered
    // is kept.
    if (match && (!best || e.words.size() > best->words.size())) best = &e;
  }
  if (!best) {
    // A group word alone ("vellc page") or with an unknown subcommand: that group's usage.
    FILE* out = args.size() > 1 && IsHelp(args[1]) ? stdout : stderr;
    if (out == stderr) {
      if (args.size() == 1) std::fprintf(stderr, "vellc: \"%s\" needs a subcommand\n", args[0].c_str());
      else std::fprintf(stderr, "vellc: unknown command \"%s %s\"\n", args[0].c_str(), args[1].c_str());
    }
    // When the first word begins no registered command, the full usage follows the "unknown
    // command" line.
    if (GroupUsage(args[0], out)) return out == stdout ? 0 : 2;
    std::fprintf(stderr, "vellc: unknown command \"%s\"\n", args[0].c_str());
    Usage(stderr);
    return 2;
  }
  // rest holds the arguments after the matched words, and it is all the command function receives.
  std::vector<std::string> rest(args.begin() + static_cast<long>(best->words.size()), args.end());
  // A --help or -h anywhere in rest prints only this command's usage and skips running it. A bare
  // "help" here is not treated as help, so it passes through as an ordinary argument.
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      std::printf("usage: vellc %s\n", best->usage.c_str());
      return 0;
    }
  }
  // Failures name what they were about; the library's own wording of an error is not shown.
  try {
    return best->fn(rest);
  } catch (const vell::Exception& e) {
    // Library messages are Shift-JIS and may carry UTF-8 host paths, so they are converted before
    // printing. The exit code is 1.
    return Fail(MessageToUtf8(e.Message()));
  } catch (const std::filesystem::filesystem_error& e) {
    // The path is prefixed only when the filesystem error carries one.
    std::string what = e.path1().empty() ? std::string() : e.path1().string() + ": ";
    return Fail(what + e.code().message());
  } catch (const std::ios_base::failure& e) {
    return Fail("a file could not be read or written (" + e.code().message() + ")");
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
