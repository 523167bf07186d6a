// The scenario readers on arbitrary bytes: the first byte picks the page reader (then every
// expression is parsed and the page written back), the project settings or the install
// settings reader.
#include <cstddef>
#include <cstdint>

#include "common/bigstreams.h"
#include "common/installset.h"
#include "player/scenario/pages.h"
#include "player/scenario/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vell;
  if (size < 1) return 0;
  TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
  try {
    switch (data[0] % 3) {
      case 0: {
        TPage page;
        page.Parse(s);
        for (int32_t i = 0; i < page.Commands.Count(); ++i) {
          TCommand* c = page.Commands[i];
          for (size_t f = 0; f < c->FieldCount(); ++f) {
            try {
              c->Field(f).Expr();
              for (auto& e : c->Field(f).list) e.Expr();
              for (auto& p : c->Field(f).props) p.second.Expr();
            } catch (const Exception&) {
            }
          }
        }
        TMemoryStream out;
        page.Write(out);
        break;
      }
      case 1: {
        TProjectSetting p;
        p.Read(s);
        TMemoryStream out;
        p.Write(out);
        break;
      }
      default: {
        TVellInstallSet set;
        set.Read(s);
        TMemoryStream out;
        set.Write(out);
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
