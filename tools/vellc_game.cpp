// vellc game build: a whole game folder from its sources. Files named *.vsb.txt become pages,
// vell.vpb.txt the project settings, install.dat.txt the install settings, *.vcn.txt and
// *.vmq.txt films (the text form of `vellc film dump`); every other file
// is copied, but a picture named *.qil.png becomes a one-frame layered image *.qil (built with the
// image key of install.dat.txt). With --archive everything goes into game.dat (install.dat also stays beside it).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/hostfs.h"
#include "common/installset.h"
#include "common/quils.h"
#include "common/safewrite.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/composition/frms.h"
#include "player/params/sysfuncs.h"
#include "tools/textform/pagetext.h"
#include "tools/textform/sourcetext.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

// Compiles one source (or returns the file as is). out_rel: the built file's relative name.
// Text sources pass through PrepareSourceText; replace: the stand-in for characters without a
// Shift-JIS form (empty: they are errors), replaced: counts them.
std::string BuildFile(const std::string& host_path, const std::string& rel, std::string& out_rel, int32_t image_key,
                      const std::string& replace, int& replaced) {
  if (EndsWith(rel, ".qil.png")) {
    out_rel = rel.substr(0, rel.size() - 4);
    fs::path tmp = fs::temp_directory_path() / ("vellc_game_" + std::to_string(::getpid()) + ".qil");
    TPngToQilOptions options;
    options.ImageKey = image_key;
    ConvertPngsToQil({host_path}, tmp.string(), options);
    std::ifstream q(tmp, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(q)), std::istreambuf_iterator<char>());
    std::error_code ec;
    fs::remove(tmp, ec);
    return data;
  }
  std::string text = ReadHostFile(host_path);
  out_rel = rel;
  TMemoryStream m;
  if (EndsWith(rel, ".vsb.txt") || EndsWith(rel, "vell.vpb.txt") || EndsWith(rel, "install.dat.txt")) {
    TSourceCheck check;
    check.replacement = replace;
    text = PrepareSourceText(text, host_path, check);
    replaced += check.replaced;
  }
  if (EndsWith(rel, ".vsb.txt")) {
    out_rel = rel.substr(0, rel.size() - 4);
    TPage page;
    TextToPage(text, host_path, page);
    page.Write(m);
  } else if (EndsWith(rel, "vell.vpb.txt")) {
    out_rel = rel.substr(0, rel.size() - 4);
    TProjectSetting p;
    TextToProject(text, host_path, p);
    p.Write(m);
  } else if (EndsWith(rel, "install.dat.txt")) {
    out_rel = rel.substr(0, rel.size() - 4);
    TVellInstallSet set;
    TextToInstallSet(text, host_path, set);
    set.Write(m);
  } else if (EndsWith(rel, ".vcn.txt") || EndsWith(rel, ".vmq.txt")) {
    out_rel = rel.substr(0, rel.size() - 4);
    TFilm film = FilmFromText(text, host_path);
    CheckFilm(film);
    return WriteFilm(film);
  } else {
    return text;
  }
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

void WriteOut(const std::string& path, const std::string& data) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) throw Exception(Utf8ToSjis(fs::path(path).parent_path().string() + ": cannot make the folder (" + ec.message() + ")"));
  SaveFileSafely(path, data.data(), data.size());
}

int GameBuild(const std::vector<std::string>& args) {
  std::string src, out;
  std::string replace;
  bool archive = false;
  const char* usage = "usage: vellc game build SRCDIR -o OUTDIR [--archive] [--replace CHAR]";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) out = args[++i];
    else if (args[i] == "--archive") archive = true;
    else if (args[i] == "--replace" && i + 1 < args.size()) replace = args[++i];
    else if (src.empty() && !args[i].empty() && args[i][0] != '-') src = args[i];
    else return UsageError("unexpected argument " + args[i] + "\n" + usage);
  }
  if (src.empty() || out.empty()) return UsageError(usage);
  if (!replace.empty() && !UsableReplacement(replace))
    return UsageError("--replace takes one character with a Shift-JIS form (not a quote, backslash, brace or #)");
  if (!HostDirExists(src)) return Fail(src + ": not a folder");
  TSysFuncMan funcs;
  SetSysFuncTable(&funcs);
  struct Reset {
    ~Reset() { SetSysFuncTable(nullptr); }
  } reset;

  std::vector<std::string> rels;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) rels.push_back(fs::relative(it->path(), src).generic_string());
  }
  if (ec) return Fail(src + ": " + ec.message());
  std::sort(rels.begin(), rels.end());

  // Pictures are built with the game's image key.
  int32_t image_key = 0;
  for (const std::string& rel : rels) {
    if (rel != "install.dat.txt") continue;
    const std::string path = (fs::path(src) / rel).string();
    TVellInstallSet set;
    try {
      TSourceCheck check;
      check.replacement = replace;
      TextToInstallSet(PrepareSourceText(ReadHostFile(path), path, check), path, set);
    } catch (const ETextError& e) {
      return Fail(e.Message());
    }
    image_key = set.ImageKey;
  }

  // Built files by game name (Shift-JIS, backslashes); two sources of one name are an error.
  std::map<std::string, std::pair<std::string, std::string>> built;  // lower name -> (name, data)
  int replaced = 0;
  for (const std::string& rel : rels) {
    std::string out_rel;
    std::string data;
    try {
      data = BuildFile((fs::path(src) / rel).string(), rel, out_rel, image_key, replace, replaced);
    } catch (const ETextError& e) {
      return Fail(e.Message());
    } catch (const Exception& e) {
      return Fail(SjisToUtf8(e.Message()));
    }
    std::string name = Utf8ToSjis(out_rel);
    if (SjisToUtf8(name) != out_rel) return Fail(out_rel + ": name has characters outside Shift-JIS");
    std::replace(name.begin(), name.end(), '/', '\\');
    std::string key = AnsiLowerCase(name);
    if (built.count(key)) return Fail(out_rel + ": built from two sources");
    built[key] = {name, std::move(data)};
  }
  if (!built.count("vell.vpb")) return Fail(src + ": no vell.vpb.txt (project settings)");
  if (replaced > 0)
    std::fprintf(stderr, "vellc: %d character%s without a Shift-JIS form replaced by \"%s\"\n", replaced,
                 replaced == 1 ? "" : "s", replace.c_str());

  fs::create_directories(out, ec);
  if (ec || !fs::is_directory(out) || ::access(out.c_str(), W_OK) != 0)
    return Fail(out + ": cannot write there (" + (ec ? ec.message() : std::string(std::strerror(errno))) + ")");
  if (!archive) {
    for (auto& [key, nd] : built) {
      std::string path = out;
      for (const std::string& part : SplitGameName(nd.first)) path = JoinHostPath(path, GameToHostComponent(part));
      WriteOut(path, nd.second);
    }
    std::printf("%s: %zu files\n", out.c_str(), built.size());
    return 0;
  }
  TVrFileCollection a;
  for (auto& [key, nd] : built) {
    TVrFile* f = a.AddMemoryEntry(nd.first);
    f->Memory->WriteBuffer(nd.second.data(), static_cast<int64_t>(nd.second.size()));
  }
  std::string dat = JoinHostPath(out, "game.dat");
  {
    TSafeWrite safe(dat);
    int32_t volumes = 1;
    {
      TLargeFileStream dest(safe.TempPath(), TLargeFileStream::fmCreate);
      a.Write(dest);
      volumes = dest.VolumeCount();
    }
    safe.Commit(volumes);
  }
  // The installation record stays beside the archive: a player started without arguments
  // finds the game through it.
  auto inst = built.find("install.dat");
  if (inst != built.end()) WriteOut(JoinHostPath(out, "install.dat"), inst->second.second);
  std::printf("%s: %zu entries\n", dat.c_str(), built.size());
  return 0;
}

VellcCommand game_build("game build", "game build SRCDIR -o OUTDIR [--archive] [--replace CHAR]", GameBuild);

}  // namespace
}  // namespace vell::vellc
