// What interrupted copies, moves and renames leave in a vault, settled by the next operation.
//
// A killed or failed operation can leave a receipt short of its final state, a finished one whose
// receipt was not retired yet, the temporary of a receipt rewrite, and (a copy) a hidden staging
// entry. The copy's own sweep settles copy receipts at the start of every copy, as it must before
// it stages anything. Every mutating operation (write, append, patch, folder creation, rename,
// move, copy) calls `settle_interrupted_operations` right after taking `ai_vault_write_lock`, so
// leftovers of any kind are cleared once the vault is used again, whatever it is used for.
//
// The write lock orders only this process's operations: another process (a second window's core,
// the command tool) may be in the middle of one. So this settles only what has not been written
// for `stale_temporary_seconds`, the bound past which a temporary belongs to no live write.
//
// Move and rename receipts ("move" shown; "rename" alike):
//   "prepared", entry at its new path and none at its old one
//       -> "filesystem_moved_projections_pending"   (the rename happened before the stop)
//   "prepared", entry at its old path and none at its new one
//       -> "move_aborted_before_rename"              (nothing moved)
//   "prepared", entries at both places or at neither
//       -> "move_interrupted_unresolved"             (changed since by someone else)
//   then, like a receipt found in a final state, retired (`retire_recovery_journal`). A receipt
//   that cannot be trusted is set aside as damaged; one in a state this system never writes is
//   left alone.
#pragma once

#include <filesystem>

#include "vault/sanctum.hpp"

namespace vault_capabilities {

enum class SettleScope {
  every_kind,      // copy receipts too: the operation is not a copy
  path_mutations,  // move and rename receipts only: a copy has just run its own sweep
};

// Best effort: what cannot be settled now (unreadable folders, failed rewrites) is left for a
// later operation, and nothing here fails the operation that calls it. Creates no folder.
// Precondition: the write lock is held.
void settle_interrupted_operations(const std::filesystem::path& root, const sanctum::SanctumPathFilter& filter,
                                   SettleScope scope);

}  // namespace vault_capabilities
