// The one export of the HTTP plug-in: the boundary's entry point.
#include "audio/http/http_get.h"

extern "C" __attribute__((visibility("default"))) qv_http_get_fn qv_http_plugin_get(void) { return &qv_http_get; }
