// The copy snapshot: its byte stream against an independent encoder, independence from the
// root's name, the walk's refusals, the source guard and the bounds.
#include "files/vault_snapshot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "common/unique_fd.hpp"
#include "files/outcome_text.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::CopySnapshot;
using vault_capabilities::snapshot_copy_tree;
using vault_capabilities::SnapshotGuard;

using files_test::outcome_text;

// A second, deliberately naive writer of the snapshot stream: records are given in walk order.
struct Record {
  // Is 'D' for a folder or 'F' for a file, written to the stream as that single byte.
  char kind;
  // Path below the root, one name per element in NFC form. It is empty for the root itself, so the
  // root's own name has no place in the stream.
  std::vector<std::string> components;
  std::string content;  // files only
};

// Writes eight bytes, least significant first, whatever the size of the value or the byte order of
// the host: 258 becomes 02 01 followed by six zero bytes.
std::string u64_le(std::uint64_t value) {
  std::string out;
  for (int idx = 0; idx < 8; ++idx) out.push_back(static_cast<char>((value >> (8 * idx)) & 0xff));
  return out;
}

// Builds the whole stream in memory and hashes it in one go. After the header comes one record per
// entry: kind byte, number of components, then each component behind its length. A file record
// goes on with its content and the running byte total. Records must be given in the order the walk
// visits them, since nothing here sorts them.
CopySnapshot reference_snapshot(const std::vector<Record>& records) {
  // The length 33 covers the visible text alone, so the separating NUL has to be appended by the
  // next line.
  std::string stream("quorvantis-vault-copy-snapshot-v1", 33);
  stream.push_back('\0');
  std::uint64_t total = 0;
  for (const Record& record : records) {
    stream.push_back(record.kind);
    // The count and the length prefixes keep different paths apart: {"ab"} and {"a", "b"} would
    // otherwise both add the same two bytes.
    stream += u64_le(record.components.size());
    for (const auto& component : record.components) stream += u64_le(component.size()) + component;
    if (record.kind == 'F') {
      total += record.content.size();
      // The number after the content is the total over the files so far, not this file's size.
      // With "bravo!" and then "alpha", the two records end in 6 and 11.
      stream += record.content + u64_le(total);
    }
  }
  common::sha256::Hasher hasher;
  hasher.update(stream);
  // The entry count includes folders and the root, because each of them has a record; the byte
  // total comes from file contents alone.
  return {"snapshot:" + hasher.finish_hex(), records.size(), total};
}

TEST(CopySnapshot, MatchesTheReferenceStreamInNfcByteOrder) {
  TempDir dir;
  const fs::path tree = dir / "tree";
  // Listed in any order on disk; hashed by NFC bytes: "B.txt" < "a.txt" < "sub", and "empty" < "\u00e9.txt".
  write_file(tree / "a.txt", "alpha");
  write_file(tree / "B.txt", "bravo!");
  // The name on disk is 'e' followed by the combining acute U+0301, while the expected record
  // holds the single character U+00E9. The two agree only if names are normalized before they are
  // hashed.
  write_file(tree / "sub" / "e\xCC\x81.txt", "decomposed on disk");
  // An empty folder holds no bytes but still gets a record of its own, so losing one in a copy
  // changes the revision.
  fs::create_directories(tree / "sub" / "empty");
  // A folder's record comes before those of its children. The running totals here are 6, 11 and
  // 29, and the snapshot counts 6 entries.
  const CopySnapshot expected = reference_snapshot({
      {'D', {}, ""},
      {'F', {"B.txt"}, "bravo!"},
      {'F', {"a.txt"}, "alpha"},
      {'D', {"sub"}, ""},
      {'D', {"sub", "empty"}, ""},
      {'F', {"sub", "\xC3\xA9.txt"}, "decomposed on disk"},
  });
  auto snapshot = snapshot_copy_tree(tree);
  ASSERT_EQ(outcome_text(snapshot), "ok");
  EXPECT_EQ(snapshot.value(), expected);

  // When the root is a file, the stream has one 'F' record with no components, so "single.bin"
  // appears nowhere in it.
  write_file(dir / "single.bin", "xyz");
  auto single = snapshot_copy_tree(dir / "single.bin");
  ASSERT_EQ(outcome_text(single), "ok");
  EXPECT_EQ(single.value(), reference_snapshot({{'F', {}, "xyz"}}));
}

// A checkpointed snapshot is the same snapshot, and each checkpoint accepts exactly the bytes the
// walk read at that file, checked alone and in any order.
TEST(CopySnapshot, CheckpointsCheckEachFileAloneAgainstTheWholeStream) {
  TempDir dir;
  const fs::path tree = dir / "tree";
  const std::string big = std::string(200000, 'x') + "end";  // more than one read chunk
  write_file(tree / "a.txt", "alpha");
  write_file(tree / "B.txt", "bravo!");
  write_file(tree / "sub" / "e\xCC\x81.txt", big);
  fs::create_directories(tree / "sub" / "empty");
  // Passing nullopt takes the checkpoints without a source guard, which matches the plain call
  // that the result is compared with below.
  auto taken = vault_capabilities::snapshot_copy_tree_checkpointed(tree, std::nullopt);
  ASSERT_EQ(outcome_text(taken), "ok");
  const vault_capabilities::CheckpointedSnapshot& checkpointed = taken.value();
  EXPECT_EQ(checkpointed.snapshot, snapshot_copy_tree(tree).value());
  // Each entry pairs the normalized components that were hashed with the stored relative path
  // needed to open it again. The two differ for the last file, and the root has an empty path.
  const std::vector<vault_capabilities::ListedEntry> listed = {
      {'D', {}, ""},
      {'F', {"B.txt"}, "B.txt"},
      {'F', {"a.txt"}, "a.txt"},
      {'D', {"sub"}, "sub"},
      {'D', {"sub", "empty"}, "sub/empty"},
      {'F', {"sub", "\xC3\xA9.txt"}, "sub/e\xCC\x81.txt"},  // NFC in the record, stored name to reach it
  };
  EXPECT_EQ(checkpointed.listed, listed);
  // Folders get no checkpoint, so file_idx below counts files in walk order: 0 is B.txt, 1 is
  // a.txt and 2 is the file in sub. These are not indices into listed.
  ASSERT_EQ(checkpointed.files.size(), 3u);

  struct Case {
    const char* name;
    std::size_t file_idx;
    std::string bytes;
    bool matches;
  };
  // The cases start with the last file and return to the first, so a check that depended on
  // earlier calls, or that altered its checkpoint, would give a wrong answer. The changed byte at
  // the end of the big file shows that reading goes on past the first chunk.
  const std::vector<Case> cases = {
      {"last file first", 2, big, true},
      {"first file", 0, "bravo!", true},
      {"middle file", 1, "alpha", true},
      {"one byte changed", 1, "alphA", false},
      {"one byte more", 1, "alpha!", false},
      {"one byte less", 1, "alph", false},
      {"empty", 1, "", false},
      {"another file's bytes", 0, "alpha", false},
      {"a byte changed past the first chunk", 2, std::string(200000, 'x') + "enD", false},
      {"the first file again", 0, "bravo!", true},
  };
  // One buffer serves all the cases, so bytes left from a longer candidate must not affect the
  // check of a shorter one.
  std::vector<char> buffer(vault_capabilities::copy_chunk_bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "candidate", c.bytes);
    // Opening the candidate anew for each case starts its read at offset zero, and UniqueFd closes
    // the descriptor when the iteration ends.
    common::UniqueFd file(::open((dir / "candidate").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    auto matched = vault_capabilities::file_matches_checkpoint(file.get(), checkpointed.files[c.file_idx], buffer);
    // Different bytes are an ordinary answer of false; the outcome is still "ok" and not an error.
    ASSERT_EQ(outcome_text(matched), "ok");
    EXPECT_EQ(matched.value(), c.matches);
  }
}

TEST(CopySnapshot, DependsOnContentAndNamesBelowTheRootOnly) {
  TempDir dir;
  write_file(dir / "one" / "a.txt", "1");
  write_file(dir / "one" / "b.txt", "2");
  write_file(dir / "two" / "a.txt", "1");
  write_file(dir / "two" / "b.txt", "2");
  // The same names and the same total size as in "one", with the two contents exchanged, so a hash
  // that kept names and contents apart would miss the difference.
  write_file(dir / "swapped" / "a.txt", "2");
  write_file(dir / "swapped" / "b.txt", "1");
  write_file(dir / "renamed" / "a.txt", "1");
  write_file(dir / "renamed" / "c.txt", "2");
  const auto revision = [&](const char* name) { return snapshot_copy_tree(dir / name).value().revision; };
  EXPECT_EQ(revision("one"), revision("two"));
  EXPECT_NE(revision("one"), revision("swapped"));
  EXPECT_NE(revision("one"), revision("renamed"));

  // Two empty files used as roots give equal streams, one 'F' record with no components and a
  // total of 0, although their names and extensions differ.
  write_file(dir / "x.txt", "");
  write_file(dir / "y.md", "");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "with-empty-file");
  write_file(dir / "with-empty-file" / "f", "");
  EXPECT_EQ(snapshot_copy_tree(dir / "x.txt").value(), snapshot_copy_tree(dir / "y.md").value());
  // An empty file and an empty folder both hold zero bytes; the kind byte and the file's trailing
  // total tell them apart.
  EXPECT_NE(revision("x.txt"), revision("empty"));
  EXPECT_EQ(snapshot_copy_tree(dir / "empty").value().entries, 1u);
  const CopySnapshot with_file = snapshot_copy_tree(dir / "with-empty-file").value();
  EXPECT_EQ(with_file.entries, 2u);
  // A zero-length file adds one to the entries and nothing to the bytes, so the two bounds have to
  // be counted separately.
  EXPECT_EQ(with_file.bytes, 0u);
}

TEST(CopySnapshot, RefusesWhatACopyCannotCarry) {
  struct Case {
    const char* name;
    // A plain function pointer, so the builders below cannot capture anything and receive the tree
    // as their argument.
    void (*build)(const fs::path& tree);
    const char* expected;
  };
  const Case cases[] = {
      {"link inside",
       [](const fs::path& tree) {
         write_file(tree / "a.txt", "a");
         // The link points at a regular file that exists in the same tree, so the refusal is about
         // the link itself and not about a dangling target.
         fs::create_symlink("a.txt", tree / "deeper-link");
       },
       "InvalidRequest: Vault copy source contains an unsupported entry type."},
      {"fifo inside", [](const fs::path& tree) { ::mkfifo((tree / "pipe").c_str(), 0600); },
       "InvalidRequest: Vault copy source contains an unsupported entry type."},
      {"case twins",
       [](const fs::path& tree) {
         // Needs a file system that tells case apart; on one that does not, the second write would
         // land in the first file and no collision would exist.
         write_file(tree / "a.txt", "a");
         write_file(tree / "A.TXT", "b");
       },
       "InvalidRequest: Vault contains names that collide under portable normalization."},
      {"normalization twins",
       [](const fs::path& tree) {
         // Both names show as the same letter: U+00C4 as one character here, and 'A' with the
         // combining diaeresis U+0308 on the next line. Their bytes differ, so the disk can hold
         // both, but they normalize to one name.
         write_file(tree / "\xC3\x84.txt", "nfc");
         write_file(tree / "A\xCC\x88.txt", "nfd");
       },
       "InvalidRequest: Vault contains names that collide under portable normalization."},
      {"name not UTF-8", [](const fs::path& tree) { write_file(tree / "bad\xFF", "x"); },
       "InvalidRequest: Vault entry name is not valid UTF-8."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps the entries of one case from causing the refusal expected of
    // another.
    TempDir dir;
    fs::create_directories(dir / "tree");
    c.build(dir / "tree");
    EXPECT_EQ(outcome_text(snapshot_copy_tree(dir / "tree")), c.expected);
  }
  TempDir dir;
  write_file(dir / "target.txt", "t");
  // The target is a plain file that could be copied by itself, so this shows that a link given as
  // the root is refused and not followed.
  fs::create_symlink(dir / "target.txt", dir / "root-link");
  EXPECT_EQ(outcome_text(snapshot_copy_tree(dir / "root-link")),
            "InvalidRequest: Vault copy source contains an unsupported entry type.");
}

TEST(CopySnapshot, GuardRefusesManagedAndOtherNamespaceEntries) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(vault / "QUORVANTIS" / "crystals" / "c.md", "c");
  write_file(vault / "QUORVANTIS" / "notes.txt", "n");
  write_file(vault / "Work" / "Private" / "secret.txt", "s");
  write_file(vault / "Work" / "plain.txt", "p");
  // The filter names the vault root and its private folders. The guards below hold a pointer to
  // it, so it has to outlive the calls.
  const sanctum::SanctumPathFilter filter{vault.string(), {(vault / "Work" / "Private").string()}};
  EXPECT_EQ(
      outcome_text(snapshot_copy_tree(vault / "QUORVANTIS", SnapshotGuard{{"QUORVANTIS"}, "master", &filter})),
      "SovereignDataViolation: Vault copy source subtree contains a system-managed entry.");
  // Work is walked as "master" but contains Private, which belongs to the other namespace, so one
  // foreign folder inside refuses the whole tree.
  EXPECT_EQ(outcome_text(snapshot_copy_tree(vault / "Work", SnapshotGuard{{"Work"}, "master", &filter})),
            "SovereignDataViolation: Vault copy source subtree crosses a namespace boundary.");
  // The opposite direction, with a single file as the root: plain.txt lies outside the private
  // folder and is refused for "sanctum", so the root is judged as well as what lies below it.
  EXPECT_EQ(outcome_text(snapshot_copy_tree(vault / "Work" / "plain.txt",
                                            SnapshotGuard{{"Work", "plain.txt"}, "sanctum", &filter})),
            "SovereignDataViolation: Vault copy source subtree crosses a namespace boundary.");
  // The private folder is accepted when the guard names its own namespace, so the refusals above
  // come from the mismatch and not from the folder being private.
  EXPECT_EQ(outcome_text(snapshot_copy_tree(vault / "Work" / "Private",
                                            SnapshotGuard{{"Work", "Private"}, "sanctum", &filter})),
            "ok");
  // Without the guard only the shape of the tree matters.
  EXPECT_EQ(outcome_text(snapshot_copy_tree(vault / "Work")), "ok");
}

TEST(CopySnapshot, EntryBoundCountsTheRoot) {
  TempDir dir;
  fs::create_directories(dir / "tree");
  // 9999 files and the root make exactly 10000 entries, the largest tree that is accepted. The
  // next file makes 10001.
  for (int idx = 0; idx < 9999; ++idx) write_file(dir / "tree" / ("f" + std::to_string(idx)), "");
  auto at_bound = snapshot_copy_tree(dir / "tree");
  ASSERT_EQ(outcome_text(at_bound), "ok");
  EXPECT_EQ(at_bound.value().entries, 10000u);
  write_file(dir / "tree" / "one-more", "");
  EXPECT_EQ(outcome_text(snapshot_copy_tree(dir / "tree")),
            "InvalidRequest: Vault copy exceeds the bounded 10000-entry limit.");
}

TEST(CopySnapshot, ByteBoundAllowsExactlyTwoGiB) {
  TempDir dir;
  fs::create_directories(dir / "tree");
  // Sparse files: the walk reads every byte, but the disk holds none of them.
  write_file(dir / "tree" / "big", "");
  // Extending the empty file with truncate gives it a size of exactly the limit, so a bound that
  // refused the limit itself would fail here.
  ASSERT_EQ(::truncate((dir / "tree" / "big").c_str(), static_cast<off_t>(vault_capabilities::max_copy_bytes)), 0);
  auto exact = snapshot_copy_tree(dir / "tree");
  ASSERT_EQ(outcome_text(exact), "ok");
  EXPECT_EQ(exact.value().bytes, vault_capabilities::max_copy_bytes);
  // Neither file is over the limit alone; their sum is, by one byte, so the bound applies to the
  // running total of the tree.
  write_file(dir / "tree" / "one-byte", "1");
  EXPECT_EQ(outcome_text(snapshot_copy_tree(dir / "tree")),
            "InvalidRequest: Vault copy exceeds the bounded 2 GiB byte limit.");

  // Adding 2 to UINT64_MAX - 1 wraps to 0, which a comparison with the upper limit would let
  // through. The overflow therefore has its own test and message.
  std::uint64_t bytes = UINT64_MAX - 1;
  EXPECT_EQ(outcome_text(vault_capabilities::count_copy_bytes(bytes, 2)),
            "InvalidRequest: Vault copy byte count overflowed.");
}

}  // namespace

namespace {

// A copy read beside its source answers the copy's own snapshot only while the two agree entry for
// entry; each way of drifting apart, however small, is refused with the verification message.
TEST(CopySnapshot, CopyReadBesideItsSourceRefusesEveryDifference) {
  // Has to outlive the cases, which keep pointers into this string through c_str().
  const std::string changed =
      "InvalidRequest: Vault copy source or staged destination changed during verification.";
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> drift;  // applied to the source after the copy was made
    const char* expected;                               // null: agrees, answers the copy's snapshot
  };
  // Several cases isolate one comparison. The grown source starts with all 200000 bytes of the
  // copy and the shrunk one is a prefix of it, so matching bytes are not enough. The added file is
  // empty, so the byte total does not move. A missing source gives the same message as any other
  // change.
  const std::vector<Case> cases = {
      {"identical", [](const fs::path&) {}, nullptr},
      {"one byte changed, same size", [](const fs::path& s) { write_file(s / "sub" / "b.txt", "bX"); },
       changed.c_str()},
      {"source grew", [](const fs::path& s) { write_file(s / "a.txt", std::string(200000, 'a') + "!"); },
       changed.c_str()},
      {"source shrank", [](const fs::path& s) { write_file(s / "a.txt", std::string(199999, 'a')); },
       changed.c_str()},
      {"entry added", [](const fs::path& s) { write_file(s / "sub" / "c.txt", ""); }, changed.c_str()},
      {"entry removed", [](const fs::path& s) { fs::remove(s / "sub" / "b.txt"); }, changed.c_str()},
      {"entry renamed", [](const fs::path& s) { fs::rename(s / "sub" / "b.txt", s / "sub" / "c.txt"); },
       changed.c_str()},
      {"file became a folder",
       [](const fs::path& s) {
         // The name and the number of entries stay the same while the kind changes from file to
         // folder.
         fs::remove(s / "sub" / "b.txt");
         fs::create_directories(s / "sub" / "b.txt");
       },
       changed.c_str()},
      {"source gone", [](const fs::path& s) { fs::remove_all(s); }, changed.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir / "vault" / "tree";
    write_file(source / "a.txt", std::string(200000, 'a'));  // more than one read chunk
    write_file(source / "sub" / "b.txt", "bb");
    fs::create_directories(source / "empty");
    // The copy is made before the drift, so it keeps the original state. It also lies outside the
    // vault folder that the filter describes.
    fs::copy(source, dir / "copy", fs::copy_options::recursive);
    c.drift(source);
    const sanctum::SanctumPathFilter filter{(dir / "vault").string(), {}};
    // The guard's components name the source's place in the vault, not that of the copy.
    auto beside = vault_capabilities::snapshot_copy_beside_source(dir / "copy", source,
                                                                  SnapshotGuard{{"tree"}, "master", &filter});
    if (c.expected == nullptr) {
      ASSERT_TRUE(beside.ok()) << beside.error().message;
      // Reading the pair together has to give the same snapshot as reading either side alone, so
      // the result can be compared with snapshots taken elsewhere.
      EXPECT_EQ(beside.value(), snapshot_copy_tree(dir / "copy").value());
      EXPECT_EQ(beside.value(), snapshot_copy_tree(source).value());
    } else {
      EXPECT_EQ(outcome_text(beside), c.expected);
    }
  }
}

// The source side is still judged as a source: a private folder inside it is refused even when the
// copy matches it byte for byte.
TEST(CopySnapshot, CopyReadBesideItsSourceKeepsTheSourceGuard) {
  TempDir dir;
  const fs::path source = dir / "vault" / "tree";
  write_file(source / "secret" / "s.txt", "s");
  fs::copy(source, dir / "copy", fs::copy_options::recursive);
  // The folder inside the source is declared private while the guard says "master", so the two
  // sides agree and only the namespace can cause a refusal.
  const sanctum::SanctumPathFilter filter{(dir / "vault").string(), {(source / "secret").string()}};
  EXPECT_EQ(outcome_text(vault_capabilities::snapshot_copy_beside_source(
                dir / "copy", source, SnapshotGuard{{"tree"}, "master", &filter})),
            "SovereignDataViolation: Vault copy source subtree crosses a namespace boundary.");
}

}  // namespace

// Which observed entries a read cannot vouch for: those whose last change (the later of the two
// times) is within the stamp granularity of the read's start, a whole-second stamp counting as
// coarse as the file systems that keep only seconds.
TEST(CopySnapshot, EntriesChangedWithinATickOfTheReadAreUnsettled) {
  // The read starts at 1000.5 seconds; the cases below are measured from there.
  const struct timespec read_started { 1000, 500000000 };
  struct Case {
    const char* name;
    struct timespec modified;
    struct timespec changed;
    bool unsettled;
  };
  // Stamps 1 ms and 5 ms before the start are unsettled, while 999.4, which is 1.1 s before, is
  // settled. A stamp of exactly 999 is 1.5 s before and still unsettled, because zero nanoseconds
  // are taken as whole-second precision; 997, at 3.5 s before, is settled. In the two mixed cases
  // the later time decides, whichever field holds it.
  const Case cases[] = {
      {"changed in the read's own tick", {1000, 499000000}, {1000, 499000000}, true},
      {"changed after the read began", {1000, 600000000}, {1000, 600000000}, true},
      {"changed a second before", {999, 400000000}, {999, 400000000}, false},
      {"old bytes but a recent change time", {900, 1}, {1000, 495000000}, true},
      {"a recent modification time set forward", {1000, 499000000}, {900, 1}, true},
      {"whole seconds, one before", {999, 0}, {999, 0}, true},
      {"whole seconds, three before", {997, 0}, {997, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vault_capabilities::EntryObservation seen;
    seen.modified = c.modified;
    seen.changed = c.changed;
    // The same observation is given twice because the result is a list of indices: an unsettled
    // case must report both 0 and 1, not just the first hit.
    const std::vector<vault_capabilities::EntryObservation> observed = {seen, seen};
    const auto unsettled = vault_capabilities::unsettled_observations(observed, read_started);
    const std::vector<std::size_t> both = {0, 1};
    EXPECT_EQ(unsettled, c.unsettled ? both : std::vector<std::size_t>{});
  }
}
