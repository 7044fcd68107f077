#include "audio/asr_local.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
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

// The model's weights and the state's buffers are some hundred megabytes the library maps anew
// at every call and then touches once each: in 4 KiB pages the small bench model alone costs
// about 110,000 page faults, a sixth of a transcription as a whole process. The library allocates
// them itself, so the mappings it made are found right after it made them, before it writes most
// of them, and advised to take huge pages (as the vector store's matrix is). Only advice: where
// the kernel gives none the memory works as it is, and the transcript does not depend on it; a
// mapping another thread made meanwhile gets the same advice, which may cost it memory (a huge
// page where it touched a few small ones) but changes nothing it computes.
class HugePageAdvice {
 public:
  HugePageAdvice() : known_(anonymous_mappings()) {}

  // Advises what was mapped since the last call (or since construction).
  void advise_new_mappings() {
    Ranges now = anonymous_mappings();
    for (const auto& [begin, end] : now) {
      std::uintptr_t at = begin;
      for (const auto& [known_begin, known_end] : known_) {
        if (known_end <= at || known_begin >= end) continue;
        if (known_begin > at) advise(at, known_begin);
        at = std::max(at, known_end);
        if (at >= end) break;
      }
      if (at < end) advise(at, end);
    }
    known_ = std::move(now);
  }

 private:
  using Ranges = std::vector<std::pair<std::uintptr_t, std::uintptr_t>>;
  static constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;

  static void advise(std::uintptr_t begin, std::uintptr_t end) {
    // Only whole huge pages can be given; the rest of the range keeps small pages anyway.
    const std::uintptr_t first = (begin + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t last = end / huge_page * huge_page;
    if (first >= last) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }

  // The private writable anonymous mappings that could hold a huge page, in address order (as
  // the kernel lists them); none when the list cannot be read.
  static Ranges anonymous_mappings() {
    Ranges out;
    auto maps = read_file("/proc/self/maps");
    if (!maps.ok()) return out;
    std::istringstream lines(maps.value());
    std::string line;
    while (std::getline(lines, line)) {
      // "begin-end perms offset dev inode [path]"; anonymous: inode 0 and no path.
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, path;
      fields >> range >> perms >> offset >> dev >> inode >> path;
      if (inode != "0" || !path.empty() || perms.size() < 4 || perms[1] != 'w' || perms[3] != 'p') continue;
      std::uintptr_t begin = 0;
      std::uintptr_t end = 0;
      const char* text = range.data();
      const char* text_end = text + range.size();
      auto parsed = std::from_chars(text, text_end, begin, 16);
      if (parsed.ec != std::errc() || parsed.ptr == text_end || *parsed.ptr != '-') continue;
      parsed = std::from_chars(parsed.ptr + 1, text_end, end, 16);
      if (parsed.ec != std::errc() || end <= begin) continue;
      if (end - begin >= huge_page) out.emplace_back(begin, end);
    }
    return out;
  }

  Ranges known_;
};

// The model file read as the library's own file loader reads it (an end reached or a read
// error ends the data; the library then finds the model short), with one addition: before the
// first tensor's bytes arrive, the weights' buffer (mapped by then) is advised to take huge
// pages, which it could not be once written.
class ModelFileReader {
 public:
  ModelFileReader(int fd, HugePageAdvice& huge_pages) : fd_(fd), huge_pages_(huge_pages) {}
  ModelFileReader(const ModelFileReader&) = delete;
  ModelFileReader& operator=(const ModelFileReader&) = delete;
  ~ModelFileReader() { close(); }

  whisper_model_loader loader() {
    whisper_model_loader out{};
    out.context = this;
    out.read = [](void* self, void* output, std::size_t size) {
      return static_cast<ModelFileReader*>(self)->read(output, size);
    };
    out.eof = [](void* self) { return static_cast<ModelFileReader*>(self)->ended_; };
    out.close = [](void* self) { static_cast<ModelFileReader*>(self)->close(); };
    return out;
  }

 private:
  // The header's fields, filters and vocabulary come in reads far below this; a tensor's bytes
  // of this size mean the weights' buffer exists.
  static constexpr std::size_t tensor_read_bytes = std::size_t{1} << 20;

  std::size_t read(void* output, std::size_t size) {
    if (!advised_ && size >= tensor_read_bytes) {
      huge_pages_.advise_new_mappings();
      advised_ = true;
    }
    auto* at = static_cast<char*>(output);
    std::size_t done = 0;
    while (done < size && !ended_) {
      const ssize_t got = ::read(fd_, at + done, size - done);
      if (got > 0) {
        done += static_cast<std::size_t>(got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        ended_ = true;
      }
    }
    return done;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  HugePageAdvice& huge_pages_;
  bool ended_ = false;
  bool advised_ = false;
};

// The library trusts the model file's layout: it never checks that a read was complete, so a
// file cut short (a download that ended early, a disk that filled) has it decode uninitialised
// counts and sizes, which can end in an abort of the whole process, an exception, or a model
// without weights that "transcribes" to nothing. The layout is walked here first, reading only
// the counts and lengths and stepping over the data, so a short file is refused with a reason.
// Files that are not models at all, or not regular files, are left to the library's own words.
class ModelLayoutCheck {
 public:
  explicit ModelLayoutCheck(int fd) : fd_(fd) {}

  // Empty when the layout is whole (or not ours to judge); otherwise why not.
  std::optional<std::string> problem() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    size_ = static_cast<std::uint64_t>(info.st_size);
    std::uint32_t magic = 0;
    if (!read(magic)) return short_in("its header");
    if (magic != model_magic) return std::nullopt;
    std::array<std::int32_t, 11> hparams{};
    for (std::int32_t& field : hparams) {
      if (!read(field)) return short_in("its header");
    }
    std::int32_t n_mel = 0;
    std::int32_t n_fft = 0;
    if (!read(n_mel) || !read(n_fft)) return short_in("its mel filters");
    if (n_mel < 0 || n_fft < 0) return broken("its mel filters have a negative size");
    if (!skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * sizeof(float))) return short_in("its mel filters");
    std::int32_t n_vocab = 0;
    if (!read(n_vocab)) return short_in("its vocabulary");
    if (n_vocab < 0) return broken("its vocabulary has a negative size");
    for (std::int32_t token = 0; token < n_vocab; ++token) {
      std::uint32_t length = 0;
      if (!read(length) || !skip(length)) return short_in("its vocabulary");
    }
    std::size_t tensors = 0;
    // The library reads a tensor's three counts and only then looks for the end of the file.
    while (at_ != size_) {
      std::int32_t n_dims = 0;
      std::int32_t name_length = 0;
      std::int32_t type = 0;
      if (!read(n_dims) || !read(name_length) || !read(type)) return short_in("a tensor's header");
      if (n_dims < 1 || n_dims > 4) return broken("a tensor has " + std::to_string(n_dims) + " dimensions");
      if (name_length < 0) return broken("a tensor's name has a negative length");
      if (type < 0 || type >= GGML_TYPE_COUNT || ggml_blck_size(ggml_type(type)) <= 0) {
        return broken("a tensor has the unknown type " + std::to_string(type));
      }
      std::uint64_t elements = 1;
      for (std::int32_t dim = 0; dim < n_dims; ++dim) {
        std::int32_t extent = 0;
        if (!read(extent)) return short_in("a tensor's header");
        if (extent < 1) return broken("a tensor has an empty dimension");
        elements *= std::uint64_t(extent);
        // The library counts elements in 32 bits; beyond that no file of this kind is whole.
        if (elements > std::uint64_t(INT32_MAX)) return broken("a tensor is too large");
      }
      if (!skip(std::uint64_t(name_length))) return short_in("a tensor's name");
      const auto block = std::uint64_t(ggml_blck_size(ggml_type(type)));
      if (!skip(elements * std::uint64_t(ggml_type_size(ggml_type(type))) / block)) {
        return short_in("the tensor " + std::to_string(tensors + 1) + "'s data");
      }
      ++tensors;
    }
    if (tensors == 0) return broken("it holds no weights");
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t model_magic = 0x67676d6c;  // "ggml", little-endian

  std::string short_in(std::string_view where) const {
    return "the model file ends in " + std::string(where) + " (" + std::to_string(size_) +
           " bytes); it is cut short, download it again";
  }
  static std::string broken(std::string_view why) { return "the model file is damaged: " + std::string(why); }

  bool skip(std::uint64_t bytes) {
    if (bytes > size_ - at_) return false;
    at_ += bytes;
    return true;
  }

  // Little-endian, as the library reads it on the machines we build for.
  template <typename T>
  bool read(T& out) {
    if (sizeof(T) > size_ - at_) return false;
    if (at_ < buffer_at_ || at_ + sizeof(T) > buffer_at_ + buffer_.size()) {
      buffer_.resize(buffer_bytes);
      std::size_t filled = 0;
      while (filled < buffer_.size()) {
        const ssize_t got =
            ::pread(fd_, buffer_.data() + filled, buffer_.size() - filled, static_cast<off_t>(at_ + filled));
        if (got > 0) {
          filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
          continue;
        } else {
          break;
        }
      }
      buffer_.resize(filled);
      buffer_at_ = at_;
      if (filled < sizeof(T)) return false;
    }
    std::memcpy(&out, buffer_.data() + (at_ - buffer_at_), sizeof(T));
    at_ += sizeof(T);
    return true;
  }

  static constexpr std::size_t buffer_bytes = std::size_t{64} << 10;

  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
  std::uint64_t buffer_at_ = 0;
  std::string buffer_;
};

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
  HugePageAdvice huge_pages;
  std::unique_ptr<whisper_context, ContextFree> ctx;
  const int model_fd = ::open(model_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (model_fd < 0) {
    // The library's own words for a file it cannot open.
    log = "whisper_init_from_file_with_params_no_state: failed to open '" + model_text + "'\n";
  } else {
    ModelFileReader reader(model_fd, huge_pages);
    if (auto problem = ModelLayoutCheck(model_fd).problem()) {
      load_log = nullptr;
      return err(failed("模型加载失败: " + *problem));
    }
    whisper_model_loader loader = reader.loader();
    ctx.reset(whisper_init_with_params_no_state(&loader, cparams));
  }
  load_log = nullptr;
  if (!ctx) {
    std::string detail = first_log_line(log);
    if (detail.empty()) detail = "whisper_init_from_file_with_params returned null";
    return err(failed("模型加载失败: " + common::utf8::lossy_utf8(detail)));
  }
  // 8. The decoding state.
  std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(ctx.get()));
  if (!state) return err(failed("create_state 失败: whisper_init_state returned null"));
  huge_pages.advise_new_mappings();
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
