// Files dragged from the desktop onto a window's web view. GTK's drag signals are taken before
// WebKit sees them whenever a drag from another application carries a "text/uri-list", so the
// view never navigates to a dropped file; the page gets enter, over, drop and leave with the
// local paths and the position in view coordinates. Drags that start inside the window (text,
// links, tabs) stay WebKit's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

namespace shell {

using FileDropSink =
    std::function<void(std::string_view type, const std::vector<std::string>& paths, double x, double y)>;

// Local paths of a "text/uri-list" text, by GLib's own URI rules: only "file:" URIs on this
// machine (no host, or "localhost"); a dropped web link or a remote URI is not a path.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// Also refuses every navigation of the view to a "file:" URI. The sink runs on the GTK main
// thread. The state lives as long as the view.
void attach_file_drop(WebKitWebView* view, FileDropSink sink);

}  // namespace shell
