// Stream primitives every file format of the system is written with (little-endian), and
// the small shared containers.
#pragma once

#include <cstdint>
#include <string>

#include "common/bigstreams.h"

namespace vell {

// The 80-bit extended float of the stored formats. long double is that type on x86; elsewhere
// values are converted to and from the 10-byte layout.
using Extended = long double;

void ExtendedToBytes(Extended value, uint8_t out[10]);
Extended BytesToExtended(const uint8_t in[10]);

// A signed 32-bit byte count, then the bytes (no terminator).
void WriteString(TStream& s, const std::string& value);
// Reads the count and that many bytes. A negative count gives the empty string; a count larger
// than what the stream has left raises EReadError without allocating it.
std::string ReadString(TStream& s);
void WriteInt(TStream& s, int32_t value);
int32_t ReadInt(TStream& s);
void WriteByte(TStream& s, uint8_t value);
uint8_t ReadByte(TStream& s);
void WriteBool(TStream& s, bool value);
bool ReadBool(TStream& s);
void WriteInt64(TStream& s, int64_t value);
int64_t ReadInt64(TStream& s);
void WriteExtended(TStream& s, Extended value);  // exactly 10 bytes
Extended ReadExtended(TStream& s);

// copy-stream: size 0 copies the whole source from position 0. Returns the bytes copied.
int64_t CopyStream(TStream& dest, TStream& src, int64_t size);

}  // namespace vell
