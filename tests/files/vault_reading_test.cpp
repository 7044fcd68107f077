// Reading a window of lines: bounds, line handling, refusals in their order, and the revision.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/vault_capabilities.hpp"
#include "files/vault_paths.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::VaultCapabilityError;
using vault_capabilities::VaultReadRequest;

// The shared vault has one private folder, Journal. The initializer of path uses dir, so dir must
// stay declared above it.
struct ReadVault {
  TempDir dir;
  fs::path path = dir / "vault";
  sanctum::SanctumPathFilter filter;
  ReadVault() {
    fs::create_directories(path / "Journal");
    filter = {path.string(), {(path / "Journal").string()}};
  }
  vault_capabilities::Outcome<vault_capabilities::VaultReadResponse> read(VaultReadRequest request) const {
    return vault_capabilities::read_vault_text(request, path.string(), filter);
  }
  // Joins the error code and the message, so the refusal table checks the kind of error together
  // with its wording.
  std::string error(VaultReadRequest request) const {
    auto outcome = read(std::move(request));
    if (outcome.ok()) return "ok";
    return outcome.error().error_code + ": " + outcome.error().message;
  }
};

std::string numbered_lines(int count) {
  std::string text;
  // Every line, the last included, ends in a line feed, so the count given is exactly the number
  // of lines in the file.
  for (int idx = 1; idx <= count; ++idx) text += "line " + std::to_string(idx) + "\n";
  return text;
}

TEST(ReadVaultText, WindowsOfLines) {
  ReadVault v;
  write_file(v.path / "empty.md", "");
  write_file(v.path / "long.md", numbered_lines(1000));
  write_file(v.path / "short.txt", "a\nb\nc");
  write_file(v.path / "crlf.md", "one\r\ntwo\r\n");
  // Each line is six bytes with its line feed. A bound of 10 therefore holds one line and 12 holds
  // both, which the two byte-bound cases rely on.
  write_file(v.path / "six.md", "12345\n12345\n");

  // The expected line_start is not listed, since the loop derives it from the request. An empty
  // window reports line_end 0 and no next_line, and is not marked truncated.
  struct Case {
    const char* name;
    VaultReadRequest request;
    std::string content;
    std::uint64_t line_end;
    std::optional<std::uint64_t> next_line;
    bool truncated;
  };
  std::string first_400;
  std::string second_400;
  for (int idx = 1; idx <= 400; ++idx) first_400 += "line " + std::to_string(idx) + "\n";
  for (int idx = 401; idx <= 800; ++idx) second_400 += "line " + std::to_string(idx) + "\n";
  const Case cases[] = {
      {"empty file", {"empty.md", {}, {}, {}}, "", 0, std::nullopt, false},
      {"defaults stop at 400 lines", {"long.md", {}, {}, {}}, first_400, 400, 401, true},
      {"continues from next_line", {"long.md", 401, {}, {}}, second_400, 800, 801, true},
      {"last line without a line feed", {"short.txt", {}, {}, {}}, "a\nb\nc", 3, std::nullopt, false},
      {"past the end is empty", {"short.txt", 5, {}, {}}, "", 0, std::nullopt, false},
      {"just past the end is empty", {"short.txt", 4, {}, {}}, "", 0, std::nullopt, false},
      {"max_lines", {"short.txt", 2, 1, {}}, "b\n", 2, 3, true},
      {"carriage returns kept", {"crlf.md", {}, {}, {}}, "one\r\ntwo\r\n", 2, std::nullopt, false},
      {"byte bound never cuts a line", {"six.md", {}, {}, 10}, "12345\n", 1, 2, true},
      {"byte bound exactly fits", {"six.md", {}, {}, 12}, "12345\n12345\n", 2, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = v.read(c.request);
    // This has to be an ASSERT: the checks below need a response, and a failed read has none.
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    const auto& r = outcome.value();
    EXPECT_EQ(r.content, c.content);
    EXPECT_EQ(r.line_start, c.request.line_start.value_or(1));
    EXPECT_EQ(r.line_end, c.line_end);
    EXPECT_EQ(r.next_line, c.next_line);
    EXPECT_EQ(r.truncated, c.truncated);
    // The count is in bytes and includes line endings, so the carriage-return case returns 10.
    EXPECT_EQ(r.returned_bytes, c.content.size());
    EXPECT_EQ(r.namespace_word, "master");
    EXPECT_EQ(r.egress_policy, "cloud_eligible");
  }
}

TEST(ReadVaultText, RevisionAndSizeDescribeTheWholeFile) {
  ReadVault v;
  const std::string text = numbered_lines(1000);
  write_file(v.path / "notes" / "Notes.MD", text);
  auto r = v.read({"notes/Notes.MD", 2, 1, {}}).value();
  EXPECT_EQ(r.path, "notes/Notes.MD");
  EXPECT_EQ(r.total_bytes, text.size());
  EXPECT_EQ(r.content_sha256, vault_capabilities::bytes_revision(text));
  EXPECT_EQ(r.content_sha256, vault_capabilities::file_revision(v.path / "notes" / "Notes.MD").value());
  // A window past the end is empty but still carries the revision of the whole file.
  EXPECT_EQ(v.read({"notes/Notes.MD", 5000, {}, {}}).value().content_sha256, r.content_sha256);
}

// Many requests break one rule while others hold, so every file is set up to get past the earlier
// checks. Some break several, which fixes the order in which refusals are reported.
TEST(ReadVaultText, RefusalsInOrder) {
  ReadVault v;
  write_file(v.path / "a.md", "hello\n");
  write_file(v.path / "photo.png", "\x89PNG");
  write_file(v.path / "README", "x");
  write_file(v.path / "notes.markdown", "x");
  write_file(v.path / "bad.txt", "ok\xFF\n");
  write_file(v.path / "Journal" / "day.md", "private");
  write_file(v.path / ".hidden" / "a.md", "x");
  // The folder's name ends in .md so that it passes the extension check and reaches the test for
  // being a file.
  fs::create_directories(v.path / "folder.md");
  fs::create_symlink(v.path / "a.md", v.path / "link.md");
  {
    // Sparse: the size bound is met without writing 17 MiB.
    fs::path big = v.path / "big.json";
    // resize_file works only on an existing file, hence the empty write first. Growing it to
    // 17825792 bytes exceeds the limit of 16777216, and .json is an extension the reader accepts.
    write_file(big, "");
    fs::resize_file(big, 17u * 1024 * 1024);
  }

  struct Case {
    const char* name;
    VaultReadRequest request;
    std::string expected;
  };
  // Journal/day.png is never created and has an unsupported extension, yet the answer is the
  // private refusal, so the caller learns nothing else about it. Likewise missing.md with two zero
  // bounds reports line_start, ahead of max_lines and of the missing file. In the last case
  // "hello\n" is 6 bytes against a bound of 5, which is refused because a line is never cut.
  const Case cases[] = {
      {"root", {".", {}, {}, {}}, "InvalidRequest: Path contains an invalid component."},
      {"absolute", {"/a.md", {}, {}, {}}, "InvalidRequest: Path must be a normalized Vault-relative POSIX path."},
      {"hidden",
       {".hidden/a.md", {}, {}, {}},
       "SovereignDataViolation: Hidden Vault paths are not exposed to this capability."},
      {"private",
       {"Journal/day.md", {}, {}, {}},
       "SovereignDataViolation: Private Vault paths are not exposed to shared-model capabilities."},
      {"private before extension",
       {"Journal/day.png", {}, {}, {}},
       "SovereignDataViolation: Private Vault paths are not exposed to shared-model capabilities."},
      {"no extension", {"README", {}, {}, {}}, "InvalidRequest: Vault read requires a text file extension."},
      {"unsupported extension",
       {"notes.markdown", {}, {}, {}},
       "InvalidRequest: Vault read supports bounded UTF-8 text files only."},
      {"binary refused before reading",
       {"photo.png", {}, {}, {}},
       "InvalidRequest: Vault read supports bounded UTF-8 text files only."},
      {"missing file with bad bounds: bounds first",
       {"missing.md", 0, 0, {}},
       "InvalidRequest: line_start must be at least 1."},
      {"line_start 0", {"a.md", 0, {}, {}}, "InvalidRequest: line_start must be at least 1."},
      {"max_lines 0", {"a.md", {}, 0, {}}, "InvalidRequest: max_lines must be between 1 and 2000."},
      {"max_lines 2001", {"a.md", {}, 2001, {}}, "InvalidRequest: max_lines must be between 1 and 2000."},
      {"max_bytes 0", {"a.md", {}, {}, 0}, "InvalidRequest: max_bytes must be between 1 and 1048576."},
      {"max_bytes above 1 MiB",
       {"a.md", {}, {}, 1048577},
       "InvalidRequest: max_bytes must be between 1 and 1048576."},
      {"missing", {"missing.md", {}, {}, {}}, "InvalidRequest: Vault path was not found."},
      {"folder", {"folder.md", {}, {}, {}}, "InvalidRequest: Requested Vault path is not a file."},
      {"symbolic link",
       {"link.md", {}, {}, {}},
       "InvalidRequest: Symbolic links are not available to AI Vault capabilities."},
      {"too large",
       {"big.json", {}, {}, {}},
       "InvalidRequest: Vault text file exceeds the supported 16 MiB source limit."},
      {"invalid UTF-8", {"bad.txt", {}, {}, {}}, "InvalidRequest: Vault file is not valid UTF-8 text."},
      {"first line over max_bytes",
       {"a.md", {}, {}, 5},
       "InvalidRequest: The requested first line exceeds max_bytes; choose a larger bound."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v.error(c.request), c.expected);
  }
  // The upper limits themselves are allowed; the table refuses the values one above them.
  EXPECT_EQ(v.error({"a.md", 1, 2000, 1048576}), "ok");
  // Calls the reader directly because the fixture's own read passes the existing vault as the
  // root.
  EXPECT_EQ(vault_capabilities::read_vault_text({"a.md", {}, {}, {}}, (v.dir / "gone").string(), v.filter).error(),
            VaultCapabilityError::adapter("The active Vault is unavailable."));
}

}  // namespace
