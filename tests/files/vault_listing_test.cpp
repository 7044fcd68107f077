// Paged listing: order, filters, cursors bound to the walk they came from, and what stays out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "files/vault_capabilities.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::VaultListRequest;
using vault_capabilities::VaultListResponse;

// A vault in its own temporary folder, with one private folder in the filter. The member order
// matters: path is initialised from dir, so dir has to be declared first.
struct ListVault {
  TempDir dir;
  fs::path path = dir / "vault";
  sanctum::SanctumPathFilter filter;
  // The private folder is just named in the filter here and not created. Tests that need it on
  // disk write a file below it.
  ListVault() {
    fs::create_directories(path);
    filter = {path.string(), {(path / "Journal").string()}};
  }
  vault_capabilities::Outcome<VaultListResponse> list(const VaultListRequest& request) const {
    return vault_capabilities::list_vault(request, path.string(), filter);
  }
  // For requests that should succeed. The error text is streamed only when the expectation fails,
  // so error() is not read on a good outcome. On failure the test is marked failed but continues
  // with an empty response.
  VaultListResponse ok(const VaultListRequest& request) const {
    auto outcome = list(request);
    EXPECT_TRUE(outcome.ok()) << outcome.error().message;
    return outcome.ok() ? outcome.value() : VaultListResponse{};
  }
  // The counterpart for refusals. A success comes back as "ok", which lets a table mix accepted
  // and refused requests.
  std::string error(const VaultListRequest& request) const {
    auto outcome = list(request);
    return outcome.ok() ? "ok" : outcome.error().error_code + ": " + outcome.error().message;
  }
};

std::vector<std::string> paths_of(const VaultListResponse& response) {
  std::vector<std::string> out;
  for (const auto& entry : response.entries) out.push_back(entry.path);
  return out;
}

// Starts from a default request and applies the change, so each test shows just the fields it is
// about and the defaults are exercised everywhere else.
VaultListRequest with(std::function<void(VaultListRequest&)> change) {
  VaultListRequest request;
  change(request);
  return request;
}

// Entries are ordered by the bytes of the whole path. Upper case sorts before lower case, and
// after a shared "a" the order is space (0x20), dot (0x2E), slash (0x2F): hence "a b.md", "a.md",
// "a/deep". A walk that put a folder's children right after the folder would give another order.
TEST(ListVault, OrderDepthAndEntryFields) {
  ListVault v;
  write_file(v.path / "a b.md", "x");
  write_file(v.path / "a.md", "hello");
  write_file(v.path / "a" / "x.md", "x");
  write_file(v.path / "a" / "deep" / "y.md", "x");
  write_file(v.path / "README", "x");
  write_file(v.path / ".env", "x");
  // A trailing dot gives an extension that is present but empty, while README has none at all.
  // Both are checked below.
  write_file(v.path / "ends.", "x");

  EXPECT_EQ(paths_of(v.ok({})), (std::vector<std::string>{"README", "a", "a b.md", "a.md", "ends."}));
  // At depth 2 the folder a/deep is itself listed, but a/deep/y.md is a third level and stays out.
  EXPECT_EQ(paths_of(v.ok(with([](auto& r) { r.depth = 2; }))),
            (std::vector<std::string>{"README", "a", "a b.md", "a.md", "a/deep", "a/x.md", "ends."}));
  // Depth counts from the requested directory, while the paths remain relative to the vault root.
  // The directory itself is not among its entries.
  EXPECT_EQ(paths_of(v.ok(with([](auto& r) {
              r.directory = "a";
              r.depth = 5;
            }))),
            (std::vector<std::string>{"a/deep", "a/deep/y.md", "a/x.md"}));

  const VaultListResponse root = v.ok({});
  EXPECT_EQ(root.directory, ".");
  EXPECT_EQ(root.namespace_word, "master");
  EXPECT_EQ(root.egress_policy, "cloud_eligible");
  EXPECT_FALSE(root.has_more);
  EXPECT_EQ(root.next_cursor, std::nullopt);
  // Searching backwards from position 0 can match just at the start, so a result of 0 means that
  // the string has this prefix.
  EXPECT_EQ(root.snapshot_revision.rfind("tree:", 0), 0u);
  // The fixed indexes rely on the order asserted above: 0 README, 1 a, 2 "a b.md", 3 a.md, 4
  // "ends.".
  const auto& folder = root.entries[1];
  EXPECT_EQ(folder.kind, "folder");
  EXPECT_EQ(folder.extension, std::nullopt);
  EXPECT_EQ(folder.size_bytes, std::nullopt);
  const auto& file = root.entries[3];
  EXPECT_EQ(file.name, "a.md");
  EXPECT_EQ(file.kind, "file");
  EXPECT_EQ(file.extension, "md");
  EXPECT_EQ(file.size_bytes, 5u);
  EXPECT_EQ(root.entries[0].extension, std::nullopt);  // README
  EXPECT_EQ(root.entries[4].extension, "");            // "ends."
  ASSERT_TRUE(file.modified_at.has_value());
  // The sample date serves for its length alone: the time is written in UTC with exactly three
  // decimals.
  EXPECT_EQ(file.modified_at->size(), std::string("2026-01-01T00:00:00.000Z").size());
  EXPECT_EQ(file.modified_at->back(), 'Z');

  // The first element is the access time, which UTIME_OMIT leaves as it is, and the second is the
  // modification time. The nanoseconds are chosen to tell cutting from rounding: 987654321 is cut
  // to .987, while rounding would give .988.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (v.path / "a.md").c_str(), times, 0), 0);
  EXPECT_EQ(v.ok({}).entries[3].modified_at, "2023-11-14T22:13:20.987Z");
}

TEST(ListVault, PagesWithCursors) {
  ListVault v;
  for (int idx = 0; idx < 150; ++idx) {
    char name[16];
    // Zero padding makes the name order equal the numeric order, so the entry at offset 100 is
    // f100.md.
    std::snprintf(name, sizeof name, "f%03d.md", idx);
    write_file(v.path / "many" / name, "x");
  }
  // No limit is set, so this also pins the default page size: 100 of the 150 files.
  const auto first = v.ok(with([](auto& r) { r.directory = "many"; }));
  ASSERT_EQ(first.entries.size(), 100u);
  EXPECT_TRUE(first.has_more);
  ASSERT_TRUE(first.next_cursor.has_value());
  // The part after the last dot is the offset of the next entry, counted from 0 over the whole
  // filtered list.
  EXPECT_EQ(first.next_cursor->substr(first.next_cursor->rfind('.') + 1), "100");
  EXPECT_EQ(first.next_cursor->rfind("v1.", 0), 0u);

  const auto cursor = *first.next_cursor;
  const auto second = v.ok(with([&](auto& r) {
    r.directory = "many";
    r.cursor = cursor;
  }));
  EXPECT_EQ(second.entries.size(), 50u);
  EXPECT_FALSE(second.has_more);
  EXPECT_EQ(second.next_cursor, std::nullopt);
  EXPECT_EQ(second.entries.front().path, "many/f100.md");
  // Both pages carry the same revision, which shows a client that they describe the same state of
  // the folder.
  EXPECT_EQ(second.snapshot_revision, first.snapshot_revision);

  // The page size may change between pages; the request's other fields may not.
  EXPECT_EQ(v.ok(with([&](auto& r) {
               r.directory = "many";
               r.cursor = cursor;
               // 50 entries remain after offset 100, so the count of 7 comes from the new limit
               // and not from the end of the list.
               r.limit = 7;
             })).entries.size(),
            7u);
  const std::string stale = "InvalidRequest: Cursor is stale or belongs to another Vault listing.";
  EXPECT_EQ(v.error(with([&](auto& r) {
    r.directory = "many";
    r.cursor = cursor;
    // Every entry here is a file, so this filter would select the same list. The cursor is refused
    // all the same, because it is bound to the request fields and not to the result.
    r.include = "files";
  })),
            stale);

  // Keeps everything up to and including the last dot. The cases can then attach other offsets to
  // a binding that is valid, so that the offset is what gets judged.
  const std::string prefix = cursor.substr(0, cursor.rfind('.') + 1);
  struct Case {
    const char* name;
    std::string cursor;
    std::string expected;
  };
  // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit integer holds,
  // and it must be refused rather than wrap to 0. An offset equal to the 150 entries is accepted
  // as the end, while 151 lies beyond it.
  const Case cases[] = {
      {"three parts", "v1.x.y", stale},
      {"other version", "v2" + prefix.substr(2) + "100", stale},
      {"letters in offset", prefix + "12a", "InvalidRequest: Cursor is malformed."},
      {"empty offset", prefix, "InvalidRequest: Cursor is malformed."},
      {"overflowing offset", prefix + "18446744073709551616", "InvalidRequest: Cursor is malformed."},
      {"plus sign accepted", prefix + "+149", "ok"},
      {"offset at the end is an empty last page", prefix + "150", "ok"},
      {"offset past the end", prefix + "151", "InvalidRequest: Cursor offset is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v.error(with([&](auto& r) {
      r.directory = "many";
      r.cursor = c.cursor;
    })),
              c.expected);
  }
  EXPECT_TRUE(v.ok(with([&](auto& r) {
                 r.directory = "many";
                 r.cursor = prefix + "150";
               })).entries.empty());

  // Touching one walked file makes the old cursor stale.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  // The file changed lies on the first page, which the cursor has already passed. The second page
  // would look the same, yet the cursor is stale because it is bound to the state of the whole
  // walk.
  ASSERT_EQ(::utimensat(AT_FDCWD, (v.path / "many" / "f003.md").c_str(), times, 0), 0);
  EXPECT_EQ(v.error(with([&](auto& r) {
    r.directory = "many";
    r.cursor = cursor;
  })),
            stale);
}

// Extensions are compared without regard to case, on the request side ("MD") as well as on the
// file side ("b.Md").
TEST(ListVault, IncludeAndExtensionFilters) {
  ListVault v;
  write_file(v.path / "a.md", "x");
  write_file(v.path / "b.Md", "x");
  write_file(v.path / "c.txt", "x");
  write_file(v.path / "README", "x");
  // A folder whose name looks like a text file. It passes the md filter because extensions
  // restrict files and not folders.
  fs::create_directories(v.path / "sub.txt");
  const auto md = [](std::string include) {
    return with([&](auto& r) {
      r.extensions = {"MD"};
      r.include = include;
    });
  };
  EXPECT_EQ(paths_of(v.ok(md("both"))), (std::vector<std::string>{"a.md", "b.Md", "sub.txt"}));
  EXPECT_EQ(paths_of(v.ok(md("files"))), (std::vector<std::string>{"a.md", "b.Md"}));
  EXPECT_EQ(paths_of(v.ok(md("folders"))), (std::vector<std::string>{"sub.txt"}));
  // Filters do not enter the snapshot.
  EXPECT_EQ(v.ok(md("files")).snapshot_revision, v.ok({}).snapshot_revision);
}

// Several rows exist to fix the order of the checks or the edge of a range. The first sets both
// depth and limit to 0 and must be answered with the depth message, so depth is checked before
// limit.
TEST(ListVault, RequestRefusalsInOrder) {
  ListVault v;
  write_file(v.path / "file.md", "x");
  write_file(v.path / "Journal" / "day.md", "x");
  fs::create_directories(v.path / ".cache");
  std::vector<std::string> twenty_one(21, "md");
  // Replaces the equal values by e0 to e20. They have to differ, or the duplicate rule could be
  // the one to refuse them.
  for (std::size_t idx = 0; idx < twenty_one.size(); ++idx) twenty_one[idx] = "e" + std::to_string(idx);
  struct Case {
    const char* name;
    VaultListRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {"depth 0", with([](auto& r) {
         r.depth = 0;
         r.limit = 0;
       }),
       "InvalidRequest: List depth must be between 1 and 5."},
      {"depth 6", with([](auto& r) { r.depth = 6; }), "InvalidRequest: List depth must be between 1 and 5."},
      {"limit 0", with([](auto& r) { r.limit = 0; }), "InvalidRequest: List limit must be between 1 and 200."},
      {"limit 201", with([](auto& r) { r.limit = 201; }), "InvalidRequest: List limit must be between 1 and 200."},
      {"include", with([](auto& r) { r.include = "all"; }),
       "InvalidRequest: List include must be files, folders, or both."},
      {"sort", with([](auto& r) { r.sort = "path_desc"; }),
       "InvalidRequest: Only deterministic path_asc sorting is supported."},
      {"21 extensions", with([&](auto& r) { r.extensions = twenty_one; }),
       "InvalidRequest: At most 20 file extensions may be requested."},
      {"dotted extension", with([](auto& r) { r.extensions = {".md"}; }),
       "InvalidRequest: File extensions must be alphanumeric and omit the dot."},
      {"empty extension", with([](auto& r) { r.extensions = {""}; }),
       "InvalidRequest: File extensions must be alphanumeric and omit the dot."},
      {"17-letter extension", with([](auto& r) { r.extensions = {std::string(17, 'a')}; }),
       "InvalidRequest: File extensions must be alphanumeric and omit the dot."},
      {"duplicate after lower-casing", with([](auto& r) {
         // The two differ as written and become equal once lower-cased, so duplicates are looked
         // for after folding.
         r.extensions = {"md", "MD"};
       }),
       "InvalidRequest: Duplicate file extensions are not allowed."},
      {"bad directory", with([](auto& r) { r.directory = "a/"; }),
       "InvalidRequest: Path contains an invalid component."},
      {"hidden directory", with([](auto& r) { r.directory = ".cache"; }),
       "SovereignDataViolation: Hidden Vault paths are not exposed to this capability."},
      {"private directory", with([](auto& r) { r.directory = "Journal"; }),
       "SovereignDataViolation: Private Vault paths are not exposed to shared-model capabilities."},
      {"missing", with([](auto& r) { r.directory = "nope"; }), "InvalidRequest: Vault path was not found."},
      {"a file", with([](auto& r) { r.directory = "file.md"; }),
       "InvalidRequest: Requested Vault path is not a directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v.error(c.request), c.expected);
  }
  // Twenty distinct extensions are the largest accepted number, one below the refused row above.
  EXPECT_EQ(v.error(with([](auto& r) {
    r.extensions = std::vector<std::string>(20, "");
    for (int i = 0; i < 20; ++i) r.extensions[static_cast<std::size_t>(i)] = "x" + std::to_string(i);
  })),
            "ok");
}

TEST(ListVault, LeavesOutHiddenPrivateLinksAndSpecialFiles) {
  ListVault v;
  write_file(v.path / "notes" / "a.md", "x");
  // The listing taken before anything is added is the reference for both the paths and the
  // revision.
  const auto before = v.ok(with([](auto& r) { r.depth = 5; }));

  write_file(v.path / ".quorvantis" / "vault.json", "{}");
  write_file(v.path / ".cache", "x");
  write_file(v.path / "Journal" / "day.md", "private");
  // All added at the root: an addition inside notes/ would rightly change that folder's revision.
  fs::create_symlink(v.path / "notes" / "a.md", v.path / "link.md");
  fs::create_directory_symlink(v.path / "notes", v.path / "notes-link");
  // A named pipe is neither a regular file nor a folder, so it has no kind that the listing could
  // report.
  ASSERT_EQ(::mkfifo((v.path / "pipe").c_str(), 0600), 0);
  const auto after = v.ok(with([](auto& r) { r.depth = 5; }));
  EXPECT_EQ(paths_of(after), paths_of(before));
  // Being left out of the entries is not enough: a changed revision would reveal that something
  // hidden or private was added, and would make cursors stale for no visible reason.
  EXPECT_EQ(after.snapshot_revision, before.snapshot_revision);

  // A link met during the walk is passed over silently, but one named as the directory is refused
  // with a reason.
  EXPECT_EQ(v.error(with([](auto& r) { r.directory = "notes-link"; })),
            "InvalidRequest: Symbolic links are not available to AI Vault capabilities.");

  // A hidden name still has to be representable.
  write_file(v.path / ".bad\tname", "x");
  EXPECT_EQ(v.error({}), "InvalidRequest: Vault entry name cannot be represented by the AI path contract.");
}

// Each block has its own vault, because one unacceptable name makes the whole listing fail.
TEST(ListVault, NameRulesOfTheWalk) {
  {
    ListVault v;
    write_file(v.path / "caf\xC3\xA9.md", "composed");
    // An "e" followed by the combining accent U+0301, where the name above holds the single
    // character U+00E9. The bytes differ, so both can exist on disk, but they normalise to the
    // same name and one path would stand for two files.
    write_file(v.path / "cafe\xCC\x81.md", "decomposed");
    EXPECT_EQ(v.error({}), "InvalidRequest: Vault contains normalization-colliding entry names.");
  }
  {
    // Names that differ only in case are two entries on a case-sensitive file system.
    ListVault v;
    write_file(v.path / "Note.md", "x");
    write_file(v.path / "note.md", "x");
    EXPECT_EQ(paths_of(v.ok({})), (std::vector<std::string>{"Note.md", "note.md"}));
  }
  {
    ListVault v;
    write_file(v.path / "cafe\xCC\x81.md", "decomposed");
    const auto listed = v.ok({});
    ASSERT_EQ(listed.entries.size(), 1u);
    // The name is reported in composed form although the disk holds the decomposed one, so it can
    // differ in bytes from the real file name.
    EXPECT_EQ(listed.entries[0].name, "caf\xC3\xA9.md");
  }
  {
    ListVault v;
    // The byte 0xFF cannot occur in UTF-8, so the name has no text form to return.
    write_file(v.path / "bad\xFF.md", "x");
    EXPECT_EQ(v.error({}), "InvalidRequest: Vault entry name is not valid UTF-8.");
  }
  {
    ListVault v;
    // A backslash is an ordinary character in a POSIX file name, so such a file can exist and has
    // to be refused by the listing itself.
    write_file(v.path / "back\\slash.md", "x");
    EXPECT_EQ(v.error({}), "InvalidRequest: Vault entry name cannot be represented by the AI path contract.");
  }
}

TEST(ListVault, ScanLimitCountsBeforePaging) {
  ListVault v;
  for (int folder = 0; folder < 20; ++folder) {
    const fs::path dir = v.path / ("d" + std::to_string(folder));
    fs::create_directories(dir);
    for (int idx = 0; idx < 999; ++idx) write_file(dir / (std::to_string(idx) + ".md"), "");
  }
  // 20 folders + 19,980 files within depth 2: exactly at the bound.
  const auto depth_two = with([](auto& r) {
    r.depth = 2;
    r.limit = 1;
  });
  // A single entry is returned, but all 20000 were scanned for it. The page limit does not shorten
  // the walk.
  EXPECT_EQ(v.ok(depth_two).entries.size(), 1u);
  write_file(v.path / "one-more.md", "");
  EXPECT_EQ(v.error(depth_two), "InvalidRequest: Vault listing exceeds the bounded 20000-entry scan limit.");
  // At the default depth of 1 the walk meets 20 folders and one file, 21 entries, so the same
  // vault can still be listed.
  EXPECT_EQ(v.ok(with([](auto& r) { r.limit = 1; })).entries.size(), 1u);
}

}  // namespace
