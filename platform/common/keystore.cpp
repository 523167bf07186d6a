// The per-user key store: registry-style values in one INI file. Each call reads the file under a
// lock and writes it back through a rename, so that the installer and the player (or two stores in
// one process) never see half a file or lose each other's values.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/vellbase.h"
#include "platform/platform.h"

namespace vell::platform {
namespace {

// One named value: is_int says whether text holds a string or the decimal form of an int32,
// written as a "dword:" line in the file.
struct Value {
  std::string name;  // Shift-JIS
  bool is_int = false;
  std::string text;  // Shift-JIS, or the decimal integer
};

// All values under one key path; a section may hold no values, as after DeleteValue, and the key
// still exists then.
struct Section {
  std::string key;  // normalised key path, Shift-JIS
  std::vector<Value> values;
};

using Store = std::vector<Section>;

// The Shift-JIS lead-byte ranges; a lead byte and the byte after it form one character.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Letter case is ignored as the registry does, for ASCII letters only; trail bytes of
// double-byte characters are left alone ("ソ" ends in 0x5C, others in letters).
std::string Fold(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // A lead byte at the very end has no trail byte and is handled as a single byte.
    if (IsLead(c) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
  }
  return out;
}

// Fold keeps the length, so strings of differing size can never match and skip the folding.
bool SameName(const std::string& a, const std::string& b) { return a.size() == b.size() && Fold(a) == Fold(b); }

// "\Software\\Maker\" -> "Software\Maker": no leading, trailing or doubled separators. Only
// separators that are not trail bytes count.
std::string NormaliseKey(const std::string& key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (IsLead(c) && i + 1 < key.size()) {
      out.push_back(key[i]);
      out.push_back(key[++i]);
      continue;
    }
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out.push_back(key[i]);
  }
  // A trailing separator is a single byte here only if it was not a trail byte; recheck by scanning.
  size_t last_sep = std::string::npos;
  for (size_t i = 0; i < out.size(); ++i) {
    if (IsLead(static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    last_sep = out[i] == '\\' ? i : std::string::npos;
  }
  // Only a real separator as the last character is removed; a trail byte 0x5C at the end stays.
  if (last_sep != std::string::npos && last_sep + 1 == out.size()) out.pop_back();
  return out;
}

// True when position n of s starts a character (is not the trail byte of a double-byte one).
bool AtCharBoundary(const std::string& s, size_t n) {
  size_t i = 0;
  while (i < n) i += (IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
  return i == n;
}

bool IsSubKey(const std::string& key, const std::string& parent) {
  // The key needs at least one character after the parent and a separator: for parent A, A\B
  // qualifies but AB does not.
  if (key.size() <= parent.size() + 1) return false;
  // The separator must start a character, so a 0x5C trail byte at that position is not taken for
  // one.
  return Fold(key.substr(0, parent.size())) == Fold(parent) && AtCharBoundary(key, parent.size()) &&
         key[parent.size()] == '\\';
}

// File fields: UTF-8 with %XX for '%', control bytes and the given special bytes. Text that does not
// survive the trip to UTF-8 and back is kept as raw Shift-JIS bytes behind a leading "%%".
std::string EscapeField(const std::string& sjis, const char* special) {
  static const char hex[] = "0123456789ABCDEF";
  std::string utf8 = SjisToUtf8(sjis);
  // Raw mode is chosen when converting to UTF-8 and back does not give the same bytes.
  bool raw = Utf8ToSjis(utf8) != sjis;
  const std::string& src = raw ? sjis : utf8;
  std::string out = raw ? "%%" : "";
  for (unsigned char c : src) {
    // In raw mode every byte of 0x80 or above is escaped too, so raw bytes never pass for UTF-8 in
    // the file.
    bool esc = c < 0x20 || c == 0x7F || c == '%' || (raw && c >= 0x80);
    for (const char* p = special; *p && !esc; ++p) esc = c == static_cast<unsigned char>(*p);
    if (esc) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A value name also must not look like a comment or a section.
std::string EscapeName(const std::string& name) {
  std::string out = EscapeField(name, "=[]");
  // Only a leading ';' or '#' needs escaping, since Parse skips lines that start with either.
  if (!out.empty() && (out[0] == ';' || out[0] == '#')) out = (out[0] == ';' ? "%3B" : "%23") + out.substr(1);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string UnescapeField(const std::string& field) {
  // A leading "%%" marks raw Shift-JIS, which skips the UTF-8 conversion at the end.
  bool raw = field.rfind("%%", 0) == 0;
  std::string out;
  for (size_t i = raw ? 2 : 0; i < field.size(); ++i) {
    // A '%' not followed by two hex digits is kept as it is.
    if (field[i] == '%' && i + 2 < field.size() && HexDigit(field[i + 1]) >= 0 && HexDigit(field[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(field[i + 1]) * 16 + HexDigit(field[i + 2])));
      i += 2;
    } else {
      out.push_back(field[i]);
    }
  }
  return raw ? out : Utf8ToSjis(out);
}

Store Parse(std::istream& in) {
  Store store;
  std::string line;
  Section* current = nullptr;
  while (std::getline(in, line)) {
    // Strips a CR so that CR LF line ends read like LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // The last ']' on the line closes the header; "[]" gives the empty key.
      size_t close = line.rfind(']');
      // A header without ']' drops the current section, so the values below it are ignored until
      // the next valid header.
      if (close == std::string::npos || close == 0) {
        current = nullptr;
        continue;
      }
      std::string key = NormaliseKey(UnescapeField(line.substr(1, close - 1)));
      current = nullptr;
      // A repeated header merges into the section already read.
      for (auto& s : store)
        if (SameName(s.key, key)) current = &s;
      if (!current) {
        store.push_back(Section{key, {}});
        current = &store.back();
      }
      continue;
    }
    // Values before any valid header are ignored.
    if (!current) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    Value v;
    v.name = UnescapeField(line.substr(0, eq));
    std::string data = line.substr(eq + 1);
    if (data.rfind("dword:", 0) == 0) {
      char* end = nullptr;
      long long n = std::strtoll(data.c_str() + 6, &end, 10);
      // The number must be the whole rest of the line and fit int32: "dword:12x" and
      // "dword:3000000000" are skipped.
      if (end == data.c_str() + 6 || *end != 0 || n < INT32_MIN || n > INT32_MAX) continue;
      v.is_int = true;
      v.text = std::to_string(n);
    } else if (data.rfind("sz:", 0) == 0) {
      v.text = UnescapeField(data.substr(3));
    } else {
      continue;
    }
    // A repeated name within a section keeps the later line's value.
    bool replaced = false;
    for (auto& old : current->values)
      if (SameName(old.name, v.name)) {
        old = v;
        replaced = true;
      }
    if (!replaced) current->values.push_back(std::move(v));
  }
  return store;
}

std::string Serialise(const Store& store) {
  std::string out = "; Vell key store: one section per key path, values as sz:text or dword:number\n";
  for (const auto& s : store) {
    out += "[" + EscapeField(s.key, "[]") + "]\n";
    for (const auto& v : s.values)
      out += EscapeName(v.name) + (v.is_int ? "=dword:" + v.text : "=sz:" + EscapeField(v.text, "")) + "\n";
  }
  return out;
}

bool MakeFolders(const std::string& folder) {
  std::string path;
  for (size_t i = 0; i < folder.size(); ++i) {
    path.push_back(folder[i]);
    // Creates each prefix at every '/' but a leading one, and the whole path last: for /a/b, "/a/"
    // then "/a/b"; folders that already exist are accepted.
    if ((folder[i] == '/' && i > 0) || i + 1 == folder.size()) {
      if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::string DefaultFolder() {
  const char* dir = std::getenv("VELL_KEYSTORE_DIR");
  if (dir && *dir) return dir;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is an absolute path.
  if (config && *config == '/') return std::string(config) + "/vell";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/vell";
  return TempFolder() + "vell-config";
}

// One transaction on the store file: lock, read, let `change` edit (it returns whether anything
// changed), write back when it did.
template <typename F>
bool Transact(const std::string& folder_in, bool writing, F change) {
  std::string folder = folder_in;
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  // Reads never create folders; without the folder the store simply reads as empty.
  if (writing && !MakeFolders(folder)) return false;
  // The lock is a separate file because keystore.ini is replaced by rename, and a lock held on the
  // old file would not guard the new one.
  int lock_fd = open((folder + "keystore.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd >= 0) {
    // Readers share the lock and writers take it alone; a wait cut short by a signal is retried.
    // Without a lock file the transaction runs unlocked.
    while (flock(lock_fd, writing ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  std::string file = folder + "keystore.ini";
  Store store;
  {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file is an empty store.
    if (in) store = Parse(in);
  }
  bool changed = change(store);
  bool ok = true;
  if (writing && changed) {
    // The process id keeps the temporary files of different processes apart.
    std::string tmp = file + ".tmp" + std::to_string(getpid());
    std::string text = Serialise(store);
    FILE* f = std::fopen(tmp.c_str(), "wb");
    ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f) {
      // Data is flushed and synced before the rename, so the replaced file is never seen without
      // its contents.
      ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
      ok = std::fclose(f) == 0 && ok;
    }
    // rename replaces keystore.ini in one step: a reader sees either the old file or the new one.
    ok = ok && std::rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
  }
  if (lock_fd >= 0) close(lock_fd);
  return ok;
}

Section* FindSection(Store& store, const std::string& key) {
  for (auto& s : store)
    if (SameName(s.key, key)) return &s;
  return nullptr;
}

Value* FindValue(Section* s, const std::string& name) {
  if (!s) return nullptr;
  for (auto& v : s->values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

// A matching value keeps its stored name spelling; only its type and text change.
void Put(Store& store, const std::string& key, const std::string& name, bool is_int, const std::string& text) {
  std::string k = NormaliseKey(key);
  Section* s = FindSection(store, k);
  if (!s) {
    store.push_back(Section{k, {}});
    s = &store.back();
  }
  if (Value* v = FindValue(s, name)) {
    v->is_int = is_int;
    v->text = text;
  } else {
    s->values.push_back(Value{name, is_int, text});
  }
}

}  // namespace

KeyStore& KeyStore::Instance() {
  // The process-wide store; with an empty folder every call looks up the default folder again, so
  // environment changes reach the next call.
  static KeyStore store;
  return store;
}

KeyStore::KeyStore(const std::string& host_folder) : folder_(host_folder) {}

void KeyStore::SetFolder(const std::string& host_folder) { folder_ = host_folder; }

std::string KeyStore::FilePath() const {
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  if (folder.back() != '/') folder.push_back('/');
  return folder + "keystore.ini";
}

bool KeyStore::ReadString(const std::string& key, const std::string& value_name, std::string& out) {
  bool found = false;
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  Transact(folder, false, [&](Store& store) {
    Value* v = FindValue(FindSection(store, NormaliseKey(key)), value_name);
    // A value stored as a dword is not returned as text; the change returns false, so nothing is
    // written.
    if (v && !v->is_int) {
      out = v->text;
      found = true;
    }
    return false;
  });
  return found;
}

bool KeyStore::ReadInt(const std::string& key, const std::string& value_name, int32_t& out) {
  bool found = false;
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  Transact(folder, false, [&](Store& store) {
    Value* v = FindValue(FindSection(store, NormaliseKey(key)), value_name);
    if (v && v->is_int) {
      // The text is always a decimal int32 here, since Parse and WriteInt store only those.
      out = static_cast<int32_t>(std::strtol(v->text.c_str(), nullptr, 10));
      found = true;
    }
    return false;
  });
  return found;
}

void KeyStore::WriteString(const std::string& key, const std::string& value_name, const std::string& value) {
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  Transact(folder, true, [&](Store& store) {
    Put(store, key, value_name, false, value);
    return true;
  });
}

void KeyStore::WriteInt(const std::string& key, const std::string& value_name, int32_t value) {
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  Transact(folder, true, [&](Store& store) {
    Put(store, key, value_name, true, std::to_string(value));
    return true;
  });
}

bool KeyStore::DeleteValue(const std::string& key, const std::string& value_name) {
  bool found = false;
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  Transact(folder, true, [&](Store& store) {
    Section* s = FindSection(store, NormaliseKey(key));
    // The change's result decides the write, so the file is rewritten only when a value was
    // removed.
    if (!s) return false;
    for (size_t i = 0; i < s->values.size(); ++i)
      if (SameName(s->values[i].name, value_name)) {
        s->values.erase(s->values.begin() + i);
        found = true;
        break;
      }
    return found;
  });
  return found;
}

bool KeyStore::DeleteKey(const std::string& key) {
  std::string k = NormaliseKey(key);
  if (k.empty()) return false;  // never the whole store
  bool found = false;
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  Transact(folder, true, [&](Store& store) {
    Store kept;
    for (auto& s : store) {
      // Deleting A also removes A\B and deeper keys, but not AB.
      if (SameName(s.key, k) || IsSubKey(s.key, k))
        found = true;
      else
        kept.push_back(std::move(s));
    }
    store = std::move(kept);
    return found;
  });
  return found;
}

bool KeyStore::KeyExists(const std::string& key) {
  std::string k = NormaliseKey(key);
  bool found = false;
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  Transact(folder, false, [&](Store& store) {
    for (const auto& s : store) found = found || SameName(s.key, k) || IsSubKey(s.key, k);
    return false;
  });
  // The empty path is the root, which always exists, even without a store file.
  return found || k.empty();
}

bool KeyStore::KeyIsEmpty(const std::string& key) {
  std::string k = NormaliseKey(key);
  if (k.empty()) return false;
  bool exists = false, empty = true;
  std::string folder = folder_.empty() ? DefaultFolder() : folder_;
  Transact(folder, false, [&](Store& store) {
    for (const auto& s : store) {
      if (SameName(s.key, k)) {
        exists = true;
        empty = empty && s.values.empty();
      } else if (IsSubKey(s.key, k)) {
        exists = true;
        // Any subkey makes the key non-empty, as does any value in its own section.
        empty = false;
      }
    }
    return false;
  });
  return exists && empty;
}

}  // namespace vell::platform
