// The rows of the media foundation (authority sessions, observation, hashing, commits) and the
// privacy status of the device-local stores. Handlers take the decoded arguments, call the
// module function of the same name and encode its answer.
#include "media/commands.hpp"

#include <string>
#include <utility>

#include "command/app_handle.hpp"
#include "command/command.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "embeddings/settings_embedding_maintenance.hpp"
#include "media/facet_foundation.hpp"
#include "media/facet_media.hpp"
#include "media/facet_media_commands.hpp"
#include "media/settings_privacy_index_status.hpp"

namespace media_commands {
namespace {

namespace ff = facet_foundation;
using common::json::Value;

template <typename T>
app::Reply error_of(common::Result<T, std::string>& result) {
  return app::reply_error(std::move(result).error());
}

Value encode_digest(const ff::Sha256Digest& digest) {
  Value record = Value::object();
  record["sha256"] = digest.hex;
  record["byteLength"] = digest.byte_length;
  return record;
}

const std::string& session_arg(app::Call& call) { return call.get<std::string>("authoritySessionId"); }

// ---- Sessions ----

app::Reply facet_vault_authority_open_handler(app::Call& call) {
  auto session = ff::facet_vault_authority_open(*call.services().facet_vault_authority(), call.app(),
                                                call.get<std::string>("shellSelectedVaultRoot"));
  if (!session.ok()) return error_of(session);
  Value record = Value::object();
  record["authoritySessionId"] = session.value();
  return record;
}

app::Reply facet_vault_authority_revoke_handler(app::Call& call) {
  app::Services& services = call.services();
  auto revoked = ff::facet_vault_authority_revoke(*services.facet_vault_authority(), *services.facet_hash_request(),
                                                  services.facet_media(), call.app().runtime(), session_arg(call));
  if (!revoked.ok()) return error_of(revoked);
  return Value(revoked.value());
}

// ---- Observation and hashing ----

app::Reply facet_observe_file_handler(app::Call& call) {
  auto observed = ff::facet_observe_file(*call.services().facet_vault_authority(), session_arg(call),
                                         call.get<std::string>("vaultRelativePath"));
  if (!observed.ok()) return error_of(observed);
  return ff::encode_observation(observed.value());
}

app::Reply facet_sha256_file_handler(app::Call& call) {
  auto digest = ff::facet_sha256_file(*call.services().facet_vault_authority(), session_arg(call),
                                      call.get<std::string>("vaultRelativePath"));
  if (!digest.ok()) return error_of(digest);
  return encode_digest(digest.value());
}

app::Reply facet_sha256_file_cancellable_handler(app::Call& call) {
  app::Services& services = call.services();
  auto hashed = ff::facet_sha256_file_cancellable(
      *services.facet_vault_authority(), *services.facet_hash_request(), call.app().runtime(), session_arg(call),
      call.get<std::string>("vaultRelativePath"), call.get<std::string>("requestId"),
      call.get<ff::FacetFileObservation>("expectedObservation"));
  if (!hashed.ok()) return error_of(hashed);
  Value record = encode_digest(hashed.value().digest);
  record["observationAfter"] = ff::encode_observation(hashed.value().observation_after);
  return record;
}

app::Reply facet_cancel_sha256_handler(app::Call& call) {
  auto cancelled = ff::facet_cancel_sha256(*call.services().facet_hash_request(), call.get<std::string>("requestId"));
  if (!cancelled.ok()) return error_of(cancelled);
  return Value(cancelled.value());
}

// ---- Commits ----

app::Reply facet_atomic_replace_text_handler(app::Call& call) {
  auto replaced = ff::facet_atomic_replace_text(*call.services().facet_vault_authority(), session_arg(call),
                                                call.get<std::string>("vaultRelativePath"),
                                                call.get<std::string>("utf8Contents"));
  if (!replaced.ok()) return app::reply_error(std::move(replaced).error());
  return app::reply_null();
}

app::Reply facet_commit_media_exclusive_handler(app::Call& call) {
  const std::string& final_path = call.get<std::string>("finalVaultRelativePath");
  auto committed = ff::facet_commit_media_exclusive(*call.services().facet_vault_authority(), session_arg(call),
                                                    call.get<std::string>("stagingVaultRelativePath"), final_path,
                                                    call.get<std::string>("expectedSha256"));
  if (!committed.ok()) return error_of(committed);
  Value record = Value::object();
  record["disposition"] = ff::disposition_text(committed.value());
  record["finalVaultRelativePath"] = final_path;
  return record;
}

// ---- Privacy status ----

app::Reply settings_privacy_index_status_handler(app::Call& call) {
  app::Services& services = call.services();
  auto status = settings_privacy_index_status::settings_privacy_index_status(
      *services.embedding_maintenance_authority(), *services.search(), *services.embedding(),
      *services.crystal_index(), services.facet_catalog_index(),
      call.get<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityToken>("token"));
  if (!status.ok()) return error_of(status);
  return settings_privacy_index_status::encode_status(status.value());
}

}  // namespace

void register_commands(app::Registry& registry) {
  using app::CommandMode;
  using app::Required;
  using app::Service;
  constexpr auto observation_arg = &app::arg::record<ff::FacetFileObservation, &ff::decode_observation>;
  constexpr auto token_arg = &app::arg::record<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityToken,
                                               &settings_embedding_maintenance::decode_token>;
  // Worker errors answer when a handler escapes by exception, in the media codes.
  constexpr std::string_view io_failed = ff::media_io_failed;

  registry.add({.name = "facet_vault_authority_open",
                .mode = CommandMode::async,
                .params = {{"shellSelectedVaultRoot", &app::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority, Service::app_handle},
                .handler = &facet_vault_authority_open_handler,
                .worker_error = ff::authority_invalid});
  registry.add({.name = "facet_vault_authority_revoke",
                .mode = CommandMode::async,
                .params = {{"authoritySessionId", &app::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority, Service::facet_hash_request, Service::facet_media},
                .handler = &facet_vault_authority_revoke_handler,
                .worker_error = ff::media_revoke_failed});
  registry.add({.name = "facet_observe_file",
                .mode = CommandMode::sync,
                .params = {{"authoritySessionId", &app::arg::string, Required::yes},
                           {"vaultRelativePath", &app::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_observe_file_handler,
                .worker_error = io_failed});
  registry.add({.name = "facet_sha256_file",
                .mode = CommandMode::sync,
                .params = {{"authoritySessionId", &app::arg::string, Required::yes},
                           {"vaultRelativePath", &app::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_sha256_file_handler,
                .worker_error = io_failed});
  registry.add({.name = "facet_sha256_file_cancellable",
                .mode = CommandMode::async,
                .params = {{"authoritySessionId", &app::arg::string, Required::yes},
                           {"vaultRelativePath", &app::arg::string, Required::yes},
                           {"requestId", &app::arg::string, Required::yes},
                           {"expectedObservation", observation_arg, Required::yes}},
                .services = {Service::facet_vault_authority, Service::facet_hash_request},
                .handler = &facet_sha256_file_cancellable_handler,
                .worker_error = ff::media_hash_worker_failed});
  registry.add({.name = "facet_cancel_sha256",
                .mode = CommandMode::sync,
                .params = {{"requestId", &app::arg::string, Required::yes}},
                .services = {Service::facet_hash_request},
                .handler = &facet_cancel_sha256_handler,
                .worker_error = io_failed});
  registry.add({.name = "facet_atomic_replace_text",
                .mode = CommandMode::sync,
                .params = {{"authoritySessionId", &app::arg::string, Required::yes},
                           {"vaultRelativePath", &app::arg::string, Required::yes},
                           {"utf8Contents", &app::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_atomic_replace_text_handler,
                .worker_error = io_failed});
  registry.add({.name = "facet_commit_media_exclusive",
                .mode = CommandMode::sync,
                .params = {{"authoritySessionId", &app::arg::string, Required::yes},
                           {"stagingVaultRelativePath", &app::arg::string, Required::yes},
                           {"finalVaultRelativePath", &app::arg::string, Required::yes},
                           {"expectedSha256", &app::arg::string, Required::yes}},
                .services = {Service::facet_vault_authority},
                .handler = &facet_commit_media_exclusive_handler,
                .worker_error = io_failed});
  registry.add({.name = "settings_privacy_index_status",
                .mode = CommandMode::sync,
                .params = {{"token", token_arg, Required::yes}},
                .services = {Service::embedding_maintenance_authority, Service::search, Service::embedding,
                             Service::crystal_index, Service::facet_catalog_index},
                .handler = &settings_privacy_index_status_handler});
  facet_media::register_media_commands(registry);
}

}  // namespace media_commands
