// Builds layered image files of any version field by field, so that the reader can be tested
// on layouts the writer never produces (old versions, tiles, JPEG planes, odd headers).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/quils.h"

namespace vell::testing {

// One layer record. BuildQil writes its fields in declaration order, but writes mask_in_effect
// only from version 101 and the mask block only from version 100.
struct LayerDesc {
  bool visible = true;
  // Written as a raw int. The builder gives -1 and 255 no meaning of its own.
  int32_t tv = -1;
  int32_t opacity = 255;
  bool mask_in_effect = false;
  std::string name = "L";
  // Plane rows in picture order (padded DIB rows); the builder permutes and compresses them.
  std::vector<uint8_t> colour;
  std::vector<uint8_t> mask;  // empty: no mask block
  // When set, the block payload as is (before compression): tiles, JPEG streams.
  bool colour_raw = false, mask_raw = false;
};

// One frame record. w, h and bits go into the file as given, and PutBlock also uses h to cut each
// plane into rows when it scrambles them.
struct FrameDesc {
  std::string name = "F";
  int32_t tv = -1, delay = 100;
  uint8_t flag = 0;
  int32_t w = 0, h = 0, bits = 24;
  // Written only when bits is 8 or less, as exactly 1 << bits entries. Missing entries are written
  // as 0 and extra entries are dropped.
  std::vector<uint32_t> palette;  // B | G << 8 | R << 16
  std::vector<LayerDesc> layers;
  std::vector<TQuilRect> regions_a, regions_b;
};

// File-level settings. From version 103 most of them go into the fixed header record; older
// versions write only the frame count, a zero byte and, from 102, the background.
struct FileDesc {
  int32_t version = 106;        // 0: no signature
  uint8_t compression = 0;
  bool scrambled = false;
  int32_t key = 0;              // permutes rows when scrambled
  int32_t tile_w = 0, tile_h = 0;
  int32_t background = 0;
  bool base_opaque = false;
  // Written as the int before the header record, and also used as the number of record bytes
  // copied after it. A negative value copies no bytes but is still written as is.
  int32_t header_length = 40;
  std::vector<FrameDesc> frames;
};

// Compresses with zlib at level 1 into a buffer sized by compressBound, then shrinks the buffer to
// the length zlib reports.
inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 1);
  out.resize(n);
  return out;
}

// Writes one plane as a length-prefixed block. The rows may be permuted and may be deflated, and
// the length written is that of the final payload.
inline void PutBlock(TMemoryStream& m, const FileDesc& f, const FrameDesc& fr, const std::vector<uint8_t>& rows,
                     bool raw, bool mask) {
  std::vector<uint8_t> data = rows;
  const bool new_format = f.version >= 103;
  // Rows are permuted only when every condition holds: the payload is not raw, the version is 103
  // or later, the file is scrambled, compression is not 2 and the height is positive. For example,
  // with order {2, 0, 3, 1} on a 4-row plane, source row 2 is stored first.
  if (!raw && new_format && f.scrambled && f.compression != 2 && fr.h > 0) {
    // The row size comes from dividing the plane evenly by the frame height, so the plane must
    // hold exactly h equal rows.
    const size_t row = rows.size() / static_cast<size_t>(fr.h);
    std::vector<int32_t> order = QuilShuffleOrder(f.key, fr.h);
    for (int32_t i = 0; i < fr.h; ++i)
      std::memcpy(data.data() + static_cast<size_t>(i) * row, rows.data() + static_cast<size_t>(order[static_cast<size_t>(i)]) * row, row);
  }
  // Versions before 103 have no compression field, so their blocks are built as compression 0.
  const uint8_t comp = new_format ? f.compression : 0;
  // The colour plane is deflated only under compression 0, and the mask under 0 or 2. Any other
  // value leaves the payload unchanged.
  const bool deflate = mask ? (comp == 0 || comp == 2) : comp == 0;
  if (deflate) data = Deflate(data);
  WriteInt(m, static_cast<int32_t>(data.size()));
  m.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

// Serialises a whole file: the signature, the header, then each frame with its palette, its layers
// and, from version 104, its two region lists.
inline std::vector<uint8_t> BuildQil(const FileDesc& f) {
  TMemoryStream m;
  if (f.version > 0) {
    std::string sig = "Quil" + std::to_string(f.version);
    // Exactly seven bytes of the signature are written, so version 106 gives "Quil106". A version
    // of 0 or less writes no signature at all.
    m.WriteBuffer(sig.data(), 7);
  }
  if (f.version >= 103) {
    WriteInt(m, f.header_length);
    // The record is zero-filled, so any offset not set below reads as 0. Only its first
    // header_length bytes reach the stream.
    uint8_t rec[64] = {};
    auto put = [&](int at, int32_t v) { std::memcpy(rec + at, &v, 4); };
    put(0, f.version);
    put(16, static_cast<int32_t>(f.frames.size()));
    rec[20] = 1;
    rec[21] = f.scrambled;
    rec[22] = f.compression;
    put(24, f.background);
    put(28, f.tile_w);
    put(32, f.tile_h);
    rec[36] = f.base_opaque;
    rec[37] = 70;
    m.WriteBuffer(rec, std::max(f.header_length, 0));
  } else {
    // The pre-103 header: frame count, one zero byte, then the background from version 102 only.
    WriteInt(m, static_cast<int32_t>(f.frames.size()));
    WriteByte(m, 0);
    if (f.version >= 102) WriteInt(m, f.background);
  }
  for (const FrameDesc& fr : f.frames) {
    WriteString(m, fr.name);
    WriteInt(m, fr.tv);
    WriteInt(m, fr.delay);
    WriteByte(m, fr.flag);
    WriteInt(m, 0);
    WriteInt(m, static_cast<int32_t>(fr.layers.size()));
    WriteInt(m, fr.w);
    WriteInt(m, fr.h);
    WriteInt(m, fr.bits);
    if (fr.bits <= 8) {
      for (int i = 0; i < (1 << fr.bits); ++i) {
        uint32_t p = i < static_cast<int>(fr.palette.size()) ? fr.palette[static_cast<size_t>(i)] : 0;
        WriteInt(m, static_cast<int32_t>(p));
      }
    }
    for (const LayerDesc& l : fr.layers) {
      WriteInt(m, 0);
      WriteInt(m, 0);
      WriteByte(m, l.visible);
      WriteInt(m, l.tv);
      WriteInt(m, l.opacity);
      if (f.version >= 101) WriteByte(m, l.mask_in_effect);
      WriteString(m, l.name);
      PutBlock(m, f, fr, l.colour, l.colour_raw, false);
      if (f.version >= 100) {
        // An empty mask is written as a zero length with no payload.
        if (l.mask.empty())
          WriteInt(m, 0);
        else
          PutBlock(m, f, fr, l.mask, l.mask_raw, true);
      }
    }
    if (f.version >= 104) {
      // Both lists are written in turn, each as a count followed by Left, Top, Right, Bottom for
      // every rectangle.
      for (auto* list : {&fr.regions_a, &fr.regions_b}) {
        WriteInt(m, static_cast<int32_t>(list->size()));
        for (const TQuilRect& r : *list) {
          WriteInt(m, r.Left);
          WriteInt(m, r.Top);
          WriteInt(m, r.Right);
          WriteInt(m, r.Bottom);
        }
      }
    }
  }
  return m.Bytes();
}

// Padded rows of a plane filled by fn(x, y) -> raw value.
template <class Fn>
std::vector<uint8_t> MakeRows(int32_t w, int32_t h, int32_t bits, Fn fn) {
  // The pixels pass through a TDIBSurface, so the returned bytes carry that surface's row padding
  // and order, as LayerDesc planes expect.
  TDIBSurface s;
  s.SetSize(w, h, bits);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) s.SetPixel(x, y, fn(x, y));
  return std::vector<uint8_t>(s.Bits(), s.Bits() + s.ByteSize());
}

// Wraps the bytes in a read-only stream and passes first_only straight to LoadFromStream.
inline void LoadBytes(TQuilFrameList& list, const std::vector<uint8_t>& bytes, bool first_only = false) {
  TReadOnlyMemoryStream m(bytes.data(), static_cast<int64_t>(bytes.size()));
  list.LoadFromStream(m, first_only);
}

}  // namespace vell::testing
