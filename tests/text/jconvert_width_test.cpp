// Half-width/full-width conversion checked character by character against iconv's CP932
// mapping and the Unicode correspondence between half-width and full-width forms.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/jconvert.h"

namespace vell {
namespace {

// CP932 bytes -> code points; an unmappable input gives an empty result.
std::u32string Decode(const std::string& sjis) {
  iconv_t cd = iconv_open("UTF-32LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return U"<no iconv>";
  std::vector<char> out(sjis.size() * 4 + 8);
  char* src = const_cast<char*>(sjis.data());
  size_t left = sjis.size();
  char* dst = out.data();
  size_t room = out.size();
  const size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return std::u32string();
  std::u32string u;
  for (const char* p = out.data(); p < dst; p += 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    u.push_back(static_cast<char32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24));
  }
  return u;
}

// Full-width counterpart of a half-width or ASCII code point. ASCII maps onto the
// Fullwidth Forms block, except where code page 932 has no such character and the
// system uses the typographic form instead; half-width katakana map by their
// compatibility decomposition, the sound marks to the spacing marks.
char32_t FullWidthOf(char32_t c) {
  static const std::map<char32_t, char32_t> special = {
      {U' ', 0x3000}, {U'"', 0x201D}, {U'\'', 0x2019}, {U'\\', 0xFFE5}, {U'`', 0x2018},
  };
  static const char32_t kana[63] = {
      0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
      0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
      0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
      0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
      0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
      0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
  };
  if (auto it = special.find(c); it != special.end()) return it->second;
  if (c > 0x20 && c < 0x7F) return c - 0x21 + 0xFF01;
  if (c >= 0xFF61 && c <= 0xFF9F) return kana[c - 0xFF61];
  return 0;
}

// Voiced (+1) and semi-voiced (+2) katakana follow their plain form in Unicode.
bool Voices(char32_t half) { return (half >= 0xFF76 && half <= 0xFF84) || (half >= 0xFF8A && half <= 0xFF8E); }
bool SemiVoices(char32_t half) { return half >= 0xFF8A && half <= 0xFF8E; }

TEST(WidthConversion, EverySingleByteAgainstIconv) {
  int converted = 0;
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    if (IsLeadByte(static_cast<unsigned char>(b))) continue;
    const std::string zen = HanToZen(in);
    const std::u32string half = Decode(in);
    const char32_t want = half.size() == 1 ? FullWidthOf(half[0]) : 0;
    if (want == 0) {
      EXPECT_EQ(zen, "") << "byte " << b;
      continue;
    }
    ++converted;
    ASSERT_EQ(zen.size(), 2u) << "byte " << b;
    EXPECT_EQ(Decode(zen), std::u32string(1, want)) << "byte " << b;
    EXPECT_EQ(ZenToHan(zen), in) << "byte " << b;  // the way back
  }
  EXPECT_EQ(converted, 95 + 63);
}

TEST(WidthConversion, EveryVoicedPairAgainstIconv) {
  int joined = 0;
  for (int b = 0xA1; b <= 0xDF; ++b) {
    const char32_t half = Decode(std::string(1, static_cast<char>(b)))[0];
    for (int mark : {0xDE, 0xDF}) {
      const std::string in = {static_cast<char>(b), static_cast<char>(mark)};
      const bool joins = mark == 0xDE ? Voices(half) : SemiVoices(half);
      std::u32string want;
      if (joins) {
        want = std::u32string(1, FullWidthOf(half) + (mark == 0xDE ? 1 : 2));
        ++joined;
      } else {
        want = {FullWidthOf(half), FullWidthOf(mark == 0xDE ? 0xFF9E : 0xFF9F)};
      }
      const std::string zen = HanToZen(in);
      EXPECT_EQ(Decode(zen), want) << std::hex << b << " " << mark;
      if (joins) {
        EXPECT_EQ(ZenToHan(zen), in) << std::hex << b << " " << mark;
      }
    }
  }
  EXPECT_EQ(joined, 25);
}

// Every double-byte character of code page 932: ZenToHan gives the half-width form
// exactly when the character is a full-width form of one, and drops everything else.
TEST(WidthConversion, EveryDoubleByteCharacterAgainstIconv) {
  // Reverse correspondence, built from the Unicode side alone.
  std::map<char32_t, std::string> half_of;
  for (int b = 0x20; b <= 0xDF; ++b) {
    if (b >= 0x7F && b < 0xA1) continue;
    const std::string in(1, static_cast<char>(b));
    const char32_t h = Decode(in)[0];
    const char32_t f = FullWidthOf(h);
    half_of[f] = in;
    if (Voices(h)) half_of[f + 1] = in + "\xDE";
    if (SemiVoices(h)) half_of[f + 2] = in + "\xDF";
  }
  half_of[0x201C] = std::string(1, '"');  // both double quotes fold onto the one half-width quote
  ASSERT_EQ(half_of.size(), 183u + 1);

  int mapped = 0, checked = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsLeadByte(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const std::string ch = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::u32string u = Decode(ch);
      if (u.size() != 1) continue;  // no character in code page 932
      ++checked;
      auto it = half_of.find(u[0]);
      const std::string want = it == half_of.end() ? "" : it->second;
      if (!want.empty()) ++mapped;
      EXPECT_EQ(ZenToHan(ch), want) << std::hex << lead << " " << trail;
    }
  }
  EXPECT_EQ(mapped, 184);
  EXPECT_GT(checked, 7000);
}

}  // namespace
}  // namespace vell
