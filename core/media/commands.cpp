// The rows of the media foundation (authority sessions, observation, hashing, commits), the media
// catalog and the privacy status of the device-local stores. Handlers take the decoded arguments, call the
// module function of the same name and encode its answer.
#include "media/commands.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command/app_handle.hpp"
#include "command/command.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "embeddings/settings_embedding_maintenance.hpp"
#include "media/facet_catalog_index.hpp"
#include "media/facet_foundation.hpp"
#include "media/facet_media.hpp"
#include "media/facet_media_commands.hpp"
#include "media/settings_privacy_index_status.hpp"

namespace media_commands {
namespace {

namespace ff = facet_foundation;
using common::json::Value;

// The result is taken by non-const reference so the error string can be moved into the reply. It
// may be called only on a failed result, and that result's error must not be read again
// afterwards. Catalog handlers use catalog_error instead, which leaves its result untouched.
template <typename T>
command::Reply error_of(common::Result<T, std::string>& result) {
  return command::reply_error(std::move(result).error());
}

// Both hash commands build their answer here, so the plain and the cancellable hash give the
// digest under the same two keys. The cancellable one then adds a third key to the record it gets
// back.
Value encode_digest(const ff::Sha256Digest& digest) {
  Value record = Value::object();
  record["sha256"] = digest.hex;
  record["byteLength"] = digest.byte_length;
  return record;
}

// The returned reference points into the arguments held by the call, so it must not outlive the
// call. It fits only rows whose parameter is named authoritySessionId; the catalog rows that need
// a vault session name it vaultAuthoritySessionId and read it themselves.
const std::string& session_arg(command::Call& call) { return call.get<std::string>("authoritySessionId"); }

// ---- Sessions ----

command::Reply facet_vault_authority_open_handler(command::Call& call) {
  // The root has already passed the vault_root_param check of this command's row, where a refused
  // folder is answered by refuse_authority_root. The session id made here is what the observation,
  // hashing and commit handlers expect back as authoritySessionId.
  auto session = ff::facet_vault_authority_open(*call.services().facet_vault_authority(), call.app(),
                                                call.get<std::string>("shellSelectedVaultRoot"));
  if (!session.ok()) return error_of(session);
  Value record = Value::object();
  record["authoritySessionId"] = session.value();
  return record;
}

// Revoking a session reaches past the vault authority: the module function is also given the hash
// requests, the media state and the runtime. The row therefore has to name all three services, and
// dropping one there would leave this handler asking for a service its row never declared.
command::Reply facet_vault_authority_revoke_handler(command::Call& call) {
  command::Services& services = call.services();
  auto revoked = ff::facet_vault_authority_revoke(*services.facet_vault_authority(),
                                                  *services.facet_hash_request(), services.facet_media(),
                                                  call.app().runtime(), session_arg(call));
  if (!revoked.ok()) return error_of(revoked);
  // The answer is the bare value rather than a record, so adding a second field later would change
  // the shape callers read.
  return Value(revoked.value());
}

// ---- Observation and hashing ----

command::Reply facet_observe_file_handler(command::Call& call) {
  auto observed = ff::facet_observe_file(*call.services().facet_vault_authority(), session_arg(call),
                                         call.get<std::string>("vaultRelativePath"));
  if (!observed.ok()) return error_of(observed);
  return ff::encode_observation(observed.value());
}

// This variant takes neither a request id nor an expected observation, so facet_cancel_sha256 has
// no id by which to name it. Callers that need to stop a hash use the cancellable command.
command::Reply facet_sha256_file_handler(command::Call& call) {
  auto digest = ff::facet_sha256_file(*call.services().facet_vault_authority(), session_arg(call),
                                      call.get<std::string>("vaultRelativePath"));
  if (!digest.ok()) return error_of(digest);
  return encode_digest(digest.value());
}

// The requestId joins this command to facet_cancel_sha256: both handlers pass it to the same
// facet_hash_request service, so a cancel must carry exactly the id given here. The caller also
// sends the observation it expects of the file, already decoded by the row into a
// FacetFileObservation.
command::Reply facet_sha256_file_cancellable_handler(command::Call& call) {
  command::Services& services = call.services();
  auto hashed = ff::facet_sha256_file_cancellable(
      *services.facet_vault_authority(), *services.facet_hash_request(), call.app().runtime(), session_arg(call),
      call.get<std::string>("vaultRelativePath"), call.get<std::string>("requestId"),
      call.get<ff::FacetFileObservation>("expectedObservation"));
  if (!hashed.ok()) return error_of(hashed);
  Value record = encode_digest(hashed.value().digest);
  // The observation that comes back with the hash is sent along with the digest, so the caller can
  // compare it with the expectedObservation it sent in.
  record["observationAfter"] = ff::encode_observation(hashed.value().observation_after);
  return record;
}

// A cancel is addressed by request id alone. It takes no authority session and never touches the
// vault authority, which is why its row names only the hash request service.
command::Reply facet_cancel_sha256_handler(command::Call& call) {
  auto cancelled =
      ff::facet_cancel_sha256(*call.services().facet_hash_request(), call.get<std::string>("requestId"));
  if (!cancelled.ok()) return error_of(cancelled);
  return Value(cancelled.value());
}

// ---- Commits ----

command::Reply facet_atomic_replace_text_handler(command::Call& call) {
  auto replaced = ff::facet_atomic_replace_text(*call.services().facet_vault_authority(), session_arg(call),
                                                call.get<std::string>("vaultRelativePath"),
                                                call.get<std::string>("utf8Contents"));
  if (!replaced.ok()) return command::reply_error(std::move(replaced).error());
  // A successful replacement has no value to report, so the reply is an explicit null, while the
  // batch command below answers with one record per result.
  return command::reply_null();
}

// Failure has two levels here. An error of the whole call answers as an ordinary command error,
// while errors of single records travel inside a successful reply. A caller must therefore look at
// each answer's ok field: with three results of which the second failed, the reply is an array
// whose ok values are true, false, true.
command::Reply facet_atomic_replace_text_batch_handler(command::Call& call) {
  auto replaced = ff::facet_atomic_replace_text_batch(*call.services().facet_vault_authority(),
                                                      call.app().runtime(), session_arg(call),
                                                      call.get<std::vector<ff::RecordWrite>>("records"));
  if (!replaced.ok()) return error_of(replaced);
  Value answers = Value::array();
  for (const auto& answer : replaced.value()) {
    Value record = Value::object();
    record["ok"] = answer.ok();
    // The error key exists only on failed answers, so its absence goes together with ok being
    // true.
    if (!answer.ok()) record["error"] = answer.error();
    // Answers are appended in the order the module function returned them and carry no path or
    // index of their own, so position is the only thing that tells them apart. Filtering or
    // sorting here would lose that.
    answers.push_back(std::move(record));
  }
  return answers;
}

command::Reply facet_commit_media_exclusive_handler(command::Call& call) {
  // Kept as a reference into the call's arguments because it is needed twice: for the commit
  // itself and again in the reply.
  const std::string& final_path = call.get<std::string>("finalVaultRelativePath");
  auto committed = ff::facet_commit_media_exclusive(*call.services().facet_vault_authority(), session_arg(call),
                                                    call.get<std::string>("stagingVaultRelativePath"), final_path,
                                                    call.get<std::string>("expectedSha256"));
  if (!committed.ok()) return error_of(committed);
  Value record = Value::object();
  record["disposition"] = ff::disposition_text(committed.value());
  // The path in the reply is the caller's own text repeated as it was sent, not a path returned by
  // the commit. What the commit decided is told by the disposition alone.
  record["finalVaultRelativePath"] = final_path;
  return record;
}

// ---- Privacy status ----

command::Reply settings_privacy_index_status_handler(command::Call& call) {
  // The status is gathered across five services, and the row has to list the same five. The token
  // arrives already decoded by decode_token, and the module function receives it together with the
  // embedding maintenance authority.
  command::Services& services = call.services();
  auto status = settings_privacy_index_status::settings_privacy_index_status(
      *services.embedding_maintenance_authority(), *services.search(), *services.embedding(),
      *services.crystal_index(), services.facet_catalog_index(),
      call.get<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityToken>("token"));
  if (!status.ok()) return error_of(status);
  return settings_privacy_index_status::encode_status(status.value());
}

// ---- Catalog ----

namespace fc = facet_catalog_index;

// A template because the catalog functions return different payloads but share one way of failing.
// It reads the error through a const reference and so copies it, unlike error_of, which empties
// its result.
template <typename T>
command::Reply catalog_error(const fc::Result<T>& result) {
  return command::reply_error(result.error());
}

// The application data folder; its absence is the catalog's IO failure.
fc::Result<std::filesystem::path> catalog_app_data(command::Call& call) {
  auto root = command::app_data_root(call.app());
  // The reason app_data_root gives is dropped here. Passing it on would let a text that is not a
  // catalog code reach the callers of the catalog commands.
  if (!root.ok()) return common::err(std::string(fc::catalog_io));
  return std::move(root).value();
}

// The data folder is resolved before the catalog is touched, so a missing folder fails with
// nothing opened. The vault authority is passed next to the catalog state because the session is
// opened under a vault authority session, while later commands such as read_batch, checkpoint and
// compact take a catalog sessionId.
command::Reply facet_catalog_index_open_handler(command::Call& call) {
  auto app_data = catalog_app_data(call);
  if (!app_data.ok()) return catalog_error(app_data);
  command::Services& services = call.services();
  auto opened = fc::facet_catalog_index_open(services.facet_catalog_index(), *services.facet_vault_authority(),
                                             app_data.value(), call.get<std::string>("vaultAuthoritySessionId"),
                                             call.get<std::string>("runtimeEpoch"),
                                             call.get<fc::CatalogAccess>("access"));
  if (!opened.ok()) return catalog_error(opened);
  return fc::encode_open(opened.value());
}

command::Reply facet_catalog_index_read_batch_handler(command::Call& call) {
  // The entries go out in the encoding their byte budget was measured on: a page of 256 is
  // otherwise encoded twice.
  std::vector<Value> encoded;
  // The list named encoded is an output parameter, filled while the batch is read. It belongs to
  // this one batch and has to reach encode_read_batch together with it.
  auto batch = fc::facet_catalog_index_read_batch(call.services().facet_catalog_index(),
                                                  call.get<std::string>("sessionId"),
                                                  call.get<std::string>("cursor"), encoded);
  if (!batch.ok()) return catalog_error(batch);
  // The entry values are moved into the reply, so the list is spent after this line and the batch
  // can be encoded this way only once.
  return fc::encode_read_batch(batch.value(), std::move(encoded));
}

// The cancel works on the completion state alone and never asks for the catalog index. It finds
// its target through the session id under which the scan handler registered its gate. There is no
// error path: whatever the module function returns is the answer.
command::Reply facet_catalog_index_cancel_complete_scan_handler(command::Call& call) {
  return Value(fc::facet_catalog_index_cancel_complete_scan(*call.services().facet_catalog_complete(),
                                                            call.get<std::string>("sessionId")));
}

// An abort gets the completion state as well as the index, because a session may have a complete
// scan registered there under the same session id.
command::Reply facet_catalog_index_abort_handler(command::Call& call) {
  command::Services& services = call.services();
  auto revoked = fc::facet_catalog_index_abort(services.facet_catalog_index(), *services.facet_catalog_complete(),
                                               call.get<std::string>("sessionId"));
  if (!revoked.ok()) return catalog_error(revoked);
  Value record = Value::object();
  record["revoked"] = revoked.value();
  return record;
}

// This command is addressed by a vault authority session and the data folder, not by a catalog
// session id, so it can be called without an open catalog session at hand.
command::Reply facet_catalog_local_state_clear_handler(command::Call& call) {
  auto app_data = catalog_app_data(call);
  if (!app_data.ok()) return catalog_error(app_data);
  command::Services& services = call.services();
  auto cleared = fc::facet_catalog_local_state_clear(services.facet_catalog_index(),
                                                     *services.facet_vault_authority(), app_data.value(),
                                                     call.get<std::string>("vaultAuthoritySessionId"));
  if (!cleared.ok()) return catalog_error(cleared);
  Value record = Value::object();
  record["revokedSessions"] = cleared.value();
  return record;
}

command::Reply facet_catalog_index_checkpoint_handler(command::Call& call) {
  // The operations arrive as raw JSON and are decoded here rather than by the row, so a malformed
  // list is answered with the catalog's own invalid request code. This decoder accepts upsert and
  // observe; a tombstone in the list makes the whole list fail.
  auto operations = fc::decode_checkpoint_operations(call.get<Value>("operations"));
  if (!operations.ok()) return catalog_error(operations);
  auto metrics = fc::facet_catalog_index_checkpoint(call.services().facet_catalog_index(),
                                                    call.get<std::string>("sessionId"), operations.value());
  if (!metrics.ok()) return catalog_error(metrics);
  return fc::encode_metrics(metrics.value());
}

command::Reply facet_catalog_index_complete_scan_cancellable_handler(command::Call& call) {
  command::Services& services = call.services();
  const std::string& session_id = call.get<std::string>("sessionId");
  const std::shared_ptr<fc::FacetCatalogCompleteState>& complete = services.facet_catalog_complete();
  // The gate is registered before the job is handed to the runtime, so a cancel that arrives while
  // the work is still waiting to start can already find it under the session id.
  std::shared_ptr<fc::CompletionGate> gate = complete->register_gate(session_id);
  // The gate and the session id are captured by value, so the job holds its own share of the gate
  // and its own copy of the text, although session_id is a reference out here. Only the catalog
  // state is captured by reference, and it must outlive the job.
  auto job = call.app().runtime().run_blocking([&state = services.facet_catalog_index(), gate, session_id] {
    return fc::complete_scan_cancellable(state, *gate, session_id);
  });
  // This has to come before both error checks below. With an early return above it, a failed job
  // or a failed scan would leave its gate registered for the session. The gate is passed along
  // with the id, so finish knows which registration is ending.
  complete->finish(session_id, gate);
  // The outer result tells whether the job itself ran and the inner one whether the scan
  // succeeded. A job that failed has no scan result to read, so it answers with the catalog's IO
  // code, while a failed scan keeps its own code.
  if (!job.ok()) return command::reply_error(std::string(fc::catalog_io));
  const auto& scanned = job.value();
  if (!scanned.ok()) return catalog_error(scanned);
  Value record = Value::object();
  record["metrics"] = fc::encode_metrics(scanned.value().metrics);
  record["entryCount"] = scanned.value().entry_count;
  return record;
}

command::Reply facet_catalog_index_commit_delta_handler(command::Call& call) {
  auto app_data = catalog_app_data(call);
  if (!app_data.ok()) return catalog_error(app_data);
  // Decoding checks only the shape: the list must consist of upserts and tombstones with all their
  // keys, and an observe is refused. Limits on count and size and the ban on repeated keys belong
  // to validate_delta_operations. As the data folder is looked up first, its failure hides a
  // malformed list.
  auto operations = fc::decode_delta_operations(call.get<Value>("operations"));
  if (!operations.ok()) return catalog_error(operations);
  command::Services& services = call.services();
  auto committed = fc::facet_catalog_index_commit_delta(
      services.facet_catalog_index(), *services.facet_vault_authority(), app_data.value(),
      call.get<std::string>("vaultAuthoritySessionId"), call.get<std::string>("runtimeEpoch"), operations.value());
  if (!committed.ok()) return catalog_error(committed);
  Value record = Value::object();
  record["metrics"] = fc::encode_metrics(committed.value().metrics);
  record["operationCount"] = committed.value().operation_count;
  record["upsertCount"] = committed.value().upsert_count;
  record["tombstoneCount"] = committed.value().tombstone_count;
  return record;
}

// Compaction is addressed by catalog session id alone; unlike a delta commit it is handed neither
// the vault authority nor the data folder.
command::Reply facet_catalog_index_compact_handler(command::Call& call) {
  auto compacted =
      fc::facet_catalog_index_compact(call.services().facet_catalog_index(), call.get<std::string>("sessionId"));
  if (!compacted.ok()) return catalog_error(compacted);
  Value record = Value::object();
  record["compacted"] = compacted.value().compacted;
  record["metrics"] = fc::encode_metrics(compacted.value().metrics);
  record["retainedGenerations"] = compacted.value().retained_generations;
  return record;
}

// The limit is passed on exactly as the row decoded it, zero and very large values included, so
// what such values mean is decided by the module function and not here.
command::Reply facet_catalog_index_collect_garbage_handler(command::Call& call) {
  auto collected = fc::facet_catalog_index_collect_garbage(call.services().facet_catalog_index(),
                                                           call.get<std::string>("sessionId"),
                                                           call.get<std::uint64_t>("maxGenerations"));
  if (!collected.ok()) return catalog_error(collected);
  Value record = Value::object();
  record["removedGenerations"] = collected.value().removed_generations;
  record["retainedGenerations"] = collected.value().retained_generations;
  return record;
}

// A root that cannot be a vault never becomes an authority session.
command::Reply refuse_authority_root(const command::FolderRefusal&) {
  // The reason for the refusal is ignored on purpose of the signature: whatever was wrong with the
  // folder, the caller sees the one authority code, which is also the worker error of the open
  // row.
  return command::reply_error(std::string(ff::authority_invalid));
}

}  // namespace

// Each row has to agree with its handler in three places that the compiler does not compare: the
// parameter names must be the strings passed to call.get, the decoder must produce the type named
// there, and the services must cover those the handler asks for. A rename on one side only shows
// up when the command is called.
void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  using command::Service;
  // These constants bind a type to its decoder in one place. The handler must ask for exactly this
  // type, here FacetFileObservation, since that is what the decoder produces.
  constexpr auto observation_arg = &command::arg::record<ff::FacetFileObservation, &ff::decode_observation>;
  constexpr auto token_arg =
      &command::arg::record<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityToken,
                            &settings_embedding_maintenance::decode_token>;
  // Worker errors answer when a handler escapes by exception, in the media codes.
  constexpr std::string_view io_failed = ff::media_io_failed;

  // Rows that pass the app on or look up its data folder name app_handle, as this one does. Rows
  // that take only the runtime from the app, such as the revoke below, do not.
  registry.add({.name = "facet_vault_authority_open",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("shellSelectedVaultRoot", &refuse_authority_root)},
                .services = {Service::facet_vault_authority, Service::app_handle},
                .handler = &facet_vault_authority_open_handler,
                .worker_error = ff::authority_invalid});
  // An exception here answers with a code of its own for revocation instead of the general IO
  // code, so a caller can tell that the session may not have been revoked cleanly.
  registry.add({.name = "facet_vault_authority_revoke",
                .mode = CommandMode::async,
                .params = {{"authoritySessionId", &command::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority, Service::facet_hash_request, Service::facet_media},
                .handler = &facet_vault_authority_revoke_handler,
                .worker_error = ff::media_revoke_failed});
  registry.add({.name = "facet_observe_file",
                .mode = CommandMode::sync,
                .params = {{"authoritySessionId", &command::arg::string, Required::yes},
                           {"vaultRelativePath", &command::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_observe_file_handler,
                .worker_error = io_failed});
  registry.add({.name = "facet_sha256_file",
                .mode = CommandMode::sync,
                .params = {{"authoritySessionId", &command::arg::string, Required::yes},
                           {"vaultRelativePath", &command::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_sha256_file_handler,
                .worker_error = io_failed});
  // Hashing is an async row while its cancel is a sync one. An exception that escapes here has a
  // separate code for the hash worker, distinct from the errors the handler returns itself.
  registry.add({.name = "facet_sha256_file_cancellable",
                .mode = CommandMode::async,
                .params = {{"authoritySessionId", &command::arg::string, Required::yes},
                           {"vaultRelativePath", &command::arg::string, Required::yes},
                           {"requestId", &command::arg::string, Required::yes},
                           {"expectedObservation", observation_arg, Required::yes}},
                .services = {Service::facet_vault_authority, Service::facet_hash_request},
                .handler = &facet_sha256_file_cancellable_handler,
                .worker_error = ff::media_hash_worker_failed});
  registry.add({.name = "facet_cancel_sha256",
                .mode = CommandMode::sync,
                .params = {{"requestId", &command::arg::string, Required::yes}},
                .services = {Service::facet_hash_request},
                .handler = &facet_cancel_sha256_handler,
                .worker_error = io_failed});
  registry.add({.name = "facet_atomic_replace_text",
                .mode = CommandMode::sync,
                .params = {{"authoritySessionId", &command::arg::string, Required::yes},
                           {"vaultRelativePath", &command::arg::string, Required::yes},
                           {"utf8Contents", &command::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_atomic_replace_text_handler,
                .worker_error = io_failed});
  // The decoder turns the whole records array into the vector type that the batch handler asks
  // for, so the handler deals with typed writes and not with JSON.
  constexpr auto record_writes_arg =
      &command::arg::record<std::vector<ff::RecordWrite>, &ff::decode_record_writes>;
  registry.add({.name = "facet_atomic_replace_text_batch",
                .mode = CommandMode::async,
                .params = {{"authoritySessionId", &command::arg::string, Required::yes},
                           {"records", record_writes_arg, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_atomic_replace_text_batch_handler,
                .worker_error = io_failed});
  registry.add({.name = "facet_commit_media_exclusive",
                .mode = CommandMode::sync,
                .params = {{"authoritySessionId", &command::arg::string, Required::yes},
                           {"stagingVaultRelativePath", &command::arg::string, Required::yes},
                           {"finalVaultRelativePath", &command::arg::string, Required::yes},
                           {"expectedSha256", &command::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_commit_media_exclusive_handler,
                .worker_error = io_failed});
  // The only row written out here without a worker_error, so that field keeps the default of the
  // row type.
  registry.add({.name = "settings_privacy_index_status",
                .mode = CommandMode::sync,
                .params = {{"token", token_arg, Required::yes}},
                .services = {Service::embedding_maintenance_authority, Service::search, Service::embedding,
                             Service::crystal_index, Service::facet_catalog_index},
                .handler = &settings_privacy_index_status_handler});
  // Further media rows are added from their own module into the same registry, so their names must
  // not collide with those registered here.
  facet_media::register_media_commands(registry);
  // The catalog answers only its own bare codes, an escaping handler included.
  constexpr std::string_view catalog_io = fc::catalog_io;
  // The access argument is decoded by the row, unlike the operations lists, which the handlers
  // decode themselves.
  constexpr auto access_arg = &command::arg::record<fc::CatalogAccess, &fc::decode_access>;
  registry.add({.name = "facet_catalog_index_open",
                .mode = CommandMode::sync,
                .params = {{"vaultAuthoritySessionId", &command::arg::string, Required::yes},
                           {"runtimeEpoch", &command::arg::string, Required::yes},
                           {"access", access_arg, Required::yes}},
                .services = {Service::app_handle, Service::facet_catalog_index, Service::facet_vault_authority},
                .handler = &facet_catalog_index_open_handler,
                .worker_error = catalog_io});
  // The cursor is required like the session id, so a caller has to send one for the first page
  // too.
  registry.add({.name = "facet_catalog_index_read_batch",
                .mode = CommandMode::sync,
                .params = {{"sessionId", &command::arg::string, Required::yes},
                           {"cursor", &command::arg::string, Required::yes}},
                .services = {Service::facet_catalog_index},
                .handler = &facet_catalog_index_read_batch_handler,
                .worker_error = catalog_io});
  registry.add({.name = "facet_catalog_index_cancel_complete_scan",
                .mode = CommandMode::sync,
                .params = {{"sessionId", &command::arg::string, Required::yes}},
                .services = {Service::facet_catalog_complete},
                .handler = &facet_catalog_index_cancel_complete_scan_handler,
                .worker_error = catalog_io});
  registry.add({.name = "facet_catalog_index_abort",
                .mode = CommandMode::sync,
                .params = {{"sessionId", &command::arg::string, Required::yes}},
                .services = {Service::facet_catalog_index, Service::facet_catalog_complete},
                .handler = &facet_catalog_index_abort_handler,
                .worker_error = catalog_io});
  registry.add({.name = "facet_catalog_local_state_clear",
                .mode = CommandMode::sync,
                .params = {{"vaultAuthoritySessionId", &command::arg::string, Required::yes}},
                .services = {Service::app_handle, Service::facet_catalog_index, Service::facet_vault_authority},
                .handler = &facet_catalog_local_state_clear_handler,
                .worker_error = catalog_io});
  // The operations are declared as plain JSON so that decode_checkpoint_operations can refuse them
  // in the handler. A typed decoder here would move that refusal out of the handler.
  registry.add({.name = "facet_catalog_index_checkpoint",
                .mode = CommandMode::sync,
                .params = {{"sessionId", &command::arg::string, Required::yes},
                           {"operations", &command::arg::json, Required::yes}},
                .services = {Service::facet_catalog_index},
                .handler = &facet_catalog_index_checkpoint_handler,
                .worker_error = catalog_io});
  // The one catalog row in async mode. It needs both the index, which the scan works on, and the
  // completion state, which holds the gate that the cancel row looks for.
  registry.add({.name = "facet_catalog_index_complete_scan_cancellable",
                .mode = CommandMode::async,
                .params = {{"sessionId", &command::arg::string, Required::yes}},
                .services = {Service::facet_catalog_index, Service::facet_catalog_complete},
                .handler = &facet_catalog_index_complete_scan_cancellable_handler,
                .worker_error = catalog_io});
  // Takes the vault session and epoch where checkpoint takes a catalog session id, and the list
  // goes through a different decoder: tombstones are accepted here, observes there.
  registry.add({.name = "facet_catalog_index_commit_delta",
                .mode = CommandMode::sync,
                .params = {{"vaultAuthoritySessionId", &command::arg::string, Required::yes},
                           {"runtimeEpoch", &command::arg::string, Required::yes},
                           {"operations", &command::arg::json, Required::yes}},
                .services = {Service::app_handle, Service::facet_catalog_index, Service::facet_vault_authority},
                .handler = &facet_catalog_index_commit_delta_handler,
                .worker_error = catalog_io});
  registry.add({.name = "facet_catalog_index_compact",
                .mode = CommandMode::sync,
                .params = {{"sessionId", &command::arg::string, Required::yes}},
                .services = {Service::facet_catalog_index},
                .handler = &facet_catalog_index_compact_handler,
                .worker_error = catalog_io});
  // The limit is decoded as an unsigned 64-bit number, matching the std::uint64_t the handler asks
  // for; changing one without the other breaks the lookup.
  registry.add({.name = "facet_catalog_index_collect_garbage",
                .mode = CommandMode::sync,
                .params = {{"sessionId", &command::arg::string, Required::yes},
                           {"maxGenerations", &command::arg::u64, Required::yes}},
                .services = {Service::facet_catalog_index},
                .handler = &facet_catalog_index_collect_garbage_handler,
                .worker_error = catalog_io});
}

}  // namespace media_commands
