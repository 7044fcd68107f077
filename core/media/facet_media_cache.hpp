// The thumbnail cache's view of source files: the observations that pin a source down between
// the checks of a render, a commit and a video read.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "media/facet_media.hpp"

namespace facet_media {

inline constexpr std::string_view source_changed_error = "FACET_MEDIA_SOURCE_CHANGED";

// Status following links. Errors: "FACET_MEDIA_IO_FAILED", "FACET_MEDIA_NOT_FILE".
[[nodiscard]] common::Result<Observation, std::string> observe_path(
    const std::filesystem::path& path);

// The fresh observation when all four values equal `expected` (a null matching only a null);
// otherwise the observation's error or "FACET_MEDIA_SOURCE_CHANGED".
[[nodiscard]] common::Result<Observation, std::string> require_observation(
    const std::filesystem::path& path, const Observation& expected);

}  // namespace facet_media
