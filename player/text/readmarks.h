// The stored read marks: which message pages of which text insertions the reader has seen,
// kept in the persistent status. One description for the table that keeps them and for the
// status reader that passes over them while the table is absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/archiver.h"

namespace vell {

// The marks of one scenario page: pairs of (command position, message page), stored as two
// columns.
struct TReadMarkItem {
  std::string Name;
  std::vector<int32_t> Pos, Page;
};

// The mark waiting for its box to turn the page: its page name and box are stored empty when
// none waits.
struct TReadMarkPending {
  std::string Page, Box;
  int32_t Pos = 0, Mes = 0;
};

template <class A>
void TransferReadMarks(A& a, std::vector<TReadMarkItem>& items, TReadMarkPending& pending) {
  a.List(items, 8, [&a](TReadMarkItem& it) {
    a.Str(it.Name);
    const int32_t n = a.Count(static_cast<int32_t>(it.Pos.size()), 8);
    a.Column(it.Pos, n, [&a](int32_t& v) { a.I32(v); });
    a.Column(it.Page, n, [&a](int32_t& v) { a.I32(v); });
  });
  a.Str(pending.Page);
  a.I32(pending.Pos);
  a.I32(pending.Mes);
  a.Str(pending.Box);
}

}  // namespace vell
