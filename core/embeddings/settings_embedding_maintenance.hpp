// The fence of embedding maintenance writes: a maintenance runtime of the UI may write to the
// embedding store only for the vault context it was bound to.
//
// The binding is made per vault change in two steps (begin, then finish), under a runtime epoch
// the UI creates once per main-window start and a context generation that counts rebinds. Every
// fenced operation checks its token against the binding and the store that is open, and refuses
// with one whole-text word: "embedding-maintenance-unavailable", "vault-context-stale" or
// "embedding-maintenance-operation-failed" (the store's own message is dropped).
//
// States of `RuntimeAuthority::readiness` and who moves them:
//
//   (no authority) --start_runtime--> Unbound
//   Unbound --finish_rebind--> AwaitingStore | Ready (Ready when the open store is the bound vault's)
//   any --begin_rebind | mark_unavailable--> Unbound
//   any valid --prepare_candidate_open--> AwaitingStore (the service's store taken out)
//   AwaitingStore --publish_candidate_open--> Ready
//
// Only Ready lets a fenced operation through. Locks, in this order: `operation_mutex_`, then
// `authority_mutex_`, then the `EmbeddingState` lock, then the store's connection lock. Every
// change of the binding and every fenced write holds the operation lock for its whole length, so
// a write needs no check afterwards; fenced reads do not take it and re-check the binding after
// the read instead.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "embeddings/embedding_local.hpp"

namespace settings_embedding_maintenance {

inline constexpr std::string_view unavailable_error = "embedding-maintenance-unavailable";
inline constexpr std::string_view stale_error = "vault-context-stale";
inline constexpr std::string_view operation_failed_error = "embedding-maintenance-operation-failed";

// What a caller believes is current. Exact text comparisons.
struct EmbeddingMaintenanceAuthorityToken {
  std::string runtime_epoch;
  std::string expected_vault_id;
  std::uint64_t expected_context_generation = 0;
};

// The argument form {runtimeEpoch, expectedVaultId, expectedContextGeneration}: all required, a
// key given twice refused ("duplicate field `runtimeEpoch`").
common::Result<EmbeddingMaintenanceAuthorityToken, std::string> decode_token(const nlohmann::ordered_json& value);

enum class Readiness { unbound, awaiting_store, ready };

struct RuntimeAuthority {
  std::string runtime_epoch;                     // as given to start_runtime
  std::optional<std::string> bound_vault_id;     // set by finish_rebind
  std::optional<std::string> bound_vault_path;   // set by finish_rebind
  std::optional<std::string> candidate_open_id;  // set by prepare_candidate_open
  std::uint64_t context_generation = 0;          // 0 after start_runtime
  bool unavailable = false;                      // set by mark_unavailable
  Readiness readiness = Readiness::unbound;
};

// Valid when available, with the same epoch, generation and bound vault id; else
// "vault-context-stale".
common::Result<void, std::string> validate_token(const RuntimeAuthority& authority,
                                                 const EmbeddingMaintenanceAuthorityToken& token);

class EmbeddingMaintenanceAuthorityState {
 public:
  EmbeddingMaintenanceAuthorityState() = default;
  EmbeddingMaintenanceAuthorityState(const EmbeddingMaintenanceAuthorityState&) = delete;
  EmbeddingMaintenanceAuthorityState& operator=(const EmbeddingMaintenanceAuthorityState&) = delete;

  // The epoch must parse as a UUID, else "embedding-maintenance-unavailable" and nothing changes.
  // Starts over with generation 0, nothing bound.
  common::Result<void, std::string> start_runtime(const std::string& runtime_epoch);
  // `context_generation` must be the current one plus 1 (saturating).
  common::Result<void, std::string> begin_rebind(const std::string& runtime_epoch,
                                                 std::uint64_t context_generation);
  // Binds the token's vault id and `vault_path`; does not check that the vault has that id.
  common::Result<void, std::string> finish_rebind(const EmbeddingMaintenanceAuthorityToken& token,
                                                  const std::string& vault_path,
                                                  embedding_local::EmbeddingState& embedding);
  // Never fails; only an authority with this epoch is marked.
  void mark_unavailable(const std::string& runtime_epoch);

  // No side effect; the authority lock alone.
  common::Result<void, std::string> validate_current(const EmbeddingMaintenanceAuthorityToken& token);
  // The bound vault path when the token is valid and the binding Ready.
  common::Result<std::string, std::string> bound_path(const EmbeddingMaintenanceAuthorityToken& token);

  // Fenced writes (the operation lock held throughout).
  common::Result<void, std::string> clear_stat(const EmbeddingMaintenanceAuthorityToken& token,
                                               embedding_local::EmbeddingState& embedding);
  common::Result<void, std::string> record_stat_native(const EmbeddingMaintenanceAuthorityToken& token,
                                                       const std::string& file_path,
                                                       const std::string& content_hash,
                                                       embedding_local::EmbeddingState& embedding);
  common::Result<embedding_local::UpsertReport, std::string> upsert(
      const EmbeddingMaintenanceAuthorityToken& token, const embedding_local::VectorRecord& record, bool deleted,
      embedding_local::EmbeddingState& embedding);
  common::Result<embedding_local::UpsertReport, std::string> upsert_chunked(
      const EmbeddingMaintenanceAuthorityToken& token, const embedding_local::ChunkedUpsertBase& base,
      const std::vector<embedding_local::ChunkVector>& chunks, embedding_local::EmbeddingState& embedding);

  // Fenced reads (re-checked after the read).
  common::Result<bool, std::string> check_skip(const EmbeddingMaintenanceAuthorityToken& token,
                                               const std::string& file_path, const std::string& content_hash,
                                               embedding_local::EmbeddingState& embedding);
  common::Result<embedding_local::ScanPlan, std::string> plan_scan(const EmbeddingMaintenanceAuthorityToken& token,
                                                                   const std::vector<std::string>& file_paths,
                                                                   embedding_local::EmbeddingState& embedding);

  // The candidate open of `embedding_open_vault` with a token: prepare empties the embedding
  // service and answers a fresh id; publish installs `store` only when that id is still the
  // candidate and the binding unchanged, else "vault-context-stale" (the store is then closed).
  common::Result<std::string, std::string> prepare_candidate_open(const EmbeddingMaintenanceAuthorityToken& token,
                                                                  embedding_local::EmbeddingState& embedding);
  common::Result<void, std::string> publish_candidate_open(const EmbeddingMaintenanceAuthorityToken& token,
                                                           const std::string& candidate_open_id,
                                                           std::unique_ptr<embedding_local::EmbeddingStore> store,
                                                           embedding_local::EmbeddingState& embedding);

  // Tests only: a copy of the authority.
  std::optional<RuntimeAuthority> authority_for_test();

 private:
  using Lock = std::unique_lock<std::mutex>;

  template <typename Op>
  auto fenced_write(const EmbeddingMaintenanceAuthorityToken& token, const std::vector<std::string_view>& paths,
                    embedding_local::EmbeddingState& embedding, Op&& op)
      -> decltype(op(std::declval<embedding_local::EmbeddingStore&>()));
  template <typename Op>
  auto fenced_read(const EmbeddingMaintenanceAuthorityToken& token, const std::vector<std::string_view>& paths,
                   embedding_local::EmbeddingState& embedding, Op&& op)
      -> decltype(op(std::declval<embedding_local::EmbeddingStore&>()));

  // Plain mutexes: a holder that failed leaves nothing half-changed that the next one must be
  // told about, and these locks are taken over without any message, which std::mutex does.
  std::mutex operation_mutex_;                 // first; guards no data, serialises binding changes and writes
  std::mutex authority_mutex_;                 // second
  std::optional<RuntimeAuthority> authority_;  // guarded by authority_mutex_
};

}  // namespace settings_embedding_maintenance
