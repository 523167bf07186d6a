/*
 * Runs the installer's procedures with no window. ParseUnattended turns the words after
 * --unattended into TUnattendedArgs, and RunUnattended installs the signal handlers, then calls
 * Install or Remove. Each of these opens and checks the source or the installation's record, takes
 * the run locks and hands a TUnattendedUi to CopyGame or RemoveGame; that UI answers every
 * question itself and logs it to stderr. The signal handlers only set g_cancel, which the UI's
 * Aborted reports to the procedures and which Outcome reads to choose the exit code.
 */
#include "installer/unattended.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/hostfs.h"
#include "common/userpaths.h"
#include "common/vellbase.h"
#include "installer/procs.h"
#include "installer/start.h"
#include "platform/installkeys.h"
#include "platform/platform.h"

namespace vell::inst {

namespace {

// Set from the signal handler, hence sig_atomic_t; the shown code only ever sets it to 1.
volatile std::sig_atomic_t g_cancel = 0;

void OnCancelSignal(int) { g_cancel = 1; }

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// A Shift-JIS text on one line of the log.
std::string OneLine(const std::string& sjis) {
  // Converts to UTF-8 first, then drops CR and turns LF into a space, so a two-line question
  // "a\r\nb" logs as "a b".
  std::string s = SjisToUtf8(sjis);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') continue;
    out += s[i] == '\n' ? ' ' : s[i];
  }
  return out;
}

void Fail(const std::string& sjis_message) { std::fprintf(stderr, "install: %s\n", OneLine(sjis_message).c_str()); }

class TUnattendedUi : public IInstallUi {
 public:
  // discs_ keeps a reference to the caller's map, which must outlive the UI; Install and Remove
  // pass their argument's map.
  TUnattendedUi(const char* verb, const std::map<int, std::string>& discs) : verb_(verb), discs_(discs) {}
  void Status(const std::string&) override {}
  void Caption(const std::string&) override {}
  void Progress(int32_t index, int32_t count, const std::string& name, int64_t) override {
    std::fprintf(stderr, "%s: %d/%d %s\n", verb_, index, count, SjisToUtf8(name).c_str());
  }
  bool Aborted() override { return g_cancel != 0; }
  bool AskYesNo(const std::string& text) override {
    // Every Yes/No question is answered Yes and logged, so the procedure always continues.
    Question(text, "yes");  // the first button is the default
    return true;
  }
  std::string AskMedium(int32_t number, const std::string& question,
                        const std::function<bool(const std::string&)>& is_medium) override {
    // Candidates are tried in order: the folder given by --disc for this number, then each CD-ROM
    // mount point; the first that is_medium accepts is answered OK.
    std::vector<std::string> places;
    auto it = discs_.find(number);
    if (it != discs_.end()) places.push_back(it->second);
    for (const std::string& root : platform::CdRomRoots()) places.push_back(root);
    for (const std::string& p : places)
      if (is_medium(WithSlash(p))) {
        Question(question, "ok");
        return WithSlash(p);
      }
    // Nobody can change the medium: never ask again.
    Question(question, "abort");
    // Remembered so that Outcome can tell a missing medium apart from a signal cancel.
    medium_missing_ = true;
    return std::string();
  }
  void OpenDocument(const std::string& host_path) override {
    std::fprintf(stderr, "readme: %s\n", host_path.c_str());
  }
  static void Question(const std::string& text, const char* answer) {
    std::fprintf(stderr, "question: %s | %s\n", OneLine(text).c_str(), answer);
  }
  bool MediumMissing() const { return medium_missing_; }

 private:
  const char* verb_;
  const std::map<int, std::string>& discs_;
  bool medium_missing_ = false;
};

// Exit code: 0 when done, 1 when failed with the message logged, 2 for an abort caused by a
// signal, and 1 for any other abort (a missing medium is logged then).
int Outcome(const TResult& r, const TUnattendedUi& ui) {
  switch (r.Outcome) {
    case TOutcome::Done:
      return 0;
    case TOutcome::Failed:
      Fail(r.Message);
      return 1;
    case TOutcome::Aborted:
      if (g_cancel) {
        std::fprintf(stderr, "install: cancelled\n");
        return 2;
      }
      if (ui.MediumMissing()) std::fprintf(stderr, "install: a medium of the set was not found\n");
      return 1;
  }
  return 1;
}

int Install(const TUnattendedArgs& a) {
  TInstallSource source;
  std::string error;
  if (!OpenSource(platform::ExecutablePath(), a.source, source, error)) {
    Fail(error);
    return 1;
  }
  TVellInstallSet& set = source.Settings;
  // A folder whose record marks an installation is refused here; only --remove accepts it.
  if (set.Uninstall) {
    Fail(Utf8ToSjis(source.Folder + " is an installation; --remove removes it"));
    return 1;
  }
  std::string target = std::filesystem::absolute(a.target).lexically_normal().string();
  if (std::string msg = CheckDestination(set, target); !msg.empty()) {
    Fail(msg);
    return 1;
  }
  target = WithSlash(target);
  platform::TKeyStoreInstallKeys keys(platform::KeyStore::Instance());
  TRunLocks locks;
  // The target is passed as the extra folder, so a player running from the target folder also
  // stops the run.
  if (!TakeRunLocks(set, keys, target, locks, error)) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return 1;
  }
  // Records the medium's mount point, or "" when the source is not on a CD-ROM.
  set.RegistryWrite(keys, "CDDrive", Utf8ToSjis(MediumRoot(source.Folder)));

  TCopyOptions o;
  o.Destination = target;
  o.SourceFolder = source.Folder;
  // The media page's choice: all media when this is the first of several.
  o.AllMedia = set.DiscCount() > 1 && set.DiscNumber == 0;
  // The flags override that default (parsing refuses both together); InstallType 1 then overrides
  // them as well and keeps every group chosen.
  if (a.all_media) o.AllMedia = true;
  if (a.this_media) o.AllMedia = false;
  if (set.InstallType == 1) {
    o.AllMedia = true;  // everything, without asking
  } else {
    o.Data = !a.skip_data;
    o.Sound = !a.skip_sound;
    o.Movie = !a.skip_movie;
  }
  o.PlayerPath = PlayerBeside();
  o.InstallerPath = platform::ExecutablePath();
  o.Shortcuts = set.InstallType != 2;

  const int64_t needed = NeededSize(set, o.AllMedia, o.Data, o.Sound, o.Movie);
  std::error_code ec;
  std::filesystem::path probe = target;
  while (!probe.empty() && !std::filesystem::exists(probe, ec)) probe = probe.parent_path();
  auto space = std::filesystem::space(probe, ec);
  // Compared in whole MiB: needing 1536 MiB with 1000 MiB free logs the low-space question
  // answered yes, and the copy still goes ahead; a failed space query skips the check.
  if (!ec && static_cast<int64_t>(space.available / 1048576) < needed / 1024 / 1024)
    TUnattendedUi::Question(SJ("ドライブにじゅうぶんな空き容量がありません\r\nこのまま処理を続けますか？"), "yes");

  TDesktop desktop;
  desktop.Keys = &keys;
  TUnattendedUi ui("copy", a.discs);
  return Outcome(CopyGame(source, o, desktop, ui), ui);
}

int Remove(const TUnattendedArgs& a) {
  const std::string folder = WithSlash(std::filesystem::absolute(a.remove).lexically_normal().string());
  TVellInstallSet record;
  if (!HostFileExists(folder + "install.dat")) {
    Fail(SJ("インストール設定ファイルがありません"));
    return 1;
  }
  try {
    record.LoadFromFile(folder + "install.dat");
  } catch (const std::exception& e) {
    Fail(Utf8ToSjis(folder + "install.dat: ") + e.what());
    return 1;
  }
  if (!record.Uninstall) {
    Fail(SJ("正しいインストール先を指定してください"));
    return 1;
  }
  platform::TKeyStoreInstallKeys keys(platform::KeyStore::Instance());
  TRunLocks locks;
  std::string error;
  if (!TakeRunLocks(record, keys, folder, locks, error)) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return 1;
  }
  TDesktop desktop;
  desktop.Keys = &keys;
  TRemoveOptions o;
  o.Folder = folder;
  // The box is offered only when saved games exist anywhere.
  o.WithSaves = a.with_saves && HasSavedGames(folder, record.Title, desktop);
  TUnattendedUi ui("remove", a.discs);
  return Outcome(RemoveGame(record, o, desktop, ui,
                            [](const std::string& line) { std::fprintf(stderr, "install: %s\n", line.c_str()); }),
                 ui);
}

}  // namespace

bool ParseUnattended(const std::vector<std::string>& args, TUnattendedArgs& out, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Takes the next word as the option's value and skips past it; fails when the option is the
    // last word.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = w + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (w == "--target") {
      if (!value(out.target)) return false;
    } else if (w == "--remove") {
      if (!value(out.remove)) return false;
    } else if (w == "--all-media") {
      out.all_media = true;
    } else if (w == "--this-media") {
      out.this_media = true;
    } else if (w == "--with-saves") {
      out.with_saves = true;
    } else if (w == "--skip") {
      std::string list;
      if (!value(list)) return false;
      size_t start = 0;
      // Splits on commas, and an empty group fails: "data,sound" sets two flags, but "data," or ""
      // is refused.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string g = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (g == "data") out.skip_data = true;
        else if (g == "sound") out.skip_sound = true;
        else if (g == "movie") out.skip_movie = true;
        else {
          error = "--skip: unknown group '" + g + "' (data, sound, movie)";
          return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (w == "--disc") {
      std::string pair;
      if (!value(pair)) return false;
      size_t eq = pair.find('=');
      char* end = nullptr;
      // strtol must stop exactly at '=', the number must be at least 1, and a folder must follow:
      // "2=/mnt/cd" maps medium 2, while "x=/a", "0=/a" and "2=" are refused.
      long n = eq == std::string::npos ? 0 : std::strtol(pair.c_str(), &end, 10);
      if (eq == std::string::npos || end != pair.c_str() + eq || n < 1 || eq + 1 >= pair.size()) {
        error = "--disc needs N=FOLDER (N from 1)";
        return false;
      }
      out.discs[static_cast<int>(n)] = pair.substr(eq + 1);
    } else if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      error = "unknown option " + w;
      return false;
    } else if (out.source.empty()) {
      out.source = w;
    } else {
      error = "unexpected argument " + w;
      return false;
    }
  }
  // Exactly one of --target and --remove must be given.
  if (out.target.empty() == out.remove.empty()) {
    error = "--unattended needs --target DIR or --remove DIR";
    return false;
  }
  if (out.all_media && out.this_media) {
    error = "--all-media and --this-media exclude each other";
    return false;
  }
  return true;
}

int RunUnattended(const TUnattendedArgs& args) {
  // SIGINT and SIGTERM only set the cancel flag, so the running procedure sees it through Aborted
  // and ends with exit code 2.
  struct sigaction sa {};
  sa.sa_handler = OnCancelSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A file-size limit makes a write fail (reported) instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  return args.remove.empty() ? Install(args) : Remove(args);
}

}  // namespace vell::inst
