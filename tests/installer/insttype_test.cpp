// The wizard's rules without a window: which pages a medium shows, navigation, the enabled
// states of the buttons and the questions of cancel.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/vellbase.h"
#include "installer/insttype.h"

using namespace vell;
using namespace vell::inst;
namespace fs = std::filesystem;

namespace {

// TForm holds a medium's settings and a scripted host, builds the wizard from them, and records
// every question the wizard asks, turned into UTF-8.
struct TForm {
  TInstallSource source;
  std::vector<std::string> asked;
  std::vector<std::string> answers;  // given in order; then the first button
  std::unique_ptr<TFormType> form;
  void Make(bool uninstall = false) {
    TWizardHost host;
    // Each question is logged and then answered from the front of `answers`; once they run out, a
    // yes/no question gets "yes" and any other gets "ok", so a Cancel is confirmed unless a test
    // queues "no".
    host.ask = [this](const std::string& text, const std::string& buttons) {
      asked.push_back(SjisToUtf8(text));
      if (!answers.empty()) {
        std::string a = answers.front();
        answers.erase(answers.begin());
        return a;
      }
      return std::string(buttons == "yesno" ? "yes" : "ok");
    };
    host.pump = [] {};
    host.pause = [](uint32_t) {};
    host.open_document = [](const std::string&) {};
    // Every drive reports 5 GiB free (5 << 30 bytes), so no free-space check stops a walk.
    host.free_bytes = [](const std::string&) -> int64_t { return int64_t(5) << 30; };
    // Make must run after the test has filled source.Settings, since the wizard is built from the
    // source at this point; the medium's folder points nowhere.
    source.Folder = "/nonexistent/medium/";
    form = std::make_unique<TFormType>(source, uninstall, TCopyOptions(), TDesktop(), host);
  }
  // Walk ticks the agreement on License and gives a folder on seldir, then presses Next up to 12
  // times. It stops at confirm, at a disabled Next, or when Next leaves the page unchanged, and
  // returns the page names seen, the first one included.
  std::vector<std::string> Walk() {
    std::vector<std::string> pages{form->View().name};
    for (int i = 0; i < 12; ++i) {
      if (form->View().name == "License") form->SetCheck("agree", true);
      if (form->View().name == "seldir") form->SetFolder("/tmp/somewhere/game");
      if (form->View().name == "confirm" || !form->View().next_enabled) break;
      form->Next();
      if (form->View().name == pages.back()) break;  // stays
      pages.push_back(form->View().name);
    }
    return pages;
  }
};

}  // namespace

// For each medium, the page sequence the wizard walks is compared with the expected list. For
// example, one disc with no welcome or licence text starts straight at file and skips the Media
// page.
TEST(WizardRules, PagesFollowTheMedium) {
  struct Case {
    const char* what;
    bool welcome, licence;
    int32_t disc, discs;
    uint8_t type, update;
    std::vector<std::string> pages;
  } cases[] = {
      {"all pages", true, true, 0, 2, 0, 0, {"Hello", "License", "Media", "file", "seldir", "confirm"}},
      {"no texts", false, false, 0, 2, 0, 0, {"Media", "file", "seldir", "confirm"}},
      {"one medium", false, false, 0, 1, 0, 0, {"file", "seldir", "confirm"}},
      {"second of two", false, false, 1, 2, 0, 0, {"file", "seldir", "confirm"}},
      {"everything", true, false, 0, 2, 1, 0, {"Hello", "seldir", "confirm"}},
      {"update", false, false, 0, 1, 0, 1, {"seldir", "confirm"}},
      {"windows folder", false, true, 0, 1, 2, 0, {"License", "confirm"}},
  };
  for (auto& c : cases) {
    TForm f;
    TVellInstallSet& s = f.source.Settings;
    s.Title = "t";
    if (c.welcome) s.WelcomeText = "w";
    if (c.licence) s.LicenceText = "l";
    s.DiscNumber = c.disc;
    s.SetDiscCount(c.discs);
    s.InstallType = c.type;
    s.Update = c.update;
    f.Make();
    if (c.update) {
      // The update's folder must hold the game: this one does not, so seldir stays.
      EXPECT_EQ(f.Walk(), (std::vector<std::string>{"seldir"})) << c.what;
      EXPECT_EQ(f.asked.back(), "正しいインストール先を指定してください");
      continue;
    }
    EXPECT_EQ(f.Walk(), c.pages) << c.what;
  }
}

// A one-disc medium with a licence text starts on License with both Back and Next disabled. Next
// does not move from License without the agreement, and a folder of three characters or fewer is
// refused. Confirm then carries the install labels.
TEST(WizardRules, ButtonsAndLabels) {
  TForm f;
  f.source.Settings.Title = "t";
  f.source.Settings.LicenceText = "l";
  f.source.Settings.SetDiscCount(1);
  f.Make();
  platform::WizardPageView v = f.form->View();
  EXPECT_EQ(v.name, "License");
  EXPECT_FALSE(v.back_enabled) << "nothing before the first page";
  EXPECT_FALSE(v.next_enabled) << "not before the agreement";
  f.form->SetCheck("agree", true);
  EXPECT_TRUE(f.form->View().next_enabled);
  f.form->SetCheck("agree", false);
  f.form->Next();
  EXPECT_EQ(f.form->View().name, "License");
  f.form->SetCheck("agree", true);
  f.form->Next();
  f.form->Next();
  f.form->SetFolder("/a");
  f.form->Next();
  EXPECT_EQ(f.form->View().name, "seldir") << "3 characters or fewer";
  f.form->SetFolder("/tmp/x/y");
  f.form->Next();
  v = f.form->View();
  EXPECT_EQ(v.name, "confirm");
  EXPECT_EQ(SjisToUtf8(v.next), "インストール");
  EXPECT_EQ(SjisToUtf8(v.back), "< 戻る(&B)");
  EXPECT_NE(SjisToUtf8(v.hint).find("[インストール] をクリックすると"), std::string::npos);
  // Cancel asks; "no" stays.
  f.answers = {"no"};
  // The first Cancel is answered "no" and the wizard stays open; the second gets the default "yes"
  // and closes it with result 2.
  f.form->Cancel();
  EXPECT_FALSE(f.form->Closed());
  EXPECT_EQ(f.asked.back(), "インストールを中断しますか？");
  f.form->Cancel();
  EXPECT_TRUE(f.form->Closed());
  EXPECT_EQ(f.form->Result(), 2);
}

TEST(WizardRules, NeededSizeLabelsFollowTheBoxes) {
  TForm f;
  TVellInstallSet& s = f.source.Settings;
  s.Title = "t";
  s.SetDiscCount(1);
  // The four sizes are taken as the program, data, sound and movie groups. 1 + 2 + 3 MiB gives
  // 6.00 MB, and unticking sound leaves 3.00 MB.
  s.DiscSizes[0] = {1048576, 2 * 1048576, 3 * 1048576, 0};
  s.TotalSizes = s.DiscSizes[0];
  f.Make();
  platform::WizardPageView v = f.form->View();
  ASSERT_EQ(v.name, "file");
  // The movie box is not shown: its group is empty.
  std::vector<std::string> ids;
  for (auto& c : v.checks) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"program", "data", "sound"}));
  EXPECT_EQ(SjisToUtf8(v.size_label), "最低 6.00 MBのディスクの空き容量が必要です");
  f.form->SetCheck("sound", false);
  EXPECT_EQ(SjisToUtf8(f.form->View().size_label), "最低 3.00 MBのディスクの空き容量が必要です");
}

// With the uninstall flag, the wizard opens on the uninst page and puts the title into its text.
// With no saved games it offers no box, and Cancel asks the removal question.
TEST(WizardRules, RemovalStartsOnItsPage) {
  TForm f;
  f.source.Settings.Title = SJ("星");
  f.source.Settings.Uninstall = 1;
  f.Make(true);
  platform::WizardPageView v = f.form->View();
  EXPECT_EQ(v.name, "uninst");
  EXPECT_EQ(SjisToUtf8(v.next), "実行");
  EXPECT_EQ(SjisToUtf8(v.text), "星 をコンピュータから削除します");
  EXPECT_TRUE(v.checks.empty()) << "no saved games anywhere: no box";
  f.answers = {"yes"};
  f.form->Cancel();
  EXPECT_EQ(f.asked.back(), "アンインストールを中断しますか？");
}
