// Handlers of the vault file operations: the private-folder precondition, one blocking job per
// call, and the error record as the rejection.
//
// The filter is copied out of `CfpSanctumState` before the job starts so that no operation ever
// holds the service's lock; the service's own refusal text is replaced by the module's sentence
// because the UI matches on that one.
#include "files/commands.hpp"

#include <string>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "app/registry.hpp"
#include "app/services.hpp"
#include "cfp/sanctum.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "files/vault_capabilities.hpp"

namespace files_commands {

namespace {

using app::CommandMode;
using app::Required;
using app::Service;
using vault_capabilities::VaultCapabilityError;

constexpr const char* list_worker_failed = "Vault listing worker failed.";
constexpr const char* read_worker_failed = "Vault read worker failed.";
constexpr const char* write_worker_failed = "Vault write worker failed.";

app::Reply reject(const VaultCapabilityError& error) {
  return app::reply_error_record(vault_capabilities::encode_error(error));
}

// Runs `operation(request, vault_path, filter)` on the blocking pool and encodes its answer.
template <typename Request, typename Operation, typename Encode>
app::Reply run_family_command(app::Call& call, const char* worker_failed, Operation operation, Encode encode) {
  const auto& vault_path = call.get<std::string>("vaultPath");
  auto filter = call.services().cfp_sanctum().filter_for_vault(vault_path);
  if (!filter.ok()) {
    return reject(VaultCapabilityError::sovereign("Private-folder registry is not ready for the active Vault."));
  }
  auto job = call.app().runtime().run_blocking(
      [request = call.get<Request>("request"), vault_path, filter = std::move(filter).value(), operation] {
        return operation(request, vault_path, filter);
      });
  if (!job.ok()) return reject(VaultCapabilityError::adapter(worker_failed));
  auto& outcome = job.value();
  if (!outcome.ok()) return reject(outcome.error());
  return encode(outcome.value());
}

app::Reply vault_list_for_ai_handler(app::Call& call) {
  return run_family_command<vault_capabilities::VaultListRequest>(
      call, list_worker_failed, &vault_capabilities::list_vault, &vault_capabilities::encode_list_response);
}

app::Reply vault_read_for_ai_handler(app::Call& call) {
  return run_family_command<vault_capabilities::VaultReadRequest>(
      call, read_worker_failed, &vault_capabilities::read_vault_text, &vault_capabilities::encode_read_response);
}

app::Reply vault_write_for_ai_handler(app::Call& call) {
  return run_family_command<vault_capabilities::VaultWriteRequest>(
      call, write_worker_failed, &vault_capabilities::write_vault_text, &vault_capabilities::encode_write_response);
}

}  // namespace

void register_commands(app::Registry& registry) {
  registry.add({.name = "vault_list_for_ai",
                .mode = CommandMode::async,
                .params = {{"request",
                            &app::arg::record<vault_capabilities::VaultListRequest, &vault_capabilities::decode_list_request>,
                            Required::yes},
                           {"vaultPath", &app::arg::string, Required::yes}},
                .services = {Service::cfp_sanctum},
                .handler = &vault_list_for_ai_handler,
                .worker_error = list_worker_failed});
  registry.add({.name = "vault_read_for_ai",
                .mode = CommandMode::async,
                .params = {{"request",
                            &app::arg::record<vault_capabilities::VaultReadRequest, &vault_capabilities::decode_read_request>,
                            Required::yes},
                           {"vaultPath", &app::arg::string, Required::yes}},
                .services = {Service::cfp_sanctum},
                .handler = &vault_read_for_ai_handler,
                .worker_error = read_worker_failed});
  registry.add({.name = "vault_write_for_ai",
                .mode = CommandMode::async,
                .params = {{"request",
                            &app::arg::record<vault_capabilities::VaultWriteRequest, &vault_capabilities::decode_write_request>,
                            Required::yes},
                           {"vaultPath", &app::arg::string, Required::yes}},
                .services = {Service::cfp_sanctum},
                .handler = &vault_write_for_ai_handler,
                .worker_error = write_worker_failed});
}

}  // namespace files_commands
