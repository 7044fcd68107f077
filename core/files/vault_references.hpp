// The two vault operations the UI itself calls: evidence inspection (does a cited vault path
// still name a file the assistant may see, and what does it hold now) and the vault-wide Markdown
// name authority (which ".md" name to use so no two notes anywhere in the vault share a name key).
//
// Both only read. Inspection refuses hidden and private paths before touching the disk and reads
// a previewable file once, so its preview and revision always describe the same bytes; other
// files are hashed in chunks without being held. The name authority needs no private-folder
// roots (private and system-managed notes block names like any other) and reserves nothing: the
// name it answers is free at the moment of the scan only.
#pragma once

#include <optional>
#include <string>

#include "files/vault_capabilities.hpp"
#include "files/vault_writing.hpp"
#include "vault/sanctum.hpp"

namespace vault_capabilities {

// ---- Evidence inspection ----

struct VaultRefInspectRequest {
  std::string path;
  bool include_revision = true;
  bool include_preview = true;
};

struct VaultRefInspectResponse {
  std::optional<std::string> revision;  // "sha256:" + 64 hex digits, when asked for
  std::optional<std::string> content;   // at most 1 MiB, cut at a character boundary
};

// Object with exactly the listed keys (the two flags may be absent, never null) or an array of
// all three values in order. Error: the argument-decoding reason.
common::Result<VaultRefInspectRequest, std::string> decode_ref_inspect_request(const Json& value);
Json encode_ref_inspect_response(const VaultRefInspectResponse& response);

// Proves that `path` names a regular file outside hidden and private folders; answers its
// revision and, for a text file of at most 16 MiB that is valid UTF-8, a preview.
Outcome<VaultRefInspectResponse> inspect_vault_ref(const VaultRefInspectRequest& request,
                                                   const std::string& vault_path,
                                                   const sanctum::SanctumPathFilter& filter);

// ---- Markdown name authority ----

struct VaultMarkdownNameRequest {
  std::string requested_name;
  std::optional<std::string> excluded_path;  // vault-relative; the note being renamed
  std::string conflict_policy;               // "fail" or "create_unique", checked by the selection
};

// The authority's choice is the answer as it stands: the requested name unchanged, the name to
// use, and "available" or "created_unique".
using VaultMarkdownNameResponse = MarkdownNameChoice;

// Object with exactly the listed keys (`excluded_path` may be absent or null) or an array of all
// three values in order. Error: the argument-decoding reason.
common::Result<VaultMarkdownNameRequest, std::string> decode_markdown_name_request(const Json& value);
Json encode_markdown_name_response(const VaultMarkdownNameResponse& response);

// Resolves the vault and the excluded entry (which must exist), then selects the name with
// `select_global_markdown_name`. Creates nothing.
Outcome<VaultMarkdownNameResponse> resolve_markdown_name(const VaultMarkdownNameRequest& request,
                                                         const std::string& vault_path);

}  // namespace vault_capabilities
