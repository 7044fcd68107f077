// The rows of vault identity, private folders and projects, their argument readers and answer
// writers. Handlers take the decoded arguments, call the module function of the same name and
// encode its answer; file work happens in those functions (or the blocking job started here for
// the synchronous module functions of asynchronous commands).
#include "vault/commands.hpp"

#include <utility>

#include "command/app_handle.hpp"
#include "command/command.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "vault/project_member_identity.hpp"
#include "vault/sanctum.hpp"
#include "vault/sanctum_registry.hpp"
#include "vault/vault_internal.hpp"
#include "vault/vault_storage.hpp"

namespace vault_commands {
namespace {

namespace pmi = project_member_identity;
using common::err;
using common::json::Value;

// ---- Argument readers ----

common::Result<pmi::ProjectMemberHashExpectation, std::string> decode_expectation(const Value& value) {
  // The shape check comes first because the field lookups below treat the value as a record. Its
  // error, like each later one here, goes back unchanged, and the first failure ends the decoding.
  if (auto checked = vault_internal::check_record_object(value, "ProjectMemberHashExpectation"); !checked.ok()) {
    return err(checked.error());
  }
  pmi::ProjectMemberHashExpectation expectation;
  // Each pair ties a JSON key to the address of the member it fills, so both required texts share
  // one set of checks. They are taken in this order: a record that lacks both fails on "key" and
  // content_hash is never looked up. A field is assigned only after its text has been read
  // successfully.
  for (auto [key, field] :
       {std::pair{"key", &expectation.key}, std::pair{"content_hash", &expectation.content_hash}}) {
    auto found = vault_internal::required_field(value, key);
    if (!found.ok()) return err(std::move(found).error());
    auto text = common::json::read_string(*found.value());
    if (!text.ok()) return err(std::move(text).error());
    *field = std::move(text).value();
  }
  // The length is optional: an absent field and an explicit null both skip this block and leave
  // the member as ProjectMemberHashExpectation initialises it. A zero is neither, so
  // "expected_byte_length": 0 is stored as an expected length of 0. The pointer is tested before
  // it is dereferenced, since an absent field gives null. A present value that read_u64 refuses
  // fails the whole record.
  if (const Value* length = common::json::find_last(value, "expected_byte_length"); length && !length->is_null()) {
    auto number = common::json::read_u64(*length);
    if (!number.ok()) return err(std::move(number).error());
    expectation.expected_byte_length = number.value();
  }
  return expectation;
}

// Decodes the whole "expectations" argument. register_commands plugs it in through
// command::arg::record, so it has run before project_member_resolve_hashes_handler fetches the
// vector, and that handler sees only complete lists.
common::Result<std::vector<pmi::ProjectMemberHashExpectation>, std::string> decode_expectations(
    const Value& value) {
  // An empty array passes this check and yields an empty vector, not an error.
  if (!value.is_array()) return err(common::json::invalid_type(value, "a sequence"));
  std::vector<pmi::ProjectMemberHashExpectation> expectations;
  expectations.reserve(value.size());
  for (const Value& item : value) {
    auto expectation = decode_expectation(item);
    // One bad item refuses the whole list. Of three items with a malformed second one, the first
    // is decoded and dropped, the third is never looked at, and the caller gets the second one's
    // error. No position is added to that error, because decode_expectation sees only the item
    // itself.
    if (!expectation.ok()) return err(std::move(expectation).error());
    expectations.push_back(std::move(expectation).value());
  }
  return expectations;
}

// ---- Answer writers ----

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// All four keys are present in each record. A detail that was not observed is written as null, so
// a reader tests the value and not whether the key exists. modified_ns goes out as text, while
// byte_length is copied as it is. The other encoders in this section embed this record, so a
// change of shape here reaches the answers of observing, fingerprinting and resolving alike.
Value encode_observation(const pmi::ProjectFileObservation& observed) {
  Value record = Value::object();
  record["byte_length"] = observed.byte_length;
  record["modified_ns"] = optional_text(observed.modified_ns);
  record["file_identity"] = optional_text(observed.file_identity);
  record["change_token"] = optional_text(observed.change_token);
  return record;
}

// Used for a single fingerprint, where failure is the command's own error; the record therefore
// has no error key and its observation is never null. The batch form is encode_fingerprinted.
Value encode_fingerprint(const pmi::ProjectMemberFingerprint& fingerprint) {
  Value record = Value::object();
  record["content_hash"] = fingerprint.content_hash;
  record["observation"] = encode_observation(fingerprint.observation);
  return record;
}

// One entry of a batch answer. A member's failure travels in "error" beside a nullable
// observation, so it can be reported without failing the command.
Value encode_observed(const pmi::ProjectMemberObserved& observed) {
  Value record = Value::object();
  record["observation"] = observed.observation ? encode_observation(*observed.observation) : Value(nullptr);
  record["error"] = optional_text(observed.error);
  return record;
}

// Lifts the hash and the observation out of the optional fingerprint to the top level of the
// entry. Both depend on the same optional, so they are either both filled or both null, and the
// optional is never dereferenced while empty.
Value encode_fingerprinted(const pmi::ProjectMemberFingerprinted& member) {
  Value record = Value::object();
  record["content_hash"] = member.fingerprint ? Value(member.fingerprint->content_hash) : Value(nullptr);
  record["observation"] = member.fingerprint ? encode_observation(member.fingerprint->observation)
                                             : Value(nullptr);
  record["error"] = optional_text(member.error);
  return record;
}

// The key is echoed in the entry, so the caller can match an answer to its expectation by key.
// Path and observation are tested independently: either may be null while the other is set, and
// the status is copied without being interpreted here.
Value encode_resolution(const pmi::ProjectMemberBatchResolution& resolution) {
  Value record = Value::object();
  record["key"] = resolution.key;
  record["status"] = resolution.status;
  record["path"] = optional_text(resolution.path);
  record["observation"] = resolution.observation ? encode_observation(*resolution.observation) : Value(nullptr);
  return record;
}

// Starts from an explicit array, so an empty vector answers [] and not null.
Value string_list(const std::vector<std::string>& items) {
  Value list = Value::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

// An empty optional is a successful answer of null, not an error; a caller must tell "nothing
// found" from a failed command by that.
command::Reply optional_path_reply(const std::optional<std::string>& path) {
  return path ? Value(*path) : Value(nullptr);
}

// ---- Vault identity and relocation ----

command::Reply settings_resolve_vault_identity_handler(command::Call& call) {
  // The id is wrapped in a record with the single key vaultId and not returned as bare text, so
  // callers read a field of the answer.
  auto vault_id = vault_storage::settings_resolve_vault_identity(call.app(), call.get<std::string>("vaultPath"));
  if (!vault_id.ok()) return command::reply_error(std::move(vault_id).error());
  Value record = Value::object();
  record["vaultId"] = vault_id.value();
  return record;
}

command::Reply get_icloud_container_handler(command::Call& call) {
  command::AppHandle& app = call.app();
  // The closure holds the app by reference, so the AppHandle must outlive the job. The module
  // function returns a plain optional with no error of its own; the only failure handled below is
  // that of the blocking job.
  auto job = app.runtime().run_blocking([&app] { return vault_storage::get_icloud_container(app); });
  if (!job.ok()) return command::reply_error(job.error().message);
  return optional_path_reply(job.value());
}

command::Reply resolve_vault_bookmark_handler(command::Call& call) {
  command::AppHandle& app = call.app();
  // The path is taken out of the call before the job starts and is owned by the closure, so the
  // job never touches the call object.
  auto job = app.runtime().run_blocking(
      [&app, path = call.get<std::string>("path")] { return vault_storage::resolve_vault_bookmark(app, path); });
  // The answer is nested three deep: the job's result, then the module function's result, then an
  // optional path. They must be opened in that order, because job.value() is meaningful only once
  // the job itself has succeeded. An empty path at the innermost level still answers null as a
  // success.
  if (!job.ok()) return command::reply_error(job.error().message);
  if (!job.value().ok()) return command::reply_error(job.value().error());
  return optional_path_reply(job.value().value());
}

// ---- Private-folder registry and markers ----

command::Reply sanctum_registry_ensure_handler(command::Call& call) {
  auto registry = sanctum_registry::ensure(call.get<std::string>("vaultPath"));
  if (!registry.ok()) return command::reply_error(std::move(registry).error());
  return sanctum_registry::encode_registry(registry.value());
}

command::Reply sanctum_registry_load_handler(command::Call& call) {
  auto registry = sanctum_registry::load(call.get<std::string>("vaultPath"));
  if (!registry.ok()) return command::reply_error(std::move(registry).error());
  return sanctum_registry::encode_registry(registry.value());
}

command::Reply sanctum_registry_save_handler(command::Call& call) {
  // The registry arrives already decoded by registry_arg, set in register_commands. The type named
  // in this get must stay the one that decoder produces.
  auto saved = sanctum_registry::save(call.get<std::string>("vaultPath"),
                                      call.get<sanctum_registry::SanctumRegistry>("registry"));
  if (!saved.ok()) return command::reply_error(saved.error());
  return command::reply_null();
}

command::Reply sanctum_marker_write_handler(command::Call& call) {
  auto marker = sanctum_registry::write_marker(call.get<std::string>("dirPath"));
  if (!marker.ok()) return command::reply_error(std::move(marker).error());
  return sanctum_registry::encode_marker(marker.value());
}

command::Reply sanctum_marker_read_handler(command::Call& call) {
  auto marker = sanctum_registry::read_marker(call.get<std::string>("dirPath"));
  // There are three outcomes, tested from the outside in: a failed read answers the error, a
  // successful read that found no marker answers null, and a marker answers its record. The
  // emptiness test has to stand before the dereference in the last line.
  if (!marker.ok()) return command::reply_error(std::move(marker).error());
  if (!marker.value()) return command::reply_null();
  return sanctum_registry::encode_marker(*marker.value());
}

command::Reply sanctum_marker_remove_handler(command::Call& call) {
  auto removed = sanctum_registry::remove_marker(call.get<std::string>("dirPath"));
  if (!removed.ok()) return command::reply_error(removed.error());
  return command::reply_null();
}

command::Reply sanctum_resolve_roots_handler(command::Call& call) {
  // The closure owns its copy of the vault path, so nothing in the job refers back to the call.
  auto job = call.app().runtime().run_blocking(
      [vault = call.get<std::string>("vaultPath")] { return sanctum_registry::resolve_roots(vault); });
  // Only a failure of the job itself gets this prefix; errors from resolve_roots are passed on as
  // they are in the next check. The row in register_commands uses the same words as its
  // worker_error, so the two should be changed together.
  if (!job.ok()) return command::reply_error("Spawn error: " + job.error().message);
  if (!job.value().ok()) return command::reply_error(job.value().error());
  return string_list(job.value().value());
}

command::Reply cfp_refresh_sanctum_roots_handler(command::Call& call) {
  // Unlike sanctum_resolve_roots, no blocking job is started here: the module function is given
  // the runtime together with the cfp_sanctum service, and it returns a single result with one
  // error level to check.
  auto roots = sanctum::cfp_refresh_sanctum_roots(call.services().cfp_sanctum(), call.app().runtime(),
                                                  call.get<std::string>("vaultPath"));
  if (!roots.ok()) return command::reply_error(std::move(roots).error());
  return string_list(roots.value());
}

// ---- Project members ----

command::Reply project_member_observe_handler(command::Call& call) {
  auto observed = pmi::project_member_observe(call.app(), call.get<std::string>("vaultPath"),
                                              call.get<std::string>("relativePath"));
  if (!observed.ok()) return command::reply_error(std::move(observed).error());
  return encode_observation(observed.value());
}

command::Reply project_member_observe_batch_handler(command::Call& call) {
  // Errors exist on two levels. A failed result refuses the whole batch, while a failure of one
  // member sits in that member's own error field. With three members of which one failed on its
  // own, the command still succeeds with three entries, written in the order the module returned
  // them.
  auto observed = pmi::project_member_observe_batch(call.app(), call.get<std::string>("vaultPath"),
                                                    call.get<std::vector<std::string>>("relativePaths"));
  if (!observed.ok()) return command::reply_error(std::move(observed).error());
  Value list = Value::array();
  for (const auto& member : observed.value()) list.push_back(encode_observed(member));
  return list;
}

command::Reply project_member_fingerprint_handler(command::Call& call) {
  // The hash service is held through a pointer and dereferenced here without a test, so it must be
  // set before this command runs; the command's row lists Service::project_member_hash. The
  // requestId passed along is the same kind of value that project_member_cancel_hash takes.
  auto fingerprint = pmi::project_member_fingerprint(
      *call.services().project_member_hash(), call.app(), call.get<std::string>("vaultPath"),
      call.get<std::string>("relativePath"), call.get<std::string>("requestId"));
  if (!fingerprint.ok()) return command::reply_error(std::move(fingerprint).error());
  return encode_fingerprint(fingerprint.value());
}

command::Reply project_member_fingerprint_batch_handler(command::Call& call) {
  auto prints = pmi::project_member_fingerprint_batch(
      *call.services().project_member_hash(), call.app(), call.get<std::string>("vaultPath"),
      call.get<std::vector<std::string>>("relativePaths"), call.get<std::string>("requestId"));
  // As in the observing batch, this catches only a failure of the request as a whole; members that
  // could not be fingerprinted appear in the list with null hash and observation and their own
  // error.
  if (!prints.ok()) return command::reply_error(std::move(prints).error());
  Value list = Value::array();
  for (const auto& member : prints.value()) list.push_back(encode_fingerprinted(member));
  return list;
}

command::Reply project_member_resolve_hashes_handler(command::Call& call) {
  // The type in the get for "expectations" must match the one given to expectations_arg in
  // register_commands, since decode_expectations is what fills it.
  auto resolutions = pmi::project_member_resolve_hashes(
      *call.services().project_member_hash(), call.app(), call.get<std::string>("vaultPath"),
      call.get<std::vector<pmi::ProjectMemberHashExpectation>>("expectations"),
      call.get<std::string>("requestId"));
  if (!resolutions.ok()) return command::reply_error(std::move(resolutions).error());
  Value list = Value::array();
  for (const auto& resolution : resolutions.value()) list.push_back(encode_resolution(resolution));
  return list;
}

// The module's return value is the answer itself, with no result to check, so this handler has no
// error reply of its own. Callers pass the requestId they gave to the hashing command.
command::Reply project_member_cancel_hash_handler(command::Call& call) {
  return Value(
      pmi::project_member_cancel_hash(*call.services().project_member_hash(), call.get<std::string>("requestId")));
}

command::Reply project_member_atomic_write_ledger_handler(command::Call& call) {
  // The yaml is handed over as plain text; nothing here parses or checks it, so any rule about its
  // content has to be kept by the module function.
  auto written = pmi::project_member_atomic_write_ledger(call.app(), call.get<std::string>("vaultPath"),
                                                         call.get<std::string>("projectId"),
                                                         call.get<std::string>("yaml"));
  if (!written.ok()) return command::reply_error(written.error());
  return command::reply_null();
}

// The words each command's own Part gives a vault root it cannot use.
command::Reply refuse_identity_root(const command::FolderRefusal&) {
  // The details of the refusal are dropped on purpose of a fixed answer: whatever made the folder
  // unusable, the caller gets this one word.
  return command::reply_error("invalid-vault-root");
}
// Given to the project_member rows that take a vaultPath, so a root refused while arguments are
// read answers with the project module's own code and not the default wording of vault_root_param.
command::Reply refuse_project_root(const command::FolderRefusal&) {
  return command::reply_error(std::string(pmi::vault_invalid));
}

}  // namespace

// Builds the table that ties each command name to its mode, argument readers, services and
// handler. The parameter names and reader types here must agree with the strings and types in the
// handler's call.get calls; they are matched by text, so renaming one side alone still compiles.
void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  using command::Service;
  // The decoder is a template argument, so each instantiation is a plain function whose address
  // fits in a params entry beside readers such as command::arg::string.
  constexpr auto registry_arg =
      &command::arg::record<sanctum_registry::SanctumRegistry, &sanctum_registry::decode_registry>;
  constexpr auto expectations_arg =
      &command::arg::record<std::vector<pmi::ProjectMemberHashExpectation>, &decode_expectations>;
  // Worker errors answer when a handler escapes by exception; each is the command's own word
  // for a job that could not finish.
  constexpr std::string_view project_worker_failed = pmi::worker_failed;

  // The identity command replaces both default wordings: a refused root answers
  // "invalid-vault-root", and a handler that escapes by exception answers "identity-io-failed".
  registry.add({.name = "settings_resolve_vault_identity",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath", &refuse_identity_root)},
                .services = {Service::app_handle},
                .handler = &settings_resolve_vault_identity_handler,
                .worker_error = "identity-io-failed"});
  registry.add({.name = "get_icloud_container",
                .mode = CommandMode::async,
                .services = {Service::app_handle},
                .handler = &get_icloud_container_handler});
  registry.add({.name = "resolve_vault_bookmark",
                .mode = CommandMode::async,
                // The stored path of a vault that may have moved: it need not exist any more.
                .params = {{"path", &command::arg::path, Required::yes}},
                .services = {Service::app_handle},
                .handler = &resolve_vault_bookmark_handler});
  // The registry rows name no refusal function, so an unusable root gets the default answer of
  // vault_root_param.
  registry.add({.name = "sanctum_registry_ensure",
                .mode = CommandMode::sync,
                .params = {command::vault_root_param("vaultPath")},
                .handler = &sanctum_registry_ensure_handler});
  registry.add({.name = "sanctum_registry_load",
                .mode = CommandMode::sync,
                .params = {command::vault_root_param("vaultPath")},
                .handler = &sanctum_registry_load_handler});
  registry.add({.name = "sanctum_registry_save",
                .mode = CommandMode::sync,
                .params = {command::vault_root_param("vaultPath"), {"registry", registry_arg, Required::yes}},
                .handler = &sanctum_registry_save_handler});
  // The marker rows take a dirPath through folder_param and not vault_root_param, because a marker
  // belongs to a folder that need not be a vault root.
  registry.add({.name = "sanctum_marker_write",
                .mode = CommandMode::sync,
                .params = {command::folder_param("dirPath")},
                .handler = &sanctum_marker_write_handler});
  registry.add({.name = "sanctum_marker_read",
                .mode = CommandMode::sync,
                .params = {command::folder_param("dirPath")},
                .handler = &sanctum_marker_read_handler});
  registry.add({.name = "sanctum_marker_remove",
                .mode = CommandMode::sync,
                .params = {command::folder_param("dirPath")},
                .handler = &sanctum_marker_remove_handler});
  registry.add({.name = "sanctum_resolve_roots",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath")},
                .handler = &sanctum_resolve_roots_handler,
                .worker_error = "Spawn error: "});
  registry.add({.name = "cfp_refresh_sanctum_roots",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath")},
                .services = {Service::cfp_sanctum},
                .handler = &cfp_refresh_sanctum_roots_handler,
                .worker_error = "ZIR Odirodo refresh spawn error: "});
  registry.add({.name = "project_member_observe",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath", &refuse_project_root),
                           {"relativePath", &command::arg::string, Required::yes}},
                .services = {Service::app_handle},
                .handler = &project_member_observe_handler,
                .worker_error = project_worker_failed});
  registry.add({.name = "project_member_observe_batch",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath", &refuse_project_root),
                           {"relativePaths", &command::arg::string_list, Required::yes}},
                .services = {Service::app_handle},
                .handler = &project_member_observe_batch_handler,
                .worker_error = project_worker_failed});
  registry.add({.name = "project_member_fingerprint",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath", &refuse_project_root),
                           {"relativePath", &command::arg::string, Required::yes},
                           {"requestId", &command::arg::string, Required::yes}},
                .services = {Service::project_member_hash, Service::app_handle},
                .handler = &project_member_fingerprint_handler,
                .worker_error = project_worker_failed});
  registry.add({.name = "project_member_fingerprint_batch",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath", &refuse_project_root),
                           {"relativePaths", &command::arg::string_list, Required::yes},
                           {"requestId", &command::arg::string, Required::yes}},
                .services = {Service::project_member_hash, Service::app_handle},
                .handler = &project_member_fingerprint_batch_handler,
                .worker_error = project_worker_failed});
  registry.add({.name = "project_member_resolve_hashes",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath", &refuse_project_root),
                           {"expectations", expectations_arg, Required::yes},
                           {"requestId", &command::arg::string, Required::yes}},
                .services = {Service::project_member_hash, Service::app_handle},
                .handler = &project_member_resolve_hashes_handler,
                .worker_error = project_worker_failed});
  // Registered as sync, while the hashing commands it refers to by requestId are async. It takes
  // no vaultPath, so no folder is checked before a cancel.
  registry.add({.name = "project_member_cancel_hash",
                .mode = CommandMode::sync,
                .params = {{"requestId", &command::arg::string, Required::yes}},
                .services = {Service::project_member_hash},
                .handler = &project_member_cancel_hash_handler,
                .worker_error = project_worker_failed});
  // Needs only the app handle: writing the ledger does not go through the hash service, and it
  // takes no requestId, so it offers callers no handle for project_member_cancel_hash.
  registry.add({.name = "project_member_atomic_write_ledger",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath", &refuse_project_root),
                           {"projectId", &command::arg::string, Required::yes},
                           {"yaml", &command::arg::string, Required::yes}},
                .services = {Service::app_handle},
                .handler = &project_member_atomic_write_ledger_handler,
                .worker_error = project_worker_failed});
}

}  // namespace vault_commands
