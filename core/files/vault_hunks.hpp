// Exact text replacements bound to the text a caller read.
//
// Every hunk must match exactly one place of the baseline, matched byte for byte (no case
// folding, no normalisation, no line-ending translation) against the baseline as read, never
// against what earlier hunks produced; matched spans must not overlap, though they may touch.
// The result is built in one pass into a buffer of its final size. Pure: touches no file and
// takes no lock (its caller holds the write lock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/vault_capabilities.hpp"

namespace vault_capabilities {

struct VaultPatchHunk {
  std::string old_text;                    // not empty
  std::string new_text;                    // may be empty (deletion); must differ from old_text
  std::uint64_t expected_occurrences = 0;  // only 1 is accepted
};

inline constexpr std::size_t max_patch_hunks = 64;
inline constexpr std::uint64_t max_patch_hunk_bytes = 1024 * 1024;  // old and new texts together
inline constexpr std::uint64_t max_patch_result_bytes = 16 * 1024 * 1024;

// The baseline with every hunk applied. Precondition: `baseline` is valid UTF-8 of at most
// `max_patch_result_bytes` (then every match lies on character boundaries and so does the result).
// Every error is InvalidRequest; hunks are judged in request order and the first failing one is
// named by its position counted from 1.
Outcome<std::string> apply_patch_hunks(std::string_view baseline, const std::vector<VaultPatchHunk>& hunks);

}  // namespace vault_capabilities
