// Rows of the two vault commands the UI calls itself, evidence inspection and the Markdown name
// authority, and of the touch-device scope command that does nothing on the desktop.
//
// The name authority is the one family command without the private-folder precondition: the UI
// names new notes before the private-folder roots of a freshly opened vault are loaded, and a
// note in a private folder blocks its name like any other, so the roots would change nothing.
#include "files/commands.hpp"

#include <string>
#include <utility>

#include "command/command.hpp"
#include "command/registry.hpp"
#include "files/command_support.hpp"
#include "files/vault_references.hpp"

namespace files_commands {

namespace {

using command::CommandMode;
using command::Required;
using command::Service;

constexpr const char* evidence_worker_failed = "Vault evidence worker failed.";
constexpr const char* markdown_name_worker_failed = "Markdown name authority worker failed.";

command::Reply vault_ref_inspect_for_ui_handler(command::Call& call) {
  return run_family_command<vault_capabilities::VaultRefInspectRequest>(
      call, evidence_worker_failed, &vault_capabilities::inspect_vault_ref,
      &vault_capabilities::encode_ref_inspect_response);
}

command::Reply vault_resolve_markdown_name_for_ui_handler(command::Call& call) {
  return run_unfiltered_family_command<vault_capabilities::VaultMarkdownNameRequest>(
      call, markdown_name_worker_failed, &vault_capabilities::resolve_markdown_name,
      &vault_capabilities::encode_markdown_name_response);
}

// Touch-device hosts widen their file-access scope here; the desktop's scope is the shell's.
command::Reply extend_scope_for_path_handler(command::Call&) { return command::reply_null(); }

}  // namespace

void register_reference_commands(command::Registry& registry) {
  registry.add({.name = "extend_scope_for_path",
                .mode = CommandMode::async,
                .params = {{"path", &command::arg::path, Required::yes}},
                .services = {Service::app_handle},
                .handler = &extend_scope_for_path_handler});
  registry.add({.name = "vault_ref_inspect_for_ui",
                .mode = CommandMode::async,
                .params = {{"request",
                            &command::arg::record<vault_capabilities::VaultRefInspectRequest,
                                                  &vault_capabilities::decode_ref_inspect_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {Service::cfp_sanctum},
                .handler = &vault_ref_inspect_for_ui_handler,
                .worker_error = evidence_worker_failed});
  registry.add({.name = "vault_resolve_markdown_name_for_ui",
                .mode = CommandMode::async,
                .params = {{"request",
                            &command::arg::record<vault_capabilities::VaultMarkdownNameRequest,
                                                  &vault_capabilities::decode_markdown_name_request>,
                            Required::yes},
                           family_vault_root()},
                .services = {},
                .handler = &vault_resolve_markdown_name_for_ui_handler,
                .worker_error = markdown_name_worker_failed});
}

}  // namespace files_commands
