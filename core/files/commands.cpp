// Rows of listing, reading and whole-file writing; the other operations register theirs from
// their own files, all through `register_commands`.
#include "files/commands.hpp"
#include "files/command_support.hpp"

#include <string>

#include "command/command.hpp"
#include "command/registry.hpp"
#include "files/vault_capabilities.hpp"

namespace files_commands {

namespace {

using app::CommandMode;
using app::Required;
using app::Service;

constexpr const char* list_worker_failed = "Vault listing worker failed.";
constexpr const char* read_worker_failed = "Vault read worker failed.";
constexpr const char* write_worker_failed = "Vault write worker failed.";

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
  register_text_edit_commands(registry);
  register_reference_commands(registry);
  register_copy_commands(registry);
  register_structure_commands(registry);
}

}  // namespace files_commands
