// The one export of the native media plug-in: the unit's own entry points.
#include "media/native/native_plugin.h"

extern "C" __attribute__((visibility("default"))) const facet_native_entries* facet_native_plugin_entries(void) {
  static const facet_native_entries entries{&facet_macos_media_probe, &facet_macos_media_thumbnail};
  return &entries;
}
