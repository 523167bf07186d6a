/*
 * Keeps the single process-wide TGameHooks. GameHooks() lazily makes a plain one, CreateGameHooks
 * replaces it with the factory's object or a plain one, and DestroyGameHooks frees it.
 */
#include "player/shell/gamehooks.h"

#include <memory>

namespace vell {
namespace {

TGameHooksFactory g_factory = nullptr;
std::unique_ptr<TGameHooks> g_hooks;

}  // namespace

TGameHooks& GameHooks() {
  if (!g_hooks) g_hooks = std::make_unique<TGameHooks>();
  return *g_hooks;
}

void SetGameHooksFactory(TGameHooksFactory factory) { g_factory = factory; }

void CreateGameHooks() { g_hooks.reset(g_factory ? g_factory() : new TGameHooks()); }

void DestroyGameHooks() { g_hooks.reset(); }

}  // namespace vell
