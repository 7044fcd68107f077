// Handlers take the decoded arguments and the services from the call, run the module function of
// the same name, and encode its answer; they never see JSON text or the transport.
#include "embeddings/commands.hpp"

#include <memory>

#include "command/app_handle.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/runtime.hpp"
#include "embeddings/embedding_local.hpp"
#include "embeddings/embedding_open.hpp"
#include "embeddings/embedding_wire.hpp"
#include "embeddings/settings_embedding_maintenance.hpp"

namespace embeddings_commands {
namespace {

namespace el = embedding_local;
namespace sem = settings_embedding_maintenance;
namespace wire = embedding_wire;
using common::json::Value;
using Token = sem::EmbeddingMaintenanceAuthorityToken;

// For module functions that yield nothing on success: the caller gets null, or the error text as
// it came. Handlers pick this overload simply by passing no encoder.
command::Reply reply_of(const common::Result<void, std::string>& result) {
  if (!result.ok()) return command::reply_error(result.error());
  return command::reply_null();
}

// The encoder runs only on a result that is ok, so it never has to deal with an error. What it
// returns must convert to command::Reply and must not point into the value it was given, because
// the result is a local copy that dies on return.
template <typename T, typename Encode>
command::Reply reply_of(common::Result<T, std::string> result, Encode encode) {
  // The result is owned here and not used again, so its message can be moved out rather than
  // copied.
  if (!result.ok()) return command::reply_error(std::move(result).error());
  return encode(result.value());
}

// T needs a wire::to_json that accepts it. Items keep their order, so a list the module gives in
// ranked order reaches the caller ranked, and an empty list becomes an empty array, not null.
template <typename T>
Value list_json(const std::vector<T>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push_back(wire::to_json(item));
  return out;
}

// These wrappers exist because wire::to_json accepts several types: its bare name could not be
// passed to reply_of, which has to deduce one encoder type. Each lambda fixes the report type it
// encodes.
const auto health_json = [](const el::HealthReport& report) { return wire::to_json(report); };
const auto upsert_json = [](const el::UpsertReport& report) { return wire::to_json(report); };
const auto plan_json = [](const el::ScanPlan& plan) { return wire::to_json(plan); };
const auto bool_json = [](bool value) { return Value(value); };

// Gives a plain reference, which does not keep the state alive. That is enough for work done
// before the handler returns; a job handed to the runtime must copy the shared handle instead, as
// the open and search handlers do.
el::EmbeddingState& embedding(command::Call& call) { return *call.services().embedding(); }
// Same rule as embedding(): use it only inside the handler, and list the service in the command's
// row in register_commands.
sem::EmbeddingMaintenanceAuthorityState& authority(command::Call& call) {
  return *call.services().embedding_maintenance_authority();
}

// ---- embedding store ----

command::Reply embedding_check_skip_handler(command::Call& call) {
  // The names and types asked for here must agree with the command's row in register_commands,
  // where each name is tied to its decoder.
  return reply_of(el::embedding_check_skip(embedding(call), call.get<std::string>("filePath"),
                                           call.get<std::string>("contentHash")),
                  bool_json);
}

command::Reply embedding_check_skip_stat_handler(command::Call& call) {
  // Decides from size and modification time, both signed 64-bit, where embedding_check_skip takes
  // a content hash.
  return reply_of(
      el::embedding_check_skip_stat(embedding(call), call.get<std::string>("filePath"),
                                    call.get<std::int64_t>("fileSize"), call.get<std::int64_t>("fileMtimeMs")),
      bool_json);
}

command::Reply embedding_clear_stat_handler(command::Call& call) {
  return reply_of(el::embedding_clear_stat(embedding(call)));
}

command::Reply embedding_delete_handler(command::Call& call) {
  return reply_of(el::embedding_delete(embedding(call), call.get<std::string>("filePath")));
}

command::Reply embedding_get_vector_handler(command::Call& call) {
  // Three outcomes stay apart: a failure is an error reply, a file with no vector is a successful
  // null, and a stored vector is a list of numbers.
  return reply_of(el::embedding_get_vector(embedding(call), call.get<std::string>("filePath")),
                  [](const std::optional<std::vector<float>>& vector) {
                    return vector ? wire::f32_list_json(*vector) : Value(nullptr);
                  });
}

command::Reply embedding_index_health_handler(command::Call& call) {
  return reply_of(el::embedding_index_health(embedding(call)), health_json);
}

command::Reply embedding_open_vault_handler(command::Call& call) {
  // Resolved before any job starts, so a missing data root is answered at once and the open is
  // never attempted.
  auto root = command::app_data_root(call.app());
  if (!root.ok()) return command::reply_error(root.error());
  // The job owns what it touches: the services by shared handle, the arguments by copy.
  std::shared_ptr<el::EmbeddingState> state = call.services().embedding();
  // A second owner of the fence state, for the same reason as the store's handle above: the job
  // may not rely on the call object.
  std::shared_ptr<sem::EmbeddingMaintenanceAuthorityState> fence =
      call.services().embedding_maintenance_authority();
  std::filesystem::path data_root = root.value();
  std::string vault_path = call.get<std::string>("vaultPath");
  // Stays empty when the caller sends no maintenanceAuthority, and is handed on that way; the
  // handler itself does not treat a missing token as an error.
  std::optional<Token> token = call.opt<Token>("maintenanceAuthority");
  // Captured as a bare pointer, unlike the states, so the runtime must outlive the job and any
  // warmup started from it. The job runs on this same runtime.
  common::Runtime* runtime = &call.app().runtime();
  // The outcome has two layers: the outer one tells whether the job ran, the inner one whether the
  // vault opened. Both are checked below, the outer first, since there is no inner result when the
  // job failed.
  auto job = call.app().runtime().run_blocking([state, fence, data_root, vault_path, token, runtime] {
    auto opened = embedding_open::embedding_open_vault(*state, *fence, data_root, vault_path, token);
    // The search matrix loads behind the answer, so that the vault's first question does not wait
    // for it.
    if (opened.ok()) {
      // Taken only after embedding_open_vault has returned. The store is then looked up under this
      // guard and may be null, in which case no warmup is started.
      auto guard = state->lock();
      if (const auto& store = state->store_locked(guard)) store->start_matrix_warmup(*runtime);
    }
    // The open's own result goes back unchanged; nothing about the warmup is added to the answer.
    return opened;
  });
  // The job itself failed. The prefix is the same text as worker_error in this command's row, so
  // the two must be changed together.
  if (!job.ok()) return command::reply_error("Spawn error: " + job.error().message);
  // The job ran, so the inner result decides: a health report in the same form as
  // embedding_index_health gives, or the open's own error without the prefix.
  return reply_of(std::move(job).value(), health_json);
}

command::Reply embedding_pairwise_top_handler(command::Call& call) {
  // The lambda around list_json is needed because a function template's name alone gives reply_of
  // no type to deduce.
  return reply_of(el::embedding_pairwise_top(embedding(call), call.get<std::vector<std::string>>("filePaths"),
                                             call.get<std::uint64_t>("topKPerItem"), call.get<float>("minScore")),
                  [](const std::vector<el::PairHit>& pairs) { return list_json(pairs); });
}

command::Reply embedding_plan_scan_handler(command::Call& call) {
  // The whole list of paths goes down in one call and comes back as one plan, not as a reply per
  // file.
  return reply_of(el::embedding_plan_scan(embedding(call), call.get<std::vector<std::string>>("filePaths")),
                  plan_json);
}

command::Reply embedding_record_stat_handler(command::Call& call) {
  return reply_of(el::embedding_record_stat(
      embedding(call), call.get<std::string>("filePath"), call.get<std::int64_t>("fileSize"),
      call.get<std::int64_t>("fileMtimeMs"), call.get<std::string>("contentHash")));
}

command::Reply embedding_record_stat_native_handler(command::Call& call) {
  // Unlike embedding_record_stat, takes no size or modification time from the caller, only the
  // path and the hash.
  return reply_of(el::embedding_record_stat_native(embedding(call), call.get<std::string>("filePath"),
                                                   call.get<std::string>("contentHash")));
}

command::Reply embedding_search_handler(command::Call& call) {
  // The reply is complete before the refresh is scheduled, so the refresh can neither change it
  // nor be waited for. The scheduling below happens whether the search succeeded or failed, and
  // its own outcome is dropped.
  command::Reply reply =
      reply_of(el::embedding_search(embedding(call), call.get<std::vector<float>>("queryVector"),
                                    call.get<std::uint64_t>("topK"), call.opt<std::string>("vaultNamespace"),
                                    call.opt<std::vector<el::ModalityQuota>>("perModality")),
               [](const std::vector<el::VectorHit>& hits) { return list_json(hits); });
  // A search is when the matrix is surely loaded: once writes have gone quiet, the copy beside
  // the store is brought up to it behind the answer, for the next open.
  std::shared_ptr<el::EmbeddingState> state = call.services().embedding();
  // The task can run after this call is over, so it captures the shared state and this pointer and
  // nothing of the call itself. The runtime has to outlive its tasks.
  common::Runtime* runtime = &call.app().runtime();
  (void)call.app().runtime().spawn_blocking([state, runtime] {
    // The store is fetched afresh under the lock rather than carried over from the search, as it
    // may have been replaced or closed in between; a null store means there is nothing to refresh.
    auto guard = state->lock();
    if (const auto& store = state->store_locked(guard)) store->refresh_matrix_copy_if_quiet(*runtime);
  });
  return reply;
}

command::Reply embedding_upsert_handler(command::Call& call) {
  // Leaving out deleted means the same as sending false.
  return reply_of(el::embedding_upsert(embedding(call), call.get<el::VectorRecord>("record"),
                                       call.opt<bool>("deleted").value_or(false)),
                  upsert_json);
}

command::Reply embedding_upsert_chunked_handler(command::Call& call) {
  // The part shared by the chunks and the chunks themselves arrive as two arguments, and the
  // answer is one upsert report, as for a single vector.
  return reply_of(el::embedding_upsert_chunked(embedding(call), call.get<el::ChunkedUpsertBase>("base"),
                                               call.get<std::vector<el::ChunkVector>>("chunks")),
                  upsert_json);
}

// Runs on the runtime's task thread itself: the purge is two deletions, with no blocking worker.
command::Reply sanctum_purge_vectors_handler(command::Call& call) {
  // Answers with the number the purge returns, so a purge that removed nothing is a successful 0,
  // not null.
  return reply_of(el::sanctum_purge_vectors(embedding(call), call.get<std::string>("dirPath")),
                  [](std::uint64_t removed) { return Value(removed); });
}

// ---- maintenance fence ----

command::Reply settings_embedding_maintenance_begin_rebind_handler(command::Call& call) {
  // Success is a bare null: no token is handed back here.
  return reply_of(authority(call).begin_rebind(call.get<std::string>("runtimeEpoch"),
                                               call.get<std::uint64_t>("contextGeneration")));
}

command::Reply settings_embedding_maintenance_check_skip_handler(command::Call& call) {
  // Takes the arguments of embedding_check_skip plus a token. The store is passed to the fence
  // rather than called from here, so the token and the work on the store meet in a single call;
  // the other fenced store commands follow the same pattern.
  return reply_of(authority(call).check_skip(call.get<Token>("token"), call.get<std::string>("filePath"),
                                             call.get<std::string>("contentHash"), embedding(call)),
                  bool_json);
}

command::Reply settings_embedding_maintenance_clear_stat_handler(command::Call& call) {
  return reply_of(authority(call).clear_stat(call.get<Token>("token"), embedding(call)));
}

command::Reply settings_embedding_maintenance_finish_rebind_handler(command::Call& call) {
  // vaultPath has already passed the root check named in this command's row; a refused root is
  // answered by refuse_rebind_root and does not get this far.
  return reply_of(authority(call).finish_rebind(call.get<Token>("token"), call.get<std::string>("vaultPath"),
                                                embedding(call)));
}

command::Reply settings_embedding_maintenance_mark_unavailable_handler(command::Call& call) {
  // No result is read from this call, so the command answers null in every case.
  authority(call).mark_unavailable(call.get<std::string>("runtimeEpoch"));
  return command::reply_null();
}

command::Reply settings_embedding_maintenance_plan_scan_handler(command::Call& call) {
  return reply_of(authority(call).plan_scan(call.get<Token>("token"),
                                            call.get<std::vector<std::string>>("filePaths"), embedding(call)),
                  plan_json);
}

command::Reply settings_embedding_maintenance_record_stat_native_handler(command::Call& call) {
  // As in the unfenced version, the caller supplies only path and hash, here with the token in
  // front.
  return reply_of(authority(call).record_stat_native(call.get<Token>("token"), call.get<std::string>("filePath"),
                                                     call.get<std::string>("contentHash"), embedding(call)));
}

command::Reply settings_embedding_maintenance_start_runtime_handler(command::Call& call) {
  return reply_of(authority(call).start_runtime(call.get<std::string>("runtimeEpoch")));
}

command::Reply settings_embedding_maintenance_upsert_handler(command::Call& call) {
  // The same record, the same default for deleted and the same report as embedding_upsert, with
  // the token added.
  return reply_of(authority(call).upsert(call.get<Token>("token"), call.get<el::VectorRecord>("record"),
                                         call.opt<bool>("deleted").value_or(false), embedding(call)),
                  upsert_json);
}

command::Reply settings_embedding_maintenance_upsert_chunked_handler(command::Call& call) {
  return reply_of(
      authority(call).upsert_chunked(call.get<Token>("token"), call.get<el::ChunkedUpsertBase>("base"),
                                     call.get<std::vector<el::ChunkVector>>("chunks"), embedding(call)),
      upsert_json);
}

// The fence binds to the vault the UI holds; a root it cannot use is a stale context to the UI.
command::Reply refuse_rebind_root(const command::FolderRefusal&) {
  // The refusal's details are ignored on purpose of the parameter being unnamed: each kind of
  // refusal gives the caller this one text. The constant is copied into a string because the reply
  // takes its own message.
  return command::reply_error(std::string(sem::stale_error));
}

}  // namespace

// Each row is the contract for its handler: parameter names must match the strings the handler
// asks for, and decoders must produce the types it asks for. For example topK is decoded by u64
// and read with get<std::uint64_t>. Parameters marked Required::no are read with opt, the others
// with get; changing one side means changing the other.
void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  using command::Service;
  constexpr auto string = &command::arg::string;
  constexpr auto i64 = &command::arg::i64;
  constexpr auto u64 = &command::arg::u64;
  // A separate decoder from string although handlers read both as std::string: file and folder
  // locations use path, while hashes, epochs and namespaces use string.
  constexpr auto path = &command::arg::path;
  constexpr auto paths = &command::arg::path_list;
  constexpr auto boolean = &command::arg::boolean;
  // The record adapter ties a result type to the function that decodes it. The type named here
  // must be the one handlers ask for, so minScore is read as float, not double.
  constexpr auto f32 = &command::arg::record<float, &wire::read_f32>;
  constexpr auto f32_list = &command::arg::record<std::vector<float>, &wire::decode_f32_list>;
  constexpr auto record = &command::arg::record<el::VectorRecord, &wire::decode_vector_record>;
  constexpr auto base = &command::arg::record<el::ChunkedUpsertBase, &wire::decode_chunked_upsert_base>;
  constexpr auto chunks = &command::arg::record<std::vector<el::ChunkVector>, &wire::decode_chunk_vectors>;
  constexpr auto quotas = &command::arg::record<std::vector<el::ModalityQuota>, &wire::decode_modality_quotas>;
  // Decodes both the required token of the fenced commands and the optional maintenanceAuthority
  // of embedding_open_vault. Its decoder lives with the fence, not with the wire functions.
  constexpr auto token = &command::arg::record<Token, &sem::decode_token>;
  const Service store = Service::embedding;
  const Service fence = Service::embedding_maintenance_authority;

  // Designated initialisers must follow the order in which the row type declares its fields: name,
  // mode, params, services, handler, worker_error. A row may leave fields out but not reorder
  // them.
  registry.add({.name = "embedding_check_skip",
                .params = {{"filePath", path}, {"contentHash", string}},
                .services = {store},
                .handler = &embedding_check_skip_handler});
  registry.add({.name = "embedding_check_skip_stat",
                .params = {{"filePath", path}, {"fileSize", i64}, {"fileMtimeMs", i64}},
                .services = {store},
                .handler = &embedding_check_skip_stat_handler});
  // Has no params because the handler reads no arguments; it acts on the store as a whole.
  registry.add({.name = "embedding_clear_stat", .services = {store}, .handler = &embedding_clear_stat_handler});
  registry.add({.name = "embedding_delete",
                .params = {{"filePath", path}},
                .services = {store},
                .handler = &embedding_delete_handler});
  registry.add({.name = "embedding_get_vector",
                .params = {{"filePath", path}},
                .services = {store},
                .handler = &embedding_get_vector_handler});
  registry.add(
      {.name = "embedding_index_health", .services = {store}, .handler = &embedding_index_health_handler});
  // Needs both states, because the handler shares them with its job, and the app, through which it
  // finds the data root and the runtime. The vault path uses the default answer to a refused root,
  // unlike finish_rebind below.
  registry.add({.name = "embedding_open_vault",
                .mode = CommandMode::async,
                .params = {command::vault_root_param("vaultPath"), {"maintenanceAuthority", token, Required::no}},
                .services = {store, fence, Service::app_handle},
                .handler = &embedding_open_vault_handler,
                .worker_error = "Spawn error: "});
  registry.add({.name = "embedding_pairwise_top",
                .params = {{"filePaths", paths}, {"topKPerItem", u64}, {"minScore", f32}},
                .services = {store},
                .handler = &embedding_pairwise_top_handler});
  registry.add({.name = "embedding_plan_scan",
                .params = {{"filePaths", paths}},
                .services = {store},
                .handler = &embedding_plan_scan_handler});
  registry.add({.name = "embedding_record_stat",
                .params = {{"filePath", path}, {"fileSize", i64}, {"fileMtimeMs", i64}, {"contentHash", string}},
                .services = {store},
                .handler = &embedding_record_stat_handler});
  registry.add({.name = "embedding_record_stat_native",
                .params = {{"filePath", path}, {"contentHash", string}},
                .services = {store},
                .handler = &embedding_record_stat_native_handler});
  // Only the vector and topK are required. A left-out vaultNamespace or perModality reaches the
  // search as an empty optional, not as an empty string or list.
  registry.add({.name = "embedding_search",
                .params = {{"queryVector", f32_list},
                           {"topK", u64},
                           {"vaultNamespace", string, Required::no},
                           {"perModality", quotas, Required::no}},
                .services = {store},
                .handler = &embedding_search_handler});
  registry.add({.name = "embedding_upsert",
                .params = {{"record", record}, {"deleted", boolean, Required::no}},
                .services = {store},
                .handler = &embedding_upsert_handler});
  registry.add({.name = "embedding_upsert_chunked",
                .params = {{"base", base}, {"chunks", chunks}},
                .services = {store},
                .handler = &embedding_upsert_chunked_handler});
  // Async like embedding_open_vault, but with no worker_error, since its handler starts no worker
  // that could fail.
  registry.add({.name = "sanctum_purge_vectors",
                .mode = CommandMode::async,
                // Vectors are purged by path, whether or not the folder is still there; the purge itself
                // refuses any path but a folder inside the open vault, in its own words.
                .params = {{"dirPath", path}},
                .services = {store},
                .handler = &sanctum_purge_vectors_handler});
  // Lists the fence alone because the handler never touches the store; the same holds for
  // mark_unavailable and start_runtime. The fenced commands that pass the store along must list
  // both.
  registry.add({.name = "settings_embedding_maintenance_begin_rebind",
                .params = {{"runtimeEpoch", string}, {"contextGeneration", u64}},
                .services = {fence},
                .handler = &settings_embedding_maintenance_begin_rebind_handler});
  registry.add({.name = "settings_embedding_maintenance_check_skip",
                .params = {{"token", token}, {"filePath", path}, {"contentHash", string}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_check_skip_handler});
  registry.add({.name = "settings_embedding_maintenance_clear_stat",
                .params = {{"token", token}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_clear_stat_handler});
  // The second argument replaces the usual answer to an unusable root with the stale-context
  // error.
  registry.add({.name = "settings_embedding_maintenance_finish_rebind",
                .params = {{"token", token}, command::vault_root_param("vaultPath", &refuse_rebind_root)},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_finish_rebind_handler});
  registry.add({.name = "settings_embedding_maintenance_mark_unavailable",
                .params = {{"runtimeEpoch", string}},
                .services = {fence},
                .handler = &settings_embedding_maintenance_mark_unavailable_handler});
  registry.add({.name = "settings_embedding_maintenance_plan_scan",
                .params = {{"token", token}, {"filePaths", paths}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_plan_scan_handler});
  registry.add({.name = "settings_embedding_maintenance_record_stat_native",
                .params = {{"token", token}, {"filePath", path}, {"contentHash", string}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_record_stat_native_handler});
  registry.add({.name = "settings_embedding_maintenance_start_runtime",
                .params = {{"runtimeEpoch", string}},
                .services = {fence},
                .handler = &settings_embedding_maintenance_start_runtime_handler});
  // Reuses the record decoder of embedding_upsert, so a change to the record's wire form reaches
  // both commands together.
  registry.add({.name = "settings_embedding_maintenance_upsert",
                .params = {{"token", token}, {"record", record}, {"deleted", boolean, Required::no}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_upsert_handler});
  registry.add({.name = "settings_embedding_maintenance_upsert_chunked",
                .params = {{"token", token}, {"base", base}, {"chunks", chunks}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_upsert_chunked_handler});
}

}  // namespace embeddings_commands
