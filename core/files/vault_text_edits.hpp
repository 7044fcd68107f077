// Appending to and patching a vault text file: the assistant's two ways of changing part of a
// note without resending all of it.
//
// Both are bound to the revision the caller read, validated completely before the process-wide
// write lock is taken, and published through the same staging, revision re-check and rename as
// whole-file writes, so a reader sees the old or the new file, never a mixture. Each holds the
// whole file in memory, bounded at 16 MiB after the change. Neither updates an index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/vault_capabilities.hpp"
#include "files/vault_hunks.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

// Text files an append accepts (the patcher takes the whole-file writer's `text_extensions`): logs yes, structured formats no (appending could break them).
const std::vector<std::string_view>& append_extensions();

inline constexpr std::size_t max_append_bytes = 262144;
inline constexpr std::uint64_t max_text_edit_result_bytes = 16 * 1024 * 1024;

// ---- Append ----

struct VaultAppendRequest {
  std::string path;
  std::string content;    // 1..=262144 bytes
  std::string operation;  // "create_new" or "append_existing"
  std::optional<std::string> expected_revision;
  VaultWriteContext vault_context;
};

struct VaultAppendResponse {
  std::string path;
  std::string disposition;  // "created" or "appended"
  std::optional<std::string> previous_revision;
  std::string new_revision;
  std::uint64_t appended_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string namespace_word;
  std::string egress_policy;
  bool index_reconciled = false;
};

// The same five keys, in the same order and with the same types, as a write request.
common::Result<VaultAppendRequest, std::string> decode_append_request(const Json& value);
Json encode_append_response(const VaultAppendResponse& response);

// Creates the file with `content`, or adds `content` directly after the bytes of the revision the
// caller names (no separator is inserted).
Outcome<VaultAppendResponse> append_vault_text(const VaultAppendRequest& request, const std::string& vault_path,
                                               const sanctum::SanctumPathFilter& filter);

// ---- Patch ----

struct VaultPatchRequest {
  std::string path;
  std::vector<VaultPatchHunk> hunks;  // 1..=64, judged only once the file is read and matched
  std::string expected_revision;
  VaultWriteContext vault_context;
};

struct VaultPatchResponse {
  std::string path;
  bool committed = true;
  std::string previous_revision;
  std::string new_revision;
  std::uint64_t hunks_applied = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  std::int64_t bytes_delta = 0;  // negative when the file shrank
  std::string namespace_word;
  std::string egress_policy;
  bool index_reconciled = false;
};

// Object with exactly `path`, `hunks`, `expected_revision`, `vault_context` (all required) or an
// array of the four values; each hunk an object of exactly `old_text`, `new_text`,
// `expected_occurrences` or an array of the three.
common::Result<VaultPatchRequest, std::string> decode_patch_request(const Json& value);
Json encode_patch_response(const VaultPatchResponse& response);

// Applies the hunks to an existing text file whose bytes still have `expected_revision`.
Outcome<VaultPatchResponse> patch_vault_text(const VaultPatchRequest& request, const std::string& vault_path,
                                             const sanctum::SanctumPathFilter& filter);

}  // namespace vault_capabilities
