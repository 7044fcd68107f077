/*
 * Opens a vault's embedding store and answers with its health report, along one of two paths
 * chosen by whether the call carries a token. Both paths hold the new store in a local and check
 * its health before installing it, so a failed open or check just destroys that local. Without a
 * token, the slot in the shared state is emptied first and filled last. With one, the slot is left
 * to the authority, which prepares before the open and publishes after the health check.
 */
#include "embeddings/embedding_open.hpp"

#include <memory>
#include <mutex>

#include "vault/vault_storage.hpp"

namespace embedding_open {
namespace {

using common::err;
using embedding_local::EmbeddingState;
using embedding_local::EmbeddingStore;
using embedding_local::HealthReport;

// One for the process, like the service it serves. A plain mutex: a holder that failed leaves
// nothing behind that the next open must be told about.
std::mutex& open_guard() {
  // Built on the first call; the language makes that initialisation thread-safe, so two
  // simultaneous first opens share one mutex.
  static std::mutex guard;
  return guard;
}

common::Result<std::unique_ptr<EmbeddingStore>, std::string> open_store(const std::filesystem::path& app_data_root,
                                                                        const std::string& vault_path) {
  auto dir = vault_storage::local_index_dir(vault_path, app_data_root, vault_storage::LocalIndexKind::embeddings);
  if (!dir.ok()) return err(std::move(dir).error());
  return EmbeddingStore::open_or_create_local(vault_path, dir.value());
}

common::Result<HealthReport, std::string> ordinary_open(EmbeddingState& state,
                                                        const std::filesystem::path& app_data_root,
                                                        const std::string& vault_path) {
  {
    // Declared ahead of the lock because locals are destroyed in reverse order.
    std::unique_ptr<EmbeddingStore> previous;
    auto guard = state.lock();
    previous = std::move(state.store_locked(guard));
    // `guard` is released before `previous` closes.
  }
  // From here on a failure leaves the slot empty, as the previous store is not put back.
  auto store = open_store(app_data_root, vault_path);
  if (!store.ok()) return err(std::move(store).error());
  auto report = embedding_local::health(*store.value());
  if (!report.ok()) return err(std::move(report).error());
  // After the swap this holds whatever was in the slot, and it outlives the inner block so that
  // any such store closes outside the lock.
  std::unique_ptr<EmbeddingStore> displaced = std::move(store).value();
  {
    auto guard = state.lock_recovering();
    std::swap(state.store_locked(guard), displaced);
  }
  return report;
}

}  // namespace

common::Result<HealthReport, std::string> embedding_open_vault(
    EmbeddingState& state, settings_embedding_maintenance::EmbeddingMaintenanceAuthorityState& authority,
    const std::filesystem::path& app_data_root, const std::string& vault_path,
    const std::optional<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityToken>& token) {
  std::lock_guard<std::mutex> serial(open_guard());
  if (!token) return ordinary_open(state, app_data_root, vault_path);

  auto identity = vault_storage::resolve_claimed_vault_identity(vault_path, app_data_root);
  if (!identity.ok()) return err(std::move(identity).error());
  // Checked before anything is touched: the previous store and the binding stay as they are.
  if (identity.value().vault_id != token->expected_vault_id) {
    return err(std::string(settings_embedding_maintenance::stale_error));
  }
  // Must precede the open, since its result is what the publish step is given.
  auto candidate = authority.prepare_candidate_open(*token, state);
  if (!candidate.ok()) return err(std::move(candidate).error());
  auto store = open_store(app_data_root, vault_path);
  if (!store.ok()) return err(std::move(store).error());
  auto report = embedding_local::health(*store.value());
  if (!report.ok()) return err(std::move(report).error());
  // Gives up ownership of the store, so the health report has to be taken before this.
  auto published = authority.publish_candidate_open(*token, candidate.value(), std::move(store).value(), state);
  if (!published.ok()) return err(published.error());
  return report;
}

}  // namespace embedding_open
