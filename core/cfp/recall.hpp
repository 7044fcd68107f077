// The recall engine: checks one "cfp/0.1" request, runs every named profile as its own task
// (three layer queries, fusion, hit assembly), and gathers one group per profile.
//
// A profile that fails becomes an entry of `errors` while the others still answer; only a request
// that fails its checks ends the call with an error. Nothing survives a call: profiles are read
// from the vault each time and the engine is dropped when the call ends.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cfp/fusion.hpp"
#include "cfp/profile.hpp"
#include "cfp/schema.hpp"
#include "common/result.hpp"

namespace common {
class Runtime;
}
namespace search {
class SearchState;
}
namespace crystal_index {
class CrystalIndexState;
}
namespace embedding_local {
class EmbeddingState;
struct ModalityQuota;
}  // namespace embedding_local
namespace cfp::adapters {
class VecAdapter;
class CrystalAdapter;
}  // namespace cfp::adapters

namespace cfp::recall {

inline constexpr std::size_t max_query_chars = 10000;
inline constexpr std::uint32_t default_limit = 20;

// "\" to "/", then Unicode NFC; nothing else changes.
std::string normalize_path_for_match(std::string_view path);

struct ProjectBoundary {
  std::vector<std::string> member_paths;

  [[nodiscard]] static common::Result<ProjectBoundary, std::string> from_query_context(
      const common::json::Value& value);
  std::unordered_set<std::string> member_set() const;
};

[[nodiscard]] common::Result<void, schema::ProtocolError> validate_protocol_version(std::string_view version);

// None when the request binds no project. Error: the message of the scope rules.
[[nodiscard]] common::Result<std::optional<ProjectBoundary>, std::string> resolve_project_boundary(
    const std::optional<common::json::Value>& query_context);

std::vector<embedding_local::ModalityQuota> modality_quota_to_vec(const profile::Profile& profile);

struct Services {
  std::shared_ptr<search::SearchState> search;
  std::shared_ptr<crystal_index::CrystalIndexState> crystal;
  std::shared_ptr<embedding_local::EmbeddingState> embedding;
  common::Runtime* runtime = nullptr;
};

struct ProfileInput {
  std::string profile_id;
  profile::Profile profile;
  std::string vault_path;
  std::string query;
  std::optional<common::json::Value> query_context;
  std::optional<std::vector<std::string>> member_paths;
  std::vector<float> query_vector;
  std::uint32_t limit = default_limit;
};

// The pipeline's steps once the layers have answered (and the project filter has run): the
// layers' scores normalised and fused, the cut to `limit`, the hits assembled and the missing
// crystal metadata filled in. `vec` and `crystal` answer the content-hash and metadata lookups.
std::vector<schema::Hit> fuse_and_assemble(std::vector<fusion::Bm25Hit> bm25_list,
                                           std::vector<fusion::CrystalHit> crystal_list,
                                           std::vector<fusion::VecHit> vec_list,
                                           const profile::LayerWeights& weights, std::uint32_t limit,
                                           adapters::VecAdapter& vec, adapters::CrystalAdapter& crystal);

// Never fails: a failing layer counts as having found nothing.
schema::HitGroup recall_single_profile(const ProfileInput& input, const Services& services);

class RecallEngine {
 public:
  RecallEngine(std::string vault_path, std::map<std::string, profile::Profile> profiles, Services services)
      : vault_path_(std::move(vault_path)), profiles_(std::move(profiles)), services_(std::move(services)) {}

  // Validates, then runs the profiles until `deadline`. Errors: the validation errors and
  // "engine_unavailable" "Recall timeout after {}s" (holding `timeout_secs`).
  [[nodiscard]] common::Result<schema::RecallResponse, schema::ProtocolError> recall(
      const schema::RecallRequest& request, const std::vector<float>& query_vector, std::uint64_t timeout_secs);

 private:
  std::string vault_path_;
  std::map<std::string, profile::Profile> profiles_;
  Services services_;
};

}  // namespace cfp::recall
