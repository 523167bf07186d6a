// Process entry of the installer: the unattended mode, or the start menu and the wizard.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/hostfs.h"
#include "common/quils.h"
#include "common/vellbase.h"
#include "installer/insttype.h"
#include "installer/start.h"
#include "installer/unattended.h"
#include "platform/installkeys.h"
#include "platform/installwizard.h"
#include "platform/platform.h"

using namespace vell;
using namespace vell::inst;

namespace {

namespace fs = std::filesystem;

// name: the program as it was started ("install" in a build, "vell-install" once installed).
void Usage(const char* name) {
  // The three forms share one name, so each "%s" is given the same argument and the text shows the
  // name the program was started under.
  std::fprintf(stderr,
               "usage: %s [--wizard-script ACTIONS] [--disc N=FOLDER ...] [SOURCE]\n"
               "       %s --unattended --target DIR [SOURCE] [--all-media | --this-media] [--skip data,sound,movie]\n"
               "               [--disc N=FOLDER ...]\n"
               "       %s --unattended --remove DIR [--with-saves]\n",
               name, name, name);
}

// The temporary copies of the installer are named "~vinstall" (then with a number).
bool IsTemporaryCopy(const std::string& exe) {
  // Both tests are plain prefix comparisons: the full path must begin with the temporary folder
  // string, and the file name's first nine characters must be "~vinstall". So "~vinstall" and
  // "~vinstall42" both count as temporary copies.
  return exe.compare(0, platform::TempFolder().size(), platform::TempFolder()) == 0 &&
         fs::path(exe).filename().string().compare(0, 9, "~vinstall") == 0;
}

// Copies the installer into the temporary folder: "~vinstall", else "~vinstall0" ... "~vinstall98".
std::string CopyToTemporary(const std::string& exe) {
  // Tries 100 names, the bare "~vinstall" first (i = -1) and then "~vinstall0" to "~vinstall98". A
  // name is kept only when both the copy and the chmod to 0755 succeed. If every name fails, the
  // empty string is returned and callers treat that as failure.
  for (int i = -1; i < 99; ++i) {
    std::string name = platform::TempFolder() + (i < 0 ? std::string("~vinstall") : Format("~vinstall%d", i));
    // A leftover copy from an earlier run is made writable again first, so that overwrite_existing
    // can replace it.
    if (HostFileExists(name)) ::chmod(name.c_str(), 0755);
    std::error_code ec;
    fs::copy_file(exe, name, fs::copy_options::overwrite_existing, ec);
    if (!ec && ::chmod(name.c_str(), 0755) == 0) return name;
  }
  return std::string();
}

// Starts a program detached from this one; false when it cannot be started.
bool Launch(const std::vector<std::string>& argv) {
  // Uses a double fork. The child forks again and exits at once, so this process waits only for
  // that short-lived child, and the grandchild runs on without ever becoming a zombie of the
  // installer.
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (fork() != 0) _exit(0);  // the grandchild runs on alone
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    // argv must be non-empty, because a[0] is both the program path and argv[0]. The pointers stay
    // valid because the strings belong to the caller's vector.
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The grandchild's exit status is never seen here. The result is only whether argv[0] is an
  // executable file.
  return access(argv[0].c_str(), X_OK) == 0;
}

// Returns a default picture, which the window draws as the gradient alone, when the settings name
// no back image, when the source has no archive, or when reading or decoding the image throws.
// Otherwise it uses frame 0 of the image, decoded with ImageKey.
platform::WizardPicture BackPicture(TInstallSource& source) {
  platform::WizardPicture p;
  const TVellInstallSet& s = source.Settings;
  if (s.BackImage.empty() || !source.Archive) return p;
  try {
    TMemoryStream m;
    source.Archive->ReadEntry(s.BackImage, m);
    m.SetPosition(0);
    TQuilFrameList list(s.ImageKey);
    list.LoadFromStream(m, true);
    TQuilFrame* f = list.GetFrame(0);
    p.width = f->Width();
    p.height = f->Height();
    p.rgba = FrameToRgba(*f, false);
    p.mode = s.BackMode;
  } catch (const std::exception&) {
    p = platform::WizardPicture();  // the gradient alone
  }
  return p;
}

// The installation of the start menu's "ゲームスタート" is there when its record is.
bool InstalledRecordExists(const std::string& path_sjis) {
  // Gives false when the converted path has no slash. Otherwise it looks for "install.dat" in the
  // folder part, including the trailing slash.
  std::string p = SjisToUtf8(path_sjis);
  size_t slash = p.find_last_of('/');
  return slash != std::string::npos && HostFileExists(p.substr(0, slash + 1) + "install.dat");
}

// The text goes both to stderr (converted to UTF-8) and to a dialog with a single "ok" button.
void Warn(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "install: %s\n", SjisToUtf8(text).c_str());
  platform::WizardQuestion(caption, text, "ok");
}

// Takes one of three paths after opening the source and the run locks. An installed copy started
// without a source argument relaunches itself from the temporary folder. A first start from the
// medium shows the start menu. Any other start, or the menu's in-place install, runs the wizard in
// this process.
int RunWindows(const std::string& script, const std::map<int, std::string>& discs, const std::string& arg) {
  const std::string exe = platform::ExecutablePath();
  TInstallSource source;
  std::string error;
  if (!OpenSource(exe, arg, source, error)) {
    Warn(SJ("警告"), error);
    return 1;
  }
  TVellInstallSet& set = source.Settings;
  platform::TKeyStoreInstallKeys keys(platform::KeyStore::Instance());
  TRunLocks locks;
  // During a removal the locks are taken against the installation folder; otherwise the folder
  // argument is empty.
  if (!TakeRunLocks(set, keys, set.Uninstall ? source.Folder : std::string(), locks, error)) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return 1;
  }
  platform::WizardWindows windows;
  windows.app_title = set.Title;
  windows.right_label = set.RightLabel;
  windows.backdrop_caption = set.Uninstall ? set.Title + SJ("の削除") : set.SetupCaption();
  windows.picture = BackPicture(source);

  TDesktop desktop;
  desktop.Keys = &keys;
  TCopyOptions defaults;
  defaults.PlayerPath = PlayerBeside();
  defaults.InstallerPath = exe;

  if (set.Uninstall && arg.empty()) {
    // Started from the installation: the copy in the temporary folder removes it.
    std::string copy = CopyToTemporary(exe);
    if (copy.empty()) {
      Warn(SJ("警告"), SJ("ファイルをコピーできません"));
      return 1;
    }
    std::vector<std::string> argv = {copy};
    if (!script.empty()) argv.insert(argv.end(), {"--wizard-script", script});
    argv.push_back(source.Folder);
    // The title lock is released before the copy starts, because the copy runs this same entry and
    // takes the run locks again itself.
    locks.title.reset();
    if (!Launch(argv)) {
      Warn(SJ("警告"), SJ("プログラムを実行できませんでした\r\n") + Format(SJ("エラーコード[%d]").c_str(), 0));
      return 1;
    }
    return 0;
  }

  // The start menu appears only for a plain first start from the medium: not a removal, no source
  // argument, not an update, and InstallType not 2.
  if (!set.Uninstall && arg.empty() && !set.Update && set.InstallType != 2) {
    // The first start from the medium: the start menu.
    set.RegistryWrite(keys, "CDDrive", Utf8ToSjis(MediumRoot(source.Folder)));
    std::vector<std::string> buttons = {SJ("ゲームスタート"), SJ("インストール")};
    // Button 0 is enabled only when the game is already installed. Indices follow the order the
    // buttons were pushed: with both runtimes present, 2 and 3 open them and 4 is the final
    // button.
    std::vector<bool> enabled = {set.IsInstalled(keys, InstalledRecordExists), true};
    std::vector<std::string> runtimes;
    if (set.OfferRuntimes) {
      for (const char* r : {"directx/dxsetup.exe", "winmedia/mp71.exe"})
        if (HostFileExists(source.Folder + r)) {
          buttons.push_back(std::string(r)[0] == 'd' ? SJ("DirectXをインストール") : SJ("WindowsMediaPlayerをインストール"));
          enabled.push_back(true);
          runtimes.push_back(source.Folder + r);
        }
    }
    buttons.push_back(SJ("終了"));
    enabled.push_back(true);
    for (;;) {
      int chosen = platform::RunStartMenu(windows, buttons, enabled, script, error);
      // A result of -2 means the menu itself failed; any other value is a button index.
      if (chosen == -2) {
        std::fprintf(stderr, "install: %s\n", error.c_str());
        return 1;
      }
      // Only the runtime indices fall in this range. The installer opens the chosen runtime and
      // loops, so the menu shows again.
      if (chosen >= 2 && chosen < 2 + static_cast<int>(runtimes.size())) {
        platform::ShellOpen(runtimes[static_cast<size_t>(chosen - 2)]);
        continue;  // the menu stays
      }
      if (chosen == 0) {
        std::string folder = SjisToUtf8(set.RegistryRead(keys, "InstallPath"));
        if (!Launch({defaults.PlayerPath, folder})) {
          Warn(SJ("警告"), SJ("プログラムを実行できませんでした\r\n") + Format(SJ("エラーコード[%d]").c_str(), 0));
          return 1;
        }
        return 0;
      }
      // Any choice other than install, such as the last button, ends the process with 0.
      if (chosen != 1) return 0;
      if (set.LooseFiles || platform::WizardScripted()) break;  // in place (a script goes on here)
      // The copy in the temporary folder installs, so that the media may be changed meanwhile.
      std::string copy = CopyToTemporary(exe);
      if (copy.empty()) {
        Warn(SJ("警告"), SJ("ファイルをコピーできません"));
        return 1;
      }
      // The relaunched copy gets the source folder and the disc map but not the script, since a
      // scripted run already broke out above.
      std::vector<std::string> argv = {copy, source.Folder};
      for (auto& [n, f] : discs) argv.insert(argv.end(), {"--disc", std::to_string(n) + "=" + f});
      locks.title.reset();
      if (!Launch(argv)) {
        Warn(SJ("警告"), SJ("プログラムを実行できませんでした\r\n") + Format(SJ("エラーコード[%d]").c_str(), 0));
        return 1;
      }
      return 0;
    }
  } else if (IsTemporaryCopy(exe)) {
    // The temporary copy goes when it ends (it is not needed again).
    ::unlink(exe.c_str());
  }

  TWizardHost host;
  host.ask = [&](const std::string& text, const std::string& buttons) {
    return platform::WizardQuestion(set.Title, text, buttons);
  };
  host.pump = [] { platform::WizardPump(); };
  // Waits in 20 ms slices and pumps the window each time, so a pause stays responsive. A pause of
  // 1000 ms is 50 slices; 0 ms does nothing.
  host.pause = [](uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 20) {
      platform::WizardPump();
      platform::SleepMs(20);
    }
  };
  host.open_document = [](const std::string& path) {
    if (platform::WizardScripted()) std::fprintf(stderr, "readme: %s\n", path.c_str());
    else platform::ShellOpen(path);
  };
  // Walks up to the nearest existing parent folder before asking for space. For example, an
  // uncreated "/home/u/Games/x" is measured at the first part of it that exists. A path that runs
  // out of parents is measured at "/". Any filesystem error gives -1.
  host.free_bytes = [](const std::string& folder) -> int64_t {
    std::error_code ec;
    fs::path p = folder;
    while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
    auto s = fs::space(p.empty() ? fs::path("/") : p, ec);
    return ec ? -1 : static_cast<int64_t>(s.available);
  };
  TFormType form(source, set.Uninstall != 0, defaults, desktop, host);
  form.Discs = discs;
  if (!platform::RunWizard(windows, form, script, error)) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return 1;
  }
  // Maps the wizard result to the exit status: finished gives 0 and cancelled gives 2. Any other
  // result gives 1 when the form failed, else 2.
  switch (form.Result()) {
    case 1:
      return 0;
    case 2:
      return 2;
    default:
      return form.Failed() ? 1 : 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : std::string("install");
  // The unattended mode is chosen only when "--unattended" is the very first argument. The rest of
  // the arguments go to its own parser.
  if (!args.empty() && args[0] == "--unattended") {
    inst::TUnattendedArgs ua;
    std::string error;
    if (!inst::ParseUnattended(std::vector<std::string>(args.begin() + 1, args.end()), ua, error)) {
      std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
      Usage(program.c_str());
      return 1;
    }
    return inst::RunUnattended(ua);
  }
  std::string script, source;
  std::map<int, std::string> discs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wizard-script" && i + 1 < args.size()) {
      script = args[++i];
    } else if (args[i] == "--disc" && i + 1 < args.size()) {
      const std::string& d = args[++i];
      size_t eq = d.find('=');
      // For example, "--disc 2=/mnt/cd" stores folder "/mnt/cd" under 2. A value with no '='
      // yields 0, so it and any number below 1 print the usage. A repeated number replaces the
      // earlier folder.
      int n = eq == std::string::npos ? 0 : std::atoi(d.substr(0, eq).c_str());
      if (n < 1) {
        Usage(program.c_str());
        return 1;
      }
      discs[n] = d.substr(eq + 1);
    } else if (args[i].compare(0, 2, "--") == 0 || !source.empty()) {
      Usage(program.c_str());
      return 1;
    } else {
      source = args[i];
    }
  }
  return RunWindows(script, discs, source);
}
