// Giving a file or folder a new name in its own folder, and creating one new folder.
//
// Both refuse hidden, system-managed, reserved and private-folder roots before anything is
// locked, and do their checks and their one change under `ai_vault_write_lock`. A rename never
// replaces an entry (the rename refuses an existing target), keeps Markdown names unique across
// the vault, is bound to the source's entry revision and recorded in a recovery receipt; a folder
// creation is a single-level create that fails when the name exists, verified afterwards and
// removed again when the verification fails. Neither rewrites links, manifests or indexes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/vault_capabilities.hpp"
#include "files/vault_moving.hpp"

namespace vault_capabilities {

struct VaultRenameRequest {
  std::string path;
  std::string new_name;                  // one portable name component
  std::string expected_source_revision;  // "entry:" + 64 lower-case hex
  std::string reference_policy;          // "fail_if_referenced" or "leave_unchanged"
  VaultPathMutationContext vault_context;
};

struct VaultRenameResponse {
  std::string old_path;
  std::string new_path;
  std::string kind;  // "file" or "folder"
  std::string source_revision;
  std::string destination_revision;
  std::string renamed_at;  // RFC 3339 UTC, milliseconds, "Z"
  std::string namespace_word;
  std::string egress_policy;
  std::uint64_t known_references_left_unchanged = 0;
  VaultRenameReconciliation reconciliation;
};

struct VaultCreateFolderRequest {
  std::string parent_path;      // "." is the vault root
  std::string name;             // one portable name component
  std::string conflict_policy;  // "fail" or "create_unique"
  VaultWriteContext vault_context;
};

struct VaultCreateFolderResponse {
  std::string parent_path;
  std::string requested_name;
  std::string resolved_name;
  std::string path;
  std::string disposition;  // "created" or "created_unique"
  std::string entry_revision;
  std::string namespace_word;
  std::string egress_policy;
  std::string tree_revision;     // of the parent, after the creation
  bool tree_reconciled = false;  // never: the UI's tree follows through its watcher
};

// Objects with exactly the listed keys, all required, or arrays of the values in order.
common::Result<VaultRenameRequest, std::string> decode_rename_request(const Json& value);
Json encode_rename_response(const VaultRenameResponse& response);
common::Result<VaultCreateFolderRequest, std::string> decode_create_folder_request(const Json& value);
Json encode_create_folder_response(const VaultCreateFolderResponse& response);

// Entries below `source` at every depth (hidden entries and links included), at most 20,000;
// 0 when the source is not a folder. Reads only.
Outcome<std::uint64_t> count_rename_descendants(const std::filesystem::path& source);

// Refuses a sibling of `source` in `parent` whose portable key equals `new_name`'s (the source
// itself may share it: a case-only rename), and a folder that already holds a collision.
Outcome<void> assert_no_portable_destination_collision(const std::filesystem::path& parent,
                                                       const std::filesystem::path& source,
                                                       std::string_view new_name);

// Candidate `attempt` for a new folder: the name itself, then "<name> 2", "<name> 3", ... cut to
// whole characters within 255 bytes.
Outcome<std::string> unique_folder_candidate(std::string_view name, std::uint32_t attempt);

// The rename under `ai_vault_write_lock`; the receipt of a verified rename is retired.
Outcome<VaultRenameResponse> rename_vault_entry(const VaultRenameRequest& request, const std::string& vault_path,
                                                const sanctum::SanctumPathFilter& filter,
                                                const PathMutationTestHooks& hooks = {});

// The folder creation under `ai_vault_write_lock`; writes no receipt.
Outcome<VaultCreateFolderResponse> create_vault_folder(const VaultCreateFolderRequest& request,
                                                       const std::string& vault_path,
                                                       const sanctum::SanctumPathFilter& filter);

}  // namespace vault_capabilities
