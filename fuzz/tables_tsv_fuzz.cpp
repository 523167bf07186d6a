// Any bytes as a tab-separated table file: it loads or fails; a loaded table is searched, sorted,
// written as text and read back to the same cells, and stored and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/bigstreams.h"
#include "common/vellbase.h"
#include "player/saved/dbs.h"

using namespace vell;

namespace {

std::string Text(const TDBTable& t) {
  std::string out = DBTsvHeader(t.Fields());
  for (int32_t r = 0; r < t.RecordCount(); ++r) out += "\n" + DBTsvLine(t, r);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDBTable t(int64_t{4} << 20);
  t.Name = "t";
  if (!t.LoadTsv(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (t.RecordCount() != 0) std::abort();
    return 0;
  }
  std::vector<AnsiString> names;
  std::vector<bool> desc;
  std::vector<TDBValue> values;
  for (int32_t i = 0; i < t.Fields().Count() && i < 3; ++i) {
    names.push_back(t.Fields().Field(i).Name);
    desc.push_back(i % 2 == 1);
    TDBValue v;
    const uint8_t type = t.Fields().Field(i).Type;
    if (type != DB_FLOAT && t.GetAt(0, i, type, v)) values.push_back(v);
  }
  std::vector<int32_t> matches;
  t.Search(names, values, true, true, matches);
  if (t.RecordCount() > 0 && values.size() == names.size() && matches.empty()) std::abort();  // record 0 matches itself
  t.Sort(names, desc);
  // The text form loads back to the same text (floats aside, whose text may round).
  bool floats = false;
  for (int32_t i = 0; i < t.Fields().Count(); ++i) floats = floats || t.Fields().Field(i).Type == DB_FLOAT;
  const std::string text = Text(t);
  TDBTable back(int64_t{4} << 20);
  if (!back.LoadTsv(text)) std::abort();
  if (!floats && Text(back) != text) std::abort();
  TMemoryStream s;
  t.Save(s);
  s.SetPosition(0);
  TDBTable stored;
  stored.Load(s);
  if (Text(stored) != text) std::abort();
  return 0;
}
