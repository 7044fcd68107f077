// The vault file commands through the real dispatcher: the private-folder precondition, request
// decoding in both forms, and the exact answer and error records.
#include "files/commands.hpp"

#include <gtest/gtest.h>

#include "command/services.hpp"
#include "common/json.hpp"
#include "files/command_fixture.hpp"
#include "support/test_app.hpp"
#include "vault/sanctum.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::write_file;

using files_test::error_record;
using files_test::keys_of;
using Vault = files_test::CommandVault;

// This text is expected in two situations below: no roots loaded at all, and roots loaded for a
// different folder. Both must answer with the same record, so a caller cannot tell them apart by
// the wording.
const char* const not_ready = "Private-folder registry is not ready for the active Vault.";

TEST(VaultFileCommands, RefusedUntilRootsOfThisVaultAreLoaded) {
  Vault v;
  write_file(v.path / "a.md", "hello\n");
  const Value refused = error_record("SovereignDataViolation", not_ready);
  EXPECT_EQ(v.error("vault_read_for_ai", v.args(R"({"path":"a.md"})")), refused);
  EXPECT_EQ(v.error("vault_list_for_ai", v.args("{}")), refused);

  // `load_roots` registers `v.path` alone, so a second folder in the same application still counts
  // as not loaded. `Other` and its note really exist, which rules out a missing path as the cause
  // of the refusal. The last read shows that the refused calls left the first vault's loaded roots
  // in force.
  const fs::path other = v.app.paths.home / "Vaults" / "Other";
  fs::create_directories(other);
  write_file(other / "a.md", "other\n");
  v.load_roots();
  EXPECT_EQ(v.error("vault_read_for_ai", v.args(R"({"path":"a.md"})", other)), refused);
  EXPECT_EQ(v.error("vault_list_for_ai", v.args("{}", other)), refused);
  EXPECT_EQ(v.ok("vault_read_for_ai", v.args(R"({"path":"a.md"})"))["content"], Value("hello\n"));
}

TEST(VaultFileCommands, ReadAnswerRecord) {
  Vault v;
  write_file(v.path / "notes" / "a.md", "one\ntwo\nthree\n");
  v.load_roots();
  const Value answer = v.ok("vault_read_for_ai", v.args(R"({"path":"notes/a.md","max_lines":2})"));
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"path", "content", "line_start", "line_end", "next_line",
                                                       "truncated", "returned_bytes", "total_bytes",
                                                       "content_sha256", "namespace", "egress_policy"}));
  EXPECT_EQ(answer["content"], Value("one\ntwo\n"));
  EXPECT_EQ(answer["line_start"], Value(1));
  EXPECT_EQ(answer["line_end"], Value(2));
  EXPECT_EQ(answer["next_line"], Value(3));
  EXPECT_EQ(answer["truncated"], Value(true));
  EXPECT_EQ(answer["returned_bytes"], Value(8));
  EXPECT_EQ(answer["total_bytes"], Value(14));
  EXPECT_EQ(answer["namespace"], Value("master"));
  EXPECT_EQ(answer["egress_policy"], Value("cloud_eligible"));
  // The positional form, nulls taking the defaults.
  const Value positional = v.ok("vault_read_for_ai", v.args(R"(["notes/a.md", null, 2, null])"));
  // The whole record must be equal, so the 2 in third place has to act exactly as `max_lines` did
  // in the object form.
  EXPECT_EQ(positional, answer);

  const Value whole = v.ok("vault_read_for_ai", v.args(R"({"path":"notes/a.md"})"));
  EXPECT_EQ(whole["next_line"], Value(nullptr));
  // The first answer returned 8 of the 14 bytes and this one all of them, yet the hashes agree:
  // the hash covers the file, not the returned slice.
  EXPECT_EQ(whole["content_sha256"], answer["content_sha256"]);
}

TEST(VaultFileCommands, ListAnswerRecord) {
  Vault v;
  write_file(v.path / "a.md", "x");
  fs::create_directories(v.path / "folder");
  // The root is registered as an absolute path before the folder exists. The private note is
  // written afterwards, and the listing must still leave `Journal` out.
  v.load_roots({(v.path / "Journal").string()});
  write_file(v.path / "Journal" / "day.md", "private");
  const Value answer = v.ok("vault_list_for_ai", v.args("{}"));
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"directory", "entries", "snapshot_revision", "next_cursor",
                                                       "has_more", "namespace", "egress_policy"}));
  EXPECT_EQ(answer["directory"], Value("."));
  EXPECT_EQ(answer["next_cursor"], Value(nullptr));
  // An assertion rather than an expectation, because entry 1 is read next. `Journal` is missing
  // from the count, and ascending path order puts `a.md` at 0 and `folder` at 1.
  ASSERT_EQ(answer["entries"].size(), 2u);
  const Value& folder = answer["entries"][1];
  EXPECT_EQ(keys_of(folder), (std::vector<std::string>{"path", "name", "kind", "entry_revision", "extension",
                                                       "size_bytes", "modified_at"}));
  EXPECT_EQ(folder["kind"], Value("folder"));
  EXPECT_EQ(folder["extension"], Value(nullptr));
  EXPECT_EQ(folder["size_bytes"], Value(nullptr));
  EXPECT_EQ(answer["entries"][0]["size_bytes"], Value(1));

  // Here all seven values are spelled out, and the answer must equal that of the empty object, so
  // these are the defaults. Equality also covers `snapshot_revision`: listing an unchanged folder
  // twice gives the same revision.
  const Value positional = v.ok("vault_list_for_ai", v.args(R"([".", 1, "both", [], "path_asc", 100, null])"));
  EXPECT_EQ(positional, answer);
  EXPECT_EQ(
      v.error("vault_list_for_ai", v.args(R"({"directory":"Journal"})")),
      error_record("SovereignDataViolation", "Private Vault paths are not exposed to shared-model capabilities."));
}

TEST(VaultFileCommands, UndecodableRequestsAreArgumentErrors) {
  Vault v;
  write_file(v.path / "a.md", "x");
  v.load_roots();
  struct Case {
    const char* name;
    const char* command;
    std::string request;
    std::string reason;
  };
  // An array must carry the full number of values, 4 for a read and 7 for a list; optional ones
  // are given as null, not left off. The depth 256 is one more than a u8 holds, so it fails here,
  // before the operation's own range rule is reached.
  const Case cases[] = {
      {"unlisted key", "vault_read_for_ai", R"({"path":"a.md","directory":"."})", "unknown field `directory`"},
      {"repeated key", "vault_read_for_ai", R"({"path":"a.md","path":"b.md"})", "duplicate field `path`"},
      {"missing path", "vault_read_for_ai", R"({"max_lines":1})", "missing field `path`"},
      {"wrong type", "vault_read_for_ai", R"({"path":"a.md","line_start":"1"})",
       "field `line_start`: invalid type: string \"1\", expected u64"},
      {"short array", "vault_read_for_ai", R"(["a.md", null, null])",
       "invalid length 3, expected an array of 4 values"},
      {"long array", "vault_list_for_ai", R"([".", 1, "both", [], "path_asc", 100, null, 1])",
       "invalid length 8, expected an array of 7 values"},
      {"depth above 255", "vault_list_for_ai", R"({"depth":256})",
       "field `depth`: invalid value: integer `256`, expected u8"},
      {"null depth", "vault_list_for_ai", R"({"depth":null})", "field `depth`: invalid type: null, expected u8"},
      {"not a record", "vault_list_for_ai", R"("a")", "invalid type: string \"a\", expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A request that cannot be decoded answers with a plain string, not with an `error_code`
    // record. Callers have to handle both shapes.
    EXPECT_EQ(v.error(c.command, v.args(c.request)),
              Value("invalid args `request` for command `" + std::string(c.command) + "`: " + c.reason));
  }
  EXPECT_EQ(v.ok("vault_list_for_ai", v.args(R"({"cursor":null})"))["has_more"], Value(false));
}

TEST(VaultFileCommands, WriteThenReadBack) {
  Vault v;
  v.load_roots();
  const Value created =
      v.ok("vault_write_for_ai", v.args(R"({"path":"a.md","content":"hi\n","operation":"create_new",)"
                                        R"("vault_context":{"namespace":"master"}})"));
  EXPECT_EQ(keys_of(created),
            (std::vector<std::string>{"path", "disposition", "previous_revision", "new_revision", "bytes_written",
                                      "namespace", "egress_policy", "index_reconciled"}));
  EXPECT_EQ(created["disposition"], Value("created"));
  EXPECT_EQ(created["previous_revision"], Value(nullptr));
  EXPECT_EQ(created["index_reconciled"], Value(false));
  const Value read = v.ok("vault_read_for_ai", v.args(R"({"path":"a.md"})"));
  // The revision a write returns is the content hash a later read reports. That is why it can be
  // passed on below as the expected revision of the replacement.
  EXPECT_EQ(read["content_sha256"], created["new_revision"]);

  // Positional request and positional context.
  const std::string revision = created["new_revision"].get<std::string>();
  const Value replaced = v.ok("vault_write_for_ai",
                              v.args(R"(["a.md","bye\n","replace_existing",")" + revision + R"(",["master"]])"));
  EXPECT_EQ(replaced["previous_revision"], Value(revision));
  EXPECT_EQ(test_support::read_file(v.path / "a.md"), "bye\n");

  // The context is decoded under its own field name, so the reason names both the outer field and
  // the unknown inner one.
  EXPECT_EQ(v.error("vault_write_for_ai", v.args(R"({"path":"b.md","content":"x","operation":"create_new",)"
                                                 R"("vault_context":{"namespace":"master","extra":1}})")),
            Value("invalid args `request` for command `vault_write_for_ai`: field `vault_context`: unknown field "
                  "`extra`"));
  // This context decodes well, but its word contradicts where `b.md` would lie. The refusal
  // therefore comes from the operation, as a record, and neither refused write may leave a file.
  EXPECT_EQ(v.error("vault_write_for_ai", v.args(R"({"path":"b.md","content":"x","operation":"create_new",)"
                                                 R"("vault_context":{"namespace":"sanctum"}})")),
            error_record("SovereignDataViolation",
                         "Caller namespace expectation does not match the authoritative local classification."));
  EXPECT_FALSE(fs::exists(v.path / "b.md"));
}

TEST(VaultFileCommands, OperationErrorsArriveAsRecords) {
  Vault v;
  v.load_roots();
  EXPECT_EQ(v.error("vault_read_for_ai", v.args(R"({"path":"missing.md"})")),
            error_record("InvalidRequest", "Vault path was not found."));
  // 9 fits a u8 and passes decoding, so unlike 256 above it reaches the operation and gets a
  // record.
  EXPECT_EQ(v.error("vault_list_for_ai", v.args(R"({"depth":9})")),
            error_record("InvalidRequest", "List depth must be between 1 and 5."));
}

}  // namespace
