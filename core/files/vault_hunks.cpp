// Matching and applying patch hunks.
//
// Matching uses the library's substring search rather than a comparison at every offset: the
// answer is the same (the first occurrence, then any occurrence starting one byte later, so
// overlapping occurrences count), and a 16 MiB baseline times 64 hunks stays cheap.
#include "files/vault_hunks.hpp"

#include <algorithm>

namespace vault_capabilities {

namespace {

// A half-open byte span [start, end) of the baseline. The matches are later sorted by position, so
// `number` is what still leads back to the hunk's new text, as hunks[number - 1].
struct HunkMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t number = 0;  // position in the request, from 1
};

VaultCapabilityError hunk_error(std::size_t number, std::string_view what) {
  return VaultCapabilityError::invalid("Patch hunk " + std::to_string(number) + " " + std::string(what));
}

}  // namespace

Outcome<std::string> apply_patch_hunks(std::string_view baseline, const std::vector<VaultPatchHunk>& hunks) {
  if (hunks.empty() || hunks.size() > max_patch_hunks) {
    return common::err(VaultCapabilityError::invalid("Vault patch requires 1..=64 hunks."));
  }
  std::vector<HunkMatch> matches;
  matches.reserve(hunks.size());
  std::uint64_t text_bytes = 0;
  for (std::size_t idx = 0; idx < hunks.size(); ++idx) {
    const VaultPatchHunk& hunk = hunks[idx];
    const std::size_t number = idx + 1;
    if (hunk.expected_occurrences != 1) return common::err(hunk_error(number, "expected_occurrences must be 1."));
    if (hunk.old_text.empty()) return common::err(hunk_error(number, "old_text must not be empty."));
    if (hunk.old_text == hunk.new_text)
      return common::err(hunk_error(number, "old_text and new_text must differ."));
    // The builtin returns true when the sum wraps, so a wrapped total can never slip under the
    // limit tested next. Both tests come before this hunk's search.
    if (__builtin_add_overflow(text_bytes, hunk.old_text.size(), &text_bytes) ||
        __builtin_add_overflow(text_bytes, hunk.new_text.size(), &text_bytes)) {
      return common::err(VaultCapabilityError::invalid("Vault patch hunk bytes overflow."));
    }
    if (text_bytes > max_patch_hunk_bytes) {
      return common::err(
          VaultCapabilityError::invalid("Vault patch old_text and new_text exceed the 1 MiB UTF-8 byte limit."));
    }
    const std::size_t first = baseline.find(hunk.old_text);
    if (first == std::string_view::npos) return common::err(hunk_error(number, "old_text matched 0 occurrences."));
    // Starting one byte later, not after the match, also finds overlapping repeats: "aa" in "aaa"
    // matches at 0 and again at 1, so the hunk is refused as ambiguous.
    if (baseline.find(hunk.old_text, first + 1) != std::string_view::npos) {
      return common::err(hunk_error(number, "old_text matched more than 1 occurrence."));
    }
    matches.push_back({first, first + hunk.old_text.size(), number});
  }

  // Stable, so of two hunks starting at the same offset the earlier in the request is named first.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const HunkMatch& a, const HunkMatch& b) { return a.start < b.start; });
  // Comparing neighbours is enough: the spans are sorted by start, and once each ends no later
  // than the next begins, no distant pair can overlap. Spans [0,3) and [3,5) only touch and pass,
  // since 3 < 3 is false.
  for (std::size_t idx = 1; idx < matches.size(); ++idx) {
    if (matches[idx].start < matches[idx - 1].end) {
      return common::err(VaultCapabilityError::invalid("Patch hunks " + std::to_string(matches[idx - 1].number) +
                                                       " and " + std::to_string(matches[idx].number) +
                                                       " overlap in the baseline snapshot."));
    }
  }

  // The size is worked out before anything is built, so an oversized result is refused without
  // allocating it. A 10-byte baseline losing 3 bytes and gaining 5 gives 7 + 5 = 12.
  std::uint64_t replaced = 0;
  std::uint64_t inserted = 0;
  std::uint64_t result_size = 0;
  bool overflow = false;
  for (const HunkMatch& match : matches) {
    overflow = overflow || __builtin_add_overflow(replaced, match.end - match.start, &replaced) ||
               __builtin_add_overflow(inserted, hunks[match.number - 1].new_text.size(), &inserted);
  }
  // `replaced` is compared with the baseline size first because the unsigned subtraction after it
  // would wrap below zero.
  overflow = overflow || replaced > baseline.size() ||
             __builtin_add_overflow(baseline.size() - replaced, inserted, &result_size);
  if (overflow) return common::err(VaultCapabilityError::invalid("Vault patch result size overflows."));
  if (result_size > max_patch_result_bytes) {
    return common::err(VaultCapabilityError::invalid("Vault patch result exceeds the 16 MiB UTF-8 byte limit."));
  }

  std::string result;
  result.reserve(static_cast<std::size_t>(result_size));
  std::size_t copied_to = 0;
  // Copies the untouched gap before each match, then its new text. With "abcdef", "b" to "X" and
  // "de" to "", the pieces are "a", "X", "c", "" and the tail "f", giving "aXcf". This relies on
  // the matches being sorted and disjoint.
  for (const HunkMatch& match : matches) {
    result.append(baseline.substr(copied_to, match.start - copied_to));
    result.append(hunks[match.number - 1].new_text);
    copied_to = match.end;
  }
  // When the last match ends the baseline, `copied_to` equals its size, and `substr` then yields
  // an empty view instead of throwing.
  result.append(baseline.substr(copied_to));
  return result;
}

}  // namespace vault_capabilities
