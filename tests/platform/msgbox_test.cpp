#include <gtest/gtest.h>

#include "common/vellbase.h"
#include "platform/common/internal.h"
#include "platform/platform.h"

namespace vell::platform {
namespace {

struct Box {
  MbButtons buttons;
  int default_index;
  MbResult expected;
};

// Runs the boxes through a headless backend with the rule; returns what stderr got.
std::string RunBoxes(const std::string& rule, const std::vector<Box>& boxes) {
  BackendOptions options;
  options.headless = true;
  options.answer_rule = rule;
  std::string error;
  auto backend = CreateBackend(options, error);
  EXPECT_TRUE(backend);
  EXPECT_TRUE(backend->Headless());
  ::testing::internal::CaptureStderr();
  int i = 0;
  for (const auto& b : boxes) {
    MbResult r = backend->MessageBoxes().Show("Cap", "box " + std::to_string(i++), b.buttons, MbIcon::Question,
                                              b.default_index);
    EXPECT_EQ(b.expected, r) << "box " << i - 1 << " of rule '" << rule << "'";
  }
  return ::testing::internal::GetCapturedStderr();
}

TEST(HeadlessMessageBoxes, AnswerRule) {
  using B = MbButtons;
  using R = MbResult;
  // One rule word a box, in order; then the default button.
  RunBoxes("yes,no,cancel,ok", {{B::YesNoCancel, 0, R::Yes}, {B::YesNo, 0, R::No}, {B::YesNoCancel, 0, R::Cancel},
                                {B::OkCancel, 1, R::Ok}, {B::OkCancel, 1, R::Cancel}, {B::YesNo, 1, R::No}});
  // An empty rule: every box takes its default button; an index out of range means the first.
  RunBoxes("", {{B::Ok, 0, R::Ok}, {B::YesNo, 1, R::No}, {B::YesNoCancel, 2, R::Cancel}, {B::YesNo, 7, R::Yes},
                {B::OkCancel, -1, R::Ok}});
  // "default", blanks and letter case; a word naming no button of the box takes the default too.
  RunBoxes(" Default , YESTOALL,notoall , yes,cancel,",
           {{B::YesNo, 1, R::No}, {B::YesNoYesToAllNoToAll, 0, R::YesToAll},
            {B::YesNoYesToAllNoToAll, 0, R::NoToAll}, {B::Ok, 0, R::Ok}, {B::YesNo, 0, R::Yes},
            {B::YesNo, 1, R::No}});
  RunBoxes("bogus", {{B::OkCancel, 1, R::Cancel}});
}

TEST(HeadlessMessageBoxes, OneUtf8LineABox) {
  BackendOptions options;
  options.headless = true;
  options.answer_rule = "no";
  std::string error;
  auto backend = CreateBackend(options, error);
  ASSERT_TRUE(backend);
  ::testing::internal::CaptureStderr();
  MbResult r = backend->MessageBoxes().Show(SJ("警告"), SJ("「テスト」を終了しますか？") + "\r\nline2\nline3",
                                            MbButtons::YesNo, MbIcon::Question, 0);
  backend->MessageBoxes().Show("Error", "", MbButtons::YesNoYesToAllNoToAll, MbIcon::Error, 2);
  backend->MessageBoxes().Show("a|b", "x", MbButtons::OkCancel, MbIcon::Information, 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(MbResult::No, r);
  EXPECT_EQ(
      "msgbox: 警告 | 「テスト」を終了しますか？\\nline2\\nline3 | No\n"
      "msgbox: Error |  | YesToAll\n"
      "msgbox: a|b | x | Cancel\n",
      err);
}

TEST(MessageBoxButtons, WordsAndEscape) {
  using detail::EscapeResult;
  EXPECT_EQ(MbResult::Cancel, EscapeResult(MbButtons::YesNoCancel));
  EXPECT_EQ(MbResult::No, EscapeResult(MbButtons::YesNo));
  EXPECT_EQ(MbResult::Ok, EscapeResult(MbButtons::Ok));
  EXPECT_STREQ("NoToAll", detail::ResultWord(MbResult::NoToAll));
  EXPECT_EQ(4u, detail::ButtonsOf(MbButtons::YesNoYesToAllNoToAll).size());
}

}  // namespace
}  // namespace vell::platform
