// The wizard's rules: the ten pages, which of them a medium shows, navigation, the texts of
// each page, the needed size, and the copy and removal procedures run from the pages "copy"
// and "delete". Free of the toolkit: the window (platform/installwizard.h) shows View() and
// calls back; the tests drive the model directly.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/procs.h"
#include "platform/installwizard.h"

namespace vell::inst {

enum TPage { kHello, kLicense, kMedia, kFile, kSeldir, kConfirm, kCopy, kExit, kUninst, kDelete, kPageCount };
const char* PageName(int page);

// Questions and the pump of the window; tests answer them by hand.
struct TWizardHost {
  std::function<std::string(const std::string& text, const std::string& buttons)> ask;
  std::function<void()> pump;
  std::function<void(uint32_t ms)> pause;
  std::function<void(const std::string& host_path)> open_document;
  // Free bytes of the file system that holds a folder (or its nearest existing parent); -1.
  std::function<int64_t(const std::string& folder)> free_bytes;
};

class TFormType : public platform::WizardModel {
 public:
  // uninstall: the source is an installation folder (its record has the uninstall flag).
  TFormType(TInstallSource& source, bool uninstall, const TCopyOptions& defaults, const TDesktop& desktop,
            TWizardHost host);

  platform::WizardPageView View() override;
  void Back() override;
  void Next() override;
  void Cancel() override;
  void SetCheck(const std::string& id, bool on) override;
  void SetRadio(int index) override;
  void SetFolder(const std::string& host_path) override;
  void PickFolder(const std::string& host_path) override;
  bool Closed() const override { return closed_; }
  void Entered() override;

  int Page() const { return page_; }
  bool Enabled(int page) const { return enabled_[page]; }
  // 1 finished, 2 cancelled, 3 aborted.
  int Result() const { return result_; }
  bool Failed() const { return failed_; }
  int64_t Needed() const { return needed_; }
  // Where medium n is looked for besides the source folder and the mounted media.
  std::map<int, std::string> Discs;

 private:
  void Show(int page);
  int NextEnabled(int from, int step) const;
  void Recompute();
  bool LeaveSeldir();
  void RunCopy();
  void RunDelete();
  std::string Noun(const char* fmt) const;
  std::string Ask(const std::string& text, const std::string& buttons);

  TInstallSource& source_;
  TVellInstallSet& set_;
  bool uninstall_;
  TCopyOptions options_;
  TDesktop desktop_;
  TWizardHost host_;
  bool enabled_[kPageCount] = {};
  int page_ = kHello;
  int first_ = kHello;
  bool agree_ = false;
  bool saves_ = false;
  bool show_saves_ = false;
  std::string folder_;     // the folder field
  std::string sub_folder_;
  int64_t needed_ = 0;
  int64_t copied_ = 0;
  double step_ = 0;  // the current step's entry over its count
  std::string status_;
  std::string caption_;
  std::string done_text_;
  bool busy_ = false;  // inside the copy or the removal
  bool hide_nav_ = false;
  bool closed_ = false;
  bool failed_ = false;
  int result_ = 0;
};

}  // namespace vell::inst
