/*
 * Turns command calls into calls of the transcription, audio-saving and local-model code, and
 * turns their results back into replies. `register_commands` binds each command name to its mode,
 * parameters and handler; a handler reads its arguments by the names declared in its row, so the
 * two must change together. Long work (transcription, the checked save, a model download) goes
 * through `run_blocking` on values the job owns or on objects that outlive it. Such a job can fail
 * on two levels, as a worker and in its own result, and the handler answers each separately.
 */
#include "audio/commands.hpp"

#include "audio/asr_local.hpp"
#include "audio/audio_local.hpp"
#include "audio/local_models.hpp"
#include "command/app_handle.hpp"
#include "command/services.hpp"
#include "common/runtime.hpp"
#include "vault/sanctum.hpp"

namespace audio_commands {
namespace {

// The native work runs on the blocking pool, like all native work of the core, and the row is
// asynchronous, so a transcription of minutes holds neither the GTK thread nor the executor of
// the synchronous commands; the caller still gets one answer when it ends.
command::Reply asr_spike_transcribe_handler(command::Call& call) {
  // The job gets its own copies of both paths and the tier, so it does not depend on `call` while
  // it runs on another thread.
  auto job = call.app().runtime().run_blocking([audio = call.get<std::string>("audioPath"),
                                                models = call.get<std::string>("modelsDir"),
                                                tier = call.get<asr_local::AsrModelTier>("tier")] {
    return asr_local::asr_spike_transcribe(audio, models, tier);
  });
  // The outer result only tells whether the worker ran to its end and gets the command's prefix
  // here. The inner result is the transcription's own, and its error text goes out unchanged.
  if (!job.ok()) return command::reply_error("asr: 转录失败: " + job.error().message);
  auto& result = job.value();
  if (!result.ok()) return command::reply_error(std::move(result).error());
  return std::move(result).value();
}

command::Reply vault_save_audio_for_ai_handler(command::Call& call) {
  using audio_local::SaveAudioError;
  // Refusals of this command are records with a code and a message, not plain text, so the
  // handler's own failures take the same shape as those of `save_audio_for_ai`.
  const auto fail = [](std::string code, std::string message) {
    return command::reply_error_record(
        audio_local::encode_error(SaveAudioError{std::move(code), std::move(message)}));
  };
  const std::string& vault_path = call.get<std::string>("vaultPath");
  // The service's own text is not passed on: it could name the vault.
  auto roots = call.services().cfp_sanctum().roots_for_vault(vault_path);
  // The save is refused when the private folders cannot be read: without them nothing could tell
  // whether the target lies inside one. This comes before the worker starts, so nothing has been
  // written yet.
  if (!roots.ok()) {
    return fail("SovereignDataViolation", "Private-folder registry is not ready for the active Vault.");
  }
  // `vault_path` is a reference into the call, but the plain capture copies the string. The root
  // set is moved in, so the worker checks against the folders as they were when the command began.
  auto job = call.app().runtime().run_blocking(
      [request = call.get<audio_local::SaveAudioRequest>("request"), vault_path,
       roots = std::move(roots).value()] { return audio_local::save_audio_for_ai(request, vault_path, roots); });
  // The worker's own error text is dropped for a fixed sentence; only errors that
  // `save_audio_for_ai` itself returns reach the caller in detail.
  if (!job.ok()) return fail("AdapterError", "Audio save worker failed.");
  auto& saved = job.value();
  if (!saved.ok()) return command::reply_error_record(audio_local::encode_error(saved.error()));
  return audio_local::encode_response(saved.value());
}

command::Reply audio_write_to_vault_handler(command::Call& call) {
  // Runs directly in the handler, without `run_blocking`, so the call lasts until the write has
  // finished. Errors are plain text here, unlike the records of the checked save.
  auto written = audio_local::audio_write_to_vault(call.get<std::string>("vaultPath"),
                                                   call.get<std::string>("filename"),
                                                   call.get<std::vector<std::uint8_t>>("audioBytes"));
  if (!written.ok()) return command::reply_error(std::move(written).error());
  return audio_local::encode_write_result(written.value());
}

// A vault root the dispatcher refused, in each writer's own words.
command::Reply refuse_save_root(const command::FolderRefusal& refusal) {
  audio_local::SaveAudioError error{"InvalidRequest", "The trusted active Vault root is missing."};
  // An empty path keeps the wording set above. For any other problem both code and message come
  // from `capability_refusal`, so this command words those cases as that shared function does.
  if (refusal.problem != command::FolderProblem::empty) {
    const command::CapabilityRefusal words = command::capability_refusal(refusal);
    error = {std::string(words.error_code), std::string(words.message)};
  }
  return command::reply_error_record(audio_local::encode_error(error));
}

// The plain-text counterpart of `refuse_save_root`. It separates an empty path from an unusable
// folder and, for the latter, appends the dispatcher's reason.
command::Reply refuse_write_root(const command::FolderRefusal& refusal) {
  if (refusal.problem == command::FolderProblem::empty)
    return command::reply_error("audio_write_to_vault: vault_path 不能为空");
  return command::reply_error("audio_write_to_vault: vault_path 不是可用的 Vault 目录: " + refusal.reason);
}

// Not a pure lookup: `models_dir` creates the folder when it is absent, so even listing the models
// leaves a `Models` folder in the app's data root.
common::Result<std::filesystem::path, std::string> resolved_models_dir(const command::Call& call) {
  return local_models::models_dir(command::app_data_root(call.app()));
}

command::Reply local_models_list_handler(command::Call& call) {
  auto dir = resolved_models_dir(call);
  if (!dir.ok()) return command::reply_error(std::move(dir).error());
  common::json::Value rows = common::json::Value::array();
  // Gives one row per catalogue entry in catalogue order, whether or not its file is present, so a
  // model that was never downloaded is still listed.
  for (const auto& info : local_models::list_models(local_models::process_catalogue(), dir.value())) {
    rows.push_back(local_models::encode_info(info));
  }
  return rows;
}

command::Reply local_models_download_handler(command::Call& call) {
  const std::string& model_id = call.get<std::string>("modelId");
  const auto& entries = local_models::process_catalogue();
  bool known = false;
  // The id is checked before the folder is resolved, so an unknown id is refused without creating
  // the `Models` folder. `download_model` repeats the check with the same message.
  for (const auto& entry : entries) known = known || entry.id == model_id;
  if (!known) return command::reply_error("local_models: 未知模型 id: " + model_id);
  auto dir = resolved_models_dir(call);
  if (!dir.ok()) return command::reply_error(std::move(dir).error());
  command::EventSink& events = call.app().events();
  // The transfer is network and file work: it runs on the blocking pool, the task only waits.
  auto job = call.app().runtime().run_blocking([&entries, dir = dir.value(), model_id, &events] {
    // `entries` may be captured by reference because the process catalogue is a static that is
    // never rebuilt. This sink borrows the job's copy of the id, which is sound as
    // `download_model` calls it only before returning.
    const local_models::ProgressSink progress = [&](const local_models::Progress& p) {
      events.emit_all("local-model:progress", local_models::encode_progress(model_id, p));
    };
    return local_models::download_model(entries, dir, model_id, progress);
  });
  // A failed worker gets the prefix of a broken data stream. An error from the download itself
  // already carries its own prefix and is passed on as it is.
  if (!job.ok()) return command::reply_error("local_models: 读取数据流失败: " + job.error().message);
  auto& path = job.value();
  if (!path.ok()) return command::reply_error(std::move(path).error());
  return common::json::Value(std::move(path).value());
}

command::Reply local_models_delete_handler(command::Call& call) {
  const std::string& model_id = call.get<std::string>("modelId");
  const auto& entries = local_models::process_catalogue();
  bool known = false;
  for (const auto& entry : entries) known = known || entry.id == model_id;
  if (!known) return command::reply_error("local_models: 未知模型 id: " + model_id);
  auto dir = resolved_models_dir(call);
  if (!dir.ok()) return command::reply_error(std::move(dir).error());
  // Also ends a running download of the same model: `delete_model` marks it cancelled, and the
  // pending download command then answers with its cancellation error.
  auto deleted = local_models::delete_model(entries, dir.value(), model_id);
  if (!deleted.ok()) return command::reply_error(std::move(deleted).error());
  return command::reply_null();
}

// Answers a constant; it looks neither at the machine nor at the models already installed. The
// same constant sets the `recommended` flag in the list rows.
command::Reply local_models_recommended_tier_handler(command::Call&) {
  return common::json::Value(std::string(local_models::recommended_tier));
}

}  // namespace

void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  // The worker error prefix repeats the one the handler writes for a failed job, here and in the
  // download row; keep each pair alike.
  registry.add({.name = "asr_spike_transcribe",
                .mode = CommandMode::async,
                .params = {{"audioPath", &command::arg::path, Required::yes},
                           {"modelsDir", &command::arg::path, Required::yes},
                           {"tier", &command::arg::record<asr_local::AsrModelTier, &asr_local::decode_tier>,
                            Required::yes}},
                .handler = &asr_spike_transcribe_handler,
                .worker_error = "asr: 转录失败: "});
  registry.add({.name = "audio_write_to_vault",
                .mode = CommandMode::sync,
                // The file name keeps its own refusal (a NUL among its forbidden characters).
                .params = {command::vault_root_param("vaultPath", &refuse_write_root),
                           {"filename", &command::arg::string, Required::yes},
                           {"audioBytes", &command::arg::bytes, Required::yes}},
                .handler = &audio_write_to_vault_handler});
  registry.add({.name = "local_models_delete",
                .mode = CommandMode::sync,
                .params = {{"modelId", &command::arg::string, Required::yes}},
                .services = {command::Service::app_handle},
                .handler = &local_models_delete_handler});
  registry.add({.name = "local_models_download",
                .mode = CommandMode::async,
                .params = {{"modelId", &command::arg::string, Required::yes}},
                .services = {command::Service::app_handle},
                .handler = &local_models_download_handler,
                .worker_error = "local_models: 读取数据流失败: "});
  registry.add({.name = "local_models_list",
                .mode = CommandMode::sync,
                .services = {command::Service::app_handle},
                .handler = &local_models_list_handler});
  registry.add({.name = "local_models_recommended_tier",
                .mode = CommandMode::sync,
                .handler = &local_models_recommended_tier_handler});
  // The request is decoded by `decode_request` as the parameter is read, so the handler gets a
  // typed value. The vault root carries `refuse_save_root`, which keeps a refused folder in this
  // command's record form.
  registry.add(
      {.name = "vault_save_audio_for_ai",
       .mode = CommandMode::async,
       .params = {{"request", &command::arg::record<audio_local::SaveAudioRequest, &audio_local::decode_request>,
                   Required::yes},
                  command::vault_root_param("vaultPath", &refuse_save_root)},
       .services = {command::Service::cfp_sanctum},
       .handler = &vault_save_audio_for_ai_handler});
}

}  // namespace audio_commands
