// Moving one file or folder, with everything inside it, into another existing folder of the vault.
//
// A move never copies: it is one rename within one file system that refuses an existing target,
// made only after the caller's view of the source (entry revision) and of the destination folder
// (tree revision) has been verified and re-verified under the write lock. Because a move changes
// the paths notes link by, the request carries the caller's reference check, and every move is
// recorded in a recovery receipt before the rename. The mutation context and the reconciliation
// record defined here are shared with the rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "files/vault_capabilities.hpp"
#include "files/vault_paths.hpp"

namespace vault_capabilities {

// The caller's expectation and reference check that move and rename carry as `vault_context`.
struct VaultPathMutationContext {
  std::string namespace_word;  // "master" or "sanctum", checked by the operation
  bool reference_check_complete = false;
  std::uint64_t known_reference_count = 0;
  bool leave_unchanged_authorized = false;
};

struct VaultMoveRequest {
  std::string source_path;
  std::string destination_parent;             // "." is the vault root
  std::string expected_source_revision;       // "entry:" + 64 lower-case hex
  std::string expected_destination_revision;  // "tree:" + 64 lower-case hex
  std::string conflict_policy;                // "fail" or "create_unique"
  std::string reference_policy;               // "fail_if_referenced" or "leave_unchanged"
  VaultPathMutationContext vault_context;
};

// What a move or rename left for the watchers: the five projections are always "deferred".
struct VaultRenameReconciliation {
  std::uint64_t descendant_paths_updated = 0;
  std::string file_manifest = "deferred";
  std::string open_documents = "deferred";
  std::string full_text_index = "deferred";
  std::string vector_index = "deferred";
  std::string crystal_index = "deferred";
  std::optional<std::string> recovery_ref;
};

struct VaultMoveResponse {
  std::string old_path;
  std::string new_path;
  std::string kind;         // "file" or "folder"
  std::string disposition;  // "moved" or "moved_unique"
  std::string source_revision;
  std::string destination_revision;
  std::uint64_t entries_moved = 0;  // the moved entry included; at most 10,000
  std::string namespace_word;
  std::string egress_policy;
  std::uint64_t known_references_left_unchanged = 0;
  std::string moved_at;  // RFC 3339 UTC, milliseconds, "Z"
  VaultRenameReconciliation reconciliation;
};

// "vault_context" of move and rename for `read_record`; writes into `target` when read, so
// `target` must outlive the read.
RecordField path_mutation_context_field(VaultPathMutationContext& target);

// Object with exactly the four keys, all required, or an array of the four values in order.
// Error: the argument-decoding reason.
common::Result<VaultPathMutationContext, std::string> decode_path_mutation_context(const Json& value);

// Object with exactly the seven keys, all required, or an array of the seven values in order.
common::Result<VaultMoveRequest, std::string> decode_move_request(const Json& value);
Json encode_move_response(const VaultMoveResponse& response);
Json encode_rename_reconciliation(const VaultRenameReconciliation& reconciliation);

// The reference policy rules move and rename share; only the operation's word in the messages
// differs ("move" or "rename").
enum class PathMutation { move, rename };
Outcome<void> check_reference_policy(PathMutation operation, std::string_view reference_policy,
                                     const VaultPathMutationContext& context);

// Right before the rename, other programs not being held off by the lock: the source must still
// be of `kind` at `revision`. AdapterError when it cannot be inspected, else InvalidRequest.
Outcome<void> recheck_source_before_commit(PathMutation operation, const std::filesystem::path& source,
                                           std::string_view relative, const char* kind, std::string_view revision);

// After the rename: the entry at `placed` kept its kind and resolves directly inside `parent`,
// inside `root`. Answers its metadata, read without following a link.
Outcome<struct stat> verify_renamed_entry(PathMutation operation, const std::filesystem::path& root,
                                          const std::filesystem::path& placed, const std::filesystem::path& parent,
                                          const char* kind);

// `known_reference_count` when references are left unchanged, else 0.
std::uint64_t known_references_left_unchanged(std::string_view reference_policy,
                                              const VaultPathMutationContext& context);

// Walks the source's whole subtree without following links and answers its entry count (the
// source included): every entry must be a regular file or folder, not system-managed, in
// `namespace_word`, with no two names of one folder sharing a portable key, at most 10,000 in
// all. Hidden entries are inspected, counted and travel with their folder. Reads only.
Outcome<std::uint64_t> inspect_move_subtree(const std::filesystem::path& source, const Components& components,
                                            std::string_view namespace_word,
                                            const sanctum::SanctumPathFilter& filter);

// Tests only: code run at the two points where a killed move or rename leaves different states,
// once its receipt is written ("prepared", entry unmoved) and right after its rename ("prepared",
// entry at its new place, folders not yet flushed). A test kills its process there.
struct PathMutationTestHooks {
  std::function<void()> after_receipt;
  std::function<void()> after_rename;
  std::function<void()> final_receipt_staged;   // the final receipt rewrite, staged, not yet renamed
  std::function<void()> final_receipt_written;  // the final receipt written, not yet retired
};

// The whole move under `ai_vault_write_lock`; the receipt of a verified move is retired.
Outcome<VaultMoveResponse> move_vault_entry(const VaultMoveRequest& request, const std::string& vault_path,
                                            const sanctum::SanctumPathFilter& filter,
                                            const PathMutationTestHooks& hooks = {});

}  // namespace vault_capabilities
