// Stored forms of the text object: the settings record and the glyph list.
#include <cstring>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/core/trace.h"
#include "player/params/params_parser.h"
#include "player/text/rkwords.h"
#include "player/text/rkwords_settings.h"

namespace vell {
namespace {


// Reads two bytes, low byte first. For example, 0x41 then 0x82 gives 0x8241.
uint16_t ReadWord(TStream& s) {
  uint8_t b[2];
  s.ReadBuffer(b, 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Writes in the byte order ReadWord reads.
void WriteWord(TStream& s, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  s.WriteBuffer(b, 2);
}

}  // namespace

namespace {

// The settings as stored; the fields the revision lacks keep the engine's values.
template <class W>
TWordSettingsState SettingsOf(W& w) {
  // Copies every stored field from the engine. LoadSettings relies on these copied values for the
  // fields an older revision does not hold.
  TWordSettingsState st;
  st.ViewX = w.ViewX, st.ViewY = w.ViewY, st.DefaultSize = w.DefaultSize;
  st.DefaultFont = w.DefaultFont;
  st.DefaultColor = w.DefaultColor, st.ViewHeight = w.ViewHeight, st.ViewWidth = w.ViewWidth;
  st.Quality = w.Quality, st.LineSpacing = w.LineSpacing;
  st.Paging = w.Paging;
  st.LinkColor = w.LinkColor, st.HoverColor = w.HoverColor, st.FadeTime = w.FadeTime;
  st.DefaultBorderColor = w.DefaultBorderColor, st.Opacity = w.Opacity;
  st.Paused = w.Paused;
  st.CaretX = w.CaretX, st.CaretY = w.CaretY, st.Speed = w.Speed;
  st.EventsOn = w.EventsOn;
  st.DefaultShadowColor = w.DefaultShadowColor, st.DefaultBorderWidth = w.DefaultBorderWidth;
  st.DefaultShadowWidth = w.DefaultShadowWidth;
  return st;
}

}  // namespace

// Always writes at kRkWordSettingsRevision, so every field of Transfer is stored.
void TRkWord::SaveSettings(TStream& s) const {
  TWordSettingsState st = SettingsOf(*this);
  TArchiveWriter a(s, kRkWordSettingsRevision);
  Transfer(a, st);
}

// Loads into a copy that starts from the current values, then writes the whole copy back. The
// fields missing at the given revision keep their present values.
void TRkWord::LoadSettings(TStream& s, int32_t revision) {
  TWordSettingsState st = SettingsOf(*this);
  TArchiveReader a(s, revision);
  Transfer(a, st);
  ViewX = st.ViewX, ViewY = st.ViewY, DefaultSize = st.DefaultSize;
  DefaultFont = st.DefaultFont;
  DefaultColor = st.DefaultColor, ViewHeight = st.ViewHeight, ViewWidth = st.ViewWidth;
  Quality = st.Quality, LineSpacing = st.LineSpacing;
  Paging = st.Paging;
  LinkColor = st.LinkColor, HoverColor = st.HoverColor, FadeTime = st.FadeTime;
  DefaultBorderColor = st.DefaultBorderColor, Opacity = st.Opacity;
  Paused = st.Paused;
  CaretX = st.CaretX, CaretY = st.CaretY, Speed = st.Speed;
  EventsOn = st.EventsOn;
  DefaultShadowColor = st.DefaultShadowColor, DefaultBorderWidth = st.DefaultBorderWidth;
  DefaultShadowWidth = st.DefaultShadowWidth;
}

// Appends decorations and glyphs from the stream to the ones already held. The revision comes from
// an optional 9-byte head "RkWord" plus three digits: "RkWord102" gives 102. Without the head, the
// stream is rewound and the revision is 0. A head whose last three bytes are not all digits is a
// read error.
void TRkWord::LoadGlyphs(TStream& s) {
  int32_t revision = 0;
  {
    char head[9];
    int64_t start = s.Position();
    int64_t got = s.Read(head, 9);
    if (got == 9 && std::memcmp(head, "RkWord", 6) == 0) {
      for (int i = 6; i < 9; ++i) {
        if (head[i] < '0' || head[i] > '9') throw EReadError("Stream read error");
        revision = revision * 10 + (head[i] - '0');
      }
    } else {
      s.SetPosition(start);
    }
  }
  // Decorations: 27 bytes at the least per record.
  int32_t count = s.CheckedCount(ReadInt(s), 27);
  // Stored decoration indices count from this load's first record, so they are shifted by the
  // records already held.
  const int32_t base = decos_.Count();
  for (int32_t i = 0; i < count; ++i) {
    TDecorate d;
    d.UseCount = ReadInt(s);
    d.Color = ReadInt(s);
    d.BorderColor = ReadInt(s);
    d.Size = ReadInt(s);
    d.Style = ReadByte(s);
    d.NoBreak = ReadByte(s);
    // Before revision 100 the border width is a byte flag that becomes width 1 or 0. Shadow fields
    // exist from revision 100.
    if (revision > 99) d.BorderWidth = ReadInt(s);
    else d.BorderWidth = ReadByte(s) ? 1 : 0;
    d.FontName = ReadString(s);
    d.Ruby = ReadString(s);
    if (revision >= 100) {
      d.ShadowWidth = ReadInt(s);
      d.ShadowColor = ReadInt(s);
    }
    decos_.Append(d);
  }
  // An index outside this load's records gives no decoration.
  auto decor = [&](int32_t n) -> TDecorate* {
    return n >= 0 && n < count ? decos_.At(base + n) : nullptr;
  };
  int32_t glyphs = s.CheckedCount(ReadInt(s), 1);
  for (int32_t i = 0; i < glyphs; ++i) {
    uint8_t kind = ReadByte(s);
    std::unique_ptr<TWdGlyph> g;
    switch (kind) {
      case WK_CHAR: {
        auto c = std::make_unique<TWdChar>();
        c->Link = ReadString(s);
        c->Delay = ReadInt(s);
        c->Code = ReadWord(s);
        c->Decor = decor(ReadInt(s));
        g = std::move(c);
        break;
      }
      case WK_ALIGN: {
        auto c = std::make_unique<TWdOpeAlign>();
        c->Align = ReadByte(s);
        g = std::move(c);
        break;
      }
      case WK_RETURN: {
        auto c = std::make_unique<TWdOpeReturn>();
        c->PageBreak = ReadByte(s) != 0;
        g = std::move(c);
        break;
      }
      case WK_INDENT: g = std::make_unique<TWdOpeIndent>(); break;
      case WK_UNDENT: g = std::make_unique<TWdOpeUndent>(); break;
      case WK_EVENT: {
        auto c = std::make_unique<TWdOpeEvent>();
        c->Text = ReadString(s);
        // A leading \x01 marks an end event; it is removed from the text and kept as End.
        if (!c->Text.empty() && c->Text[0] == '\x01') {
          c->End = true;
          c->Text.erase(0, 1);
        }
        g = std::move(c);
        break;
      }
      case WK_VAR:
      case WK_HISTCHAR: {
        std::unique_ptr<TWdOpeVar> c = kind == WK_VAR ? std::make_unique<TWdOpeVar>() : std::make_unique<TWdOpeHistChar>();
        c->Decor = decor(ReadInt(s));
        if (revision > 100) {
          c->Delay = ReadInt(s);
          c->Link = ReadString(s);
        }
        // Before revision 102 a placeholder stores a compiled expression; from 102 on it stores
        // the expression text.
        if (revision < 102) {
          c->Compiled = std::make_shared<TVellParser>();
          c->Compiled->LoadFromStream(s);
        } else {
          c->Expr = ReadString(s);
        }
        g = std::move(c);
        break;
      }
      case WK_IMG: {
        auto c = std::make_unique<TWdImg>();
        c->Link = ReadString(s);
        c->Delay = ReadInt(s);
        c->Name = ReadString(s);
        c->ImgAlign = ReadByte(s);
        g = std::move(c);
        break;
      }
      default: continue;  // unknown kinds carry no data
    }
    g->Owner = this;
    glyphs_.push_back(std::move(g));
  }
}

// Writes the head, all decorations with every field, and each glyph whose StoredWeight is
// non-zero. The count written is the sum of the weights. Decoration indices come from
// decos_.IndexOf.
void TRkWord::SaveGlyphs(TStream& s) const {
  // Placeholders read from an older list may hold only a compiled expression; such a list is
  // written at revision 101, which stores compiled expressions, so nothing is lost.
  int32_t revision = kRkWordRevision;
  for (const auto& g : glyphs_)
    if ((g->Kind() == WK_VAR || g->Kind() == WK_HISTCHAR) && static_cast<const TWdOpeVar*>(g.get())->Expr.empty())
      revision = 101;
  // The head must be exactly 9 bytes, as LoadGlyphs reads it.
  std::string head = Format("RkWord%03d", revision);
  s.WriteBuffer(head.data(), 9);
  WriteInt(s, decos_.Count());
  for (int32_t i = 0; i < decos_.Count(); ++i) {
    const TDecorate& d = *decos_.At(i);
    WriteInt(s, d.UseCount);
    WriteInt(s, d.Color);
    WriteInt(s, d.BorderColor);
    WriteInt(s, d.Size);
    WriteByte(s, d.Style);
    WriteByte(s, d.NoBreak);
    WriteInt(s, d.BorderWidth);
    WriteString(s, d.FontName);
    WriteString(s, d.Ruby);
    WriteInt(s, d.ShadowWidth);
    WriteInt(s, d.ShadowColor);
  }
  int32_t stored = 0;
  for (const auto& g : glyphs_) stored += g->StoredWeight();
  WriteInt(s, stored);
  for (const auto& g : glyphs_) {
    if (!g->StoredWeight()) continue;
    WriteByte(s, g->Kind());
    switch (g->Kind()) {
      case WK_CHAR: {
        auto* c = static_cast<const TWdChar*>(g.get());
        WriteString(s, c->Link);
        WriteInt(s, c->Delay);
        WriteWord(s, c->Code);
        WriteInt(s, decos_.IndexOf(c->Decor));
        break;
      }
      case WK_ALIGN: WriteByte(s, static_cast<uint8_t>(static_cast<const TWdOpeAlign*>(g.get())->Align)); break;
      case WK_RETURN: WriteByte(s, static_cast<const TWdOpeReturn*>(g.get())->PageBreak ? 1 : 0); break;
      case WK_EVENT: {
        auto* e = static_cast<const TWdOpeEvent*>(g.get());
        WriteString(s, e->End ? "\x01" + e->Text : e->Text);
        break;
      }
      case WK_VAR:
      case WK_HISTCHAR: {
        auto* v = static_cast<const TWdOpeVar*>(g.get());
        WriteInt(s, decos_.IndexOf(v->Decor));
        WriteInt(s, v->Delay);
        WriteString(s, v->Link);
        // Below revision 102, a placeholder without expression text writes its loaded compiled
        // form. Otherwise its text is compiled into a memory stream first, so a failed compile
        // leaves no partial bytes in s and an empty compiled expression is written in its place.
        if (revision >= 102) {
          WriteString(s, v->Expr);
        } else if (v->Expr.empty() && v->Compiled) {
          v->Compiled->SaveToStream(s);
        } else {
          TMemoryStream m;
          try {
            CompileToStream(v->Expr, m);
          } catch (const std::exception& e) {
            Warn(std::string(), Format("text variable %s is stored empty: %s", v->Expr.c_str(), e.what()));
            m.Clear();
            TVellParser().SaveToStream(m);
          }
          s.WriteBuffer(m.Memory(), m.Size());
        }
        break;
      }
      case WK_IMG: {
        auto* c = static_cast<const TWdImg*>(g.get());
        WriteString(s, c->Link);
        WriteInt(s, c->Delay);
        WriteString(s, c->Name);
        WriteByte(s, static_cast<uint8_t>(c->ImgAlign));
        break;
      }
      default: break;
    }
  }
}

}  // namespace vell
