// What the desktop offers the game besides its window: the file and folder choosers, the
// user's own folders and the handler of web addresses and folders.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vell::platform {

// ---------------------------------------------------------------- file choosers

enum class FileDialogKind { Open, Save, Folder };

// "open", "save" or "folder".
const char* FileDialogWord(FileDialogKind kind);

// One entry of a filter text: a name and its patterns ("*.txt").
struct FileFilterEntry {
  std::string name_utf8;
  std::vector<std::string> patterns_utf8;
};

// A filter text as the games write it, names and pattern lists alternating ("テキスト|*.txt;*.log|
// すべて|*.*"), Shift-JIS. Entries without a pattern are dropped; an entry whose pattern is
// only blanks is dropped too.
std::vector<FileFilterEntry> ParseFileFilter(const std::string& filter_sjis);

class IFileDialogs {
 public:
  virtual ~IFileDialogs() = default;
  // Shows the chooser, modal over the game window. initial_host: a file or folder to start
  // from ("" for none). True with the chosen host path (absolute, UTF-8) when one was chosen.
  virtual bool Choose(FileDialogKind kind, const std::string& filter_sjis, const std::string& initial_host,
                      std::string& host_path) = 0;
};

// "--choose": a '|'-separated list of host paths, one answer per chooser in order; an empty
// answer is a cancel.
std::vector<std::string> SplitChooseAnswers(const std::string& list);

// The headless choosers: the answers in order (relative ones made absolute against the current
// folder), a cancel once they run out; each chooser logged on stderr as
// "filedialog: <open|save|folder> | <filter> | <answer>".
std::unique_ptr<IFileDialogs> NewScriptedFileDialogs(std::vector<std::string> answers);

// The host toolkit's choosers (GTK 3; the desktop's portal where it offers one). With
// scripted set the answers are given to the toolkit's own chooser dialog once it shows, logged
// as the headless ones are; shot_png: the whole screen is saved there while the first chooser
// is open ("" for none). The desktop module is opened by the first chooser; without it every
// chooser is a cancel (a scripted one still logged).
std::unique_ptr<IFileDialogs> NewGtkFileDialogs(bool scripted, std::vector<std::string> answers,
                                                std::string shot_png);

// The choosers of the process (nullptr: none, every chooser is a cancel). Not owned.
void SetFileDialogs(IFileDialogs* dialogs);
IFileDialogs* FileDialogs();

// ---------------------------------------------------------------- user folders

enum class UserFolderKind { Desktop, Documents };

// The user's folder (absolute, no trailing '/') by the rules of the XDG user directories:
// XDG_DESKTOP_DIR / XDG_DOCUMENTS_DIR in $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config), a value "$HOME/..." or "/..."; else ~/Desktop and ~/Documents. The folder need
// not exist.
std::string UserFolder(UserFolderKind kind);
// The folder a "user-dirs.dirs" text names for kind (home: $HOME without a trailing '/'), or ""
// when it names none by those rules.
std::string UserFolderFromDirsFile(const std::string& text, UserFolderKind kind, const std::string& home);

// ---------------------------------------------------------------- addresses and folders

// True for the texts the desktop's handler may receive: beginning with "http://", "https://"
// or "ftp://" (any letter case), without control characters.
bool IsOpenableUrl(const std::string& utf8);
// A host folder as a "file://" address (percent-encoded).
std::string FolderUrl(const std::string& host_folder);
// Hands the address to the desktop's default handler; headless (or without a display) it is
// logged on stderr as "openurl: <shown>" instead. False when it could not be handed over.
bool OpenUrlOnDesktop(const std::string& url_utf8, const std::string& shown_utf8);

}  // namespace vell::platform
