// Process entry of the player.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/vellbase.h"
#include "platform/configdialog.h"
#include "platform/desktop.h"
#include "platform/gtkboxes.h"
#include "platform/platform.h"
#include "platform/midiout.h"
#include "player/media/velldll.h"
#include "player/shell/datafiles.h"
#include "player/core/session.h"
#include "player/core/trace.h"
#include "player/shell/harness.h"
#include "player/shell/runconfigs.h"
#include "player/shell/view.h"
#include "player/shell/wiring.h"

using namespace vell;

namespace {

bool SameTextAscii(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

int main(int argc, char** argv) {
  // Refuse to run from a CD-ROM: end at once, without a window and without a message.
  if (platform::DriveTypeOf(platform::ExecutablePath()) == platform::DriveType::CdRom) return 0;

  THarnessOptions options;
  std::vector<std::string> args;
  std::string error;
  if (!ParseHarnessOptions(std::vector<std::string>(argv + 1, argv + argc), options, args, error)) {
    std::fprintf(stderr, "vellplayer: %s (--help lists the options)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(HarnessUsage().c_str(), stdout);
    return 0;
  }
  if (options.settings) {
    const std::string path = PlayerSettingsPath();
    std::fputs(DescribePlayerSettings(ReadPlayerSettings(platform::ExecutableFolder() + "game.ini", path), path).c_str(),
               stdout);
    return 0;
  }
  // An archive named instead of its folder: the folder is the data folder, the archive is read.
  if (args.empty() || !SameTextAscii(args[0], "/config")) TakeArchiveArgument(args);
  std::string exe_folder = platform::ExecutableFolder();
  // The game's session: everything the player owns, bound to this thread for the whole run.
  std::unique_ptr<TSession> session = NewPlayerSession(options);
  TSessionScope bound(*session);

  // One player per data folder: the mutex is named from the data folder's canonical path, so
  // that a relative path, a symbolic link or a trailing slash name the same lock.
  // The installer names the lock of an installation with the same two functions.
  std::string data_path = CanonicalDataPath(args.empty() ? exe_folder : args[0]);
  bool exists = false;
  std::unique_ptr<platform::NamedMutex> instance = platform::NamedMutex::Create(InstanceMutexName(data_path), exists);
  // Without a lock file (no writable folder) the player runs unguarded.
  if (!instance && exists) return 0;

  if (!args.empty() && SameTextAscii(args[0], "/config")) {
    // The settings dialog alone; the toolkit starts here, on the main thread, only for it.
    if (!platform::CheckConfigScript(options.config_script, error)) {
      std::fprintf(stderr, "vellplayer: %s\n", error.c_str());
      return 2;
    }
    if (!RunConfigForm(exe_folder, options.config_script, error)) {
      std::fprintf(stderr, "vellplayer: /config: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }

  // The display is opened once, by the backend, and kept. Without one the player says so and
  // ends: it never plays unseen unless asked to (--headless).
  platform::BackendOptions bo;
  bo.headless = options.headless;
  bo.answer_rule = options.answer_rule;
  bo.clipboard_file = options.clipboard;
  bo.quit_on_signals = true;
  std::unique_ptr<platform::Backend> backend = platform::CreateBackend(bo, error);
  if (!backend) {
    if (bo.headless) std::fprintf(stderr, "vellplayer: %s\n", error.c_str());
    else std::fprintf(stderr, "vellplayer: %s; --headless plays without a display\n", error.c_str());
    return 1;
  }
  platform::SetPlatform(backend.get());
  // The file choosers: scripted headless (--choose), the desktop's in a window.
  std::unique_ptr<platform::IFileDialogs> file_dialogs =
      options.headless ? platform::NewScriptedFileDialogs(platform::SplitChooseAnswers(options.choose))
                       : platform::NewGtkFileDialogs(options.choose_given, platform::SplitChooseAnswers(options.choose),
                                                     options.choose_shot);
  platform::SetFileDialogs(file_dialogs.get());
  // The player's own questions and errors as the desktop's dialogs.
  if (!options.headless) platform::UseGtkMessageBoxes();

  // --midi-out records what the sequencers send; the music recorded is still played where it
  // is heard or captured.
  if (!options.midi_out.empty())
    platform::SetMidiRecordFile(options.midi_out, !options.headless || !options.audio_out.empty());
  // An output asked for and not written makes the run fail (exit code 1), as a screenshot does;
  // the game still plays so that the other outputs are made.
  std::vector<std::string> output_failures;
  bool output_failed = !OpenPlayerOutputs(options, output_failures);
  for (const std::string& f : output_failures) std::fprintf(stderr, "vellplayer: %s\n", f.c_str());
  output_failures.clear();

  // Unit start-up: the file manager, then the media helper library.
  FilesInit();
  std::string caption, message;
  // Beside the player (a build tree, a game's folder), else where an installation keeps it.
  if (!BindVellDll(VellLibraryFolders(exe_folder), caption, message)) {
    backend->MessageBoxes().Show(caption, message, platform::MbButtons::Ok, platform::MbIcon::Warning);
    FilesFinalize();
    return 1;
  }
  if (!options.trace.empty()) {
    // Also from the build tree's lib/ and the installed library folder, where it is kept so
    // that it is not found beside the player (which would start the trace on every run).
    std::vector<std::string> folders = VellLibraryFolders(exe_folder);
    folders.insert(folders.begin() + 1, exe_folder + "../lib/");
    if (!BindVellLog(folders, options.trace))
      std::fprintf(stderr, "vellplayer: --trace: %s not found\n", VellLogDllFileName());
  } else {
    BindVellLog(exe_folder, exe_folder + "dbglog.txt");
  }
  if (VellDll().vellInit) {
    VellDll().vellInit(nullptr, nullptr, nullptr, nullptr, FilesStreamSize, FilesStreamRead, FilesStreamPos,
                       FilesStreamSetPos, nullptr, nullptr, 0);
    VellDll().vellOggmanSetUseThread(Session().OggUseThread ? -1 : 0);
  }

  // The scenario engine and the display layer take their places in the sequences.
  TPlayerTrace trace(options.strict);
  Session().TraceSink = &trace;
  // The platform's warnings (a desktop toolkit that cannot start) join the game's.
  backend->SetWarningSink([](const std::string& text) { Warn("", text); });
  std::unique_ptr<TGameHooks> hooks = NewPlayerHooks(args);
  int code = 0;
  {
    TFormView view(*backend, *hooks, options, args);
    // Warnings show in the window as notices (headless: "notice:" lines on stderr).
    trace.SetNoticeTarget([&view](const std::string& text) { view.Notice(text); });
    bool started = view.Create();
    code = view.Run();
    trace.SetNoticeTarget(nullptr);
    if (!started) {
      // The window may never have shown: say why on the terminal, and in a box unless one
      // already told the user; which of the usual mistakes it is, and what to do, when it is one.
      std::string where = args.empty() ? std::string("no game beside the player") : args[0];
      std::string problem = args.empty() ? std::string() : DataFolderProblem(args[0]);
      std::string text = problem.empty() ? " (" + where + ")" : ": " + problem;
      std::fprintf(stderr, "vellplayer: the game could not be started%s\n", text.c_str());
      if (backend->MessageBoxes().ShownCount() == 0)
        backend->MessageBoxes().Show("VellPlayer", Utf8ToSjis("The game could not be started" + text + "."),
                                     platform::MbButtons::Ok, platform::MbIcon::Error);
      code = 1;
    }
    if (view.OutputFailed()) code = code ? code : 1;
    if (options.headless)
      std::fprintf(stderr, "exit: ticks=%lld clock=%d\n", static_cast<long long>(view.TicksRun()), Session().GameClock);
  }
  hooks.reset();
  backend->SetWarningSink(nullptr);
  Session().TraceSink = nullptr;
  if (!ClosePlayerOutputs(options, output_failures)) output_failed = true;
  for (const std::string& f : output_failures) std::fprintf(stderr, "vellplayer: %s\n", f.c_str());
  if (output_failed && code == 0) code = 1;
  if (!trace.StrictFailure().empty()) {
    // Any warning under --strict ends with 3, also one that kept the game from starting.
    std::fprintf(stderr, "vellplayer: --strict: %s\n", SjisToUtf8(trace.StrictFailure()).c_str());
    code = 3;
  }

  // Unit finalisation: the file manager and its queued files, then the libraries.
  FilesFinalize();
  UnloadVellDlls();
  platform::SetFileDialogs(nullptr);
  platform::SetPlatform(nullptr);
  return code;
}
