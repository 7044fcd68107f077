/*
 * Decodes a strict JSON save request, turns its Base64 audio into MP3 or WAV bytes, and stores
 * them under a filename derived from the title in the vault's audio folder. A save runs in a fixed
 * order: request checks, payload validation, lock, folder check, staging file with read-back,
 * publication under a free name, folder flush. Failures travel back as a code and message, and
 * nothing is published before the staged bytes have been read back. A second, simpler entry point
 * writes raw bytes under a filename given by the caller and takes neither the lock nor the staging
 * steps.
 */
#include "audio/audio_local.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "audio/audio_internal.hpp"
#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "common/poison_mutex.hpp"
#include "common/sha256.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace audio_local {
namespace {

using common::err;
namespace fs = std::filesystem;

// Serialises every managed save from folder preparation to the final folder flush.
common::PoisonMutex& ai_audio_write_lock() {
  // A function-local static is built on first use, and C++ makes that construction thread-safe, so
  // no start-up order matters.
  static common::PoisonMutex AI_AUDIO_WRITE_LOCK;
  return AI_AUDIO_WRITE_LOCK;
}

// These three builders fix the error codes: the first is for input the caller can correct, the
// second for vault boundary refusals, the third for failures of the file system, the lock or the
// name search.
SaveAudioError invalid(std::string message) { return {"InvalidRequest", std::move(message)}; }
SaveAudioError sovereign(std::string message) { return {"SovereignDataViolation", std::move(message)}; }
SaveAudioError adapter(std::string message) { return {"AdapterError", std::move(message)}; }

// ---- request decoding -------------------------------------------------------------------

using Json = common::json::Value;

// Accepts an object whose keys are exactly the listed ones. Repeated keys are reported first, then
// unknown ones, then missing ones in list order. After success, find_last on a listed key cannot
// return null, and the field macro and decode_request rely on that.
common::Result<const Json*, std::string> strict_object(const Json& value,
                                                       const std::vector<std::string_view>& keys) {
  if (!value.is_object()) return err(common::json::invalid_type(value, "a map"));
  if (auto repeated = common::json::first_repeated_key(value)) return err("duplicate field `" + *repeated + "`");
  if (auto unknown = common::json::first_unknown_key(value, keys)) return err("unknown field `" + *unknown + "`");
  for (std::string_view key : keys) {
    if (common::json::find_last(value, key) == nullptr) return err("missing field `" + std::string(key) + "`");
  }
  return &value;
}

// Reads one field into target and, on a reader error, returns that error from the enclosing
// function. It dereferences find_last without a null test, so strict_object must already have
// accepted the object with this key in its list.
#define QV_AUDIO_FIELD(target, object, key, reader)            \
  do {                                                         \
    auto got_ = reader(*common::json::find_last(object, key)); \
    if (!got_.ok()) return err(std::move(got_).error());       \
    target = std::move(got_).value();                          \
  } while (false)

// The kind is read before the strict key check because it decides which key set is allowed: a
// sample_rate_hz field is required for pcm_audio but is an unknown field for encoded_audio.
common::Result<std::variant<EncodedAudio, PcmAudio>, std::string> decode_source(const Json& value) {
  if (!value.is_object()) return err(common::json::invalid_type(value, "a map"));
  const Json* kind = common::json::find_last(value, "kind");
  if (kind == nullptr) return err(std::string("missing field `kind`"));
  auto kind_text = common::json::read_string(*kind);
  if (!kind_text.ok()) return err(std::move(kind_text).error());
  if (kind_text.value() == "encoded_audio") {
    auto object = strict_object(value, {"kind", "audio_base64", "byte_length", "format", "mime_type"});
    if (!object.ok()) return err(std::move(object).error());
    EncodedAudio audio;
    QV_AUDIO_FIELD(audio.audio_base64, value, "audio_base64", common::json::read_string);
    QV_AUDIO_FIELD(audio.byte_length, value, "byte_length", common::json::read_u64);
    QV_AUDIO_FIELD(audio.format, value, "format", common::json::read_string);
    QV_AUDIO_FIELD(audio.mime_type, value, "mime_type", common::json::read_string);
    return std::variant<EncodedAudio, PcmAudio>(std::move(audio));
  }
  if (kind_text.value() == "pcm_audio") {
    auto object = strict_object(value, {"kind", "audio_base64", "byte_length", "encoding", "sample_rate_hz",
                                        "channels", "sample_width_bits"});
    if (!object.ok()) return err(std::move(object).error());
    PcmAudio audio;
    QV_AUDIO_FIELD(audio.audio_base64, value, "audio_base64", common::json::read_string);
    QV_AUDIO_FIELD(audio.byte_length, value, "byte_length", common::json::read_u64);
    QV_AUDIO_FIELD(audio.encoding, value, "encoding", common::json::read_string);
    QV_AUDIO_FIELD(audio.sample_rate_hz, value, "sample_rate_hz", common::json::read_u32);
    QV_AUDIO_FIELD(audio.channels, value, "channels", common::json::read_u16);
    QV_AUDIO_FIELD(audio.sample_width_bits, value, "sample_width_bits", common::json::read_u16);
    return std::variant<EncodedAudio, PcmAudio>(std::move(audio));
  }
  return err("unknown variant `" + kind_text.value() + "`, expected `encoded_audio` or `pcm_audio`");
}

// ---- title and stem -----------------------------------------------------------------------

std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, length, c);
    // U8_NEXT yields a negative value for an ill-formed sequence. It is replaced by U+FFFD, so bad
    // input still counts as a character and decoding goes on.
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

// Four bytes hold the longest UTF-8 sequence. A value that has no UTF-8 form, such as a surrogate,
// sets the error flag and appends nothing.
void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t at = 0;
  UBool error = false;
  U8_APPEND(buf, at, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<std::size_t>(at));
}

// Matches characters that must not reach a filename: the control ranges, the punctuation Windows
// forbids in names, and Unicode white space such as the ideographic space U+3000. The dot and the
// dash are not separators; stem_from_title treats them on its own.
bool is_separator(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U' ':
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|': return true;
    default: return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
  }
}

// So that "stem-10000.ext" stays within NAME_MAX (255 bytes).
constexpr std::size_t max_stem_bytes = 240;
// Counts code points, not bytes. ASCII titles meet this limit first, while three-byte characters
// meet the byte limit first, since 80 of them already fill 240 bytes.
constexpr std::size_t max_stem_chars = 95;

// Windows reserves these names whatever their case, so ASCII letters are raised before comparing.
// The whole stem must match: "com1" is reserved, while "com0", "com10" and "console" are not.
bool is_reserved_device_name(std::string_view stem) {
  std::string upper;
  for (char c : stem) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper == name) return true;
  }
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
      upper[3] <= '9') {
    return true;
  }
  return false;
}

// ---- containers -----------------------------------------------------------------------------

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  // The cast to unsigned char comes first because a plain char may be signed: 0x80 would otherwise
  // widen to a negative number and set the upper bits of the result. The caller must ensure that
  // at + 3 is in range.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24);
}
std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
// Appends the low 16 bits, least significant byte first, and ignores higher bits; put32 builds on
// this by sending its low half first.
void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// ---- files ------------------------------------------------------------------------------------

bool is_under(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  // Compares whole path components, so /data/vault2 is not under /data/vault although the text
  // begins the same. Equal paths count as under. Nothing is resolved here, so callers pass
  // canonical paths when links matter.
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

// Returns the canonical audio folder, creating it if absent. The root must already be canonical,
// because the last check compares it component by component with the resolved folder.
common::Result<fs::path, SaveAudioError> prepare_audio_directory(const fs::path& root) {
  const fs::path folder = root / std::string(audio_dir_name);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return err(adapter("The managed audio directory could not be inspected."));
    // EEXIST is accepted because another writer may create the folder after the first lstat;
    // audio_write_to_vault, for one, does so without the lock. Whatever now has the name is
    // inspected again below.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      return err(adapter("The managed audio directory could not be created."));
    }
    if (::lstat(folder.c_str(), &info) != 0)
      return err(adapter("The managed audio directory could not be inspected."));
  }
  // The information comes from lstat, which does not follow links, so a symbolic link to a
  // directory fails this test just as a regular file does.
  if (!S_ISDIR(info.st_mode)) return err(sovereign("The managed audio path is not a trusted directory."));
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return err(adapter("The managed audio directory is unavailable."));
  if (!is_under(canonical, root)) return err(sovereign("The managed audio directory escapes the active Vault."));
  return canonical;
}

// A staging file that has been flushed and read back. Whoever receives it must remove the path
// once publication has been tried.
struct Staged {
  fs::path path;
  std::string sha256;
  std::uint64_t bytes = 0;
};

// Writes the bytes to a new staging file, flushes it, then reopens it and checks its length by
// metadata and by reading to the end. The digest is computed from the bytes read back, so it
// describes the file's content as read and not the buffer in memory.
common::Result<Staged, SaveAudioError> write_verified_temp(const fs::path& folder, std::string_view bytes) {
  // The staging file sits in the destination folder because neither a hard link nor a rename can
  // cross file systems. The random identifier keeps leftovers of earlier saves from colliding with
  // it.
  const fs::path staging = folder / (".quorvantis-audio-" + common::ids::uuid_v4() + ".tmp");
  // O_EXCL makes the open fail if the name exists in any form, so an existing file is never
  // truncated or written through.
  common::UniqueFd out(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return err(adapter("Audio staging file could not be created."));
  const auto discard = [&] { ::unlink(staging.c_str()); };
  if (!common::durable::write_all(out.get(), bytes)) {
    // The errno value is copied before discard runs, because unlink may overwrite it and the
    // message would then name the wrong error.
    const int e = errno;
    discard();
    return err(adapter("Audio staging write failed: " + audio_internal::os_error(e)));
  }
  if (auto flushed = common::durable::full_flush(out.get()); !flushed.ok()) {
    discard();
    return err(adapter("Audio staging write failed: " + audio_internal::os_error(flushed.error())));
  }
  out.reset();
  struct stat info {};
  // The staging file stays behind only here: without its metadata nothing is known about it.
  if (::stat(staging.c_str(), &info) != 0) return err(adapter("Audio staging file could not be verified."));
  if (static_cast<std::uint64_t>(info.st_size) != bytes.size()) {
    discard();
    return err(adapter("Audio staging length verification failed."));
  }
  common::UniqueFd in(::open(staging.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) {
    discard();
    return err(adapter("Saved audio could not be reopened."));
  }
  common::sha256::Hasher hasher;
  std::uint64_t count = 0;
  std::array<std::uint8_t, 65536> block{};
  while (true) {
    const ssize_t got = ::read(in.get(), block.data(), block.size());
    if (got < 0) {
      // A read interrupted by a signal has delivered nothing, so it is repeated and neither the
      // count nor the digest changes.
      if (errno == EINTR) continue;
      discard();
      return err(adapter("Saved audio could not be verified."));
    }
    if (got == 0) break;
    if (count > UINT64_MAX - static_cast<std::uint64_t>(got)) {
      discard();
      return err(adapter("Saved audio size overflow."));
    }
    count += static_cast<std::uint64_t>(got);
    hasher.update(block.data(), static_cast<std::size_t>(got));
  }
  // Counts what was actually read, independently of the size in the metadata; a short or longer
  // read-back removes the staging file.
  if (count != bytes.size()) {
    discard();
    return err(adapter("Audio staging read-back verification failed."));
  }
  return Staged{staging, hasher.finish_hex(), count};
}

// A link (or, where links are refused, a rename that never replaces) of the staging file to
// `name`. Error: errno; EEXIST when the name is taken.
int publish_as(const fs::path& staging, const fs::path& target, PublishVia via) {
  if (via == PublishVia::hard_link) {
    if (::link(staging.c_str(), target.c_str()) == 0) return 0;
    const int e = errno;
    // These errors mean that linking is refused here or that the link count is exhausted, so the
    // rename gets its turn. Other errors, EEXIST above all, go back to the caller, which uses
    // EEXIST to try the next name.
    if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS && e != EMLINK) return e;
  }
  auto renamed = common::durable::rename_no_replace(staging, target);
  return renamed.ok() ? 0 : renamed.error();
}

// The name that was finally taken, and whether it was the plain title name or a numbered one.
struct Published {
  std::string filename;
  std::string resolution;
};

// Claims a name by trying to publish and reacting to EEXIST, not by looking first, so no other
// writer can slip in between a check and the claim. Under create_unique the names run stem.ext,
// stem-2.ext, stem-3.ext up to stem-10000.ext; stem-1 is never tried. Under "fail" there is a
// single attempt.
common::Result<Published, SaveAudioError> publish_without_overwrite(const fs::path& staging,
                                                                    const fs::path& folder,
                                                                    const std::string& stem,
                                                                    const std::string& ext,
                                                                    const std::string& policy, PublishVia via) {
  const int attempts = policy == "fail" ? 1 : 10000;
  for (int n = 1; n <= attempts; ++n) {
    const std::string name = n == 1 ? stem + "." + ext : stem + "-" + std::to_string(n) + "." + ext;
    const fs::path target = folder / name;
    const int e = publish_as(staging, target, via);
    if (e == 0) return Published{name, n == 1 ? "created_requested_name" : "created_unique_name"};
    if (e != EEXIST) return err(adapter("The verified audio file could not be published."));
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0)
      return err(adapter("Conflicting audio entry could not be inspected."));
    // A link on a tried name ends the save under both policies instead of moving on to the next
    // number. This test precedes the policy test, so "fail" also reports a link as a boundary
    // violation.
    if (S_ISLNK(info.st_mode)) return err(sovereign("A symbolic link occupies the requested audio filename."));
    if (policy == "fail") return err(invalid("An audio file with the requested title already exists."));
  }
  return err(adapter("No unique audio filename was available."));
}

struct Payload {
  std::string bytes;
  std::string format;
  std::string mime_type;
};

// Turns either source form into the final file content. PCM is checked and wrapped in a WAV
// header; encoded audio keeps its bytes and must pass the container check for its declared format.
// In both cases the declared byte_length refers to the decoded Base64, before any header is added.
common::Result<Payload, SaveAudioError> validated_payload(const std::variant<EncodedAudio, PcmAudio>& source) {
  if (const auto* pcm = std::get_if<PcmAudio>(&source)) {
    if (pcm->encoding != "pcm_s16le" || pcm->sample_width_bits != 16) {
      return err(invalid("PCM input must be little-endian signed 16-bit samples."));
    }
    // The lower bound on channels also keeps the divisor of the frame check below from being zero.
    // At the upper bounds, 192000 * 8 = 1536000 stays far below the byte rate limit in
    // wrap_pcm_s16le_as_wav.
    if (pcm->sample_rate_hz < 8000 || pcm->sample_rate_hz > 192000 || pcm->channels < 1 || pcm->channels > 8) {
      return err(invalid("PCM sample rate or channel count is outside the supported range."));
    }
    auto decoded = decode_bounded(pcm->audio_base64, pcm->byte_length);
    if (!decoded.ok()) return err(std::move(decoded).error());
    // A frame holds one two-byte sample per channel. With two channels that is 4 bytes, so 4000
    // bytes pass and 4002 are refused.
    if (decoded.value().size() % (static_cast<std::size_t>(pcm->channels) * 2) != 0) {
      return err(invalid("PCM byte length is not aligned to complete sample frames."));
    }
    auto wav = wrap_pcm_s16le_as_wav(decoded.value(), pcm->sample_rate_hz, pcm->channels);
    if (!wav.ok()) return err(std::move(wav).error());
    return Payload{std::move(wav).value(), "wav", "audio/wav"};
  }
  const auto& encoded = std::get<EncodedAudio>(source);
  if (encoded.format != "mp3" && encoded.format != "wav")
    return err(invalid("Encoded audio format must be mp3 or wav."));
  const std::string_view expected_mime = encoded.format == "mp3" ? "audio/mpeg" : "audio/wav";
  if (encoded.mime_type != expected_mime) return err(invalid("Audio format and mime_type do not agree."));
  auto decoded = decode_bounded(encoded.audio_base64, encoded.byte_length);
  if (!decoded.ok()) return err(std::move(decoded).error());
  if (encoded.format == "mp3" && !is_valid_mp3(decoded.value())) {
    return err(invalid("The decoded payload is not a valid MP3 stream."));
  }
  if (encoded.format == "wav" && !is_valid_wav(decoded.value())) {
    return err(invalid("The decoded payload is not a valid WAV container."));
  }
  return Payload{std::move(decoded).value(), encoded.format, std::string(expected_mime)};
}

}  // namespace

// Checks shape and field types only; allowed values such as the policy names are checked later by
// save_audio_for_ai. The nested vault_context gets its own strict key check before its fields are
// read.
common::Result<SaveAudioRequest, std::string> decode_request(const common::json::Value& value) {
  auto object = strict_object(value, {"source", "display_title", "conflict_policy", "vault_context"});
  if (!object.ok()) return err(std::move(object).error());
  SaveAudioRequest request;
  auto source = decode_source(*common::json::find_last(value, "source"));
  if (!source.ok()) return err(std::move(source).error());
  request.source = std::move(source).value();
  QV_AUDIO_FIELD(request.display_title, value, "display_title", common::json::read_string);
  QV_AUDIO_FIELD(request.conflict_policy, value, "conflict_policy", common::json::read_string);
  const Json& context = *common::json::find_last(value, "vault_context");
  auto context_object = strict_object(context, {"namespace", "sovereignty_scope"});
  if (!context_object.ok()) return err(std::move(context_object).error());
  QV_AUDIO_FIELD(request.vault_context.namespace_, context, "namespace", common::json::read_string);
  QV_AUDIO_FIELD(request.vault_context.sovereignty_scope, context, "sovereignty_scope", common::json::read_string);
  return request;
}

common::json::Value encode_error(const SaveAudioError& error) {
  Json out = Json::object();
  out["error_code"] = error.error_code;
  out["message"] = error.message;
  return out;
}

common::json::Value encode_response(const SaveAudioResponse& r) {
  Json out = Json::object();
  out["saved_path"] = r.saved_path;
  out["filename"] = r.filename;
  out["format"] = r.format;
  out["mime_type"] = r.mime_type;
  out["bytes_written"] = r.bytes_written;
  out["sha256"] = r.sha256;
  out["conflict_resolution"] = r.conflict_resolution;
  // This and the next two values are constants, not taken from the response. The namespace can be
  // fixed because save_audio_for_ai refuses requests for any other one.
  out["namespace"] = "master";
  out["egress_policy"] = "local_only";
  out["index_reconciled"] = false;
  return out;
}

// Composes the title to NFC and trims Unicode white space at both ends. Composition makes "e"
// followed by U+0301 equal to the single character U+00E9, so both spellings count the same length
// and lead to the same filename. If ICU reports an error, the text is used uncomposed.
std::string normalize_title(std::string_view title) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::string composed(title);
  if (U_SUCCESS(status) && nfc != nullptr) {
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<std::int32_t>(title.size())));
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_SUCCESS(status)) {
      composed.clear();
      normalized.toUTF8String(composed);
    }
  }
  std::u32string chars = code_points(composed);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(chars[begin]))) ++begin;
  while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(chars[end - 1]))) --end;
  std::string out;
  for (std::size_t idx = begin; idx < end; ++idx) append_utf8(out, chars[idx]);
  return out;
}

std::string stem_from_title(std::string_view title) {
  std::string stem;
  std::size_t chars = 0;
  bool pending_separator = false;
  for (char32_t c : code_points(title)) {
    if (is_separator(c)) {
      pending_separator = true;
      continue;
    }
    std::string fragment;
    // No dash is added at the start or after a dash from the title itself, so "a- b" becomes
    // "a-b".
    const bool dash = pending_separator && !stem.empty() && stem.back() != '-';
    if (dash) fragment = "-";
    append_utf8(fragment, c);
    // The dash and its character are added together or not at all. Stopping here never cuts a
    // multi-byte character in half and leaves no dash without its successor.
    if (stem.size() + fragment.size() > max_stem_bytes) break;
    stem += fragment;
    // Counts the inserted dash as well, so the total follows the stem's length in code points
    // while stem.size() counts bytes.
    chars += dash ? 2 : 1;
    pending_separator = false;
    if (chars > max_stem_chars) break;
  }
  while (!stem.empty() && (stem.back() == '-' || stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
  // Leading dots go because they would make the file hidden on Unix: ".env" becomes "env". The
  // reserved name test must come afterwards, since ".con" turns into "con" only here and then
  // becomes "_con".
  std::size_t lead = 0;
  while (lead < stem.size() && stem[lead] == '.') ++lead;
  stem.erase(0, lead);
  if (!stem.empty() && is_reserved_device_name(stem)) stem.insert(0, "_");
  return stem;
}

// Decodes standard padded Base64 in groups of four characters. White space, the URL-safe alphabet,
// missing padding and empty text all give nullopt.
std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  const auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int padding = 0;
    // Padding is recognised in the last group alone. An equals sign anywhere else reaches
    // value_of, which returns -1, and the text is refused.
    if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int idx = 0; idx < 4; ++idx) {
      const char c = text[at + static_cast<std::size_t>(idx)];
      int v = 0;
      if (idx >= 4 - padding) {
        if (c != '=') return std::nullopt;
      } else {
        v = value_of(c);
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits below the last whole byte must be zero, so every byte string has one encoding.
    if (padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    // With two padding signs 16 of the 24 bits are unused. "TQ==" gives 0x4D0000 and decodes to
    // "M"; "TR==" gives 0x4D1000 and is refused.
    if (padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

// Checks the declared length and the text length before decoding, so oversized input is refused
// before the output buffer is reserved. The decoded size must then equal the declared one exactly.
common::Result<std::string, SaveAudioError> decode_bounded(std::string_view base64, std::uint64_t byte_length) {
  if (byte_length < 1 || byte_length > max_decoded_bytes) {
    return err(invalid("Decoded audio must be between 1 and " + std::to_string(max_decoded_bytes) + " bytes."));
  }
  if (base64.empty() || base64.size() > max_base64_chars) {
    return err(invalid("Base64 audio exceeds the inline transport limit."));
  }
  auto decoded = decode_base64_strict(base64);
  if (!decoded) return err(invalid("audio_base64 is not strict standard Base64."));
  if (decoded->size() != byte_length) return err(invalid("Decoded audio length does not match byte_length."));
  return std::move(*decoded);
}

// Looks for one plausible MPEG audio frame header after an optional ID3v2 tag. The frames are not
// decoded, and later headers are not examined.
bool is_valid_mp3(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  std::size_t start = 0;
  if (bytes.substr(0, 3) == "ID3") {
    if (bytes.size() < 10) return false;
    // The tag size is stored with seven bits per byte, so a set top bit means that the tag header
    // is malformed.
    for (std::size_t idx = 6; idx < 10; ++idx) {
      if (static_cast<unsigned char>(bytes[idx]) >= 0x80) return false;
    }
    const auto b = [&](std::size_t idx) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[idx]));
    };
    // The size excludes the ten-byte tag header, hence the final addition. Size bytes 00 00 02 01
    // give 2 * 128 + 1 = 257, so the search starts at offset 267. A tag that reaches the end of
    // the data leaves no audio and is refused below.
    start = (b(6) << 21) + (b(7) << 14) + (b(8) << 7) + b(9) + 10;
  }
  if (start >= bytes.size()) return false;
  // Limits the search to 4096 bytes after the tag; the four header bytes must lie wholly inside
  // this window.
  const std::size_t end = std::min(bytes.size(), start + 4096);
  for (std::size_t at = start; at + 4 <= end; ++at) {
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    const auto b2 = static_cast<unsigned char>(bytes[at + 2]);
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) continue;
    if ((b1 & 0xE0) != 0xE0) continue;
    // Skips the reserved version and layer values. FF FB 90 passes: its version bits are 3 and its
    // layer bits 1, then the bitrate index is 9 and the sample rate index 0.
    if (((b1 >> 3) & 0x3) == 0x1 || ((b1 >> 1) & 0x3) == 0x0) continue;
    const unsigned bitrate = b2 >> 4;
    // Bitrate index 0 means a free-format stream and 15 is invalid; sample rate index 3 is
    // reserved. A candidate with one of these is passed over and the search goes on at the next
    // byte.
    if (bitrate == 0 || bitrate == 15 || ((b2 >> 2) & 0x3) == 0x3) continue;
    return true;
  }
  return false;
}

// Walks the RIFF chunks and requires a usable "fmt " chunk and a non-empty "data" chunk, in either
// order, with other chunks allowed between them. The minimum of 44 bytes is the 12-byte RIFF
// header, a 24-byte "fmt " chunk and an 8-byte "data" header.
bool is_valid_wav(std::string_view bytes) {
  if (bytes.size() < 44 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return false;
  // The stored size leaves out the first eight bytes. A file shorter than declared is refused,
  // while extra bytes after the declared end are tolerated here.
  if (static_cast<std::uint64_t>(le32(bytes, 4)) + 8 > bytes.size()) return false;
  bool fmt_good = false;
  bool data_good = false;
  std::size_t at = 12;
  while (bytes.size() - at >= 8) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    // The size is held in 64 bits, so adding a 32-bit chunk length cannot wrap and hide a chunk
    // that runs past the end.
    if (body + size > bytes.size()) return false;
    if (id == "fmt ") {
      if (size < 16) return false;
      const std::uint16_t tag = le16(bytes, body);
      // The size test above guarantees that the fields up to offset 14 are present. Integer PCM
      // and float are accepted, provided that channels, sample rate and block alignment are not
      // zero.
      fmt_good = (tag == 1 || tag == 3) && le16(bytes, body + 2) != 0 && le32(bytes, body + 4) != 0 &&
                 le16(bytes, body + 12) != 0;
    } else if (id == "data") {
      data_good = size != 0;
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte: a body at 20 with
    // size 5 puts the next chunk at 26.
    at = body + static_cast<std::size_t>(size) + (size % 2);
    // When the pad byte of a final odd chunk is absent, the position lies one past the end.
    // Leaving here keeps the unsigned subtraction in the loop condition from wrapping to a huge
    // number.
    if (at > bytes.size()) break;
  }
  return fmt_good && data_good;
}

// Puts a 44-byte header in front of the samples, which are copied unchanged. Each limit is tested
// in 64 bits before the value is narrowed to its header field.
common::Result<std::string, SaveAudioError> wrap_pcm_s16le_as_wav(std::string_view pcm, std::uint32_t rate,
                                                                  std::uint16_t channels) {
  const std::uint64_t length = pcm.size();
  if (length >= (std::uint64_t{1} << 32)) return err(invalid("PCM payload is too large for a WAV container."));
  // This is the largest length for which length + 36 still fits the 32-bit size field: 4294967295
  // - 36.
  if (length > 4294967259ull) return err(invalid("WAV container size overflow."));
  const std::uint64_t rate_channels = static_cast<std::uint64_t>(rate) * channels;
  // The byte rate is twice this product, so staying below 2^31 keeps it within 32 bits.
  if (rate_channels >= (std::uint64_t{1} << 31)) return err(invalid("PCM byte rate overflow."));
  const std::uint64_t block = static_cast<std::uint64_t>(channels) * 2;
  if (block > 0xFFFF) return err(invalid("PCM block alignment overflow."));
  std::string out = "RIFF";
  // The size covers everything after these eight bytes. One second of mono sound at 16000 Hz has
  // 32000 sample bytes, so 32036 is stored and the file is 32044 bytes long.
  put32(out, static_cast<std::uint32_t>(length + 36));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, channels);
  put32(out, rate);
  put32(out, static_cast<std::uint32_t>(rate_channels * 2));
  put16(out, static_cast<std::uint32_t>(block));
  put16(out, 16);
  out += "data";
  put32(out, static_cast<std::uint32_t>(length));
  out += pcm;
  return out;
}

// Runs a complete managed save. Request and payload are validated before the lock is taken, so a
// refused request or a long decode does not hold up other saves, and nothing is written to disk
// until the lock is held.
common::Result<SaveAudioResponse, SaveAudioError> save_audio_for_ai(const SaveAudioRequest& request,
                                                                    std::string_view vault_path,
                                                                    const sanctum::RootSet& roots,
                                                                    const SaveOptions& options) {
  if (request.vault_context.namespace_ != "master" || request.vault_context.sovereignty_scope != "public") {
    return err(sovereign("Managed audio storage is available only in the public master Vault namespace."));
  }
  if (sanctum::is_sanctum_hit_path(audio_dir_name, vault_path, roots)) {
    return err(sovereign("The managed audio directory belongs to a private Vault boundary."));
  }
  if (request.conflict_policy != "create_unique" && request.conflict_policy != "fail") {
    return err(invalid("conflict_policy must be create_unique or fail."));
  }
  const std::string title = normalize_title(request.display_title);
  // The limit applies to code points after composition and trimming, so a title of white space
  // alone counts as 0 and is refused.
  const std::size_t title_chars = code_points(title).size();
  if (title_chars < 1 || title_chars > 120) {
    return err(invalid("display_title must contain 1 to 120 visible characters."));
  }
  const std::string stem = stem_from_title(title);
  if (stem.empty()) return err(invalid("display_title cannot produce a safe filename."));
  auto payload = validated_payload(request.source);
  if (!payload.ok()) return err(std::move(payload).error());
  if (vault_path.empty()) return err(invalid("The trusted active Vault root is missing."));
  std::error_code ec;
  // The canonical form resolves links in the vault path itself. prepare_audio_directory needs it
  // to compare against the resolved audio folder.
  const fs::path root = fs::canonical(fs::path(std::string(vault_path)), ec);
  if (ec) return err(adapter("The active Vault is unavailable."));
  if (!fs::is_directory(root, ec)) return err(invalid("The active Vault root is not a directory."));

  // The guard lives until the function returns, so the folder flush at the end is still covered by
  // the lock.
  auto guard = ai_audio_write_lock().lock();
  if (!guard.ok()) return err(adapter("Audio write lock is unavailable."));
  auto folder = prepare_audio_directory(root);
  if (!folder.ok()) return err(std::move(folder).error());
  auto staged = write_verified_temp(folder.value(), payload.value().bytes);
  if (!staged.ok()) return err(std::move(staged).error());
  // After a hard link the staging file remains as a second name for the same data; after a rename
  // its old name is already gone. The removal that follows serves both cases and also runs when
  // publication failed, which is why the result is tested afterwards.
  auto published = publish_without_overwrite(staged.value().path, folder.value(), stem, payload.value().format,
                                             request.conflict_policy, options.publish_via);
  ::unlink(staged.value().path.c_str());  // a failure to remove is ignored
  if (!published.ok()) return err(std::move(published).error());
  // Flushing the file's content does not make its directory entry durable. The folder needs its
  // own flush before success is reported, or the new name could be lost in a crash.
  if (!common::durable::sync_directory(folder.value()).ok()) {
    return err(adapter("Audio directory durability sync failed."));
  }
  SaveAudioResponse response;
  response.filename = published.value().filename;
  response.saved_path = std::string(audio_dir_name) + "/" + response.filename;
  response.format = payload.value().format;
  response.mime_type = payload.value().mime_type;
  // The length of the stored file. For PCM input it exceeds the request's byte_length by the 44
  // header bytes.
  response.bytes_written = staged.value().bytes;
  response.sha256 = staged.value().sha256;
  response.conflict_resolution = published.value().resolution;
  return response;
}

common::json::Value encode_write_result(const AudioWriteResult& result) {
  Json out = Json::object();
  out["saved_path"] = result.saved_path;
  out["abs_path"] = result.abs_path;
  out["bytes_written"] = result.bytes_written;
  return out;
}

// Writes the given bytes under the given name without examining the audio format or deriving a
// title. Errors come back as finished message texts, not as coded errors like those of
// save_audio_for_ai.
common::Result<AudioWriteResult, std::string> audio_write_to_vault(std::string_view vault_path,
                                                                   std::string_view filename,
                                                                   const std::vector<std::uint8_t>& audio_bytes,
                                                                   const WriteToVaultOptions& options) {
  if (vault_path.empty()) return err(std::string("audio_write_to_vault: vault_path 不能为空"));
  // The name must be a single path component. Two adjacent dots are refused anywhere, so
  // "a..b.wav" fails too, and a zero byte would end the name early in system calls.
  if (filename.find('/') != std::string_view::npos || filename.find('\\') != std::string_view::npos ||
      filename.find("..") != std::string_view::npos || filename.find('\0') != std::string_view::npos) {
    return err("audio_write_to_vault: filename 含非法字符 (防 path traversal): " +
               common::utf8::lossy_utf8(filename));
  }
  if (audio_bytes.empty()) return err(std::string("audio_write_to_vault: audio_bytes 不能为空"));
  const fs::path vault(std::string{vault_path});
  const fs::path folder = vault / std::string(audio_dir_name);
  std::error_code ec;
  // Creates missing parents as well, so a vault folder that does not exist yet is made here,
  // whereas save_audio_for_ai requires an existing one.
  fs::create_directories(folder, ec);
  if (ec) {
    return err("audio_write_to_vault: mkdir " + audio_internal::quoted(folder.native()) +
               " 失败: " + audio_internal::os_error(ec.value()));
  }
  // The folder must be a real folder inside the vault: a link planted there would carry the
  // write elsewhere.
  struct stat info {};
  const fs::path canonical_vault = fs::canonical(vault, ec);
  const bool is_real_dir = ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  // The error test keeps a failure to resolve the vault from being lost: a successful second call
  // would clear ec. The folder is resolved only after lstat has shown a real directory.
  const fs::path canonical_folder = is_real_dir && !ec ? fs::canonical(folder, ec) : fs::path();
  if (!is_real_dir || ec || !is_under(canonical_folder, canonical_vault)) {
    return err("audio_write_to_vault: " + audio_internal::quoted(folder.native()) + " 不是 Vault 内的目录");
  }
  const fs::path target = folder / std::string(filename);
  const std::string_view bytes(reinterpret_cast<const char*>(audio_bytes.data()), audio_bytes.size());
  common::durable::WriteOptions write_options;
  write_options.temp_prefix = "quorvantis-audio-";
  write_options.inject_failure_at = options.inject_failure_at;
  auto written = common::durable::write_file(target, bytes, write_options);
  if (!written.ok()) {
    return err("audio_write_to_vault: write " + audio_internal::quoted(target.native()) +
               " 失败: " + audio_internal::os_error(written.error().sys_errno));
  }
  // The first path is relative to the vault. The second is built from vault_path as given, not
  // from its canonical form, and has invalid UTF-8 replaced so that it can be carried as JSON
  // text.
  return AudioWriteResult{std::string(audio_dir_name) + "/" + std::string(filename),
                          common::utf8::lossy_utf8(target.native()), audio_bytes.size()};
}

}  // namespace audio_local
