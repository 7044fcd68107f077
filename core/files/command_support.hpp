// The shape every vault file operation command shares: the private-folder precondition, one
// blocking job per call, and the error record as the rejection.
//
// The filter is copied out of `CfpSanctumState` before the job starts so that no operation ever
// holds the service's lock; the service's own refusal text is replaced by the module's sentence
// because the UI matches on that one.
#pragma once

#include <string>
#include <utility>

#include "command/app_handle.hpp"
#include "command/command.hpp"
#include "command/services.hpp"
#include "common/runtime.hpp"
#include "files/vault_capabilities.hpp"
#include "vault/sanctum.hpp"

namespace files_commands {

inline command::Reply reject(const vault_capabilities::VaultCapabilityError& error) {
  return command::reply_error_record(vault_capabilities::encode_error(error));
}

inline constexpr const char* registry_not_ready = "Private-folder registry is not ready for the active Vault.";

// A vault root the dispatcher refused, as the module's error record.
inline command::Reply refuse_vault_root(const command::FolderRefusal& refusal) {
  const command::CapabilityRefusal words = command::capability_refusal(refusal);
  return reject(
      vault_capabilities::VaultCapabilityError{std::string(words.error_code), std::string(words.message)});
}

// The `vaultPath` argument of every command of the family.
inline command::Param family_vault_root() { return command::vault_root_param("vaultPath", &refuse_vault_root); }

// The tail both runners share: the job's own failure becomes `worker_failed`, the operation's
// refusal its error record, and an answer is encoded.
template <typename Job, typename Encode>
command::Reply reply_family_job(Job& job, const char* worker_failed, Encode encode) {
  using vault_capabilities::VaultCapabilityError;
  if (!job.ok()) return reject(VaultCapabilityError::adapter(worker_failed));
  auto& outcome = job.value();
  if (!outcome.ok()) return reject(outcome.error());
  return encode(outcome.value());
}

// Runs `operation(request, vault_path, filter)` on the blocking pool and encodes its answer.
template <typename Request, typename Operation, typename Encode>
command::Reply run_family_command(command::Call& call, const char* worker_failed, Operation operation,
                                  Encode encode) {
  using vault_capabilities::VaultCapabilityError;
  const auto& vault_path = call.get<std::string>("vaultPath");
  auto filter = call.services().cfp_sanctum().filter_for_vault(vault_path);
  if (!filter.ok()) return reject(VaultCapabilityError::sovereign(registry_not_ready));
  auto job = call.app().runtime().run_blocking([request = call.get<Request>("request"), vault_path,
                                                filter = std::move(filter).value(),
                                                operation] { return operation(request, vault_path, filter); });
  return reply_family_job(job, worker_failed, encode);
}

// `run_family_command` without the private-folder filter, for the one command that must work
// before the private-folder roots are loaded: runs `operation(request, vault_path)`.
template <typename Request, typename Operation, typename Encode>
command::Reply run_unfiltered_family_command(command::Call& call, const char* worker_failed, Operation operation,
                                             Encode encode) {
  auto job = call.app().runtime().run_blocking([request = call.get<Request>("request"),
                                                vault_path = call.get<std::string>("vaultPath"),
                                                operation] { return operation(request, vault_path); });
  return reply_family_job(job, worker_failed, encode);
}

}  // namespace files_commands
