// Every request check runs before the write lock is taken and before anything is touched; under
// the lock the source and the destination are verified, the receipt is written "prepared", both
// are verified again, and only then does the rename happen. So a failure before the receipt
// changes nothing, a failure before the rename leaves only a "prepared" receipt, and a failure
// after it is reported although the entry has moved (the receipt then stays "prepared" until a
// later operation settles it, files/vault_recovery.hpp).
//
// Receipt states: (none) --create_recovery_journal--> "prepared"
//                 --update_recovery_journal after the verified rename-->
//                 "filesystem_moved_projections_pending" --retire_recovery_journal--> retired/.
#include "files/vault_moving.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "files/record_fields.hpp"
#include "files/vault_recovery.hpp"
#include "files/vault_structure.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

// The source itself is counted: a folder with 9,999 entries below it passes, one with 10,000 is
// refused. The refusal text in inspect_folder spells the number out, so the two must change
// together.
constexpr std::uint64_t max_move_entries = 10000;

// "move" or "rename": the word every refusal shared by the two operations names them by.
std::string operation_word(PathMutation operation) { return operation == PathMutation::move ? "move" : "rename"; }

// One folder of the subtree walk, opened through its parent's descriptor without following a
// link, so a folder swapped for a link while the walk runs fails instead of leading elsewhere.
struct SubtreeWalk {
  std::string_view namespace_word;
  const sanctum::SanctumPathFilter& filter;
  std::uint64_t count = 1;  // the source itself
};

// Checks the entries of one folder first and goes down only afterwards, so a problem near the top
// is reported before deeper folders are read. `dir_fd` stays the caller's. The first error stops
// the whole walk, since each level hands it straight up.
Outcome<void> inspect_folder(SubtreeWalk& walk, int dir_fd, const Components& components) {
  auto names = list_directory_fd(dir_fd);
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(
        names.error().entry_failed ? "Vault entry is unavailable." : "Vault move subtree cannot be scanned."));
  }
  // One set per folder, because names clash only with their siblings: "Plan.md" beside "plan.md"
  // is refused, while a/Plan.md and b/plan.md both pass.
  std::set<std::string> keys;
  // Both spellings are kept because they can differ: the disk may hold an accented letter as a
  // base letter plus a combining mark, which openat needs byte for byte, while the path rules are
  // asked with the NFC form.
  std::vector<std::pair<std::string, Components>> subfolders;  // on-disk name, components
  for (const std::string& name : names.value()) {
    auto claimed = claim_portable_name(keys, name);
    if (!claimed.ok()) return common::err(std::move(claimed).error());
    const std::string& nfc = claimed.value();
    Components child = components;
    child.push_back(nfc);
    const std::string relative = relative_string(child);
    // A folder can be unmanaged and still hold managed ones: in a walk of "QUORVANTIS" the folder
    // itself is not on the list, but its child "QUORVANTIS/crystals" is, and that stops the move.
    if (is_managed(relative)) {
      return common::err(
          VaultCapabilityError::sovereign("Vault move source subtree contains a system-managed entry."));
    }
    // Classified entry by entry, since the filter may single out a path deep inside a folder that
    // belongs to the other namespace.
    const bool sanctum = sanctum::is_sanctum_hit_path(relative, walk.filter);
    if ((sanctum ? namespace_sanctum : namespace_master) != walk.namespace_word) {
      return common::err(
          VaultCapabilityError::sovereign("Vault move source subtree crosses a namespace boundary."));
    }
    struct stat metadata {};
    if (::fstatat(dir_fd, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return common::err(VaultCapabilityError::adapter("Vault move subtree entry cannot be inspected."));
    }
    const char* kind = entry_kind(metadata);
    if (kind == nullptr) {
      return common::err(
          VaultCapabilityError::invalid("Vault move source subtree contains an unsupported entry type."));
    }
    // The source was counted at the start, so the first child makes this 2. Testing inside the
    // loop ends the walk at the limit instead of counting a huge tree to its end.
    if (++walk.count > max_move_entries) {
      return common::err(VaultCapabilityError::invalid("Vault move exceeds the bounded 10000-entry limit."));
    }
    if (S_ISDIR(metadata.st_mode)) subfolders.emplace_back(name, std::move(child));
  }
  // The most recently found folder is read first, as a stack of pending folders would.
  for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
    // The entry was inspected by name earlier and may have been replaced since; O_DIRECTORY makes
    // the open fail if a file now stands there. The descriptor stays open until the subfolder's
    // walk returns, so each level of depth holds one.
    common::UniqueFd child(::openat(dir_fd, it->first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) return common::err(VaultCapabilityError::adapter("Vault move subtree cannot be scanned."));
    auto inspected = inspect_folder(walk, child.get(), it->second);
    if (!inspected.ok()) return inspected;
  }
  return {};
}

}  // namespace

// ---- Request decoding ----

RecordField path_mutation_context_field(VaultPathMutationContext& target) {
  return field_into("vault_context", true, target, decode_path_mutation_context);
}

// `fields` is bound to the members of `context`, so read_record fills the record in place and
// `context` has to be declared first. The order of the list is also the order of the array form,
// so moving a line changes which input is accepted.
common::Result<VaultPathMutationContext, std::string> decode_path_mutation_context(const Json& value) {
  VaultPathMutationContext context;
  const std::vector<RecordField> fields = {
      required_text_field("namespace", context.namespace_word),
      required_bool_field("reference_check_complete", context.reference_check_complete),
      required_u64_field("known_reference_count", context.known_reference_count),
      required_bool_field("leave_unchanged_authorized", context.leave_unchanged_authorized),
  };
  auto read = read_record(value, fields);
  if (!read.ok()) return common::err(std::move(read).error());
  return context;
}

common::Result<VaultMoveRequest, std::string> decode_move_request(const Json& value) {
  VaultMoveRequest request;
  const std::vector<RecordField> fields = {
      required_text_field("source_path", request.source_path),
      required_text_field("destination_parent", request.destination_parent),
      required_text_field("expected_source_revision", request.expected_source_revision),
      required_text_field("expected_destination_revision", request.expected_destination_revision),
      required_text_field("conflict_policy", request.conflict_policy),
      required_text_field("reference_policy", request.reference_policy),
      path_mutation_context_field(request.vault_context),
  };
  auto read = read_record(value, fields);
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_rename_reconciliation(const VaultRenameReconciliation& reconciliation) {
  Json out = Json::object();
  out["descendant_paths_updated"] = reconciliation.descendant_paths_updated;
  out["file_manifest"] = reconciliation.file_manifest;
  out["open_documents"] = reconciliation.open_documents;
  out["full_text_index"] = reconciliation.full_text_index;
  out["vector_index"] = reconciliation.vector_index;
  out["crystal_index"] = reconciliation.crystal_index;
  out["recovery_ref"] = or_null(reconciliation.recovery_ref);
  return out;
}

Json encode_move_response(const VaultMoveResponse& response) {
  Json out = Json::object();
  out["old_path"] = response.old_path;
  out["new_path"] = response.new_path;
  out["kind"] = response.kind;
  out["disposition"] = response.disposition;
  out["source_revision"] = response.source_revision;
  out["destination_revision"] = response.destination_revision;
  out["entries_moved"] = response.entries_moved;
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  out["known_references_left_unchanged"] = response.known_references_left_unchanged;
  out["moved_at"] = response.moved_at;
  out["reconciliation"] = encode_rename_reconciliation(response.reconciliation);
  return out;
}

// ---- Checks shared with the rename ----

Outcome<void> check_reference_policy(PathMutation operation, std::string_view reference_policy,
                                     const VaultPathMutationContext& context) {
  const std::string vault_operation = "Vault " + operation_word(operation);
  const auto incomplete = [&vault_operation] {
    return common::err(
        VaultCapabilityError::invalid(vault_operation + " requires a complete trusted reference check."));
  };
  // A finished check with a count of 0 passes; a count of 3 is refused whatever
  // `leave_unchanged_authorized` says. An unfinished check is refused first, because a count of 0
  // from it would prove nothing.
  if (reference_policy == "fail_if_referenced") {
    if (!context.reference_check_complete) return incomplete();
    if (context.known_reference_count != 0) {
      return common::err(VaultCapabilityError::invalid(vault_operation + " source has known path references."));
    }
    return {};
  }
  if (reference_policy == "leave_unchanged") {
    if (!context.reference_check_complete) return incomplete();
    // Authorization matters only when there is something to leave behind: with a count of 0 the
    // operation passes without it, with 3 it needs the flag.
    if (context.known_reference_count > 0 && !context.leave_unchanged_authorized) {
      return common::err(VaultCapabilityError::invalid(
          "Leaving known references unchanged requires trusted mutation authorization."));
    }
    return {};
  }
  return common::err(VaultCapabilityError::invalid(
      vault_operation + " reference_policy must be fail_if_referenced or leave_unchanged."));
}

// Reads the source afresh and rebuilds its revision, so a new size, modification time or type
// shows up as a difference. `relative` has to be the path that `revision` was made from, or the
// two hashes will not match.
Outcome<void> recheck_source_before_commit(PathMutation operation, const fs::path& source,
                                           std::string_view relative, const char* kind,
                                           std::string_view revision) {
  const std::string changed = "Vault " + operation_word(operation) + " source changed before commit.";
  struct stat recheck {};
  if (::lstat(source.c_str(), &recheck) != 0) return common::err(VaultCapabilityError::adapter(changed));
  // The kinds are compared as pointers, not as text, so `kind` must be the pointer an earlier
  // entry_kind call returned. It is tested first: a null result already differs from `kind`, and
  // the revision is then not computed.
  if (entry_kind(recheck) != kind || entry_revision(relative, kind, recheck) != revision) {
    return common::err(VaultCapabilityError::invalid(changed));
  }
  return {};
}

// The rename has already happened when this runs, and a refusal does not undo it; it keeps the
// caller from reporting success and from advancing the receipt. `root` and `parent` must already
// be canonical, since they are compared with the canonical path of the entry.
Outcome<struct stat> verify_renamed_entry(PathMutation operation, const fs::path& root, const fs::path& placed,
                                          const fs::path& parent, const char* kind) {
  const std::string entry = operation == PathMutation::move ? "Moved Vault entry" : "Renamed Vault entry";
  struct stat metadata {};
  if (::lstat(placed.c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter(entry + " cannot be inspected."));
  }
  if (entry_kind(metadata) != kind) {
    return common::err(VaultCapabilityError::sovereign(entry + " changed kind or became untrusted."));
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(placed, ec);
  if (ec) return common::err(VaultCapabilityError::adapter(entry + " cannot be resolved."));
  // Being inside the vault is not enough; the entry must sit directly in `parent`. With the parent
  // /v/b, /v/b/x passes, while /v/c/x and /v/b/c/x are refused.
  if (!is_inside_root(root, canonical) || canonical.parent_path() != parent) {
    const char* authorized = operation == PathMutation::move ? "authorized destination parent"
                                                             : "authorized parent";
    return common::err(VaultCapabilityError::sovereign(entry + " escaped its " + authorized + "."));
  }
  return metadata;
}

std::uint64_t known_references_left_unchanged(std::string_view reference_policy,
                                              const VaultPathMutationContext& context) {
  return reference_policy == "leave_unchanged" ? context.known_reference_count : 0;
}

// ---- Subtree inspection ----

Outcome<std::uint64_t> inspect_move_subtree(const fs::path& source, const Components& components,
                                            std::string_view namespace_word,
                                            const sanctum::SanctumPathFilter& filter) {
  // The source is checked here for its type alone; the namespace and managed-entry rules in
  // inspect_folder apply to what lies below it. The caller settles the namespace of the source
  // itself, as move_vault_entry does through write_namespace.
  struct stat metadata {};
  if (::lstat(source.c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault move source cannot be inspected."));
  }
  if (entry_kind(metadata) == nullptr) {
    return common::err(VaultCapabilityError::invalid("Vault move supports regular files and directories only."));
  }
  if (S_ISREG(metadata.st_mode)) return std::uint64_t{1};
  common::UniqueFd dir(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return common::err(VaultCapabilityError::adapter("Vault move subtree cannot be scanned."));
  // `count` keeps its default of 1, so an empty folder comes back as 1 and a folder holding two
  // files as 3.
  SubtreeWalk walk{namespace_word, filter};
  auto inspected = inspect_folder(walk, dir.get(), components);
  if (!inspected.ok()) return common::err(std::move(inspected).error());
  return walk.count;
}

// ---- The move ----

Outcome<VaultMoveResponse> move_vault_entry(const VaultMoveRequest& request, const std::string& vault_path,
                                            const sanctum::SanctumPathFilter& filter,
                                            const PathMutationTestHooks& hooks) {
  if (request.conflict_policy != "fail" && request.conflict_policy != "create_unique") {
    return common::err(VaultCapabilityError::invalid("Vault move conflict_policy must be fail or create_unique."));
  }
  auto policy = check_reference_policy(PathMutation::move, request.reference_policy, request.vault_context);
  if (!policy.ok()) return common::err(std::move(policy).error());
  const std::string& expected_namespace = request.vault_context.namespace_word;
  auto paths = check_tree_operation_paths("move", request.source_path, request.destination_parent,
                                          request.expected_source_revision, request.expected_destination_revision,
                                          expected_namespace, vault_path);
  if (!paths.ok()) return common::err(std::move(paths).error());
  const fs::path& root = paths.value().root;
  const Components& source_components = paths.value().source;
  const Components& destination_components = paths.value().destination_parent;
  const std::string& source_relative = paths.value().source_relative;
  const std::string& destination_relative = paths.value().destination_relative;
  const bool destination_is_root = destination_components.empty();
  // Needs at least one source component, as `end() - 1` on an empty list is invalid. For
  // a/b/note.md this gives a/b; for a file in the vault root it gives the empty list, which equals
  // a destination of ".".
  const Components source_parent(source_components.begin(), source_components.end() - 1);
  if (source_parent == destination_components) {
    return common::err(VaultCapabilityError::invalid(
        "Vault move destination parent must differ from the source parent; use rename instead."));
  }
  // Moving a/b into a/b or a/b/c would make the folder its own ancestor. The test works on
  // components, not on text, so a/bc remains a possible destination.
  if (is_component_prefix(source_components, destination_components)) {
    return common::err(
        VaultCapabilityError::invalid("A Vault folder cannot be moved into itself or one of its descendants."));
  }
  // The caller's namespace is only an expectation: write_namespace works out the real one from the
  // filter and refuses a mismatch. Its pair supplies both the namespace and the egress policy of
  // the response.
  auto words = write_namespace(source_relative, expected_namespace, filter);
  if (!words.ok()) return common::err(std::move(words).error());
  const std::string& namespace_word = words.value().first;
  const bool source_private = namespace_word == namespace_sanctum;
  const bool parent_private = !source_parent.empty() &&
                              sanctum::is_sanctum_hit_path(relative_string(source_parent), filter);
  // A private entry under a non-private parent is where a private area begins. If the filter marks
  // "Private" and what is below it, Private/a.md gets past this test while "Private" itself is
  // refused.
  if (source_private && !parent_private) {
    return common::err(VaultCapabilityError::sovereign("Generic move cannot move a designated Sanctum root."));
  }
  const bool destination_private = !destination_is_root &&
                                   sanctum::is_sanctum_hit_path(destination_relative, filter);
  if (destination_private != source_private) {
    return common::err(VaultCapabilityError::sovereign("Generic move cannot cross a Vault namespace boundary."));
  }

  auto guard = ai_vault_write_lock().lock();
  if (!guard.ok()) return common::err(VaultCapabilityError::adapter("Vault write lock is unavailable."));
  // Done before any path is resolved, so that whatever it settles is already reflected in the
  // paths and revisions read below.
  settle_interrupted_operations(root, filter, SettleScope::every_kind);

  auto source_path = resolve_existing(root, source_components);
  if (!source_path.ok()) return common::err(std::move(source_path).error());
  auto destination_path = resolve_existing(root, destination_components);
  if (!destination_path.ok()) return common::err(std::move(destination_path).error());
  struct stat destination_metadata {};
  if (::lstat(destination_path.value().c_str(), &destination_metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault move destination parent cannot be inspected."));
  }
  if (!S_ISDIR(destination_metadata.st_mode)) {
    return common::err(
        VaultCapabilityError::invalid("Vault move destination parent must be an existing directory."));
  }
  // Both cleanups come before the first tree revision is taken. Leftovers removed between the two
  // readings of the destination could make the folder look as if another program had changed it.
  remove_stale_temporaries(source_path.value().parent_path());
  remove_stale_temporaries(destination_path.value());
  struct stat source_metadata {};
  if (::lstat(source_path.value().c_str(), &source_metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault move source cannot be inspected."));
  }
  // A rename cannot span file systems, and nothing here copies. Comparing the device numbers now
  // turns that case into a plain refusal before a receipt exists.
  if (source_metadata.st_dev != destination_metadata.st_dev) {
    return common::err(VaultCapabilityError::invalid("Vault move cannot cross a filesystem or mount boundary."));
  }
  const char* kind = entry_kind(source_metadata);
  if (kind == nullptr) {
    return common::err(VaultCapabilityError::invalid("Vault move source must be a regular file or directory."));
  }
  const std::string source_revision = entry_revision(source_relative, kind, source_metadata);
  if (source_revision != request.expected_source_revision) {
    return common::err(
        VaultCapabilityError::invalid("Vault move source does not match expected_source_revision."));
  }
  // Kept as the baseline: it is matched with the caller's value here, goes into the receipt, and
  // is compared with a second reading just before the rename.
  auto tree = parent_tree_revision(destination_path.value(), destination_components, namespace_word, filter);
  if (!tree.ok()) return common::err(std::move(tree).error());
  if (tree.value() != request.expected_destination_revision) {
    return common::err(
        VaultCapabilityError::invalid("Vault move destination does not match expected_destination_revision."));
  }
  auto entries = inspect_move_subtree(source_path.value(), source_components, namespace_word, filter);
  if (!entries.ok()) return common::err(std::move(entries).error());
  auto chosen =
      select_move_destination(destination_path.value(), source_components.back(), kind, request.conflict_policy);
  if (!chosen.ok()) return common::err(std::move(chosen).error());

  Components new_components = destination_components;
  // The chosen name is used, not the source's own, because create_unique may have picked another
  // one. The relative path and the path on disk must be built from the same name.
  new_components.push_back(chosen.value().name);
  const std::string new_relative = relative_string(new_components);
  const fs::path new_path = destination_path.value() / chosen.value().name;
  const std::string operation_id = common::ids::uuid_v4();
  const std::string recovery_ref = "move:" + operation_id;
  // Filled by position, so the order has to follow the fields of MoveJournalFields. After the
  // rename only `state` is rewritten; the other values stay as the checks found them.
  MoveJournalFields journal{recovery_ref,
                            "prepared",
                            source_relative,
                            new_relative,
                            chosen.value().disposition,
                            source_revision,
                            tree.value(),
                            namespace_word,
                            request.reference_policy,
                            request.vault_context.known_reference_count};
  auto receipt = create_recovery_journal(root, ReceiptKind::move, operation_id, move_journal_value(journal));
  if (!receipt.ok()) return common::err(std::move(receipt).error());
  if (hooks.after_receipt) hooks.after_receipt();

  // Other programs are not held off by the lock: look once more right before the rename.
  if (auto same = recheck_source_before_commit(PathMutation::move, source_path.value(), source_relative, kind,
                                               source_revision);
      !same.ok()) {
    return common::err(std::move(same).error());
  }
  auto tree_again = parent_tree_revision(destination_path.value(), destination_components, namespace_word, filter);
  if (!tree_again.ok()) return common::err(std::move(tree_again).error());
  if (tree_again.value() != tree.value()) {
    return common::err(VaultCapabilityError::invalid("Vault move destination changed before commit."));
  }

  // The name found by select_move_destination may have been taken since. A rename that refuses an
  // existing target then fails, and the other program's entry is not overwritten.
  auto renamed = rename_no_replace(source_path.value(), new_path);
  if (!renamed.ok()) return common::err(std::move(renamed).error());
  if (hooks.after_rename) hooks.after_rename();
  // The rename changed two folders, and each needs its own flush to survive a power loss. Both
  // come before the receipt is advanced, so that it does not record a move the disk may not have
  // kept.
  if (auto synced = sync_directory(source_path.value().parent_path()); !synced.ok()) {
    return common::err(std::move(synced).error());
  }
  if (auto synced = sync_directory(destination_path.value()); !synced.ok())
    return common::err(std::move(synced).error());

  auto moved = verify_renamed_entry(PathMutation::move, root, new_path, destination_path.value(), kind);
  if (!moved.ok()) return common::err(std::move(moved).error());

  VaultMoveResponse response;
  response.old_path = source_relative;
  response.new_path = new_relative;
  response.kind = kind;
  response.disposition = chosen.value().disposition;
  response.source_revision = source_revision;
  // The path is part of the hash, so this differs from `source_revision` even when size and
  // modification time are the same. A caller that moves the entry again has to expect this new
  // value.
  response.destination_revision = entry_revision(new_relative, kind, moved.value());
  response.entries_moved = entries.value();
  response.namespace_word = namespace_word;
  response.egress_policy = words.value().second;
  response.known_references_left_unchanged =
      known_references_left_unchanged(request.reference_policy, request.vault_context);
  // The moved entry is not its own descendant: a file counts 1 and gives 0, a folder with two
  // files counts 3 and gives 2. The count starts at 1, so the subtraction cannot wrap.
  response.reconciliation.descendant_paths_updated = entries.value() - 1;
  response.reconciliation.recovery_ref = recovery_ref;

  // The move is done whatever happens to its receipt now; a receipt that reached its final state
  // is retired so finished moves do not pile up, one that did not stays "prepared" where it is.
  journal.state = "filesystem_moved_projections_pending";
  if (update_recovery_journal(receipt.value(), move_journal_value(journal), {.staged = hooks.final_receipt_staged})
          .ok()) {
    if (hooks.final_receipt_written) hooks.final_receipt_written();
    retire_recovery_journal(root, receipt.value());
  }
  response.moved_at = common::time::rfc3339_utc_now();
  return response;
}

}  // namespace vault_capabilities
