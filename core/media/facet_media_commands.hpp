// The media commands: a thumbnail lease, a viewer-video lease, their release, a content hash, a
// probe, and the cancel of any of the first four. Each is a strictly ordered run of cheap checks
// (arguments, authority, path guard, observation) before the media state is touched, then the
// registered work under the limiters, then the re-checks that make a revocation or a file change
// during the work visible. Every registered request is finished on every path before the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "media/facet_foundation.hpp"
#include "media/facet_media.hpp"
#include "media/native/native_bridge.hpp"

namespace command {
class AppHandle;
class Registry;
}  // namespace command

namespace facet_media {

// Who asks: the authority session (owner) and the web view (label).
struct MediaCaller {
  std::string session_id;
  std::string label;
};

// What both lease requests name: the asset, its file and the content it must still have.
struct LeaseArgs {
  std::string runtime_epoch;
  std::string asset_id;
  std::string vault_relative_path;
  std::string verified_fingerprint;
  Observation expected_observation;
  std::string mime_type;
  std::string request_id;
};

struct ThumbnailArgs {
  LeaseArgs lease;
  uint32_t target_pixels = 0;
};

struct ThumbnailAnswer {
  std::string lease_id;
  RenderedThumbnail rendered;
};

struct ViewerVideoAnswer {
  std::string lease_id;
  std::string mime_type;
  uint64_t byte_length = 0;
};

struct HashAnswer {
  std::string sha256;  // "sha256:" and 64 lower-case hex digits
  uint64_t byte_length = 0;
  Observation observation_after;
};

[[nodiscard]] common::Result<ThumbnailAnswer, std::string> facet_media_thumbnail(
    const command::AppHandle& app, FacetMediaState& state,
    const facet_foundation::FacetVaultAuthorityState& authorities, const MediaCaller& caller,
    const ThumbnailArgs& args);

[[nodiscard]] common::Result<ViewerVideoAnswer, std::string> facet_media_viewer_video_acquire(
    const command::AppHandle& app, FacetMediaState& state,
    const facet_foundation::FacetVaultAuthorityState& authorities, const MediaCaller& caller,
    const LeaseArgs& args);

[[nodiscard]] common::Result<HashAnswer, std::string> facet_media_hash(
    const command::AppHandle& app, FacetMediaState& state,
    const facet_foundation::FacetVaultAuthorityState& authorities, const MediaCaller& caller,
    const std::string& vault_relative_path, const std::string& request_id,
    const std::optional<Observation>& expected_observation);

[[nodiscard]] common::Result<FacetMediaProbeResult, std::string> facet_media_probe(
    const command::AppHandle& app, FacetMediaState& state,
    const facet_foundation::FacetVaultAuthorityState& authorities, const MediaCaller& caller,
    const std::string& vault_relative_path, const std::string& mime_type, const std::string& request_id);

// {"signalled"} or {"already_settled"}.
[[nodiscard]] common::Result<std::string, std::string> facet_media_cancel(const command::AppHandle& app,
                                                                          FacetMediaState& state,
                                                                          const MediaCaller& caller,
                                                                          const std::string& request_id);

// Never fails.
std::string facet_media_thumbnail_release(FacetMediaState& state, const MediaCaller& caller,
                                          const std::string& lease_id);

// The rows of the six commands.
void register_media_commands(command::Registry& registry);

}  // namespace facet_media
