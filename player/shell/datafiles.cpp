/*
 * Wraps the process-wide file manager from VrFileManager() for the player's start-up, ticks and
 * shutdown, and checks the data-path arguments. TakeArchiveArgument and DataFolderProblem both
 * test a path by trying to open it as an archive through OpensAsArchive, which reports only
 * success or an error message. The stream callbacks cast the opaque pointer back to TStream and
 * answer 0 for a null stream. FilesInit sets the temporary folder and disc roots. FilesFinalize
 * clears the locks, removes the archives and then processes the deletion queue.
 */
#include "player/shell/datafiles.h"

#include <filesystem>

#include "common/bigstreams.h"
#include "common/vrfiles.h"
#include "platform/platform.h"

namespace vell {

namespace {

namespace fs = std::filesystem;

// Whether host_path opens as an archive (appended to an executable, or on its own); why not in
// error (UTF-8).
bool OpensAsArchive(const std::string& host_path, std::string& error) {
  // The collection is local and is dropped at once; only whether OpenFile throws matters. A
  // trailer selects Appended mode, and any other file is opened in Auto mode.
  try {
    TVrFileCollection a;
    a.OpenFile(host_path, HasArchiveTrailer(host_path) ? TVrFileCollection::OpenMode::Appended
                                                       : TVrFileCollection::OpenMode::Auto);
    return true;
  } catch (const Exception& e) {
    // The engine's messages go through SjisToUtf8, so error is UTF-8 whichever exception type was
    // caught.
    error = SjisToUtf8(e.Message());
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

}  // namespace

void TakeArchiveArgument(std::vector<std::string>& args) {
  if (args.empty()) return;
  std::error_code ec;
  const std::string& first = args[0];
  // A folder, a missing path or any other non-regular first argument leaves args as they are; ec
  // keeps the filesystem call from throwing.
  if (!fs::is_regular_file(first, ec)) return;
  std::string why;
  if (!OpensAsArchive(first, why)) return;
  std::string folder = fs::path(first).parent_path().string();
  // A bare name such as "game.exe" has an empty parent path, so "." stands in and "./" is
  // inserted.
  if (folder.empty()) folder = ".";
  // Example: ["/g/game.exe", "x"] becomes ["/g/", "/g/game.exe", "x"].
  args.insert(args.begin(), folder + "/");
}

std::string DataFolderProblem(const std::string& path) {
  std::error_code ec;
  const std::string shown = "\"" + path + "\"";
  const std::string advice = "give the folder the game is in (the one holding its \"game.dat\")";
  fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return shown + " does not exist: " + advice;
  if (!fs::is_directory(st)) {
    std::string why;
    // A regular file that does open as an archive falls through to the "not a folder" message.
    if (fs::is_regular_file(st) && !OpensAsArchive(path, why))
      return shown + " is a file, and not a game's archive (" + why + "): " + advice;
    return shown + " is not a folder: " + advice;
  }
  const fs::path dat = fs::path(path) / "game.dat";
  fs::file_status dst = fs::status(dat, ec);
  // If "game.dat" is a folder that holds "vell.vpb", it is the unpacked game, so the user is
  // pointed at that folder.
  if (fs::is_directory(dst)) {
    if (fs::exists(dat / "vell.vpb", ec))
      return "\"" + dat.string() + "\" is a folder holding the game's files, not its archive: give that folder";
    return "\"" + dat.string() + "\" is a folder, not the game's archive: give the folder that holds the archive file "
           "\"game.dat\"";
  }
  // Either an archive "game.dat" or loose game files ("vell.vpb") in the folder itself count as a
  // game.
  if (!fs::exists(dst) && !fs::exists(fs::path(path) / "vell.vpb", ec))
    return shown + " has no \"game.dat\" (nor the game's files): " + advice;
  return std::string();
}
void FilesInit() {
  TVrFileManager& m = VrFileManager();
  m.SetTempFolder(platform::TempFolder());
  m.SetDiscRoots(platform::CdRomRoots());
}

void FilesFinalize() {
  TVrFileManager& m = VrFileManager();
  m.Locks().Clear();
  while (m.ArchiveCount() > 0) m.RemoveArchive(m.ArchiveCount() - 1);
  ProcessDeletionQueue();
}

TVrFileManager& Files() { return VrFileManager(); }

void FilesSetDataFolder(const std::string& host_folder) { VrFileManager().SetDataFolder(host_folder); }

void FilesAddArchive(const std::string& host_path, bool appended) {
  VrFileManager().AddArchive(host_path, appended ? ArchiveOpenMode(host_path) : TVrFileCollection::OpenMode::Auto);
}

bool FilesHasArchiveTrailer(const std::string& host_path) { return HasArchiveTrailer(host_path); }

void FilesTick(int32_t /*delta*/) { ProcessDeletionQueue(); }

int64_t FilesStreamSize(void* stream) { return stream ? static_cast<TStream*>(stream)->Size() : 0; }

int32_t FilesStreamRead(void* stream, void* buffer, int32_t count) {
  // A null stream or a count of zero or less reads nothing and returns 0.
  if (!stream || count <= 0) return 0;
  return static_cast<int32_t>(static_cast<TStream*>(stream)->Read(buffer, count));
}

int64_t FilesStreamPos(void* stream) { return stream ? static_cast<TStream*>(stream)->Position() : 0; }

int64_t FilesStreamSetPos(void* stream, int64_t pos) {
  return stream ? static_cast<TStream*>(stream)->Seek(pos, SeekOrigin::Begin) : 0;
}

}  // namespace vell
