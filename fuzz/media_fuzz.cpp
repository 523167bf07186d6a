// Fuzz target of the media library's decoder entry points: the bytes opened as a sound (read,
// seek into the middle, read again, seek past the end) and as a movie (frames at a few times).
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "libvell/vell_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  std::string error;
  std::vector<int16_t> buf(4096 * 2);
  if (auto pcm = vellib::OpenPcm(vellib::MemoryByteSource(data, static_cast<int64_t>(size)), error)) {
    // Bounded work: a few blocks, whatever the claimed length.
    for (int i = 0; i < 8 && pcm->Read(buf.data(), 4096) > 0; ++i) {
    }
    pcm->Seek(pcm->Length() / 2);
    pcm->Read(buf.data(), 4096);
    pcm->Seek(pcm->Length() + 1000);
    pcm->Read(buf.data(), 4096);
    pcm->Seek(0);
    pcm->Read(buf.data(), 1);
  }
  {
    if (auto movie = vellib::OpenMovie(vellib::MemoryByteSource(data, static_cast<int64_t>(size)), nullptr, error)) {
      vellib::VideoFrame f;
      movie->FrameAt(40, f);
      movie->FrameAt(200, f);
      movie->Rewind(0);
      movie->FrameAt(0, f);
    }
  }
  return 0;
}
