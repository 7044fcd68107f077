// The editor's compare-and-write, with its wire records.
//
// The comparison and the publication happen under one hold of the write lock that the
// assistant's write, append and patch take too, so between them only a program outside this
// process can change the file; `publish_replace` compares once more right before its rename and
// such a change is answered as a conflict as well.
#include "files/vault_document_saving.hpp"

#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "files/record_fields.hpp"
#include "files/vault_paths.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace {

// The loopback bridge refuses larger request bodies, so no editor could send more through it.
constexpr std::size_t max_document_bytes = 64u * 1024 * 1024;

// The application's own hidden folders: their files are written by the core alone, through the
// journals and receipts that keep them whole.
bool is_application_folder(const Components& components) {
  return components.front() == ".quorvantis" || components.front() == ".quorvantis_sys";
}

}  // namespace

common::Result<VaultDocumentSaveRequest, std::string> decode_document_save_request(const Json& value) {
  VaultDocumentSaveRequest request;
  auto read = read_record(
      value, {required_text_field("path", request.path), required_text_field("content", request.content),
              nullable_field_into("expected_revision", request.expected_revision, common::json::read_string)});
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_document_save_response(const VaultDocumentSaveResponse& response) {
  Json out = Json::object();
  out["path"] = response.path;
  out["disposition"] = response.disposition;
  out["revision"] = response.revision;
  out["bytes_written"] = response.bytes_written;
  return out;
}

Outcome<VaultDocumentSaveResponse> save_document_text(const VaultDocumentSaveRequest& request,
                                                      const std::string& vault_path,
                                                      const PublishOptions& options) {
  if (request.content.size() > max_document_bytes) {
    return common::err(VaultCapabilityError::invalid("Document text exceeds the 64 MiB UTF-8 byte limit."));
  }
  if (request.expected_revision) {
    if (auto token = check_file_revision_token(*request.expected_revision); !token.ok()) {
      return common::err(std::move(token).error());
    }
  }
  auto components = normalize_relative(request.path, false);
  if (!components.ok()) return common::err(std::move(components).error());
  if (is_application_folder(components.value())) {
    return common::err(
        VaultCapabilityError::sovereign("System-managed Vault paths are not available to this capability."));
  }
  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());

  auto guard = ai_vault_write_lock().lock();
  if (!guard.ok()) return common::err(VaultCapabilityError::adapter("Vault write lock is unavailable."));
  auto target = resolve_write_target(root.value(), components.value());
  if (!target.ok()) return common::err(std::move(target).error());
  remove_stale_temporaries(target.value().parent);

  VaultDocumentSaveResponse response;
  response.path = relative_string(components.value());
  response.revision = bytes_revision(request.content);
  const auto conflict = [&response](std::string current) {
    response.disposition = "conflict";
    response.revision = std::move(current);
    return response;
  };

  if (!target.value().existing) {
    auto created = publish_create(target.value().target, request.content);
    if (!created.ok()) return common::err(std::move(created).error());
    response.disposition = "created";
    response.bytes_written = request.content.size();
    return response;
  }
  const std::filesystem::path& existing = *target.value().existing;
  auto current = file_revision(existing);
  if (!current.ok()) return common::err(std::move(current).error());
  // Someone else wrote the very same text: nothing to keep apart, nothing to write.
  if (current.value() == response.revision) {
    response.disposition = "unchanged";
    return response;
  }
  if (current.value() != request.expected_revision) return conflict(std::move(current).value());
  auto replaced = publish_replace(target.value().target, request.content, current.value(), options);
  if (!replaced.ok()) {
    if (replaced.error().message != revision_changed_before_commit)
      return common::err(std::move(replaced).error());
    // Another program changed the file while the text was being staged.
    auto now = file_revision(existing);
    if (!now.ok()) return common::err(std::move(now).error());
    return conflict(std::move(now).value());
  }
  response.disposition = "replaced";
  response.bytes_written = request.content.size();
  return response;
}

}  // namespace vault_capabilities
