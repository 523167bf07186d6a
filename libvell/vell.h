/* The media helper library's C interface, as the player binds it by name. Handles are 32-bit
   ints, flags 32-bit booleans (-1 true, 0 false), times in milliseconds. */
#ifndef VELL_LIBVELL_VELL_H
#define VELL_LIBVELL_VELL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELL_EXPORT __attribute__((visibility("default")))
#define VELL_LIBRARY_VERSION 108

/* Stream callbacks the player gives the library; the library calls them under one
   process-wide lock of its own. A null stream yields 0. */
typedef int64_t (*VellStreamSizeFn)(void* stream);
typedef int32_t (*VellStreamReadFn)(void* stream, void* buffer, int32_t count);
typedef int64_t (*VellStreamPosFn)(void* stream);
typedef int64_t (*VellStreamSetPosFn)(void* stream, int64_t pos);
typedef void (*VellFpuFn)(void);

VELL_EXPORT int32_t vellVersion(void);
VELL_EXPORT int32_t vellInit(void* main_window, void* panel, void* module, void* sound_object,
                             VellStreamSizeFn size_fn, VellStreamReadFn read_fn, VellStreamPosFn pos_fn,
                             VellStreamSetPosFn set_pos_fn, VellFpuFn save_fpu, VellFpuFn restore_fpu,
                             int32_t flag);
VELL_EXPORT void vellFinal(void);
VELL_EXPORT void vellOggmanSetUseThread(int32_t use_thread);
VELL_EXPORT void vellOggmanUpdate(void);

/* A wave format record as the decoded streams report it. */
typedef struct VellWaveFormat {
  uint16_t format_tag; /* 1: PCM */
  uint16_t channels;
  uint32_t samples_per_sec;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
} VellWaveFormat;

/* A window message record for the event exports. */
typedef struct VellMessage {
  void* window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
} VellMessage;

/* Items played by the library: WMA/ASF/WMV sound from memory, Ogg and WAV from a stream,
   movies from a stream. Volumes in hundredths of a decibel (-10000..0), pan -10000..10000. */
#define VELL_ITEM_EXPORTS(P)                                              \
  VELL_EXPORT int32_t P##Play(int32_t h);                                 \
  VELL_EXPORT int32_t P##Pause(int32_t h);                                \
  VELL_EXPORT int32_t P##IsPlaying(int32_t h);                            \
  VELL_EXPORT int32_t P##IsPaused(int32_t h);                             \
  VELL_EXPORT int32_t P##IsEnd(int32_t h);                                \
  VELL_EXPORT int32_t P##GetLen(int32_t h);                               \
  VELL_EXPORT int32_t P##GetPosition(int32_t h);                          \
  VELL_EXPORT int32_t P##SetPosition(int32_t h, int32_t ms);              \
  VELL_EXPORT int32_t P##GetVol(int32_t h);                               \
  VELL_EXPORT int32_t P##SetVol(int32_t h, int32_t v);                    \
  VELL_EXPORT int32_t P##GetPan(int32_t h);                               \
  VELL_EXPORT int32_t P##SetPan(int32_t h, int32_t v);                    \
  VELL_EXPORT int32_t P##GetAutoRepeat(int32_t h);                        \
  VELL_EXPORT int32_t P##SetAutoRepeat(int32_t h, int32_t flag);

VELL_EXPORT int32_t vellWmpmanAdd(const void* bytes, int32_t size);
VELL_EXPORT void vellWmpmanDel(int32_t h);
VELL_ITEM_EXPORTS(vellWmp)
VELL_EXPORT int32_t vellWmpmanProcessEvent(const VellMessage* msg);
VELL_EXPORT void vellWmpmanRestore(void);

VELL_EXPORT int32_t vellOggmanAdd(void* stream, int32_t is_ogg);
VELL_EXPORT void vellOggmanDel(int32_t h);
VELL_ITEM_EXPORTS(vellOgg)
VELL_EXPORT int32_t vellOggGetRepeatPos(int32_t h);
VELL_EXPORT int32_t vellOggSetRepeatPos(int32_t h, int32_t ms);
VELL_EXPORT void vellOggmanRestore(void);

VELL_EXPORT int32_t vellOggStrmanAdd(void* stream, int32_t flag);
VELL_EXPORT void vellOggStrmanDel(int32_t h);
VELL_EXPORT int32_t vellOggStrGetFormat(int32_t h, VellWaveFormat* format);
VELL_EXPORT int32_t vellOggStrRead(int32_t h, void* buffer, int32_t count);
VELL_EXPORT int32_t vellOggStrGetPos(int32_t h);
VELL_EXPORT int32_t vellOggStrGetSize(int32_t h);
VELL_EXPORT int32_t vellOggStrSetPos(int32_t h, int32_t pos);
VELL_EXPORT int32_t vellOggStrGetLen(int32_t h);

/* flag: frame grabbing. With it the player copies frames out (vellVideoGetDC); without it the
   movie shows itself in its own window rectangle over the game picture (vellVideoSetRect,
   vellVideoSetVisible, vellVideoPaint). */
VELL_EXPORT int32_t vellVidmanAdd(const char* path, void* stream, int32_t flag);
VELL_EXPORT void vellVidmanDel(int32_t h);
VELL_ITEM_EXPORTS(vellVideo)
VELL_EXPORT int32_t vellVideoGetSourceWidth(int32_t h);
VELL_EXPORT int32_t vellVideoGetSourceHeight(int32_t h);
VELL_EXPORT int32_t vellVideoGetVisible(int32_t h);
VELL_EXPORT int32_t vellVideoSetVisible(int32_t h, int32_t flag);
typedef struct VellRect {
  int32_t left, top, right, bottom;
} VellRect;
/* The window's source rectangle (in the movie's pixels) and destination rectangle (in the
   presented picture's pixels). */
VELL_EXPORT int32_t vellVideoSetRect(int32_t h, const VellRect* source, const VellRect* dest);
VELL_EXPORT int32_t vellVideoNeedPaint(int32_t h);
/* The current frame (for the movie's clock) copied into a 32-bit 0x00RRGGBB picture of
   width x height (the source size), pitch in bytes; true when a frame was copied. */
VELL_EXPORT int32_t vellVideoGetDC(int32_t h, uint32_t* pixels, int32_t pitch, int32_t width, int32_t height);
/* Draws a shown window's current frame (the source rectangle stretched to the destination) into
   the presented picture (0x00RRGGBB, pitch in bytes); true with the rectangle drawn in painted.
   Movies that grab frames have no window and draw nothing. */
VELL_EXPORT int32_t vellVideoPaint(int32_t h, uint32_t* pixels, int32_t pitch, int32_t width, int32_t height,
                                   VellRect* painted);
VELL_EXPORT void vellVidmanSuspend(void);
VELL_EXPORT void vellVidmanResume(void);
VELL_EXPORT int32_t vellVidmanProcessEvent(const VellMessage* msg);

/* The library's playing items mixed into the player's output: adds `frames` frames of
   44,100 Hz stereo (16-bit scale) into acc, advancing every playing item's clock. */
VELL_EXPORT void vellMixInto(int32_t* acc, int32_t frames);

/* The trace library. */
VELL_EXPORT void VellLogInit(const char* path);
VELL_EXPORT void VellLogWrite(const char* text);
VELL_EXPORT void VellLogFinal(void);

#ifdef __cplusplus
}
#endif

#endif
