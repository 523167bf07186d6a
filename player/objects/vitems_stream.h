// The stream primitives of common/header.h, declared here for the model's sources: that header
// cannot be included beside the drawing surfaces (both define vell::TRect). Same functions,
// same library.
#pragma once

#include <cstdint>
#include <string>

#include "common/bigstreams.h"

namespace vell {

void WriteString(TStream& s, const std::string& value);
std::string ReadString(TStream& s);
void WriteInt(TStream& s, int32_t value);
int32_t ReadInt(TStream& s);
void WriteByte(TStream& s, uint8_t value);
uint8_t ReadByte(TStream& s);

}  // namespace vell
