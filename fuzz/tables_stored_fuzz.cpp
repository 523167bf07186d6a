// Any bytes as the tables part of a saved game (first byte even) or of the status (odd): the part
// is read or refused without changing the tables in memory; what was read is written again and
// reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/saved/dbs.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t status = data[0] & 1;
  TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
  TDBManager m;
  m.CreateTable("mine", 1 - status);
  try {
    m.Load(s, status);
  } catch (const Exception&) {
    if (m.Count() != 1 || !m.Find("mine")) std::abort();
    return 0;
  }
  TMemoryStream once, twice;
  m.Save(once, status);
  once.SetPosition(0);
  TDBManager n;
  n.Load(once, status);
  n.Save(twice, status);
  if (once.Size() != twice.Size() ||
      std::string(reinterpret_cast<const char*>(once.Memory()), static_cast<size_t>(once.Size())) !=
          std::string(reinterpret_cast<const char*>(twice.Memory()), static_cast<size_t>(twice.Size())))
    std::abort();
  for (int32_t i = 0; i < m.Count(); ++i) {
    const TDBTable& t = *m.Table(i);
    for (int32_t r = 0; r < t.RecordCount() && r < 50; ++r) DBTsvLine(t, r);
  }
  return 0;
}
