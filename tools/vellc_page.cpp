// vellc page / project / installset: the text form of pages, project settings and install
// settings, compiled to their files and dumped back.
#include <cstdio>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/installset.h"
#include "common/safewrite.h"
#include "common/vellbase.h"
#include "player/params/sysfuncs.h"
#include "tools/textform/pagetext.h"
#include "tools/textform/sourcetext.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// The function table the compiler and the decompiler look names up in.
struct TFuncs {
  // While the object lives, the global function table points at its member. The destructor resets
  // the pointer to null, so the pointer never outlives the table.
  TSysFuncMan table;
  TFuncs() { SetSysFuncTable(&table); }
  ~TFuncs() { SetSysFuncTable(nullptr); }
};

void WriteHostFile(const std::string& path, const std::string& data) {
  SaveFileSafely(path, data.data(), data.size());
}

// Copies Size() bytes from the stream's buffer into a string.
std::string Bytes(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// SRC -o OUT [--replace CHAR], or FILE [-o OUT] for dumps (replace: null where not taken).
bool InOut(const std::vector<std::string>& args, std::string& in, std::string& out, std::string* replace = nullptr) {
  // Unlike the film tool's parser, a repeated -o is accepted and the last one wins. --replace is
  // recognised only when the caller passes a place for it, and only with a non-empty value. An
  // empty word is taken as the input, and it then fails the final check.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) out = args[++i];
    else if (replace && args[i] == "--replace" && i + 1 < args.size() && !args[i + 1].empty()) *replace = args[++i];
    else if (in.empty() && (args[i].empty() || args[i][0] != '-')) in = args[i];
    else return false;
  }
  return !in.empty();
}

// The source's text for the readers (see PrepareSourceText); says how many characters a
// stand-in replaced.
std::string ReadSource(const std::string& path, const std::string& replace) {
  TSourceCheck check;
  check.replacement = replace;
  std::string text = PrepareSourceText(ReadHostFile(path), path, check);
  // The count is reported on standard error, so it never mixes with the output. For example, 1
  // gives "1 character" and 3 gives "3 characters".
  if (check.replaced > 0)
    std::fprintf(stderr, "vellc: %s: %d character%s without a Shift-JIS form replaced by \"%s\"\n", path.c_str(),
                 check.replaced, check.replaced == 1 ? "" : "s", replace.c_str());
  return text;
}

// "--replace CHAR" takes one character that can stand in for others.
bool ReplaceOk(const std::string& replace) {
  if (replace.empty()) return true;
  return UsableReplacement(replace);
}

void Emit(const std::string& out, const std::string& text) {
  if (out.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  else WriteHostFile(out, text);
}

// The message is shared by the three compile commands.
const char kReplaceRule[] = "--replace takes one character with a Shift-JIS form (not a quote, backslash, brace or #)";

int PageCompile(const std::vector<std::string>& args) {
  std::string in, out, replace;
  // Compiling needs an explicit -o, while --replace is optional.
  if (!InOut(args, in, out, &replace) || out.empty()) return UsageError("usage: vellc page compile SRC -o PAGE.vsb [--replace CHAR]");
  if (!ReplaceOk(replace)) return UsageError(kReplaceRule);
  // The table must be installed before the source is read, and it stays until the page has been
  // written.
  TFuncs funcs;
  TPage page;
  try {
    // Only ETextError is caught here, and it becomes a plain failure. Other exceptions leave the
    // function.
    TextToPage(ReadSource(in, replace), in, page);
  } catch (const ETextError& e) {
    return Fail(e.Message());
  }
  // The page is serialised into memory first, and the whole result is written to the file in one
  // call.
  TMemoryStream m;
  page.Write(m);
  WriteHostFile(out, Bytes(m));
  return 0;
}

int PageDump(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out)) return UsageError("usage: vellc page dump PAGE.vsb [-o SRC]");
  // The table is needed while the page is parsed and printed.
  TFuncs funcs;
  std::string data = ReadHostFile(in);
  // The stream reads from data's buffer in place, so data must outlive it. That is why data is
  // declared first.
  TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  TPage page;
  // The page's FileName is given the Shift-JIS form of the path.
  page.FileName = Utf8ToSjis(in);
  // A page starts with its version; a larger number is a newer page only when nothing follows
  // it (that is all the player keeps of one). Anything else is not a page.
  if (data.size() < 4) return Fail(in + ": not a page (" + std::to_string(data.size()) + " bytes)");
  const auto byte = [&](int k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[static_cast<size_t>(k)])); };
  // This is a little-endian 32-bit number from the first four bytes. The bytes 10 00 00 00 give
  // 16, and a last byte of 0x80 or more gives a negative value.
  const auto version = static_cast<int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
  if (version < 0) return Fail(in + ": not a page (it would be of version " + std::to_string(version) + ")");
  // Versions below the minimum are refused before any parsing is tried.
  if (version < kPageVersionMinAccepted)
    return Fail(in + ": a page of version " + std::to_string(version) + ", older than the player reads (" +
                std::to_string(kPageVersionMinAccepted) + " to " + std::to_string(kPageVersionMax) + "), or not a page");
  try {
    page.Parse(s);
  } catch (const Exception& e) {
    // The parser's message is converted from Shift-JIS to UTF-8 for the output.
    return Fail(in + ": not a page, or a damaged one (" + SjisToUtf8(e.Message()) + ")");
  }
  // For example, a file of exactly 4 bytes holding a version above kPageVersionMax gets past this
  // check and is printed. The same version followed by more bytes is refused here.
  if (page.Version > kPageVersionMax && data.size() > 4)
    return Fail(in + ": not a page (it would be of version " + std::to_string(page.Version) + "; pages are of versions " +
                std::to_string(kPageVersionMinAccepted) + " to " + std::to_string(kPageVersionMax) + ")");
  Emit(out, PageToText(page));
  return 0;
}

int ProjectCompile(const std::vector<std::string>& args) {
  std::string in, out;
  std::string replace;
  // Project settings are compiled without installing a function table, unlike pages.
  if (!InOut(args, in, out, &replace) || out.empty()) return UsageError("usage: vellc project compile SRC -o vell.vpb [--replace CHAR]");
  if (!ReplaceOk(replace)) return UsageError(kReplaceRule);
  TProjectSetting p;
  try {
    TextToProject(ReadSource(in, replace), in, p);
  } catch (const ETextError& e) {
    return Fail(e.Message());
  }
  TMemoryStream m;
  p.Write(m);
  WriteHostFile(out, Bytes(m));
  return 0;
}

int ProjectDump(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out)) return UsageError("usage: vellc project dump vell.vpb [-o SRC]");
  std::string data = ReadHostFile(in);
  TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  TProjectSetting p;
  try {
    // Any Exception from reading is reported as "not project settings", with its message converted
    // to UTF-8.
    p.Read(s);
  } catch (const Exception& e) {
    return Fail(in + ": not project settings, or damaged ones (" + SjisToUtf8(e.Message()) + ")");
  }
  Emit(out, ProjectToText(p));
  return 0;
}

int InstallCompile(const std::vector<std::string>& args) {
  std::string in, out;
  std::string replace;
  if (!InOut(args, in, out, &replace) || out.empty())
    return UsageError("usage: vellc installset compile SRC -o install.dat [--replace CHAR]");
  if (!ReplaceOk(replace)) return UsageError(kReplaceRule);
  TVellInstallSet set;
  try {
    // The install settings go through the same source preparation and --replace handling as pages
    // and project settings.
    TextToInstallSet(ReadSource(in, replace), in, set);
  } catch (const ETextError& e) {
    return Fail(e.Message());
  }
  TMemoryStream m;
  set.Write(m);
  WriteHostFile(out, Bytes(m));
  return 0;
}

int InstallDump(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out)) return UsageError("usage: vellc installset dump install.dat [-o SRC]");
  std::string data = ReadHostFile(in);
  TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  TVellInstallSet set;
  try {
    // A read failure is reported with the input's path and the converted message.
    set.Read(s);
  } catch (const Exception& e) {
    return Fail(in + ": not install settings, or damaged ones (" + SjisToUtf8(e.Message()) + ")");
  }
  Emit(out, InstallSetToText(set));
  return 0;
}

// Each object registers its subcommand words, usage line and handler.
VellcCommand page_compile("page compile", "page compile SRC -o PAGE.vsb [--replace CHAR]", PageCompile);
VellcCommand page_dump("page dump", "page dump PAGE.vsb [-o SRC]", PageDump);
VellcCommand project_compile("project compile", "project compile SRC -o vell.vpb [--replace CHAR]", ProjectCompile);
VellcCommand project_dump("project dump", "project dump vell.vpb [-o SRC]", ProjectDump);
VellcCommand install_compile("installset compile", "installset compile SRC -o install.dat [--replace CHAR]",
                             InstallCompile);
VellcCommand install_dump("installset dump", "installset dump install.dat [-o SRC]", InstallDump);

}  // namespace
}  // namespace vell::vellc
