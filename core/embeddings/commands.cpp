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

app::Reply reply_of(const common::Result<void, std::string>& result) {
  if (!result.ok()) return app::reply_error(result.error());
  return app::reply_null();
}

template <typename T, typename Encode>
app::Reply reply_of(common::Result<T, std::string> result, Encode encode) {
  if (!result.ok()) return app::reply_error(std::move(result).error());
  return encode(result.value());
}

template <typename T>
Value list_json(const std::vector<T>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push_back(wire::to_json(item));
  return out;
}

const auto health_json = [](const el::HealthReport& report) { return wire::to_json(report); };
const auto upsert_json = [](const el::UpsertReport& report) { return wire::to_json(report); };
const auto plan_json = [](const el::ScanPlan& plan) { return wire::to_json(plan); };
const auto bool_json = [](bool value) { return Value(value); };

el::EmbeddingState& embedding(app::Call& call) { return *call.services().embedding(); }
sem::EmbeddingMaintenanceAuthorityState& authority(app::Call& call) {
  return *call.services().embedding_maintenance_authority();
}

// ---- embedding store ----

app::Reply embedding_check_skip_handler(app::Call& call) {
  return reply_of(el::embedding_check_skip(embedding(call), call.get<std::string>("filePath"),
                                           call.get<std::string>("contentHash")),
                  bool_json);
}

app::Reply embedding_check_skip_stat_handler(app::Call& call) {
  return reply_of(el::embedding_check_skip_stat(embedding(call), call.get<std::string>("filePath"),
                                                call.get<std::int64_t>("fileSize"),
                                                call.get<std::int64_t>("fileMtimeMs")),
                  bool_json);
}

app::Reply embedding_clear_stat_handler(app::Call& call) {
  return reply_of(el::embedding_clear_stat(embedding(call)));
}

app::Reply embedding_delete_handler(app::Call& call) {
  return reply_of(el::embedding_delete(embedding(call), call.get<std::string>("filePath")));
}

app::Reply embedding_get_vector_handler(app::Call& call) {
  return reply_of(el::embedding_get_vector(embedding(call), call.get<std::string>("filePath")),
                  [](const std::optional<std::vector<float>>& vector) {
                    return vector ? wire::f32_list_json(*vector) : Value(nullptr);
                  });
}

app::Reply embedding_index_health_handler(app::Call& call) {
  return reply_of(el::embedding_index_health(embedding(call)), health_json);
}

app::Reply embedding_open_vault_handler(app::Call& call) {
  auto root = app::app_data_root(call.app());
  if (!root.ok()) return app::reply_error(root.error());
  // The job owns what it touches: the services by shared handle, the arguments by copy.
  std::shared_ptr<el::EmbeddingState> state = call.services().embedding();
  std::shared_ptr<sem::EmbeddingMaintenanceAuthorityState> fence =
      call.services().embedding_maintenance_authority();
  std::filesystem::path data_root = root.value();
  std::string vault_path = call.get<std::string>("vaultPath");
  std::optional<Token> token = call.opt<Token>("maintenanceAuthority");
  auto job = call.app().runtime().run_blocking([state, fence, data_root, vault_path, token] {
    return embedding_open::embedding_open_vault(*state, *fence, data_root, vault_path, token);
  });
  if (!job.ok()) return app::reply_error("Spawn error: " + job.error().message);
  return reply_of(std::move(job).value(), health_json);
}

app::Reply embedding_pairwise_top_handler(app::Call& call) {
  return reply_of(el::embedding_pairwise_top(
                      embedding(call), call.get<std::vector<std::string>>("filePaths"),
                      call.get<std::uint64_t>("topKPerItem"), call.get<float>("minScore")),
                  [](const std::vector<el::PairHit>& pairs) { return list_json(pairs); });
}

app::Reply embedding_plan_scan_handler(app::Call& call) {
  return reply_of(
      el::embedding_plan_scan(embedding(call), call.get<std::vector<std::string>>("filePaths")),
      plan_json);
}

app::Reply embedding_record_stat_handler(app::Call& call) {
  return reply_of(el::embedding_record_stat(
      embedding(call), call.get<std::string>("filePath"), call.get<std::int64_t>("fileSize"),
      call.get<std::int64_t>("fileMtimeMs"), call.get<std::string>("contentHash")));
}

app::Reply embedding_record_stat_native_handler(app::Call& call) {
  return reply_of(el::embedding_record_stat_native(embedding(call),
                                                   call.get<std::string>("filePath"),
                                                   call.get<std::string>("contentHash")));
}

app::Reply embedding_search_handler(app::Call& call) {
  return reply_of(
      el::embedding_search(embedding(call), call.get<std::vector<float>>("queryVector"),
                           call.get<std::uint64_t>("topK"),
                           call.opt<std::string>("vaultNamespace"),
                           call.opt<std::vector<el::ModalityQuota>>("perModality")),
      [](const std::vector<el::VectorHit>& hits) { return list_json(hits); });
}

app::Reply embedding_upsert_handler(app::Call& call) {
  return reply_of(el::embedding_upsert(embedding(call), call.get<el::VectorRecord>("record"),
                                       call.opt<bool>("deleted").value_or(false)),
                  upsert_json);
}

app::Reply embedding_upsert_chunked_handler(app::Call& call) {
  return reply_of(el::embedding_upsert_chunked(
                      embedding(call), call.get<el::ChunkedUpsertBase>("base"),
                      call.get<std::vector<el::ChunkVector>>("chunks")),
                  upsert_json);
}

// Runs on the runtime's task thread itself: the purge is two deletions, with no blocking worker.
app::Reply sanctum_purge_vectors_handler(app::Call& call) {
  return reply_of(el::sanctum_purge_vectors(embedding(call), call.get<std::string>("dirPath")),
                  [](std::uint64_t removed) { return Value(removed); });
}

// ---- maintenance fence ----

app::Reply settings_embedding_maintenance_begin_rebind_handler(app::Call& call) {
  return reply_of(authority(call).begin_rebind(call.get<std::string>("runtimeEpoch"),
                                               call.get<std::uint64_t>("contextGeneration")));
}

app::Reply settings_embedding_maintenance_check_skip_handler(app::Call& call) {
  return reply_of(authority(call).check_skip(call.get<Token>("token"),
                                             call.get<std::string>("filePath"),
                                             call.get<std::string>("contentHash"), embedding(call)),
                  bool_json);
}

app::Reply settings_embedding_maintenance_clear_stat_handler(app::Call& call) {
  return reply_of(authority(call).clear_stat(call.get<Token>("token"), embedding(call)));
}

app::Reply settings_embedding_maintenance_finish_rebind_handler(app::Call& call) {
  return reply_of(authority(call).finish_rebind(call.get<Token>("token"),
                                                call.get<std::string>("vaultPath"), embedding(call)));
}

app::Reply settings_embedding_maintenance_mark_unavailable_handler(app::Call& call) {
  authority(call).mark_unavailable(call.get<std::string>("runtimeEpoch"));
  return app::reply_null();
}

app::Reply settings_embedding_maintenance_plan_scan_handler(app::Call& call) {
  return reply_of(authority(call).plan_scan(call.get<Token>("token"),
                                            call.get<std::vector<std::string>>("filePaths"),
                                            embedding(call)),
                  plan_json);
}

app::Reply settings_embedding_maintenance_record_stat_native_handler(app::Call& call) {
  return reply_of(authority(call).record_stat_native(
      call.get<Token>("token"), call.get<std::string>("filePath"),
      call.get<std::string>("contentHash"), embedding(call)));
}

app::Reply settings_embedding_maintenance_start_runtime_handler(app::Call& call) {
  return reply_of(authority(call).start_runtime(call.get<std::string>("runtimeEpoch")));
}

app::Reply settings_embedding_maintenance_upsert_handler(app::Call& call) {
  return reply_of(authority(call).upsert(call.get<Token>("token"),
                                         call.get<el::VectorRecord>("record"),
                                         call.opt<bool>("deleted").value_or(false), embedding(call)),
                  upsert_json);
}

app::Reply settings_embedding_maintenance_upsert_chunked_handler(app::Call& call) {
  return reply_of(authority(call).upsert_chunked(
                      call.get<Token>("token"), call.get<el::ChunkedUpsertBase>("base"),
                      call.get<std::vector<el::ChunkVector>>("chunks"), embedding(call)),
                  upsert_json);
}

}  // namespace

void register_commands(app::Registry& registry) {
  using app::CommandMode;
  using app::Required;
  using app::Service;
  constexpr auto string = &app::arg::string;
  constexpr auto i64 = &app::arg::i64;
  constexpr auto u64 = &app::arg::u64;
  constexpr auto strings = &app::arg::string_list;
  constexpr auto boolean = &app::arg::boolean;
  constexpr auto f32 = &app::arg::record<float, &wire::read_f32>;
  constexpr auto f32_list = &app::arg::record<std::vector<float>, &wire::decode_f32_list>;
  constexpr auto record = &app::arg::record<el::VectorRecord, &wire::decode_vector_record>;
  constexpr auto base = &app::arg::record<el::ChunkedUpsertBase, &wire::decode_chunked_upsert_base>;
  constexpr auto chunks = &app::arg::record<std::vector<el::ChunkVector>, &wire::decode_chunk_vectors>;
  constexpr auto quotas =
      &app::arg::record<std::vector<el::ModalityQuota>, &wire::decode_modality_quotas>;
  constexpr auto token = &app::arg::record<Token, &sem::decode_token>;
  const Service store = Service::embedding;
  const Service fence = Service::embedding_maintenance_authority;

  registry.add({.name = "embedding_check_skip",
                .params = {{"filePath", string}, {"contentHash", string}},
                .services = {store},
                .handler = &embedding_check_skip_handler});
  registry.add({.name = "embedding_check_skip_stat",
                .params = {{"filePath", string}, {"fileSize", i64}, {"fileMtimeMs", i64}},
                .services = {store},
                .handler = &embedding_check_skip_stat_handler});
  registry.add({.name = "embedding_clear_stat",
                .services = {store},
                .handler = &embedding_clear_stat_handler});
  registry.add({.name = "embedding_delete",
                .params = {{"filePath", string}},
                .services = {store},
                .handler = &embedding_delete_handler});
  registry.add({.name = "embedding_get_vector",
                .params = {{"filePath", string}},
                .services = {store},
                .handler = &embedding_get_vector_handler});
  registry.add({.name = "embedding_index_health",
                .services = {store},
                .handler = &embedding_index_health_handler});
  registry.add({.name = "embedding_open_vault",
                .mode = CommandMode::async,
                .params = {{"vaultPath", string}, {"maintenanceAuthority", token, Required::no}},
                .services = {store, fence, Service::app_handle},
                .handler = &embedding_open_vault_handler,
                .worker_error = "Spawn error: "});
  registry.add({.name = "embedding_pairwise_top",
                .params = {{"filePaths", strings}, {"topKPerItem", u64}, {"minScore", f32}},
                .services = {store},
                .handler = &embedding_pairwise_top_handler});
  registry.add({.name = "embedding_plan_scan",
                .params = {{"filePaths", strings}},
                .services = {store},
                .handler = &embedding_plan_scan_handler});
  registry.add({.name = "embedding_record_stat",
                .params = {{"filePath", string},
                           {"fileSize", i64},
                           {"fileMtimeMs", i64},
                           {"contentHash", string}},
                .services = {store},
                .handler = &embedding_record_stat_handler});
  registry.add({.name = "embedding_record_stat_native",
                .params = {{"filePath", string}, {"contentHash", string}},
                .services = {store},
                .handler = &embedding_record_stat_native_handler});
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
  registry.add({.name = "sanctum_purge_vectors",
                .mode = CommandMode::async,
                .params = {{"dirPath", string}},
                .services = {store},
                .handler = &sanctum_purge_vectors_handler});
  registry.add({.name = "settings_embedding_maintenance_begin_rebind",
                .params = {{"runtimeEpoch", string}, {"contextGeneration", u64}},
                .services = {fence},
                .handler = &settings_embedding_maintenance_begin_rebind_handler});
  registry.add({.name = "settings_embedding_maintenance_check_skip",
                .params = {{"token", token}, {"filePath", string}, {"contentHash", string}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_check_skip_handler});
  registry.add({.name = "settings_embedding_maintenance_clear_stat",
                .params = {{"token", token}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_clear_stat_handler});
  registry.add({.name = "settings_embedding_maintenance_finish_rebind",
                .params = {{"token", token}, {"vaultPath", string}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_finish_rebind_handler});
  registry.add({.name = "settings_embedding_maintenance_mark_unavailable",
                .params = {{"runtimeEpoch", string}},
                .services = {fence},
                .handler = &settings_embedding_maintenance_mark_unavailable_handler});
  registry.add({.name = "settings_embedding_maintenance_plan_scan",
                .params = {{"token", token}, {"filePaths", strings}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_plan_scan_handler});
  registry.add({.name = "settings_embedding_maintenance_record_stat_native",
                .params = {{"token", token}, {"filePath", string}, {"contentHash", string}},
                .services = {fence, store},
                .handler = &settings_embedding_maintenance_record_stat_native_handler});
  registry.add({.name = "settings_embedding_maintenance_start_runtime",
                .params = {{"runtimeEpoch", string}},
                .services = {fence},
                .handler = &settings_embedding_maintenance_start_runtime_handler});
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
