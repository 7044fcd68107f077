// The copy's command row.
#include "files/commands.hpp"
#include "files/command_support.hpp"

#include <string>

#include "command/command.hpp"
#include "command/registry.hpp"
#include "files/vault_copying.hpp"

namespace files_commands {

namespace {

constexpr const char* copy_worker_failed = "Vault copy worker failed.";

command::Reply vault_copy_for_ai_handler(command::Call& call) {
  // The copy shares a folder's per-file work with helpers on the same blocking pool it runs on.
  common::Runtime* const helpers = &call.app().runtime();
  // Captures the pointer by value: the runner copies this closure into the pool job, so it should
  // not refer to the handler's locals. The pointer is the address of a reference and therefore not
  // null; `SharedItems` starts no helpers when given a null runtime.
  const auto copy_entry = [helpers](const vault_capabilities::VaultCopyRequest& request,
                                    const std::string& vault_path, const sanctum::SanctumPathFilter& filter) {
    // The runner supplies three arguments; the wrapper adds the empty fourth one and the runtime,
    // which the runner does not pass on.
    return vault_capabilities::copy_vault_entry(request, vault_path, filter, {}, helpers);
  };
  return run_family_command<vault_capabilities::VaultCopyRequest>(call, copy_worker_failed, copy_entry,
                                                                  &vault_capabilities::encode_copy_response);
}

}  // namespace

void register_copy_commands(command::Registry& registry) {
  // Needs `cfp_sanctum` because the handler goes through the filtered runner, which rejects before
  // the copy job starts when no filter is available.
  registry.add(
      {.name = "vault_copy_for_ai",
       .mode = command::CommandMode::async,
       .params =
           {{"request",
             &command::arg::record<vault_capabilities::VaultCopyRequest, &vault_capabilities::decode_copy_request>,
             command::Required::yes},
            family_vault_root()},
       .services = {command::Service::cfp_sanctum},
       .handler = &vault_copy_for_ai_handler,
       .worker_error = copy_worker_failed});
}

}  // namespace files_commands
