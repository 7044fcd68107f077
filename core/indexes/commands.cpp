// Each handler takes its decoded arguments from the call, runs the module function of the same
// name and writes its record; none of them reads JSON text or sees the transport.
#include "indexes/commands.hpp"

#include "command/app_handle.hpp"
#include "command/command.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/json.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/isotope_index.hpp"
#include "indexes/search.hpp"
#include "vault/sanctum.hpp"

#include <memory>

namespace indexes_commands {
namespace {

using common::json::Value;

// Closes a handler whose module function yields a value. On failure the encoder is not run: the
// error text is moved out of the result into an error reply. On success the encoder turns the
// value into JSON, which converts to the reply on return, so an encoder can be a plain function
// such as search::results_json or a lambda written in the handler.
template <typename T, typename Encode>
command::Reply reply_of(common::Result<T, std::string> result, Encode encode) {
  if (!result.ok()) return command::reply_error(std::move(result).error());
  return encode(result.value());
}

// Overload for operations that succeed without a value, here re-indexing a file and removing a
// crystal. Their handlers pass no encoder, so the one-argument call picks this form and the caller
// gets null on success.
command::Reply reply_of(common::Result<void, std::string> result) {
  if (!result.ok()) return command::reply_error(std::move(result).error());
  return command::reply_null();
}

// ---- Full-text ----

command::Reply search_build_index_handler(command::Call& call) {
  // A shared handle, so the service outlives the call even if the application winds down
  // while the build runs.
  const std::shared_ptr<search::SearchState> state = call.services().search();
  // The build works through call.app(), which is why its row in register_commands lists
  // Service::app_handle next to Service::search. The two open-vault handlers follow the same
  // pattern.
  return reply_of(search::search_build_index(call.app(), *state, call.get<std::string>("vaultPath")),
                  search::build_report_json);
}

command::Reply search_reindex_file_handler(command::Call& call) {
  // Holds the service for the whole handler, as the build does, because this command is also
  // registered as async.
  const std::shared_ptr<search::SearchState> state = call.services().search();
  // There is no encoder here, so the void overload answers: null on success, the error text
  // otherwise.
  return reply_of(search::search_reindex_file(*state, call.get<std::string>("filePath")));
}

command::Reply search_query_handler(command::Call& call) {
  // The handle is dereferenced inside the return expression, so even a temporary one lives until
  // the search has run and its results are encoded. An absent limit is passed on as absent; no
  // default is chosen in this layer.
  return reply_of(search::search_query(*call.services().search(), call.get<std::string>("query"),
                                       call.opt<std::uint64_t>("limit")),
                  search::results_json);
}

// ---- Crystal index ----

Value entries_json(const std::vector<crystal_index::CrystalIndexEntry>& entries) {
  // Starting from an explicit array makes an empty result encode as [] and not as null. The query,
  // by-origin and by-original-file handlers use this as their encoder, and the batch handler calls
  // it once per answer.
  Value out = Value::array();
  for (const auto& entry : entries) out.push_back(crystal_index::entry_json(entry));
  return out;
}

command::Reply crystal_index_open_vault_handler(command::Call& call) {
  // Keeps the service alive through the opening, which runs in async mode and ends by encoding the
  // health of the index.
  const std::shared_ptr<crystal_index::CrystalIndexState> state = call.services().crystal_index();
  return reply_of(crystal_index::crystal_index_open_vault(call.app(), *state, call.get<std::string>("vaultPath")),
                  crystal_index::health_json);
}

command::Reply crystal_index_build_handler(command::Call& call) {
  // Registered as sync although it re-reads the whole vault. crystal_index_build holds the service
  // lock until the build ends, so other crystal index commands that take that lock wait for it.
  return reply_of(crystal_index::crystal_index_build(*call.services().crystal_index()),
                  crystal_index::build_report_json);
}

command::Reply crystal_index_upsert_handler(command::Call& call) {
  // The reply is a bare boolean. True means that a row was written; false covers both a note whose
  // content marker is unchanged and a file that is no crystal, whose row is then removed. Callers
  // therefore can't read false as a failure, which comes back as an error reply.
  return reply_of(
      crystal_index::crystal_index_upsert(*call.services().crystal_index(), call.get<std::string>("filePath")),
      [](bool written) { return Value(written); });
}

command::Reply crystal_index_remove_handler(command::Call& call) {
  // Removing a path that has no row still succeeds, so null says that the row is gone, not that
  // one existed.
  return reply_of(
      crystal_index::crystal_index_remove(*call.services().crystal_index(), call.get<std::string>("filePath")));
}

command::Reply crystal_index_plan_scan_handler(command::Call& call) {
  // Leaving out verifyIndexed has the same effect as sending false: crystal_index_plan_scan fills
  // in the default, and the plan then rests on file size and modification time alone.
  return reply_of(crystal_index::crystal_index_plan_scan(*call.services().crystal_index(),
                                                         call.get<std::vector<std::string>>("filePaths"),
                                                         call.opt<bool>("verifyIndexed")),
                  crystal_index::scan_plan_json);
}

command::Reply crystal_index_health_handler(command::Call& call) {
  // Before a vault is opened this answers with the not-opened error, not with an empty health
  // record.
  return reply_of(crystal_index::crystal_index_health(*call.services().crystal_index()),
                  crystal_index::health_json);
}

command::Reply crystal_index_query_handler(command::Call& call) {
  // "q" arrives here as a finished CrystalQuery, because its row names crystal_query as the
  // decoder; a query that doesn't decode has no record to hand over. The second service,
  // cfp_sanctum, goes to the read commands that return or summarise entries, and their rows have
  // to list it as well.
  return reply_of(
      crystal_index::crystal_index_query(*call.services().crystal_index(), call.services().cfp_sanctum(),
                                         call.get<crystal_index::CrystalQuery>("q")),
      entries_json);
}

command::Reply crystal_index_stats_handler(command::Call& call) {
  // The prefix is registered as a plain string and not as a path, since it holds the start of a
  // date that is compared as text.
  return reply_of(
      crystal_index::crystal_index_stats(*call.services().crystal_index(), call.services().cfp_sanctum(),
                                         call.get<std::string>("todayIsoPrefix")),
      crystal_index::stats_json);
}

command::Reply crystal_index_domain_summary_handler(command::Call& call) {
  return reply_of(
      crystal_index::crystal_index_domain_summary(*call.services().crystal_index(), call.services().cfp_sanctum()),
      crystal_index::domain_summary_json);
}

command::Reply crystal_index_adjacency_handler(command::Call& call) {
  return reply_of(
      crystal_index::crystal_index_adjacency(*call.services().crystal_index(), call.services().cfp_sanctum(),
                                             call.get<std::string>("filePath")),
      crystal_index::adjacency_json);
}

command::Reply crystal_index_by_origin_handler(command::Call& call) {
  return reply_of(
      crystal_index::crystal_index_by_origin(*call.services().crystal_index(), call.services().cfp_sanctum(),
                                             call.get<std::string>("originPath")),
      entries_json);
}

command::Reply crystal_index_by_origin_batch_handler(command::Call& call) {
  // Here the module function is crystal_index_by_origins, so its name differs from the command's.
  return reply_of(
      crystal_index::crystal_index_by_origins(*call.services().crystal_index(), call.services().cfp_sanctum(),
                                              call.get<std::vector<std::string>>("originPaths")),
      [](const auto& answers) {
        // Encodes a list of lists and keeps the order of the answers, so a caller can match them
        // by position. Answers with two, zero and one entries become [[a, b], [], [c]]; the empty
        // one must stay in place or the later ones would shift.
        Value out = Value::array();
        for (const auto& entries : answers) out.push_back(entries_json(entries));
        return out;
      });
}

command::Reply crystal_index_by_original_file_handler(command::Call& call) {
  // Looks up by the original_file text of an entry, while the two by-origin handlers pass origin
  // paths. The reply has the same form as theirs: a flat list of entries.
  return reply_of(
      crystal_index::crystal_index_by_original_file(
          *call.services().crystal_index(), call.services().cfp_sanctum(), call.get<std::string>("assetPath")),
      entries_json);
}

// ---- Change baseline ----

command::Reply isotope_index_open_vault_handler(command::Call& call) {
  // Same pattern as opening the crystal index, but on a service of its own, so the two indexes are
  // opened by separate commands.
  const std::shared_ptr<isotope_index::IsotopeIndexState> state = call.services().isotope_index();
  return reply_of(isotope_index::isotope_index_open_vault(call.app(), *state, call.get<std::string>("vaultPath")),
                  isotope_index::health_json);
}

command::Reply isotope_index_scan_handler(command::Call& call) {
  // Scan and seed take the same path list and differ in the function they run and the record they
  // return.
  return reply_of(isotope_index::isotope_index_scan(*call.services().isotope_index(),
                                                    call.get<std::vector<std::string>>("filePaths")),
                  isotope_index::scan_result_json);
}

command::Reply isotope_index_seed_handler(command::Call& call) {
  return reply_of(isotope_index::isotope_index_seed(*call.services().isotope_index(),
                                                    call.get<std::vector<std::string>>("filePaths")),
                  isotope_index::seed_result_json);
}

}  // namespace

// Each row ties a public command name to its handler. A parameter name must equal the string the
// handler passes to get or opt, and its decoder must produce the type asked for there: path gives
// std::string, path_list a vector of strings, u64 std::uint64_t. A parameter marked Required::no
// is read with opt. Changing one side alone breaks the command when it is called, not when it is
// compiled.
void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  using command::Service;
  // Binds decode_crystal_query into a decoder of the same form as command::arg::path, so the query
  // row can name it like the built-in ones.
  constexpr auto crystal_query =
      &command::arg::record<crystal_index::CrystalQuery, &crystal_index::decode_crystal_query>;
  // A blocking job that cannot run, or a body that fails abnormally, answers as the commands'
  // own spawn failures do.
  constexpr std::string_view spawn_error = "Spawn error: ";

  registry.add({.name = "crystal_index_adjacency",
                .mode = CommandMode::sync,
                .params = {{"filePath", &command::arg::path, Required::yes}},
                .services = {Service::crystal_index, Service::cfp_sanctum},
                .handler = &crystal_index_adjacency_handler});
  // A row without parameters leaves .params out. Designated initialisers have to follow the order
  // in which the fields are declared, so an added field can't go just anywhere.
  registry.add({.name = "crystal_index_build",
                .mode = CommandMode::sync,
                .services = {Service::crystal_index},
                .handler = &crystal_index_build_handler});
  registry.add({.name = "crystal_index_by_origin",
                .mode = CommandMode::sync,
                .params = {{"originPath", &command::arg::path, Required::yes}},
                .services = {Service::crystal_index, Service::cfp_sanctum},
                .handler = &crystal_index_by_origin_handler});
  registry.add({.name = "crystal_index_by_origin_batch",
                .mode = CommandMode::sync,
                .params = {{"originPaths", &command::arg::path_list, Required::yes}},
                .services = {Service::crystal_index, Service::cfp_sanctum},
                .handler = &crystal_index_by_origin_batch_handler});
  registry.add({.name = "crystal_index_by_original_file",
                .mode = CommandMode::sync,
                .params = {{"assetPath", &command::arg::path, Required::yes}},
                .services = {Service::crystal_index, Service::cfp_sanctum},
                .handler = &crystal_index_by_original_file_handler});
  registry.add({.name = "crystal_index_domain_summary",
                .mode = CommandMode::sync,
                .services = {Service::crystal_index, Service::cfp_sanctum},
                .handler = &crystal_index_domain_summary_handler});
  registry.add({.name = "crystal_index_health",
                .mode = CommandMode::sync,
                .services = {Service::crystal_index},
                .handler = &crystal_index_health_handler});
  // Async rows also set worker_error, the prefix for a job that can't run. The view points at a
  // string literal, so it stays valid after register_commands returns.
  registry.add({.name = "crystal_index_open_vault",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath")},
                .services = {Service::crystal_index, Service::app_handle},
                .handler = &crystal_index_open_vault_handler,
                .worker_error = spawn_error});
  registry.add({.name = "crystal_index_plan_scan",
                .mode = CommandMode::sync,
                .params = {{"filePaths", &command::arg::path_list, Required::yes},
                           {"verifyIndexed", &command::arg::boolean, Required::no}},
                .services = {Service::crystal_index},
                .handler = &crystal_index_plan_scan_handler});
  // The whole query is one parameter, so its fields are checked by decode_crystal_query and not by
  // separate parameter rows.
  registry.add({.name = "crystal_index_query",
                .mode = CommandMode::sync,
                .params = {{"q", crystal_query, Required::yes}},
                .services = {Service::crystal_index, Service::cfp_sanctum},
                .handler = &crystal_index_query_handler});
  registry.add({.name = "crystal_index_remove",
                .mode = CommandMode::sync,
                .params = {{"filePath", &command::arg::path, Required::yes}},
                .services = {Service::crystal_index},
                .handler = &crystal_index_remove_handler});
  registry.add({.name = "crystal_index_stats",
                .mode = CommandMode::sync,
                .params = {{"todayIsoPrefix", &command::arg::string, Required::yes}},
                .services = {Service::crystal_index, Service::cfp_sanctum},
                .handler = &crystal_index_stats_handler});
  registry.add({.name = "crystal_index_upsert",
                .mode = CommandMode::sync,
                .params = {{"filePath", &command::arg::path, Required::yes}},
                .services = {Service::crystal_index},
                .handler = &crystal_index_upsert_handler});
  registry.add({.name = "isotope_index_open_vault",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath")},
                .services = {Service::isotope_index, Service::app_handle},
                .handler = &isotope_index_open_vault_handler,
                .worker_error = spawn_error});
  registry.add({.name = "isotope_index_scan",
                .mode = CommandMode::sync,
                .params = {{"filePaths", &command::arg::path_list, Required::yes}},
                .services = {Service::isotope_index},
                .handler = &isotope_index_scan_handler});
  registry.add({.name = "isotope_index_seed",
                .mode = CommandMode::sync,
                .params = {{"filePaths", &command::arg::path_list, Required::yes}},
                .services = {Service::isotope_index},
                .handler = &isotope_index_seed_handler});
  registry.add({.name = "search_build_index",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath")},
                .services = {Service::search, Service::app_handle},
                .handler = &search_build_index_handler,
                .worker_error = spawn_error});
  registry.add(
      {.name = "search_query",
       .mode = CommandMode::sync,
       .params = {{"query", &command::arg::string, Required::yes}, {"limit", &command::arg::u64, Required::no}},
       .services = {Service::search},
       .handler = &search_query_handler});
  // Async like the other long-running rows, but without Service::app_handle, since its handler
  // doesn't touch call.app().
  registry.add({.name = "search_reindex_file",
                .mode = CommandMode::async,
                .params = {{"filePath", &command::arg::path, Required::yes}},
                .services = {Service::search},
                .handler = &search_reindex_file_handler,
                .worker_error = spawn_error});
}

}  // namespace indexes_commands
