// The trace library: appends each trace line to its log file.
#include <cstdio>
#include <mutex>

#include "libvell/vell.h"

namespace {
std::mutex g_log_mutex;
FILE* g_log = nullptr;
}  // namespace

extern "C" {

void VellLogInit(const char* path) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log) std::fclose(g_log);
  g_log = path ? std::fopen(path, "wb") : nullptr;
}

void VellLogWrite(const char* text) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (!g_log || !text) return;
  std::fputs(text, g_log);
  std::fputc('\n', g_log);
  std::fflush(g_log);
}

void VellLogFinal(void) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log) std::fclose(g_log);
  g_log = nullptr;
}

}  // extern "C"
