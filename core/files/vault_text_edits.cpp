// Append and patch, and the wire readers and writers of their records.
//
// Both follow the whole-file writer step for step (request checks, path validation, vault root,
// write lock, target resolution, revision check, staging, publication) and call the same
// functions for each shared step; only reading the current bytes is theirs, because both must
// hold the file in memory and bound it before and while reading. The revision of those bytes
// comes from the known revisions when the file stayed the one last published or read here, so a
// chain of edits hashes each version once, and an append continues the old bytes' hash. The
// patch record is read with the record reader every request uses, so all of them refuse the same
// shapes in the same words.
#include "files/vault_text_edits.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "files/record_fields.hpp"
#include "files/vault_paths.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

using Value = common::json::Value;

struct TargetMessages {
  const char* cannot_inspect;
  const char* cannot_read;
  const char* not_utf8;
  const char* too_large;
};

const TargetMessages append_messages = {"Vault target cannot be inspected.", "Vault append target cannot be read.",
                                        "Vault append target is not valid UTF-8 text.",
                                        "Vault append result exceeds the 16 MiB limit."};
const TargetMessages patch_messages = {
    "Vault patch target cannot be inspected.", "Vault patch target cannot be read.",
    "Vault patch target is not valid UTF-8 text.", "Vault patch source exceeds the 16 MiB UTF-8 byte limit."};

Outcome<std::uint64_t> target_size(const fs::path& existing, const TargetMessages& messages) {
  struct stat metadata {};
  if (::lstat(existing.c_str(), &metadata) != 0)
    return common::err(VaultCapabilityError::adapter(messages.cannot_inspect));
  return static_cast<std::uint64_t>(metadata.st_size);
}

struct TargetText {
  std::string bytes;
  // The file's identity while it was read: none when it changed under the read (or could not be
  // looked at), so that what was read is never taken for what the file now holds.
  std::optional<FileIdentity> identity;
};

// The whole file as UTF-8 text of at most `cap` bytes. The size was checked before, but the file
// may have grown since: reading stops one byte past the cap instead of trusting that size.
Outcome<TargetText> read_text_target(const fs::path& existing, std::uint64_t cap, const TargetMessages& messages) {
  common::UniqueFd file(::open(existing.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return common::err(VaultCapabilityError::adapter(messages.cannot_read));
  const auto identity_now = [&file]() -> std::optional<FileIdentity> {
    struct stat metadata {};
    if (::fstat(file.get(), &metadata) != 0) return std::nullopt;
    return identity_of(metadata);
  };
  TargetText text;
  std::string& bytes = text.bytes;
  const std::optional<FileIdentity> before = identity_now();
  // A file of the size it had: one read for its bytes and a short one for its end, into room for
  // the largest append, so neither the read nor an append moves the bytes again.
  std::size_t chunk = 1024 * 1024;
  if (before && before->size >= 0 && static_cast<std::uint64_t>(before->size) <= cap) {
    chunk = static_cast<std::size_t>(before->size) + 1;
    bytes.reserve(chunk + max_append_bytes);
  }
  while (bytes.size() <= cap) {
    const std::size_t offset = bytes.size();
    if (offset > 0) chunk = 64 * 1024;
    bytes.resize(offset + chunk);
    const ssize_t got = ::read(file.get(), bytes.data() + offset, chunk);
    if (got < 0 && errno == EINTR) {
      bytes.resize(offset);
      continue;
    }
    if (got < 0) return common::err(VaultCapabilityError::adapter(messages.cannot_read));
    bytes.resize(offset + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (bytes.size() > cap) return common::err(VaultCapabilityError::invalid(messages.too_large));
  if (!is_valid_utf8(bytes)) return common::err(VaultCapabilityError::invalid(messages.not_utf8));
  if (before && before == identity_now() && static_cast<std::uint64_t>(before->size) == bytes.size())
    text.identity = before;
  return text;
}

// The digest of the text just read: the one remembered for the file when nothing wrote to it since
// it was last published or read here, else hashed now and remembered for the next edit.
// Precondition: the write lock is held.
ContentDigest digest_of_target(const TargetText& text) {
  if (text.identity) {
    if (const ContentDigest* known = known_revision_while_locked(*text.identity))
      return {known->revision, known->state.copy()};
  }
  ContentDigest digest = digest_of(text.bytes);
  if (text.identity) remember_revision_while_locked(*text.identity, digest);
  return digest;
}

common::Result<VaultPatchHunk, std::string> decode_patch_hunk(const Value& value) {
  VaultPatchHunk hunk;
  auto read = read_record(
      value, {required_text_field("old_text", hunk.old_text), required_text_field("new_text", hunk.new_text),
              required_u64_field("expected_occurrences", hunk.expected_occurrences)});
  if (!read.ok()) return common::err(std::move(read).error());
  return hunk;
}

}  // namespace

const std::vector<std::string_view>& append_extensions() {
  static const std::vector<std::string_view> extensions = {"md", "txt", "csv", "log"};
  return extensions;
}

// ---- Records ----

common::Result<VaultAppendRequest, std::string> decode_append_request(const Json& value) {
  auto write = decode_write_request(value);
  if (!write.ok()) return common::err(std::move(write).error());
  VaultWriteRequest& fields = write.value();
  return VaultAppendRequest{std::move(fields.path), std::move(fields.content), std::move(fields.operation),
                            std::move(fields.expected_revision), std::move(fields.vault_context)};
}

Json encode_append_response(const VaultAppendResponse& response) {
  Value out = Value::object();
  out["path"] = response.path;
  out["disposition"] = response.disposition;
  out["previous_revision"] = or_null(response.previous_revision);
  out["new_revision"] = response.new_revision;
  out["appended_bytes"] = response.appended_bytes;
  out["total_bytes"] = response.total_bytes;
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  out["index_reconciled"] = response.index_reconciled;
  return out;
}

common::Result<VaultPatchRequest, std::string> decode_patch_request(const Json& value) {
  VaultPatchRequest request;
  const RecordField hunks{"hunks", true, [&request](const Value& item) -> common::Result<void, std::string> {
                            if (!item.is_array())
                              return common::err(common::json::invalid_type(item, "a sequence"));
                            request.hunks.reserve(item.size());
                            for (const Value& element : item) {
                              auto hunk = decode_patch_hunk(element);
                              if (!hunk.ok()) return common::err(std::move(hunk).error());
                              request.hunks.push_back(std::move(hunk).value());
                            }
                            return {};
                          }};
  auto read = read_record(value, {required_text_field("path", request.path), hunks,
                                  required_text_field("expected_revision", request.expected_revision),
                                  write_context_field(request.vault_context)});
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_patch_response(const VaultPatchResponse& response) {
  Value out = Value::object();
  out["path"] = response.path;
  out["committed"] = response.committed;
  out["previous_revision"] = response.previous_revision;
  out["new_revision"] = response.new_revision;
  out["hunks_applied"] = response.hunks_applied;
  out["bytes_before"] = response.bytes_before;
  out["bytes_after"] = response.bytes_after;
  out["bytes_delta"] = response.bytes_delta;
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  out["index_reconciled"] = response.index_reconciled;
  return out;
}

// ---- Operations ----

Outcome<VaultAppendResponse> append_vault_text(const VaultAppendRequest& request, const std::string& vault_path,
                                               const sanctum::SanctumPathFilter& filter) {
  if (request.content.empty() || request.content.size() > max_append_bytes) {
    return common::err(VaultCapabilityError::invalid("Vault append content must be 1..=262144 UTF-8 bytes."));
  }
  auto creating = check_write_operation(request.operation, request.expected_revision, "append_existing", "append");
  if (!creating.ok()) return common::err(std::move(creating).error());
  auto locked = lock_write_target(request.path, request.vault_context.namespace_word, append_extensions(),
                                  vault_path, filter, "Vault append lock is unavailable.");
  if (!locked.ok()) return common::err(std::move(locked).error());
  const LockedWriteTarget& write = locked.value();
  VaultAppendResponse response;
  response.path = write.validated.normalized;
  response.namespace_word = write.validated.namespace_word;
  response.egress_policy = write.validated.egress_policy;
  response.appended_bytes = request.content.size();
  if (creating.value()) {
    const ContentDigest digest = digest_of(request.content);
    auto published = publish_new_text(write, request.content, digest);
    if (!published.ok()) return common::err(std::move(published).error());
    response.disposition = "created";
    response.new_revision = digest.revision;
    response.total_bytes = request.content.size();
    return response;
  }

  if (!write.target.existing)
    return common::err(VaultCapabilityError::invalid("append_existing target was not found."));
  const fs::path& existing = *write.target.existing;
  auto size = target_size(existing, append_messages);
  if (!size.ok()) return common::err(std::move(size).error());
  std::uint64_t total = 0;
  if (__builtin_add_overflow(size.value(), request.content.size(), &total)) {
    return common::err(VaultCapabilityError::invalid("Vault append result size overflows."));
  }
  if (total > max_text_edit_result_bytes)
    return common::err(VaultCapabilityError::invalid(append_messages.too_large));
  // A file that grew since its size was read is judged on what was read: its text and revision
  // first, then the size again. Reading stops past 16 MiB, which could never fit anyway.
  auto text = read_text_target(existing, max_text_edit_result_bytes, append_messages);
  if (!text.ok()) return common::err(std::move(text).error());
  const ContentDigest previous = digest_of_target(text.value());
  if (previous.revision != *request.expected_revision) {
    return common::err(VaultCapabilityError::invalid("Vault target revision does not match expected_revision."));
  }
  std::string& content = text.value().bytes;
  if (content.size() + request.content.size() > max_text_edit_result_bytes) {
    return common::err(VaultCapabilityError::invalid(append_messages.too_large));
  }
  content += request.content;
  // The hash goes on from where the old bytes left it, so they are not hashed a second time.
  const ContentDigest next = digest_extended(previous, request.content);
  PublishOptions options;
  options.digest = &next;
  auto published = publish_replace(write.target.target, content, previous.revision, options);
  if (!published.ok()) return common::err(std::move(published).error());
  response.disposition = "appended";
  response.previous_revision = previous.revision;
  response.new_revision = next.revision;
  response.total_bytes = content.size();
  return response;
}

Outcome<VaultPatchResponse> patch_vault_text(const VaultPatchRequest& request, const std::string& vault_path,
                                             const sanctum::SanctumPathFilter& filter) {
  if (auto token = check_file_revision_token(request.expected_revision); !token.ok()) {
    return common::err(std::move(token).error());
  }
  auto locked =
      lock_write_target(request.path, request.vault_context.namespace_word, text_extensions(), vault_path, filter);
  if (!locked.ok()) return common::err(std::move(locked).error());
  const LockedWriteTarget& write = locked.value();
  if (!write.target.existing)
    return common::err(VaultCapabilityError::invalid("Vault patch target was not found."));
  const fs::path& existing = *write.target.existing;
  auto size = target_size(existing, patch_messages);
  if (!size.ok()) return common::err(std::move(size).error());
  if (size.value() > max_text_edit_result_bytes)
    return common::err(VaultCapabilityError::invalid(patch_messages.too_large));
  auto baseline = read_text_target(existing, max_text_edit_result_bytes, patch_messages);
  if (!baseline.ok()) return common::err(std::move(baseline).error());
  if (digest_of_target(baseline.value()).revision != request.expected_revision) {
    return common::err(
        VaultCapabilityError::invalid("Vault patch target revision does not match the bound source snapshot."));
  }
  // Judged only now, so a caller learns first whether its file and revision still stand.
  auto patched = apply_patch_hunks(baseline.value().bytes, request.hunks);
  if (!patched.ok()) return common::err(std::move(patched).error());
  const ContentDigest next = digest_of(patched.value());
  PublishOptions options;
  options.digest = &next;
  auto published = publish_replace(write.target.target, patched.value(), request.expected_revision, options);
  if (!published.ok()) return common::err(std::move(published).error());

  VaultPatchResponse response;
  response.path = write.validated.normalized;
  response.committed = true;
  response.previous_revision = request.expected_revision;
  response.new_revision = next.revision;
  response.hunks_applied = request.hunks.size();
  response.bytes_before = baseline.value().bytes.size();
  response.bytes_after = patched.value().size();
  // Both sizes are at most 16 MiB, so the difference always fits.
  response.bytes_delta =
      static_cast<std::int64_t>(response.bytes_after) - static_cast<std::int64_t>(response.bytes_before);
  response.namespace_word = write.validated.namespace_word;
  response.egress_policy = write.validated.egress_policy;
  return response;
}

}  // namespace vault_capabilities
