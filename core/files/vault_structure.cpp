// Receipts are written directly (create-new, flush, folder flush) the first time and replaced
// whole through a flushed temporary afterwards, so a reader only ever sees a complete receipt: the
// old one until the rename, the new one after it.
//
// Retiring and setting aside never fail the operation that asks for them: the operation's own
// work is already done (or already refused), and a receipt left in the counted folder only costs
// the next sweep a read. Their failures are logged with the receipt's name.
#include "files/vault_structure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include "common/control_file.hpp"
#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "common/sha256.hpp"
#include "common/unique_fd.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

// Upper bound on the names tried under "create_unique": attempts 0 to 9999, after which
// `select_move_destination` gives up with an adapter error instead of looping on.
constexpr std::uint32_t max_unique_move_attempts = 10000;

// The receipt refusals of an operation: "Vault <kind> recovery receipt <what>".
std::string receipt_message(ReceiptKind kind, std::string_view what) {
  // `what` carries its own verb and full stop: a move receipt with "is invalid." gives "Vault move
  // recovery receipt is invalid."
  return "Vault " + std::string(receipt_kind_word(kind)) + " recovery receipt " + std::string(what);
}

// The keys move and rename receipts share.
Json path_mutation_journal_value(const std::string& recovery_ref, const std::string& state,
                                 const std::string& old_path, const std::string& new_path,
                                 const std::string& expected_source_revision, const std::string& namespace_word,
                                 const std::string& reference_policy, std::uint64_t known_reference_count) {
  Json value = Json::object();
  value["expected_source_revision"] = expected_source_revision;
  value["known_reference_count"] = known_reference_count;
  value["namespace"] = namespace_word;
  value["new_path"] = new_path;
  value["old_path"] = old_path;
  value["recovery_ref"] = recovery_ref;
  value["reference_policy"] = reference_policy;
  value["state"] = state;
  // Stamped when the value is built, not when it is written, so two values built from the same
  // fields at different times differ in this key.
  value["updated_at"] = common::time::rfc3339_utc_now();
  value["version"] = 1;
  return value;
}

// Keys in byte order at every level: the receipt form is fixed whatever order the value was built
// or read in, so a rewritten receipt compares equal to a freshly built one.
Json sorted_keys(const Json& value) {
  // Arrays keep their element order, since position carries meaning there; only the objects inside
  // them are reordered. {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  // Holds pointers into `value` so that members are not copied before the recursion copies them;
  // they stay valid because `value` is not changed here.
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  // `std::string` compares chars as unsigned bytes, so the order does not depend on the locale:
  // "Z" sorts before "a".
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [key, member] : members) out[key] = sorted_keys(*member);
  return out;
}

// The one way from a value to receipt text, used for the first write and for rewrites alike, so
// both have the same form. Callers drop the dump's own reason and answer with a fixed message.
common::Result<std::string, std::string> receipt_text(const Json& value) {
  return common::json::dump_pretty(sorted_keys(value));
}

void log_receipt(std::string_view what, const fs::path& receipt, std::string_view reason) {
  // Logs only the last folder and the file name, such as "move/<id>.json", which identifies the
  // receipt without printing the vault's full path.
  std::cerr << "[VaultRecovery] " << what << " " << receipt.parent_path().filename().string() << "/"
            << receipt.filename().string() << ": " << reason << "\n";
}

// Oldest first by modification time, then by name, so pruning is deterministic.
void prune_folder(const fs::path& folder, std::size_t keep) {
  // Best effort: a missing folder, a listing that breaks off or a file that will not go is passed
  // over silently, because the move that led here has already succeeded.
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so trouble with one entry does not end the loop or make the listing
    // look failed.
    std::error_code entry_ec;
    // `is_regular_file` follows links, so a link to a regular file would pass without the second
    // test.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    files.emplace_back(it->last_write_time(entry_ec), it->path());
  }
  // A listing cut short by an error removes nothing, since the oldest files cannot be told from a
  // partial list. The size test also keeps the subtraction below from wrapping around.
  if (ec || files.size() <= keep) return;
  std::sort(files.begin(), files.end());
  // With 5 files and `keep` 3 the excess is 2, so indexes 0 and 1, the two oldest, are removed.
  const std::size_t excess = files.size() - keep;
  for (std::size_t i = 0; i < excess; ++i) fs::remove(files[i].second, ec);
  (void)common::durable::sync_directory(folder);
}

// Moves a receipt into `subfolder` of its own folder under its own name, or a fresh one when that
// name is taken there; flushes both folders.
Outcome<fs::path> move_receipt_aside(const fs::path& root, const fs::path& receipt, std::string_view subfolder) {
  const fs::path folder = receipt.parent_path();
  // The folder is made on first use. The check behind this call compares the parent with a
  // resolved path, so `receipt` must have a canonical parent, as the paths returned by
  // `create_recovery_journal` do.
  auto target_folder = ensure_internal_directory(root, folder, subfolder);
  if (!target_folder.ok()) return common::err(target_folder.error());
  fs::path target = target_folder.value() / receipt.filename();
  auto moved = common::durable::rename_no_replace(receipt, target);
  // Only a taken name earns a second try; another failure would meet the fresh name as well. The
  // suffix follows the whole file name, so "a.json" becomes "a.json.<uuid>" and the receipt
  // already there is kept.
  if (!moved.ok() && moved.error() == EEXIST) {
    target = target_folder.value() / (receipt.filename().string() + "." + common::ids::uuid_v4());
    moved = common::durable::rename_no_replace(receipt, target);
  }
  if (!moved.ok()) {
    return common::err(
        VaultCapabilityError::adapter(std::error_code(moved.error(), std::generic_category()).message()));
  }
  (void)common::durable::sync_directory(target_folder.value());
  (void)common::durable::sync_directory(folder);
  // Runs after the move, so the new arrival counts towards the limit. A rename leaves the
  // modification time alone, so age here means when the receipt was last written, not when it was
  // moved.
  prune_folder(target_folder.value(), max_retired_receipts);
  return target;
}

}  // namespace

// ---- Request checks ----

const char* entry_kind(const struct stat& metadata) {
  // Callers that pass metadata read without following links get null for a link, as for a socket
  // or device; `parent_tree_revision` leaves such entries out.
  if (S_ISDIR(metadata.st_mode)) return "folder";
  if (S_ISREG(metadata.st_mode)) return "file";
  return nullptr;
}

std::string_view namespace_of(const Components& components, const sanctum::SanctumPathFilter& filter) {
  // The vault root has no relative path to put to the filter, so it counts as master.
  if (components.empty()) return namespace_master;
  return sanctum::is_sanctum_hit_path(relative_string(components), filter) ? namespace_sanctum : namespace_master;
}

// Compares whole components, so {"ab"} is not a prefix of {"abc", "d"} as it would be in plain
// text. A path is a prefix of itself, and the empty path is a prefix of every path.
bool is_component_prefix(const Components& prefix, const Components& whole) {
  if (prefix.size() > whole.size()) return false;
  for (std::size_t idx = 0; idx < prefix.size(); ++idx) {
    if (prefix[idx] != whole[idx]) return false;
  }
  return true;
}

// Tests the form only. Whether the token still matches the entry on disk has to be checked
// separately.
Outcome<void> check_source_revision_token(std::string_view revision) {
  if (!is_revision_token(revision, "entry:")) {
    return common::err(
        VaultCapabilityError::invalid("Expected source revision must use entry:<64 lowercase hex>."));
  }
  return {};
}

// The first refusal is the answer, in a fixed order: namespace word, the two revision tokens,
// vault root, the two paths, then the rules on hidden, managed and reserved places. Changing the
// order changes which error a request with several faults receives.
Outcome<TreeOperationPaths> check_tree_operation_paths(std::string_view operation, std::string_view source_path,
                                                       std::string_view destination_parent,
                                                       std::string_view expected_source_revision,
                                                       std::string_view expected_destination_revision,
                                                       std::string_view expected_namespace,
                                                       const std::string& vault_path) {
  if (auto expected = check_namespace_expectation(expected_namespace); !expected.ok()) {
    return common::err(std::move(expected).error());
  }
  if (auto token = check_source_revision_token(expected_source_revision); !token.ok()) {
    return common::err(std::move(token).error());
  }
  if (!is_revision_token(expected_destination_revision, "tree:")) {
    return common::err(
        VaultCapabilityError::invalid("Expected destination revision must use tree:<64 lowercase hex>."));
  }
  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());
  auto source = normalize_relative(source_path, false);
  if (!source.ok()) return common::err(std::move(source).error());
  auto destination = normalize_relative(destination_parent, true);
  if (!destination.ok()) return common::err(std::move(destination).error());
  // The components are moved in here, so the code below must read them from `paths`, not from
  // `source` or `destination`. The two relative strings start empty and are filled in once the
  // hidden check has passed.
  TreeOperationPaths paths{
      std::move(root).value(), std::move(source).value(), std::move(destination).value(), {}, {}};
  const std::string word(operation);
  if (is_hidden(paths.source) || is_hidden(paths.destination_parent)) {
    return common::err(VaultCapabilityError::sovereign("Hidden Vault paths are not available to " + word + "."));
  }
  paths.source_relative = relative_string(paths.source);
  paths.destination_relative = relative_string(paths.destination_parent);
  // An empty destination parent means the vault root, which has no relative name to test.
  if (is_managed(paths.source_relative) ||
      (!paths.destination_parent.empty() && is_managed(paths.destination_relative))) {
    return common::err(
        VaultCapabilityError::sovereign("System-managed Vault paths are not available to " + word + "."));
  }
  // The size test limits this to the reserved folder itself: with "X" reserved, "X" is refused as
  // a source while "X/a" passes this check.
  if (paths.source.size() == 1 && is_reserved_root_folder(paths.source.front())) {
    return common::err(
        VaultCapabilityError::sovereign("Generic " + word + " cannot " + word + " a reserved product root."));
  }
  if (paths.destination_parent.size() == 1 && is_reserved_root_folder(paths.destination_parent.front())) {
    return common::err(VaultCapabilityError::sovereign("Generic " + word +
                                                       " cannot place entries inside a reserved product root."));
  }
  return paths;
}

// ---- Names and tree revisions ----

Outcome<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  // The rename itself decides whether the name is free, with no gap between test and move. The
  // existence check after a failure only picks the message.
  if (common::durable::rename_no_replace(from, to).ok()) return {};
  std::error_code ec;
  if (fs::exists(to, ec))
    return common::err(VaultCapabilityError::invalid("Vault rename destination already exists."));
  return common::err(VaultCapabilityError::adapter("Atomic no-overwrite Vault rename failed."));
}

// Hidden and managed names are included, because they occupy a name as much as visible ones do. A
// folder where two names already share a portable key is refused, not reduced to one key.
Outcome<std::set<std::string>> existing_portable_names(const fs::path& folder) {
  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return common::err(VaultCapabilityError::adapter("Vault folder parent cannot be read."));
  auto names = list_directory_fd(dir.get());
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(
        names.error().entry_failed ? "Vault entry is unavailable." : "Vault folder parent cannot be read."));
  }
  std::set<std::string> keys;
  for (const auto& name : names.value()) {
    if (auto claimed = claim_portable_name(keys, name); !claimed.ok())
      return common::err(std::move(claimed).error());
  }
  return keys;
}

// Picks from a listing and reserves nothing on disk, so the name can be taken before the move
// happens; the move still needs a rename that does not replace.
Outcome<MoveDestination> select_move_destination(const fs::path& folder, std::string_view name,
                                                 std::string_view kind, std::string_view conflict_policy) {
  auto taken = existing_portable_names(folder);
  if (!taken.ok()) return common::err(taken.error());
  // Any policy word other than "create_unique" gets a single attempt, and a conflict then ends in
  // a refusal.
  const std::uint32_t attempts = conflict_policy == "create_unique" ? max_unique_move_attempts : 1;
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    auto candidate = unique_move_candidate(name, kind, attempt);
    if (!candidate.ok()) return common::err(candidate.error());
    // The candidate must be folded the same way as the keys in the set; otherwise "Report.md"
    // would seem free beside an existing "report.md".
    if (taken.value().contains(to_lower_full(to_nfc(candidate.value())))) continue;
    return MoveDestination{std::move(candidate).value(), attempt == 0 ? "moved" : "moved_unique"};
  }
  // A single attempt means the caller's chosen name is taken, which is an invalid request; running
  // out of candidates is reported as an adapter error.
  if (attempts == 1) return common::err(VaultCapabilityError::invalid("Vault move destination already exists."));
  return common::err(VaultCapabilityError::adapter("No unique portable move destination was available."));
}

// Covers the direct children only, each by its vault-relative path and entry revision.
// `components` must be the path of `folder`, since it prefixes each child's path and decides which
// children count as hidden, managed or of the namespace.
Outcome<std::string> parent_tree_revision(const fs::path& folder, const Components& components,
                                          std::string_view namespace_word,
                                          const sanctum::SanctumPathFilter& filter) {
  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return common::err(VaultCapabilityError::adapter("Vault folder parent cannot be observed."));
  auto names = list_directory_fd(dir.get());
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(
        names.error().entry_failed ? "Vault entry is unavailable." : "Vault folder parent cannot be observed."));
  }
  std::set<std::string> keys;
  std::vector<std::pair<std::string, std::string>> children;  // relative path, entry revision
  for (const auto& name : names.value()) {
    // Runs before the visibility rules: a hidden twin of a visible name still makes the folder
    // ambiguous on a case-insensitive disk.
    auto claimed = claim_portable_name(keys, name);
    if (!claimed.ok()) return common::err(std::move(claimed).error());
    const std::string& nfc = claimed.value();
    Components child = components;
    child.push_back(nfc);
    const std::string relative = relative_string(child);
    // Entries left out here and by the namespace test do not affect the token, so changes to them
    // do not make a caller's expected revision stale.
    if (is_hidden(child) || is_managed(relative)) continue;
    const bool sanctum = sanctum::is_sanctum_hit_path(relative, filter);
    if ((sanctum ? namespace_sanctum : namespace_master) != namespace_word) continue;
    struct stat metadata {};
    // Looks up the stored name, not its NFC form, because a file system may keep the two apart.
    // Going through the open descriptor keeps the lookup in the folder that was listed.
    if (::fstatat(dir.get(), name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return common::err(VaultCapabilityError::adapter("Vault entry cannot be inspected."));
    }
    const char* kind = entry_kind(metadata);
    if (kind == nullptr) continue;
    children.emplace_back(relative, entry_revision(relative, kind, metadata));
  }
  // Directory order is unspecified, so without the sort the same folder could yield different
  // tokens.
  std::sort(children.begin(), children.end());
  std::vector<std::string> texts;
  texts.reserve(children.size() * 2);
  // Flattens the pairs into one list: children "a" and "b" give path a, revision a, path b,
  // revision b.
  for (auto& [path, revision] : children) {
    texts.push_back(std::move(path));
    texts.push_back(std::move(revision));
  }
  // A folder with no counted children still gets a token, the hash of an empty list. The prefix is
  // the one `check_tree_operation_paths` demands of a destination revision.
  return "tree:" + hash_strings(texts);
}

// ---- Recovery receipts ----

std::string_view receipt_kind_word(ReceiptKind kind) {
  // These words also name the receipt folders in `recovery_directory`, so changing one would leave
  // existing receipts under the old name.
  switch (kind) {
    case ReceiptKind::copy: return "copy";
    case ReceiptKind::move: return "move";
    case ReceiptKind::rename: break;
  }
  return "rename";
}

// Can be repeated freely: an existing folder is accepted after the same checks as a new one.
// `parent` must already be canonical, or the comparison with the resolved parent fails; the
// returned path is canonical and so can serve as the next parent.
Outcome<fs::path> ensure_internal_directory(const fs::path& root, const fs::path& parent, std::string_view name) {
  const fs::path folder = parent / std::string(name);
  // Creating first and accepting EEXIST lets two callers race without either failing. Only a
  // folder made here needs its parent flushed.
  if (::mkdir(folder.c_str(), 0777) == 0) {
    if (auto synced = sync_directory(parent); !synced.ok()) return common::err(synced.error());
  } else if (errno != EEXIST) {
    return common::err(VaultCapabilityError::adapter("Vault recovery directory cannot be created."));
  }
  struct stat metadata {};
  // `lstat` does not follow a link, so a link to a directory is refused by the type test below.
  if (::lstat(folder.c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault recovery directory cannot be inspected."));
  }
  if (!S_ISDIR(metadata.st_mode)) {
    return common::err(VaultCapabilityError::sovereign("Vault recovery path is not a trusted directory."));
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return common::err(VaultCapabilityError::adapter("Vault recovery directory cannot be resolved."));
  if (!is_inside_root(root, canonical) || canonical.parent_path() != parent) {
    return common::err(VaultCapabilityError::sovereign("Vault recovery directory escaped the active Vault."));
  }
  return canonical;
}

// Each level is created and checked before it becomes the parent of the next, so nothing is made
// below a folder that failed its checks.
Outcome<fs::path> recovery_directory(const fs::path& root, ReceiptKind kind) {
  auto system = ensure_internal_directory(root, root, ".quorvantis_sys");
  if (!system.ok()) return system;
  auto recovery = ensure_internal_directory(root, system.value(), "foundry-recovery");
  if (!recovery.ok()) return recovery;
  return ensure_internal_directory(root, recovery.value(), receipt_kind_word(kind));
}

Outcome<fs::path> create_recovery_journal(const fs::path& root, ReceiptKind kind, std::string_view operation_id,
                                          const Json& value) {
  auto folder = recovery_directory(root, kind);
  if (!folder.ok()) return common::err(folder.error());
  // Receipt rewrites killed before their rename left their temporaries here.
  remove_stale_temporaries(folder.value());
  const fs::path receipt = folder.value() / (std::string(operation_id) + ".json");
  // Built before the file is opened, so a value that cannot be written out creates no file.
  auto text = receipt_text(value);
  if (!text.ok()) return common::err(VaultCapabilityError::adapter(receipt_message(kind, "is invalid.")));
  // O_EXCL makes a reused operation id fail here, leaving the earlier receipt as it was.
  common::UniqueFd file(::open(receipt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid())
    return common::err(VaultCapabilityError::adapter(receipt_message(kind, "cannot be created.")));
  // The order matters: all bytes are written, then flushed, then the close is checked, as it too
  // can report an error.
  if (!common::durable::write_all(file.get(), text.value()) || !common::durable::full_flush(file.get()).ok() ||
      file.close_checked() != 0) {
    return common::err(VaultCapabilityError::adapter(receipt_message(kind, "cannot be persisted.")));
  }
  // Flushing the file does not cover its name in the folder; without this step a crash could lose
  // the receipt's entry.
  if (auto synced = sync_directory(folder.value()); !synced.ok()) return common::err(synced.error());
  return receipt;
}

Outcome<void> update_recovery_journal(const fs::path& receipt, const Json& value, const PublishOptions& options) {
  if (!receipt.has_parent_path() || !receipt.has_filename()) {
    return common::err(VaultCapabilityError::adapter("Vault recovery path is invalid."));
  }
  auto text = receipt_text(value);
  if (!text.ok()) return common::err(VaultCapabilityError::adapter("Vault recovery receipt is invalid."));
  common::durable::WriteOptions write;
  // A fresh id for each update keeps the temporaries of overlapping updates apart.
  write.fixed_temp_name = ".recovery-journal-" + common::ids::uuid_v4() + ".tmp";
  write.inject_failure_at = options.inject_failure_at;
  if (options.staged) {
    // The hook runs while the old receipt is still in place and the new text exists only in the
    // temporary. It captures `options` by reference, which holds because the write finishes before
    // this function returns.
    write.before_publish = [&](const common::durable::StagedFile&) -> common::Result<void, int> {
      options.staged();
      return {};
    };
  }
  auto written = common::durable::write_file(receipt, text.value(), write);
  if (written.ok()) return {};
  switch (written.error().step) {
    case common::durable::Step::create_temp:
      return common::err(VaultCapabilityError::adapter("Vault recovery update cannot be staged."));
    case common::durable::Step::write:
    case common::durable::Step::flush_file:
      return common::err(VaultCapabilityError::adapter("Vault recovery update cannot be persisted."));
    case common::durable::Step::publish:
      return common::err(VaultCapabilityError::adapter("Vault recovery update failed."));
    // This step follows the rename, so the call can report an error although the new receipt is
    // already visible; what failed is the assurance that it survives a crash.
    case common::durable::Step::flush_folder: break;
  }
  return common::err(VaultCapabilityError::adapter("Vault directory durability sync failed."));
}

void retire_recovery_journal(const fs::path& root, const fs::path& receipt) {
  if (auto moved = move_receipt_aside(root, receipt, "retired"); !moved.ok()) {
    log_receipt("Could not retire recovery receipt", receipt, moved.error().message);
  }
}

void set_aside_damaged_journal(const fs::path& root, const fs::path& receipt, std::string_view reason) {
  auto moved = move_receipt_aside(root, receipt, "damaged");
  if (!moved.ok()) {
    // The receipt stays where it was, so the log line carries both why it was judged damaged and
    // why it could not be moved.
    log_receipt("Could not set aside damaged recovery receipt", receipt,
                std::string(reason) + " (" + moved.error().message + ")");
    return;
  }
  log_receipt("Set aside damaged recovery receipt", receipt, reason);
}

common::Result<Json, ReceiptReadError> read_recovery_journal(const fs::path& receipt) {
  auto bytes = common::control_file::read(receipt, max_receipt_bytes);
  // The flag separates the two failures: false when the bytes could not be read, true when they
  // were read but are not JSON. Only the second says something about the content.
  if (!bytes.ok()) return common::err(ReceiptReadError{false, bytes.error().message});
  auto parsed = common::json::parse(bytes.value());
  if (!parsed.ok()) return common::err(ReceiptReadError{true, parsed.error()});
  return std::move(parsed).value();
}

// Only builds the value; nothing is written until it goes to `create_recovery_journal` or
// `update_recovery_journal`.
Json copy_journal_value(const CopyJournalFields& fields) {
  Json value = Json::object();
  value["destination_parent"] = fields.destination_parent;
  value["destination_path"] = fields.destination_path;
  value["disposition"] = fields.disposition;
  value["expected_destination_revision"] = fields.expected_destination_revision;
  value["expected_source_revision"] = fields.expected_source_revision;
  value["namespace"] = fields.namespace_word;
  value["recovery_ref"] = fields.recovery_ref;
  value["source_path"] = fields.source_path;
  value["source_snapshot_revision"] = fields.source_snapshot_revision;
  value["staging_name"] = fields.staging_name;
  value["state"] = fields.state;
  value["updated_at"] = common::time::rfc3339_utc_now();
  value["version"] = 1;
  return value;
}

Json move_journal_value(const MoveJournalFields& fields) {
  // The two keys of its own sort before the shared ones, so they lead, keeping the value in byte order.
  Json value = Json::object();
  value["disposition"] = fields.disposition;
  value["expected_destination_revision"] = fields.expected_destination_revision;
  const Json shared = path_mutation_journal_value(
      fields.recovery_ref, fields.state, fields.old_path, fields.new_path, fields.expected_source_revision,
      fields.namespace_word, fields.reference_policy, fields.known_reference_count);
  // The shared keys include neither of the two set above, so this adds to the value and overwrites
  // nothing. "expected_destination_revision" sorts before "expected_source_revision" because "d"
  // comes before "s".
  for (auto it = shared.begin(); it != shared.end(); ++it) value[it.key()] = it.value();
  return value;
}

// Carries the shared keys alone, so a rename receipt has no disposition and no destination
// revision.
Json rename_journal_value(const RenameJournalFields& fields) {
  return path_mutation_journal_value(fields.recovery_ref, fields.state, fields.old_path, fields.new_path,
                                     fields.expected_source_revision, fields.namespace_word,
                                     fields.reference_policy, fields.known_reference_count);
}

}  // namespace vault_capabilities
