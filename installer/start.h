// Start-up of the installer: where its game comes from (an archive appended to the installer,
// an archive named on the command line, or a folder with "install.dat" and "game.dat"), the
// locks that keep it from running beside the player or itself, and the removal of its
// temporary copy.
#pragma once

#include <memory>
#include <string>

#include "installer/procs.h"
#include "platform/platform.h"

namespace vell::inst {

// Opens the source: the installer's own appended archive, else arg when it names a file,
// else the folder arg (or the installer's folder) holding "install.dat". False with error
// (Shift-JIS) when none is usable.
bool OpenSource(const std::string& exe_path, const std::string& arg, TInstallSource& source, std::string& error);

// The locks of one run: the player of the recorded installation must not run, and neither
// may a second installer of the same title. Empty (with a reason) when one is held elsewhere.
struct TRunLocks {
  std::unique_ptr<platform::NamedMutex> title;
};
bool TakeRunLocks(const TVellInstallSet& settings, IInstallKeyStore& keys, const std::string& extra_folder,
                  TRunLocks& locks, std::string& reason);

// The mount point of the medium that holds folder (a CD-ROM mount), or "".
std::string MediumRoot(const std::string& folder);

// The player that came with the installer (beside it), by its real path so that a shortcut
// outlives a link to it.
std::string PlayerBeside();

// The destination checks of the folder page; "" when the folder will do, else the message.
std::string CheckDestination(const TVellInstallSet& settings, const std::string& folder);

}  // namespace vell::inst
