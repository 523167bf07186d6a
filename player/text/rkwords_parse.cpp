// Tagged text: tokenizer, tag parser, decorations and the glyph list.
#include <algorithm>
#include <cstring>

#include "common/vellbase.h"
#include "player/core/trace.h"
#include "player/params/params.h"
#include "player/params/params_parser.h"
#include "player/text/fontpixels.h"
#include "common/jconvert.h"
#include "player/text/rkwords.h"

namespace vell {
namespace {

// Compares the bytes of s starting at offset i with m, upper-casing only the s side, so m must be
// given in upper case: "<script" at i matches "<SCRIPT". It returns false when m would run past
// the end of s.
bool StartsCI(const std::string& s, size_t i, const char* m) {
  size_t n = std::strlen(m);
  if (i + n > s.size()) return false;
  for (size_t k = 0; k < n; ++k)
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != static_cast<unsigned char>(m[k]))
      return false;
  return true;
}

// Upper-cases single-byte characters and jumps over the second byte of each double-byte pair, so a
// trailing byte that happens to equal a lower-case letter code is left unchanged.
std::string Upper(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsLeadByte(c) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    s[i] = static_cast<char>(std::toupper(c));
  }
  return s;
}

// Accepts an optional sign, then decimal digits, or hex digits after "$" or "0x". For example
// "-$FF" gives -255. Empty text, a lone sign, a lone prefix or any stray character returns false
// and leaves out untouched.
bool ParseInt(const std::string& s, int32_t& out) {
  std::string t = JTrim(s);
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '-' || t[0] == '+') neg = t[0] == '-', i = 1;
  if (i >= t.size()) return false;
  int64_t v = 0;
  bool hex = false;
  if (t[i] == '$') hex = true, ++i;
  else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) hex = true, i += 2;
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i) {
    int dgt;
    char c = t[i];
    if (c >= '0' && c <= '9') dgt = c - '0';
    else if (hex && c >= 'a' && c <= 'f') dgt = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') dgt = c - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + dgt;
    // The running value is capped at 32 bits in both bases, so the 64-bit accumulator cannot
    // overflow however long the digit string is.
    if (v > 0xFFFFFFFFLL) return false;
  }
  // Decimal input must fit the signed range: "-2147483648" passes and "2147483648" fails. Hex
  // input only has the 32-bit cap, so "$FFFFFFFF" is accepted and casts to -1.
  if (!hex && v > (neg ? 2147483648LL : 2147483647LL)) return false;
  out = static_cast<int32_t>(neg ? -v : v);
  return true;
}

}  // namespace

// ------------------------------------------------------------------ decorations

bool TDecorate::SameLook(const TDecorate& o) const {
  // Every visual field is compared but UseCount is not, so two records that differ only in their
  // reference count have the same look.
  return Color == o.Color && BorderColor == o.BorderColor && ShadowColor == o.ShadowColor &&
         Size == o.Size && Style == o.Style && FontName == o.FontName && NoBreak == o.NoBreak &&
         Ruby == o.Ruby && BorderWidth == o.BorderWidth && ShadowWidth == o.ShadowWidth;
}

// Shares an existing record with the same look and bumps its count, or else appends a new record
// owned by the list with a count of 1. Callers keep raw pointers, which stay valid until Release
// brings the count to zero.
TDecorate* TDecorateList::Intern(const TDecorate& look) {
  for (auto& d : items_)
    if (d->SameLook(look)) {
      ++d->UseCount;
      return d.get();
    }
  auto d = std::make_unique<TDecorate>(look);
  d->UseCount = 1;
  items_.push_back(std::move(d));
  return items_.back().get();
}

// A null pointer or one not held by this list is ignored. When the count reaches zero the record
// is erased and destroyed, so the caller's pointer must not be used afterwards.
void TDecorateList::Release(TDecorate* d) {
  if (!d) return;
  auto it = std::find_if(items_.begin(), items_.end(), [d](const auto& e) { return e.get() == d; });
  if (it == items_.end()) return;
  if (--(*it)->UseCount <= 0) items_.erase(it);
}

// When old is held by this list and used only once, it is either merged into another record that
// already has the new look, or rewritten in place so the caller's pointer stays valid. Otherwise
// this is Release followed by Intern.
TDecorate* TDecorateList::Change(TDecorate* old, const TDecorate& look) {
  if (old && old->UseCount <= 1 && IndexOf(old) >= 0) {
    for (auto& d : items_)
      if (d.get() != old && d->SameLook(look)) {
        Release(old);
        ++d->UseCount;
        return d.get();
      }
    int32_t uses = old->UseCount;
    *old = look;
    // Assigning look also copied its UseCount, so the saved count is put back.
    old->UseCount = uses;
    return old;
  }
  Release(old);
  return Intern(look);
}

// Adds an unshared copy without looking for an equal record, and the copy keeps the UseCount it
// was given. A later Intern with the same look can still find and share it.
TDecorate* TDecorateList::Append(const TDecorate& record) {
  items_.push_back(std::make_unique<TDecorate>(record));
  return items_.back().get();
}

TDecorate* TDecorateList::At(int32_t i) const {
  // An out-of-range index gives null rather than an error.
  return i >= 0 && i < Count() ? items_[static_cast<size_t>(i)].get() : nullptr;
}

int32_t TDecorateList::IndexOf(const TDecorate* d) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == d) return static_cast<int32_t>(i);
  return -1;
}

// ------------------------------------------------------------------ tokens and tags

std::vector<std::string> TokenizeText(const std::string& text) {
  // Splits text into tokens: each complete tag, each comment, script or style block, and each run
  // of plain text between them. bracket counts open '<', block counts the depth of
  // comment/script/style blocks, and script counts open SCRIPT tags, which make text verbatim.
  std::vector<std::string> tokens;
  std::string cur;
  int bracket = 0, block = 0, script = 0;
  bool pre = false, textarea = false, quote = false, skip_cr = false;
  auto close = [&] {
    if (!cur.empty()) tokens.push_back(cur);
    cur.clear();
  };
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // skip_cr lasts for exactly one character. It is set after an opening PRE, TEXTAREA or SCRIPT
    // tag, so that a CR directly after the tag is dropped.
    const bool skip = skip_cr;
    skip_cr = false;
    // This check runs first, so a double-byte character whose second byte equals '<', '"' or '\\'
    // is never read as markup.
    if (IsLeadByte(c) && i + 1 < n) {  // a double-byte character is copied whole
      cur.append(text, i, 2);
      i += 2;
      continue;
    }
    // Inside a double-quoted run, everything including '<' and '>' is kept as is. Only CR, LF and
    // tab are dropped, and the closing quote ends the run. So in <A HREF="a>b"> the inner '>' does
    // not close the tag.
    if (quote) {
      if (c != 13 && c != 10 && c != 9) cur.push_back(static_cast<char>(c));
      if (c == '"') quote = false;
      ++i;
      continue;
    }
    if (c == '<') {
      // A block opener flushes pending text only at depth 0, so a nested opener is appended to the
      // same token.
      const char* open = StartsCI(text, i, "<!--") ? "<!--" : StartsCI(text, i, "<SCRIPT") ? "<SCRIPT"
                         : StartsCI(text, i, "<STYLE") ? "<STYLE" : nullptr;
      if (open) {
        if (block == 0) close();
        size_t len = std::strlen(open);
        cur.append(text, i, len);
        ++block;
        i += len;
        continue;
      }
    }
    {
      // Closers are recognised even when no block is open. The depth then stays 0 and the closer
      // ends the current token: "a-->" becomes one token "a-->".
      const char* end = StartsCI(text, i, "-->") ? "-->" : StartsCI(text, i, "</SCRIPT>") ? "</SCRIPT>"
                        : StartsCI(text, i, "</STYLE>") ? "</STYLE>" : nullptr;
      if (end) {
        size_t len = std::strlen(end);
        cur.append(text, i, len);
        i += len;
        if (block > 0) --block;
        if (block == 0) close();
        continue;
      }
    }
    // Inside a block, bytes are copied raw and an LF is appended after each CR.
    if (block > 0) {
      cur.push_back(static_cast<char>(c));
      if (c == 13) cur.push_back(10);
      ++i;
      continue;
    }
    // A '<' outside blocks flushes pending text only when no tag is open, so nested brackets such
    // as "<A<B>>" end up in one token.
    if (c == '<') {
      if (bracket == 0 && !cur.empty()) close();
      cur.push_back('<');
      ++bracket;
      ++i;
      continue;
    }
    // A '>' with no open '<' falls through and is kept as ordinary text.
    if (c == '>' && bracket > 0) {
      --bracket;
      cur.push_back('>');
      ++i;
      if (bracket == 0) {
        std::string tag = cur;
        close();
        // The verbatim modes are switched by tag prefix alone, and only after the tag's token has
        // been emitted.
        if (StartsCI(tag, 0, "<PRE")) pre = true, skip_cr = true;
        else if (StartsCI(tag, 0, "</PRE")) pre = false;
        else if (StartsCI(tag, 0, "<TEXTAREA")) textarea = true, skip_cr = true;
        else if (StartsCI(tag, 0, "</TEXTAREA")) textarea = false;
        else if (StartsCI(tag, 0, "<SCRIPT")) ++script, skip_cr = true;
        else if (StartsCI(tag, 0, "</SCRIPT")) script = std::max(0, script - 1);
      }
      continue;
    }
    // A backslash before one of the listed characters emits that character literally, and an
    // escaped '<' or '>' also ends the current token at once. Before any other character the
    // backslash is dropped, and a backslash at the very end is kept.
    if (c == '\\') {
      if (i + 1 < n) {
        char nx = text[i + 1];
        if (std::strchr("\"%<>\\{}", nx) && nx != 0) {
          cur.push_back(nx);
          i += 2;
          if (nx == '<' || nx == '>') close();
          continue;
        }
        ++i;  // dropped; the next character is read as usual
        continue;
      }
      cur.push_back('\\');
      ++i;
      continue;
    }
    // Verbatim text covers PRE, TEXTAREA and open SCRIPT tags. An LF is not special below and is
    // copied as an ordinary byte.
    const bool verbatim = pre || textarea || script > 0;
    // In verbatim text outside a tag, a CR ends the token, and inside PRE it also adds a "<BR>"
    // token. Elsewhere it becomes one space, except at a token's start or when the source byte
    // before it is a space.
    if (c == 13) {
      if (skip) {
        ++i;
        continue;
      }
      if (bracket == 0 && verbatim) {
        close();
        if (pre) tokens.push_back("<BR>");
      } else if (!cur.empty() && !(i > 0 && text[i - 1] == ' ')) {
        cur.push_back(' ');
      }
      ++i;
      continue;
    }
    if (c == 0x14) {
      // Outside verbatim text this becomes a space unless the token already ends with one. In
      // verbatim text a space is always added.
      if (!(verbatim == false && !cur.empty() && cur.back() == ' ')) cur.push_back(' ');
      ++i;
      continue;
    }
    if (c == 9) {
      // A tab expands to eight spaces in verbatim text and vanishes elsewhere.
      if (verbatim) cur.append(8, ' ');
      ++i;
      continue;
    }
    if (c == '"') {
      quote = true;
      cur.push_back('"');
      ++i;
      continue;
    }
    if (c == ' ') {
      // Runs of spaces collapse to one space in every mode, verbatim included.
      if (cur.empty() || cur.back() != ' ') cur.push_back(' ');
    } else {
      cur.push_back(static_cast<char>(c));
    }
    ++i;
  }
  close();
  return tokens;
}

const TTagAttr* TTag::Find(const std::string& name) const {
  // Attrs[0] holds the tag name, so the search starts at 1. Names are compared without regard to
  // case, and among duplicates the first one wins.
  std::string want = Upper(name);
  for (size_t i = 1; i < Attrs.size(); ++i)
    if (Upper(Attrs[i].Name) == want) return &Attrs[i];
  return nullptr;
}

std::string TTag::Str(const std::string& name, const std::string& def) const {
  const TTagAttr* a = Find(name);
  // def is returned only when the attribute is absent; a present attribute with an empty value
  // yields "".
  return a ? a->Value : def;
}

int32_t TTag::Int(const std::string& name, int32_t def) const {
  const TTagAttr* a = Find(name);
  int32_t v;
  // An absent attribute, or a value ParseInt rejects, gives def.
  return a && ParseInt(a->Value, v) ? v : def;
}

int32_t TTag::Color(const std::string& name, int32_t def) const {
  const TTagAttr* a = Find(name);
  // Only the exact form "#RRGGBB" is accepted; short forms, names and bad digits give def.
  if (!a || a->Value.size() != 7 || a->Value[0] != '#') return def;
  uint32_t v = 0;
  for (size_t i = 1; i < 7; ++i) {
    char c = a->Value[i];
    int dgt = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (dgt < 0) return def;
    v = v << 4 | static_cast<uint32_t>(dgt);
  }
  // The first and third byte pairs are swapped: "#112233" gives 0x332211.
  return static_cast<int32_t>((v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16);
}

namespace {

// Byte offset of the first byte in `set` at a character boundary, npos when none.
size_t FindChar(const std::string& s, const char* set, size_t from = 0) {
  // Steps by whole characters, so the second byte of a double-byte character is never matched. The
  // s[i] != 0 check keeps strchr from matching the set's terminator.
  for (size_t i = from; i < s.size();) {
    if (std::strchr(set, s[i]) && s[i] != 0) return i;
    i += JCharSize(s, i);
  }
  return std::string::npos;
}

}  // namespace

int32_t ParseTag(const std::string& token, TTag& tag) {
  tag = TTag();
  tag.Text = token;
  // Anything not shaped like "<...>" with more than one character is plain text. Comment, script
  // and style tokens are TG_UNKNOWN.
  if (JLength(token) <= 1 || token.front() != '<' || token.back() != '>') return TG_TEXT;
  if (token.compare(0, 4, "<!--") == 0 || token.compare(0, 7, "<SCRIPT") == 0 ||
      token.compare(0, 6, "<STYLE") == 0)
    return TG_UNKNOWN;
  // The brackets are stripped and the loop then reads, each time, a name up to a space or '=', and
  // an optional value after it. "FONT SIZE=3 COLOR="#FF0000"" yields FONT, SIZE=3 and
  // COLOR=#FF0000.
  std::string rest = token.substr(1, token.size() - 2);
  while (true) {
    rest = JTrim(rest);
    if (rest.empty()) break;
    TTagAttr a;
    size_t end = rest[0] == '=' ? 1 : FindChar(rest, " =");
    if (end == std::string::npos) end = rest.size();
    a.Name = rest.substr(0, end);
    rest.erase(0, end);
    // A value is read only when a separator and at least one more character follow the name. A
    // bare name such as END gets an empty value and is still found by Find.
    if (JLength(rest) >= 2 && rest[0] != ' ') {
      rest.erase(0, JCharSize(rest, 0));
      if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        char q[2] = {rest[0], 0};
        rest.erase(0, 1);
        size_t e = FindChar(rest, q);
        // If the quote is never closed, the value runs to the next space, or else to the end. The
        // opening quote is never part of the value.
        if (e == std::string::npos) e = FindChar(rest, " ");
        if (e == std::string::npos) {
          a.Value = rest;
          rest.clear();
        } else {
          a.Value = rest.substr(0, e);
          rest.erase(0, e + 1);
        }
      } else {
        size_t e = FindChar(rest, " ");
        if (e == std::string::npos) {
          a.Value = rest;
          rest.clear();
        } else {
          a.Value = rest.substr(0, e);
          rest.erase(0, e + 1);
        }
      }
    }
    tag.Attrs.push_back(std::move(a));
  }
  if (tag.Attrs.empty()) return TG_UNKNOWN;
  // Index k maps to TG_A + k, so this table must follow the order of the TG_ constants used in
  // BuildGlyphs.
  static const char* const kNames[] = {"A",    "/A",    "B",      "/B",     "FONT",  "/FONT", "I",
                                       "/I",   "S",     "/S",     "U",      "/U",    "NOBR",  "/NOBR",
                                       "RUBY", "/RUBY", "DIV",    "/DIV",   "INDENT", "UNDENT", "BR",
                                       "CLEAR", "EVENT", "WAIT",  "/WAIT",  "VAR",   "IMG",   "HISTCHAR"};
  std::string name = Upper(tag.Attrs[0].Name);
  for (size_t k = 0; k < std::size(kNames); ++k)
    if (name == kNames[k]) return static_cast<int32_t>(k) + TG_A;
  return TG_UNKNOWN;
}

std::string UnescapeTagText(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = JCharSize(s, i);
    if (n == 1 && s[i] == '\\' && i + 1 < s.size()) {
      char nx = s[i + 1];
      if (nx == '"' || nx == '\\') {
        out.push_back(nx);
        i += 2;
        continue;
      }
      if (nx == 'n') {
        out += "\r\n";
        i += 2;
        continue;
      }
    }
    out.append(s, i, n);
    i += n;
  }
  return out;
}

std::vector<uint16_t> SjisCodes(const std::string& s) {
  // A double-byte character with bytes L and T becomes L<<8|T, and a single byte becomes its own
  // value.
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = JCharSize(s, i);
    uint16_t c = static_cast<unsigned char>(s[i]);
    if (n == 2) c = static_cast<uint16_t>(c << 8 | static_cast<unsigned char>(s[i + 1]));
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string SjisCodeText(uint16_t code) {
  std::string s;
  // This is the reverse of SjisCodes: codes above 0xFF give the high byte and then the low byte,
  // and 0x41 gives "A".
  if (code > 0xFF) s.push_back(static_cast<char>(code >> 8));
  s.push_back(static_cast<char>(code & 0xFF));
  return s;
}

std::string TWdChar::Text() const { return SjisCodeText(Code); }

TWdOpeVar::TWdOpeVar() = default;
TWdOpeVar::~TWdOpeVar() = default;

// ------------------------------------------------------------------ the text object

TRkWord::TRkWord() : DefaultFont(SJ("ＭＳ ゴシック")) {
  mask_.SetSize(0, 0, 8);
  work_.SetSize(0, 0, 32);
}

TRkWord::~TRkWord() = default;

// Uses the manager set in Pixels when there is one, otherwise the one returned by FontPixels().
TFontPixelManager& TRkWord::Fonts() { return Pixels ? *Pixels : FontPixels(); }

// Without Vars the text has no delay.
int32_t TRkWord::CurrentDelay() const { return Vars ? Vars->TextDelay() : 0; }

void TRkWord::Clear() {
  // hover_ is reset because it points into glyphs_, which is emptied next. ExpandedValues is
  // cleared too, so cached variable values do not carry over to new text.
  hover_ = nullptr;
  glyphs_.clear();
  decos_.Clear();
  ExpandedValues.clear();
}

TWdGlyph* TRkWord::Glyph(int32_t i) const {
  return i >= 0 && i < Count() ? glyphs_[static_cast<size_t>(i)].get() : nullptr;
}

void TRkWord::Insert(int32_t i, std::unique_ptr<TWdGlyph> g) {
  // An out-of-range index is clamped, so the glyph is prepended or appended. The list takes
  // ownership and becomes the glyph's Owner.
  i = std::clamp(i, 0, Count());
  g->Owner = this;
  glyphs_.insert(glyphs_.begin() + i, std::move(g));
}

void TRkWord::Delete(int32_t i) {
  TWdGlyph* g = Glyph(i);
  if (!g) return;
  // hover_ is cleared so it cannot point at the destroyed glyph. The glyph's decoration reference
  // is released so that shared records keep correct counts.
  if (g == hover_) hover_ = nullptr;
  if (auto* r = dynamic_cast<TWdReal*>(g)) decos_.Release(r->Decor);
  if (auto* v = dynamic_cast<TWdOpeVar*>(g)) decos_.Release(v->Decor);
  glyphs_.erase(glyphs_.begin() + i);
}

int32_t TRkWord::IndexOf(const TWdGlyph* g) const {
  for (size_t i = 0; i < glyphs_.size(); ++i)
    if (glyphs_[i].get() == g) return static_cast<int32_t>(i);
  return -1;
}

// Sums the StoredWeight of every glyph before g. If g is not in the list, the total of all glyphs
// is returned.
int32_t TRkWord::StoredPosition(const TWdGlyph* g) const {
  int32_t p = 0;
  for (const auto& e : glyphs_) {
    if (e.get() == g) break;
    p += e->StoredWeight();
  }
  return p;
}

int32_t TRkWord::GlyphAtStoredPosition(int32_t p) const {
  // Returns the first index whose preceding weights reach p. With weights 1, 2, 1 and p=3, p drops
  // to 2 and then 0, giving index 2. When p reaches or passes the total (4 here), the result is
  // -1.
  if (p <= 0) return 0;
  for (size_t i = 0; i < glyphs_.size(); ++i) {
    if (p <= 0) return static_cast<int32_t>(i);
    p -= glyphs_[i]->StoredWeight();
  }
  return -1;
}

TDecorate* TRkWord::Decorate(const TTagValList& st) {
  // Takes the top of each style stack into one interned record. Each call adds one reference,
  // which Delete gives back.
  TDecorate d;
  d.Color = st.Color.Top();
  d.BorderColor = st.BorderColor.Top();
  d.ShadowColor = st.ShadowColor.Top();
  d.Size = st.Size.Top();
  d.Style = st.Style;
  d.FontName = st.FontName.Top();
  d.NoBreak = st.NoBreak;
  d.Ruby = st.Ruby;
  d.BorderWidth = st.BorderWidth.Top();
  d.ShadowWidth = st.ShadowWidth.Top();
  return decos_.Intern(d);
}

void TRkWord::SetText(const std::vector<std::string>& lines) {
  // Lines are joined with CR so that line breaks follow the tokenizer's CR rules, such as <BR>
  // inside PRE and a space elsewhere.
  Clear();
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined.push_back('\r');
    joined += lines[i];
  }
  BuildGlyphs(TokenizeText(joined));
}

void TRkWord::BuildGlyphs(const std::vector<std::string>& tokens) {
  // A single pass over the tokens keeps the style state in st. Style tags only change st, while
  // text, DIV, BR, EVENT, VAR and IMG append glyphs. Nothing is cleared here, which is why SetText
  // calls Clear first.
  TTagValList st;
  st.Delay.SetDefault(CurrentDelay());
  auto add = [&](std::unique_ptr<TWdGlyph> g) {
    g->Owner = this;
    glyphs_.push_back(std::move(g));
  };
  // BORDER and SHADOW: present -> integer (empty or bad 1, negative 0), absent -> current.
  auto width_attr = [](const TTag& t, const char* name, int32_t cur) {
    // BORDER="" gives 1, BORDER=-3 gives 0, BORDER=2 gives 2, and an absent BORDER keeps the
    // current width.
    const TTagAttr* a = t.Find(name);
    if (!a) return cur;
    int32_t v;
    if (!ParseInt(a->Value, v)) return 1;
    return v < 0 ? 0 : v;
  };
  for (const std::string& tok : tokens) {
    TTag t;
    const int32_t tag_no = ParseTag(tok, t);
    switch (tag_no) {
      case TG_TEXT:
        // Every character of a text token becomes its own glyph holding its own decoration
        // reference.
        for (uint16_t code : SjisCodes(tok)) {
          auto c = std::make_unique<TWdChar>();
          c->Code = code;
          c->Decor = Decorate(st);
          c->Link = st.Link;
          c->Delay = st.Delay.Top();
          add(std::move(c));
        }
        break;
      case TG_A: {
        const TTagAttr* a = t.Find("HREF");
        // A missing HREF throws and stops the build, and the glyphs added so far are kept.
        if (!a) throw Exception(SJ("<A>タグにHREF値がありません"));
        st.Link = UnescapeTagText(a->Value);
        break;
      }
      case TG_A_END: st.Link.clear(); break;
      case TG_B: st.Style |= FS_BOLD; break;
      case TG_B_END: st.Style &= ~FS_BOLD; break;
      case TG_I: st.Style |= FS_ITALIC; break;
      case TG_I_END: st.Style &= ~FS_ITALIC; break;
      case TG_U: st.Style |= FS_UNDERLINE; break;
      case TG_U_END: st.Style &= ~FS_UNDERLINE; break;
      case TG_S: st.Style |= FS_STRIKEOUT; break;
      case TG_S_END: st.Style &= ~FS_STRIKEOUT; break;
      case TG_FONT:
        // FONT pushes onto all seven stacks, and an attribute that is left out repeats the current
        // top. This keeps the stacks in step, so one /FONT pops them all together.
        st.Size.Push(t.Int("SIZE", st.Size.Top()));
        st.Color.Push(t.Color("COLOR", st.Color.Top()));
        st.BorderColor.Push(t.Color("BCOLOR", st.BorderColor.Top()));
        st.ShadowColor.Push(t.Color("SCOLOR", st.ShadowColor.Top()));
        st.FontName.Push(t.Str("NAME", st.FontName.Top()));
        st.BorderWidth.Push(width_attr(t, "BORDER", st.BorderWidth.Top()));
        st.ShadowWidth.Push(width_attr(t, "SHADOW", st.ShadowWidth.Top()));
        break;
      case TG_FONT_END:
        st.Size.Pop();
        st.Color.Pop();
        st.BorderColor.Pop();
        st.ShadowColor.Pop();
        st.FontName.Pop();
        st.BorderWidth.Pop();
        st.ShadowWidth.Pop();
        break;
      case TG_NOBR: st.NoBreak = 1; break;
      case TG_NOBR_END: st.NoBreak = 0; break;
      case TG_RUBY: st.Ruby = t.Str("VALUE", ""); break;
      case TG_RUBY_END: st.Ruby.clear(); break;
      case TG_DIV: {
        std::string v = Upper(t.Str("ALIGN", ""));
        // An unknown or missing ALIGN means left. An align glyph is added at both DIV and /DIV, so
        // layout sees the restored alignment when the block ends.
        int32_t al = v == "RIGHT" ? AL_RIGHT : v == "CENTER" ? AL_CENTER : AL_LEFT;
        st.Align.Push(al);
        auto g = std::make_unique<TWdOpeAlign>();
        g->Align = al;
        add(std::move(g));
        break;
      }
      case TG_DIV_END: {
        st.Align.Pop();
        auto g = std::make_unique<TWdOpeAlign>();
        g->Align = st.Align.Top();
        add(std::move(g));
        break;
      }
      case TG_INDENT: add(std::make_unique<TWdOpeIndent>()); break;
      case TG_UNDENT: add(std::make_unique<TWdOpeUndent>()); break;
      case TG_BR:
      case TG_CLEAR: {
        auto g = std::make_unique<TWdOpeReturn>();
        // A CLEAR tag, or a BR that carries a CLEAR attribute, marks a page break.
        g->PageBreak = t.Find("CLEAR") != nullptr || tag_no == TG_CLEAR;
        add(std::move(g));
        break;
      }
      case TG_EVENT: {
        auto g = std::make_unique<TWdOpeEvent>();
        g->Text = UnescapeTagText(t.Str("VALUE", ""));
        g->End = t.Find("END") != nullptr;
        add(std::move(g));
        break;
      }
      case TG_WAIT: {
        const TTagAttr* a = t.Find("VALUE");
        int32_t v;
        // A missing or bad VALUE repeats the current delay, so the matching /WAIT still pops the
        // right level.
        st.Delay.Push(a && ParseInt(a->Value, v) ? v : st.Delay.Top());
        break;
      }
      case TG_WAIT_END: st.Delay.Pop(); break;
      case TG_VAR:
      case TG_HISTCHAR: {
        bool hist = tag_no == TG_HISTCHAR;
        std::string e = t.Str(hist ? "VALUE" : "NAME", "");
        // A VAR without NAME, or a HISTCHAR without VALUE, adds nothing.
        if (e.empty()) break;
        std::unique_ptr<TWdOpeVar> g = hist ? std::make_unique<TWdOpeHistChar>() : std::make_unique<TWdOpeVar>();
        g->Expr = e;
        g->Decor = Decorate(st);
        g->Delay = st.Delay.Top();
        g->Link = st.Link;
        add(std::move(g));
        break;
      }
      case TG_IMG: {
        std::string src = t.Str("SRC", "");
        if (src.empty()) break;
        std::string v = Upper(t.Str("ALIGN", ""));
        auto g = std::make_unique<TWdImg>();
        g->Name = src;
        // Any ALIGN other than CENTER or TOP means bottom.
        g->ImgAlign = v == "CENTER" ? AL_CENTER : v == "TOP" ? AL_TOP : AL_BOTTOM;
        g->Decor = Decorate(st);
        g->Link = st.Link;
        g->Delay = st.Delay.Top();
        add(std::move(g));
        break;
      }
      // Unknown tags and comment, script or style blocks produce no glyph.
      default: break;
    }
  }
}

void TRkWord::AppendCopies(const TRkWord& other, int32_t from, int32_t to) {
  // A negative or out-of-range to means the last glyph of other.
  if (to < 0 || to >= other.Count()) to = other.Count() - 1;
  if (from < 0) from = 0;
  if (to < from) return;
  // Decorations are re-interned into this list, since other's Decor pointers belong to other's
  // list.
  auto copy_decor = [&](const TDecorate* d) -> TDecorate* { return d ? decos_.Intern(*d) : nullptr; };
  // Each glyph is rebuilt field by field, and kinds not listed are skipped. Inserted lists are not
  // copied, so copied variables start unexpanded.
  for (int32_t i = from; i <= to; ++i) {
    const TWdGlyph* g = other.Glyph(i);
    std::unique_ptr<TWdGlyph> n;
    switch (g->Kind()) {
      case WK_CHAR:
      case WK_VARCHAR: {
        auto* s = static_cast<const TWdChar*>(g);
        std::unique_ptr<TWdChar> c = g->Kind() == WK_CHAR ? std::make_unique<TWdChar>() : std::make_unique<TWdVarChar>();
        c->Code = s->Code;
        c->Link = s->Link;
        c->Delay = s->Delay;
        c->Opacity = s->Opacity;
        c->Decor = copy_decor(s->Decor);
        n = std::move(c);
        break;
      }
      case WK_IMG: {
        auto* s = static_cast<const TWdImg*>(g);
        auto c = std::make_unique<TWdImg>();
        c->Name = s->Name;
        c->ImgAlign = s->ImgAlign;
        c->Link = s->Link;
        c->Delay = s->Delay;
        c->Opacity = s->Opacity;
        c->Decor = copy_decor(s->Decor);
        n = std::move(c);
        break;
      }
      case WK_RETURN:
      case WK_VARRETURN: {
        std::unique_ptr<TWdOpeReturn> c = g->Kind() == WK_RETURN ? std::make_unique<TWdOpeReturn>() : std::make_unique<TWdVarReturn>();
        c->PageBreak = static_cast<const TWdOpeReturn*>(g)->PageBreak;
        n = std::move(c);
        break;
      }
      case WK_ALIGN: {
        auto c = std::make_unique<TWdOpeAlign>();
        c->Align = static_cast<const TWdOpeAlign*>(g)->Align;
        n = std::move(c);
        break;
      }
      case WK_INDENT: n = std::make_unique<TWdOpeIndent>(); break;
      case WK_UNDENT: n = std::make_unique<TWdOpeUndent>(); break;
      case WK_EVENT: {
        auto* s = static_cast<const TWdOpeEvent*>(g);
        auto c = std::make_unique<TWdOpeEvent>();
        c->Text = s->Text;
        c->End = s->End;
        c->Delay = s->Delay;
        n = std::move(c);
        break;
      }
      case WK_VAR:
      case WK_HISTCHAR: {
        auto* s = static_cast<const TWdOpeVar*>(g);
        std::unique_ptr<TWdOpeVar> c = g->Kind() == WK_VAR ? std::make_unique<TWdOpeVar>() : std::make_unique<TWdOpeHistChar>();
        c->Expr = s->Expr;
        c->Delay = s->Delay;
        c->Link = s->Link;
        c->Decor = copy_decor(s->Decor);
        // Only a variable with no expression text carries its compiled program over.
        if (s->Expr.empty()) c->Compiled = s->Compiled;
        n = std::move(c);
        break;
      }
      case WK_SPACE: {
        auto c = std::make_unique<TWdSpace>();
        c->Width = g->Width;
        n = std::move(c);
        break;
      }
      default: continue;
    }
    n->Owner = this;
    glyphs_.push_back(std::move(n));
  }
}

// ------------------------------------------------------------------ variables

void TRkWord::ExpandVars(int32_t from, int32_t to, bool in_history) {
  // Inserts value glyphs after each variable in range that has not been expanded yet, and HISTCHAR
  // only when in_history is set. The value comes from the compiled program when Expr is empty.
  // Otherwise it comes from a cached "EXPR=value" line in ExpandedValues, or failing that from
  // compiling and running Expr.
  if (to < 0 || to >= Count()) to = Count() - 1;
  if (from < 0) from = 0;
  for (int32_t i = from; i <= to && i < Count(); ++i) {
    auto* v = dynamic_cast<TWdOpeVar*>(Glyph(i));
    if (!v || !v->Inserted.empty()) continue;
    if (v->Kind() == WK_HISTCHAR && !in_history) continue;
    std::string value;
    bool have = false;
    if (v->Expr.empty()) {
      if (v->Compiled && Vars) {
        v->Compiled->Execute(*Vars);
        if (!v->Compiled->LastError().empty()) Warn(std::string(), "text variable: " + v->Compiled->LastError());
        if (v->Compiled->Result()) value = v->Compiled->Result()->StrAt(0), have = true;
      }
    } else {
      // For Expr "hp" the cached line "hp=12" gives "12". A \x01 in a cached value stands for a
      // CR.
      std::string prefix = v->Expr + "=";
      for (const auto& line : ExpandedValues)
        if (line.compare(0, prefix.size(), prefix) == 0) {
          value = line.substr(prefix.size());
          std::replace(value.begin(), value.end(), '\x01', '\r');
          have = true;
          break;
        }
      if (!have && Vars) {
        // The text's own expression; a failing one leaves its place empty and is told once.
        std::string error;
        // An expression that is only whitespace is not compiled and gives no value.
        const size_t first = v->Expr.find_first_not_of(" \t\r\n"), last = v->Expr.find_last_not_of(" \t\r\n");
        if (first != std::string::npos) {
          try {
            TMemoryStream code;
            CompileToStream(v->Expr.substr(first, last - first + 1), code);
            code.SetPosition(0);
            TVellParser p;
            p.LoadFromStream(code);
            p.Execute(*Vars);
            error = p.LastError();
            if (p.Result()) value = p.Result()->StrAt(0), have = true;
          } catch (const std::exception& e) {
            error = e.what();
            have = false;
          }
        }
        // A failing expression is reported through Warn and its place stays empty.
        if (!error.empty()) Warn(std::string(), Format("text variable %s: %s", v->Expr.c_str(), error.c_str()));
      }
    }
    if (!have) continue;
    // The new glyphs follow the variable directly. A CR becomes a TWdVarReturn and other codes
    // below 0x20 are dropped. Each glyph is recorded in Inserted so CollapseVars can remove it
    // again.
    int32_t at = i + 1;
    for (uint16_t code : SjisCodes(value)) {
      std::unique_ptr<TWdGlyph> g;
      if (code == 13) {
        g = std::make_unique<TWdVarReturn>();
      } else if (code >= 0x20) {
        auto c = std::make_unique<TWdVarChar>();
        c->Code = code;
        c->Decor = v->Decor ? decos_.Intern(*v->Decor) : nullptr;
        c->Link = v->Link;
        c->Delay = v->Delay;
        g = std::move(c);
      } else {
        continue;
      }
      v->Inserted.push_back(g.get());
      Insert(at++, std::move(g));
    }
    // Both the range end and the index move past the inserted glyphs, so they are not revisited.
    // With a variable at 2, to=5 and three glyphs inserted, to becomes 8 and the loop resumes at
    // 6.
    to += at - (i + 1);
    i = at - 1;
  }
}

void TRkWord::CollapseVars(int32_t from, int32_t to) {
  // Removes every glyph listed in Inserted, skipping those that are already gone. Each deletion at
  // or before to shrinks to, while i needs no change because inserted glyphs follow their
  // variable.
  if (to < 0 || to >= Count()) to = Count() - 1;
  if (from < 0) from = 0;
  for (int32_t i = from; i <= to && i < Count(); ++i) {
    auto* v = dynamic_cast<TWdOpeVar*>(Glyph(i));
    if (!v || v->Inserted.empty()) continue;
    for (TWdGlyph* g : v->Inserted) {
      int32_t k = IndexOf(g);
      if (k >= 0) {
        Delete(k);
        if (k <= to) --to;
      }
    }
    v->Inserted.clear();
  }
}

}  // namespace vell
