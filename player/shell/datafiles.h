// The player's use of the process-wide file manager: creation at unit start-up, the data
// folder and archives found at start, the per-tick ageing of extracted files, finalisation,
// and the stream callbacks handed to the media helper library.
#pragma once

#include <cstdint>
#include <string>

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

// Stream callbacks for the media helper library; the stream is a TStream*, null yields 0.
int64_t FilesStreamSize(void* stream);
int32_t FilesStreamRead(void* stream, void* buffer, int32_t count);
int64_t FilesStreamPos(void* stream);
int64_t FilesStreamSetPos(void* stream, int64_t pos);

}  // namespace vell
