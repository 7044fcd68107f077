// Rows of listing, reading and whole-file writing, the editor's save among them; the other
// operations register theirs from their own files, all through `register_commands`.
//
// The editor's save needs no private-folder roots: the user's editor writes into private folders
// like anywhere else in the vault, and it must keep saving while a freshly opened vault's roots are
// still loading.
#include "files/commands.hpp"
#include "files/command_support.hpp"

#include <string>

#include "command/command.hpp"
#include "command/registry.hpp"
#include "files/vault_capabilities.hpp"
#include "files/vault_document_saving.hpp"

namespace files_commands {

namespace {

using command::CommandMode;
using command::Required;
using command::Service;

// Each of these sentences is used twice: the handler passes it to its runner, which rejects with
// it when the pool job itself fails, and the row hands it to the registry as `worker_error`.
// Sharing the constant keeps both wordings the same.
constexpr const char* list_worker_failed = "Vault listing worker failed.";
constexpr const char* read_worker_failed = "Vault read worker failed.";
constexpr const char* write_worker_failed = "Vault write worker failed.";
constexpr const char* document_save_worker_failed = "Document save worker failed.";

// Failures are told apart on the way back. A filter that cannot be had rejects with
// `registry_not_ready` and no job is started; a failed job rejects with `list_worker_failed`; a
// refusal from `list_vault` goes out as its own error record. The encoder sees only a successful
// answer.
command::Reply vault_list_for_ai_handler(command::Call& call) {
  // The request type is spelled out because it appears only in the runner's body, where deduction
  // cannot find it; the operation and encoder types are deduced.
  return run_family_command<vault_capabilities::VaultListRequest>(
      call, list_worker_failed, &vault_capabilities::list_vault, &vault_capabilities::encode_list_response);
}

command::Reply vault_read_for_ai_handler(command::Call& call) {
  return run_family_command<vault_capabilities::VaultReadRequest>(
      call, read_worker_failed, &vault_capabilities::read_vault_text, &vault_capabilities::encode_read_response);
}

command::Reply vault_write_for_ai_handler(command::Call& call) {
  return run_family_command<vault_capabilities::VaultWriteRequest>(call, write_worker_failed,
                                                                   &vault_capabilities::write_vault_text,
                                                                   &vault_capabilities::encode_write_response);
}

// No filter is fetched, so this path has no `registry_not_ready` rejection; a failed job or a
// refusal by `save_document_text` can still reject the save.
command::Reply vault_save_document_for_ui_handler(command::Call& call) {
  return run_unfiltered_family_command<vault_capabilities::VaultDocumentSaveRequest>(
      call, document_save_worker_failed,
      [](const vault_capabilities::VaultDocumentSaveRequest& request, const std::string& vault_path) {
        return vault_capabilities::save_document_text(request, vault_path);
      },
      &vault_capabilities::encode_document_save_response);
}

}  // namespace

// Entry point for the whole table: four rows here, then 2 + 3 + 1 + 3 from the calls at the end,
// 13 in total. A new family needs its own call here, since the family functions do not call one
// another.
void register_commands(command::Registry& registry) {
  // The parameter names are a contract with the runners, which read `request` and `vaultPath` by
  // those strings. The type named in `arg::record` has to match the handler's template argument,
  // because the runner asks the call for that type.
  registry.add(
      {.name = "vault_list_for_ai",
       .mode = CommandMode::async,
       .params =
           {{"request",
             &command::arg::record<vault_capabilities::VaultListRequest, &vault_capabilities::decode_list_request>,
             Required::yes},
            family_vault_root()},
       .services = {Service::cfp_sanctum},
       .handler = &vault_list_for_ai_handler,
       .worker_error = list_worker_failed});
  registry.add(
      {.name = "vault_read_for_ai",
       .mode = CommandMode::async,
       .params =
           {{"request",
             &command::arg::record<vault_capabilities::VaultReadRequest, &vault_capabilities::decode_read_request>,
             Required::yes},
            family_vault_root()},
       .services = {Service::cfp_sanctum},
       .handler = &vault_read_for_ai_handler,
       .worker_error = read_worker_failed});
  registry.add({.name = "vault_write_for_ai",
                .mode = CommandMode::async,
                .params = {{"request",
                            &command::arg::record<vault_capabilities::VaultWriteRequest,
                                                  &vault_capabilities::decode_write_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {Service::cfp_sanctum},
                .handler = &vault_write_for_ai_handler,
                .worker_error = write_worker_failed});
  // The empty services match the unfiltered runner, which never touches `cfp_sanctum`. Switching
  // the handler to `run_family_command` would mean listing that service here, as the other three
  // rows do.
  registry.add({.name = "vault_save_document_for_ui",
                .mode = CommandMode::async,
                .params = {{"request",
                            &command::arg::record<vault_capabilities::VaultDocumentSaveRequest,
                                                  &vault_capabilities::decode_document_save_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {},
                .handler = &vault_save_document_for_ui_handler,
                .worker_error = document_save_worker_failed});
  register_text_edit_commands(registry);
  register_reference_commands(registry);
  register_copy_commands(registry);
  register_structure_commands(registry);
}

}  // namespace files_commands
