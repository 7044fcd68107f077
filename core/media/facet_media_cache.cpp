#include "media/facet_media_cache.hpp"

namespace facet_media {

common::Result<Observation, std::string> observe_path(const std::filesystem::path& path) {
  return facet_foundation::observe_path(path);
}

common::Result<Observation, std::string> require_observation(const std::filesystem::path& path,
                                                             const Observation& expected) {
  auto observed = observe_path(path);
  if (!observed.ok()) return observed;
  if (!(observed.value() == expected)) return common::err(std::string(source_changed_error));
  return observed;
}

}  // namespace facet_media
