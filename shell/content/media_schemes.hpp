// The two media URL schemes, "facet-thumbnail" and "facet-media", as the shell carries them:
// a request (method, URL, headers, the requesting page's label) goes to the scheme's responder
// on a job of the blocking pool, and the complete response (status, headers, body) comes back
// unchanged. The shell adds no status or header of its own, so byte ranges ("Range" in,
// 206 with "Content-Range" out) are entirely the responder's.
//
// The web-view schemes and the loopback server's "/__scheme/<scheme>/..." routes share this.
// Both responders are the media library's (facet_media_protocol.hpp); one that fails for a
// reason of its own answers 503.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/header_list.hpp"

namespace facet_media {
class FacetMediaState;
}
namespace common {
class Runtime;
}

namespace shell {

struct SchemeRequest {
  std::string method;         // "GET", ...
  std::string url;            // "facet-media://localhost/lease/<id>"
  HeaderList headers;         // as the page sent them ("Range" included)
  std::string webview_label;  // the requesting page's label; empty when unknown
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;  // "Content-Type" among them
  std::string body;
};

// One responder per scheme; runs on the blocking pool, so it may read files and wait.
using SchemeResponder = SchemeResponse (*)(const std::shared_ptr<facet_media::FacetMediaState>&,
                                           const SchemeRequest&);

struct MediaScheme {
  std::string_view name;
  SchemeResponder respond = nullptr;
};

// The schemes in registration order: "facet-thumbnail", then "facet-media".
const std::vector<MediaScheme>& media_schemes();
const MediaScheme* find_media_scheme(std::string_view name);

}  // namespace shell
