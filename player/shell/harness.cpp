/*
 * Parses the harness command line and the scripted-input format. ParseHarnessOptions walks argv
 * once, takes "--name" and "--name=value" options into THarnessOptions, and passes every other
 * argument, in order, to rest. ParseInputScript splits each line with SplitScriptLine and builds a
 * TScriptedEvent from it. FormatInputEvent writes an event back as a line, quoting text with
 * QuoteScriptText, so a --record file can be read back with --input. ParseInt64 is the number
 * parser they all share.
 */
#include "player/shell/harness.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/jconvert.h"
#include "common/vellbase.h"

namespace vell {
namespace {

// strtoll skips leading blanks and takes a sign; any trailing character, as in "12ms", leaves *end
// non-zero and the parse fails.
bool ParseInt64(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end) return false;
  out = v;
  return true;
}

// Words and digits are interchangeable: "right" and "1" both give button 1.
bool ParseButton(const std::string& w, int& button) {
  if (w == "left" || w == "0") button = 0;
  else if (w == "right" || w == "1") button = 1;
  else if (w == "middle" || w == "2") button = 2;
  else return false;
  return true;
}

// The inverse of ParseButton for recording; any value other than 1 or 2 is written "left".
const char* ButtonWord(int b) { return b == 1 ? "right" : b == 2 ? "middle" : "left"; }

}  // namespace

std::string HarnessUsage() {
  return "usage: VellPlayer [OPTIONS] [DATA-FOLDER | ARCHIVE] [MORE-DATA...]\n"
         "       VellPlayer /config [--config-script ACTIONS]   the settings dialog\n"
         "\n"
         "Without a folder the player plays the game beside it. Options (for tests and bug reports):\n"
         "  --headless               no window, no sound device\n"
         "  --answer RULE            answers to message boxes: ok,cancel,yes,no,yestoall,notoall,default\n"
         "  --fixed-delta MS         every tick advances the clock by MS, without waiting\n"
         "  --ticks N                stop after N ticks\n"
         "  --input FILE             scripted input, one event a line\n"
         "  --record FILE            write the session's input in the --input format\n"
         "  --screenshot FILE.png    the game screen at exit\n"
         "  --screenshot-at TICK:FILE.png   the game screen after tick TICK (repeatable)\n"
         "  --dump-vars FILE         every scenario variable at exit\n"
         "  --trace FILE             the interpreter's trace lines\n"
         "  --midi-out FILE          every MIDI message the sequencer sends, with its time\n"
         "  --audio-out FILE.wav     with --headless --fixed-delta: the mix sent to the sound device\n"
         "  --clipboard FILE         headless: the clipboard's text\n"
         "  --choose ANSWERS         file choosers answered in order: host paths separated by |, empty = cancel\n"
         "  --choose-shot FILE.png   in a window: the screen with the first file chooser open\n"
         "  --text-hook FILE|-       every message page once shown, as JSON lines\n"
         "  --config-script ACTIONS  with /config: toggle, delay MS, port N, shot FILE.png, ok, cancel\n"
         "  --strict                 the first script error ends the player (exit code 3)\n"
         "  --check-file NAME        read NAME through the file manager at start\n"
         "  --settings               where the player's settings file is, and what it holds\n"
         "  --rss-every MS           every MS of game time: the peak resident size since the last report\n"
         "  --help, -h               this text\n"
         "\n"
         "Exit codes: 0 played and closed, 1 a failure (the game could not start, an output could not be\n"
         "written), 2 a wrong command line, 3 a script error under --strict.\n";
}

bool ParseHarnessOptions(const std::vector<std::string>& argv, THarnessOptions& o, std::vector<std::string>& rest,
                         std::string& error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // "-h" is the only short option; every other option needs the "--" prefix.
    if (a == "-h") {
      o.help = true;
      continue;
    }
    // Arguments shorter than three characters or without "--" are the player's own: "--", "-x" and
    // "/config" all go to rest.
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      rest.push_back(a);
      continue;
    }
    std::string name = a.substr(2), value;
    size_t eq = name.find('=');
    bool inline_value = eq != std::string::npos;
    // Example: "--ticks=5" gives name "ticks" and value "5"; without '=' the value comes from the
    // next argument.
    if (inline_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Gives the inline value, or else consumes the next argument by advancing i, so the loop does
    // not read it as an option. An option in last place without '=' is an error.
    auto need = [&](std::string& v) {
      if (inline_value) {
        v = value;
        return true;
      }
      if (i + 1 >= argv.size()) {
        error = "option --" + name + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    std::string v;
    int64_t n;
    if (name == "help") {
      o.help = true;
    } else if (name == "settings") {
      o.settings = true;
    } else if (name == "headless") {
      o.headless = true;
    } else if (name == "strict") {
      o.strict = true;
    } else if (name == "answer") {
      if (!need(o.answer_rule)) return false;
      // Every answer must be one the boxes know (an empty one means the default button).
      std::string word;
      // Runs one past the end so that the last word is checked at k == size. Blanks are dropped
      // and letters are lowered: "OK, Cancel" gives "ok" and "cancel".
      for (size_t k = 0; k <= o.answer_rule.size(); ++k) {
        if (k < o.answer_rule.size() && o.answer_rule[k] != ',') {
          char c = o.answer_rule[k];
          if (c != ' ' && c != '\t') word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
          continue;
        }
        // The empty entry lets empty words through, as in "ok,,no" or a trailing comma.
        static const char* const kAnswers[] = {"", "ok", "cancel", "yes", "no", "yestoall", "notoall", "default"};
        bool known = false;
        for (const char* a : kAnswers) known = known || word == a;
        if (!known) {
          error = "--answer: unknown answer '" + word + "' (ok, cancel, yes, no, yestoall, notoall, default)";
          return false;
        }
        word.clear();
      }
    } else if (name == "fixed-delta") {
      if (!need(v)) return false;
      // Bounding the value to 1..100000 keeps the cast to int32_t exact.
      if (!ParseInt64(v, n) || n <= 0 || n > 100000) {
        error = "--fixed-delta needs a positive number of milliseconds";
        return false;
      }
      o.fixed_delta = static_cast<int32_t>(n);
    } else if (name == "ticks") {
      if (!need(v)) return false;
      // Zero is allowed and means unlimited.
      if (!ParseInt64(v, n) || n < 0) {
        error = "--ticks needs a number of ticks";
        return false;
      }
      o.ticks = n;
    } else if (name == "input") {
      if (!need(o.input_file)) return false;
    } else if (name == "screenshot") {
      if (!need(o.screenshot)) return false;
    } else if (name == "screenshot-at") {
      if (!need(v)) return false;
      size_t colon = v.find(':');
      // The first colon splits, so "5:C:/a.png" gives tick 5 and "C:/a.png"; "120:" is rejected
      // because nothing follows the colon.
      if (colon == std::string::npos || !ParseInt64(v.substr(0, colon), n) || n < 0 || colon + 1 >= v.size()) {
        error = "--screenshot-at needs TICK:FILE.png";
        return false;
      }
      // The option is repeatable; entries keep their command-line order.
      o.screenshots_at.emplace_back(n, v.substr(colon + 1));
    } else if (name == "dump-vars") {
      if (!need(o.dump_vars)) return false;
    } else if (name == "text-hook") {
      if (!need(o.text_hook)) return false;
    } else if (name == "choose") {
      if (!need(o.choose)) return false;
      // Records that the option was given, so "--choose=" (cancel every chooser) differs from no
      // option at all.
      o.choose_given = true;
    } else if (name == "choose-shot") {
      if (!need(o.choose_shot)) return false;
    } else if (name == "clipboard") {
      if (!need(o.clipboard)) return false;
    } else if (name == "trace") {
      if (!need(o.trace)) return false;
    } else if (name == "record") {
      if (!need(o.record)) return false;
    } else if (name == "audio-out") {
      if (!need(o.audio_out)) return false;
    } else if (name == "midi-out") {
      if (!need(o.midi_out)) return false;
    } else if (name == "config-script") {
      if (!need(o.config_script)) return false;
    } else if (name == "rss-every") {
      if (!need(v)) return false;
      if (!ParseInt64(v, n) || n <= 0) {
        error = "--rss-every needs a positive number of milliseconds";
        return false;
      }
      o.rss_every = n;
    } else if (name == "check-file") {
      if (!need(v)) return false;
      // Repeatable: each --check-file adds one name.
      o.check_files.push_back(v);
    } else {
      // Unknown "--" options end parsing with an error and are never passed to the player.
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

namespace {

// Splits a script line into words; a word in double quotes keeps its blanks and '#', with \",
// \\ and \n as escapes. '#' outside quotes starts a comment. False on an unclosed quote.
bool SplitScriptLine(const std::string& line, std::vector<std::string>& words) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // '#' ends the line only where a word would start; in an unquoted word such as "a#b" it stays
    // part of the word.
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    std::string w;
    if (c == '"') {
      // ParseInputScript tests this leading quote and strips it with substr(1), so `""` is an
      // empty quoted text and is not read as a missing word.
      w = "\"";  // marks a quoted word (taken off below)
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        // A backslash keeps the next character as it is, except 'n', which becomes a newline. A
        // backslash at the very end of the line is kept literally.
        if (d == '\\' && i < line.size()) {
          d = line[i++];
          if (d == 'n') d = '\n';
        }
        w.push_back(d);
      }
      // Returning false on an unclosed quote makes the caller report the line number.
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w.push_back(line[i++]);
    }
    words.push_back(w);
  }
  return true;
}

std::string QuoteScriptText(const std::string& utf8) {
  std::string q = "\"";
  for (char c : utf8) {
    // This is the inverse of SplitScriptLine: '"' and '\' get a backslash, and a newline becomes
    // the two characters \n, so the text reads back unchanged.
    if (c == '"' || c == '\\') q.push_back('\\');
    if (c == '\n') q += "\\n";
    else q.push_back(c);
  }
  return q + "\"";
}

}  // namespace

bool ParseInputScript(const std::string& text, std::vector<TScriptedEvent>& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  // Every line is counted, blank and comment lines too, so error numbers match the file.
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    std::vector<std::string> w;
    if (!SplitScriptLine(line, w)) {
      error = "input line " + std::to_string(lineno) + ": unclosed quote";
      return false;
    }
    // Blank and comment-only lines give no words and no event.
    if (w.empty()) continue;
    auto bad = [&](const std::string& why) {
      error = "input line " + std::to_string(lineno) + ": " + why;
      return false;
    };
    TScriptedEvent se;
    // Each event line starts with a non-negative tick number.
    if (!ParseInt64(w[0], se.tick) || se.tick < 0) return bad("expected a tick number");
    if (w.size() < 2) return bad("expected an event");
    const std::string& kind = w[1];
    auto& ev = se.event;
    int64_t x = 0, y = 0;
    if (kind == "click" || kind == "down" || kind == "up" || kind == "move") {
      if (w.size() < 4 || !ParseInt64(w[2], x) || !ParseInt64(w[3], y)) return bad("expected X Y");
      ev.x = static_cast<int>(x);
      ev.y = static_cast<int>(y);
      // The button word is optional; for "move" a fifth word is ignored.
      if (kind != "move" && w.size() >= 5 && !ParseButton(w[4], ev.button)) return bad("unknown button " + w[4]);
      if (kind == "move") ev.kind = platform::InputEvent::kMouseMove;
      else if (kind == "up") ev.kind = platform::InputEvent::kMouseUp;
      else ev.kind = platform::InputEvent::kMouseDown;
      // "click" is stored as a mouse-down with press_and_release set, so one line gives a press
      // and a release.
      se.press_and_release = kind == "click";
    } else if (kind == "key" || kind == "keydown" || kind == "keyup") {
      if (w.size() < 3) return bad("expected a virtual-key code");
      int vk = platform::VkFromName(w[2]);
      // A negative result from VkFromName means the name is unknown.
      if (vk < 0) return bad("unknown key " + w[2]);
      ev.vk = vk;
      ev.kind = kind == "keyup" ? platform::InputEvent::kKeyUp : platform::InputEvent::kKeyDown;
      se.press_and_release = kind == "key";
    } else if (kind == "wheel") {
      if (w.size() < 3 || (w[2] != "up" && w[2] != "down")) return bad("expected wheel up|down");
      ev.kind = platform::InputEvent::kWheel;
      // "up" gives +1 and "down" gives -1, matching the test ev.wheel > 0 in FormatInputEvent.
      ev.wheel = w[2] == "up" ? 1 : -1;
    } else if (kind == "text" || kind == "compose") {
      // Typed characters and the input method's composition: UTF-8 in the script, Shift-JIS
      // inside.
      if (w.size() < 3 || w[2].empty() || w[2][0] != '"') return bad("expected a text in double quotes");
      ev.text = Utf8ToSjis(w[2].substr(1));
      if (kind == "text") {
        // A composition may be empty, since "" ends it, but typed text may not.
        if (ev.text.empty()) return bad("expected a text");
        ev.kind = platform::InputEvent::kText;
      } else {
        ev.kind = platform::InputEvent::kCompose;
        int chars = 0;
        // The caret counts characters, not bytes: JCharSize steps over each character, so a 4-byte
        // text made of two characters gives a default caret of 2.
        for (size_t i = 0; i < ev.text.size(); i += JCharSize(ev.text, i)) ++chars;
        ev.cursor = chars;
        // An explicit caret must lie in 0..characters; it replaces the default of the text's end.
        if (w.size() >= 4 && (!ParseInt64(w[3], x) || x < 0 || x > ev.cursor)) return bad("bad composition caret");
        if (w.size() >= 4) ev.cursor = static_cast<int>(x);
      }
    } else if (kind == "activate") {
      ev.kind = platform::InputEvent::kActivate;
    } else if (kind == "deactivate") {
      ev.kind = platform::InputEvent::kDeactivate;
    } else if (kind == "close") {
      ev.kind = platform::InputEvent::kClose;
    } else if (kind == "audio-add") {
      ev.kind = platform::InputEvent::kAudioDeviceAdded;
    } else if (kind == "audio-remove") {
      ev.kind = platform::InputEvent::kAudioDeviceRemoved;
    } else if (kind == "midi-remove") {
      ev.kind = platform::InputEvent::kMidiPortRemoved;
    } else if (kind == "medium-remove") {
      ev.kind = platform::InputEvent::kMediumRemoved;
    } else {
      return bad("unknown event " + kind);
    }
    // Events keep file order; ticks are neither sorted nor checked to rise.
    out.push_back(se);
  }
  return true;
}

std::string FormatInputEvent(int64_t tick, const platform::InputEvent& ev) {
  // The longest formatted line (a 20-digit tick, "down", two ints and "middle") fits well within
  // 128 bytes.
  char buf[128];
  using E = platform::InputEvent;
  switch (ev.kind) {
    case E::kMouseDown:
      std::snprintf(buf, sizeof buf, "%lld down %d %d %s", static_cast<long long>(tick), ev.x, ev.y, ButtonWord(ev.button));
      break;
    case E::kMouseUp:
      std::snprintf(buf, sizeof buf, "%lld up %d %d %s", static_cast<long long>(tick), ev.x, ev.y, ButtonWord(ev.button));
      break;
    case E::kMouseMove:
      std::snprintf(buf, sizeof buf, "%lld move %d %d", static_cast<long long>(tick), ev.x, ev.y);
      break;
    case E::kKeyDown:
      // Auto-repeated key-downs are left out, so a replay gives one keydown for each press.
      if (ev.repeat) return std::string();
      std::snprintf(buf, sizeof buf, "%lld keydown %d", static_cast<long long>(tick), ev.vk);
      break;
    case E::kKeyUp:
      std::snprintf(buf, sizeof buf, "%lld keyup %d", static_cast<long long>(tick), ev.vk);
      break;
    case E::kWheel:
      std::snprintf(buf, sizeof buf, "%lld wheel %s", static_cast<long long>(tick), ev.wheel > 0 ? "up" : "down");
      break;
    case E::kActivate:
      std::snprintf(buf, sizeof buf, "%lld activate", static_cast<long long>(tick));
      break;
    case E::kDeactivate:
      std::snprintf(buf, sizeof buf, "%lld deactivate", static_cast<long long>(tick));
      break;
    case E::kClose:
      std::snprintf(buf, sizeof buf, "%lld close", static_cast<long long>(tick));
      break;
    case E::kAudioDeviceAdded:
      // Kinds without numeric fields build the string directly and skip buf.
      return std::to_string(tick) + " audio-add";
    case E::kAudioDeviceRemoved:
      return std::to_string(tick) + " audio-remove";
    case E::kMidiPortRemoved:
      return std::to_string(tick) + " midi-remove";
    case E::kMediumRemoved:
      return std::to_string(tick) + " medium-remove";
    case E::kText:
      return std::to_string(tick) + " text " + QuoteScriptText(SjisToUtf8(ev.text));
    case E::kCompose:
      // The caret is always written, so a replay restores it and does not fall back to the end of
      // the text.
      return std::to_string(tick) + " compose " + QuoteScriptText(SjisToUtf8(ev.text)) + " " + std::to_string(ev.cursor);
    default:
      // Kinds not listed give an empty string, meaning the event is not recorded.
      return std::string();
  }
  return buf;
}

}  // namespace vell
