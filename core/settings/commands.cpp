// The eleven command rows of settings maintenance and personas, and their thin handlers: typed
// arguments in, the module function, the answer encoded.
//
// The maintenance commands are synchronous and take the calling window, since only the main
// window's runtime may own the journal. The persona and claim commands are asynchronous and do
// all their file work as one job on the blocking pool; a job that cannot run or ends abnormally
// answers the subsystem's I/O code rather than a message the UI does not know.
#include "settings/commands.hpp"

#include <utility>

#include "command/app_handle.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "settings/settings_maintenance.hpp"
#include "settings/settings_persona_resources.hpp"

namespace settings_commands {
namespace {

namespace maintenance = settings_maintenance;
namespace persona = settings_persona_resources;
using common::json::Value;

// Gives the envelope decoder the function shape that `command::arg::record` takes as a template
// argument. It settles the shape of the record alone; the journal's rules are applied later, when
// the commit runs `validate_envelope` and `validate_transition`.
common::Result<maintenance::MaintenanceReceiptEnvelope, std::string> decode_envelope_argument(const Value& value) {
  return maintenance::decode_envelope(value);
}

// --- Maintenance journal --------------------------------------------------------------------

command::Reply settings_maintenance_acquire_owner_handler(command::Call& call) {
  // The data root is handed over as a Result, not unwrapped here. The service looks at it only
  // when it has no owner yet, so a window that already owns the journal can acquire again even if
  // the root cannot be found.
  auto answer = maintenance::settings_maintenance_acquire_owner(
      call.services().settings_maintenance(), call.caller().window_label, call.get<std::string>("runtimeEpoch"),
      command::app_data_root(call.app()));
  if (!answer.ok()) return command::reply_error(std::move(answer).error());
  return maintenance::encode_owner_response(answer.value());
}

// Needs no data root, because the service remembered the journal's directory when ownership was
// acquired. The answer has the same form as that of the acquire command.
command::Reply settings_maintenance_read_receipts_handler(command::Call& call) {
  auto answer = maintenance::settings_maintenance_read_receipts(
      call.services().settings_maintenance(), call.caller().window_label, call.get<std::string>("runtimeEpoch"));
  if (!answer.ok()) return command::reply_error(std::move(answer).error());
  return maintenance::encode_owner_response(answer.value());
}

// The arguments are already decoded when this runs, so a malformed envelope does not reach the
// service. The answer is the bare envelope as read back from disk after the write, without the
// owner wrapper that the acquire and read commands use.
command::Reply settings_maintenance_commit_receipts_handler(command::Call& call) {
  auto answer = maintenance::settings_maintenance_commit_receipts(
      call.services().settings_maintenance(), call.caller().window_label, call.get<std::string>("runtimeEpoch"),
      call.get<std::uint64_t>("baseRevision"), call.get<maintenance::MaintenanceReceiptEnvelope>("envelope"));
  if (!answer.ok()) return command::reply_error(std::move(answer).error());
  return maintenance::encode_envelope(answer.value());
}

command::Reply settings_maintenance_release_owner_handler(command::Call& call) {
  auto answer = maintenance::settings_maintenance_release_owner(
      call.services().settings_maintenance(), call.caller().window_label, call.get<std::string>("runtimeEpoch"));
  if (!answer.ok()) return command::reply_error(std::move(answer).error());
  // Success carries no data of its own, so the reply is the fixed object {"ok": true}.
  Value ok = Value::object();
  ok["ok"] = true;
  return ok;
}

// --- Personas -------------------------------------------------------------------------------

// Runs `operation` (target → Result) on the blocking pool and encodes its value with `encode`.
template <typename Operation, typename Encode>
command::Reply run_persona_job(command::Call& call, Operation operation, Encode encode) {
  // The root is resolved before the job is queued, and its own error text is replaced by the
  // subsystem's code, so the UI gets a code it knows.
  auto root = command::app_data_root(call.app());
  if (!root.ok()) return command::reply_error(persona::resource_io_failed);
  persona::PersonaTarget target{call.get<std::string>("vaultPath"), call.get<std::string>("expectedVaultId"),
                                root.value()};
  // The closure takes ownership of the target and the operation, so nothing it uses on the pool
  // thread points into this call's locals. An operation must likewise capture its name and content
  // by value.
  auto job = call.app().runtime().run_blocking(
      [target = std::move(target), operation = std::move(operation)] { return operation(target); });
  // There are two layers of failure. `job` tells whether the work ran to its end; the value inside
  // it is the operation's own Result, whose code is passed on unchanged below.
  if (!job.ok()) return command::reply_error(persona::resource_io_failed);
  auto& answer = job.value();
  if (!answer.ok()) return command::reply_error(std::move(answer).error());
  // The encoder gets the whole Result instead of its value, so that operations returning
  // `Result<void>` fit the same template. It runs after the error check and may therefore call
  // `value()` freely.
  return encode(answer);
}

// Encoder for operations that return nothing on success: the reply is JSON null. Callers must
// spell out the template argument, since a bare template name gives `run_persona_job` no type to
// deduce.
template <typename Answer>
Value encode_null(const Answer&) {
  return Value(nullptr);
}

// A name or content that breaks the rules is answered before the identity step, which may
// create the vault's identity file: bad input changes nothing.
common::Result<void, persona::Code> check_name(const std::string& name) {
  // Drops whatever `validate_name` returns on success and keeps its code on failure, so each
  // handler that takes a name can test it in one line.
  auto valid = persona::validate_name(name);
  if (!valid.ok()) return common::err(std::move(valid).error());
  return {};
}

// Takes no name, so it goes straight to the job. The names are sent in the order in which the
// module returns them.
command::Reply settings_persona_list_handler(command::Call& call) {
  return run_persona_job(
      call, [](const persona::PersonaTarget& target) { return persona::settings_persona_list(target); },
      [](const auto& answer) {
        Value names = Value::array();
        for (const std::string& name : answer.value()) names.push_back(name);
        return names;
      });
}

// The name is checked on the calling side, before any job is queued; a bad one costs no pool work.
// The lambda then holds its own copy of the name.
command::Reply settings_persona_read_handler(command::Call& call) {
  const std::string name = call.get<std::string>("name");
  if (auto valid = check_name(name); !valid.ok()) return command::reply_error(valid.error());
  return run_persona_job(
      call, [name](const persona::PersonaTarget& target) { return persona::settings_persona_read(target, name); },
      [](const auto& answer) {
        // The name in the reply comes from the module's answer, not from the argument.
        Value out = Value::object();
        out["name"] = answer.value().name;
        out["content"] = answer.value().content;
        return out;
      });
}

// Same path as create, with a different module function: check the name, copy both texts into the
// job, answer null on success. The content is fetched after the name check, so a bad name is
// reported without touching it.
command::Reply settings_persona_write_existing_handler(command::Call& call) {
  const std::string name = call.get<std::string>("name");
  if (auto valid = check_name(name); !valid.ok()) return command::reply_error(valid.error());
  const std::string content = call.get<std::string>("content");
  return run_persona_job(
      call,
      [name, content](const persona::PersonaTarget& target) {
        return persona::settings_persona_write_existing(target, name, content);
      },
      encode_null<common::Result<void, persona::Code>>);
}

// Differs from the write handler only in the module function it calls. Both report success as
// null, so the UI has to know from the command it sent which of the two took place.
command::Reply settings_persona_create_exclusive_handler(command::Call& call) {
  const std::string name = call.get<std::string>("name");
  if (auto valid = check_name(name); !valid.ok()) return command::reply_error(valid.error());
  const std::string content = call.get<std::string>("content");
  return run_persona_job(
      call,
      [name, content](const persona::PersonaTarget& target) {
        return persona::settings_persona_create_exclusive(target, name, content);
      },
      encode_null<common::Result<void, persona::Code>>);
}

// Needs no content; otherwise it follows the write and create handlers, including the name check
// ahead of the job.
command::Reply settings_persona_remove_existing_handler(command::Call& call) {
  const std::string name = call.get<std::string>("name");
  if (auto valid = check_name(name); !valid.ok()) return command::reply_error(valid.error());
  return run_persona_job(
      call,
      [name](const persona::PersonaTarget& target) {
        return persona::settings_persona_remove_existing(target, name);
      },
      encode_null<common::Result<void, persona::Code>>);
}

// --- Legacy claim ---------------------------------------------------------------------------

using ClaimOperation = common::Result<std::string, persona::Code> (*)(const std::filesystem::path&,
                                                                      std::string_view,
                                                                      const std::filesystem::path&);

// Shared by the inspect and claim commands, whose operations have the same signature, so a plain
// function pointer is enough. It mirrors `run_persona_job` but answers with the legacy claim's own
// I/O code, and passes path, id and root separately instead of as a `PersonaTarget`.
command::Reply run_claim_job(command::Call& call, ClaimOperation operation) {
  auto root = command::app_data_root(call.app());
  if (!root.ok()) return command::reply_error(persona::legacy_claim_io_failed);
  auto job = call.app().runtime().run_blocking([operation,
                                                vault = std::filesystem::path(call.get<std::string>("vaultPath")),
                                                expected = call.get<std::string>("expectedVaultId"),
                                                root = root.value()] { return operation(vault, expected, root); });
  if (!job.ok()) return command::reply_error(persona::legacy_claim_io_failed);
  auto& answer = job.value();
  if (!answer.ok()) return command::reply_error(std::move(answer).error());
  Value out = Value::object();
  // The text returned by the operation is passed through as it is, under the one key
  // `observation`, for both commands.
  out["observation"] = answer.value();
  return out;
}

command::Reply settings_inspect_memory_persona_legacy_claim_handler(command::Call& call) {
  return run_claim_job(call, &persona::inspect_claim);
}

command::Reply settings_claim_memory_persona_legacy_handler(command::Call& call) {
  return run_claim_job(call, &persona::claim_legacy);
}

// The details of the refusal are ignored: whatever was wrong with the folder, the caller sees the
// single code `vault_context_stale`.
command::Reply refuse_persona_root(const command::FolderRefusal&) {
  return command::reply_error(persona::vault_context_stale);
}

}  // namespace

// Each parameter used by several rows is defined once, so the rows cannot drift apart in key or
// type. A handler's `call.get` must use the same key and type as its row declares; for example
// `baseRevision` is declared with `arg::u64` and fetched as `std::uint64_t`.
void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  using command::Service;
  // The persona and legacy-claim commands verify the vault's identity first; a root that cannot
  // be a vault is the stale context those checks answer for any vault they cannot confirm.
  const command::Param vault_path = command::vault_root_param("vaultPath", &refuse_persona_root);
  const command::Param expected_vault_id{"expectedVaultId", &command::arg::string, Required::yes};
  const command::Param name{"name", &command::arg::string, Required::yes};
  const command::Param content{"content", &command::arg::string, Required::yes};
  const command::Param runtime_epoch{"runtimeEpoch", &command::arg::string, Required::yes};
  // An escape from a journal command poisons the service lock; its worker error is the code
  // that a poisoned lock answers from then on.
  constexpr std::string_view journal_escape = maintenance::receipt_store_unreadable;

  // The persona and claim rows ask for the app handle because their handlers take both the data
  // root and the runtime's blocking pool from `call.app()`.
  registry.add({.name = "settings_claim_memory_persona_legacy",
                .mode = CommandMode::async,
                .params = {vault_path, expected_vault_id},
                .services = {Service::app_handle},
                .handler = &settings_claim_memory_persona_legacy_handler,
                .worker_error = persona::legacy_claim_io_failed});
  registry.add({.name = "settings_inspect_memory_persona_legacy_claim",
                .mode = CommandMode::async,
                .params = {vault_path, expected_vault_id},
                .services = {Service::app_handle},
                .handler = &settings_inspect_memory_persona_legacy_claim_handler,
                .worker_error = persona::legacy_claim_io_failed});
  // Of the four journal rows this one alone asks for the app handle, since acquiring is the step
  // that needs the data root. The calling web view supplies the window label that the service
  // compares with the owner.
  registry.add({.name = "settings_maintenance_acquire_owner",
                .mode = CommandMode::sync,
                .params = {runtime_epoch},
                .services = {Service::calling_web_view, Service::app_handle, Service::settings_maintenance},
                .handler = &settings_maintenance_acquire_owner_handler,
                .worker_error = journal_escape});
  // The envelope is declared as a record with its own decoder, so an unknown, repeated or missing
  // field is answered with the decoder's reason instead of a journal code.
  registry.add(
      {.name = "settings_maintenance_commit_receipts",
       .mode = CommandMode::sync,
       .params = {runtime_epoch,
                  {"baseRevision", &command::arg::u64, Required::yes},
                  {"envelope",
                   &command::arg::record<maintenance::MaintenanceReceiptEnvelope, &decode_envelope_argument>,
                   Required::yes}},
       .services = {Service::calling_web_view, Service::settings_maintenance},
       .handler = &settings_maintenance_commit_receipts_handler,
       .worker_error = journal_escape});
  registry.add({.name = "settings_maintenance_read_receipts",
                .mode = CommandMode::sync,
                .params = {runtime_epoch},
                .services = {Service::calling_web_view, Service::settings_maintenance},
                .handler = &settings_maintenance_read_receipts_handler,
                .worker_error = journal_escape});
  // The worker error differs from the other three journal rows because `release_owner` answers
  // `receipt_write_failed`, not `receipt_store_unreadable`, when it cannot take the service lock.
  registry.add({.name = "settings_maintenance_release_owner",
                .mode = CommandMode::sync,
                .params = {runtime_epoch},
                .services = {Service::calling_web_view, Service::settings_maintenance},
                .handler = &settings_maintenance_release_owner_handler,
                .worker_error = maintenance::receipt_write_failed});
  // This row and the write row declare the content as well as the name; the other persona rows
  // must not require it, as their handlers do not read it.
  registry.add({.name = "settings_persona_create_exclusive",
                .mode = CommandMode::async,
                .params = {vault_path, expected_vault_id, name, content},
                .services = {Service::app_handle},
                .handler = &settings_persona_create_exclusive_handler,
                .worker_error = persona::resource_io_failed});
  registry.add({.name = "settings_persona_list",
                .mode = CommandMode::async,
                .params = {vault_path, expected_vault_id},
                .services = {Service::app_handle},
                .handler = &settings_persona_list_handler,
                .worker_error = persona::resource_io_failed});
  registry.add({.name = "settings_persona_read",
                .mode = CommandMode::async,
                .params = {vault_path, expected_vault_id, name},
                .services = {Service::app_handle},
                .handler = &settings_persona_read_handler,
                .worker_error = persona::resource_io_failed});
  registry.add({.name = "settings_persona_remove_existing",
                .mode = CommandMode::async,
                .params = {vault_path, expected_vault_id, name},
                .services = {Service::app_handle},
                .handler = &settings_persona_remove_existing_handler,
                .worker_error = persona::resource_io_failed});
  registry.add({.name = "settings_persona_write_existing",
                .mode = CommandMode::async,
                .params = {vault_path, expected_vault_id, name, content},
                .services = {Service::app_handle},
                .handler = &settings_persona_write_existing_handler,
                .worker_error = persona::resource_io_failed});
}

}  // namespace settings_commands
