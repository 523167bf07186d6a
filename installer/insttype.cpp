/*
 * Runs the install or uninstall wizard as a state machine over pages. The constructor chooses the
 * default folder, enables pages from the install settings, computes the needed size and shows the
 * first page. The host reads View for the current page and forwards the user's navigation, checks,
 * radio choice and folder to the form; Entered starts the copy or deletion. TWizardUi writes
 * progress straight into the form's status, caption, copied and step fields and pumps the host, so
 * View shows it while the work runs. result_ becomes 1 when closed from the exit page, 2 when
 * cancelled before any work, and 3 on an abort or a failure.
 */
#include "installer/insttype.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/hostfs.h"
#include "common/userpaths.h"
#include "common/vellbase.h"
#include "installer/start.h"
#include "platform/platform.h"

namespace vell::inst {

namespace {

namespace fs = std::filesystem;

// PageName returns these by page index, so their order follows the page numbering used by
// enabled_, NextEnabled and View.
const char* const kPageNames[kPageCount] = {"Hello", "License", "Media", "file",   "seldir",
                                             "confirm", "copy",  "exit",  "uninst", "delete"};

// Adds one trailing slash unless one is already there; an empty string becomes "/".
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// A sub-folder of the settings ("\Maker\Game") as a host path part ("Maker/Game").
std::string HostSubFolder(const std::string& sjis) {
  // "." and ".." parts are dropped, so the result stays under the base folder it is appended to.
  std::string out;
  for (const std::string& part : SplitGameName(sjis)) {
    if (part == "." || part == "..") continue;
    out += (out.empty() ? "" : "/") + GameToHostComponent(part);
  }
  return out;
}

// 1234567 -> "1,234,567".
std::string Grouped(int64_t n) {
  // For example, with "1234567" (size 7), commas go before i=1 (6%3==0) and i=4 (3%3==0), giving
  // "1,234,567".
  std::string s = std::to_string(n), out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && (s.size() - i) % 3 == 0) out += ',';
    out += s[i];
  }
  return out;
}

// The old format's "%2f": at least two characters, two decimals.
std::string Megabytes(const char* fmt_utf8, int64_t bytes) {
  std::string f = Utf8ToSjis(fmt_utf8);
  size_t at = f.find("%2f");
  // For example, 3145728 bytes give "3.00". Only the first "%2f" is replaced; a format without one
  // is returned unchanged.
  std::string num = Format("%2.2f", static_cast<double>(bytes) / 1048576.0);
  return at == std::string::npos ? f : f.substr(0, at) + num + f.substr(at + 3);
}

// Holds references to the form's fields, so it must not outlive the form; RunCopy and RunDelete
// keep it on their stack. Each report writes a field and then pumps the host so the page can
// redraw.
class TWizardUi : public IInstallUi {
 public:
  TWizardUi(std::string& status, std::string& caption, int64_t& copied, double& step, int& result, TWizardHost& host,
            const std::map<int, std::string>& discs, const std::string& source_folder,
            std::function<std::string(const std::string&, const std::string&)> ask)
      : status_(status), caption_(caption), copied_(copied), step_(step), result_(result), host_(host), discs_(discs),
        source_folder_(source_folder), ask_(std::move(ask)) {}
  void Status(const std::string& text) override {
    status_ = text;
    host_.pump();
  }
  void Caption(const std::string& text) override {
    caption_ = text;
    host_.pump();
  }
  void Progress(int32_t index, int32_t count, const std::string&, int64_t copied) override {
    copied_ = copied;
    // A count of 0 gives a fraction of 0 rather than dividing by zero.
    step_ = count > 0 ? static_cast<double>(index) / count : 0;
    host_.pump();
  }
  bool Aborted() override {
    host_.pump();
    // Reports an abort once result_ is 3, which Cancel sets when an abort is confirmed.
    return result_ == 3;
  }
  bool AskYesNo(const std::string& text) override { return ask_(text, "yesno") == "yes"; }
  std::string AskMedium(int32_t number, const std::string& question,
                        const std::function<bool(const std::string&)>& is_medium) override {
    // Each round waits 500 ms, then tries the recorded location of this disc number, the source
    // folder and each CD-ROM root in that order, and returns the first one is_medium accepts, with
    // a trailing slash. Any answer other than "ok" gives an empty string; scripted, it gives up
    // after the third round (tries 0 to 2).
    for (int tries = 0;; ++tries) {
      if (ask_(question, "okabort") != "ok") return std::string();
      host_.pause(500);
      std::vector<std::string> places;
      auto it = discs_.find(number);
      if (it != discs_.end()) places.push_back(it->second);
      places.push_back(source_folder_);
      for (const std::string& r : platform::CdRomRoots()) places.push_back(r);
      for (const std::string& p : places)
        if (is_medium(WithSlash(p))) return WithSlash(p);
      // A script cannot change the medium: it is not asked for ever.
      if (platform::WizardScripted() && tries >= 2) return std::string();
    }
  }
  void Pause(uint32_t ms) override { host_.pause(ms); }
  void OpenDocument(const std::string& host_path) override { host_.open_document(host_path); }

 private:
  std::string& status_;
  std::string& caption_;
  int64_t& copied_;
  double& step_;
  int& result_;
  TWizardHost& host_;
  const std::map<int, std::string>& discs_;
  std::string source_folder_;
  std::function<std::string(const std::string&, const std::string&)> ask_;
};

}  // namespace

const char* PageName(int page) { return page >= 0 && page < kPageCount ? kPageNames[page] : ""; }

TFormType::TFormType(TInstallSource& source, bool uninstall, const TCopyOptions& defaults, const TDesktop& desktop,
                     TWizardHost host)
    : source_(source), set_(source.Settings), uninstall_(uninstall), options_(defaults), desktop_(desktop),
      host_(std::move(host)) {
  // The medium choice: all media when this is the first of several.
  options_.AllMedia = set_.DiscCount() > 1 && set_.DiscNumber == 0;
  // The default folder: the recorded installation when it exists.
  std::string installed = desktop_.Keys ? SjisToUtf8(set_.RegistryRead(*desktop_.Keys, "InstallPath")) : std::string();
  if (!installed.empty() && HostDirExists(installed)) {
    folder_ = installed;
  } else {
    const std::string pf = "<ProgramFiles>";
    std::string def = set_.DefaultFolder;
    std::string base;
    // A "<ProgramFiles>" prefix is swapped for the user data root; otherwise HOME is the base, or
    // "/tmp" when HOME is unset or empty.
    if (def.compare(0, pf.size(), pf) == 0) {
      def = def.substr(pf.size());
      base = UserDataRoot();  // a per-user installation: the user's programs live there
    } else {
      const char* home = std::getenv("HOME");
      base = home && *home ? home : "/tmp";
    }
    sub_folder_ = HostSubFolder(def);
    // Never the home folder itself: a game without a default folder gets one of its title's name.
    if (sub_folder_.empty()) sub_folder_ = SjisToUtf8(SanitiseTitle(set_.Title));
    folder_ = WithSlash(base) + sub_folder_;
  }
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  // A default folder that already exists takes no sub-folder, so PickFolder will not append one to
  // a picked folder.
  if (HostDirExists(folder_)) sub_folder_.clear();
  // An uninstall always works on the source folder.
  if (uninstall_) folder_ = source_.Folder;

  for (bool& e : enabled_) e = true;
  enabled_[kHello] = !set_.WelcomeText.empty();
  enabled_[kLicense] = !set_.LicenceText.empty();
  // InstallType 2 hides the media, file and folder pages; an update or InstallType 1 hides media
  // and file; otherwise the media page shows only for disc 0 of several.
  if (set_.InstallType == 2) {
    enabled_[kMedia] = enabled_[kFile] = enabled_[kSeldir] = false;
  } else if (set_.Update || set_.InstallType == 1) {
    enabled_[kMedia] = enabled_[kFile] = false;
  } else if (set_.DiscCount() <= 1 || set_.DiscNumber != 0) {
    enabled_[kMedia] = false;
  }
  // InstallType 1 installs every part.
  if (set_.InstallType == 1) options_.Data = options_.Sound = options_.Movie = true;
  if (uninstall_) {
    for (bool& e : enabled_) e = false;
    enabled_[kUninst] = enabled_[kDelete] = enabled_[kExit] = true;
    first_ = kUninst;
  } else {
    // Searching from -1 starts at page 0. The uninstall pages are disabled afterwards, but
    // NextEnabled skips them anyway when installing.
    first_ = NextEnabled(-1, 1);
    enabled_[kUninst] = enabled_[kDelete] = false;
  }
  Recompute();  // the needed size is known at once (the first page may be seldir)
  page_ = first_;
  Show(first_);
}

int TFormType::NextEnabled(int from, int step) const {
  // Walks from the page next to from in the direction of step and skips the uninstall pages
  // outside an uninstall; -1 when no enabled page lies that way.
  for (int p = from + step; p >= 0 && p < kPageCount; p += step) {
    if (!uninstall_ && (p == kUninst || p == kDelete)) continue;
    if (enabled_[p]) return p;
  }
  return -1;
}

// The medium's noun replaces the %s in the message.
std::string TFormType::Noun(const char* fmt) const { return Format(Utf8ToSjis(fmt).c_str(), set_.MediumNoun.c_str()); }

std::string TFormType::Ask(const std::string& text, const std::string& buttons) { return host_.ask(text, buttons); }

void TFormType::Recompute() {
  needed_ = NeededSize(set_, options_.AllMedia, options_.Data, options_.Sound, options_.Movie);
}

void TFormType::Show(int page) {
  page_ = page;
  if (page == kFile) Recompute();
  if (page == kUninst) show_saves_ = HasSavedGames(source_.Folder, set_.Title, desktop_);
  if (page == kCopy || page == kDelete) hide_nav_ = true;
}

platform::WizardPageView TFormType::View() {
  platform::WizardPageView v;
  v.name = PageName(page_);
  auto page_caption = [&](const char* utf8) { v.caption = v.heading = Utf8ToSjis(utf8); };
  switch (page_) {
    case kHello:
      page_caption("ようこそ");
      v.text = set_.WelcomeText;
      v.long_text = true;
      break;
    case kLicense:
      page_caption("ライセンス契約");
      v.text = set_.LicenceText;
      v.long_text = true;
      v.checks.push_back({"agree", SJ("同意する(&P)"), agree_, true});
      break;
    case kMedia:
      v.caption = v.heading = Noun("インストールする%s");
      v.text = Noun("インストールする%sを指定してください");
      v.radios = {Noun("全ての%sをインストール"), Noun("この%sをインストール")};
      v.radio = options_.AllMedia ? 0 : 1;
      break;
    case kFile: {
      page_caption("インストールするファイル");
      // Sizes cover every disc when all media are chosen or the disc number is out of range,
      // otherwise only this disc; a part shows a check only if its size is non-zero.
      TInstallSizes z = options_.AllMedia || set_.DiscNumber < 0 || set_.DiscNumber >= set_.DiscCount()
                            ? set_.TotalSizes
                            : set_.DiscSizes[static_cast<size_t>(set_.DiscNumber)];
      v.checks.push_back({"program", SJ("プログラム"), true, false});
      if (z.Data > 0) v.checks.push_back({"data", SJ("シナリオ・グラフィック"), options_.Data, true});
      if (z.Sound > 0) v.checks.push_back({"sound", SJ("サウンド"), options_.Sound, true});
      if (z.Movie > 0) v.checks.push_back({"movie", SJ("ムービー"), options_.Movie, true});
      v.size_label = Megabytes("最低 %2f MBのディスクの空き容量が必要です", needed_);
      break;
    }
    case kSeldir: {
      page_caption("インストール先の選択");
      v.folder = true;
      v.folder_text = folder_;
      // Without a free_bytes callback the space is unknown (-1) and its label is left out.
      int64_t free = host_.free_bytes ? host_.free_bytes(folder_) : -1;
      if (free >= 0) v.free_label = SJ("このドライブには ") + Grouped(free / 1048576) + SJ(" MBの空きがあります");
      v.size_label = Megabytes("インストールには最低 %2f MBのディスクの空き容量が必要です", needed_);
      break;
    }
    case kConfirm:
      page_caption("インストール準備完了");
      v.text = Utf8ToSjis(folder_);
      // The hint shows only when some page comes before this one, so Back has somewhere to go.
      if (first_ < kConfirm)
        v.hint = SJ("[インストール] をクリックするとコピーを開始します。設定を確認・変更したい場合は [戻る] を") +
                 SJ("クリックしてください");  // one paragraph: the window wraps it
      break;
    case kCopy:
      page_caption("ファイルコピー");
      v.progress = true;
      // The copied total over the needed size; a medium that states no sizes shows the steps.
      v.fraction = needed_ / 10 > 0 ? static_cast<double>(copied_ / 10) / static_cast<double>(needed_ / 10) : step_;
      v.progress_label = status_;
      break;
    case kExit:
      page_caption("完了");
      v.text = done_text_;
      break;
    case kUninst:
      page_caption("アンインストール");
      v.text = Format(SJ("%s をコンピュータから削除します").c_str(), set_.Title.c_str());
      if (show_saves_) v.checks.push_back({"saves", SJ("セーブデータも削除"), saves_, true});
      break;
    case kDelete:
      page_caption("削除");
      v.heading = set_.Title + SJ(" を削除しています");
      v.progress = true;
      // Shows the step fraction while deleting, and full once done.
      v.fraction = busy_ ? step_ : 1.0;
      v.progress_label = status_;
      break;
  }
  // During copy or deletion, a caption reported by the procedure replaces the page's own.
  if (!caption_.empty() && (page_ == kCopy || page_ == kDelete)) v.caption = caption_;
  // Once the copy or delete page has been shown, the navigation buttons stay hidden except on the
  // exit page.
  if (!hide_nav_ || page_ == kExit) {
    if (page_ != kExit) {
      v.back = SJ("< 戻る(&B)");
      v.next = page_ == kConfirm ? SJ("インストール") : page_ == kUninst ? SJ("実行") : SJ("次へ(&N) >");
    }
    // Back is disabled on the first uninstall page, Next on the licence page until it is agreed,
    // and both on the exit page.
    v.back_enabled = NextEnabled(page_, -1) >= 0 && !(uninstall_ && page_ == kUninst);
    v.next_enabled = NextEnabled(page_, 1) >= 0 && (page_ != kLicense || agree_);
    if (page_ == kExit) v.back_enabled = v.next_enabled = false;
  }
  v.cancel = page_ == kExit ? SJ("閉じる(&C)") : SJ("中断(&A)");
  return v;
}

void TFormType::Back() {
  if (hide_nav_) return;
  int p = NextEnabled(page_, -1);
  if (p >= 0) Show(p);
}

bool TFormType::LeaveSeldir() {
  if (std::string msg = CheckDestination(set_, folder_); !msg.empty()) {
    Ask(msg, "ok");
    return false;
  }
  int64_t free = host_.free_bytes ? host_.free_bytes(folder_) : -1;
  // Compared in whole MB: for example, 50 MB free against 60 MB needed asks the user, and the page
  // is left only on "yes".
  if (free >= 0 && free / 1048576 < needed_ / 1024 / 1024 &&
      Ask(SJ("ドライブにじゅうぶんな空き容量がありません\r\nこのまま処理を続けますか？"), "yesno") != "yes")
    return false;
  return true;
}

void TFormType::Next() {
  // busy_ refuses Next while a copy or deletion runs, as the host is pumped during it.
  if (hide_nav_ || busy_) return;
  if (page_ == kLicense && !agree_) return;
  if (page_ == kSeldir && !LeaveSeldir()) return;
  int p = NextEnabled(page_, 1);
  if (p >= 0) Show(p);
}

void TFormType::Cancel() {
  if (page_ == kExit) {
    result_ = 1;
    closed_ = true;
    return;
  }
  if (page_ == kCopy || page_ == kDelete) {
    // After a failure RunCopy leaves result_ at 3 on the copy page, so Cancel just closes. While
    // busy, a confirmed abort only sets result_, which TWizardUi::Aborted reports, and the outcome
    // handling closes the box.
    if (result_ == 3) {
      closed_ = true;  // the procedure has ended (failed): the box closes
      return;
    }
    const char* q = page_ == kCopy ? "インストールを中断しますか？" : "アンインストールを中断しますか？";
    if (Ask(Utf8ToSjis(q), "yesno") == "yes") {
      result_ = 3;
      if (!busy_) closed_ = true;
    }
    return;
  }
  const char* q = uninstall_ ? "アンインストールを中断しますか？" : "インストールを中断しますか？";
  if (Ask(Utf8ToSjis(q), "yesno") == "yes") {
    result_ = 2;
    closed_ = true;
  }
}

// Unknown ids change nothing, but the size is recomputed anyway.
void TFormType::SetCheck(const std::string& id, bool on) {
  if (id == "agree") agree_ = on;
  else if (id == "data") options_.Data = on;
  else if (id == "sound") options_.Sound = on;
  else if (id == "movie") options_.Movie = on;
  else if (id == "saves") saves_ = on;
  Recompute();
}

void TFormType::SetRadio(int index) {
  options_.AllMedia = index == 0;
  Recompute();
}

void TFormType::SetFolder(const std::string& host_path) {
  folder_ = host_path;
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

void TFormType::PickFolder(const std::string& host_path) {
  SetFolder(host_path);
  // A picked folder gets the default's sub-folder (not for an update, which names the installation).
  if (!sub_folder_.empty() && !set_.Update) folder_ += "/" + sub_folder_;
}

void TFormType::Entered() {
  // The guards start each procedure once, even if Entered is called again: the copy only while
  // nothing is copied and no result is set, the deletion only while its status is still empty.
  if (page_ == kCopy && !busy_ && copied_ == 0 && result_ == 0) RunCopy();
  else if (page_ == kDelete && !busy_ && result_ == 0 && status_.empty()) RunDelete();
}

void TFormType::RunCopy() {
  busy_ = true;
  TCopyOptions o = options_;
  o.Destination = WithSlash(folder_);
  o.SourceFolder = source_.Folder;
  o.Shortcuts = set_.InstallType != 2;
  // CDDrive is recorded only when the registry holds none yet.
  if (desktop_.Keys && set_.RegistryRead(*desktop_.Keys, "CDDrive").empty())
    set_.RegistryWrite(*desktop_.Keys, "CDDrive", Utf8ToSjis(MediumRoot(source_.Folder)));
  TWizardUi ui(status_, caption_, copied_, step_, result_, host_, Discs, source_.Folder,
               [this](const std::string& t, const std::string& b) { return Ask(t, b); });
  TResult r = CopyGame(source_, o, desktop_, ui);
  busy_ = false;
  // Done moves to the exit page showing the folder; Aborted closes with result 3; any other
  // outcome shows the message and stays on the copy page with result 3, so Cancel closes it.
  if (r.Outcome == TOutcome::Done) {
    done_text_ = Utf8ToSjis(WithSlash(folder_));
    Show(kExit);
  } else if (r.Outcome == TOutcome::Aborted) {
    result_ = 3;
    closed_ = true;
  } else {
    // The message, and the wizard stays on the copy page until it is closed.
    failed_ = true;
    Ask(r.Message, "ok");
    status_ = r.Message;
    result_ = 3;
  }
}

void TFormType::RunDelete() {
  busy_ = true;
  TWizardUi ui(status_, caption_, copied_, step_, result_, host_, Discs, source_.Folder,
               [this](const std::string& t, const std::string& b) { return Ask(t, b); });
  TRemoveOptions o;
  o.Folder = source_.Folder;
  // Saved games are removed only if the option was shown and then checked.
  o.WithSaves = show_saves_ && saves_;
  TResult r = RemoveGame(set_, o, desktop_, ui, [](const std::string& line) {
    std::fprintf(stderr, "install: %s\n", line.c_str());
  });
  busy_ = false;
  if (r.Outcome == TOutcome::Done) {
    done_text_ = SJ("アンインストールが完了しました");
    Show(kExit);
  } else {
    result_ = 3;
    closed_ = true;
  }
}

}  // namespace vell::inst
