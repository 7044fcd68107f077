/*
 * Connects two URL scheme names to the media library's protocol functions. A caller gets a row
 * from find_media_scheme and calls its respond pointer; the wrapper behind it names the library
 * function, and respond_with makes the call. A null state or a standard exception becomes a 503
 * without a body, so neither reaches the caller as a failure of another kind.
 */
#include "shell/content/media_schemes.hpp"

#include <exception>

#include "media/facet_media.hpp"
#include "media/facet_media_protocol.hpp"

namespace shell {
namespace {

using Responder = facet_media::ProtocolResponse (*)(facet_media::FacetMediaState&, const std::string&,
                                                    const facet_media::ProtocolRequest&);

// The media library's answer, passed through unchanged. A responder that fails for a reason of
// its own (no state, an allocation failure) answers 503: the page may try again later.
SchemeResponse respond_with(Responder responder, const std::shared_ptr<facet_media::FacetMediaState>& state,
                            const SchemeRequest& request) {
  // Checked before the state is dereferenced below. "no-store" keeps a cache from repeating this
  // answer once the media state exists.
  if (!state) return SchemeResponse{503, {{"Content-Length", "0"}, {"Cache-Control", "no-store"}}, {}};
  try {
    facet_media::ProtocolResponse answer =
        responder(*state, request.webview_label, {request.method, request.url, request.headers});
    return SchemeResponse{answer.status, std::move(answer.headers), std::move(answer.body)};
  } catch (const std::exception&) {
    return SchemeResponse{503, {{"Content-Length", "0"}, {"Cache-Control", "no-store"}}, {}};
  }
}

// This wrapper and the next give the library functions the SchemeResponder signature; a plain
// function pointer cannot carry the extra responder argument that respond_with takes.
SchemeResponse respond_thumbnail(const std::shared_ptr<facet_media::FacetMediaState>& state,
                                 const SchemeRequest& request) {
  return respond_with(&facet_media::respond_to_thumbnail_protocol, state, request);
}

SchemeResponse respond_media(const std::shared_ptr<facet_media::FacetMediaState>& state,
                             const SchemeRequest& request) {
  return respond_with(&facet_media::respond_to_media_protocol, state, request);
}

}  // namespace

const std::vector<MediaScheme>& media_schemes() {
  // Built on first use and not changed afterwards, so the pointers find_media_scheme returns into
  // it stay valid.
  static const std::vector<MediaScheme> schemes = {
      {"facet-thumbnail", &respond_thumbnail},
      {"facet-media", &respond_media},
  };
  return schemes;
}

const MediaScheme* find_media_scheme(std::string_view name) {
  for (const MediaScheme& scheme : media_schemes()) {
    if (scheme.name == name) return &scheme;
  }
  return nullptr;
}

}  // namespace shell
