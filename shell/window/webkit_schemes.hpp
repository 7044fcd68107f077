// The URL schemes of the shared web context: the two media schemes ("facet-thumbnail",
// "facet-media", media_schemes.hpp) and the application scheme "quorvantis" that serves the
// embedded UI at quorvantis://app/<path> (asset_table.hpp).
//
// Every request is answered on a job of the core's blocking pool (inflating a large script, or
// whatever the media responders do, never stalls painting) and finished back on the main
// thread. The request object stays in a table on the main thread while its job runs, so a job
// never owns a WebKit object and the table is emptied there when the shell stops.
//
// "quorvantis" is registered secure (pages get a secure context: crypto.subtle, microphone) and
// the media schemes secure and CORS-enabled, so a page may also fetch() them.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "shell/content/asset_table.hpp"
#include "shell/bridge/main_thread.hpp"
#include "shell/content/media_schemes.hpp"
#include "shell/window/window_manager.hpp"

namespace shell {

inline constexpr const char* app_scheme = "quorvantis";

class WebKitSchemes {
 public:
  WebKitSchemes(WebKitWebContext* context, MainThread& main_thread, const WindowManager& windows,
                AssetCatalog catalog);
  ~WebKitSchemes();
  WebKitSchemes(const WebKitSchemes&) = delete;
  WebKitSchemes& operator=(const WebKitSchemes&) = delete;

  // Registers the media schemes, in order.
  void register_media_schemes();
  void register_app_scheme();
  // The core that answers media requests; set before the event loop runs.
  void attach_core(app::Application& application) { application_ = &application; }

 private:
  struct Slot;
  static void on_request(WebKitURISchemeRequest* request, gpointer slot);
  void handle(const Slot& slot, WebKitURISchemeRequest* request);
  void finish(std::uint64_t id, SchemeResponse response);

  WebKitWebContext* context_;
  MainThread& main_thread_;
  const WindowManager& windows_;
  AssetCatalog catalog_;
  app::Application* application_ = nullptr;
  std::vector<std::unique_ptr<Slot>> slots_;  // one per registered scheme; the context keeps pointers
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, WebKitURISchemeRequest*> pending_;  // one reference each
};

}  // namespace shell
