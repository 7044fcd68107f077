#include "audio/commands.hpp"

#include "audio/asr_local.hpp"
#include "audio/audio_local.hpp"
#include "cfp/sanctum.hpp"
#include "command/app_handle.hpp"
#include "command/services.hpp"
#include "common/runtime.hpp"

namespace audio_commands {
namespace {

// The native work runs on the blocking pool, like all native work of the core; the caller still
// gets one answer when the transcription ends.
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

}  // namespace

void register_commands(app::Registry& registry) {
  using app::CommandMode;
  using app::Required;
  registry.add({.name = "asr_spike_transcribe",
                .mode = CommandMode::sync,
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
