// Rows of append and patch, the assistant's partial edits of a text file.
#include "files/commands.hpp"
#include "files/command_support.hpp"

#include "command/command.hpp"
#include "command/registry.hpp"
#include "files/vault_text_edits.hpp"

namespace files_commands {

namespace {

using command::CommandMode;
using command::Required;
using command::Service;

constexpr const char* append_worker_failed = "Vault append worker failed.";
constexpr const char* patch_worker_failed = "Vault patch worker failed.";

// `append_vault_text` runs on the blocking pool with the job's own copies of the request and vault
// path, because the closure captures them by value; it does not read from `call`.
command::Reply vault_append_for_ai_handler(command::Call& call) {
  return run_family_command<vault_capabilities::VaultAppendRequest>(call, append_worker_failed,
                                                                    &vault_capabilities::append_vault_text,
                                                                    &vault_capabilities::encode_append_response);
}

// A refused patch is not a worker failure: the job is then `ok()` while the outcome inside it is
// not, and the outcome's error is what goes back. The runner uses `patch_worker_failed` only when
// the job itself is not `ok()`.
command::Reply vault_patch_for_ai_handler(command::Call& call) {
  return run_family_command<vault_capabilities::VaultPatchRequest>(call, patch_worker_failed,
                                                                   &vault_capabilities::patch_vault_text,
                                                                   &vault_capabilities::encode_patch_response);
}

}  // namespace

// Called by `register_commands` before the other family functions; a further row added here needs
// no change there.
void register_text_edit_commands(command::Registry& registry) {
  // Designated initializers have to follow the member order of the row type, so keep name, mode,
  // params, services, handler and worker_error in this sequence.
  registry.add({.name = "vault_append_for_ai",
                .mode = CommandMode::async,
                .params = {{"request",
                            &command::arg::record<vault_capabilities::VaultAppendRequest,
                                                  &vault_capabilities::decode_append_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {Service::cfp_sanctum},
                .handler = &vault_append_for_ai_handler,
                .worker_error = append_worker_failed});
  registry.add({.name = "vault_patch_for_ai",
                .mode = CommandMode::async,
                .params = {{"request",
                            &command::arg::record<vault_capabilities::VaultPatchRequest,
                                                  &vault_capabilities::decode_patch_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {Service::cfp_sanctum},
                .handler = &vault_patch_for_ai_handler,
                .worker_error = patch_worker_failed});
}

}  // namespace files_commands
