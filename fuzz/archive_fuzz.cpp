// Fuzz targets of the archive reader: the directory alone, and the directory plus every
// entry's data; a refused archive is salvaged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/vrfiles.h"

namespace {

// A destination that only counts, so that the chunked inflate path runs too.
class CountingStream : public vell::TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    pos_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, vell::SeekOrigin origin) override {
    pos_ = origin == vell::SeekOrigin::Begin ? offset : pos_ + offset;
    return pos_;
  }

 private:
  int64_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto blob = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  vell::TVrFileCollection a;
  try {
    a.OpenMemory(blob);
  } catch (const vell::Exception&) {
    // A refused archive: what can still be found of it.
    std::vector<std::string> lost;
    try {
      a.SalvageMemory(blob, lost);
    } catch (const vell::Exception&) {
      return 0;
    }
  }
#ifdef VELL_FUZZ_ENTRIES
  for (int32_t i = 0; i < a.EntryCount(); ++i) {
    const vell::TVrFile* f = a.Item(i);
    try {
      vell::TMemoryStream m;
      a.ReadEntryData(*f, m);
      a.VerifyEntry(*f);
    } catch (const vell::Exception&) {
    }
    try {
      CountingStream c;
      a.ReadEntryData(*f, c);
    } catch (const vell::Exception&) {
    }
  }
#endif
  std::vector<std::string> list;
  a.ListFolder("", list);
  return 0;
}
