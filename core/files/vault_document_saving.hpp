// The editor's save: the whole text of an open document written in one call, compared with the
// revision the editor last loaded or saved and published under the same write lock as the
// assistant's writes, so no write of the assistant can land between the comparison and the swap.
//
// The editor is the user's own, so this save keeps only the rules that keep a write inside the
// vault: a normalized vault-relative path resolved without following a link, a regular file as
// the target, nothing in the application's own hidden folders. Private folders, other hidden
// folders, system-managed notes and any extension are the user's to edit. A file whose revision is
// not the expected one is left as it is and the answer says so; the caller keeps its text
// elsewhere. A file that is gone is created again with the text, never over a name that appeared
// meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/vault_capabilities.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

struct VaultDocumentSaveRequest {
  std::string path;     // vault-relative
  std::string content;  // the whole new text
  // The revision of the text the editor last loaded or saved; none when it expects no file.
  std::optional<std::string> expected_revision;
};

struct VaultDocumentSaveResponse {
  std::string path;         // the normalized vault-relative path
  std::string disposition;  // "created", "replaced", "unchanged" or "conflict"
  // The revision of the file as it now stands: the text written (or already there), or, on a
  // conflict, the other writer's text that was left in place.
  std::string revision;
  std::uint64_t bytes_written = 0;
};

// Object with exactly the listed keys (`expected_revision` may be absent or null) or an array of
// all three values in order. Error: the argument-decoding reason.
common::Result<VaultDocumentSaveRequest, std::string> decode_document_save_request(const Json& value);
Json encode_document_save_response(const VaultDocumentSaveResponse& response);

// Writes `content` at `path` when the file still has `expected_revision` (or is missing), answers
// "unchanged" when it already holds `content`, and "conflict" without writing otherwise. Durable
// like every vault publication; runs under `ai_vault_write_lock`. `options` (tests only) reach the
// publication of a replacement.
Outcome<VaultDocumentSaveResponse> save_document_text(const VaultDocumentSaveRequest& request,
                                                      const std::string& vault_path,
                                                      const PublishOptions& options = {});

}  // namespace vault_capabilities
