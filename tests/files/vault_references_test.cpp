// Evidence inspection and the vault-wide Markdown name authority: the operations directly, then
// their commands through the real dispatcher (no private-folder roots needed for names, the
// answer records' key order, both request forms).
#include "files/vault_references.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command/services.hpp"
#include "common/json.hpp"
#include "files/command_fixture.hpp"
#include "files/outcome_text.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::VaultMarkdownNameRequest;
using vault_capabilities::VaultRefInspectRequest;

using files_test::outcome_text;

// Creates an empty file without the cost of a stream, for vaults of many entries.
void touch(const fs::path& path) {
  // O_CREAT comes without O_EXCL or O_TRUNC, so a name that already exists keeps its content. The
  // parent folder has to exist, since open creates no directories.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // In a void helper a failed ASSERT leaves only touch itself. The calling test goes on with the
  // failure recorded, so a loop of many touches can report many errors.
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

// Scratch vault with one private folder, Journal. `dir` has to stay declared before `path`,
// because the initializer of `path` reads it and members are built in declaration order.
struct RefVault {
  TempDir dir;
  fs::path path = dir / "vault";
  sanctum::SanctumPathFilter filter;
  RefVault() {
    fs::create_directories(path / "Journal");
    // The filter takes absolute strings, first the vault root and then the list of private roots,
    // while the requests in these tests name entries relative to the vault.
    filter = {path.string(), {(path / "Journal").string()}};
  }
  // Both flags default to true, so a bare call asks for revision and preview together. Tests pass
  // false to show that one half can be left out.
  vault_capabilities::Outcome<vault_capabilities::VaultRefInspectResponse> inspect(std::string rel,
                                                                                   bool revision = true,
                                                                                   bool preview = true) const {
    return vault_capabilities::inspect_vault_ref({std::move(rel), revision, preview}, path.string(), filter);
  }
  // No filter is passed on, because the name rule also counts private notes. The policy stands
  // before the excluded path here so that the latter can be defaulted; the request record has them
  // the other way round, hence the swapped order in the call.
  vault_capabilities::Outcome<vault_capabilities::VaultMarkdownNameResponse> name(
      std::string requested, std::string policy, std::optional<std::string> excluded = std::nullopt) const {
    return vault_capabilities::resolve_markdown_name(
        {std::move(requested), std::move(excluded), std::move(policy)}, path.string());
  }
  // Folds success and refusal into one string, such as "plan 2.MD (created_unique)" or
  // "InvalidRequest: ...", so that a table can hold both kinds of expectation in a single column.
  std::string resolved(std::string requested, std::string policy,
                       std::optional<std::string> excluded = std::nullopt) const {
    auto answer = name(std::move(requested), std::move(policy), std::move(excluded));
    if (!answer.ok()) return outcome_text(answer);
    return answer.value().resolved_name + " (" + answer.value().disposition + ")";
  }
};

// ---- Evidence inspection ----

TEST(InspectVaultRef, TextFilesAnswerPreviewAndRevisionOfTheSameBytes) {
  RefVault v;
  write_file(v.path / "notes" / "a.md", "# Title\nbody\n");
  // The upper-case extension must still count as Markdown; a case-sensitive match would leave this
  // file without a preview.
  write_file(v.path / "notes" / "Upper.MD", "upper");
  const auto both = v.inspect("notes/a.md").value();
  EXPECT_EQ(both.content, "# Title\nbody\n");
  // The expected value is computed from the literal bytes alone, so neither the path nor a
  // timestamp may enter the revision.
  EXPECT_EQ(both.revision, vault_capabilities::bytes_revision("# Title\nbody\n"));
  EXPECT_EQ(v.inspect("notes/Upper.MD").value().content, "upper");

  const auto preview_only = v.inspect("notes/a.md", false, true).value();
  EXPECT_EQ(preview_only.content, "# Title\nbody\n");
  // A part that was not asked for is absent, not an empty string, so a caller can tell it from the
  // preview of an empty file.
  EXPECT_EQ(preview_only.revision, std::nullopt);
  const auto revision_only = v.inspect("notes/a.md", true, false).value();
  EXPECT_EQ(revision_only.content, std::nullopt);
  EXPECT_EQ(revision_only.revision, both.revision);
}

TEST(InspectVaultRef, OtherFilesAnswerOnlyTheirRevision) {
  RefVault v;
  // The explicit length and the run of 100 NUL bytes make this binary data. A hash that stopped at
  // the first zero would miss the tail and fail the comparison below.
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0');
  write_file(v.path / "photo.png", image);
  // The bytes FF and FE cannot occur in UTF-8, so this file has a text extension but undecodable
  // content. It must lose its preview and keep its revision.
  write_file(v.path / "broken.md", "ok\xFF\xFE");
  // Readable text without an extension gets no preview either: a text extension and valid content
  // are both required.
  write_file(v.path / "noext", "plain");

  const auto photo = v.inspect("photo.png").value();
  EXPECT_EQ(photo.revision, vault_capabilities::bytes_revision(image));
  EXPECT_EQ(photo.content, std::nullopt);
  // Both flags off only proves the reference may be shown.
  const auto proof = v.inspect("photo.png", false, false).value();
  // The call still succeeds with both fields empty. That success is the whole answer, since a
  // refused path would have produced an error.
  EXPECT_EQ(proof.revision, std::nullopt);
  EXPECT_EQ(proof.content, std::nullopt);

  const auto broken = v.inspect("broken.md").value();
  EXPECT_EQ(broken.content, std::nullopt);
  EXPECT_EQ(broken.revision, vault_capabilities::bytes_revision("ok\xFF\xFE"));
  EXPECT_EQ(v.inspect("noext").value().content, std::nullopt);
}

TEST(InspectVaultRef, PreviewStopsAtOneMebibyteOnACharacterBoundary) {
  RefVault v;
  // 1 MiB - 1 ASCII bytes, then a 3-byte character straddling the bound, then more text.
  const std::string head(1024 * 1024 - 1, 'a');
  // The character takes bytes 1048576 to 1048578, so a plain cut at 1048576 would keep its first
  // byte and break the UTF-8. The preview has to step back to 1048575 bytes, which is exactly
  // `head`.
  const std::string text = head + "\xE2\x82\xAC" + std::string(1024 * 1024, 'b');
  write_file(v.path / "big.md", text);
  const auto answer = v.inspect("big.md").value();
  EXPECT_EQ(answer.content, head);
  // The revision covers the whole file of more than 2 MiB, not the shortened preview. Otherwise a
  // change past the first mebibyte would go unnoticed.
  EXPECT_EQ(answer.revision, vault_capabilities::bytes_revision(text));

  const std::string exact(1024 * 1024, 'c');
  // Here the cut falls between two ASCII characters, so the full 1048576 bytes stay and just the
  // "d" is dropped. This guards against stepping back when there is no need to.
  write_file(v.path / "exact.txt", exact + "d");
  EXPECT_EQ(v.inspect("exact.txt").value().content, exact);
}

TEST(InspectVaultRef, FilesAboveTheSourceBoundAreHashedNotPreviewed) {
  RefVault v;
  // One byte over 16 MiB, that is 16777217 bytes. Dropping the first character with substr(1)
  // below gives a file of exactly 16777216, so the two files sit on either side of the bound.
  const std::string text(16 * 1024 * 1024 + 1, 'x');
  write_file(v.path / "huge.txt", text);
  write_file(v.path / "limit.txt", text.substr(1));
  const auto huge = v.inspect("huge.txt").value();
  // Above the bound the preview is missing altogether rather than cut to 1 MiB, although the
  // content is plain ASCII.
  EXPECT_EQ(huge.content, std::nullopt);
  EXPECT_EQ(huge.revision, vault_capabilities::bytes_revision(text));
  // Exactly 16 MiB is still previewable (its first 1 MiB).
  EXPECT_EQ(v.inspect("limit.txt").value().content->size(), 1024u * 1024u);
}

TEST(InspectVaultRef, RefusalsInOrder) {
  RefVault v;
  write_file(v.path / "a.md", "x");
  // This note exists and Journal/missing.md does not, yet both must get the same refusal, so the
  // answer does not tell whether a private file is there.
  write_file(v.path / "Journal" / "day.md", "private");
  write_file(v.path / ".quorvantis" / "vault.json", "{}");
  fs::create_directories(v.path / "folder");
  // The target is an ordinary visible note in the same vault, so the refusal can come only from
  // the entry being a link.
  fs::create_symlink(v.path / "a.md", v.path / "link.md");
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  // Paths with two faults fix the order. Journal/.x.md is hidden and private and reports hidden;
  // Journal/missing.md is private and absent and reports private. A.md is not found although a.md
  // exists, so spelling has to match exactly.
  const Case cases[] = {
      {"empty", "", "InvalidRequest: Path must be a normalized Vault-relative POSIX path."},
      {"root", ".", "InvalidRequest: Path contains an invalid component."},
      {"climbs", "a/../a.md", "InvalidRequest: Path contains an invalid component."},
      {"hidden", ".quorvantis/vault.json",
       "InvalidRequest: Hidden Vault paths are not available to evidence inspection."},
      {"hidden inside private", "Journal/.x.md",
       "InvalidRequest: Hidden Vault paths are not available to evidence inspection."},
      {"private", "Journal/day.md", "SovereignDataViolation: Private Vault evidence is unavailable."},
      {"private before lookup", "Journal/missing.md",
       "SovereignDataViolation: Private Vault evidence is unavailable."},
      {"private root", "Journal", "SovereignDataViolation: Private Vault evidence is unavailable."},
      {"missing", "missing.md", "InvalidRequest: Vault path was not found."},
      {"case differs", "A.md", "InvalidRequest: Vault path was not found."},
      {"folder", "folder", "InvalidRequest: Requested Vault evidence is not a file."},
      {"link", "link.md", "InvalidRequest: Symbolic links are not available to AI Vault capabilities."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(v.inspect(c.path)), c.expected);
    // With both flags off no content is wanted, but each refusal must stay the same, because such
    // a call is used as proof that a reference may be shown.
    EXPECT_EQ(outcome_text(v.inspect(c.path, false, false)), c.expected);
  }
  // This root was not created. The fault lies with the vault and not the request, so the kind is
  // AdapterError, even though "a.md" exists in the vault next to it.
  EXPECT_EQ(outcome_text(vault_capabilities::inspect_vault_ref({"a.md"}, (v.dir / "gone").string(), v.filter)),
            "AdapterError: The active Vault is unavailable.");
}

// ---- Markdown name authority ----

TEST(ResolveMarkdownName, NamesAreUniqueAcrossTheWholeVault) {
  RefVault v;
  write_file(v.path / "Notes" / "Plan.md", "x");
  write_file(v.path / "Journal" / "Diary.md", "x");                // private notes block their names
  write_file(v.path / "QUORVANTIS" / "history" / "Chat.md", "x");  // so do system-managed ones
  write_file(v.path / ".trash" / "Old.md", "x");                   // hidden folders do not
  write_file(v.path / "Notes" / ".Draft.md", "x");                 // nor hidden files
  write_file(v.path / "Cafe\xCC\x81.md", "x");                     // decomposed on disk
  write_file(v.path / "\xC3\x84RGER.md", "x");                     // full lower-case mapping
  write_file(v.path / "Readme.txt", "x");
  // The link's own name must stay free, while its target goes on blocking "Plan.md" through the
  // real entry in Notes.
  fs::create_symlink(v.path / "Notes" / "Plan.md", v.path / "Linked.md");  // links are skipped

  struct Case {
    const char* name;
    std::string requested;
    std::string policy;
    std::string expected;
  };
  const std::string taken =
      "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault.";
  // The normalisation row composes e plus combining accent on disk into the single character
  // requested. The Unicode row needs Ä folded to ä, which ASCII-only lower-casing would miss. In
  // the numbered row the number goes before the extension, and "MD" keeps its case.
  const Case cases[] = {
      {"free", "Fresh.md", "fail", "Fresh.md (available)"},
      {"taken in another folder", "plan.MD", "fail", taken},
      {"numbered keeps the requested spelling", "plan.MD", "create_unique", "plan 2.MD (created_unique)"},
      {"private", "diary.md", "fail", taken},
      {"system-managed", "chat.md", "fail", taken},
      {"hidden folder", "old.md", "fail", "old.md (available)"},
      {"hidden file", "draft.md", "fail", "draft.md (available)"},
      {"normalisation", "caf\xC3\xA9.md", "fail", taken},
      {"unicode case", "\xC3\xA4rger.md", "fail", taken},
      {"other extension", "readme.md", "fail", "readme.md (available)"},
      {"link", "linked.md", "fail", "linked.md (available)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v.resolved(c.requested, c.policy), c.expected);
  }
  const auto answer = v.name("plan.MD", "create_unique").value();
  // The request is echoed as typed, not in the folded form used for comparing, so a caller can
  // match the answer to what the user entered.
  EXPECT_EQ(answer.requested_name, "plan.MD");
  EXPECT_FALSE(fs::exists(v.path / "plan 2.MD"));  // nothing is created or reserved
}

TEST(ResolveMarkdownName, NumberedCandidatesUpToTheLastOne) {
  RefVault v;
  write_file(v.path / "Plan.md", "x");
  // Number 2 is taken in one folder and number 3 in another with different letter case. The search
  // must apply the same vault-wide, case-blind rule to each numbered name, which makes 4 the first
  // free one.
  write_file(v.path / "a" / "Plan 2.md", "x");
  write_file(v.path / "b" / "plan 3.md", "x");
  EXPECT_EQ(v.resolved("Plan.md", "create_unique"), "Plan 4.md (created_unique)");

  // Every one of the 10000 candidates taken but the last, then that one too.
  for (int number = 4; number <= 9999; ++number) touch(v.path / ("Plan " + std::to_string(number) + ".md"));
  // The unnumbered name and the numbers 2 to 10000 make 10000 candidates. With 2 and 3 taken from
  // before and 4 to 9999 just added, a single one is left.
  EXPECT_EQ(v.resolved("Plan.md", "create_unique"), "Plan 10000.md (created_unique)");
  touch(v.path / "Plan 10000.md");
  // Running out is an AdapterError rather than an InvalidRequest, as the request itself was well
  // formed.
  EXPECT_EQ(v.resolved("Plan.md", "create_unique"),
            "AdapterError: No unique Vault-global Markdown name was available.");
}

TEST(ResolveMarkdownName, TheExcludedEntryDoesNotBlock) {
  RefVault v;
  write_file(v.path / "Notes" / "Plan.md", "x");
  write_file(v.path / "Archive" / "inner" / "Old.md", "x");
  write_file(v.path / "Other" / "Old.md", "x");
  // This is the case of a note changing just the letter case of its own name: without the
  // exclusion its present entry would block the new spelling.
  EXPECT_EQ(v.resolved("PLAN.md", "fail", "Notes/Plan.md"), "PLAN.md (available)");
  EXPECT_EQ(v.resolved("PLAN.md", "fail", "Notes"), "PLAN.md (available)");  // a folder with its contents
  // Excluding Archive removes Archive/inner/Old.md at any depth below it, but Other/Old.md lies
  // outside and still blocks the name.
  EXPECT_EQ(v.resolved("old.md", "fail", "Archive"),
            "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault.");
  // An excluded path has to exist; a mistyped one is refused rather than ignored. The next check
  // shows that "." cannot be used to exclude the whole vault.
  EXPECT_EQ(v.resolved("PLAN.md", "fail", "Notes/Missing.md"), "InvalidRequest: Vault path was not found.");
  EXPECT_EQ(v.resolved("PLAN.md", "fail", "."), "InvalidRequest: Path contains an invalid component.");
  EXPECT_EQ(v.resolved("PLAN.md", "fail", "/Notes/Plan.md"),
            "InvalidRequest: Path must be a normalized Vault-relative POSIX path.");
}

TEST(ResolveMarkdownName, RequestsAreRefusedBeforeTheVaultIsWalked) {
  RefVault v;
  // A name that is not UTF-8 fails every walk, so any answer other than that one came first.
  write_file(v.path / "bad\xFF.md", "x");
  struct Case {
    const char* name;
    std::string requested;
    std::string policy;
    std::string expected;
  };
  // Each row but the last must answer before the walk meets the bad entry. The blank row and
  // "plan.md " lack an .md ending too but report the component fault, so that check precedes the
  // extension check. "Plan" with policy "overwrite" shows the name is judged before the policy.
  const Case cases[] = {
      {"no extension", "Plan", "fail",
       "InvalidRequest: The shared Markdown name authority accepts .md documents only."},
      {"other extension", "plan.markdown", "fail",
       "InvalidRequest: The shared Markdown name authority accepts .md documents only."},
      {"slash", "a/b.md", "fail", "InvalidRequest: Name is not a portable single path component."},
      {"leading dot", ".hidden.md", "fail", "InvalidRequest: Name is not a portable single path component."},
      {"trailing space", "plan.md ", "fail", "InvalidRequest: Name is not a portable single path component."},
      {"blank", "\xE3\x80\x80", "fail", "InvalidRequest: Name is not a portable single path component."},
      {"decomposed", "Cafe\xCC\x81.md", "fail", "InvalidRequest: Name must use Unicode NFC normalization."},
      {"device name", "con.md", "fail", "InvalidRequest: Name is reserved by a supported platform."},
      {"name before policy", "Plan", "overwrite",
       "InvalidRequest: The shared Markdown name authority accepts .md documents only."},
      {"policy", "plan.md", "Fail", "InvalidRequest: Markdown conflict_policy must be fail or create_unique."},
      {"the walk itself", "plan.md", "fail", "InvalidRequest: Vault entry name is not valid UTF-8."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v.resolved(c.requested, c.policy), c.expected);
  }
  EXPECT_EQ(outcome_text(vault_capabilities::resolve_markdown_name({"plan.md", std::nullopt, "fail"},
                                                                   (v.dir / "gone").string())),
            "AdapterError: The active Vault is unavailable.");
}

TEST(ResolveMarkdownName, TheWalkIsBoundedByVisibleEntries) {
  RefVault v;  // holds the visible folder "Journal"
  fs::create_directories(v.path / "many");
  // 99998 files plus the folders "many" and "Journal" make 100000 visible entries, so folders
  // count as well. The files have no .md ending, which shows that the bound covers entries and not
  // just notes.
  for (int idx = 0; idx < 99998; ++idx) touch(v.path / "many" / std::to_string(idx));
  fs::create_directories(v.path / ".hidden");
  touch(v.path / ".hidden" / "not-counted.md");
  EXPECT_EQ(v.resolved("plan.md", "fail"), "plan.md (available)");  // exactly 100000 visible entries
  // This brings the count to 100001. The limit refuses the request outright, since a partial walk
  // could call a taken name free.
  touch(v.path / "one-more");
  EXPECT_EQ(v.resolved("plan.md", "fail"),
            "InvalidRequest: Vault Markdown namespace exceeds the bounded 100000-entry limit.");
}

TEST(ResolveMarkdownName, DeepVaultsNeedNoDescriptorPerLevel) {
  RefVault v;
  fs::path deep = v.path;
  for (int level = 0; level < 150; ++level) deep /= "d";
  write_file(deep / "Bottom.md", "x");
  rlimit saved{};
  // The descriptor limit belongs to the whole process, so it is saved here and put back below;
  // tests that run later in the same process would otherwise inherit it.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
  // one again without privileges.
  tight.rlim_cur = 64;  // far fewer descriptors than levels
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The answer is kept as a string and checked after the limit is back, so that a failing
  // expectation does not itself run short of descriptors. The number 2 proves that the walk
  // reached the note at the bottom.
  const std::string answer = v.resolved("bottom.md", "create_unique");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(answer, "bottom 2.md (created_unique)");
}

// ---- Commands ----

using files_test::CommandVault;
using files_test::error_record;
using files_test::keys_of;

// load_roots is deliberately absent from this test: the name command has to answer while the
// private-folder registry is still unready, unlike inspection.
TEST(ReferenceCommands, MarkdownNamesNeedNoPrivateFolderRoots) {
  CommandVault v;
  write_file(v.path / "Notes" / "Plan.md", "x");
  const auto [ok, answer] =
      v.call("vault_resolve_markdown_name_for_ui",
             v.args(R"({"requested_name":"plan.md","excluded_path":null,"conflict_policy":"create_unique"})"));
  ASSERT_TRUE(ok) << answer;
  // Whole-value comparison might not reveal a changed key order, so the order of the record is
  // checked on its own.
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"requested_name", "resolved_name", "disposition"}));
  EXPECT_EQ(answer["requested_name"], Value("plan.md"));
  EXPECT_EQ(answer["resolved_name"], Value("plan 2.md"));
  EXPECT_EQ(answer["disposition"], Value("created_unique"));
  // Without `excluded_path`, and positionally.
  EXPECT_EQ(v.call("vault_resolve_markdown_name_for_ui",
                   v.args(R"({"requested_name":"plan.md","conflict_policy":"create_unique"})")),
            std::make_pair(true, answer));
  // The positional form follows the order requested name, excluded path, policy. Excluding the
  // note itself turns the taken name into an available one.
  EXPECT_EQ(v.call("vault_resolve_markdown_name_for_ui", v.args(R"(["PLAN.md","Notes/Plan.md","fail"])")).second,
            Value::parse(R"({"requested_name":"PLAN.md","resolved_name":"PLAN.md","disposition":"available"})"));
  EXPECT_EQ(v.call("vault_resolve_markdown_name_for_ui",
                   v.args(R"({"requested_name":"plan.md","conflict_policy":"fail"})")),
            std::make_pair(
                false, error_record("InvalidRequest",
                                    "A Markdown document with this name already exists elsewhere in the Vault.")));
}

TEST(ReferenceCommands, InspectionNeedsTheRootsOfThisVault) {
  CommandVault v;
  write_file(v.path / "a.md", "hello\n");
  // The note is not private, but without loaded roots that cannot be decided, so the command
  // refuses instead of guessing.
  EXPECT_EQ(v.call("vault_ref_inspect_for_ui", v.args(R"({"path":"a.md"})")),
            std::make_pair(false, error_record("SovereignDataViolation",
                                               "Private-folder registry is not ready for the active Vault.")));
  v.load_roots();
  const auto [ok, answer] = v.call("vault_ref_inspect_for_ui", v.args(R"({"path":"a.md"})"));
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"revision", "content"}));
  EXPECT_EQ(answer["content"], Value("hello\n"));
  EXPECT_EQ(answer["revision"], Value(vault_capabilities::bytes_revision("hello\n")));
  // Parts that were not requested stay in the record as null, so both keys are present whichever
  // flags are sent.
  EXPECT_EQ(v.call("vault_ref_inspect_for_ui", v.args(R"(["a.md", false, false])")).second,
            Value::parse(R"({"revision":null,"content":null})"));
  EXPECT_EQ(v.call("vault_ref_inspect_for_ui", v.args(R"({"path":"missing.md","include_preview":false})")),
            std::make_pair(false, error_record("InvalidRequest", "Vault path was not found.")));
}

TEST(ReferenceCommands, UndecodableRequestsAreArgumentErrors) {
  CommandVault v;
  // Roots are loaded first so that an unready registry cannot be the reason for any refusal below.
  v.load_roots();
  struct Case {
    const char* name;
    const char* command;
    std::string request;
    std::string reason;
  };
  const char* const inspect = "vault_ref_inspect_for_ui";
  const char* const names = "vault_resolve_markdown_name_for_ui";
  // A null flag is an error although the flag may be left out, whereas a null `excluded_path` is
  // accepted in the test above. Arrays have no optional places: even values that may be omitted by
  // key must be given, so one or two values are too few.
  const Case cases[] = {
      {"null flag", inspect, R"({"path":"a.md","include_preview":null})",
       "field `include_preview`: invalid type: null, expected a boolean"},
      {"flag as text", inspect, R"({"path":"a.md","include_revision":"yes"})",
       "field `include_revision`: invalid type: string \"yes\", expected a boolean"},
      {"missing path", inspect, R"({"include_preview":true})", "missing field `path`"},
      {"unlisted key", inspect, R"({"path":"a.md","max_bytes":1})", "unknown field `max_bytes`"},
      {"short array", inspect, R"(["a.md"])", "invalid length 1, expected an array of 3 values"},
      {"missing policy", names, R"({"requested_name":"a.md"})", "missing field `conflict_policy`"},
      {"repeated key", names, R"({"requested_name":"a.md","requested_name":"b.md","conflict_policy":"fail"})",
       "duplicate field `requested_name`"},
      {"excluded path as number", names, R"({"requested_name":"a.md","excluded_path":1,"conflict_policy":"fail"})",
       "field `excluded_path`: invalid type: integer `1`, expected a string"},
      {"two values", names, R"(["a.md","fail"])", "invalid length 2, expected an array of 3 values"},
      {"not a record", names, R"("a.md")", "invalid type: string \"a.md\", expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoding failures answer with a plain string naming the command, not with the
    // kind-and-message record that refusals by the operation use.
    EXPECT_EQ(v.call(c.command, v.args(c.request)),
              std::make_pair(false, Value("invalid args `request` for command `" + std::string(c.command) +
                                          "`: " + c.reason)));
  }
}

TEST(ReferenceCommands, ExtendScopeForPathDoesNothing) {
  CommandVault v;
  EXPECT_EQ(v.call("extend_scope_for_path", R"({"path":"/anywhere"})"), std::make_pair(true, Value(nullptr)));
  // Success alone would not show that nothing happened, so the scope is inspected too: the path
  // sent must not have been added.
  EXPECT_TRUE(v.app.fs_scope.allowed().empty());
  // Although the command has no effect, its argument is still required. It sits at the top level
  // of the payload, so the message names `path` and not `request`.
  EXPECT_EQ(v.call("extend_scope_for_path", "{}"),
            std::make_pair(false, Value("invalid args `path` for command `extend_scope_for_path`: command "
                                        "extend_scope_for_path missing required key path")));
}

}  // namespace
