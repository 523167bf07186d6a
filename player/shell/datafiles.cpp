#include "player/shell/datafiles.h"

#include <memory>

#include "common/bigstreams.h"
#include "common/vrfiles.h"
#include "platform/platform.h"

namespace vell {
namespace {

std::unique_ptr<TVrFileManager> g_files;

}  // namespace

void FilesInit() {
  g_files = std::make_unique<TVrFileManager>();
  g_files->SetTempFolder(platform::TempFolder());
  g_files->SetDiscRoots(platform::CdRomRoots());
}

void FilesFinalize() { g_files.reset(); }

TVrFileManager& Files() { return *g_files; }

void FilesSetDataFolder(const std::string& host_folder) { g_files->SetDataFolder(host_folder); }

void FilesAddArchive(const std::string& host_path) { g_files->AddArchive(host_path); }

bool FilesHasArchiveTrailer(const std::string& host_path) { return HasArchiveTrailer(host_path); }

void FilesTick(int32_t delta) { g_files->Tick(delta); }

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
