#include "player/shell/harness.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vell {
namespace {

bool ParseInt64(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end) return false;
  out = v;
  return true;
}

bool ParseButton(const std::string& w, int& button) {
  if (w == "left" || w == "0") button = 0;
  else if (w == "right" || w == "1") button = 1;
  else if (w == "middle" || w == "2") button = 2;
  else return false;
  return true;
}

const char* ButtonWord(int b) { return b == 1 ? "right" : b == 2 ? "middle" : "left"; }

}  // namespace

bool ParseHarnessOptions(const std::vector<std::string>& argv, THarnessOptions& o, std::vector<std::string>& rest,
                         std::string& error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      rest.push_back(a);
      continue;
    }
    std::string name = a.substr(2), value;
    size_t eq = name.find('=');
    bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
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
    if (name == "headless") {
      o.headless = true;
    } else if (name == "strict") {
      o.strict = true;
    } else if (name == "answer") {
      if (!need(o.answer_rule)) return false;
    } else if (name == "fixed-delta") {
      if (!need(v)) return false;
      if (!ParseInt64(v, n) || n <= 0 || n > 100000) {
        error = "--fixed-delta needs a positive number of milliseconds";
        return false;
      }
      o.fixed_delta = static_cast<int32_t>(n);
    } else if (name == "ticks") {
      if (!need(v)) return false;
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
      if (colon == std::string::npos || !ParseInt64(v.substr(0, colon), n) || n < 0 || colon + 1 >= v.size()) {
        error = "--screenshot-at needs TICK:FILE.png";
        return false;
      }
      o.screenshots_at.emplace_back(n, v.substr(colon + 1));
    } else if (name == "dump-vars") {
      if (!need(o.dump_vars)) return false;
    } else if (name == "text-hook") {
      if (!need(o.text_hook)) return false;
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
    } else if (name == "check-file") {
      if (!need(v)) return false;
      o.check_files.push_back(v);
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

bool ParseInputScript(const std::string& text, std::vector<TScriptedEvent>& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::vector<std::string> w;
    for (std::string t; ls >> t;) w.push_back(t);
    if (w.empty()) continue;
    auto bad = [&](const std::string& why) {
      error = "input line " + std::to_string(lineno) + ": " + why;
      return false;
    };
    TScriptedEvent se;
    if (!ParseInt64(w[0], se.tick) || se.tick < 0) return bad("expected a tick number");
    if (w.size() < 2) return bad("expected an event");
    const std::string& kind = w[1];
    auto& ev = se.event;
    int64_t x = 0, y = 0;
    if (kind == "click" || kind == "down" || kind == "up" || kind == "move") {
      if (w.size() < 4 || !ParseInt64(w[2], x) || !ParseInt64(w[3], y)) return bad("expected X Y");
      ev.x = static_cast<int>(x);
      ev.y = static_cast<int>(y);
      if (kind != "move" && w.size() >= 5 && !ParseButton(w[4], ev.button)) return bad("unknown button " + w[4]);
      if (kind == "move") ev.kind = platform::InputEvent::kMouseMove;
      else if (kind == "up") ev.kind = platform::InputEvent::kMouseUp;
      else ev.kind = platform::InputEvent::kMouseDown;
      se.press_and_release = kind == "click";
    } else if (kind == "key" || kind == "keydown" || kind == "keyup") {
      if (w.size() < 3) return bad("expected a virtual-key code");
      int vk = platform::VkFromName(w[2]);
      if (vk < 0) return bad("unknown key " + w[2]);
      ev.vk = vk;
      ev.kind = kind == "keyup" ? platform::InputEvent::kKeyUp : platform::InputEvent::kKeyDown;
      se.press_and_release = kind == "key";
    } else if (kind == "wheel") {
      if (w.size() < 3 || (w[2] != "up" && w[2] != "down")) return bad("expected wheel up|down");
      ev.kind = platform::InputEvent::kWheel;
      ev.wheel = w[2] == "up" ? 1 : -1;
    } else if (kind == "activate") {
      ev.kind = platform::InputEvent::kActivate;
    } else if (kind == "deactivate") {
      ev.kind = platform::InputEvent::kDeactivate;
    } else {
      return bad("unknown event " + kind);
    }
    out.push_back(se);
  }
  return true;
}

std::string FormatInputEvent(int64_t tick, const platform::InputEvent& ev) {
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
    default:
      return std::string();
  }
  return buf;
}

}  // namespace vell
