/*
 * Gives game scripts file services over the player's archives, memory and saved-game files, and
 * the host file system. DiskPath maps a game name to a host path (special folder tokens, absolute
 * paths, or the game's folder), and ReadSource and WriteTarget then choose, by the name's prefix,
 * between the archive collection files_, the env_ save callback and the disk. CopyFile joins the
 * two, ExtractFile writes archive entries into a host folder with overwrite prompts, and Select
 * and OpenUrl pass through the platform's dialogs and desktop. Refusals are reported through Warn
 * with the game name and a reason.
 */
#include "player/shell/sysfiles.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <new>

#include "common/hostfs.h"
#include "common/safewrite.h"
#include "common/sjis.h"
#include "common/vellbase.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "player/core/trace.h"
#include "player/saved/savedata.h"

namespace vell {

namespace {

// Only the name's bytes are lowered, so the prefix must be written in lower case.
bool HasPrefix(const std::string& name, const char* prefix) {
  const size_t n = std::char_traits<char>::length(prefix);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
  return true;
}

// ASCII-only lowering, so Shift-JIS trail bytes in the A–Z range are changed only when compared as
// single-byte characters.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// '?' matches one whole character of any byte length; other characters must match in length,
// single bytes ignoring ASCII case and double bytes exactly.
bool SameChar(const std::string& p, size_t pi, const std::string& n, size_t ni) {
  const size_t plen = SjisCharLen(p, pi), nlen = SjisCharLen(n, ni);
  if (p[pi] == '?') return true;
  if (plen != nlen) return false;
  return plen == 1 ? Lower(p[pi]) == Lower(n[ni]) : p.compare(pi, plen, n, ni, nlen) == 0;
}

// '*' and '?' over Shift-JIS characters; one way back (to the last '*') keeps it linear in
// practice and never exponential.
bool Match(const std::string& p, const std::string& n) {
  // star_p/star_n remember the pattern position after the last '*' and where in the name it began
  // matching. Example "a*c" on "abc": 'a' matches, '*' records star at name 1, 'b' fails against
  // 'c', so the star absorbs 'b' and retries at 2, where 'c' matches, and the pattern is used up.
  size_t pi = 0, ni = 0, star_p = std::string::npos, star_n = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = ++pi;
      star_n = ni;
    } else if (pi < p.size() && SameChar(p, pi, n, ni)) {
      pi += SjisCharLen(p, pi);
      ni += SjisCharLen(n, ni);
    } else if (star_p != std::string::npos) {
      pi = star_p;
      star_n += SjisCharLen(n, star_n);
      ni = star_n;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// The last component of a game name (after the last backslash or '/').
std::string BaseName(const std::string& name) {
  std::vector<std::string> parts = SplitGameName(name);
  return parts.empty() ? std::string() : parts.back();
}

bool ReadHostFile(const std::string& path, std::string& data) {
  struct stat st;
  // Only regular files are read, so folders and devices give false.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    // A file too large for memory gives false instead of throwing.
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return !in.bad();
}

std::string Canonical(const std::string& host) {
  // Resolves all links; an empty result means the path does not exist or cannot be resolved.
  char* r = ::realpath(host.c_str(), nullptr);
  if (!r) return std::string();
  std::string out(r);
  std::free(r);
  return out;
}

std::string Parent(const std::string& host) {
  size_t slash = host.find_last_of('/');
  // "a" gives ".", "/a" gives "/", "/a/b" gives "/a".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// Every lead byte followed by a trail byte, and no byte that begins no character.
bool ValidSjis(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    // Single bytes that start no Shift-JIS character, including NUL, fail the whole name.
    if (c == 0 || c == 0x80 || c == 0xA0 || c >= 0xFD) return false;
    if (!IsSjisLeadByte(c)) continue;
    if (i + 1 >= s.size()) return false;
    const auto t = static_cast<uint8_t>(s[++i]);
    // The trail byte must lie in 0x40..0xFC, excluding 0x7F.
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
  }
  return true;
}

const std::string& OverwriteQuestion() { return SJ("既に同名のファイルが存在します。上書きしますか？"); }

}  // namespace

// Case-insensitive, so "MEM:x" counts too.
bool IsMemoryFileName(const std::string& name) { return HasPrefix(name, "mem:"); }

bool MatchGameWildcard(const std::string& pattern, const std::string& name) { return Match(pattern, name); }

// Returns an empty string when the name is acceptable, otherwise a reason phrase; any "." or ".."
// component is refused.
std::string UnsafeEntryName(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (IsAbsoluteGamePath(name)) return "an absolute name";
  for (const std::string& p : SplitGameName(name))
    if (p == "." || p == "..") return "a name with \"..\"";
  return std::string();
}

// Only a symbolic link is checked; for any other path, or a path that does not exist, the result
// is empty. The trailing slash on the folder keeps "/a/bc" from counting as inside "/a/b".
std::string LeadsOutOf(const std::string& host_folder, const std::string& host_path) {
  struct stat st;
  if (::lstat(host_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
  const std::string folder = Canonical(host_folder);
  const std::string target = Canonical(host_path);
  if (folder.empty() || target.empty()) return "a symbolic link that leads nowhere";
  const std::string inside = folder == "/" ? folder : folder + "/";
  if (target.compare(0, inside.size(), inside) != 0) return "a symbolic link that leads out of the folder";
  return std::string();
}

// Returns false only for an empty or invalid name; every other name yields some host path.
bool TSysFiles::DiskPath(const std::string& name, std::string& host) const {
  // A name that is no valid Shift-JIS would reach a host file named with '?' in its place.
  if (name.empty() || !ValidSjis(name)) return false;
  for (const auto& [word, kind] : {std::pair{"{desktop}", platform::UserFolderKind::Desktop},
                                   std::pair{"{mydocuments}", platform::UserFolderKind::Documents}}) {
    const size_t n = std::char_traits<char>::length(word);
    // The token must be the whole name or be followed by a separator, so "{desktop}x" falls
    // through to the game's folder.
    if (!HasPrefix(name, word) || (name.size() > n && name[n] != '\\' && name[n] != '/')) continue;
    host = platform::UserFolder(kind);
    if (name.size() > n) ResolveGamePath(host, name.substr(n), host);
    return true;
  }
  if (IsAbsoluteGamePath(name)) {
    host = GamePathToHost(name);
    return true;
  }
  // The game folder callback comes first, then the archives' data folder, then the current
  // directory.
  std::string folder = env_.GameFolder ? env_.GameFolder() : std::string();
  if (folder.empty()) folder = files_.DataFolder();
  if (folder.empty()) folder = "./";
  // A name with no components stands for the folder itself.
  if (SplitGameName(name).empty()) {
    host = folder;
    return true;
  }
  ResolveGamePath(folder, name, host);
  return true;
}

bool TSysFiles::FileExists(const AnsiString& file) {
  if (file.empty()) return false;
  // Absolute names bypass the archives and check the host file directly.
  if (IsAbsoluteGamePath(file)) return HostFileExists(GamePathToHost(file));
  return files_.Exists(file);
}

bool TSysFiles::ReadFile(const AnsiString& file, AnsiString& contents) {
  if (file.empty()) return false;
  if (IsAbsoluteGamePath(file)) return ReadHostFile(GamePathToHost(file), contents);
  try {
    TMemoryStream m;
    // Any failure in reading the entry throws and is turned into false.
    files_.Read(file, m);
    contents.assign(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TSysFiles::ReadSource(const std::string& name, std::string& data, std::string& why) {
  // Memory and saved-game names are looked up only in files_, never on disk.
  if (IsMemoryFileName(name) || IsSaveFileName(name)) {
    if (!files_.Exists(name)) {
      why = "no such file";
      return false;
    }
    // The comma expression records the reason and still yields false.
    return ReadFile(name, data) || (why = "cannot be read", false);
  }
  std::string host;
  if (DiskPath(name, host) && ReadHostFile(host, data)) return true;
  // A relative name the game's folder lacks may still be one of its archived files.
  if (!IsAbsoluteGamePath(name) && files_.Exists(name) && ReadFile(name, data)) return true;
  why = "no such file";
  return false;
}

bool TSysFiles::WriteTarget(const std::string& name, const std::string& data, std::string& why) {
  if (IsMemoryFileName(name)) {
    // A memory file needs some archive to live in, so an empty collection is made when there is
    // none.
    if (files_.ArchiveCount() == 0) files_.AddCollection(std::make_unique<TVrFileCollection>());
    TVrFileCollection* first = files_.Archive(0);
    // The old entry is removed first, so writing the same name twice replaces its contents.
    first->RemoveEntry(name);
    TVrFile* e = first->AddMemoryEntry(name);
    e->Memory->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    e->Memory->SetPosition(0);
    return true;
  }
  if (IsSaveFileName(name)) {
    TMemoryStream m;
    m.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    m.SetPosition(0);
    // Saved-game files go only through the environment's callback; with no callback the write
    // fails.
    if (env_.StoreSaveFile && env_.StoreSaveFile(name, m)) return true;
    why = "the saved-game file cannot be written";
    return false;
  }
  std::string host;
  if (!DiskPath(name, host)) {
    why = "no file name";
    return false;
  }
  // Refused before writing, so a folder is never replaced by a file.
  if (HostDirExists(host)) {
    why = "a folder has that name";
    return false;
  }
  // A new file beside the target renamed over it: an existing file is never left half-written.
  std::string error;
  if (!TrySaveFileSafely(host, data.data(), data.size(), &error)) {
    // The save routine's message is UTF-8 and the game's reasons are Shift-JIS.
    why = error.empty() ? std::string("cannot be written") : Utf8ToSjis(error);
    return false;
  }
  return true;
}

bool TSysFiles::CopyFile(const AnsiString& source, const AnsiString& dest) {
  if (source.empty() || dest.empty()) return false;
  std::string data, why;
  // Reading completes before any writing, so a failed read leaves the target untouched.
  if (!ReadSource(source, data, why)) {
    Warn(source, "CopyFile: " + why);
    return false;
  }
  if (!WriteTarget(dest, data, why)) {
    Warn(dest, "CopyFile: " + why);
    return false;
  }
  return true;
}

bool TSysFiles::ExtractFile(const std::vector<AnsiString>& names, bool confirm, const AnsiString* folder) {
  std::string target;
  if (folder) {
    // A given folder goes through DiskPath like other names; without one the user picks it in a
    // folder dialog, and cancelling returns false.
    if (!DiskPath(*folder, target)) return false;
  } else {
    AnsiString chosen;
    if (!SelectDirectory(chosen)) return false;
    target = GamePathToHost(chosen);
  }
  if (!HostDirExists(target)) {
    Warn(folder ? *folder : std::string(), "ExtractFile: no such folder");
    return false;
  }
  // yes_to_all and no_to_all persist across all patterns, and all_done turns false on any refusal
  // or failure but not on a file the user chose to keep.
  bool all_done = true, yes_to_all = false, no_to_all = false;
  for (const std::string& pattern : names) {
    if (pattern.empty()) continue;  // the empty element of an emptied list
    if (std::string why = UnsafeEntryName(pattern); !why.empty()) {
      Warn(pattern, "ExtractFile: refused, " + why);
      all_done = false;
      continue;
    }
    // The game names the pattern stands for.
    std::vector<std::string> matched;
    const std::string base_pattern = BaseName(pattern);
    // A wildcard is honoured only in the last component; with one in the folder part nothing
    // matches and the pattern is reported as missing.
    if (base_pattern.find_first_of("*?") == std::string::npos) {
      if (files_.Exists(pattern)) matched.push_back(pattern);
    } else {
      const std::string game_folder = GameFolderOf(pattern);
      if (game_folder.find_first_of("*?") == std::string::npos) {
        std::vector<std::string> list;
        files_.ListFolder(game_folder, list);
        for (const std::string& n : list)
          if (MatchGameWildcard(base_pattern, BaseName(n))) matched.push_back(n);
      }
    }
    if (matched.empty()) {
      Warn(pattern, "ExtractFile: no such file");
      all_done = false;
      continue;
    }
    for (const std::string& name : matched) {
      std::string base = BaseName(name);
      // "mem:" and "save:" files land under their own names.
      if (IsMemoryFileName(base)) base.erase(0, 4);
      else if (IsSaveFileName(base)) base.erase(0, 5);
      // A prefix-only name such as "mem:" leaves an empty base, which is refused.
      if (std::string why = UnsafeEntryName(base); !why.empty() || base.empty()) {
        Warn(name, "ExtractFile: refused, " + (why.empty() ? std::string("an empty name") : why));
        all_done = false;
        continue;
      }
      // Only the base name is used, so entries from different archive folders land side by side in
      // the target.
      const std::string dest = JoinHostPath(target, GameToHostComponent(base));
      // An existing link at the destination must resolve inside the target folder.
      if (std::string why = LeadsOutOf(target, dest); !why.empty()) {
        Warn(name, "ExtractFile: refused, " + why);
        all_done = false;
        continue;
      }
      struct stat st;
      // lstat checks the destination itself, not what a link there points to.
      if (::lstat(dest.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
          Warn(name, "ExtractFile: a folder has its name in the target");
          all_done = false;
          continue;
        }
        if (confirm && !yes_to_all) {
          if (no_to_all) continue;
          std::string shown;
          if (!HostPathToGame(dest, shown)) shown = base;
          platform::MbResult answer = platform::MbResult::No;
          // Without a platform the answer stays No, so existing files are kept.
          if (platform::HasPlatform())
            answer = platform::Platform().MessageBoxes().Show(
                env_.Title ? env_.Title() : std::string(), Format("%s", shown.c_str()) + "\r\n\r\n" + OverwriteQuestion(),
                platform::MbButtons::YesNoCancelYesToAllNoToAll, platform::MbIcon::Question);
          // Cancel stops the whole extraction at once and returns false, even for files already
          // written.
          if (answer == platform::MbResult::Cancel) return false;
          if (answer == platform::MbResult::NoToAll) no_to_all = true;
          if (answer == platform::MbResult::No || answer == platform::MbResult::NoToAll) continue;
          if (answer == platform::MbResult::YesToAll) yes_to_all = true;
        }
      }
      std::string data, why;
      if (!ReadFile(name, data)) {
        Warn(name, "ExtractFile: cannot be read");
        all_done = false;
        continue;
      }
      std::string error;
      // Failure to write one file is reported and the loop goes on with the rest.
      if (!TrySaveFileSafely(dest, data.data(), data.size(), &error)) {
        Warn(name, "ExtractFile: " + Utf8ToSjis(error.empty() ? std::string("cannot be written") : error));
        all_done = false;
      }
    }
  }
  // Runs after every file has been handled, so later host lookups see the newly written files.
  FlushHostFolderCache();
  return all_done;
}

bool TSysFiles::OpenUrl(const AnsiString& url) {
  const std::string utf8 = SjisToUtf8(url);
  // Text the platform accepts as a URL is opened as it is; everything else is treated as a game
  // path.
  if (platform::IsOpenableUrl(utf8)) return platform::OpenUrlOnDesktop(utf8, utf8);
  if (url.empty() || IsMemoryFileName(url) || IsSaveFileName(url)) return false;
  // Only the texts of the three schemes go to the handler as they are; a folder goes as a
  // "file://" address, anything else is not run.
  if (HasPrefix(url, "http") || HasPrefix(url, "ftp")) return false;
  std::string host;
  // Only an existing folder is opened, as a URL made from its canonical path.
  if (!DiskPath(url, host) || !HostDirExists(host)) return false;
  const std::string canonical = Canonical(host);
  return !canonical.empty() && platform::OpenUrlOnDesktop(platform::FolderUrl(canonical), utf8);
}

bool TSysFiles::Select(int kind, const std::string& filter, AnsiString& value) {
  platform::IFileDialogs* dialogs = platform::FileDialogs();
  if (!dialogs) return false;
  const auto k = static_cast<platform::FileDialogKind>(kind);
  std::string initial;
  // Only an absolute game path seeds the dialog; a relative one starts it at the platform's
  // default place.
  if (!value.empty() && IsAbsoluteGamePath(value)) initial = GamePathToHost(value);
  std::string host;
  if (!dialogs->Choose(k, filter, initial, host)) return false;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  struct stat st;
  const bool exists = ::stat(host.c_str(), &st) == 0;
  const char* wrong = nullptr;
  // Each kind has its own check: a folder must exist, no file kind may name a folder, Open needs
  // the file to exist, and Save needs the parent folder to exist.
  if (k == platform::FileDialogKind::Folder) {
    if (!exists || !S_ISDIR(st.st_mode)) wrong = "no such folder";
  } else if (exists && S_ISDIR(st.st_mode)) {
    wrong = "a folder where a file is asked";
  } else if (k == platform::FileDialogKind::Open && !exists) {
    wrong = "no such file";
  } else if (k == platform::FileDialogKind::Save && !HostDirExists(Parent(host))) {
    wrong = "its folder does not exist";
  }
  std::string game;
  // A host path with characters that Shift-JIS lacks cannot be handed to the game and is refused.
  if (!wrong && !HostPathToGame(host, game)) wrong = "a name the game cannot write (Shift-JIS lacks a character)";
  if (wrong) {
    Warn(Utf8ToSjis(host), std::string(platform::FileDialogWord(k)) + " dialog: " + wrong);
    return false;
  }
  // Folders are returned with a trailing backslash, so the game can append a file name directly.
  if (k == platform::FileDialogKind::Folder && game.back() != '\\') game.push_back('\\');
  // value changes only on success; on any refusal it keeps what the caller passed.
  value = game;
  return true;
}

bool TSysFiles::SelectOpenFile(const AnsiString& filter, AnsiString& file) {
  return Select(static_cast<int>(platform::FileDialogKind::Open), filter, file);
}

bool TSysFiles::SelectSaveFile(const AnsiString& filter, AnsiString& file) {
  return Select(static_cast<int>(platform::FileDialogKind::Save), filter, file);
}

bool TSysFiles::SelectDirectory(AnsiString& folder) {
  return Select(static_cast<int>(platform::FileDialogKind::Folder), std::string(), folder);
}

}  // namespace vell
