// Audio written into the vault's managed folder `QUORVANTIS_Audio`.
//
// Two writers. The careful one (`vault_save_audio_for_ai`) checks namespace, private folders,
// title, sizes and container, stages the bytes in a verified hidden file and publishes it under a
// name derived from the title without ever replacing an entry; all managed saves hold
// `AI_AUDIO_WRITE_LOCK` from preparing the folder to its final flush, so a "-n" search always sees
// the other save's result. The simple one (`audio_write_to_vault`) writes given bytes under a
// given name, replacing a file of that name by a durable write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/durable_write.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "vault/sanctum.hpp"

namespace audio_local {

inline constexpr std::string_view audio_dir_name = "QUORVANTIS_Audio";
inline constexpr std::uint64_t max_decoded_bytes = 16777216;
inline constexpr std::uint64_t max_base64_chars = 22369624;

struct EncodedAudio {
  std::string audio_base64;
  std::uint64_t byte_length = 0;
  std::string format;
  std::string mime_type;
};
struct PcmAudio {
  std::string audio_base64;
  std::uint64_t byte_length = 0;
  std::string encoding;
  std::uint32_t sample_rate_hz = 0;
  std::uint16_t channels = 0;
  std::uint16_t sample_width_bits = 0;
};
struct SaveAudioVaultContext {
  std::string namespace_;
  std::string sovereignty_scope;
};
struct SaveAudioRequest {
  std::variant<EncodedAudio, PcmAudio> source;
  std::string display_title;
  std::string conflict_policy;
  SaveAudioVaultContext vault_context;
};
// Refuses unknown, missing and repeated keys and an unknown `kind`.
common::Result<SaveAudioRequest, std::string> decode_request(const common::json::Value& value);

struct SaveAudioError {
  std::string error_code;  // "InvalidRequest", "SovereignDataViolation", "AdapterError"
  std::string message;
};
common::json::Value encode_error(const SaveAudioError& error);

struct SaveAudioResponse {
  std::string saved_path;
  std::string filename;
  std::string format;
  std::string mime_type;
  std::uint64_t bytes_written = 0;
  std::string sha256;
  std::string conflict_resolution;
};
common::json::Value encode_response(const SaveAudioResponse& response);

// The file-name stem of a title (already NFC and trimmed); empty when nothing safe remains.
std::string stem_from_title(std::string_view title);
// NFC, then White_Space trimmed at both ends.
std::string normalize_title(std::string_view title);
common::Result<std::string, SaveAudioError> decode_bounded(std::string_view base64, std::uint64_t byte_length);
// Strict standard base64 with "=" padding; none for anything else.
std::optional<std::string> decode_base64_strict(std::string_view text);
bool is_valid_mp3(std::string_view bytes);
bool is_valid_wav(std::string_view bytes);
common::Result<std::string, SaveAudioError> wrap_pcm_s16le_as_wav(std::string_view pcm, std::uint32_t rate,
                                                                  std::uint16_t channels);

// How publication makes the staged file visible under its name. Tests use `rename_only` to
// stand for a file system that refuses hard links.
enum class PublishVia { hard_link, rename_only };

struct SaveOptions {
  PublishVia publish_via = PublishVia::hard_link;
};

common::Result<SaveAudioResponse, SaveAudioError> save_audio_for_ai(const SaveAudioRequest& request,
                                                                    std::string_view vault_path,
                                                                    const sanctum::RootSet& roots,
                                                                    const SaveOptions& options = {});

struct AudioWriteResult {
  std::string saved_path;
  std::string abs_path;
  std::uint64_t bytes_written = 0;
};
common::json::Value encode_write_result(const AudioWriteResult& result);
struct WriteToVaultOptions {
  // Tests only: fail the durable write at this step, as if its system call had failed with EIO.
  std::optional<common::durable::Step> inject_failure_at;
};

// A failed folder flush is reported although the new bytes already stand under the name: the
// caller must not take a write that may not survive a crash for a finished one.
common::Result<AudioWriteResult, std::string> audio_write_to_vault(std::string_view vault_path,
                                                                   std::string_view filename,
                                                                   const std::vector<std::uint8_t>& audio_bytes,
                                                                   const WriteToVaultOptions& options = {});

}  // namespace audio_local
