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

/* The trace library. */
VELL_EXPORT void VellLogInit(const char* path);
VELL_EXPORT void VellLogWrite(const char* text);
VELL_EXPORT void VellLogFinal(void);

#ifdef __cplusplus
}
#endif

#endif
