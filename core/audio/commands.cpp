#include "audio/commands.hpp"

#include "audio/asr_local.hpp"
#include "command/app_handle.hpp"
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
}

}  // namespace audio_commands
