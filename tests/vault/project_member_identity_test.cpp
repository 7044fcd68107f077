/*
 * Runs the functions that tie project members to files in a vault against real trees in temporary
 * folders, comparing the value or the error word that comes back. Paths go through
 * authorized_file, single files through observation, sha256_file and fingerprint, and whole vaults
 * through resolve_hashes, which looks for content by hash. The functions that hash or scan read a
 * cancellation flag that the caller owns; ProjectMemberHashState hands out such flags by request
 * id. The ledger tests need a TestApp as well, because a write is admitted only for a folder that
 * its scope allows.
 */
#include "vault/project_member_identity.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/sha256.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace pmi = project_member_identity;
using pmi::ProjectMemberHashExpectation;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Two empty files share this hash, and the ambiguity test below relies on that for its "empty"
// expectation.
constexpr const char* empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Passed wherever a call has to run to its end. It is const, so no test can set it and cancel the
// work of another.
const std::atomic<bool> not_cancelled{false};

// Results are compared with `root / ...` component by component, so the root has to be free of
// links first; a temporary folder reached through a link would otherwise make equal files look
// different. The folder must exist, since fs::canonical throws if it does not.
fs::path canonical_root(const TempDir& dir) { return fs::canonical(dir.path()); }

// Without a length, an expectation matches on the hash alone; with one, the file size has to agree
// too.
ProjectMemberHashExpectation expect(std::string key, std::string hash,
                                    std::optional<std::uint64_t> length = std::nullopt) {
  return ProjectMemberHashExpectation{std::move(key), std::move(hash), length};
}

TEST(AuthorizedFile, MemberPathsStayInsideTheVault) {
  TempDir vault;
  const fs::path root = canonical_root(vault);
  // Nothing creates "a" beforehand, so these tests depend on write_file making the parent folders.
  write_file(root / "a" / "b.txt", "x");
  write_file(root / "outside-target" / "c.txt", "x");
  TempDir elsewhere;
  write_file(elsewhere / "d.txt", "x");
  // The target file exists, so the rejection of "linked-out/d.txt" comes from where the link leads
  // and not from a missing file.
  fs::create_directory_symlink(elsewhere.path(), root / "linked-out");
  // This link stays within the vault and ends at a regular file, yet the expected answer is
  // NOT_FILE: a link as the last component is not followed.
  fs::create_symlink(root / "a" / "b.txt", root / "link-to-b.txt");
  struct Case {
    std::string relative;
    std::string outcome;  // a path relative to the root, or the error word
  };
  // Single dots and doubled slashes are dropped, while `..` is refused even where it would come
  // back to the same file, as in "a/../a/b.txt". The explicit length 9 keeps the NUL and the "x"
  // after the seven characters of "a/b.txt"; a plain literal would end at the NUL and turn into an
  // accepted path. The byte 0xff cannot occur in valid UTF-8.
  const Case cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"a/./b.txt", "a/b.txt"},
      {"./a//b.txt", "a/b.txt"},
      {"../b.txt", "PROJECT_MEMBER_PATH_REJECTED"},
      {"a/../a/b.txt", "PROJECT_MEMBER_PATH_REJECTED"},
      {"/a/b.txt", "PROJECT_MEMBER_PATH_REJECTED"},
      {"", "PROJECT_MEMBER_PATH_REJECTED"},
      {".", "PROJECT_MEMBER_PATH_REJECTED"},
      {std::string("a/b.txt\0x", 9), "PROJECT_MEMBER_PATH_REJECTED"},
      {"a/\xff.txt", "PROJECT_MEMBER_PATH_REJECTED"},
      {"a/missing.txt", "PROJECT_MEMBER_NOT_FOUND"},
      {"a", "PROJECT_MEMBER_NOT_FILE"},
      {"link-to-b.txt", "PROJECT_MEMBER_NOT_FILE"},
      {"linked-out/d.txt", "PROJECT_MEMBER_PATH_REJECTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto file = pmi::authorized_file(root, c.relative);
    // rfind with position 0 can match only at the start, so this is a prefix test that tells an
    // error word from a relative path.
    if (c.outcome.rfind("PROJECT_MEMBER_", 0) == 0) {
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error(), c.outcome);
    } else {
      ASSERT_TRUE(file.ok()) << file.error();
      EXPECT_EQ(file.value(), root / c.outcome);
    }
  }
}

TEST(Observation, FourFieldsFromTheFileStatus) {
  TempDir vault;
  const fs::path file = vault / "empty.bin";
  write_file(file, "");
  // utimensat takes the access time first and the modification time second. The second entry gives
  // 1700000000 seconds and 123456789 nanoseconds, joined below as 1700000000123456789, so the file
  // system has to keep full nanoseconds.
  struct timespec times[2] = {{0, 0}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // Taken after utimensat, because setting the times also moves the change time; an earlier stat
  // would hold an older change token.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  auto observed = pmi::observation(file);
  ASSERT_TRUE(observed.ok());
  EXPECT_EQ(observed.value().byte_length, 0u);
  EXPECT_EQ(observed.value().modified_ns, std::optional<std::string>("1700000000123456789"));
  EXPECT_EQ(observed.value().file_identity,
            std::optional<std::string>(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)));
  EXPECT_EQ(observed.value().change_token, std::optional<std::string>(std::to_string(st.st_ctim.tv_sec) + ":" +
                                                                      std::to_string(st.st_ctim.tv_nsec)));
  // Observing does not alter what is observed, so two observations of an untouched file are equal.
  EXPECT_EQ(pmi::observation(file).value(), observed.value());

  // Five seconds before the epoch leaves modified_ns without a value, but the observation as a
  // whole still succeeds.
  struct timespec before_1970[2] = {{0, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_1970, 0), 0);
  EXPECT_EQ(pmi::observation(file).value().modified_ns, std::nullopt);

  // A missing file is an I/O failure here, whereas authorized_file answers
  // PROJECT_MEMBER_NOT_FOUND for one.
  EXPECT_EQ(pmi::observation(vault / "missing").error(), "PROJECT_MEMBER_IO_FAILED");
  EXPECT_EQ(pmi::observation(vault.path()).error(), "PROJECT_MEMBER_NOT_FILE");
}

TEST(Fingerprint, HashAndTheObservationAfterIt) {
  TempDir vault;
  const fs::path root = canonical_root(vault);
  write_file(root / "abc.txt", "abc");
  write_file(root / "empty.txt", "");
  auto abc = pmi::fingerprint(root, "abc.txt", not_cancelled);
  ASSERT_TRUE(abc.ok());
  EXPECT_EQ(abc.value().content_hash, abc_sha256);
  // Nothing touches the file between the two calls, so the observation stored with the hash has to
  // equal a fresh one in all its fields.
  EXPECT_EQ(abc.value().observation, pmi::observation(root / "abc.txt").value());
  auto empty = pmi::fingerprint(root, "empty.txt", not_cancelled);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().content_hash, empty_sha256);
  EXPECT_EQ(empty.value().observation.byte_length, 0u);

  // An empty file offers no bytes to read, so the flag has to be checked even when there is
  // nothing to hash.
  const std::atomic<bool> set{true};
  EXPECT_EQ(pmi::fingerprint(root, "empty.txt", set).error(), "PROJECT_MEMBER_CANCELLED");
  EXPECT_EQ(pmi::sha256_file(root / "abc.txt", set).error(), "PROJECT_MEMBER_CANCELLED");
  // sha256_file takes a finished path instead of a root and a relative path, and reports a missing
  // file as an I/O failure.
  EXPECT_EQ(pmi::sha256_file(root / "missing", not_cancelled).error(), "PROJECT_MEMBER_IO_FAILED");
}

TEST(ResolveHashes, ExpectationsAreCheckedBeforeAnyScan) {
  TempDir vault;
  const std::string hash(64, 'a');
  std::vector<ProjectMemberHashExpectation> too_many;
  // The keys are distinct and the hash is well formed, which leaves the count, one above the
  // accepted 256, as the only reason for refusal.
  for (int exp_idx = 0; exp_idx < 257; ++exp_idx) too_many.push_back(expect("k" + std::to_string(exp_idx), hash));
  struct Case {
    const char* name;
    std::vector<ProjectMemberHashExpectation> expectations;
  };
  // Each entry breaks a single rule: at least one and at most 256 expectations, no repeated key,
  // no empty key, and a hash of exactly 64 lower-case hex digits.
  const Case cases[] = {
      {"none", {}},
      {"257", too_many},
      {"repeated key", {expect("k", hash), expect("k", std::string(64, 'b'))}},
      {"empty key", {expect("", hash)}},
      {"upper-case digit", {expect("k", std::string(63, 'a') + "A")}},
      {"63 digits", {expect("k", std::string(63, 'a'))}},
      {"not hex", {expect("k", std::string(63, 'a') + "g")}},
  };
  // A vault that cannot be listed would answer another error if a scan ran.
  const fs::path unlistable = vault / "no-such-folder";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pmi::resolve_hashes(unlistable, c.expectations, not_cancelled).error(),
              "PROJECT_MEMBER_EXPECTATIONS_INVALID");
  }
  // With 256 valid expectations left, the check passes and the scan fails on the missing folder.
  // That shows both that 256 is allowed and that the errors above came before any listing.
  too_many.pop_back();
  EXPECT_EQ(pmi::resolve_hashes(unlistable, too_many, not_cancelled).error(), "PROJECT_MEMBER_IO_FAILED");
}

TEST(ResolveHashes, UniqueNoneAndAmbiguousPerExpectation) {
  TempDir vault;
  const fs::path root = canonical_root(vault);
  write_file(root / "moved" / "photo.png", "abc");
  write_file(root / "one.bin", "");
  write_file(root / "two.bin", "");
  write_file(root / "twin-a.dat", "twin");
  write_file(root / "sub" / "twin-b.dat", "twin");
  const std::string twin_hash = common::sha256::hex_of("twin");
  // Answers come back in the order of the expectations, so r[0] to r[5] below follow this list.
  // "abc" is three bytes long: length 4 rules the photo out, length 3 lets it through.
  auto resolved =
      pmi::resolve_hashes(root,
                          {expect("photo.png", abc_sha256), expect("empty", empty_sha256),
                           expect("twin", twin_hash), expect("gone", std::string(64, '0')),
                           expect("abc but other size", abc_sha256, 4), expect("abc sized", abc_sha256, 3)},
                          not_cancelled);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  const auto& r = resolved.value();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].key, "photo.png");
  EXPECT_EQ(r[0].status, "unique");
  EXPECT_EQ(r[0].path, std::optional<std::string>("moved/photo.png"));
  // Has to be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(r[0].observation);
  EXPECT_EQ(*r[0].observation, pmi::observation(root / "moved" / "photo.png").value());
  // Two empty files and two "twin" files in different folders each match one expectation. An
  // ambiguous answer names none of the candidates, so path and observation stay empty.
  for (std::size_t idx : {1u, 2u}) {
    SCOPED_TRACE(r[idx].key);
    EXPECT_EQ(r[idx].status, "ambiguous");
    EXPECT_EQ(r[idx].path, std::nullopt);
    EXPECT_EQ(r[idx].observation, std::nullopt);
  }
  EXPECT_EQ(r[3].status, "none");
  EXPECT_EQ(r[4].status, "none");  // never hashed: its size rules it out
  // The same photo already answered r[0]; one file may satisfy several expectations.
  EXPECT_EQ(r[5].status, "unique");
}

TEST(ResolveHashes, HiddenHistoryAndLinkedFilesAreNeverCandidates) {
  TempDir vault;
  const fs::path root = canonical_root(vault);
  // Each of these holds the very content searched for, so if one counted, the answer would turn
  // from "unique" to "ambiguous". The history folder is left out in whatever case it or its parent
  // is written, and so is everything deeper in it.
  for (const char* hidden :
       {".quorvantis/copy.png", ".hidden/copy.png", ".copy.png", "QUORVANTIS/history/copy.png",
        "quorvantis/HISTORY/copy.png", "QUORVANTIS/History/deeper/copy.png"}) {
    write_file(root / hidden, "abc");
  }
  // A sibling of the history folders stays a candidate, so it is not the parent folder as such
  // that is excluded.
  write_file(root / "QUORVANTIS" / "kept" / "copy.png", "abc");
  TempDir elsewhere;
  write_file(elsewhere / "copy.png", "abc");
  // A link to a file and a link to a folder both lead to matching content outside the vault;
  // following either would add a second candidate.
  fs::create_symlink(elsewhere / "copy.png", root / "linked.png");
  fs::create_directory_symlink(elsewhere.path(), root / "linked-folder");
  auto resolved = pmi::resolve_hashes(root, {expect("k", abc_sha256)}, not_cancelled);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved.value()[0].status, "unique");
  EXPECT_EQ(resolved.value()[0].path, std::optional<std::string>("QUORVANTIS/kept/copy.png"));
}

// Every listed entry counts, hidden and skipped ones included: 50000 are allowed, the 50001st
// fails.
TEST(ResolveHashes, TheScanStopsAfterFiftyThousandEntries) {
  TempDir vault;
  const fs::path root = canonical_root(vault);
  write_file(root / ".hidden-file", "");
  fs::create_directories(root / "sub");
  // With a limit of 50000 this makes 49998 files, which together with ".hidden-file" and "sub"
  // come to exactly the limit.
  const std::size_t files = pmi::max_scan_entries - 2;  // besides ".hidden-file" and "sub"
  for (std::size_t file_idx = 0; file_idx < files; ++file_idx) {
    // Even numbers go to the root and odd ones to "sub", 24999 each, so the limit is reached only
    // if the count runs on across folders.
    const fs::path file = (file_idx % 2 == 0 ? root : root / "sub") / std::to_string(file_idx);
    // Each descriptor is closed before the next file is opened; tens of thousands left open would
    // run into the usual per-process limit.
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // A size no file has, so the scan is the whole of the work.
  const auto expectations = std::vector{expect("k", std::string(64, '1'), 7)};
  EXPECT_TRUE(pmi::resolve_hashes(root, expectations, not_cancelled).ok());
  // This is entry 50001, and it lies in the subfolder.
  write_file(root / "sub" / "one-more", "");
  EXPECT_EQ(pmi::resolve_hashes(root, expectations, not_cancelled).error(), "PROJECT_MEMBER_SCAN_LIMIT");
}

TEST(ResolveHashes, ACancelledRequestAnswersOnlyItsError) {
  TempDir vault;
  // The vault does hold a match, so the error shows that cancellation wins over a result that
  // could have been found.
  write_file(vault / "a.txt", "abc");
  const std::atomic<bool> set{true};
  EXPECT_EQ(pmi::resolve_hashes(canonical_root(vault), {expect("k", abc_sha256)}, set).error(),
            "PROJECT_MEMBER_CANCELLED");
}

TEST(ProjectMemberHashState, RegistrationCancellationAndTheEarlyQueue) {
  pmi::ProjectMemberHashState state;
  const std::string id = "project-member-0123456789abcdef";
  for (const char* bad : {"short", "project-member-with space", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(state.register_request(bad).error(), "PROJECT_MEMBER_REQUEST_INVALID");
  }
  // The result holds a pointer to the flag that the state keeps for this id, which is why
  // cancel(id) below becomes visible through it.
  auto flag = state.register_request(id);
  ASSERT_TRUE(flag.ok());
  EXPECT_FALSE(flag.value()->load());
  // A second registration under a live id is refused and must leave the flag of the running
  // request as it was.
  EXPECT_EQ(state.register_request(id).error(), "PROJECT_MEMBER_REQUEST_CONFLICT");
  EXPECT_FALSE(flag.value()->load());
  // True means that a registered request was told to stop; false, as further down, means that no
  // request with that id was running.
  EXPECT_TRUE(state.cancel(id));
  EXPECT_TRUE(flag.value()->load());
  state.finish(id);

  // Cancelled after it finished: remembered, so the next request with that id starts cancelled.
  EXPECT_FALSE(state.cancel(id));
  EXPECT_FALSE(state.cancel(id));
  auto again = state.register_request(id);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value()->load());
  state.finish(id);

  // 256 newer early cancels push the oldest out; ids that break the opaque rule still queue.
  EXPECT_FALSE(state.cancel("first-early-cancel-id"));
  for (int cancel_idx = 0; cancel_idx < 256; ++cancel_idx)
    EXPECT_FALSE(state.cancel("x" + std::to_string(cancel_idx)));
  // The first id plus 256 later ones make 257 entries, one more than the queue keeps. The oldest
  // is forgotten, so its request starts uncancelled.
  auto pushed_out = state.register_request("first-early-cancel-id");
  ASSERT_TRUE(pushed_out.ok());
  EXPECT_FALSE(pushed_out.value()->load());
}

TEST(AtomicWriteLedger, ProjectIdsAndSizesAreCheckedBeforeTheVaultIsTouched) {
  test_support::TestApp app;
  auto& handle = app.application->handle();
  const fs::path vault = app.root / "vault";
  fs::create_directories(vault);
  // Allowed up front, so that a refusal in the cases below cannot come from the scope. The
  // canonical path is registered, while the calls pass the plain one.
  app.fs_scope.allow_directory(fs::canonical(vault), true);
  struct Case {
    std::string id;
    bool valid;
  };
  // Five characters of "proj-" plus 155 make 160, the longest id accepted; 156 make 161 and are
  // refused. An empty rest is allowed. The id becomes the file name, so a slash or a dot is
  // refused and it cannot name anything outside the projects folder.
  const Case cases[] = {
      {"proj-", true},
      {"proj-0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"proj-A_b-9", true},
      {"proj-" + std::string(155, 'x'), true},
      {"proj-" + std::string(156, 'x'), false},
      {"proj", false},
      {"PROJ-abc", false},
      {"proj-a/b", false},
      {"proj-a.b", false},
      {"proj-..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto written = pmi::project_member_atomic_write_ledger(handle, vault.string(), c.id, "---\nid: x\n---\n\n");
    if (c.valid) {
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_EQ(read_file(vault / ".quorvantis" / "projects" / (c.id + ".yaml")), "---\nid: x\n---\n\n");
    } else {
      EXPECT_EQ(written.error(), "PROJECT_MEMBER_PROJECT_ID_INVALID");
    }
  }
  // The valid ids above created this folder. It has to go, or the check that an oversized ledger
  // creates nothing would fail.
  fs::remove_all(vault / ".quorvantis");
  std::string yaml(pmi::max_ledger_bytes + 1, 'y');
  EXPECT_EQ(pmi::project_member_atomic_write_ledger(handle, vault.string(), "proj-big", yaml).error(),
            "PROJECT_MEMBER_LEDGER_TOO_LARGE");
  EXPECT_FALSE(fs::exists(vault / ".quorvantis"));
  // One byte fewer is exactly the limit, which is still written in full.
  yaml.pop_back();
  ASSERT_TRUE(pmi::project_member_atomic_write_ledger(handle, vault.string(), "proj-big", yaml).ok());
  EXPECT_EQ(fs::file_size(vault / ".quorvantis" / "projects" / "proj-big.yaml"), pmi::max_ledger_bytes);
}

TEST(AtomicWriteLedger, ARewriteReplacesWholeAndLeavesNoTemporaryFile) {
  test_support::TestApp app;
  auto& handle = app.application->handle();
  const fs::path vault = app.root / "vault";
  fs::create_directories(vault);
  // The folder exists and only the permission is missing. Nothing may be created in the vault
  // before that is settled.
  EXPECT_EQ(pmi::project_member_atomic_write_ledger(handle, vault.string(), "proj-a", "x").error(),
            "PROJECT_MEMBER_VAULT_UNAUTHORIZED");
  EXPECT_FALSE(fs::exists(vault / ".quorvantis"));
  app.fs_scope.allow_directory(fs::canonical(vault), true);
  // The first text is longer than the second, so writing over it in place would leave its tail
  // behind "second".
  ASSERT_TRUE(
      pmi::project_member_atomic_write_ledger(handle, vault.string(), "proj-a", "first, longer text").ok());
  ASSERT_TRUE(pmi::project_member_atomic_write_ledger(handle, vault.string(), "proj-a", "second").ok());
  EXPECT_EQ(read_file(vault / ".quorvantis" / "projects" / "proj-a.yaml"), "second");
  std::vector<std::string> names;
  // Lists the whole folder, since a leftover temporary file could have any name.
  for (const auto& entry : fs::directory_iterator(vault / ".quorvantis" / "projects")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"proj-a.yaml"});
  // A folder that does not exist and a relative path are both invalid vaults, a different answer
  // from an existing folder outside the scope.
  EXPECT_EQ(
      pmi::project_member_atomic_write_ledger(handle, (app.root / "missing").string(), "proj-a", "x").error(),
      "PROJECT_MEMBER_VAULT_INVALID");
  EXPECT_EQ(pmi::project_member_atomic_write_ledger(handle, "vault", "proj-a", "x").error(),
            "PROJECT_MEMBER_VAULT_INVALID");
}

// The scope check admits the vault; a linked `.quorvantis` or `projects` must not carry the write
// out of it.
TEST(AtomicWriteLedger, LinkedLedgerFoldersAreRefused) {
  test_support::TestApp app;
  auto& handle = app.application->handle();
  const fs::path outside = app.root / "outside";
  fs::create_directories(outside / "projects");
  for (const char* linked : {".quorvantis", ".quorvantis/projects"}) {
    SCOPED_TRACE(linked);
    // The lengths 11 and 20 give "vault-11" and "vault-20", one vault per case without a slash in
    // its name.
    const fs::path vault = app.root / (std::string("vault-") + std::to_string(std::strlen(linked)));
    fs::create_directories((vault / linked).parent_path());
    // Either target is laid out so that a write following the link would succeed and leave
    // proj-a.yaml in outside/projects, where the emptiness check would see it.
    fs::create_directory_symlink(std::string_view(linked) == ".quorvantis" ? outside : outside / "projects",
                                 vault / linked);
    app.fs_scope.allow_directory(fs::canonical(vault), true);
    EXPECT_EQ(pmi::project_member_atomic_write_ledger(handle, vault.string(), "proj-a", "x").error(),
              "PROJECT_MEMBER_LEDGER_WRITE_FAILED");
    EXPECT_TRUE(fs::is_empty(outside / "projects"));
  }
  const fs::path blocked = app.root / "blocked";
  // A regular file where the projects folder belongs fails with the same word as a link.
  write_file(blocked / ".quorvantis" / "projects", "a file");
  app.fs_scope.allow_directory(fs::canonical(blocked), true);
  EXPECT_EQ(pmi::project_member_atomic_write_ledger(handle, blocked.string(), "proj-a", "x").error(),
            "PROJECT_MEMBER_LEDGER_WRITE_FAILED");
}

}  // namespace
