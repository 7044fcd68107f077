#include "audio/commands.hpp"

#include "audio/asr_local.hpp"
#include "audio/audio_local.hpp"
#include "audio/local_models.hpp"
#include "cfp/sanctum.hpp"
#include "command/app_handle.hpp"
#include "command/services.hpp"
#include "common/runtime.hpp"

namespace audio_commands {
namespace {

// The native work runs on the blocking pool, like all native work of the core, and the row is
// asynchronous, so a transcription of minutes holds neither the GTK thread nor the executor of
// the synchronous commands; the caller still gets one answer when it ends.
app::Reply asr_spike_transcribe_handler(app::Call& call) {
  auto job = call.app().runtime().run_blocking(
      [audio = call.get<std::string>("audioPath"), models = call.get<std::string>("modelsDir"),
       tier = call.get<asr_local::AsrModelTier>("tier")] {
        return asr_local::asr_spike_transcribe(audio, models, tier);
      });
  if (!job.ok()) return app::reply_error("asr: 转录失败: " + job.error().message);
  auto& result = job.value();
  if (!result.ok()) return app::reply_error(std::move(result).error());
  return std::move(result).value();
}

app::Reply vault_save_audio_for_ai_handler(app::Call& call) {
  using audio_local::SaveAudioError;
  const auto fail = [](std::string code, std::string message) {
    return app::reply_error_record(audio_local::encode_error(SaveAudioError{std::move(code), std::move(message)}));
  };
  const std::string& vault_path = call.get<std::string>("vaultPath");
  // The service's own text is not passed on: it could name the vault.
  auto roots = call.services().cfp_sanctum().roots_for_vault(vault_path);
  if (!roots.ok()) {
    return fail("SovereignDataViolation", "Private-folder registry is not ready for the active Vault.");
  }
  auto job = call.app().runtime().run_blocking(
      [request = call.get<audio_local::SaveAudioRequest>("request"), vault_path,
       roots = std::move(roots).value()] { return audio_local::save_audio_for_ai(request, vault_path, roots); });
  if (!job.ok()) return fail("AdapterError", "Audio save worker failed.");
  auto& saved = job.value();
  if (!saved.ok()) return app::reply_error_record(audio_local::encode_error(saved.error()));
  return audio_local::encode_response(saved.value());
}

app::Reply audio_write_to_vault_handler(app::Call& call) {
  auto written = audio_local::audio_write_to_vault(call.get<std::string>("vaultPath"), call.get<std::string>("filename"),
                                                   call.get<std::vector<std::uint8_t>>("audioBytes"));
  if (!written.ok()) return app::reply_error(std::move(written).error());
  return audio_local::encode_write_result(written.value());
}

common::Result<std::filesystem::path, std::string> resolved_models_dir(const app::Call& call) {
  return local_models::models_dir(app::app_data_root(call.app()));
}

app::Reply local_models_list_handler(app::Call& call) {
  auto dir = resolved_models_dir(call);
  if (!dir.ok()) return app::reply_error(std::move(dir).error());
  common::json::Value rows = common::json::Value::array();
  for (const auto& info : local_models::list_models(local_models::process_catalogue(), dir.value())) {
    rows.push_back(local_models::encode_info(info));
  }
  return rows;
}

app::Reply local_models_download_handler(app::Call& call) {
  const std::string& model_id = call.get<std::string>("modelId");
  const auto& entries = local_models::process_catalogue();
  bool known = false;
  for (const auto& entry : entries) known = known || entry.id == model_id;
  if (!known) return app::reply_error("local_models: 未知模型 id: " + model_id);
  auto dir = resolved_models_dir(call);
  if (!dir.ok()) return app::reply_error(std::move(dir).error());
  app::EventSink& events = call.app().events();
  // The transfer is network and file work: it runs on the blocking pool, the task only waits.
  auto job = call.app().runtime().run_blocking([&entries, dir = dir.value(), model_id, &events] {
    const local_models::ProgressSink progress = [&](const local_models::Progress& p) {
      events.emit_all("local-model:progress", local_models::encode_progress(model_id, p));
    };
    return local_models::download_model(entries, dir, model_id, progress);
  });
  if (!job.ok()) return app::reply_error("local_models: 读取数据流失败: " + job.error().message);
  auto& path = job.value();
  if (!path.ok()) return app::reply_error(std::move(path).error());
  return common::json::Value(std::move(path).value());
}

app::Reply local_models_delete_handler(app::Call& call) {
  const std::string& model_id = call.get<std::string>("modelId");
  const auto& entries = local_models::process_catalogue();
  bool known = false;
  for (const auto& entry : entries) known = known || entry.id == model_id;
  if (!known) return app::reply_error("local_models: 未知模型 id: " + model_id);
  auto dir = resolved_models_dir(call);
  if (!dir.ok()) return app::reply_error(std::move(dir).error());
  auto deleted = local_models::delete_model(entries, dir.value(), model_id);
  if (!deleted.ok()) return app::reply_error(std::move(deleted).error());
  return app::reply_null();
}

app::Reply local_models_recommended_tier_handler(app::Call&) {
  return common::json::Value(std::string(local_models::recommended_tier));
}

}  // namespace

void register_commands(app::Registry& registry) {
  using app::CommandMode;
  using app::Required;
  registry.add({.name = "asr_spike_transcribe",
                .mode = CommandMode::async,
                .params = {{"audioPath", &app::arg::string, Required::yes},
                           {"modelsDir", &app::arg::string, Required::yes},
                           {"tier", &app::arg::record<asr_local::AsrModelTier, &asr_local::decode_tier>,
                            Required::yes}},
                .handler = &asr_spike_transcribe_handler,
                .worker_error = "asr: 转录失败: "});
  registry.add({.name = "audio_write_to_vault",
                .mode = CommandMode::sync,
                .params = {{"vaultPath", &app::arg::string, Required::yes},
                           {"filename", &app::arg::string, Required::yes},
                           {"audioBytes", &app::arg::bytes, Required::yes}},
                .handler = &audio_write_to_vault_handler});
  registry.add({.name = "local_models_delete",
                .mode = CommandMode::sync,
                .params = {{"modelId", &app::arg::string, Required::yes}},
                .services = {app::Service::app_handle},
                .handler = &local_models_delete_handler});
  registry.add({.name = "local_models_download",
                .mode = CommandMode::async,
                .params = {{"modelId", &app::arg::string, Required::yes}},
                .services = {app::Service::app_handle},
                .handler = &local_models_download_handler,
                .worker_error = "local_models: 读取数据流失败: "});
  registry.add({.name = "local_models_list",
                .mode = CommandMode::sync,
                .services = {app::Service::app_handle},
                .handler = &local_models_list_handler});
  registry.add({.name = "local_models_recommended_tier",
                .mode = CommandMode::sync,
                .handler = &local_models_recommended_tier_handler});
  registry.add({.name = "vault_save_audio_for_ai",
                .mode = CommandMode::async,
                .params = {{"request",
                            &app::arg::record<audio_local::SaveAudioRequest, &audio_local::decode_request>,
                            Required::yes},
                           {"vaultPath", &app::arg::string, Required::yes}},
                .services = {app::Service::cfp_sanctum},
                .handler = &vault_save_audio_for_ai_handler});
}

}  // namespace audio_commands
