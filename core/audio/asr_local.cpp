#include "audio/asr_local.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <whisper.h>

#include "common/utf8.hpp"

namespace asr_local {
namespace {

using common::err;

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(le16(bytes, at)) | (static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16);
}

// The library reports why a model did not load only through its log; the callback keeps the
// error lines of the thread that is loading, so concurrent calls never see each other's text.
thread_local std::string* load_log = nullptr;

void capture_log(ggml_log_level level, const char* text, void*) {
  if (load_log == nullptr || text == nullptr) return;
  if (level != GGML_LOG_LEVEL_ERROR) return;
  *load_log += text;
}

void install_log_capture() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(&capture_log, nullptr); });
}

std::string trimmed(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
  };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// The first error the library logged names the cause; later lines only say that loading failed.
std::string first_log_line(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::string t = trimmed(line);
    if (!t.empty()) return t;
  }
  return {};
}

struct ContextFree {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

AsrError failed(std::string detail) { return {AsrErrorKind::transcription_failed, std::move(detail)}; }

// POSIX reads: a stream opens a folder, then throws out of its iterator at the first read, and
// the reader's error would never be told.
common::Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  std::string bytes;
  std::array<char, 65536> chunk{};
  ssize_t got = 0;
  while ((got = ::read(fd, chunk.data(), chunk.size())) != 0) {
    if (got > 0) {
      bytes.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      const int failure = errno;
      ::close(fd);
      return err(std::string(std::strerror(failure)));
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

common::Result<AsrModelTier, std::string> decode_tier(const common::json::Value& value) {
  auto text = common::json::read_string(value);
  if (!text.ok()) return err(std::move(text).error());
  if (text.value() == "large_v3_turbo") return AsrModelTier::large_v3_turbo;
  if (text.value() == "small") return AsrModelTier::small;
  return err("unknown variant `" + text.value() + "`, expected `large_v3_turbo` or `small`");
}

std::string_view tier_name(AsrModelTier tier) { return tier == AsrModelTier::small ? "small" : "large_v3_turbo"; }
std::string_view tier_model_file(AsrModelTier tier) {
  return tier == AsrModelTier::small ? "ggml-small.bin" : "ggml-large-v3-turbo.bin";
}
std::string_view tier_model_id(AsrModelTier tier) {
  return tier == AsrModelTier::small ? "small" : "whisper-large-v3-turbo";
}

common::json::Value encode_result(const AsrResult& result) {
  common::json::Value out = common::json::Value::object();
  out["text"] = result.text;
  out["lang"] = result.lang;
  out["avg_logprob"] = result.avg_logprob;
  out["model_id"] = result.model_id;
  return out;
}

std::string message_of(const AsrError& error) {
  switch (error.kind) {
    case AsrErrorKind::unimplemented: return "asr: impl 槽尚未填 (" + error.detail + ")";
    case AsrErrorKind::audio_missing: return "asr: 音频文件不存在: " + error.detail;
    case AsrErrorKind::transcription_failed: return "asr: 转录失败: " + error.detail;
    case AsrErrorKind::invalid_input: return "asr: 输入非法: " + error.detail;
  }
  return "asr: 转录失败: " + error.detail;
}

common::Result<WavHeader, std::string> read_wav_header(std::string_view bytes) {
  if (bytes.size() < 12) return err(std::string("file too short for a RIFF header"));
  if (bytes.substr(0, 4) != "RIFF") return err(std::string("no RIFF tag found"));
  if (bytes.substr(8, 4) != "WAVE") return err(std::string("no WAVE tag found"));
  WavHeader header;
  bool have_fmt = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + size > bytes.size()) return err(std::string("invalid fmt chunk size"));
      header.format_tag = le16(bytes, body);
      header.channels = le16(bytes, body + 2);
      header.sample_rate = le32(bytes, body + 4);
      header.bits_per_sample = le16(bytes, body + 14);
      if (header.format_tag == 0xFFFE && size >= 40) {
        // The extensible form names its real format in the first two bytes of the sub-format.
        header.format_tag = le16(bytes, body + 24);
      }
      if (header.channels == 0) return err(std::string("invalid channel count 0"));
      if (header.sample_rate == 0) return err(std::string("invalid sample rate 0"));
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return err(std::string("data chunk before fmt chunk"));
      header.data_offset = body;
      header.data_bytes = size;
      return header;
    }
    at = body + size + (size % 2);
  }
  if (!have_fmt) return err(std::string("no fmt chunk found"));
  return err(std::string("no data chunk found"));
}

common::Result<std::vector<std::int16_t>, std::string> read_wav_samples_i16(std::string_view bytes,
                                                                            const WavHeader& header) {
  if (header.format_tag == 3) return err(std::string("float samples cannot be read as 16-bit integers"));
  if (header.format_tag != 1) {
    return err("unsupported sample format " + std::to_string(header.format_tag));
  }
  if (header.bits_per_sample != 16) {
    return err(std::to_string(header.bits_per_sample) + "-bit samples cannot be read as 16-bit integers");
  }
  if (header.data_bytes % 2 != 0) return err(std::string("data chunk ends inside a sample"));
  if (header.data_offset + header.data_bytes > bytes.size()) {
    return err(std::string("data chunk is cut short (unexpected end of file)"));
  }
  std::vector<std::int16_t> samples(header.data_bytes / 2);
  for (std::size_t idx = 0; idx < samples.size(); ++idx) {
    samples[idx] = static_cast<std::int16_t>(le16(bytes, header.data_offset + idx * 2));
  }
  return samples;
}

std::vector<float> to_mono_f32(const std::vector<std::int16_t>& samples, std::uint16_t channels) {
  constexpr float scale = 1.0f / 32768.0f;
  std::vector<float> mono;
  if (channels == 2) {
    mono.reserve(samples.size() / 2);
    for (std::size_t idx = 0; idx + 1 < samples.size(); idx += 2) {
      mono.push_back((static_cast<float>(samples[idx]) + static_cast<float>(samples[idx + 1])) * 0.5f * scale);
    }
    return mono;
  }
  mono.reserve(samples.size());
  for (std::int16_t sample : samples) mono.push_back(static_cast<float>(sample) * scale);
  return mono;
}

common::Result<AsrResult, AsrError> WhisperCppAsr::transcribe(const std::filesystem::path& audio_path,
                                                              AsrModelTier tier) const {
  struct stat info {};
  // 1. The audio file, links followed.
  if (::stat(audio_path.c_str(), &info) != 0) {
    return err(AsrError{AsrErrorKind::audio_missing, common::utf8::lossy_utf8(audio_path.native())});
  }
  // 2. The model file, before the audio is opened.
  const std::filesystem::path model_path = models_dir_ / std::string(tier_model_file(tier));
  const std::string model_text = common::utf8::lossy_utf8(model_path.native());
  if (::stat(model_path.c_str(), &info) != 0) {
    return err(failed("ggml 模型不存在: " + model_text + " (spike 需先下载模型到 models_dir)"));
  }
  // 3. The header.
  auto bytes = read_file(audio_path);
  if (!bytes.ok()) return err(failed("WAV 打开失败: " + bytes.error()));
  auto header = read_wav_header(bytes.value());
  if (!header.ok()) return err(failed("WAV 打开失败: " + header.error()));
  // 4. The rate; then more than two channels, which the mix-down below cannot represent.
  if (header.value().sample_rate != 16000) {
    return err(AsrError{AsrErrorKind::invalid_input,
                        "spike 需 16kHz WAV (当前 " + std::to_string(header.value().sample_rate) +
                            "Hz) — 用 `ffmpeg -i in.m4a -ar 16000 -ac 1 out.wav` 转"});
  }
  if (header.value().channels > 2) {
    return err(AsrError{AsrErrorKind::invalid_input, "spike 仅支持单声道或双声道 WAV (当前 " +
                                                         std::to_string(header.value().channels) + " 声道)"});
  }
  // 5–6. Samples, then one channel of floats.
  auto samples = read_wav_samples_i16(bytes.value(), header.value());
  if (!samples.ok()) return err(failed("WAV 读样本失败: " + samples.error()));
  bytes = std::string();
  const std::vector<float> mono = to_mono_f32(samples.value(), header.value().channels);
  samples.value().clear();

  // 7. The model. The context and the state free themselves on every path from here (12).
  install_log_capture();
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = true;
  cparams.flash_attn = false;
  std::string log;
  load_log = &log;
  // Without a state of its own: the library's plain loader also builds one inside the context
  // (its caches and compute buffers, measured anew), which this call never uses, since it
  // decodes with the state of step 8.
  std::unique_ptr<whisper_context, ContextFree> ctx(
      whisper_init_from_file_with_params_no_state(model_text.c_str(), cparams));
  load_log = nullptr;
  if (!ctx) {
    std::string detail = first_log_line(log);
    if (detail.empty()) detail = "whisper_init_from_file_with_params returned null";
    return err(failed("模型加载失败: " + common::utf8::lossy_utf8(detail)));
  }
  // 8. The decoding state.
  std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(ctx.get()));
  if (!state) return err(failed("create_state 失败: whisper_init_state returned null"));
  // 9. Greedy, best-of 1, language detection; nothing else changed.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = "auto";
  const int rc =
      whisper_full_with_state(ctx.get(), state.get(), params, mono.data(), static_cast<int>(mono.size()));
  if (rc != 0) return err(failed("whisper.cpp 转录失败: whisper_full_with_state returned " + std::to_string(rc)));
  // 10. Segments in order.
  std::string transcript;
  double sum = 0;
  std::uint64_t count = 0;
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int seg_idx = 0; seg_idx < segments; ++seg_idx) {
    const char* text = whisper_full_get_segment_text_from_state(state.get(), seg_idx);
    if (text != nullptr) transcript += common::utf8::lossy_utf8(text);
    const int tokens = whisper_full_n_tokens_from_state(state.get(), seg_idx);
    for (int tok_idx = 0; tok_idx < tokens; ++tok_idx) {
      const float p = whisper_full_get_token_p_from_state(state.get(), seg_idx, tok_idx);
      if (p > 0) {
        sum += std::log(static_cast<double>(p));
        ++count;
      }
    }
  }
  // 11. The result.
  AsrResult result;
  result.text = trimmed(transcript);
  const int lang_id = whisper_full_lang_id_from_state(state.get());
  const char* lang = lang_id >= 0 ? whisper_lang_str(lang_id) : nullptr;
  result.lang = lang != nullptr ? std::string(lang) : std::string("auto");
  result.avg_logprob = count == 0 ? 0.0 : sum / static_cast<double>(count);
  result.model_id = std::string(tier_model_id(tier));
  state.reset();
  ctx.reset();
  return result;
}

common::Result<common::json::Value, std::string> asr_spike_transcribe(std::string_view audio_path,
                                                                      std::string_view models_dir,
                                                                      AsrModelTier tier) {
  const WhisperCppAsr asr{std::filesystem::path(std::string(models_dir))};
  auto result = asr.transcribe(std::filesystem::path(std::string(audio_path)), tier);
  if (!result.ok()) return err(message_of(result.error()));
  return encode_result(result.value());
}

}  // namespace asr_local
