// A rename's receipt states: (none) --create_recovery_journal--> "prepared"
// --update_recovery_journal after the verified rename--> "filesystem_renamed_projections_pending"
// --retire_recovery_journal--> retired/. A failure or a kill between the receipt and its update
// leaves it "prepared" until a later operation settles it (files/vault_recovery.hpp).
//
// Folder creation keeps no receipt: its one change is a single-level create that never touches an
// existing entry, and a folder that fails verification is removed again at once.
#include "files/vault_renaming.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "common/ids.hpp"
#include "common/unique_fd.hpp"
#include "files/vault_recovery.hpp"
#include "files/vault_structure.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

// The limit also stands as a number in the error text of `count_below`, so the two must be changed
// together.
constexpr std::uint64_t max_rename_descendants = 20000;
constexpr std::uint32_t max_folder_attempts = 10000;

// Counts every entry below `dir_fd`, folders read through their parent's descriptor without
// following a link.
Outcome<void> count_below(int dir_fd, std::uint64_t& count) {
  // Works by recursion with one shared `count`, so the limit holds for the whole tree and not for
  // each folder. All names of a folder are counted before any subfolder is opened, which lets a
  // very wide folder be refused without going deeper. Links are counted as entries but never
  // entered.
  auto names = list_directory_fd(dir_fd);
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(
        names.error().entry_failed ? "Vault entry is unavailable." : "Vault rename source cannot be scanned."));
  }
  std::vector<std::string> subfolders;
  for (const std::string& name : names.value()) {
    // Exactly 20000 entries pass; the 20001st raises `count` to 20001 and ends the scan at every
    // level, since each caller returns the error at once.
    if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
    if (count > max_rename_descendants) {
      return common::err(
          VaultCapabilityError::invalid("Vault folder rename exceeds the bounded 20000-descendant limit."));
    }
    struct stat metadata {};
    if (::fstatat(dir_fd, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return common::err(VaultCapabilityError::adapter("Vault rename descendant cannot be inspected."));
    }
    if (S_ISDIR(metadata.st_mode)) subfolders.push_back(name);
  }
  // The most recently found folder is read first, as a stack of pending folders would.
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
    // Opened relative to the parent's descriptor, so a folder swapped for a link after the
    // `fstatat` above fails to open instead of leading the count elsewhere. One descriptor stays
    // open for each level being read, so the depth of the tree decides how many are held at a
    // time.
    common::UniqueFd child(::openat(dir_fd, it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid())
      return common::err(VaultCapabilityError::adapter("Vault rename source cannot be scanned."));
    auto counted = count_below(child.get(), count);
    if (!counted.ok()) return counted;
  }
  return {};
}

// Everything a rename may refuse before the lock, in its fixed order.
struct RenamePlan {
  // `components` is the split source path and `parent` the same without its last name, empty for
  // an entry directly in the vault root. `old_path` and `new_path` are the vault-relative texts
  // that go into both the receipt and the response.
  fs::path root;
  Components components;
  Components parent;
  std::string old_path;
  std::string new_path;
  std::string namespace_word;
  std::string egress_policy;
};

// Checks the request's own words first, then the vault root, then the path and its namespace. The
// order decides which error a request with several faults gets, so moving a check changes what
// callers see. Nothing is written here, and whether the source exists is left to
// `rename_vault_entry`, which looks under the lock.
Outcome<RenamePlan> check_rename_request(const VaultRenameRequest& request, const std::string& vault_path,
                                         const sanctum::SanctumPathFilter& filter) {
  auto policy = check_reference_policy(PathMutation::rename, request.reference_policy, request.vault_context);
  if (!policy.ok()) return common::err(std::move(policy).error());
  const std::string& expected_namespace = request.vault_context.namespace_word;
  if (auto expected = check_namespace_expectation(expected_namespace); !expected.ok()) {
    return common::err(std::move(expected).error());
  }
  if (auto token = check_source_revision_token(request.expected_source_revision); !token.ok()) {
    return common::err(std::move(token).error());
  }
  if (auto portable = portable_entry_name(request.new_name); !portable.ok()) {
    return common::err(std::move(portable).error());
  }
  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());
  auto components = normalize_relative(request.path, false);
  if (!components.ok()) return common::err(std::move(components).error());
  // Filled by position: the five empty braces stand for the fields after `components`, which are
  // set below as each becomes known. A field added to or moved in `RenamePlan` must be matched
  // here.
  RenamePlan plan{std::move(root).value(), std::move(components).value(), {}, {}, {}, {}, {}};
  if (is_hidden(plan.components)) {
    return common::err(VaultCapabilityError::sovereign("Hidden Vault paths are not available to rename."));
  }
  plan.old_path = relative_string(plan.components);
  if (is_managed(plan.old_path)) {
    return common::err(VaultCapabilityError::sovereign("System-managed Vault paths are not available to rename."));
  }
  // A reserved name counts only directly under the vault root, hence the size test; a folder of
  // that name deeper down may be renamed. The size test also keeps `front()` from being called on
  // an empty path.
  if (plan.components.size() == 1 && is_reserved_root_folder(plan.components.front())) {
    return common::err(VaultCapabilityError::sovereign("Generic rename cannot rename a reserved product root."));
  }
  // Must come before the next check and before `parent` is built, as both `back()` and `end() - 1`
  // need at least one component.
  if (plan.components.empty())
    return common::err(VaultCapabilityError::invalid("Vault rename source path is empty."));
  // Compares the exact text, so a change of case alone, such as "note.md" to "Note.md", counts as
  // a different name and passes here.
  if (request.new_name == plan.components.back()) {
    return common::err(VaultCapabilityError::invalid("Vault rename requires a different destination name."));
  }
  if (plan.components.size() == 1 && is_reserved_root_folder(request.new_name)) {
    return common::err(VaultCapabilityError::sovereign("Generic rename cannot claim a reserved product root."));
  }
  auto words = write_namespace(plan.old_path, expected_namespace, filter);
  if (!words.ok()) return common::err(std::move(words).error());
  plan.namespace_word = words.value().first;
  plan.egress_policy = words.value().second;
  plan.parent.assign(plan.components.begin(), plan.components.end() - 1);
  // An entry that is in the private namespace while its parent is in the master one is the top of
  // a private area, and renaming it would take its contents away from the path that marks them
  // private. Entries further inside have a private parent and go on.
  if (plan.namespace_word == namespace_sanctum && namespace_of(plan.parent, filter) == namespace_master) {
    return common::err(VaultCapabilityError::sovereign("Generic rename cannot rename a designated Sanctum root."));
  }
  // The parent stays the same, yet the new name alone can change the namespace, because the filter
  // judges by path. The destination is therefore classified on its own and must get the same word
  // as the source.
  Components destination = plan.parent;
  destination.push_back(request.new_name);
  if (namespace_of(destination, filter) != plan.namespace_word) {
    return common::err(
        VaultCapabilityError::sovereign("Same-parent rename cannot cross a Vault namespace boundary."));
  }
  plan.new_path = relative_string(destination);
  return plan;
}

// Creation verification: the new folder is a real folder directly inside the parent and the only
// entry of its portable key; answers its metadata once the parent is flushed.
Outcome<struct stat> verify_created_folder(const fs::path& root, const fs::path& parent, int parent_fd,
                                           const std::string& name) {
  struct stat metadata {};
  // Read through the descriptor the folder was created with and without following a link, so this
  // sees the entry in that very parent. The metadata is handed back for the caller's
  // `entry_revision`.
  if (::fstatat(parent_fd, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return common::err(VaultCapabilityError::adapter("Created folder cannot be inspected."));
  }
  if (!S_ISDIR(metadata.st_mode)) {
    return common::err(VaultCapabilityError::sovereign("Created folder did not resolve to a trusted directory."));
  }
  std::error_code ec;
  // Unlike the descriptor, this goes by path: if the parent's path has come to lead somewhere else
  // since it was opened, the resolved folder has another parent and is refused.
  const fs::path canonical = fs::canonical(parent / name, ec);
  if (ec) return common::err(VaultCapabilityError::adapter("Created folder cannot be resolved."));
  if (!is_inside_root(root, canonical) || canonical.parent_path() != parent) {
    return common::err(VaultCapabilityError::sovereign("Created folder escaped its authorized parent."));
  }
  // The names are read anew because those the caller holds were listed before the folder was made
  // and cannot show an entry another program added meanwhile.
  auto keys = existing_portable_names(parent);
  if (!keys.ok()) return common::err(std::move(keys).error());
  if (!keys.value().contains(to_lower_full(name))) {
    return common::err(VaultCapabilityError::invalid("Created folder collided under portable normalization."));
  }
  if (auto synced = sync_directory(parent); !synced.ok()) return common::err(std::move(synced).error());
  return metadata;
}

}  // namespace

// ---- Records ----

common::Result<VaultRenameRequest, std::string> decode_rename_request(const Json& value) {
  // Each field writes straight into `request`, so after a failed read it may be partly filled; it
  // is dropped then and just the reason goes back.
  VaultRenameRequest request;
  const std::vector<RecordField> fields = {
      required_text_field("path", request.path),
      required_text_field("new_name", request.new_name),
      required_text_field("expected_source_revision", request.expected_source_revision),
      required_text_field("reference_policy", request.reference_policy),
      path_mutation_context_field(request.vault_context),
  };
  auto read = read_record(value, fields);
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_rename_response(const VaultRenameResponse& response) {
  Json out = Json::object();
  out["old_path"] = response.old_path;
  out["new_path"] = response.new_path;
  out["kind"] = response.kind;
  out["source_revision"] = response.source_revision;
  out["destination_revision"] = response.destination_revision;
  out["renamed_at"] = response.renamed_at;
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  out["known_references_left_unchanged"] = response.known_references_left_unchanged;
  out["reconciliation"] = encode_rename_reconciliation(response.reconciliation);
  return out;
}

common::Result<VaultCreateFolderRequest, std::string> decode_create_folder_request(const Json& value) {
  VaultCreateFolderRequest request;
  const std::vector<RecordField> fields = {
      required_text_field("parent_path", request.parent_path),
      required_text_field("name", request.name),
      required_text_field("conflict_policy", request.conflict_policy),
      write_context_field(request.vault_context),
  };
  auto read = read_record(value, fields);
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_create_folder_response(const VaultCreateFolderResponse& response) {
  Json out = Json::object();
  out["parent_path"] = response.parent_path;
  out["requested_name"] = response.requested_name;
  out["resolved_name"] = response.resolved_name;
  out["path"] = response.path;
  out["disposition"] = response.disposition;
  out["entry_revision"] = response.entry_revision;
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  out["tree_revision"] = response.tree_revision;
  out["tree_reconciled"] = response.tree_reconciled;
  return out;
}

// ---- Rename ----

Outcome<std::uint64_t> count_rename_descendants(const fs::path& source) {
  // Answers 0 for anything but a folder, and does not count the folder itself: one holding a file
  // and a subfolder with two files gives 2 + 2 = 4. `rename_vault_entry` uses the call both as its
  // size limit and as the number of descendant paths it reports.
  struct stat metadata {};
  if (::lstat(source.c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault rename source cannot be inspected."));
  }
  if (!S_ISDIR(metadata.st_mode)) return std::uint64_t{0};
  common::UniqueFd dir(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return common::err(VaultCapabilityError::adapter("Vault rename source cannot be scanned."));
  std::uint64_t count = 0;
  auto counted = count_below(dir.get(), count);
  if (!counted.ok()) return common::err(std::move(counted).error());
  return count;
}

// Compares lowercased names, so renaming "a.md" to "Note.md" is refused while "note.md" lies
// beside it, even where the file system would hold both. The source itself is let through, which
// is what allows a change of case alone. That exemption compares whole paths, so `source` must be
// spelled as `parent` plus its name, as the resolved paths from `rename_vault_entry` are.
Outcome<void> assert_no_portable_destination_collision(const fs::path& parent, const fs::path& source,
                                                       std::string_view new_name) {
  const std::string target_key = to_lower_full(new_name);
  common::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return common::err(VaultCapabilityError::adapter("Vault rename parent cannot be read."));
  auto names = list_directory_fd(dir.get());
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(
        names.error().entry_failed ? "Vault entry is unavailable." : "Vault rename parent cannot be read."));
  }
  // One set serves the whole scan, so `claim_portable_name` sees each sibling together with those
  // before it, and an error from it stops the rename even when the new name is not involved.
  std::set<std::string> keys;
  for (const std::string& name : names.value()) {
    auto claimed = claim_portable_name(keys, name);
    if (!claimed.ok()) return common::err(std::move(claimed).error());
    if (to_lower_full(claimed.value()) == target_key && parent / name != source) {
      return common::err(
          VaultCapabilityError::invalid("Vault rename destination already exists under portable normalization."));
    }
  }
  return {};
}

// Runs in a fixed order: checks without the lock, checks under it, receipt, second look, rename,
// flush, verification, final receipt. An error before the receipt leaves nothing to settle; one
// after it leaves the receipt "prepared", and a later operation works out from the two paths
// whether the entry had moved.
Outcome<VaultRenameResponse> rename_vault_entry(const VaultRenameRequest& request, const std::string& vault_path,
                                                const sanctum::SanctumPathFilter& filter,
                                                const PathMutationTestHooks& hooks) {
  auto checked = check_rename_request(request, vault_path, filter);
  if (!checked.ok()) return common::err(std::move(checked).error());
  // A reference into `checked`, which must therefore live, unmoved, until the end of the function.
  const RenamePlan& plan = checked.value();

  // `guard` is held until the function returns, so no other operation of this process that takes
  // the lock can change the vault between the checks below and the rename. Settling comes next
  // because it requires the lock.
  auto guard = ai_vault_write_lock().lock();
  if (!guard.ok()) return common::err(VaultCapabilityError::adapter("Vault write lock is unavailable."));
  settle_interrupted_operations(plan.root, filter, SettleScope::every_kind);

  auto source = resolve_existing(plan.root, plan.components);
  if (!source.ok()) return common::err(std::move(source).error());
  if (!source.value().has_parent_path() || source.value() == plan.root) {
    return common::err(VaultCapabilityError::invalid("Vault rename source has no parent."));
  }
  const fs::path parent = source.value().parent_path();
  // The parent is resolved a second time from its own components and must agree with the parent of
  // the resolved source. If the two differ, the requested path does not lead to the folder it
  // names, and the rename would happen somewhere else.
  auto resolved_parent = resolve_existing(plan.root, plan.parent);
  if (!resolved_parent.ok() || resolved_parent.value() != parent || !is_inside_root(plan.root, parent)) {
    return common::err(
        VaultCapabilityError::sovereign("Vault rename parent changed or escaped the active Vault."));
  }
  remove_stale_temporaries(parent);
  struct stat metadata {};
  if (::lstat(source.value().c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault rename source cannot be inspected."));
  }
  const char* kind = entry_kind(metadata);
  if (kind == nullptr) {
    return common::err(VaultCapabilityError::invalid("Vault rename source must be a regular file or directory."));
  }
  // The revision is built from the path, the kind and the metadata, so a caller whose token was
  // taken before the entry changed is refused here, before anything is written.
  const std::string source_revision = entry_revision(plan.old_path, kind, metadata);
  if (source_revision != request.expected_source_revision) {
    return common::err(
        VaultCapabilityError::invalid("Vault rename source does not match expected_source_revision."));
  }
  // Note names must be unique in the whole vault, not just in the folder, but this applies to
  // regular files alone: a folder named like a note skips it. The source is passed as the
  // exclusion so that it does not block its own new name. Under "fail" the chosen name is not
  // needed, just whether there was an error.
  if (S_ISREG(metadata.st_mode) && markdown_name_key(request.new_name)) {
    auto name = select_global_markdown_name(plan.root, request.new_name, source.value(), "fail");
    if (!name.ok()) return common::err(std::move(name).error());
  }
  if (auto free = assert_no_portable_destination_collision(parent, source.value(), request.new_name); !free.ok()) {
    return common::err(std::move(free).error());
  }
  // Counted before the receipt is created, so a folder over the limit is refused without leaving a
  // receipt behind.
  auto descendants = count_rename_descendants(source.value());
  if (!descendants.ok()) return common::err(std::move(descendants).error());

  const fs::path destination = parent / request.new_name;
  // The same id names the receipt and forms `recovery_ref`, which ties the reference in the
  // response to the receipt on disk.
  const std::string operation_id = common::ids::uuid_v4();
  const std::string recovery_ref = "rename:" + operation_id;
  RenameJournalFields journal{recovery_ref,
                              "prepared",
                              plan.old_path,
                              plan.new_path,
                              source_revision,
                              plan.namespace_word,
                              request.reference_policy,
                              request.vault_context.known_reference_count};
  // Written before the rename so that a kill at any later point leaves both paths on record. If
  // the process stops before the entry moves, recovery finds it at its old path and settles the
  // receipt as "rename_aborted_before_rename".
  auto receipt =
      create_recovery_journal(plan.root, ReceiptKind::rename, operation_id, rename_journal_value(journal));
  if (!receipt.ok()) return common::err(std::move(receipt).error());
  if (hooks.after_receipt) hooks.after_receipt();

  // Other programs are not held off by the lock: look once more right before the rename.
  if (auto same =
          recheck_source_before_commit(PathMutation::rename, source.value(), plan.old_path, kind, source_revision);
      !same.ok()) {
    return common::err(std::move(same).error());
  }
  // Repeated because `rename_no_replace` guards the exact destination name, while a sibling that
  // differs from it just in case shows up in this comparison alone.
  if (auto free = assert_no_portable_destination_collision(parent, source.value(), request.new_name); !free.ok()) {
    return common::err(std::move(free).error());
  }
  if (auto renamed = rename_no_replace(source.value(), destination); !renamed.ok()) {
    return common::err(std::move(renamed).error());
  }
  if (hooks.after_rename) hooks.after_rename();
  // Old and new name lie in the same folder, so one flush covers both. From here on an error no
  // longer means that nothing happened: the entry already has its new name, and the "prepared"
  // receipt lets a later operation record that.
  if (auto synced = sync_directory(parent); !synced.ok()) return common::err(std::move(synced).error());

  auto renamed = verify_renamed_entry(PathMutation::rename, plan.root, destination, parent, kind);
  if (!renamed.ok()) return common::err(std::move(renamed).error());

  VaultRenameResponse response;
  response.old_path = plan.old_path;
  response.new_path = plan.new_path;
  response.kind = kind;
  response.source_revision = source_revision;
  // Computed from the metadata read after the rename and from the new path. As the path is part of
  // the revision, the caller needs this value, not the source revision, for its next request on
  // the entry.
  response.destination_revision = entry_revision(plan.new_path, kind, renamed.value());
  response.namespace_word = plan.namespace_word;
  response.egress_policy = plan.egress_policy;
  response.known_references_left_unchanged =
      known_references_left_unchanged(request.reference_policy, request.vault_context);
  // This is the count taken before the rename, so entries that other programs added or removed
  // since are not reflected in it.
  response.reconciliation.descendant_paths_updated = descendants.value();
  response.reconciliation.recovery_ref = recovery_ref;

  // The rename is done whatever happens to its receipt now; a receipt that reached its final
  // state is retired so finished renames do not pile up, one that did not stays "prepared".
  journal.state = "filesystem_renamed_projections_pending";
  if (update_recovery_journal(receipt.value(), rename_journal_value(journal),
                              {.staged = hooks.final_receipt_staged})
          .ok()) {
    if (hooks.final_receipt_written) hooks.final_receipt_written();
    retire_recovery_journal(plan.root, receipt.value());
  }
  response.renamed_at = common::time::rfc3339_utc_now();
  return response;
}

// ---- Folder creation ----

Outcome<std::string> unique_folder_candidate(std::string_view name, std::uint32_t attempt) {
  // Attempt 0 is the requested name itself, which is why `create_vault_folder` can use one loop
  // for both conflict policies.
  if (attempt == 0) return std::string(name);
  // A folder's numbered names are a move's with no extension split off; only the words differ.
  auto candidate = unique_move_candidate(name, "folder", attempt);
  if (candidate.ok()) return candidate;
  // The translation hangs on the exact wording of the move errors: if a text changes in
  // `unique_move_candidate`, it no longer matches here and callers of folder creation get the
  // message about a move. Other errors pass through as they are.
  const std::string& message = candidate.error().message;
  if (message == "Move name cannot be made unique within the portable length limit.") {
    return common::err(
        VaultCapabilityError::invalid("Folder name cannot be made unique within the portable length limit."));
  }
  if (message == "Move name cannot be made unique.") {
    return common::err(VaultCapabilityError::invalid("Folder name cannot be made unique."));
  }
  return candidate;
}

Outcome<VaultCreateFolderResponse> create_vault_folder(const VaultCreateFolderRequest& request,
                                                       const std::string& vault_path,
                                                       const sanctum::SanctumPathFilter& filter) {
  const bool create_unique = request.conflict_policy == "create_unique";
  if (!create_unique && request.conflict_policy != "fail") {
    return common::err(VaultCapabilityError::invalid("Folder conflict_policy must be fail or create_unique."));
  }
  if (auto portable = portable_entry_name(request.name); !portable.ok()) {
    return common::err(std::move(portable).error());
  }
  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());
  // Here `true` goes with an empty parent being allowed: no components means the vault root, and
  // then the new name is held against the reserved root folders.
  auto components = normalize_relative(request.parent_path, true);
  if (!components.ok()) return common::err(std::move(components).error());
  if (is_hidden(components.value())) {
    return common::err(
        VaultCapabilityError::sovereign("Hidden Vault paths are not available to folder creation."));
  }
  const std::string parent_relative = relative_string(components.value());
  if (components.value().empty()) {
    if (is_reserved_root_folder(request.name)) {
      return common::err(
          VaultCapabilityError::sovereign("Generic folder creation cannot claim a reserved product root."));
    }
  } else if (is_managed(parent_relative)) {
    return common::err(
        VaultCapabilityError::sovereign("System-managed Vault paths are not available to folder creation."));
  }
  const std::string& expected_namespace = request.vault_context.namespace_word;
  if (auto expected = check_namespace_expectation(expected_namespace); !expected.ok()) {
    return common::err(std::move(expected).error());
  }
  // The namespace and egress policy are taken from the parent path; both go into the response, and
  // the namespace word is used again for the tree revision.
  auto words = write_namespace(parent_relative, expected_namespace, filter);
  if (!words.ok()) return common::err(std::move(words).error());
  auto parent = resolve_existing(root.value(), components.value());
  if (!parent.ok()) return common::err(std::move(parent).error());
  // An early refusal that spares waiting for the lock. It proves nothing about later, so the
  // parent is resolved and opened again once the lock is held.
  struct stat parent_metadata {};
  if (::lstat(parent.value().c_str(), &parent_metadata) != 0 || !S_ISDIR(parent_metadata.st_mode)) {
    return common::err(VaultCapabilityError::invalid("Folder parent must already exist and be a directory."));
  }

  auto guard = ai_vault_write_lock().lock();
  if (!guard.ok()) return common::err(VaultCapabilityError::adapter("Vault write lock is unavailable."));
  settle_interrupted_operations(root.value(), filter, SettleScope::every_kind);

  std::error_code ec;
  // The parent may have been moved or swapped for a link while this call waited for the lock, so
  // it must still resolve to the very path found before.
  const fs::path canonical_parent = fs::canonical(parent.value(), ec);
  if (ec) return common::err(VaultCapabilityError::adapter("Folder parent is unavailable."));
  if (canonical_parent != parent.value() || !is_inside_root(root.value(), canonical_parent)) {
    return common::err(VaultCapabilityError::sovereign("Folder parent changed or escaped the active Vault."));
  }
  remove_stale_temporaries(canonical_parent);
  // Created through the parent's descriptor, so a parent swapped for a link since it was checked
  // is never written through.
  common::UniqueFd parent_fd(::open(canonical_parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent_fd.valid()) return common::err(VaultCapabilityError::adapter("Folder parent is unavailable."));
  // A single listing serves all attempts, which keeps a long run of taken names cheap; it is read
  // again just when `mkdirat` shows that it is out of date.
  auto keys = existing_portable_names(canonical_parent);
  if (!keys.ok()) return common::err(std::move(keys).error());

  // With "fail" the loop runs once, so the requested name is the only one ever tried.
  const std::uint32_t attempts = create_unique ? max_folder_attempts : 1;
  const auto taken = [] {
    return common::err(
        VaultCapabilityError::invalid("A Vault entry with the requested folder name already exists."));
  };
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    auto candidate = unique_folder_candidate(request.name, attempt);
    if (!candidate.ok()) return common::err(std::move(candidate).error());
    const std::string& name = candidate.value();
    // With "plans" in the folder, a request for "Plans" stops here at attempt 0: "fail" answers
    // with the error, "create_unique" goes on to the numbered name of attempt 1.
    if (keys.value().contains(to_lower_full(name))) {
      if (!create_unique) return taken();
      continue;
    }
    // This call has the last word on whether the name is free: it either creates the folder or
    // fails with EEXIST, with no gap between test and creation and without touching what is there.
    // The process's umask narrows the mode.
    if (::mkdirat(parent_fd.get(), name.c_str(), 0777) != 0) {
      if (errno != EEXIST) return common::err(VaultCapabilityError::adapter("Vault folder could not be created."));
      // Another program was faster: learn what it created before choosing again.
      keys = existing_portable_names(canonical_parent);
      if (!keys.ok()) return common::err(std::move(keys).error());
      if (!create_unique) return taken();
      continue;
    }
    // The response path uses the name that was really created, which may be a numbered one, not
    // the requested name.
    Components folder_components = components.value();
    folder_components.push_back(name);
    auto verified = verify_created_folder(root.value(), canonical_parent, parent_fd.get(), name);
    // An error from the verification is carried over into `tree`, so both failures meet in the one
    // cleanup below. The tree revision is taken after the creation and thus describes the parent
    // with the new folder in it.
    Outcome<std::string> tree =
        verified.ok() ? parent_tree_revision(canonical_parent, components.value(), words.value().first, filter)
                      : Outcome<std::string>(common::err(verified.error()));
    // The removal takes away an empty folder only, so if another program has already put something
    // inside, the folder stays. Its result and that of the flush are ignored so that the caller
    // gets the error that caused the cleanup.
    if (!tree.ok()) {
      (void)::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR);
      (void)sync_directory(canonical_parent);
      return common::err(std::move(tree).error());
    }
    VaultCreateFolderResponse response;
    response.parent_path = parent_relative;
    response.requested_name = request.name;
    response.resolved_name = name;
    response.path = relative_string(folder_components);
    // "created" promises that the requested name was used unchanged; any later attempt is reported
    // as "created_unique", and `resolved_name` tells which name it became.
    response.disposition = attempt == 0 ? "created" : "created_unique";
    response.entry_revision = entry_revision(response.path, "folder", verified.value());
    response.namespace_word = words.value().first;
    response.egress_policy = words.value().second;
    response.tree_revision = std::move(tree).value();
    return response;
  }
  // Reached only under "create_unique" after attempts 0 to 9999 all found their name taken; with
  // "fail" the single pass returns from inside the loop.
  return common::err(VaultCapabilityError::adapter("No unique portable folder name was available."));
}

}  // namespace vault_capabilities
