// What the assistant may see of a recall: every hit path and file-path lineage reference is made
// vault-relative, a hit whose path cannot be written so is dropped, and every error message is
// replaced by a fixed sentence, so no absolute path and no free error text reaches the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cfp/schema.hpp"
#include "common/result.hpp"

namespace cfp::ai_contract {

enum class PathMode { absolute, relative };
enum class Rejection { outside_vault, empty_path, unsafe_segment };

struct ProjectionDiagnostics {
  std::uint64_t invalid_root = 0;
  std::uint64_t outside_vault = 0;
  std::uint64_t empty_path = 0;
  std::uint64_t unsafe_segment = 0;
  std::uint64_t dropped_hits = 0;

  // "[CFP][AI projection] invalid_root={} outside_vault={} empty_path={} unsafe_segment={}
  // dropped_hits={}" on standard error.
  void log() const;
};

bool has_safe_components(std::string_view path, PathMode mode);

// `root` is an accepted, normalised root (see `project_for_ai`).
[[nodiscard]] common::Result<std::string, Rejection> project_vault_path(std::string_view root,
                                                                        std::string_view path);

// Error: "projection_rejected" when the vault path is unusable, or when hits were dropped and
// none remain. A response that had no hits passes unchanged apart from its errors.
[[nodiscard]] common::Result<schema::RecallResponse, schema::ProtocolError> project_for_ai(
    std::string_view vault_path, schema::RecallResponse response);

schema::ProtocolError project_error_for_ai(const schema::ProtocolError& error);

}  // namespace cfp::ai_contract
