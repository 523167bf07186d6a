// Button sets, answer rules and log lines shared by the message boxes of both backends.
#include <cctype>
#include <cstdlib>

#include "platform/common/internal.h"

namespace vell::platform::detail {

// The list is in display order. DefaultResult indexes into it and EscapeResult scans it, so
// changing the order changes their answers. A value outside the switch gets a lone OK.
std::vector<MbResult> ButtonsOf(MbButtons buttons) {
  switch (buttons) {
    case MbButtons::Ok: return {MbResult::Ok};
    case MbButtons::OkCancel: return {MbResult::Ok, MbResult::Cancel};
    case MbButtons::YesNo: return {MbResult::Yes, MbResult::No};
    case MbButtons::YesNoCancel: return {MbResult::Yes, MbResult::No, MbResult::Cancel};
    case MbButtons::YesNoYesToAllNoToAll:
      return {MbResult::Yes, MbResult::No, MbResult::YesToAll, MbResult::NoToAll};
    case MbButtons::YesNoCancelYesToAllNoToAll:
      return {MbResult::Yes, MbResult::No, MbResult::Cancel, MbResult::YesToAll, MbResult::NoToAll};
  }
  return {MbResult::Ok};
}

// Gives fixed English words for log lines, whatever the locale.
const char* ResultWord(MbResult result) {
  switch (result) {
    case MbResult::Ok: return "OK";
    case MbResult::Cancel: return "Cancel";
    case MbResult::Yes: return "Yes";
    case MbResult::No: return "No";
    case MbResult::YesToAll: return "YesToAll";
    case MbResult::NoToAll: return "NoToAll";
  }
  return "OK";
}

std::string ButtonLabelUtf8(MbResult result) {
  // Locale precedence is LC_ALL over LC_MESSAGES over LANG, and an empty variable counts as unset.
  // A value starting "ja", such as "ja_JP.UTF-8", selects the Japanese labels.
  const char* lang = std::getenv("LC_ALL");
  if (!lang || !*lang) lang = std::getenv("LC_MESSAGES");
  if (!lang || !*lang) lang = std::getenv("LANG");
  bool ja = lang && lang[0] == 'j' && lang[1] == 'a';
  switch (result) {
    case MbResult::Ok: return "OK";
    case MbResult::Cancel: return ja ? "キャンセル" : "Cancel";
    case MbResult::Yes: return ja ? "はい(Y)" : "Yes";
    case MbResult::No: return ja ? "いいえ(N)" : "No";
    case MbResult::YesToAll: return ja ? "すべてはい(A)" : "Yes to All";
    case MbResult::NoToAll: return ja ? "すべていいえ(L)" : "No to All";
  }
  return "OK";
}

MbResult DefaultResult(MbButtons buttons, int default_index) {
  std::vector<MbResult> list = ButtonsOf(buttons);
  // An index outside the button list falls back to the first button: YesNo with index 5 gives Yes.
  if (default_index < 0 || default_index >= static_cast<int>(list.size())) default_index = 0;
  return list[default_index];
}

// Escape answers Cancel where the box has it, else No, else the last button, which is OK for an Ok
// box.
MbResult EscapeResult(MbButtons buttons) {
  std::vector<MbResult> list = ButtonsOf(buttons);
  for (MbResult r : list)
    if (r == MbResult::Cancel) return r;
  for (MbResult r : list)
    if (r == MbResult::No) return r;
  return list.back();
}

AnswerRule::AnswerRule(const std::string& rule) {
  std::string word;
  // The loop runs one step past the end so that the last word is stored. Words are lower-cased,
  // trimmed of blanks and tabs, and kept even when empty: " Yes,,NO" gives "yes", "", "no".
  for (size_t i = 0; i <= rule.size(); ++i) {
    if (i == rule.size() || rule[i] == ',') {
      size_t b = word.find_first_not_of(" \t");
      size_t e = word.find_last_not_of(" \t");
      words_.push_back(b == std::string::npos ? std::string() : word.substr(b, e - b + 1));
      word.clear();
    } else {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(rule[i]))));
    }
  }
  // An empty rule yields one empty word. Clearing it leaves no answers, so every box takes its
  // default.
  if (words_.size() == 1 && words_[0].empty()) words_.clear();
}

MbResult AnswerRule::Next(MbButtons buttons, int default_index) {
  MbResult fallback = DefaultResult(buttons, default_index);
  // Each call consumes one word in order, even one that matches nothing. Once all words are used,
  // every box gets its default.
  if (next_ >= words_.size()) return fallback;
  const std::string& w = words_[next_++];
  static const struct {
    const char* word;
    MbResult result;
  } kWords[] = {{"ok", MbResult::Ok},   {"cancel", MbResult::Cancel},     {"yes", MbResult::Yes},
                {"no", MbResult::No},   {"yestoall", MbResult::YesToAll}, {"notoall", MbResult::NoToAll}};
  for (const auto& k : kWords) {
    if (w != k.word) continue;
    // A word counts only if this box has that button: "cancel" on a YesNo box gives the default.
    for (MbResult r : ButtonsOf(buttons))
      if (r == k.result) return r;
  }
  return fallback;  // "default", an empty entry or a button the box does not have
}

std::string OneLine(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    // CR LF collapses into one "\n" because the CR is skipped. A lone CR, LF or \x01 each becomes
    // a backslash and 'n', so the text stays on one line.
    if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    if (c == '\r' || c == '\n' || c == '\x01') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vell::platform::detail

namespace vell::platform {

namespace {
// A function-local static is built on first use, so it exists whenever any caller reaches it,
// whatever the order of static initialisation.
MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter presenter;
  return presenter;
}
}  // namespace

// Replaces the shared presenter in place, so references already returned by GetMessageBoxPresenter
// see the new one.
void SetMessageBoxPresenter(MessageBoxPresenter presenter) { Presenter() = std::move(presenter); }
const MessageBoxPresenter& GetMessageBoxPresenter() { return Presenter(); }

}  // namespace vell::platform
