// Names and folders that the player and the installer must compute alike: the single-instance
// lock of an installation, and the per-user folder that holds a title's saved games.
#pragma once

#include <string>

namespace vell {

// The single-instance mutex name: the data path upper-cased, with a trailing delimiter, every
// path delimiter replaced by "-".
std::string InstanceMutexName(const std::string& data_path);
// The data path as the player names its lock from it: absolute, symbolic links resolved, no
// trailing slash (the path itself when it cannot be resolved).
std::string CanonicalDataPath(const std::string& host_path);

// The game title as a folder name: \ / : , ; * ? " < > | become '_' (Shift-JIS aware).
std::string SanitiseTitle(const std::string& title);
// $XDG_DATA_HOME, else $HOME/.local/share (no trailing '/').
std::string UserDataRoot();
// The per-user folder of the title's saved games (host path, trailing '/'): root + "vell/" +
// the cleaned title, root "" = UserDataRoot(). A title that cleans to nothing, "." or ".." is
// named "_" there, so that it never points at the folder above.
std::string UserSaveFolder(const std::string& title_sjis, const std::string& root = std::string());
// Where earlier players kept that folder: root + the cleaned title, without "vell/". Empty when
// the title names no folder of its own there (nothing, "." or "..").
std::string LegacyUserSaveFolder(const std::string& title_sjis, const std::string& root = std::string());

}  // namespace vell
