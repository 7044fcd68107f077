// The vector recall layer: files whose stored embedding chunks are closest to the query vector,
// best chunk per file, with per-media-type quotas. With a project boundary it answers what a read
// of the store's `vector_records` on its own read-only connection, restricted to the member
// paths, gives: from the store's in-memory matrix when it can, else by that read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cfp/fusion.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"

namespace embedding_local {
class EmbeddingState;
class EmbeddingStore;
struct VectorHit;
struct ModalityQuota;
}  // namespace embedding_local

namespace cfp::adapters {

// The scoped search over `vector_records` at `db_path`. Errors: "Open scoped embedding reader
// failed: {}", "Prepare scoped vector query failed: {}", "Query scoped vectors failed: {}",
// "Decode scoped vector row failed: {}", "Invalid scoped vector BLOB length {}: must be a multiple
// of 4".
[[nodiscard]] common::Result<std::vector<embedding_local::VectorHit>, std::string> search_vectors_scoped(
    const std::filesystem::path& db_path, const std::vector<float>& query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace,
    const std::optional<std::vector<embedding_local::ModalityQuota>>& quotas,
    const std::vector<std::string>& paths);

// The same answer from the open store's in-memory matrix, which holds what those queries read,
// so the scan of the table is not paid again on every recall; the table is read as above when the
// matrix cannot answer. The caller holds the `EmbeddingState` lock.
[[nodiscard]] common::Result<std::vector<embedding_local::VectorHit>, std::string> search_vectors_scoped(
    embedding_local::EmbeddingStore& store, const std::vector<float>& query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace,
    const std::optional<std::vector<embedding_local::ModalityQuota>>& quotas,
    const std::vector<std::string>& paths);

// Stable by score, highest first, then the first hit of each file.
void dedup_vector_hits_by_file(std::vector<embedding_local::VectorHit>& hits);

class VecAdapter {
 public:
  VecAdapter(std::shared_ptr<embedding_local::EmbeddingState> state, common::Runtime& runtime)
      : state_(std::move(state)), runtime_(runtime) {}

  // Best first. Errors: "Embedding store not opened (call embedding_open_vault first)", the
  // store's texts, the scoped search's texts, "spawn_blocking join error: {}".
  [[nodiscard]] common::Result<std::vector<fusion::VecHit>, std::string> query_inner(
      const std::vector<float>& query, const profile::Filters& filters,
      const std::vector<embedding_local::ModalityQuota>& quotas, std::size_t limit,
      const std::optional<std::vector<std::string>>& scope);

  // Path to stored content hash; paths without one are absent. Never fails.
  std::unordered_map<std::string, std::string> content_hashes_for(const std::vector<std::string>& paths);

  using Outcome = common::Result<std::vector<fusion::VecHit>, std::string>;
  // Starts the query as a blocking job, so a caller can run other work until it waits.
  common::JobHandle<Outcome> start(const std::vector<float>& query, const profile::Filters& filters,
                                   const std::vector<embedding_local::ModalityQuota>& quotas, std::size_t limit,
                                   const std::optional<std::vector<std::string>>& scope);

 private:
  std::shared_ptr<embedding_local::EmbeddingState> state_;
  common::Runtime& runtime_;
};

}  // namespace cfp::adapters
