/*
 * Keeps one record of which vault a maintenance runtime may touch, and runs store operations only
 * while a caller's token matches it. A rebind first clears the binding under a new generation,
 * then writes the vault id and path; from there the store operations go through `fenced_write` or
 * `fenced_read`, which get the path from `bound_path` and compare it with the open store and the
 * file paths given. Opening another store is a pair of calls as well: one empties the embedding
 * service and hands out an id, the other trades that id for the new store.
 */
#include "embeddings/settings_embedding_maintenance.hpp"

#include <limits>

#include "common/ids.hpp"
#include "embeddings/embedding_wire.hpp"

namespace settings_embedding_maintenance {
namespace {

using common::err;
using embedding_local::EmbeddingState;
using embedding_local::EmbeddingStore;

std::string stale() { return std::string(stale_error); }
std::string unavailable() { return std::string(unavailable_error); }

// A null store counts as not bound, so a caller that got true may dereference the store.
bool store_is_bound(const std::unique_ptr<EmbeddingStore>& store, std::string_view bound) {
  return store != nullptr && embedding_local::is_same_path(store->vault_path().native(), bound);
}

// An empty list passes, which leaves the store check alone to decide. A path with a dot component
// is refused even where `is_path_within` would accept it.
bool all_within(const std::vector<std::string_view>& paths, std::string_view bound) {
  for (std::string_view path : paths) {
    if (embedding_local::has_dot_component(path) || !embedding_local::is_path_within(path, bound)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Fields are read in the order of the name list, and the first one missing or of the wrong type
// decides the error. The token is filled only after all three have been read.
common::Result<EmbeddingMaintenanceAuthorityToken, std::string> decode_token(const nlohmann::ordered_json& value) {
  auto fields =
      embedding_wire::RecordFields::read(value, "EmbeddingMaintenanceAuthorityToken",
                                         {"runtimeEpoch", "expectedVaultId", "expectedContextGeneration"}, 3);
  if (!fields.ok()) return err(std::move(fields).error());
  EmbeddingMaintenanceAuthorityToken token;
  // `idx` counts in the name list above: 0 is `runtimeEpoch`, 2 is `expectedContextGeneration`.
  // The pointer answered is borrowed, so it is used only while `fields` and `value` live.
  const auto field = [&](std::size_t idx) -> common::Result<const common::json::Value*, std::string> {
    const common::json::Value* member = fields.value().get(idx);
    if (member == nullptr) {
      return err("missing field `" + std::string(fields.value().name(idx)) + "`");
    }
    return member;
  };
  auto epoch = field(0);
  if (!epoch.ok()) return err(std::move(epoch).error());
  auto epoch_text = common::json::read_string(*epoch.value());
  if (!epoch_text.ok()) return err(std::move(epoch_text).error());
  auto vault_id = field(1);
  if (!vault_id.ok()) return err(std::move(vault_id).error());
  auto vault_id_text = common::json::read_string(*vault_id.value());
  if (!vault_id_text.ok()) return err(std::move(vault_id_text).error());
  auto generation = field(2);
  if (!generation.ok()) return err(std::move(generation).error());
  auto generation_value = common::json::read_u64(*generation.value());
  if (!generation_value.ok()) return err(std::move(generation_value).error());
  token.runtime_epoch = std::move(epoch_text).value();
  token.expected_vault_id = std::move(vault_id_text).value();
  token.expected_context_generation = generation_value.value();
  return token;
}

common::Result<void, std::string> validate_token(const RuntimeAuthority& authority,
                                                 const EmbeddingMaintenanceAuthorityToken& token) {
  // The test for a bound vault id stands before its dereference. It also refuses every token
  // between `begin_rebind` and `finish_rebind`, when no id is set, even one with the new
  // generation.
  if (authority.unavailable || authority.runtime_epoch != token.runtime_epoch ||
      authority.context_generation != token.expected_context_generation || !authority.bound_vault_id ||
      *authority.bound_vault_id != token.expected_vault_id) {
    return err(stale());
  }
  return {};
}

common::Result<void, std::string> EmbeddingMaintenanceAuthorityState::start_runtime(
    const std::string& runtime_epoch) {
  // Parsing only checks the form; the text is stored as given. Later comparisons are of exact
  // text, so the same UUID in another letter case does not match.
  if (!common::ids::parse_uuid(runtime_epoch)) return err(unavailable());
  Lock operation(operation_mutex_);
  Lock authority(authority_mutex_);
  // Replacing the whole record is the only way out of `unavailable`, which no other method resets.
  // The open store is left alone, but readiness is back to unbound, so fenced operations are
  // refused.
  authority_ = RuntimeAuthority{};
  authority_->runtime_epoch = runtime_epoch;
  return {};
}

common::Result<void, std::string> EmbeddingMaintenanceAuthorityState::begin_rebind(
    const std::string& runtime_epoch, std::uint64_t context_generation) {
  Lock operation(operation_mutex_);
  Lock authority(authority_mutex_);
  if (!authority_) return err(unavailable());
  const std::uint64_t current = authority_->context_generation;
  // At generation 4 only 5 is accepted; 4 and 6 are stale. At the largest value the next one is
  // that value again, since adding 1 would wrap to 0.
  const std::uint64_t next = current == std::numeric_limits<std::uint64_t>::max() ? current : current + 1;
  if (authority_->unavailable || authority_->runtime_epoch != runtime_epoch || context_generation != next) {
    return err(stale());
  }
  authority_->context_generation = context_generation;
  // Dropping the candidate id along with the binding makes a publish prepared before this rebind
  // fail. The embedding service keeps its store; `finish_rebind` decides whether it fits the new
  // vault.
  authority_->bound_vault_id.reset();
  authority_->bound_vault_path.reset();
  authority_->candidate_open_id.reset();
  authority_->readiness = Readiness::unbound;
  return {};
}

common::Result<void, std::string> EmbeddingMaintenanceAuthorityState::finish_rebind(
    const EmbeddingMaintenanceAuthorityToken& token, const std::string& vault_path, EmbeddingState& embedding) {
  Lock operation(operation_mutex_);
  Lock authority(authority_mutex_);
  if (!authority_) return err(unavailable());
  // The vault id is not compared: this call is what sets it.
  if (authority_->unavailable || authority_->runtime_epoch != token.runtime_epoch ||
      authority_->context_generation != token.expected_context_generation) {
    return err(stale());
  }
  // Nothing is written before the checks above have passed, so a refused call leaves the old
  // binding whole. Readiness is not checked: a second call with the same generation binds again.
  authority_->bound_vault_id = token.expected_vault_id;
  authority_->bound_vault_path = vault_path;
  authority_->candidate_open_id.reset();
  // The service's lock comes last, as the lock order demands, and is held while the store is
  // compared.
  auto guard = embedding.lock();
  authority_->readiness = store_is_bound(embedding.store_locked(guard), vault_path) ? Readiness::ready
                                                                                    : Readiness::awaiting_store;
  return {};
}

void EmbeddingMaintenanceAuthorityState::mark_unavailable(const std::string& runtime_epoch) {
  Lock operation(operation_mutex_);
  Lock authority(authority_mutex_);
  // A late notice from an earlier runtime carries another epoch and must not disable the current
  // one.
  if (!authority_ || authority_->runtime_epoch != runtime_epoch) return;
  // The bound id and path stay in the record; this flag alone makes `validate_token` refuse.
  authority_->unavailable = true;
  authority_->readiness = Readiness::unbound;
  authority_->candidate_open_id.reset();
}

common::Result<void, std::string> EmbeddingMaintenanceAuthorityState::validate_current(
    const EmbeddingMaintenanceAuthorityToken& token) {
  // The answer holds only for the moment of the call. Readiness is not looked at, so a token can
  // pass here while `bound_path` still refuses it because a store is awaited.
  Lock authority(authority_mutex_);
  if (!authority_) return err(unavailable());
  return validate_token(*authority_, token);
}

common::Result<std::string, std::string> EmbeddingMaintenanceAuthorityState::bound_path(
    const EmbeddingMaintenanceAuthorityToken& token) {
  Lock authority(authority_mutex_);
  if (!authority_) return err(unavailable());
  auto valid = validate_token(*authority_, token);
  if (!valid.ok()) return err(valid.error());
  if (authority_->readiness != Readiness::ready || !authority_->bound_vault_path) {
    return err(stale());
  }
  // A copy, so that the fenced operations can go on using it after this lock is released.
  return *authority_->bound_vault_path;
}

// Private and used only in this file, so the definitions of both templates can stay here.
template <typename Op>
auto EmbeddingMaintenanceAuthorityState::fenced_write(const EmbeddingMaintenanceAuthorityToken& token,
                                                      const std::vector<std::string_view>& paths,
                                                      EmbeddingState& embedding, Op&& op)
    -> decltype(op(std::declval<EmbeddingStore&>())) {
  // Held to the end: no binding change can come between the checks and the write.
  Lock operation(operation_mutex_);
  // `bound_path` takes and releases `authority_mutex_` itself. Holding it here already would lock
  // a plain mutex twice on one thread.
  auto bound = bound_path(token);
  if (!bound.ok()) return err(std::move(bound).error());
  auto guard = embedding.lock();
  auto& store = embedding.store_locked(guard);
  // The order matters: the store is known to be non-null only once `store_is_bound` has answered
  // true. `guard` must live until `op` has returned, because `store` refers into the service.
  if (!store_is_bound(store, bound.value()) || !all_within(paths, bound.value())) {
    return err(stale());
  }
  auto result = op(*store);
  if (!result.ok()) return err(std::string(operation_failed_error));
  return result;
}

template <typename Op>
auto EmbeddingMaintenanceAuthorityState::fenced_read(const EmbeddingMaintenanceAuthorityToken& token,
                                                     const std::vector<std::string_view>& paths,
                                                     EmbeddingState& embedding, Op&& op)
    -> decltype(op(std::declval<EmbeddingStore&>())) {
  auto first = bound_path(token);
  if (!first.ok()) return err(std::move(first).error());
  // The inner scope frees the service's lock before `bound_path` runs again. Keeping it would take
  // the authority lock after the service's, the reverse of `finish_rebind`, and the two could
  // deadlock.
  auto result = [&]() -> decltype(op(std::declval<EmbeddingStore&>())) {
    auto guard = embedding.lock();
    auto& store = embedding.store_locked(guard);
    if (!store_is_bound(store, first.value()) || !all_within(paths, first.value())) {
      return err(stale());
    }
    auto read = op(*store);
    if (!read.ok()) return err(std::string(operation_failed_error));
    return read;
  }();
  // Without the operation lock a rebind may have completed while the read ran; its answer would
  // then describe a vault context that is gone.
  auto again = bound_path(token);
  // A changed binding outranks the read's own outcome, so even a failed read is answered as stale
  // here. Taking the store out with `prepare_candidate_open` during the read has the same effect,
  // since readiness is no longer ready.
  if (!again.ok()) return err(std::move(again).error());
  // The token can still be valid with another path, when `finish_rebind` ran again under the same
  // generation.
  if (!embedding_local::is_same_path(again.value(), first.value())) return err(stale());
  return result;
}

common::Result<void, std::string> EmbeddingMaintenanceAuthorityState::clear_stat(
    const EmbeddingMaintenanceAuthorityToken& token, EmbeddingState& embedding) {
  // No file path is involved, so only the token and the open store are checked.
  return fenced_write(token, {}, embedding,
                      [](EmbeddingStore& store) { return embedding_local::clear_stat(store); });
}

common::Result<void, std::string> EmbeddingMaintenanceAuthorityState::record_stat_native(
    const EmbeddingMaintenanceAuthorityToken& token, const std::string& file_path, const std::string& content_hash,
    EmbeddingState& embedding) {
  return fenced_write(token, {file_path}, embedding, [&](EmbeddingStore& store) {
    return embedding_local::record_stat_native(store, file_path, content_hash);
  });
}

common::Result<embedding_local::UpsertReport, std::string> EmbeddingMaintenanceAuthorityState::upsert(
    const EmbeddingMaintenanceAuthorityToken& token, const embedding_local::VectorRecord& record, bool deleted,
    EmbeddingState& embedding) {
  return fenced_write(token, {record.file_path}, embedding,
                      [&](EmbeddingStore& store) { return embedding_local::upsert(store, record, deleted); });
}

common::Result<embedding_local::UpsertReport, std::string> EmbeddingMaintenanceAuthorityState::upsert_chunked(
    const EmbeddingMaintenanceAuthorityToken& token, const embedding_local::ChunkedUpsertBase& base,
    const std::vector<embedding_local::ChunkVector>& chunks, EmbeddingState& embedding) {
  return fenced_write(token, {base.file_path}, embedding,
                      [&](EmbeddingStore& store) { return embedding_local::upsert_chunked(store, base, chunks); });
}

common::Result<bool, std::string> EmbeddingMaintenanceAuthorityState::check_skip(
    const EmbeddingMaintenanceAuthorityToken& token, const std::string& file_path, const std::string& content_hash,
    EmbeddingState& embedding) {
  return fenced_read(token, {file_path}, embedding, [&](EmbeddingStore& store) {
    return embedding_local::check_skip(store, file_path, content_hash);
  });
}

common::Result<embedding_local::ScanPlan, std::string> EmbeddingMaintenanceAuthorityState::plan_scan(
    const EmbeddingMaintenanceAuthorityToken& token, const std::vector<std::string>& file_paths,
    EmbeddingState& embedding) {
  // The views borrow the strings of `file_paths`, which outlive the call. One path outside the
  // vault refuses the whole plan, not just that path.
  const std::vector<std::string_view> paths(file_paths.begin(), file_paths.end());
  return fenced_read(token, paths, embedding,
                     [&](EmbeddingStore& store) { return embedding_local::plan_scan(store, file_paths); });
}

common::Result<std::string, std::string> EmbeddingMaintenanceAuthorityState::prepare_candidate_open(
    const EmbeddingMaintenanceAuthorityToken& token, EmbeddingState& embedding) {
  // Declared before the locks so the store taken out closes after they are released.
  std::unique_ptr<EmbeddingStore> taken;
  Lock operation(operation_mutex_);
  Lock authority(authority_mutex_);
  if (!authority_) return err(unavailable());
  auto valid = validate_token(*authority_, token);
  if (!valid.ok()) return err(valid.error());
  std::string id = common::ids::uuid_v4();
  // A new id overwrites an earlier one: after two prepares only the second id can be published.
  authority_->candidate_open_id = id;
  authority_->readiness = Readiness::awaiting_store;
  auto guard = embedding.lock();
  // The move leaves the service with a null store, which `store_is_bound` reports as not bound.
  taken = std::move(embedding.store_locked(guard));
  return id;
}

common::Result<void, std::string> EmbeddingMaintenanceAuthorityState::publish_candidate_open(
    const EmbeddingMaintenanceAuthorityToken& token, const std::string& candidate_open_id,
    std::unique_ptr<EmbeddingStore> store, EmbeddingState& embedding) {
  // Whichever store ends up unused (the refused new one, or the one it replaces) closes after
  // the locks are released.
  std::unique_ptr<EmbeddingStore> closing = std::move(store);
  Lock operation(operation_mutex_);
  Lock authority(authority_mutex_);
  if (!authority_) return err(unavailable());
  auto valid = validate_token(*authority_, token);
  if (!valid.ok()) return err(valid.error());
  // A refusal here keeps the candidate id, so the same id can be tried again with a store of the
  // right vault.
  if (!authority_->candidate_open_id || *authority_->candidate_open_id != candidate_open_id ||
      !authority_->bound_vault_path || closing == nullptr ||
      !store_is_bound(closing, *authority_->bound_vault_path)) {
    return err(stale());
  }
  auto guard = embedding.lock();
  // The new store goes in and `closing` receives what the service held, which is null if nothing
  // was installed since the prepare.
  std::swap(embedding.store_locked(guard), closing);
  authority_->readiness = Readiness::ready;
  // The id works once; a second publish with it is stale.
  authority_->candidate_open_id.reset();
  return {};
}

std::optional<RuntimeAuthority> EmbeddingMaintenanceAuthorityState::authority_for_test() {
  // The copy is made under the lock; it is empty before the first `start_runtime`.
  Lock authority(authority_mutex_);
  return authority_;
}

}  // namespace settings_embedding_maintenance
