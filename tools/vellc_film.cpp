// vellc film: a film file as readable text and back, byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/dibx.h"
#include "common/hostfs.h"
#include "common/safewrite.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/composition/frms.h"
#include "player/core/globals.h"
#include "player/kinds/vitemex_box.h"
#include "player/kinds/vitemex_cinema.h"
#include "player/objects/vitems.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// FILE [-o OUT]; out stays empty when not given.
bool InOut(const std::vector<std::string>& args, std::string& in, std::string& out) {
  // Parses FILE [-o OUT]. "-o" is taken once, while out is still empty, and the first word not
  // starting with '-' becomes the input. Any other word makes the parse fail: a second file, a
  // second -o, an unknown option or a trailing "-o". For example, {"a.vcn", "-o", "a.txt"} gives
  // in = a.vcn and out = a.txt, while {"a.vcn", "b.vcn"} fails.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size() && out.empty()) out = args[++i];
    else if (in.empty() && !args[i].empty() && args[i][0] != '-') in = args[i];
    else return false;
  }
  // The parse succeeds only with an input. out may still be empty here, and callers that need it
  // check it themselves.
  return !in.empty();
}

// With no output named, the bytes go to standard output as they are. Otherwise SaveFileSafely
// writes them to the named file.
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
  // LoadFilm reports failure through its return value and puts its reason in why. That reason
  // passes through SjisToUtf8 before it joins the UTF-8 message.
  if (!LoadFilm(data, film, why)) return Fail(in + ": not a film, or a damaged one (" + SjisToUtf8(why) + ")");
  Emit(out, FilmToText(film));
  return 0;
}

int Compile(const std::vector<std::string>& args) {
  std::string in, out;
  // Unlike dump, compile never writes to standard output, so a missing -o is a usage error.
  if (!InOut(args, in, out) || out.empty()) return UsageError("usage: vellc film compile SRC -o FILE");
  const std::string text = ReadHostFile(in);
  TFilm film;
  try {
    // The source path is passed along so that the reader's messages can name the file.
    film = FilmFromText(text, in);
  } catch (const Exception& e) {
    return Fail(e.Message());  // the text reader's messages are UTF-8: they quote the source
  }
  try {
    // Checking comes after parsing, so a text that parses but fails the checks is never written.
    // Its message gets the input path added in front, unlike the reader's messages.
    CheckFilm(film);
  } catch (const Exception& e) {
    return Fail(in + ": " + e.Message());
  }
  Emit(out, WriteFilm(film));
  return 0;
}

// The film's picture at a frame, drawn by the player's objects on a screen of the film's size:
// the background colour (black without one) under the tracks' objects.
int Render(const std::vector<std::string>& args) {
  std::string in, out, data;
  // -1 stands for "not given". The --frame branch is taken only while frame is still negative, so
  // a second --frame falls through to the error branch.
  int64_t frame = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size() && out.empty()) {
      out = args[++i];
    } else if (args[i] == "--data" && i + 1 < args.size() && data.empty()) {
      data = args[++i];
    } else if (args[i] == "--frame" && i + 1 < args.size() && frame < 0) {
      char* end = nullptr;
      frame = std::strtoll(args[++i].c_str(), &end, 10);
      // This rejects an empty value, trailing characters ("12x"), negative numbers and anything
      // above INT32_MAX (for example 3000000000). That keeps the later cast to int32_t exact.
      if (args[i].empty() || *end || frame < 0 || frame > INT32_MAX) return UsageError("--frame takes a frame number from 0");
    } else if (in.empty() && !args[i].empty() && args[i][0] != '-') {
      in = args[i];
    } else {
      // Any unexpected word clears the input, so the usage check below reports it.
      in.clear();
      break;
    }
  }
  if (in.empty() || out.empty() || frame < 0) return UsageError("usage: vellc film render FILE --frame N -o OUT.png [--data DIR]");
  const std::string bytes = ReadHostFile(in);
  TFilm film;
  std::string why;
  if (!LoadFilm(bytes, film, why)) return Fail(in + ": not a film, or a damaged one (" + SjisToUtf8(why) + ")");
  // Both sides must be between 1 and kMaxScreenSide before a screen of that size is made.
  if (film.Size.X < 1 || film.Size.Y < 1 || film.Size.X > TVellBaseList::kMaxScreenSide || film.Size.Y > TVellBaseList::kMaxScreenSide)
    return Fail(in + Format(": a film of %dx%d pixels cannot be drawn", film.Size.X, film.Size.Y));
  // Pictures and sounds are named relative to the film: they are looked up in its folder (or
  // in DIR and its "game.dat").
  if (data.empty()) {
    const size_t slash = in.find_last_of('/');
    // The default folder is the input's directory, with its slash kept: "films/op.vcn" gives
    // "films/", and "op.vcn" gives ".".
    data = slash == std::string::npos ? std::string(".") : in.substr(0, slash + 1);
  }
  if (!HostDirExists(data)) return Fail(data + ": not a folder");
  VrFileManager().SetDataFolder(data + "/");
  const std::string archive = FindGameFile(data, "game.dat");
  // The archive is added only when FindGameFile finds a game.dat in the folder. Without one, only
  // the loose files of the folder are used.
  if (!archive.empty()) VrFileManager().AddArchive(archive);
  Session().TickDelta = 0;
  TVellBaseList list;
  list.SetSize(film.Size.X, film.Size.Y);
  // A box object covering the whole screen is created under the list's current base. It is handed
  // to the film manager along with the list.
  auto* ground = static_cast<TVellBox*>(CreateByKind(&list, LT_BOX));
  ground->SetName("\x01" "FILM");
  ground->SetParent(list.CurrentBase());
  ground->SetBounds(0, 0, film.Size.X, film.Size.Y);
  // A negative Background means the film has none, and the box is then black (0).
  ground->SetColor(film.Background >= 0 ? film.Background : 0);
  {
    // The block confines the manager to the drawing and saving. Its last step, SaveSurfaceToPng,
    // reports failure through a false result.
    TFilmManager manager(&list, ground);
    manager.Load(film, "");
    manager.Tick(static_cast<int32_t>(frame));
    list.PaintScreens();
    if (!SaveSurfaceToPng(list.Surface(), out)) return Fail("cannot write " + out);
  }
  // The length printed comes from the film as UpgradeFilm returns it, not from the film as loaded.
  std::printf("frame %lld of %d\n", static_cast<long long>(frame), FilmLength(UpgradeFilm(film)));
  return 0;
}

// These static objects register each subcommand under its words, with its help line and its
// handler.
VellcCommand dump_cmd("film dump", "film dump FILE [-o SRC]   a film file's header and tracks as text", Dump);
VellcCommand compile_cmd("film compile", "film compile SRC -o FILE   the text of a film back into its file", Compile);
VellcCommand render_cmd("film render", "film render FILE --frame N -o OUT.png [--data DIR]   the film's picture at frame N",
                        Render);

}  // namespace
}  // namespace vell::vellc
