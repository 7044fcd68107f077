// Evidence inspection and the Markdown name command's operation, with their wire records.
//
// Inspection answers from one read of the file: a previewable file (a text extension, at most
// 16 MiB on its metadata) is read whole through a descriptor that does not follow a link, and its
// preview and revision come from those bytes; a file that grew past the bound meanwhile is
// answered like any other file, without a preview and with a streamed revision, so memory stays
// bounded whatever happens on disk.
#include "files/vault_references.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "files/record_fields.hpp"
#include "files/vault_paths.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t max_preview_source_bytes = 16u * 1024 * 1024;
constexpr std::size_t max_preview_bytes = 1024 * 1024;

constexpr std::string_view previewable_extensions[] = {"md", "txt", "json", "yaml", "yml", "csv", "html", "htm"};

bool has_previewable_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string lowered = ascii_lower(name.substr(dot + 1));
  for (const std::string_view extension : previewable_extensions) {
    if (lowered == extension) return true;
  }
  return false;
}

enum class WholeRead { read, grew_past_bound, failed };

// The whole file, opened without following a link and without blocking on a special file that
// took the regular file's place.
WholeRead read_whole_bounded(const fs::path& path, std::string& bytes) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat metadata {};
  if (!fd.valid() || ::fstat(fd.get(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return WholeRead::failed;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return WholeRead::failed;
    }
    if (got == 0) return WholeRead::read;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > max_preview_source_bytes) return WholeRead::grew_past_bound;
  }
}

}  // namespace

// ---- Evidence inspection ----

common::Result<VaultRefInspectRequest, std::string> decode_ref_inspect_request(const Json& value) {
  VaultRefInspectRequest request;
  // A flag with a default may be left out; when given it must be a boolean (null is refused).
  auto read =
      read_record(value, {required_text_field("path", request.path),
                          field_into("include_revision", false, request.include_revision, common::json::read_bool),
                          field_into("include_preview", false, request.include_preview, common::json::read_bool)});
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_ref_inspect_response(const VaultRefInspectResponse& response) {
  Json out = Json::object();
  out["revision"] = or_null(response.revision);
  out["content"] = or_null(response.content);
  return out;
}

Outcome<VaultRefInspectResponse> inspect_vault_ref(const VaultRefInspectRequest& request,
                                                   const std::string& vault_path,
                                                   const sanctum::SanctumPathFilter& filter) {
  auto components = normalize_relative(request.path, false);
  if (!components.ok()) return common::err(std::move(components).error());
  if (is_hidden(components.value())) {
    return common::err(
        VaultCapabilityError::invalid("Hidden Vault paths are not available to evidence inspection."));
  }
  if (sanctum::is_sanctum_hit_path(relative_string(components.value()), filter)) {
    return common::err(VaultCapabilityError::sovereign("Private Vault evidence is unavailable."));
  }
  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());
  auto resolved = resolve_existing(root.value(), components.value());
  if (!resolved.ok()) return common::err(std::move(resolved).error());
  const fs::path& file = resolved.value();

  // Not following a link: the entry resolved a moment ago may have been swapped for one.
  struct stat metadata {};
  if (::lstat(file.c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault evidence cannot be inspected."));
  }
  if (!S_ISREG(metadata.st_mode))
    return common::err(VaultCapabilityError::invalid("Requested Vault evidence is not a file."));

  VaultRefInspectResponse response;
  const bool previewable = has_previewable_extension(components.value().back()) &&
                           static_cast<std::uint64_t>(metadata.st_size) <= max_preview_source_bytes;
  if (request.include_preview && previewable) {
    std::string bytes;
    const WholeRead read = read_whole_bounded(file, bytes);
    if (read == WholeRead::failed)
      return common::err(VaultCapabilityError::adapter("Vault evidence cannot be read."));
    if (read == WholeRead::read) {
      if (is_valid_utf8(bytes))
        response.content = bytes.substr(0, whole_character_prefix(bytes, max_preview_bytes));
      if (request.include_revision) response.revision = bytes_revision(bytes);
      return response;
    }
  }
  if (request.include_revision) {
    auto revision = file_revision(file);
    if (!revision.ok()) return common::err(std::move(revision).error());
    response.revision = std::move(revision).value();
  }
  return response;
}

// ---- Markdown name authority ----

common::Result<VaultMarkdownNameRequest, std::string> decode_markdown_name_request(const Json& value) {
  VaultMarkdownNameRequest request;
  auto read =
      read_record(value, {required_text_field("requested_name", request.requested_name),
                          nullable_field_into("excluded_path", request.excluded_path, common::json::read_string),
                          required_text_field("conflict_policy", request.conflict_policy)});
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_markdown_name_response(const VaultMarkdownNameResponse& response) {
  Json out = Json::object();
  out["requested_name"] = response.requested_name;
  out["resolved_name"] = response.resolved_name;
  out["disposition"] = response.disposition;
  return out;
}

Outcome<VaultMarkdownNameResponse> resolve_markdown_name(const VaultMarkdownNameRequest& request,
                                                         const std::string& vault_path) {
  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());
  std::optional<fs::path> excluded;
  if (request.excluded_path) {
    // An exclusion that names nothing is refused rather than ignored, so a caller holding a stale
    // path learns of it instead of being told its own note blocks the name.
    auto components = normalize_relative(*request.excluded_path, false);
    if (!components.ok()) return common::err(std::move(components).error());
    auto resolved = resolve_existing(root.value(), components.value());
    if (!resolved.ok()) return common::err(std::move(resolved).error());
    excluded = std::move(resolved).value();
  }
  return select_global_markdown_name(root.value(), request.requested_name, excluded, request.conflict_policy);
}

}  // namespace vault_capabilities
