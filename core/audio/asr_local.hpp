// On-device transcription of one WAV recording with a whisper.cpp speech model.
//
// Nothing is cached between calls: every `transcribe` loads the model file, decodes and frees
// everything again, so two calls at once each hold their own copy of the model and take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace asr_local {

enum class AsrModelTier { large_v3_turbo, small };

// "large_v3_turbo" or "small"; anything else is the decoder's unknown-variant error.
common::Result<AsrModelTier, std::string> decode_tier(const common::json::Value& value);
std::string_view tier_name(AsrModelTier tier);
std::string_view tier_model_file(AsrModelTier tier);  // "ggml-small.bin", ...
std::string_view tier_model_id(AsrModelTier tier);    // "small", "whisper-large-v3-turbo"

struct AsrResult {
  std::string text;
  std::string lang;
  double avg_logprob = 0;
  std::string model_id;
};
common::json::Value encode_result(const AsrResult& result);

enum class AsrErrorKind { unimplemented, audio_missing, transcription_failed, invalid_input };

struct AsrError {
  AsrErrorKind kind = AsrErrorKind::transcription_failed;
  std::string detail;
};
// The kind's template with the detail in its hole: "asr: 音频文件不存在: /nope.wav".
std::string message_of(const AsrError& error);

// Samples of a WAV file as the recognizer reads them.
struct WavHeader {
  std::uint16_t format_tag = 0;  // 1 integer PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_bytes = 0;
};
// Reads the RIFF header, "fmt " and the start of "data". Written by hand because common
// readers silently rescale 8-bit, 24-bit and float data into 16-bit, which would hide a file
// the recorder did not write.
common::Result<WavHeader, std::string> read_wav_header(std::string_view bytes);
// Every sample as a 16-bit signed integer in file order; fails for any other sample format and
// for a data chunk cut short.
common::Result<std::vector<std::int16_t>, std::string> read_wav_samples_i16(std::string_view bytes,
                                                                            const WavHeader& header);
// One channel of floats: stereo pairs averaged (an unpaired last sample dropped), otherwise
// every sample scaled by 2^-15 in stored order.
std::vector<float> to_mono_f32(const std::vector<std::int16_t>& samples, std::uint16_t channels);

// The recognizer interface; one implementation exists.
class LocalASR {
 public:
  virtual ~LocalASR() = default;
  virtual common::Result<AsrResult, AsrError> transcribe(const std::filesystem::path& audio_path,
                                                         AsrModelTier tier) const = 0;
};

class WhisperCppAsr final : public LocalASR {
 public:
  explicit WhisperCppAsr(std::filesystem::path models_dir) : models_dir_(std::move(models_dir)) {}
  common::Result<AsrResult, AsrError> transcribe(const std::filesystem::path& audio_path,
                                                 AsrModelTier tier) const override;

 private:
  std::filesystem::path models_dir_;
};

// The command's body: the result record, or the error's message text.
common::Result<common::json::Value, std::string> asr_spike_transcribe(std::string_view audio_path,
                                                                      std::string_view models_dir,
                                                                      AsrModelTier tier);

}  // namespace asr_local
