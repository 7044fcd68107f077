// Patch hunks: exact single matches against the baseline as read, overlap refusal, the bounds on
// hunk count, hunk bytes and result size, and building the result in start order.
#include "files/vault_hunks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vault_capabilities::apply_patch_hunks;
using vault_capabilities::VaultPatchHunk;

// The count defaults to 1 because that is the one value the checks accept. A case passes it
// explicitly just to be refused, as with 0 and 2 below.
VaultPatchHunk hunk(std::string old_text, std::string new_text, std::uint64_t occurrences = 1) {
  return {std::move(old_text), std::move(new_text), occurrences};
}

// Folds both outcomes into one string, so that one expected column can hold a result or a refusal.
// The "ok: " prefix keeps a successful empty result apart from an error: deleting the whole
// baseline gives "ok: " with nothing after it.
std::string outcome_text(const vault_capabilities::Outcome<std::string>& outcome) {
  return outcome.ok() ? "ok: " + outcome.value() : outcome.error().error_code + ": " + outcome.error().message;
}

struct Case {
  const char* name;
  std::string baseline;
  std::vector<VaultPatchHunk> hunks;
  std::string expected;
};

// Each hunk is searched for in the baseline as given, not in text that an earlier hunk has
// changed. That is why "XYZ" matches 0 times although hunk 1 would have written it. Hunk numbers
// in messages start at 1 and follow the request order, even where an overlap lists them by
// position: "bcd" starts at 1 and "cde" at 2, so the message says "2 and 1".
TEST(ApplyPatchHunks, Cases) {
  const Case cases[] = {
      {"one replacement", "alpha beta gamma", {hunk("beta", "BETA")}, "ok: alpha BETA gamma"},
      {"deletion", "alpha beta gamma", {hunk(" beta", "")}, "ok: alpha gamma"},
      {"any order gives the position order",
       "one two three",
       {hunk("three", "3"), hunk("one", "1"), hunk("two", "2")},
       "ok: 1 2 3"},
      {"touching spans are both applied", "abcdef", {hunk("cd", "CD"), hunk("ab", "AB")}, "ok: ABCDef"},
      {"whole baseline", "abc", {hunk("abc", "")}, "ok: "},
      {"multi-byte text", "caf\xC3\xA9 ol\xC3\xA9", {hunk("\xC3\xA9 ", "e-")}, "ok: cafe-ol\xC3\xA9"},
      {"CRLF is matched only by CRLF",
       "a\r\nb",
       {hunk("a\nb", "x")},
       "InvalidRequest: Patch hunk 1 old_text matched 0 occurrences."},
      {"CRLF matched exactly", "a\r\nb", {hunk("a\r\nb", "x")}, "ok: x"},
      {"no case folding",
       "Note",
       {hunk("note", "x")},
       "InvalidRequest: Patch hunk 1 old_text matched 0 occurrences."},
      {"old text longer than the baseline",
       "ab",
       {hunk("abc", "x")},
       "InvalidRequest: Patch hunk 1 old_text matched 0 occurrences."},
      {"overlapping occurrences count",
       "aaa",
       {hunk("aa", "b")},
       "InvalidRequest: Patch hunk 1 old_text matched more than 1 occurrence."},
      {"second hunk matches twice",
       "x y y",
       {hunk("x", "z"), hunk("y", "w")},
       "InvalidRequest: Patch hunk 2 old_text matched more than 1 occurrence."},
      {"hunks never see each other's output",
       "abc",
       {hunk("a", "XYZ"), hunk("XYZ", "q")},
       "InvalidRequest: Patch hunk 2 old_text matched 0 occurrences."},
      {"zero occurrences asked",
       "abc",
       {hunk("a", "b", 0)},
       "InvalidRequest: Patch hunk 1 expected_occurrences must be 1."},
      {"two occurrences asked",
       "abc",
       {hunk("a", "b"), hunk("b", "c", 2)},
       "InvalidRequest: Patch hunk 2 expected_occurrences must be 1."},
      {"empty old text", "abc", {hunk("", "b")}, "InvalidRequest: Patch hunk 1 old_text must not be empty."},
      {"identical texts",
       "abc",
       {hunk("b", "b")},
       "InvalidRequest: Patch hunk 1 old_text and new_text must differ."},
      {"first failing hunk in request order wins",
       "abc",
       {hunk("zz", "y"), hunk("", "y")},
       "InvalidRequest: Patch hunk 1 old_text matched 0 occurrences."},
      {"overlap names the hunks in position order",
       "abcdef",
       {hunk("cde", "x"), hunk("bcd", "y")},
       "InvalidRequest: Patch hunks 2 and 1 overlap in the baseline snapshot."},
      {"same start always overlaps",
       "abcdef",
       {hunk("ab", "x"), hunk("abc", "y")},
       "InvalidRequest: Patch hunks 1 and 2 overlap in the baseline snapshot."},
      {"no hunks", "abc", {}, "InvalidRequest: Vault patch requires 1..=64 hunks."},
  };
  // The trace puts the case name into a failure, since the assertion is the same for every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(apply_patch_hunks(c.baseline, c.hunks)), c.expected);
  }
}

TEST(ApplyPatchHunks, HunkCountBound) {
  std::string baseline;
  std::vector<VaultPatchHunk> hunks;
  for (int idx = 0; idx < 65; ++idx) {
    // The brackets make every word match once. A bare "1" would also be found inside "10" and the
    // test would fail on matching instead of on the count.
    const std::string word = "<" + std::to_string(idx) + ">";
    baseline += word;
    hunks.push_back(hunk(word, "."));
  }
  EXPECT_EQ(outcome_text(apply_patch_hunks(baseline, hunks)),
            "InvalidRequest: Vault patch requires 1..=64 hunks.");
  // Dropping the last hunk leaves 64, the largest accepted number. Its word "<64>" is still in the
  // baseline, so it must come through unchanged after the 64 dots.
  hunks.pop_back();
  const auto applied = apply_patch_hunks(baseline, hunks);
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(applied.value(), std::string(64, '.') + "<64>");
}

// The 1 MiB bound is on the sum of old and new text over all hunks, not on either text alone.
TEST(ApplyPatchHunks, HunkBytesBoundCountsOldAndNewTogether) {
  constexpr std::size_t limit = 1024 * 1024;
  const std::string old_text = "marker";
  const std::string baseline = "before " + old_text + " after";
  // "marker" takes 6 bytes, so 1048576 - 6 = 1048570 bytes of new text bring the sum exactly to
  // the limit.
  const std::string at_limit(limit - old_text.size(), 'n');
  const auto accepted = apply_patch_hunks(baseline, {hunk(old_text, at_limit)});
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted.value().size(), baseline.size() - old_text.size() + at_limit.size());
  // One more byte makes the sum 1048577, the smallest refused value.
  EXPECT_EQ(outcome_text(apply_patch_hunks(baseline, {hunk(old_text, at_limit + "n")})),
            "InvalidRequest: Vault patch old_text and new_text exceed the 1 MiB UTF-8 byte limit.");
  // The running total spans hunks: the second pushes it over, before it is even matched.
  EXPECT_EQ(outcome_text(apply_patch_hunks(baseline, {hunk(old_text, std::string(limit / 2, 'n')),
                                                      hunk("absent", std::string(limit / 2, 'n'))})),
            "InvalidRequest: Vault patch old_text and new_text exceed the 1 MiB UTF-8 byte limit.");
}

TEST(ApplyPatchHunks, ResultSizeBound) {
  constexpr std::size_t limit = 16 * 1024 * 1024;
  const std::string growth(1000, 'g');
  // Replacing one byte by 1000 adds 999, so the baseline is 16777216 - 999 = 16776217 bytes and
  // the result lands exactly on 16 MiB.
  std::string baseline(limit - growth.size() + 1, 'b');
  // Swaps one byte for another, so the length stays as computed. The "X" gives the hunk a single
  // match, which a "b" among millions could not.
  baseline.replace(0, 1, "X");
  const auto at_limit = apply_patch_hunks(baseline, {hunk("X", growth)});
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit.value().size(), limit);
  // With 1001 bytes of growth the result is one byte over. The hunk itself is far below 1 MiB, so
  // it is the result bound that refuses.
  EXPECT_EQ(outcome_text(apply_patch_hunks(baseline, {hunk("X", growth + "g")})),
            "InvalidRequest: Vault patch result exceeds the 16 MiB UTF-8 byte limit.");
}

}  // namespace
