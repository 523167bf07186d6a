// The player's use of the process-wide file manager: creation at unit start-up, the data
// folder and archives found at start, the per-tick ageing of extracted files, finalisation,
// and the stream callbacks handed to the media helper library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell {

class TVrFileManager;

void FilesInit();      // creates the manager: temporary folder, CD-ROM roots
void FilesFinalize();  // frees it and deletes every queued file
TVrFileManager& Files();
void FilesSetDataFolder(const std::string& host_folder);
// appended: the archive sits behind an executable (found through its 6-byte trailer).
void FilesAddArchive(const std::string& host_path, bool appended);
bool FilesHasArchiveTrailer(const std::string& host_path);
// Ages released extracted files by delta, then deletes every queued file.
void FilesTick(int32_t delta);

// The player's arguments as the rest of the start-up reads them: an archive named as the first
// argument instead of its folder is taken as it is, the folder it is in becoming the data
// folder (args become FOLDER/ ARCHIVE ...). Other arguments are left alone.
void TakeArchiveArgument(std::vector<std::string>& args);

// Why the game in data folder `path` could not start, for the user (UTF-8): which of the usual
// mistakes it is (no such folder, a file that is not a game's archive, no "game.dat" in it, a
// "game.dat" that is a folder) and what to do. Empty when none of them is the cause.
std::string DataFolderProblem(const std::string& path);

// Stream callbacks for the media helper library; the stream is a TStream*, null yields 0.
int64_t FilesStreamSize(void* stream);
int32_t FilesStreamRead(void* stream, void* buffer, int32_t count);
int64_t FilesStreamPos(void* stream);
int64_t FilesStreamSetPos(void* stream, int64_t pos);

}  // namespace vell
