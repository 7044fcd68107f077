// Rows of the operations that change the vault's tree in place: move, rename and folder creation.
#include "files/commands.hpp"
#include "files/command_support.hpp"

#include <string>

#include "command/command.hpp"
#include "command/registry.hpp"
#include "files/vault_moving.hpp"
#include "files/vault_renaming.hpp"

namespace files_commands {

namespace {

using command::CommandMode;
using command::Required;
using command::Service;
namespace vc = vault_capabilities;

// These are sent by the runner only when the pool job fails to deliver an outcome; a refused move,
// rename or creation carries the operation's own error instead.
constexpr const char* move_worker_failed = "Vault move worker failed.";
constexpr const char* rename_worker_failed = "Vault rename worker failed.";
constexpr const char* create_folder_worker_failed = "Vault folder creation worker failed.";

command::Reply vault_move_for_ai_handler(command::Call& call) {
  return run_family_command<vc::VaultMoveRequest>(
      call, move_worker_failed,
      [](const auto& request, const auto& vault_path, const auto& filter) {
        // The wrapper settles the call at three arguments. A function pointer carries no default
        // arguments, so passing `move_vault_entry` by address would fit only if its full parameter
        // list were these three.
        return vc::move_vault_entry(request, vault_path, filter);
      },
      &vc::encode_move_response);
}

command::Reply vault_rename_for_ai_handler(command::Call& call) {
  return run_family_command<vc::VaultRenameRequest>(
      call, rename_worker_failed,
      [](const auto& request, const auto& vault_path, const auto& filter) {
        // The job's result type is deduced from this call, and the shared tail needs `ok()`,
        // `error()` and `value()` on it; the value is then what `encode_rename_response` receives.
        return vc::rename_vault_entry(request, vault_path, filter);
      },
      &vc::encode_rename_response);
}

command::Reply vault_create_folder_for_ai_handler(command::Call& call) {
  // Passed by address, so `create_vault_folder` must stay callable with just request, vault path
  // and filter. An added parameter, even a defaulted one, or an overload would stop this from
  // compiling and call for a lambda like the two above.
  return run_family_command<vc::VaultCreateFolderRequest>(
      call, create_folder_worker_failed, &vc::create_vault_folder, &vc::encode_create_folder_response);
}

}  // namespace

void register_structure_commands(command::Registry& registry) {
  // `family_vault_root` also fixes how a refused vault root is reported: through
  // `refuse_vault_root`, in the same error record shape as a refusal from the move itself.
  registry.add({.name = "vault_move_for_ai",
                .mode = CommandMode::async,
                .params = {{"request", &command::arg::record<vc::VaultMoveRequest, &vc::decode_move_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {Service::cfp_sanctum},
                .handler = &vault_move_for_ai_handler,
                .worker_error = move_worker_failed});
  registry.add({.name = "vault_rename_for_ai",
                .mode = CommandMode::async,
                .params = {{"request", &command::arg::record<vc::VaultRenameRequest, &vc::decode_rename_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {Service::cfp_sanctum},
                .handler = &vault_rename_for_ai_handler,
                .worker_error = rename_worker_failed});
  registry.add({.name = "vault_create_folder_for_ai",
                .mode = CommandMode::async,
                .params = {{"request",
                            &command::arg::record<vc::VaultCreateFolderRequest, &vc::decode_create_folder_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {Service::cfp_sanctum},
                .handler = &vault_create_folder_for_ai_handler,
                .worker_error = create_folder_worker_failed});
}

}  // namespace files_commands
