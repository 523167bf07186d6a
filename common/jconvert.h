// Character-aware operations on Shift-JIS (code page 932) byte strings, and the
// half-width/full-width conversion. Positions are 1-based; character positions count
// double-byte characters as one and are found by walking forward from the first byte.
// None of these keeps state; indices outside the string are clamped, never trusted.
#pragma once

#include "common/sjis.h"

#include <cstddef>
#include <string>

#include "common/vellbase.h"

namespace vell {

// Lead byte of a double-byte character in code page 932 (0x81-0x9F, 0xE0-0xFC).
inline bool IsLeadByte(unsigned char c) { return IsSjisLeadByte(c); }

// Byte length (1 or 2) of the character that starts at 0-based offset i of s; a lead
// byte in the last position is a one-byte character. i must be < s.size().
inline size_t JCharSize(const AnsiString& s, size_t i) {
  return (IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// Byte position at which character `index` begins; index <= 1 gives 1, an index past the
// last character gives Length(s) + 1.
int JBytePos(const AnsiString& s, int index);

// TRUE when the byte at `position` is the second byte of a double-byte character.
// Raises "Illegal Index" when position is outside 1..Length(s).
bool JIsTrailByte(const AnsiString& s, int position);

// Number of characters.
int JLength(const AnsiString& s);

// Characters index .. index + count - 1. With index <= 1 the first character of a
// non-empty s is returned even when that window is empty.
AnsiString JCopy(const AnsiString& s, int index, int count);

// Inserts sub before character index (<= 0 counts as 1; past the end appends).
void JInsert(const AnsiString& sub, AnsiString& s, int index);

// Removes count characters from character index (<= 0 counts as 1); an index past the
// end or count <= 0 leaves s unchanged.
void JDelete(AnsiString& s, int index, int count);

// Character position of the first occurrence of sub that begins on a character
// boundary; 0 when there is none or sub is empty.
int JPos(const AnsiString& sub, const AnsiString& s);

// Returns the text before the first delimiter byte (trail bytes never match) and removes
// it and the delimiter from s; without a delimiter, returns all of s and empties it.
AnsiString JCutAtDelimiter(AnsiString& s, const AnsiString& delimiters);

// Half-width (0x20) and full-width (0x81 0x40) blanks only; tabs and control bytes stay.
void JTrimLeft(AnsiString& s);
void JTrimRight(AnsiString& s);
AnsiString JTrim(const AnsiString& s);

// Character code (lead * 256 + trail, or the byte) at character index; 0 when index is
// past the last character or s is empty.
int JCharAt(const AnsiString& s, int index);

// s without a lead byte dangling at its end.
AnsiString JFixStr(const AnsiString& s);

// Half-width to full-width: ASCII printables, half-width katakana (voiced and semi-voiced
// pairs joined); other single bytes (control bytes, 0x7F, 0x80, 0xA0, 0xFD-0xFF) dropped.
AnsiString HanToZen(const AnsiString& s);

// Full-width to half-width for the characters HanToZen produces (and the left double
// quote); every other double-byte character is dropped; single bytes are kept.
AnsiString ZenToHan(const AnsiString& s);

}  // namespace vell
