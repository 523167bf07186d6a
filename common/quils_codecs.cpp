/*
 * Codecs for frame pictures. They cover a zlib inflater that fills caller buffers and a one-shot
 * compressor, JPEG decoding into and encoding from a TDIBSurface plane through libjpeg, and PNG
 * and BMP decoding into a TQuilFrame. Library errors longjmp back to a setjmp in small Run
 * functions that hold no objects with destructors; those return false, and the public function
 * throws an Exception carrying the library's message. Decoders size the surface to the picture and
 * reset the frame's transparency and layers. They express transparency either as a colour key
 * (TransparentValue and TransparentColor) or as an 8-bit mask.
 */
#include "common/quils_codecs.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "common/vellbase.h"

namespace vell::quil {

// ---------------------------------------------------------------- zlib

ZInflater::ZInflater(const uint8_t* data, size_t size) {
  // zlib's counters are 32-bit, so at most 0xFFFFFFFF input bytes are offered. next_in is
  // non-const in zlib's struct, but zlib only reads input through it.
  z_.next_in = const_cast<Bytef*>(data);
  z_.avail_in = static_cast<uInt>(std::min<size_t>(size, 0xFFFFFFFFu));
  // When the constructor throws, the destructor never runs for that object, so inflateEnd is not
  // called on a failed init.
  if (inflateInit(&z_) != Z_OK) throw Exception("zlib: out of memory");
}

ZInflater::~ZInflater() { inflateEnd(&z_); }

// Loops until n bytes are produced or the stream ends, and returns the count, so a short result
// means the stream ended early. Each inflate call gets at most 1 GiB of output room because
// avail_out is 32-bit.
size_t ZInflater::ReadSome(uint8_t* dest, size_t n) {
  size_t done = 0;
  while (done < n && !ended_) {
    uInt chunk = static_cast<uInt>(std::min<size_t>(n - done, 0x40000000u));
    z_.next_out = dest + done;
    z_.avail_out = chunk;
    int rc = inflate(&z_, Z_SYNC_FLUSH);
    done += chunk - z_.avail_out;
    // Once the end has been seen, later calls return 0 without calling inflate.
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc == Z_BUF_ERROR) {
      // Z_BUF_ERROR with output room left means inflate could not progress because the input ran
      // out before the stream's end. With no room left, the request was simply filled.
      if (z_.avail_out != 0) throw Exception("corrupt image data: zlib stream is truncated");
    } else if (rc != Z_OK) {
      throw Exception(Format("corrupt image data: zlib %s", z_.msg ? z_.msg : "error"));
    }
  }
  return done;
}

void ZInflater::Read(uint8_t* dest, size_t n) {
  // For callers that need exactly n bytes.
  if (ReadSome(dest, n) != n) throw Exception("corrupt image data: zlib stream is too short");
}

std::vector<uint8_t> ZCompress(const uint8_t* data, size_t size) {
  // compressBound gives zlib's worst-case size, so one compress2 call has room, and the vector is
  // then shrunk to the real size. Z_BEST_SPEED favours speed over size.
  uLongf bound = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> out(bound);
  if (compress2(out.data(), &bound, data, static_cast<uLong>(size), Z_BEST_SPEED) != Z_OK)
    throw Exception("zlib: compression failed");
  out.resize(bound);
  return out;
}

// ---------------------------------------------------------------- JPEG

namespace {

// pub must stay the first member, because JpegErrorExit casts the library's err pointer, which
// points at pub, back to the whole struct.
struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Formats the library's message into the struct, then jumps to the setjmp in RunJpegDecode or
// RunJpegEncode; libjpeg requires error_exit not to return.
void JpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}
// Messages are never printed.
void JpegOutputMessage(j_common_ptr) {}
// Warnings are ignored, except a stream that ends early: that plane is corrupt.
void JpegEmitMessage(j_common_ptr c, int level) {
  // A level below 0 marks a warning; trace messages at 0 and above are dropped too.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(c);
}

void SetupJpegError(JpegError& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegOutputMessage;
  err.pub.emit_message = JpegEmitMessage;
  err.message[0] = 0;
}

// Inputs and results of one decode, passed by pointer so the setjmp frame holds no C++ objects;
// message receives the library's text on failure.
struct JpegDecodeJob {
  const uint8_t* data;
  size_t size;
  TDIBSurface* plane;
  int rows, cols;  // the part of the plane the picture covered
  char message[JMSG_LENGTH_MAX];
};

// Only trivially destructible objects live in this frame: libjpeg's error exit jumps back here.
bool RunJpegDecode(JpegDecodeJob* job) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  SetupJpegError(err);
  cinfo.err = &err.pub;
  // A nonzero return means an error jumped back, so everything after this point can be abandoned
  // midway. That is why temp comes from libjpeg's image pool, which jpeg_destroy_decompress
  // releases.
  if (setjmp(err.jump)) {
    std::snprintf(job->message, sizeof job->message, "%s", err.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&cinfo, TRUE);
  // CMYK and YCCK inputs are rejected before decoding starts.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    std::snprintf(job->message, sizeof job->message, "unsupported JPEG colour space (CMYK)");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  TDIBSurface& plane = *job->plane;
  const int sbits = TDIBSurface::StorageBits(plane.BitCount());
  // libjpeg-turbo's BGR and BGRX outputs match the surface's byte order, so 24- and 32-bit planes
  // can receive scanlines directly.
  cinfo.out_color_space = sbits == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const int out_w = static_cast<int>(cinfo.output_width);
  const int out_h = static_cast<int>(cinfo.output_height);
  // A picture larger than the plane is clipped to the plane's rows and columns; rows and cols let
  // the caller zero only the part left uncovered.
  const int rows = std::min(out_h, plane.Height());
  const int cols = std::min(out_w, plane.Width());
  job->rows = rows;
  job->cols = cols;
  // Direct decoding writes whole picture rows into the plane, so it is used only when the picture
  // is no wider than the plane. Otherwise each row passes through temp, which at 4 bytes per pixel
  // is wide enough for either output format.
  const bool direct = (sbits == 24 || sbits == 32) && out_w <= plane.Width();
  JSAMPARRAY temp = nullptr;
  if (!direct)
    temp = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                      static_cast<JDIMENSION>(out_w) * 4, 1);
  int32_t last_colour = -1, last_pixel = 0;
  while (static_cast<int>(cinfo.output_scanline) < rows) {
    const int y = static_cast<int>(cinfo.output_scanline);
    if (direct) {
      JSAMPROW ptrs[8];
      // Reads up to 8 rows per call, never past the clipped row count.
      int n = std::min(8, rows - y);
      for (int i = 0; i < n; ++i) ptrs[i] = plane.Row(y + i);
      const int got = static_cast<int>(jpeg_read_scanlines(&cinfo, ptrs, static_cast<JDIMENSION>(n)));
      if (sbits == 32) {
        // The decoder writes 0xFF into the fourth byte; stored pixels keep it 0.
        for (int i = 0; i < got; ++i)
          for (int x = 0; x < cols; ++x) ptrs[i][x * 4 + 3] = 0;
      }
      // output_scanline advances by the rows actually read, so the loop resumes from there.
      continue;
    }
    jpeg_read_scanlines(&cinfo, temp, 1);
    const uint8_t* src = temp[0];
    uint8_t* dst = plane.Row(y);
    for (int x = 0; x < cols; ++x) {
      // p steps by the decoder's bytes per pixel, which is 4 only when BGRX was requested.
      const uint8_t* p = src + x * (sbits == 32 ? 4 : 3);
      if (sbits == 24) {
        std::memcpy(dst + x * 3, p, 3);
      } else if (sbits == 32) {
        std::memcpy(dst + x * 4, p, 3);
        dst[x * 4 + 3] = 0;
      } else {
        // The BGR bytes are reordered into a colour with red in the low byte. A one-entry cache
        // skips ColourToPixel for runs of the same colour.
        int32_t colour = p[2] | (p[1] << 8) | (p[0] << 16);
        if (colour != last_colour) {
          last_colour = colour;
          last_pixel = plane.ColourToPixel(colour);
        }
        plane.SetPixel(x, y, static_cast<uint32_t>(last_pixel));
      }
    }
  }
  // jpeg_finish_decompress expects every scanline to have been read, so a clipped picture is
  // aborted instead.
  if (rows < out_h)
    jpeg_abort_decompress(&cinfo);
  else
    jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// out and out_size receive the buffer that jpeg_mem_dest allocates, which the caller releases with
// free.
struct JpegEncodeJob {
  const TDIBSurface* plane;
  int quality;
  unsigned char* out;
  unsigned long out_size;
  char message[JMSG_LENGTH_MAX];
};

bool RunJpegEncode(JpegEncodeJob* job) {
  jpeg_compress_struct cinfo;
  JpegError err;
  SetupJpegError(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    std::snprintf(job->message, sizeof job->message, "%s", err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job->out, &job->out_size);
  const TDIBSurface& plane = *job->plane;
  const int sbits = TDIBSurface::StorageBits(plane.BitCount());
  cinfo.image_width = static_cast<JDIMENSION>(plane.Width());
  cinfo.image_height = static_cast<JDIMENSION>(plane.Height());
  // 32-bit storage is fed as BGRX with 4 components and 24-bit storage as BGR with 3.
  cinfo.input_components = sbits == 32 ? 4 : 3;
  cinfo.in_color_space = sbits == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  // Quality is clamped to 1..100; TRUE forces baseline quantisation tables.
  jpeg_set_quality(&cinfo, std::clamp(job->quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const bool direct = sbits == 24 || sbits == 32;
  JSAMPARRAY temp = nullptr;
  if (!direct)
    temp = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                      static_cast<JDIMENSION>(plane.Width()) * 3, 1);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    JSAMPROW row;
    if (direct) {
      // Plane rows are passed as they are; the const_cast is there because jpeg_write_scanlines
      // takes non-const rows.
      row = const_cast<JSAMPROW>(plane.Row(y));
    } else {
      row = temp[0];
      // Other depths are converted to B, G, R bytes through each pixel's colour. With red in the
      // colour's low byte, c >> 16 is blue.
      for (int x = 0; x < plane.Width(); ++x) {
        COLORREF c = plane.PixelToColour(plane.GetPixel(x, y));
        row[x * 3] = static_cast<uint8_t>(c >> 16);
        row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
        row[x * 3 + 2] = static_cast<uint8_t>(c);
      }
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

void DecodeJpegIntoPlane(const uint8_t* data, size_t size, TDIBSurface& plane) {
  if (size == 0) throw Exception("corrupt image data: empty JPEG plane");
  JpegDecodeJob job{data, size, &plane, 0, 0, {}};
  if (!RunJpegDecode(&job)) throw Exception(Format("corrupt image data: JPEG: %s", job.message));
  // What the picture did not cover (a smaller picture, row padding) is zero.
  const int sb = TDIBSurface::StorageBits(plane.BitCount());
  // Bytes of a row taken by covered pixels: whole bytes per pixel at 8 bits and above, otherwise
  // rounded up. At 4 bits, 5 columns use (20 + 7) / 8 = 3 bytes. Rows past job.rows are cleared
  // from their start.
  const int64_t used = sb >= 8 ? static_cast<int64_t>(job.cols) * (sb / 8) : (static_cast<int64_t>(job.cols) * sb + 7) / 8;
  for (int32_t y = 0; y < plane.Height(); ++y) {
    const int64_t from = y < job.rows ? used : 0;
    std::memset(plane.Row(y) + from, 0, static_cast<size_t>(plane.Stride() - from));
  }
}

std::vector<uint8_t> EncodeJpegPlane(const TDIBSurface& plane, int quality) {
  // An empty plane encodes to an empty vector without calling libjpeg.
  if (plane.IsEmpty()) return {};
  JpegEncodeJob job{&plane, quality, nullptr, 0, {}};
  bool ok = RunJpegEncode(&job);
  std::vector<uint8_t> out;
  if (ok) out.assign(job.out, job.out + job.out_size);
  // The library's buffer is freed on both outcomes, after its bytes have been copied.
  std::free(job.out);
  if (!ok) throw Exception(Format("JPEG encoding failed: %s", job.message));
  return out;
}

// ---------------------------------------------------------------- PNG

namespace {

// Shared by the read callback and the error handler, which both recover it from libpng's user
// pointers. Header facts are copied out so the caller need not query libpng after the jumps.
struct PngReadJob {
  const uint8_t* data;
  size_t size;
  size_t pos;
  png_structp png;
  png_infop info;
  char message[256];
  // Header facts after the transforms are set.
  png_uint_32 width, height;
  int colour_type, bit_depth, interlace;
  size_t row_bytes;
  png_color palette[256];
  int palette_count;
  png_byte trans_alpha[256];
  int trans_count;
  png_color_16 trans_colour;
  bool has_trans_colour;
};

// Records the message, then jumps to the setjmp in RunPngHeader or RunPngPixels; libpng requires
// the error callback not to return.
void PngError(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngReadJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", msg);
  png_longjmp(png, 1);
}
// Warnings are dropped.
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t n) {
  auto* job = static_cast<PngReadJob*>(png_get_io_ptr(png));
  // Written as n > size - pos so the check cannot overflow, since pos never passes size. A short
  // read becomes a libpng error with this message.
  if (n > job->size - job->pos) png_error(png, "file is truncated");
  std::memcpy(out, job->data + job->pos, n);
  job->pos += n;
}

bool RunPngHeader(PngReadJob* job) {
  // The setjmp sits in this small frame so a libpng error abandons only plain C data.
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_read_fn(job->png, job, PngRead);
  png_read_info(job->png, job->info);
  png_get_IHDR(job->png, job->info, &job->width, &job->height, &job->bit_depth, &job->colour_type,
               &job->interlace, nullptr, nullptr);
  job->palette_count = 0;
  png_colorp pal = nullptr;
  int n = 0;
  // At most 256 palette entries are kept.
  if (png_get_PLTE(job->png, job->info, &pal, &n) && pal) {
    job->palette_count = std::min(n, 256);
    std::memcpy(job->palette, pal, sizeof(png_color) * static_cast<size_t>(job->palette_count));
  }
  job->trans_count = 0;
  job->has_trans_colour = false;
  png_bytep ta = nullptr;
  png_color_16p tc = nullptr;
  // tRNS is read before any transform. For palettes it is an alpha per index; otherwise it is one
  // colour in the file's own sample depth, scaled later.
  if (png_get_tRNS(job->png, job->info, &ta, &n, &tc)) {
    if (job->colour_type == PNG_COLOR_TYPE_PALETTE && ta) {
      job->trans_count = std::min(n, 256);
      std::memcpy(job->trans_alpha, ta, static_cast<size_t>(job->trans_count));
    } else if (tc) {
      job->trans_colour = *tc;
      job->has_trans_colour = true;
    }
  }
  // 16-bit samples are reduced to 8 and 2-bit samples widened to one byte each. Colour samples are
  // reordered to B, G, R to match the surface, and interlaced images come back from png_read_image
  // as whole rows. 1- and 4-bit data stay packed, matching planes of those depths.
  if (job->bit_depth == 16) png_set_scale_16(job->png);
  if (job->bit_depth == 2) png_set_packing(job->png);  // 2-bit samples become bytes
  if (job->colour_type & PNG_COLOR_MASK_COLOR) png_set_bgr(job->png);
  png_set_interlace_handling(job->png);
  // Taken after the transforms, so it is the size the caller's rows must hold.
  png_read_update_info(job->png, job->info);
  job->row_bytes = png_get_rowbytes(job->png, job->info);
  return true;
}

bool RunPngPixels(PngReadJob* job, png_bytep* rows) {
  // A separate setjmp frame is used for the pixel pass because the caller's vectors live outside
  // it.
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_read_image(job->png, rows);
  return true;
}

// Destroys the read structures on every exit path, including the exceptions thrown below. It
// passes no info pointer when the info struct could not be created.
struct PngHolder {
  PngReadJob* job;
  ~PngHolder() { png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr); }
};

// 16-bit sample reduced as libpng's scale transform does.
uint8_t Scale16(uint16_t v) {
  // Example: 0x00FF gives tmp 0, then (255 - 0 + 128) * 65535 >> 24 = 1, so 255/65535 rounds up to
  // 1; 0xFFFF stays 255.
  int32_t tmp = v >> 8;
  tmp += (((v & 0xFF) - tmp + 128) * 65535) >> 24;
  return static_cast<uint8_t>(tmp);
}

}  // namespace

void DecodePng(const uint8_t* data, size_t size, TQuilFrame& frame) {
  auto job = std::make_unique<PngReadJob>();
  job->data = data;
  job->size = size;
  job->pos = 0;
  job->message[0] = 0;
  // Input shorter than 8 bytes, or with the wrong signature, is rejected before libpng is set up.
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) throw Exception("not a PNG file");
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job.get(), PngError, PngWarning);
  if (!job->png) throw Exception("libpng: out of memory");
  job->info = png_create_info_struct(job->png);
  PngHolder holder{job.get()};
  // The holder exists before this check, so the read struct is freed even when the info struct
  // could not be created.
  if (!job->info) throw Exception("libpng: out of memory");
  if (!RunPngHeader(job.get())) throw Exception(Format("corrupt PNG: %s", job->message));

  const int ct = job->colour_type;
  // Sample depth after the transforms: 16 becomes 8.
  const int depth = job->bit_depth == 16 ? 8 : job->bit_depth;
  // Dimensions are clamped into int32 before CheckSize.
  const int32_t w = static_cast<int32_t>(std::min<png_uint_32>(job->width, 0x7FFFFFFF));
  const int32_t h = static_cast<int32_t>(std::min<png_uint_32>(job->height, 0x7FFFFFFF));
  const bool has_alpha = (ct & PNG_COLOR_MASK_ALPHA) != 0;
  int32_t bits;
  // Palette and grey keep their depth, with 2-bit data widened to 8 by packing. Grey with alpha
  // becomes an 8-bit grey plane plus a mask. RGB and RGBA become 24 bits, and RGBA's alpha goes to
  // the mask.
  if (ct == PNG_COLOR_TYPE_PALETTE || ct == PNG_COLOR_TYPE_GRAY)
    bits = depth == 2 ? 8 : depth;  // 1, 4 or 8 (2-bit unpacked to bytes)
  else if (ct == PNG_COLOR_TYPE_GRAY_ALPHA)
    bits = 8;
  else
    bits = 24;
  TDIBSurface::CheckSize(w, h, bits);
  TDIBSurface& s = frame.Surface;
  s.SetSize(w, h, bits);
  // Transparency and layers are reset so that only what this file declares applies.
  frame.TransparentValue = -1;
  frame.TransparentColor = -1;
  frame.ClearLayers();

  if (ct == PNG_COLOR_TYPE_PALETTE) {
    // Palette entries are stored with blue in the low byte and red in bits 16..23.
    for (int i = 0; i < job->palette_count && i < static_cast<int>(s.Palette.size()); ++i)
      s.Palette[static_cast<size_t>(i)] =
          job->palette[i].blue | (job->palette[i].green << 8) | (job->palette[i].red << 16);
  } else if (bits <= 8) {
    // Grey levels: the sample value is the palette index.
    const int levels = 1 << depth;
    // The step spreads the levels over 0..255. Depth 2 gives 4 levels of 0, 85, 170 and 255, depth
    // 4 steps of 17, and depth 8 steps of 1; each level is repeated into all three channels.
    const int step = 255 / (levels - 1);
    for (int i = 0; i < levels && i < static_cast<int>(s.Palette.size()); ++i)
      s.Palette[static_cast<size_t>(i)] = static_cast<uint32_t>(i * step) * 0x010101u;
  }

  // Rows of the formats that match the plane are read in place; alpha formats go through a
  // buffer and are split into colour and mask.
  std::vector<uint8_t> buffer;
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  if (has_alpha) {
    buffer.resize(job->row_bytes * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = buffer.data() + job->row_bytes * static_cast<size_t>(y);
  } else {
    // Reading in place requires each transformed row to fit in the plane's stride.
    if (static_cast<int64_t>(job->row_bytes) > s.Stride()) throw Exception("corrupt PNG: row size");
    for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = s.Row(y);
  }
  if (!RunPngPixels(job.get(), rows.data())) throw Exception(Format("corrupt PNG: %s", job->message));

  if (has_alpha) {
    // Each pixel's alpha byte becomes its mask value. n is the bytes per pixel: 2 for grey plus
    // alpha, 4 for B, G, R, A.
    s.CreateMask(255);
    const int n = ct == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 4;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = rows[static_cast<size_t>(y)];
      uint8_t* dst = s.Row(y);
      uint8_t* m = s.MaskRow(y);
      for (int32_t x = 0; x < w; ++x, src += n) {
        if (n == 2) {
          dst[x] = src[0];
        } else {
          dst[x * 3] = src[0];
          dst[x * 3 + 1] = src[1];
          dst[x * 3 + 2] = src[2];
        }
        m[x] = src[n - 1];
      }
    }
  } else if (ct == PNG_COLOR_TYPE_PALETTE && job->trans_count > 0) {
    // One fully transparent index, with every other listed entry opaque, can be drawn as a colour
    // key; any other mix needs a per-pixel mask. For example alphas {255, 0} key index 1, while
    // {0, 0} or {128} build a mask.
    int zeros = 0, partial = 0, zero_index = -1;
    for (int i = 0; i < job->trans_count; ++i) {
      if (job->trans_alpha[i] == 0) {
        ++zeros;
        zero_index = i;
      } else if (job->trans_alpha[i] != 255) {
        ++partial;
      }
    }
    if (zeros == 1 && partial == 0) {
      frame.TransparentValue = zero_index;
      frame.TransparentColor = s.PixelToColour(static_cast<uint32_t>(zero_index));
    } else if (zeros + partial > 0) {
      s.CreateMask(255);
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* m = s.MaskRow(y);
        for (int32_t x = 0; x < w; ++x) {
          uint32_t index = s.GetPixel(x, y);
          // Indices beyond the tRNS list are opaque.
          m[x] = index < static_cast<uint32_t>(job->trans_count) ? job->trans_alpha[index] : 255;
        }
      }
    }
  } else if (job->has_trans_colour) {
    auto sample = [&](uint16_t v) -> uint32_t {
      // The tRNS colour is in the file's depth: 16-bit values are scaled the same way the pixels
      // were, and other depths use the low byte.
      return job->bit_depth == 16 ? Scale16(v) : static_cast<uint32_t>(v & 0xFF);
    };
    if (ct == PNG_COLOR_TYPE_GRAY) {
      uint32_t index = sample(job->trans_colour.gray);
      // A grey key outside the plane's range of indices is ignored.
      if (index < (1u << depth)) {
        frame.TransparentValue = static_cast<int32_t>(index);
        frame.TransparentColor = s.PixelToColour(index);
      }
    } else {
      uint32_t r = sample(job->trans_colour.red), g = sample(job->trans_colour.green),
               b = sample(job->trans_colour.blue);
      // TransparentValue uses the plane's pixel layout (blue low), while TransparentColor puts red
      // low.
      frame.TransparentValue = static_cast<int32_t>(b | (g << 8) | (r << 16));
      frame.TransparentColor = static_cast<COLORREF>(r | (g << 8) | (b << 16));
    }
  }
}

// ---------------------------------------------------------------- BMP

namespace {

// Little-endian reads at absolute offsets. Each read checks its bounds first and throws on
// truncation.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t U32(size_t at) const { return Need(at, 4), data_[at] | (data_[at + 1] << 8) | (data_[at + 2] << 16) | (static_cast<uint32_t>(data_[at + 3]) << 24); }
  uint16_t U16(size_t at) const { return Need(at, 2), static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8)); }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  void Need(size_t at, size_t n) const {
    // at > size_ is tested first so that size_ - at cannot wrap.
    if (at > size_ || n > size_ - at) throw Exception("corrupt BMP: file is truncated");
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// GCC and Clang builtins. LowBit returns 0 for an empty mask because counting the trailing zeros
// of 0 is undefined.
int CountBits(uint32_t m) { return __builtin_popcount(m); }
int LowBit(uint32_t m) { return m ? __builtin_ctz(m) : 0; }

// A channel of a bit-field pixel scaled to 8 bits.
uint8_t Channel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  uint32_t c = (v & mask) >> LowBit(mask);
  int n = CountBits(mask);
  // Masks of 8 bits or more keep their top 8 bits.
  if (n >= 8) return static_cast<uint8_t>(c >> (n - 8));
  // Replicate the top bits so that full scale stays 255.
  uint32_t out = 0;
  // Example with a 5-bit mask and c = 31: shift 3 gives 248 and shift -2 adds 7, giving 255. c =
  // 16 gives 128 | 4 = 132.
  for (int shift = 8 - n; shift > -n; shift -= n) out |= shift >= 0 ? c << shift : c >> -shift;
  return static_cast<uint8_t>(out);
}

}  // namespace

void DecodeBmp(const uint8_t* data, size_t size, TQuilFrame& frame) {
  ByteReader r(data, size);
  size_t base = 0;
  // When this header is present, its pixel offset at byte 10 is used below.
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') base = 14;  // a ".dib" has no file header
  const uint32_t header_size = r.U32(base);
  int32_t w, h, bits;
  uint32_t compression = 0, colours_used = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t palette_at, entry_size;
  // A 12-byte header uses 16-bit sizes, with a signed height, and 3-byte palette entries. Headers
  // of 40 to 1024 bytes use 32-bit sizes and 4-byte entries.
  if (header_size == 12) {
    w = r.U16(base + 4);
    h = static_cast<int16_t>(r.U16(base + 6));
    bits = r.U16(base + 10);
    entry_size = 3;
  } else if (header_size >= 40 && header_size <= 1024) {
    w = r.I32(base + 4);
    h = r.I32(base + 8);
    bits = r.U16(base + 14);
    compression = r.U32(base + 16);
    colours_used = r.U32(base + 32);
    entry_size = 4;
    // Bit-field compressions 3 and 6 take their masks from inside a header of 52 bytes or more.
    // Shorter headers take them from the 12 bytes that follow, which pushes the palette start 12
    // bytes further (see palette_at).
    if (compression == 3 || compression == 6) {
      if (header_size >= 52) {
        for (int i = 0; i < 3; ++i) masks[i] = r.U32(base + 40 + 4 * static_cast<size_t>(i));
      } else {
        for (int i = 0; i < 3; ++i) masks[i] = r.U32(base + header_size + 4 * static_cast<size_t>(i));
      }
      if (header_size >= 56) masks[3] = r.U32(base + 52);
    }
  } else {
    throw Exception("corrupt BMP: unknown header");
  }
  palette_at = base + header_size + ((compression == 3 || compression == 6) && header_size < 52 ? 12 : 0);
  const bool top_down = h < 0;
  // INT32_MIN is rejected because negating it would overflow; a negative height means the top row
  // is stored first.
  if (h == INT32_MIN || w < 0) throw Exception("corrupt BMP: bad size");
  if (top_down) h = -h;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    throw Exception(Format("BMP: unsupported bit count %d", bits));
  const bool rle = compression == 1 || compression == 2;
  if (compression > 3 && compression != 6) throw Exception("BMP: unsupported compression");
  // RLE8 needs 8 bits and RLE4 needs 4 bits, and neither may be top-down.
  if (rle && ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) || top_down))
    throw Exception("corrupt BMP: bad RLE header");

  // The plane: palettes keep their depth; 16 bits are 5-5-5 or 5-6-5 when the masks say so;
  // everything else becomes 24 bits (32-bit pixels give their fourth byte to the mask).
  if (bits == 16 && compression != 3 && compression != 6) {
    // Without explicit masks, 16-bit pixels are 5-5-5 and 32-bit pixels are 8-8-8 with red
    // highest.
    masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
  }
  if (bits == 32 && compression != 3 && compression != 6) {
    masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
  }
  int32_t plane_bits = bits;
  if (bits == 16) {
    // 16-bit pixels keep their layout when the masks are exactly 5-5-5 (plane 15) or 5-6-5 (plane
    // 16); other masks are expanded to 24 bits.
    if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) plane_bits = 15;
    else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) plane_bits = 16;
    else plane_bits = 24;
  } else if (bits == 32) {
    plane_bits = 24;
  }
  TDIBSurface::CheckSize(w, h, plane_bits);
  // With a file header the pixel offset is read from it; otherwise pixels follow the palette. An
  // 8-bit picture with a 40-byte header, no file header and colours_used 0 starts at 40 + 4 * 256
  // = 1064.
  const uint32_t data_at = base ? r.U32(10) : static_cast<uint32_t>(palette_at + (bits <= 8 ? entry_size * (colours_used ? colours_used : 1u << bits) : 0));
  TDIBSurface& s = frame.Surface;
  s.SetSize(w, h, plane_bits);
  frame.TransparentValue = -1;
  frame.TransparentColor = -1;
  frame.ClearLayers();
  if (bits <= 8) {
    // colours_used is capped at 1 << bits. Each entry's first three bytes are blue, green and red,
    // and are stored with blue low.
    uint32_t n = colours_used ? std::min<uint32_t>(colours_used, 1u << bits) : 1u << bits;
    for (uint32_t i = 0; i < n; ++i) {
      size_t at = palette_at + i * entry_size;
      r.Need(at, 3);
      s.Palette[i] = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
    }
  }
  // Bottom-up files store the bottom row first: with h 10, file row 0 lands on row 9.
  auto dest_row = [&](int32_t file_row) { return top_down ? file_row : h - 1 - file_row; };

  if (rle) {
    // Runs and escapes; pixels not reached stay index 0.
    size_t p = data_at;
    int32_t x = 0, y = 0;  // y counts file rows (bottom-up)
    // Pixels past the right edge or the last row are dropped but still advance x.
    auto put = [&](uint32_t v) {
      if (x < w && y < h) s.SetPixel(x, dest_row(y), v);
      ++x;
    };
    while (y < h) {
      r.Need(p, 2);
      uint8_t count = data[p], value = data[p + 1];
      p += 2;
      // Encoded run: count copies of value. RLE4 alternates the high and low nibble, so count 5 of
      // 0x12 gives 1, 2, 1, 2, 1.
      if (count > 0) {
        for (int i = 0; i < count; ++i)
          put(compression == 1 ? value : (i & 1 ? value & 15 : value >> 4));
      } else if (value == 0) {
        // Escape 0,0 ends the line, 0,1 ends the picture, and 0,2 adds the next two bytes to x and
        // to the file row.
        x = 0;
        ++y;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        r.Need(p, 2);
        x += data[p];
        y += data[p + 1];
        p += 2;
      } else {
        // Absolute run of value pixels stored literally and padded to an even byte count. RLE8
        // with 3 pixels reads 3 bytes and skips 4; RLE4 with 3 pixels reads 2 bytes and skips 2.
        size_t bytes = compression == 1 ? value : (value + 1u) / 2;
        r.Need(p, bytes);
        for (int i = 0; i < value; ++i)
          put(compression == 1 ? data[p + static_cast<size_t>(i)]
                               : (i & 1 ? data[p + static_cast<size_t>(i) / 2] & 15 : data[p + static_cast<size_t>(i) / 2] >> 4));
        p += (bytes + 1) & ~size_t{1};
      }
    }
    // RLE pictures never carry a mask.
    return;
  }

  // The whole pixel area, file_stride times h bytes, must be present before any row is read.
  const int64_t file_stride = TDIBSurface::RowBytes(w, bits);
  r.Need(data_at, static_cast<size_t>(file_stride * h));
  bool any_alpha = false;
  // 32-bit pictures start with an opaque mask that their fourth bytes overwrite.
  if (bits == 32) s.CreateMask(255);
  for (int32_t fy = 0; fy < h; ++fy) {
    const uint8_t* src = data + data_at + static_cast<size_t>(file_stride * fy);
    const int32_t y = dest_row(fy);
    uint8_t* dst = s.Row(y);
    // Rows of the same layout are copied as bytes, clipped to the shorter of the two row sizes;
    // this includes 16-bit files kept as 15- or 16-bit planes.
    if (plane_bits == bits || (bits == 16 && plane_bits <= 16)) {
      std::memcpy(dst, src, static_cast<size_t>(std::min<int64_t>(file_stride, s.Stride())));
      continue;
    }
    uint8_t* m = bits == 32 ? s.MaskRow(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      // Other 16-bit layouts and all 32-bit pixels are split by their masks into B, G, R bytes.
      // For 32 bits the top byte becomes the mask value whatever the masks say.
      uint32_t v = bits == 16 ? static_cast<uint32_t>(src[x * 2] | (src[x * 2 + 1] << 8))
                              : static_cast<uint32_t>(src[x * 4] | (src[x * 4 + 1] << 8) | (src[x * 4 + 2] << 16)) |
                                    (static_cast<uint32_t>(src[x * 4 + 3]) << 24);
      dst[x * 3] = Channel(v, masks[2]);
      dst[x * 3 + 1] = Channel(v, masks[1]);
      dst[x * 3 + 2] = Channel(v, masks[0]);
      if (m) {
        m[x] = static_cast<uint8_t>(v >> 24);
        any_alpha = any_alpha || m[x] != 0;
      }
    }
  }
  // Most writers leave the fourth byte 0: such a picture is opaque, not invisible.
  if (bits == 32 && !any_alpha) s.DropMask();
}

}  // namespace vell::quil
