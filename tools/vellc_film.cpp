// vellc film: a film file as readable text and back, byte for byte.
#include <cstdio>
#include <string>
#include <vector>

#include "common/safewrite.h"
#include "common/vellbase.h"
#include "player/composition/frms.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// FILE [-o OUT]; out stays empty when not given.
bool InOut(const std::vector<std::string>& args, std::string& in, std::string& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size() && out.empty()) out = args[++i];
    else if (in.empty() && !args[i].empty() && args[i][0] != '-') in = args[i];
    else return false;
  }
  return !in.empty();
}

void Emit(const std::string& out, const std::string& data) {
  if (out.empty()) std::fwrite(data.data(), 1, data.size(), stdout);
  else SaveFileSafely(out, data.data(), data.size());
}

int Dump(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out)) return UsageError("usage: vellc film dump FILE [-o SRC]");
  const std::string data = ReadHostFile(in);
  TFilm film;
  std::string why;
  if (!LoadFilm(data, film, why)) return Fail(in + ": not a film, or a damaged one (" + SjisToUtf8(why) + ")");
  Emit(out, FilmToText(film));
  return 0;
}

int Compile(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out) || out.empty()) return UsageError("usage: vellc film compile SRC -o FILE");
  const std::string text = ReadHostFile(in);
  TFilm film;
  try {
    film = FilmFromText(text, in);
  } catch (const Exception& e) {
    return Fail(e.Message());  // the text reader's messages are UTF-8: they quote the source
  }
  try {
    CheckFilm(film);
  } catch (const Exception& e) {
    return Fail(in + ": " + e.Message());
  }
  Emit(out, WriteFilm(film));
  return 0;
}

VellcCommand dump_cmd("film dump", "film dump FILE [-o SRC]   a film file's header and tracks as text", Dump);
VellcCommand compile_cmd("film compile", "film compile SRC -o FILE   the text of a film back into its file", Compile);

}  // namespace
}  // namespace vell::vellc
