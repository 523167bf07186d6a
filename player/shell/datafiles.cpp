#include "player/shell/datafiles.h"

#include "common/bigstreams.h"
#include "common/vrfiles.h"
#include "platform/platform.h"

namespace vell {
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
  if (!stream || count <= 0) return 0;
  return static_cast<int32_t>(static_cast<TStream*>(stream)->Read(buffer, count));
}

int64_t FilesStreamPos(void* stream) { return stream ? static_cast<TStream*>(stream)->Position() : 0; }

int64_t FilesStreamSetPos(void* stream, int64_t pos) {
  return stream ? static_cast<TStream*>(stream)->Seek(pos, SeekOrigin::Begin) : 0;
}

}  // namespace vell
