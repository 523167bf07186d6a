// Access to the expressions of command records, whichever way the page keeps them (an owned
// program, or a slot that parses its stored bytes when first asked).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "player/scenario/pages.h"

namespace vell {

// The program of an expression field.
template <class F>
TVellParser& FieldExpr(F& f) {
  if constexpr (requires { f.x; }) return f.Expr();
  else return *f.e;
}

// The program of a stored slot (a property or list entry).
template <class S>
TVellParser& SlotExpr(S& slot) {
  if constexpr (requires { slot.Expr(); }) return slot.Expr();
  else return *slot;
}

// A program to fill, for records made in memory.
template <class F>
TVellParser& MutableFieldExpr(F& f) {
  if constexpr (requires { f.x; }) return f.MutableExpr();
  else return *f.e;
}

template <class V>
TVellParser& AddPropExpr(V& props, int32_t id) {
  using Slot = typename V::value_type::second_type;
  if constexpr (requires(Slot s) { s.Mutable(); }) {
    props.emplace_back(id, Slot());
    return props.back().second.Mutable();
  } else {
    props.emplace_back(id, std::make_unique<TVellParser>());
    return *props.back().second;
  }
}

template <class V>
TVellParser& AddListExpr(V& list) {
  using Slot = typename V::value_type;
  if constexpr (requires(Slot s) { s.Mutable(); }) {
    list.emplace_back();
    return list.back().Mutable();
  } else {
    list.push_back(std::make_unique<TVellParser>());
    return *list.back();
  }
}

}  // namespace vell
