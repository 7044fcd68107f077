/* The native media unit as a plug-in, for processes that must not load libvips, GdkPixbuf and
 * FFmpeg before a command needs them (the command tool): the plug-in exports only
 * `facet_native_plugin_entries`, which answers the unit's two entry points of facet_native.h.
 */
#pragma once

#include "media/native/facet_native.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct facet_native_entries {
  int32_t (*media_probe)(const char* path, int is_video, int64_t* out_width, int64_t* out_height,
                         int64_t* out_duration_ms, int32_t* out_orientation, facet_native_cancelled_fn cancelled,
                         void* context);
  int32_t (*media_thumbnail)(const char* source_path, const char* output_path, int max_pixel_size, int is_video,
                             int32_t* out_width, int32_t* out_height, facet_native_cancelled_fn cancelled,
                             void* context);
} facet_native_entries;

/* The plug-in file beside the executable, and its one exported function. */
#define FACET_NATIVE_PLUGIN_FILE "quorvantis-media-native.so"
#define FACET_NATIVE_PLUGIN_ENTRY "facet_native_plugin_entries"
typedef const facet_native_entries* (*facet_native_plugin_entries_fn)(void);

#ifdef __cplusplus
}
#endif
