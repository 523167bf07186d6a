// Game file names (Shift-JIS, backslashes, any letter case) on the host file system
// (UTF-8 names, '/' separators, case-sensitive).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell {

// Splits a game name at backslashes (and '/'), never at a Shift-JIS trail byte 0x5C.
// Empty components (doubled or leading separators) are dropped.
std::vector<std::string> SplitGameName(const std::string& name);

// Shift-JIS game component <-> UTF-8 host name.
std::string GameToHostComponent(const std::string& sjis);
std::string HostToGameName(const std::string& utf8);

// An absolute game path: one beginning with a backslash (or '/'), or with a drive ("C:").
bool IsAbsoluteGamePath(const std::string& name);
// An absolute host path in the game's form: Shift-JIS, backslashes, no drive
// ("/home/a/b.txt" -> "\home\a\b.txt"). False when the game could not name the same file
// with it: a character Shift-JIS lacks, a backslash inside a host name, a relative path.
bool HostPathToGame(const std::string& host_abs, std::string& game);
// The host path an absolute game path names: a drive is dropped and every component is looked
// up without regard to ASCII letter case (see ResolveGamePath) under "/".
std::string GamePathToHost(const std::string& game_abs);

// Joins a host folder and a host-relative part with exactly one '/'.
std::string JoinHostPath(const std::string& folder, const std::string& rest);

// Maps a game name under host_folder onto an existing host path, looking up every component
// without regard to ASCII letter case (an exact match wins). Returns true and the path when
// found; otherwise false and the path the name would have with its components converted as
// they are (for creating it).
bool ResolveGamePath(const std::string& host_folder, const std::string& game_name, std::string& host_path);
// True when host_folder + game_name names an existing regular file.
bool GameFileExists(const std::string& host_folder, const std::string& game_name);
// The existing host path of a regular file, or "" when there is none.
std::string FindGameFile(const std::string& host_folder, const std::string& game_name);

// Regular files (not folders) directly inside host_folder + game_folder, as game names
// (Shift-JIS) of the files alone, without the folder. Sorted by host name.
std::vector<std::string> ListGameFolder(const std::string& host_folder, const std::string& game_folder);

// The folder part of a game name: up to and including the last backslash ("" when none).
std::string GameFolderOf(const std::string& name);
// The extension of a game name with its dot ("" when none), after the last backslash.
std::string GameExtOf(const std::string& name);

// The host file's modification time as a DOS packed date and time (local time); 0 on failure.
int32_t HostFileDosTime(const std::string& host_path);
bool HostFileExists(const std::string& host_path);
bool HostDirExists(const std::string& host_path);
// Size of a regular host file, -1 when it is not one.
int64_t HostFileSize(const std::string& host_path);

// Forgets cached folder listings (after the caller changed folders in ways the modification
// time cannot show, such as within the same clock tick).
void FlushHostFolderCache();

}  // namespace vell
