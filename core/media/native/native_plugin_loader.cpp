// The native unit's entry points in a process that opens the unit as a plug-in on first use (the
// command tool): the same C boundary as the unit itself, forwarded to the plug-in. A process
// links either this (qv_media_native_loader) or the unit (qv_media_native), never both.
//
// A plug-in that cannot be opened is reported once on standard error and every call then fails
// like an undecodable file, so the media commands answer their own error words.
#include "media/native/native_plugin.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/plugin.hpp"

namespace {

const facet_native_entries* loaded_entries() {
  static std::once_flag once;
  static const facet_native_entries* entries = nullptr;
  std::call_once(once, [] {
    auto entry = common::plugin::open_entry(FACET_NATIVE_PLUGIN_FILE, FACET_NATIVE_PLUGIN_ENTRY);
    if (!entry.ok()) {
      std::fputs(("[MediaNative] plug-in unavailable: " + entry.error() + "\n").c_str(), stderr);
      return;
    }
    entries = reinterpret_cast<facet_native_plugin_entries_fn>(entry.value())();
  });
  return entries;
}

}  // namespace

extern "C" {

int32_t facet_macos_media_probe(const char* path, int is_video, int64_t* out_width, int64_t* out_height,
                                int64_t* out_duration_ms, int32_t* out_orientation,
                                facet_native_cancelled_fn cancelled, void* context) {
  const facet_native_entries* entries = loaded_entries();
  if (entries == nullptr) return FACET_NATIVE_FAILED;
  return entries->media_probe(path, is_video, out_width, out_height, out_duration_ms, out_orientation, cancelled,
                              context);
}

int32_t facet_macos_media_thumbnail(const char* source_path, const char* output_path, int max_pixel_size,
                                    int is_video, int32_t* out_width, int32_t* out_height,
                                    facet_native_cancelled_fn cancelled, void* context) {
  const facet_native_entries* entries = loaded_entries();
  if (entries == nullptr) return FACET_NATIVE_FAILED;
  return entries->media_thumbnail(source_path, output_path, max_pixel_size, is_video, out_width, out_height,
                                  cancelled, context);
}

}  // extern "C"
