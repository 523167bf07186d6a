// Codecs behind the layered-image reader and writer: zlib, JPEG planes, PNG and BMP files.
// Every failure raises vell::Exception (libjpeg's and libpng's error exits never end the
// process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "common/quils.h"

namespace vell::quil {

// Streaming inflate of one zlib stream held in memory.
class ZInflater {
 public:
  ZInflater(const uint8_t* data, size_t size);
  ~ZInflater();
  ZInflater(const ZInflater&) = delete;
  ZInflater& operator=(const ZInflater&) = delete;
  // Fills exactly n bytes or raises (corrupt or truncated stream).
  void Read(uint8_t* dest, size_t n);
  // Inflates up to n bytes; returns how many came (fewer at the stream's end).
  size_t ReadSome(uint8_t* dest, size_t n);

 private:
  z_stream z_{};
  bool ended_ = false;
};

// zlib stream at the fastest level.
std::vector<uint8_t> ZCompress(const uint8_t* data, size_t size);

// Decodes a JPEG stream into the plane (its size and bit count stay; the overlapping area is
// filled, the rest zeroed).
void DecodeJpegIntoPlane(const uint8_t* data, size_t size, TDIBSurface& plane);
// Encodes the plane's colours (any bit count) as a baseline JPEG.
std::vector<uint8_t> EncodeJpegPlane(const TDIBSurface& plane, int quality);

// One frame from a PNG or BMP file in memory.
void DecodePng(const uint8_t* data, size_t size, TQuilFrame& frame);
void DecodeBmp(const uint8_t* data, size_t size, TQuilFrame& frame);

}  // namespace vell::quil
