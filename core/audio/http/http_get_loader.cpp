// The HTTP boundary in a process that opens libcurl as a plug-in on first use (the command tool):
// the same entry point, forwarded to the plug-in. A process links either this
// (qv_http_get_loader) or the unit (qv_http_get), never both.
//
// A plug-in that cannot be opened is reported once on standard error, and every transfer then
// fails to start with the loader's reason, so a download answers its own request error.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/http/http_get.h"
#include "common/plugin.hpp"

namespace {

struct Loaded {
  qv_http_get_fn get = nullptr;
  std::string reason;  // why the plug-in is unavailable, when get is null
};

const Loaded& loaded() {
  static std::once_flag once;
  static Loaded entry;
  std::call_once(once, [] {
    auto address = common::plugin::open_entry(QV_HTTP_PLUGIN_FILE, QV_HTTP_PLUGIN_ENTRY);
    if (!address.ok()) {
      entry.reason = "HTTP plug-in unavailable: " + address.error();
      std::fputs(("[ModelDownload] " + entry.reason + "\n").c_str(), stderr);
      return;
    }
    entry.get = reinterpret_cast<qv_http_plugin_get_fn>(address.value())();
  });
  return entry;
}

}  // namespace

extern "C" int32_t qv_http_get(const qv_http_get_request* request, char* error_text) {
  const Loaded& entry = loaded();
  if (entry.get != nullptr) return entry.get(request, error_text);
  std::strncpy(error_text, entry.reason.c_str(), QV_HTTP_ERROR_SIZE - 1);
  error_text[QV_HTTP_ERROR_SIZE - 1] = '\0';
  return QV_HTTP_NO_HANDLE;
}
