#include "shell/content/media_schemes.hpp"

namespace shell {

const std::vector<MediaScheme>& media_schemes() {
  static const std::vector<MediaScheme> schemes = {
      {"facet-thumbnail", &respond_media_library_unavailable},
      {"facet-media", &respond_media_library_unavailable},
  };
  return schemes;
}

const MediaScheme* find_media_scheme(std::string_view name) {
  for (const MediaScheme& scheme : media_schemes()) {
    if (scheme.name == name) return &scheme;
  }
  return nullptr;
}

SchemeResponse respond_media_library_unavailable(const std::shared_ptr<facet_media::FacetMediaState>&,
                                                 const SchemeRequest&) {
  return SchemeResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "media library not available"};
}

}  // namespace shell
