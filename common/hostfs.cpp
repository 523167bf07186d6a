/*
 * Maps game names (Shift-JIS bytes, backslash separators, any ASCII letter case) onto the
 * case-sensitive UTF-8 host file system, and host paths back to game names. ResolveGamePath is the
 * core: it splits a name with SplitGameName, converts each component with GameToHostComponent,
 * tries the exact path first, and only then walks component by component. At each step where the
 * exact name is missing it asks FindInFolder, which reads a mutex-guarded cache of lower-cased
 * folder listings keyed by host path. FindGameFile, GameFileExists, GamePathToHost and
 * ListGameFolder build on it, and FlushHostFolderCache empties the shared cache.
 */
#include "common/hostfs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/hash.h"
#include "common/vellbase.h"

namespace vell {

namespace {

// Lets pure-ASCII names skip the Shift-JIS/UTF-8 conversion.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Only A-Z change; every byte of a UTF-8 multi-byte sequence is 0x80 or above, so those sequences
// pass through untouched.
std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

int64_t MtimeNs(const struct stat& st) {
  // Nanosecond resolution, so changes within the same second still give a different value; e.g. 5
  // s and 250 ns give 5000000250.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Folder listings keyed by host path, each valid while the folder's identity and modification
// time are unchanged. A listing is kept only when the folder was last modified more than two
// seconds before the scan: a later change then always yields a different modification time,
// even on file systems with a coarse clock.
struct Listing {
  // Device and inode identify the folder, so a folder replaced at the same path never matches an
  // old listing.
  dev_t dev;
  ino_t ino;
  int64_t mtime;
  std::unordered_map<std::string, std::string> by_lower;  // lower-cased -> first actual name
};

// Guards g_cache, which FindInFolder and FlushHostFolderCache share across threads.
std::mutex g_cache_lock;
std::unordered_map<std::string, Listing> g_cache;

bool ScanFolder(const std::string& dir, Listing& out) {
  // An empty folder path stands for the current directory, here and in the stat calls below.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // Sorted so that among names differing only in case the same one wins every time.
  std::sort(names.begin(), names.end());
  out.by_lower.clear();
  out.by_lower.reserve(names.size());
  // emplace keeps an existing key, so after sorting the bytewise-smallest spelling wins; e.g.
  // "Data" sorts before "data" and is what "DATA" finds.
  for (auto& n : names) out.by_lower.emplace(AsciiLower(n), n);
  return true;
}

// The actual name in dir that equals name without regard to ASCII case, or "".
std::string FindInFolder(const std::string& dir, const std::string& name) {
  struct stat st;
  // Identity and time are taken before the scan, so a change during the scan leaves a newer time
  // on disk and the stored listing never matches again. A path that is missing or not a folder
  // finds nothing.
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  std::string lower = AsciiLower(name);
  {
    std::lock_guard<std::mutex> guard(g_cache_lock);
    auto it = g_cache.find(dir);
    if (it != g_cache.end()) {
      const Listing& l = it->second;
      // All three must match; any difference drops the stale listing and rescans.
      if (l.dev == st.st_dev && l.ino == st.st_ino && l.mtime == MtimeNs(st)) {
        auto f = l.by_lower.find(lower);
        return f == l.by_lower.end() ? std::string() : f->second;
      }
      g_cache.erase(it);
    }
  }
  // Scanned outside the lock so slow directory reads don't block other lookups.
  Listing l{st.st_dev, st.st_ino, MtimeNs(st), {}};
  if (!ScanFolder(dir, l)) return std::string();
  std::string found;
  if (auto f = l.by_lower.find(lower); f != l.by_lower.end()) found = f->second;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t now_ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  // E.g. a folder modified at 100.0 s and scanned at 101.5 s is not stored and is rescanned on
  // every lookup until 2 s have passed.
  if (now_ns - l.mtime > 2000000000LL) {
    std::lock_guard<std::mutex> guard(g_cache_lock);
    // Bounds the cache by dropping every listing once it exceeds 4096 folders.
    if (g_cache.size() > 4096) g_cache.clear();
    // Another thread may have stored this folder meanwhile; the assignment replaces its entry.
    g_cache[dir] = std::move(l);
  }
  return found;
}

}  // namespace

// A lead byte takes its trail byte with it, so a trail byte of 0x5C never splits a name. A lead
// byte as the last byte counts as a single byte.
std::vector<std::string> SplitGameName(const std::string& name) {
  std::vector<std::string> parts;
  const size_t n = name.size();
  size_t start = 0, i = 0;
  while (i < n) {
    auto c = static_cast<uint8_t>(name[i]);
    if (c == '\\' || c == '/') {
      if (i > start) parts.emplace_back(name, start, i - start);
      // Skips the separator; with doubled separators i > start fails, so no empty part is added.
      start = ++i;
    } else if (IsSjisLeadByte(c) && i + 1 < n) {
      i += 2;
    } else {
      ++i;
    }
  }
  if (start < n) parts.emplace_back(name, start, n - start);
  return parts;
}

std::string GameToHostComponent(const std::string& sjis) { return IsAscii(sjis) ? sjis : SjisToUtf8(sjis); }

std::string HostToGameName(const std::string& utf8) { return IsAscii(utf8) ? utf8 : Utf8ToSjis(utf8); }

std::string JoinHostPath(const std::string& folder, const std::string& rest) {
  if (folder.empty()) return rest;
  if (rest.empty()) return folder;
  // E.g. ("/a/", "/b") and ("/a", "b") both give "/a/b"; only one slash is removed or added.
  if (folder.back() == '/') return rest.front() == '/' ? folder + rest.substr(1) : folder + rest;
  return rest.front() == '/' ? folder + rest : folder + "/" + rest;
}

bool ResolveGamePath(const std::string& host_folder, const std::string& game_name, std::string& host_path) {
  std::vector<std::string> parts = SplitGameName(game_name);
  std::string path = host_folder;
  // An empty name (or one of separators only) can't resolve: the fast path is skipped, the loop
  // doesn't run, and host_folder comes back with false.
  bool ok = !parts.empty();
  // Fast path: the name as it is.
  std::string exact = host_folder;
  for (auto& p : parts) exact = JoinHostPath(exact, GameToHostComponent(p));
  struct stat st;
  if (ok && ::stat(exact.empty() ? "." : exact.c_str(), &st) == 0) {
    host_path = exact;
    return true;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string comp = GameToHostComponent(parts[i]);
    if (ok) {
      std::string candidate = JoinHostPath(path, comp);
      // The exact spelling is tried before the case-insensitive listing, so an exact match always
      // wins.
      if (::stat(candidate.c_str(), &st) == 0) {
        path = candidate;
        continue;
      }
      std::string actual = FindInFolder(path, comp);
      if (!actual.empty()) {
        path = JoinHostPath(path, actual);
        continue;
      }
      // From here on the remaining components are only converted and appended. E.g. under "/g",
      // "Save\New.dat" with folder "save" present gives "/g/save/New.dat" and false, the path to
      // create.
      ok = false;
    }
    path = JoinHostPath(path, comp);
  }
  host_path = path;
  return ok;
}

bool IsAbsoluteGamePath(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '\\' || name[0] == '/') return true;
  const char d = name[0];
  // A drive is a letter followed by ':', e.g. "c:x" counts as absolute.
  return name.size() >= 2 && name[1] == ':' && ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'));
}

bool HostPathToGame(const std::string& host_abs, std::string& game) {
  game.clear();
  if (host_abs.empty() || host_abs[0] != '/') return false;
  // A backslash inside a host name would split it on the way back.
  if (host_abs.find('\\') != std::string::npos) return false;
  std::string sjis = HostToGameName(host_abs);
  // Characters without a Shift-JIS form come back as '?': such a name leads elsewhere.
  if (GameToHostComponent(sjis) != host_abs) return false;
  // '/' never occurs as a trail byte, so the separators can be swapped byte by byte.
  for (char& c : sjis)
    if (c == '/') c = '\\';
  game = std::move(sjis);
  return true;
}

std::string GamePathToHost(const std::string& game_abs) {
  std::string rest = game_abs;
  // Drops a drive such as "C:", e.g. "C:\Dir\f" leaves "\Dir\f".
  if (rest.size() >= 2 && rest[1] == ':' && IsAbsoluteGamePath(rest)) rest.erase(0, 2);
  std::string host;
  // A bare root such as "C:\" names the host root.
  if (SplitGameName(rest).empty()) return "/";
  // The result is ignored: a name that doesn't resolve still yields its converted path.
  ResolveGamePath("/", rest, host);
  return host;
}

bool GameFileExists(const std::string& host_folder, const std::string& game_name) {
  return !FindGameFile(host_folder, game_name).empty();
}

std::string FindGameFile(const std::string& host_folder, const std::string& game_name) {
  std::string path;
  if (!ResolveGamePath(host_folder, game_name, path)) return std::string();
  struct stat st;
  // A folder or other non-regular entry found by the name gives "".
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return path;
}

std::vector<std::string> ListGameFolder(const std::string& host_folder, const std::string& game_folder) {
  std::vector<std::string> out;
  std::string dir;
  // An empty game folder lists host_folder itself.
  if (SplitGameName(game_folder).empty()) {
    dir = host_folder;
  } else if (!ResolveGamePath(host_folder, game_folder, dir)) {
    return out;
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st;
    // stat follows links, so a link to a regular file is listed; folders are left out.
    if (::stat(JoinHostPath(dir.empty() ? "." : dir, n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  // Sorted by host UTF-8 bytes, before conversion to Shift-JIS.
  std::sort(names.begin(), names.end());
  out.reserve(names.size());
  for (auto& n : names) out.push_back(HostToGameName(n));
  return out;
}

std::string GameFolderOf(const std::string& name) {
  size_t cut = 0;
  const size_t n = name.size();
  // Only backslashes count here, unlike SplitGameName; e.g. "a\b\c.txt" gives "a\b\".
  for (size_t i = 0; i < n;) {
    auto c = static_cast<uint8_t>(name[i]);
    if (c == '\\') {
      cut = i + 1;
      ++i;
    } else if (IsSjisLeadByte(c) && i + 1 < n) {
      i += 2;
    } else {
      ++i;
    }
  }
  return name.substr(0, cut);
}

std::string GameExtOf(const std::string& name) {
  size_t dot = std::string::npos;
  const size_t n = name.size();
  for (size_t i = 0; i < n;) {
    auto c = static_cast<uint8_t>(name[i]);
    // A separator clears any earlier dot, so "dir.x\file" gives "" and "a.tar.gz" gives ".gz".
    if (c == '\\' || c == '/') {
      dot = std::string::npos;
      ++i;
    } else if (c == '.') {
      dot = i;
      ++i;
    } else if (IsSjisLeadByte(c) && i + 1 < n) {
      i += 2;
    } else {
      ++i;
    }
  }
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

int32_t HostFileDosTime(const std::string& host_path) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0) return 0;
  std::time_t t = st.st_mtime;
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  int year = tm.tm_year + 1900;
  // Packed bits: year-1980 in 25-31, month 21-24, day 16-20, hour 11-15, minute 5-10, seconds/2 in
  // 0-4.
  if (year < 1980) return (1 << 21) | (1 << 16);  // the earliest DOS date, 1980-01-01
  // 2107 is 1980 plus 127, the largest year 7 bits hold; other fields are not clamped.
  if (year > 2107) year = 2107;
  uint32_t v = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
               (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
               (static_cast<uint32_t>(tm.tm_min) << 5) | static_cast<uint32_t>(tm.tm_sec / 2);
  // Years from 2044 set bit 31, so the result is negative.
  return static_cast<int32_t>(v);
}

bool HostFileExists(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HostDirExists(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t HostFileSize(const std::string& host_path) {
  struct stat st;
  // -1 also for a missing path, a folder or any non-regular entry.
  if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

void FlushHostFolderCache() {
  std::lock_guard<std::mutex> guard(g_cache_lock);
  // Every later lookup rescans its folder.
  g_cache.clear();
}

}  // namespace vell
