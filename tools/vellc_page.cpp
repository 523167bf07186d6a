// vellc page / project / installset: the text form of pages, project settings and install
// settings, compiled to their files and dumped back.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/installset.h"
#include "common/safewrite.h"
#include "common/vellbase.h"
#include "player/params/sysfuncs.h"
#include "tools/textform/pagetext.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// The function table the compiler and the decompiler look names up in.
struct TFuncs {
  TSysFuncMan table;
  TFuncs() { SetSysFuncTable(&table); }
  ~TFuncs() { SetSysFuncTable(nullptr); }
};

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception(Utf8ToSjis(path) + SJ(":ファイルがありません"));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::string& path, const std::string& data) {
  SaveFileSafely(path, data.data(), data.size());
}

std::string Bytes(TMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// SRC -o OUT, or FILE [-o OUT] for dumps.
bool InOut(const std::vector<std::string>& args, std::string& in, std::string& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) out = args[++i];
    else if (in.empty()) in = args[i];
    else return false;
  }
  return !in.empty();
}

void Emit(const std::string& out, const std::string& text) {
  if (out.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  else WriteHostFile(out, text);
}

int PageCompile(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out) || out.empty()) return Fail("usage: vellc page compile SRC -o PAGE.vsb");
  TFuncs funcs;
  TPage page;
  try {
    TextToPage(ReadHostFile(in), in, page);
  } catch (const ETextError& e) {
    return Fail(e.Message());
  }
  TMemoryStream m;
  page.Write(m);
  WriteHostFile(out, Bytes(m));
  return 0;
}

int PageDump(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out)) return Fail("usage: vellc page dump PAGE.vsb [-o SRC]");
  TFuncs funcs;
  std::string data = ReadHostFile(in);
  TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  TPage page;
  page.FileName = Utf8ToSjis(in);
  page.Parse(s);
  Emit(out, PageToText(page));
  return 0;
}

int ProjectCompile(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out) || out.empty()) return Fail("usage: vellc project compile SRC -o vell.vpb");
  TProjectSetting p;
  try {
    TextToProject(ReadHostFile(in), in, p);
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
  if (!InOut(args, in, out)) return Fail("usage: vellc project dump vell.vpb [-o SRC]");
  std::string data = ReadHostFile(in);
  TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  TProjectSetting p;
  p.Read(s);
  Emit(out, ProjectToText(p));
  return 0;
}

int InstallCompile(const std::vector<std::string>& args) {
  std::string in, out;
  if (!InOut(args, in, out) || out.empty()) return Fail("usage: vellc installset compile SRC -o install.dat");
  TVellInstallSet set;
  try {
    TextToInstallSet(ReadHostFile(in), in, set);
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
  if (!InOut(args, in, out)) return Fail("usage: vellc installset dump install.dat [-o SRC]");
  std::string data = ReadHostFile(in);
  TReadOnlyMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  TVellInstallSet set;
  set.Read(s);
  Emit(out, InstallSetToText(set));
  return 0;
}

VellcCommand page_compile("page compile", "page compile SRC -o PAGE.vsb", PageCompile);
VellcCommand page_dump("page dump", "page dump PAGE.vsb [-o SRC]", PageDump);
VellcCommand project_compile("project compile", "project compile SRC -o vell.vpb", ProjectCompile);
VellcCommand project_dump("project dump", "project dump vell.vpb [-o SRC]", ProjectDump);
VellcCommand install_compile("installset compile", "installset compile SRC -o install.dat", InstallCompile);
VellcCommand install_dump("installset dump", "installset dump install.dat [-o SRC]", InstallDump);

}  // namespace
}  // namespace vell::vellc
