// Fuzz target of the installer's merge and verification. The first byte chooses what the rest
// is: 0, a medium's archive merged into an empty installation; 1, the installation's directory
// file (".ext") beside a small data file, into which a fixed archive is merged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "installer/procs.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Scratch() {
  // In memory where the machine has it: the installer flushes what it writes to the disk.
  std::error_code ec;
  static const fs::path dir = (fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                              ("vell_fuzz_installer_" + std::to_string(getpid()));
  return dir;
}

void Write(const fs::path& p, const uint8_t* data, size_t size) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A fixed medium archive of two entries.
void WriteFixedArchive(const fs::path& p) {
  vell::TVrFileCollection a;
  for (const char* name : {"a.txt", "vell.vpb"}) {
    vell::TVrFile* f = a.AddMemoryEntry(name);
    f->Memory->WriteBuffer(name, 5);
    f->Timestamp = 0x52A10000;
  }
  vell::TLargeFileStream out(p.string(), vell::TLargeFileStream::fmCreate);
  a.Write(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::error_code ec;
  fs::remove_all(Scratch(), ec);
  fs::create_directories(Scratch(), ec);
  const std::string target = (Scratch() / "game.dat").string();
  const fs::path medium = Scratch() / "medium.dat";
  if (data[0] == 0) {
    Write(medium, data + 1, size - 1);
  } else {
    WriteFixedArchive(medium);
    // The installed data: 4 KiB of a pattern, so that the directory's offsets point somewhere.
    std::string bytes(4096, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    Write(target, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Write(Scratch() / "game.ext", data + 1, size - 1);
  }
  try {
    vell::TVrFileCollection source;
    source.OpenFile(medium.string(), vell::TVrFileCollection::OpenMode::Plain);
    vell::inst::MergeArchive(target, source, nullptr, nullptr);
    vell::TVrFileCollection installed;
    installed.OpenFile(target, vell::TVrFileCollection::OpenMode::Plain);
    vell::inst::VerifyArchive(installed);
  } catch (const vell::Exception&) {
  }
  fs::remove_all(Scratch(), ec);
  return 0;
}
