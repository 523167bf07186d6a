// The installer's procedures, free of any window: the copy of a game onto the disk (loose files,
// the merge of the media's archives into the installed "game.dat", the check of what was
// written, the installation record and the shortcuts) and the removal of an installation. The
// wizard and the unattended mode drive them through IInstallUi.
//
// Game names (archive entries, installed-file names, the install list) are Shift-JIS with
// backslashes; host paths are UTF-8 with '/'.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/installset.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"

namespace vell::inst {

// What the procedures show and ask. Texts are Shift-JIS.
class IInstallUi {
 public:
  virtual ~IInstallUi() = default;
  // The progress label and the window caption.
  virtual void Status(const std::string& text) = 0;
  virtual void Caption(const std::string& text) = 0;
  // One file or entry of a step: index (from 1) of count, its name (game name); copied is the
  // running byte total that drives the progress bar.
  virtual void Progress(int32_t index, int32_t count, const std::string& name, int64_t copied) = 0;
  // Lets the window breathe; true when the user asked to abort (the cancel flag).
  virtual bool Aborted() = 0;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // Asks for a medium with the OK/Abort question text until is_medium accepts a folder; its
  // folder (host, trailing '/'), or "" when the user chose Abort.
  virtual std::string AskMedium(int32_t number, const std::string& question,
                                const std::function<bool(const std::string& folder)>& is_medium) = 0;
  // Waits the pauses the procedures make for the user to see a step (none when unattended).
  virtual void Pause(uint32_t ms) { (void)ms; }
  // Opens a document through the desktop (the readme).
  virtual void OpenDocument(const std::string& host_path) { (void)host_path; }
};

// Where shortcuts and key-store values go; tests point them at scratch folders.
struct TDesktop {
  std::string DataHome;    // applications, desktop-directories ("" = the user's data folder)
  std::string ConfigHome;  // menus ("" = $XDG_CONFIG_HOME or ~/.config)
  std::string SaveRoot;    // per-user saved games ("" = the user's data folder)
  IInstallKeyStore* Keys = nullptr;
};

struct TCopyOptions {
  std::string Destination;   // host folder, trailing '/'
  std::string SourceFolder;  // the medium's folder, trailing '/'
  bool Data = true;          // "シナリオ・グラフィック"
  bool Sound = true;         // "サウンド"
  bool Movie = true;         // "ムービー"
  bool AllMedia = true;
  std::string PlayerPath;     // the player the title's shortcut starts
  // This installer: its program part is copied into the installation as "install", which the
  // removal shortcut starts (the medium the installer came from may be gone by then).
  std::string InstallerPath;
  bool Shortcuts = true;
  int64_t VolumeSize = 0;  // volumes of the installed data file (0 = the usual size)
};

// Writing the installed data failed (a full disk, a read-only folder).
class EInstallWrite : public Exception {
 public:
  using Exception::Exception;
};

enum class TOutcome { Done, Aborted, Failed };

struct TResult {
  TOutcome Outcome = TOutcome::Done;
  std::string Message;  // Shift-JIS, for Failed
};

// The source the installer reads: its settings and its archive (absent for a folder whose
// "game.dat" is opened per medium).
struct TInstallSource {
  TVellInstallSet Settings;
  std::unique_ptr<TVrFileCollection> Archive;
  std::string Folder;       // host, trailing '/'
  std::string ArchivePath;  // host path of the archive ("" when none)
};

// The copy procedure. Needs the source's archive open (a folder's "game.dat" is opened here).
TResult CopyGame(TInstallSource& source, const TCopyOptions& options, const TDesktop& desktop, IInstallUi& ui);

// The bytes the chosen options install (the wizard's needed size).
int64_t NeededSize(const TVellInstallSet& settings, bool all_media, bool data, bool sound, bool movie);

// Merges the source's entries (but loose files) into the archive whose data file is data_path
// and whose directory is kept in the ".ext" file beside it. An entry the target holds with a
// timestamp not older is skipped; a newer one renames the old to "/" + name. progress gets
// (index, count, size) of each added entry and returns false to cancel. Returns whether
// anything was added. On any failure or cancel the data file is cut back to its old size and
// the directory stays as it was; *cancelled tells a cancel apart.
bool MergeArchive(const std::string& data_path, TVrFileCollection& source,
                  const std::function<bool(int32_t, int32_t, int64_t, const std::string&)>& progress, bool* cancelled,
                  int64_t volume_size = 0);
// Checks the stored bytes of every entry (but "/" entries and those without a checksum) in
// pieces of 1 MiB. progress (every tenth entry) returns false to cancel; a cancel returns the
// result so far. False for an archive without a stream.
bool VerifyArchive(TVrFileCollection& archive, const std::function<bool(int32_t, int32_t)>& progress = nullptr);

// The executable in folder that carries an archive whose "install.dat" has this title; "".
std::string FindInstalledExecutable(const std::string& folder, const std::string& title);

// Desktop entries of a title: the menu folder, the game, its removal and the readme.
struct TShortcutFiles {
  std::string Directory;  // .directory
  std::string Menu;       // the menu file that groups them
  std::vector<std::string> Entries;  // .desktop files
};
TShortcutFiles ShortcutFiles(const std::string& title, const TDesktop& desktop);
void CreateShortcuts(const TVellInstallSet& settings, const std::string& destination, const TCopyOptions& options,
                     const TDesktop& desktop);
void DeleteShortcuts(const std::string& title, const TDesktop& desktop);
// A word of a desktop entry's Exec line, quoted where needed.
std::string QuoteExecArg(const std::string& utf8);
// The words of an Exec line (the inverse of the quoting above).
std::vector<std::string> SplitExecLine(const std::string& exec);

// Folders that may hold the title's saved games: the per-user one and the earlier players' one, when
// they exist.
std::vector<std::string> SaveFolders(const std::string& title, const TDesktop& desktop);
// True when "save.dat" exists in the installation folder or a save folder.
bool HasSavedGames(const std::string& folder, const std::string& title, const TDesktop& desktop);

struct TRemoveOptions {
  std::string Folder;  // the installation folder, trailing '/'
  bool WithSaves = false;
};
// The removal procedure, from the installation's record. Names that would lead outside the
// folder are skipped and reported through log.
TResult RemoveGame(const TVellInstallSet& record, const TRemoveOptions& options, const TDesktop& desktop,
                   IInstallUi& ui, const std::function<void(const std::string&)>& log);

// True when host_path lies inside folder once every symbolic link is followed.
bool InsideFolder(const std::string& folder, const std::string& host_path);
// A DOS packed date and time as the host's time (local time).
int64_t DosTimeToUnix(int32_t dos);

}  // namespace vell::inst
