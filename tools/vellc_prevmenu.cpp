// vellc prevmenu dump: a preview-menu file as text.
#include <cstdio>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/prevmenus.h"
#include "common/vellbase.h"
#include "tools/vellc.h"

namespace vell::vellc {

namespace {

int Dump(const std::vector<std::string>& args) {
  // The command takes exactly one argument, and any other count is a usage error.
  if (args.size() != 1) return UsageError("usage: vellc prevmenu dump FILE");
  try {
    // The file is opened inside the try block, so a failure to open it is reported with its path,
    // like a read failure.
    TFileStream in(args[0], TFileStream::fmOpenRead);
    TPrevMenuFile f = ReadPrevMenu(in);
    // The dump is converted to UTF-8 before it is written to standard output.
    std::string text = SjisToUtf8(DumpPrevMenu(f));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  } catch (const Exception& e) {
    return Fail(args[0] + ": " + SjisToUtf8(e.what()));
  }
}

VellcCommand dump_cmd("prevmenu dump", "prevmenu dump FILE   a preview-menu file's items as text", Dump);

}  // namespace

}  // namespace vell::vellc
