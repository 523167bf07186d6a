/*
 * Prepares an installer run. OpenSource fills the TInstallSource that the copy later reads, from
 * the installer's appended archive, a named archive file or a folder with "install.dat".
 * TakeRunLocks refuses a run while the recorded installation's player, or another installer of the
 * title, holds its lock. The other helpers give the medium's mount point, the player's real path
 * and the folder-page checks. The TRunLocks it fills must outlive the run to keep the title lock
 * held.
 */
#include "installer/start.h"

#include <algorithm>
#include <filesystem>

#include "common/hostfs.h"
#include "common/userpaths.h"
#include "common/vellbase.h"

namespace vell::inst {

namespace {

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// Keeps the trailing slash: "a/b/setup" gives "a/b/", and a bare name with no slash gives "./".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void SettingsFromArchive(TVrFileCollection& archive, TVellInstallSet& set) {
  TMemoryStream m;
  archive.ReadEntry("install.dat", m);
  // The entry was just written into the stream, so it is rewound before the settings are read from
  // it.
  m.SetPosition(0);
  set.Read(m);
}

}  // namespace

bool OpenSource(const std::string& exe_path, const std::string& arg, TInstallSource& source, std::string& error) {
  const std::string missing = SJ("インストール設定ファイルがありません");
  try {
    std::string archive_path;
    // The installer's own trailer is tested first, so an appended archive wins over any file named
    // in arg.
    if (!exe_path.empty() && HasArchiveTrailer(exe_path)) archive_path = exe_path;
    else if (!arg.empty() && HostFileExists(arg)) archive_path = arg;
    if (!archive_path.empty()) {
      source.Archive = std::make_unique<TVrFileCollection>();
      // A named file that also carries a trailer is opened as appended; otherwise it is read as a
      // plain archive.
      source.Archive->OpenFile(archive_path, HasArchiveTrailer(archive_path) ? TVrFileCollection::OpenMode::Appended
                                                                             : TVrFileCollection::OpenMode::Plain);
      // An archive without the settings entry fails with the same message as a folder without
      // "install.dat".
      if (!source.Archive->UsableEntry("install.dat", true)) {
        error = missing;
        return false;
      }
      SettingsFromArchive(*source.Archive, source.Settings);
      source.ArchivePath = archive_path;
      // A temporary copy of an installer names the medium's folder it came from.
      if (archive_path == exe_path && !arg.empty() && HostDirExists(arg))
        source.Folder = WithSlash(std::filesystem::absolute(arg).lexically_normal().string());
      else
        source.Folder = FolderOf(std::filesystem::absolute(archive_path).string());
      return true;
    }
    std::string folder = WithSlash(arg.empty() ? FolderOf(exe_path) : arg);
    if (!HostFileExists(folder + "install.dat")) {
      error = missing;
      return false;
    }
    source.Settings.LoadFromFile(folder + "install.dat");
    source.Folder = WithSlash(std::filesystem::absolute(folder).lexically_normal().string());
    // An installation folder is removed, not installed from: it needs no archive.
    if (!source.Settings.Uninstall && HostFileExists(source.Folder + "game.dat")) {
      source.Archive = std::make_unique<TVrFileCollection>();
      source.Archive->OpenFile(source.Folder + "game.dat", TVrFileCollection::OpenMode::Plain);
      source.ArchivePath = source.Folder + "game.dat";
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool TakeRunLocks(const TVellInstallSet& settings, IInstallKeyStore& keys, const std::string& extra_folder,
                  TRunLocks& locks, std::string& reason) {
  std::vector<std::string> folders;
  std::string installed = SjisToUtf8(settings.RegistryRead(keys, "InstallPath"));
  if (!installed.empty()) folders.push_back(installed);
  if (!extra_folder.empty()) folders.push_back(extra_folder);
  for (const std::string& f : folders) {
    // The player holds the lock of its data folder while it runs.
    bool exists = false;
    // The probe is released at the end of each iteration: it only tests whether that lock is held.
    auto probe = platform::NamedMutex::Create(InstanceMutexName(CanonicalDataPath(f)), exists);
    if (!probe && exists) {
      reason = "the game in " + f + " is running";
      return false;
    }
  }
  bool exists = false;
  // Unlike the probes, the title lock is kept in locks and stays held as long as the caller keeps
  // it.
  locks.title = platform::NamedMutex::Create(settings.Title, exists);
  if (!locks.title && exists) {
    reason = "another installer of this game is running";
    return false;
  }
  return true;
}

std::string MediumRoot(const std::string& folder) {
  if (platform::DriveTypeOf(folder) != platform::DriveType::CdRom) return std::string();
  std::string best;
  const std::string f = WithSlash(std::filesystem::absolute(folder).lexically_normal().string());
  // The longest matching root wins: with roots "/media/" and "/media/cd/", the folder
  // "/media/cd/disc1/" gives "/media/cd/".
  for (const std::string& root : platform::CdRomRoots())
    if (f.compare(0, root.size(), root) == 0 && root.size() > best.size()) best = root;
  return best;
}

std::string PlayerBeside() {
  std::string p = platform::ExecutableFolder() + "VellPlayer";
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(p, ec);
  return ec ? p : real.string();
}

std::string CheckDestination(const TVellInstallSet& settings, const std::string& folder) {
  const std::string wrong = SJ("正しいインストール先を指定してください");
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  // Once the trailing slashes are gone, a path of three characters or fewer is refused, e.g. "/"
  // or "/ab".
  if (f.size() <= 3) return wrong;
  // An update needs an existing installation of the same title: a readable record naming it, or,
  // without a record, an executable whose archive carries it.
  if (settings.Update) {
    TVellInstallSet installed;
    const std::string rec = WithSlash(f) + "install.dat";
    if (HostFileExists(rec)) {
      try {
        installed.LoadFromFile(rec);
      } catch (const std::exception&) {
        return wrong;
      }
      if (installed.Title != settings.Title) return wrong;
    } else if (FindInstalledExecutable(WithSlash(f), settings.Title).empty()) {
      return wrong;
    }
  }
  return std::string();
}

}  // namespace vell::inst
