/*
 * Brings leftover move, rename and copy receipts to an end, judging each by what lies on disk now.
 * `settle_interrupted_operations` runs a pass over the move receipts, then one over the rename
 * receipts, and for the wider scope hands copies to their own sweep. A pass lists one receipt
 * folder, skips what is too fresh, parses the rest and then retires a receipt, rewrites and
 * retires it, sets it aside or leaves it. Failures are not reported to the caller, so work that
 * could not be done waits for a later call.
 */
#include "files/vault_recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "files/vault_copying.hpp"
#include "files/vault_structure.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

using Value = common::json::Value;

// Receipts looked at per folder and call: the rest wait for the next operation, so one call's
// work stays bounded however many receipts piled up.
constexpr std::size_t max_settled_per_folder = 1000;

bool is_real_directory(const fs::path& path) {
  struct stat metadata {};
  return ::lstat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

// The kind's receipt folder when it exists as a real folder at every level; never created here.
std::optional<fs::path> existing_receipt_folder(const fs::path& root, ReceiptKind kind) {
  // `lstat` refuses a link in the last component but follows one in the middle of the path, so
  // each level gets its own check; otherwise a linked system folder could lead the sweep out of
  // the vault.
  const fs::path system = root / ".quorvantis_sys";
  const fs::path recovery = system / "foundry-recovery";
  const fs::path folder = recovery / std::string(receipt_kind_word(kind));
  if (!is_real_directory(system) || !is_real_directory(recovery) || !is_real_directory(folder))
    return std::nullopt;
  return folder;
}

// A modification time in the future never counts as stale: with now at 1000 and a time of 1001 the
// first test fails. A clock that was set back therefore delays settling instead of touching a
// receipt that may be in use.
bool is_stale(const struct stat& metadata) {
  const std::time_t now = std::time(nullptr);
  return metadata.st_mtim.tv_sec <= now && now - metadata.st_mtim.tv_sec >= stale_temporary_seconds;
}

// True when something is at `relative` below the root (a link counts as something).
bool occupied(const fs::path& root, const std::string& relative) {
  struct stat metadata {};
  return ::lstat((root / relative).c_str(), &metadata) == 0;
}

struct PathMutationWords {
  std::string_view pending;
  std::string_view aborted;
  std::string_view unresolved;
};

// These words must match the states the operations write: `rename_vault_entry` stores
// "filesystem_renamed_projections_pending", and with another spelling here its finished receipts
// would be left alone instead of retired.
PathMutationWords words_of(ReceiptKind kind) {
  if (kind == ReceiptKind::move) {
    return {"filesystem_moved_projections_pending", "move_aborted_before_rename", "move_interrupted_unresolved"};
  }
  return {"filesystem_renamed_projections_pending", "rename_aborted_before_rename",
          "rename_interrupted_unresolved"};
}

// A "prepared" receipt's outcome from where its entry is now; none when its paths cannot be
// trusted.
std::optional<std::string_view> prepared_outcome(const fs::path& root, const Value& receipt,
                                                 const PathMutationWords& words) {
  const Value* old_path = common::json::find_last(receipt, "old_path");
  const Value* new_path = common::json::find_last(receipt, "new_path");
  if (old_path == nullptr || new_path == nullptr || !old_path->is_string() || !new_path->is_string()) {
    return std::nullopt;
  }
  const std::string& old_text = old_path->get_ref<const std::string&>();
  const std::string& new_text = new_path->get_ref<const std::string&>();
  // The texts come from a file, so they are checked before being joined to the root: joining an
  // absolute path would replace the root altogether.
  if (!normalize_relative(old_text, false).ok() || !normalize_relative(new_text, false).ok()) return std::nullopt;
  const bool at_old = occupied(root, old_text);
  const bool at_new = occupied(root, new_text);
  if (at_new && !at_old) return words.pending;
  if (at_old && !at_new) return words.aborted;
  return words.unresolved;
}

void settle_path_mutation_receipts(const fs::path& root, ReceiptKind kind) {
  const auto folder = existing_receipt_folder(root, kind);
  if (!folder) return;
  // Rewrites of receipts killed before their rename left their temporaries here.
  remove_stale_temporaries(*folder);
  common::UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return;
  auto names = list_directory_fd(dir.get());
  if (!names.ok()) return;
  const PathMutationWords words = words_of(kind);
  std::size_t looked_at = 0;
  for (const std::string& name : names.value()) {
    // Other files are skipped before the count, so they do not use up the bound; the 1001st
    // ".json" name ends the pass.
    if (fs::path(name).extension() != ".json") continue;
    if (++looked_at > max_settled_per_folder) break;
    const fs::path receipt = *folder / name;
    struct stat metadata {};
    if (::fstatat(dir.get(), name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(metadata.st_mode) ||
        !is_stale(metadata)) {
      continue;
    }
    auto read = read_recovery_journal(receipt);
    // A repeated key leaves open which value was meant, and `find_last` would quietly pick one, so
    // such a receipt is handled like an unreadable one.
    if (!read.ok() || !read.value().is_object() || common::json::first_repeated_key(read.value())) {
      set_aside_damaged_journal(root, receipt,
                                read.ok() ? "Vault recovery receipt is invalid."
                                          : "Vault recovery receipt cannot be read. " + read.error().reason);
      continue;
    }
    Value value = std::move(read).value();
    const Value* state = common::json::find_last(value, "state");
    if (state == nullptr || !state->is_string()) continue;
    const std::string& word = state->get_ref<const std::string&>();
    if (word == words.pending || word == words.aborted || word == words.unresolved) {
      retire_recovery_journal(root, receipt);
      continue;
    }
    if (word != "prepared") continue;
    const auto outcome = prepared_outcome(root, value, words);
    if (!outcome) {
      set_aside_damaged_journal(root, receipt, "Vault recovery receipt paths are missing or untrusted.");
      continue;
    }
    // `state` and `word` point into `value`, so neither may be used once this assignment replaces
    // the text; `outcome` views a literal from `words_of` and stays valid.
    value["state"] = std::string(*outcome);
    value["updated_at"] = common::time::rfc3339_utc_now();
    // Retired only once the outcome is written; after a failed rewrite the receipt stays in place
    // for a later pass.
    if (update_recovery_journal(receipt, value).ok()) retire_recovery_journal(root, receipt);
  }
}

}  // namespace

void settle_interrupted_operations(const fs::path& root, const sanctum::SanctumPathFilter& filter,
                                   SettleScope scope) {
  settle_path_mutation_receipts(root, ReceiptKind::move);
  settle_path_mutation_receipts(root, ReceiptKind::rename);
  if (scope != SettleScope::every_kind) return;
  const auto copies = existing_receipt_folder(root, ReceiptKind::copy);
  if (!copies) return;
  remove_stale_temporaries(*copies);
  // The copy's own sweep, on stale receipts only; its refusals belong to the next copy.
  (void)recover_interrupted_copy_staging(root, filter, stale_temporary_seconds);
}

}  // namespace vault_capabilities
