// Handlers take the decoded arguments and services from the call, run the command body of the
// same name, and encode its answer; a `ProtocolError` leaves as an error record.
#include "cfp/commands.hpp"

#include <cmath>
#include <iostream>

#include "cfp/ai_contract.hpp"
#include "cfp/profile.hpp"
#include "command/app_handle.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/runtime.hpp"
#include "vault/sanctum.hpp"

namespace cfp::commands {
namespace {

using schema::ProtocolError;

// Used when the private-folder state cannot answer, so a recall is refused rather than answered
// unfiltered.
ProtocolError engine_unavailable(std::string message) {
  return ProtocolError::make("engine_unavailable", std::move(message));
}

// The private test compares one normal form on both sides, so a path the watcher delivered
// decomposed (NFD) cannot slip past a root stored composed.
sanctum::SanctumPathFilter composed_filter(const sanctum::SanctumPathFilter& filter) {
  sanctum::SanctumPathFilter out;
  out.vault_root = recall::normalize_path_for_match(filter.vault_root);
  for (const auto& root : filter.roots) out.roots.insert(recall::normalize_path_for_match(root));
  return out;
}

}  // namespace

// Readiness is checked first, so no search runs for a vault whose private roots are unknown. The
// filter is applied after the engine has answered, over the hits of all groups, and any failure on
// the way returns an error instead of a partial answer.
RecallResult cfp_recall(const schema::RecallRequest& request, const std::vector<float>& query_vector,
                        const std::string& vault_path, std::uint64_t timeout_secs,
                        const recall::Services& services, sanctum::CfpSanctumState& sanctum) {
  if (auto ready = sanctum.ensure_ready_for_vault(vault_path); !ready.ok()) {
    return common::err(engine_unavailable(ready.error()));
  }
  // The engine is built for this call from the vault's own profile set and dropped at its end; the
  // services it works with are passed in by the caller.
  recall::RecallEngine engine(vault_path, profile::profile_set_for_vault(vault_path), services);
  auto recalled = engine.recall(request, query_vector, timeout_secs);
  if (!recalled.ok()) return recalled;
  schema::RecallResponse response = std::move(recalled).value();
  // Asked again after the recall: a vault switch in between must fail the call, not leak hits.
  auto filter = sanctum.filter_for_vault(vault_path);
  if (!filter.ok()) return common::err(engine_unavailable(filter.error()));
  // Composed once, outside the loops, since the filter does not change between hits; each hit path
  // is normalised by the same function.
  const sanctum::SanctumPathFilter composed = composed_filter(filter.value());
  std::size_t removed = 0;
  for (auto& group : response.groups) {
    // `erase_if` returns how many it erased, so `removed` sums over the groups. A group that loses
    // all its hits stays in the response, empty.
    removed += std::erase_if(group.hits, [&](const schema::Hit& hit) {
      return sanctum::is_sanctum_hit_path(recall::normalize_path_for_match(hit.file_path), composed);
    });
  }
  if (removed > 0) std::cerr << "[CFP][Sanctum] retained " << removed << " private hit(s)\n";
  return response;
}

// The query context is taken from the host and not from the assistant's request, so the model does
// not choose the scope it is searched in.
common::Result<schema::RecallRequest, ProtocolError> bind_host_query_context(
    const schema::AiRecallRequest& request, const common::json::Value& host_context) {
  // Tests just that the key is there; its value is not looked at here. A context that is no
  // object, such as null, fails the same way.
  if (!host_context.is_object() || common::json::find_last(host_context, "scope_intent") == nullptr) {
    return common::err(
        ProtocolError::make("vault_scope_invalid", "host_query_context.scope_intent is required for AI recall"));
  }
  schema::RecallRequest bound;
  bound.protocol_version = request.protocol_version;
  bound.query = request.query;
  bound.profiles = request.profiles;
  bound.limit = request.limit;
  bound.query_context = host_context;
  return bound;
}

// Three stages: bind the host context, run the same `cfp_recall` the interface uses, then project
// the answer. Each stage's error leaves through the projection, so texts written for the host do
// not reach the model.
RecallResult cfp_recall_for_ai(const schema::AiRecallRequest& request, const common::json::Value& host_context,
                               const std::vector<float>& query_vector, const std::string& vault_path,
                               std::uint64_t timeout_secs, const recall::Services& services,
                               sanctum::CfpSanctumState& sanctum) {
  auto bound = bind_host_query_context(request, host_context);
  // The message that names `scope_intent` is replaced here: the assistant gets "Recall scope is
  // invalid." under the same code.
  if (!bound.ok()) return common::err(ai_contract::project_error_for_ai(bound.error()));
  // Private hits are removed inside this call, while paths are still as the engine gave them.
  // Projection has to follow, because it rewrites those paths relative to the vault.
  auto recalled = cfp_recall(bound.value(), query_vector, vault_path, timeout_secs, services, sanctum);
  if (!recalled.ok()) return common::err(ai_contract::project_error_for_ai(recalled.error()));
  return ai_contract::project_for_ai(vault_path, std::move(recalled).value());
}

common::Result<std::string, ProtocolError> cfp_write_profile(const std::string& vault_path,
                                                             std::string_view profile_yaml) {
  // The folder is derived from the vault path, so the YAML has no say in the directory it is
  // stored under. Whatever makes the write fail comes back under the one code
  // "profile_write_rejected".
  auto written = profile::write_profile(profile::profiles_folder(vault_path), profile_yaml);
  if (!written.ok()) {
    return common::err(ProtocolError::make("profile_write_rejected", written.error().display()));
  }
  return std::move(written).value();
}

}  // namespace cfp::commands

namespace cfp_commands {
namespace {

namespace cc = cfp::commands;
using common::json::Value;

// Stops at the first element that is not a number and reports that element. Integers are accepted
// as well: [1, 0.5] gives 1.0 and 0.5. An empty array gives an empty vector, with no error from
// here.
common::Result<std::vector<float>, std::string> decode_f32_list(const Value& value) {
  if (!value.is_array()) return common::err(common::json::invalid_type(value, "a sequence"));
  std::vector<float> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_number()) return common::err(common::json::invalid_type(item, "f32"));
    out.push_back(item.get<float>());
  }
  return out;
}

// Filled by position, so the order must follow the fields of `recall::Services`. The runtime comes
// from the app and is passed as a plain pointer, which this struct does not own.
cfp::recall::Services services_of(command::Call& call) {
  auto& services = call.services();
  return {services.search(), services.crystal_index(), services.embedding(), &call.app().runtime()};
}

// Both recall handlers end here, so a plain and an assistant recall share one encoding for answers
// and errors.
command::Reply answer(cc::RecallResult result) {
  if (!result.ok()) return command::reply_error_record(cfp::errors::to_json(result.error()));
  return cfp::schema::to_json(result.value());
}

// The argument names and types asked for here must agree with the parameters given for
// "cfp_recall" in `register_commands`; a name changed in one place must be changed in the other.
command::Reply cfp_recall_handler(command::Call& call) {
  return answer(cc::cfp_recall(call.get<cfp::schema::RecallRequest>("request"),
                               call.get<std::vector<float>>("queryVector"), call.get<std::string>("vaultPath"),
                               call.get<std::uint64_t>("timeoutSecs"), services_of(call),
                               call.services().cfp_sanctum()));
}

// Differs from the plain handler in the request type and in "hostQueryContext", which is handed
// over as raw JSON and judged by `bind_host_query_context`.
command::Reply cfp_recall_for_ai_handler(command::Call& call) {
  return answer(cc::cfp_recall_for_ai(
      call.get<cfp::schema::AiRecallRequest>("request"), call.get<Value>("hostQueryContext"),
      call.get<std::vector<float>>("queryVector"), call.get<std::string>("vaultPath"),
      call.get<std::uint64_t>("timeoutSecs"), services_of(call), call.services().cfp_sanctum()));
}

// A vault root the dispatcher refused, as each command's protocol error: recall cannot run
// without the vault it recalls from, and a profile has nowhere to be written.
command::Reply refuse_recall_root(const command::FolderRefusal& refusal) {
  return command::reply_error_record(cfp::errors::to_json(
      cfp::schema::ProtocolError::make("engine_unavailable", "Vault root refused: " + refusal.reason)));
}

// The refusal reason may describe the folder, so it goes through the same projection as other
// assistant errors: the model gets "Recall engine is unavailable." where `refuse_recall_root`
// shows the reason.
command::Reply refuse_recall_for_ai_root(const command::FolderRefusal& refusal) {
  return command::reply_error_record(cfp::errors::to_json(cfp::ai_contract::project_error_for_ai(
      cfp::schema::ProtocolError::make("engine_unavailable", "Vault root refused: " + refusal.reason))));
}

command::Reply refuse_profile_root(const command::FolderRefusal& refusal) {
  return command::reply_error_record(cfp::errors::to_json(
      cfp::schema::ProtocolError::make("profile_write_rejected", "Vault root refused: " + refusal.reason)));
}

// Success is answered as a bare JSON string, not as a record.
command::Reply cfp_write_profile_handler(command::Call& call) {
  auto written = cc::cfp_write_profile(call.get<std::string>("vaultPath"), call.get<std::string>("profileYaml"));
  if (!written.ok()) return command::reply_error_record(cfp::errors::to_json(written.error()));
  return Value(written.value());
}

}  // namespace

void register_commands(command::Registry& registry) {
  using command::Service;
  // Names what the two recall handlers take from `call.services()`: three through `services_of`,
  // and the private-folder state directly. A handler that starts using another service needs it
  // listed here.
  const std::vector<Service> recall_services = {Service::search, Service::embedding, Service::crystal_index,
                                                Service::cfp_sanctum};
  // Each reader pairs a type with its decode function; the type must be the one the handler passes
  // to `call.get`.
  const command::ArgReader recall_request =
      &command::arg::record<cfp::schema::RecallRequest, &cfp::schema::decode_recall_request>;
  const command::ArgReader ai_request =
      &command::arg::record<cfp::schema::AiRecallRequest, &cfp::schema::decode_ai_recall_request>;
  const command::ArgReader f32_list = &command::arg::record<std::vector<float>, &decode_f32_list>;
  registry.add({.name = "cfp_recall",
                .mode = command::CommandMode::async,
                .params = {{"request", recall_request},
                           {"queryVector", f32_list},
                           command::vault_root_param("vaultPath", &refuse_recall_root),
                           {"timeoutSecs", &command::arg::u64}},
                .services = recall_services,
                .handler = &cfp_recall_handler});
  // Has its own refusal function for the vault root. Using the plain one here would show the
  // assistant the reason text.
  registry.add({.name = "cfp_recall_for_ai",
                .mode = command::CommandMode::async,
                .params = {{"request", ai_request},
                           {"hostQueryContext", &command::arg::json},
                           {"queryVector", f32_list},
                           command::vault_root_param("vaultPath", &refuse_recall_for_ai_root),
                           {"timeoutSecs", &command::arg::u64}},
                .services = recall_services,
                .handler = &cfp_recall_for_ai_handler});
  // Lists no services, as its handler uses nothing but its two arguments.
  registry.add({.name = "cfp_write_profile",
                .mode = command::CommandMode::async,
                .params = {command::vault_root_param("vaultPath", &refuse_profile_root),
                           {"profileYaml", &command::arg::string}},
                .handler = &cfp_write_profile_handler});
}

}  // namespace cfp_commands
