// The embedding commands through the real dispatcher and services, as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_app.hpp"
#include "vault/vault_storage.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::read_file;
using test_support::write_file;

// One runtime epoch for the start call, both rebinds and the tokens of the fencing test, so a
// refusal there comes from the vault id or the generation and not from the epoch.
const std::string epoch = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// GoogleTest builds a new fixture per test, so each test starts with its own app root, vault
// folder and closed store. Requests are built as raw JSON text, which lets a test send malformed
// or incomplete arguments as easily as good ones.
class EmbeddingCommands : public testing::Test {
 protected:
  // vault_ is computed from app_.root, so app_ must stay declared before vault_: members are
  // initialised in declaration order.
  EmbeddingCommands() : vault_((app_.root / "vault").string()) { fs::create_directories(vault_); }

  // The answer as text: the JSON value, with "ERR " before an error value.
  std::string call(const std::string& name, const std::string& args) {
    auto answer = app_.call(name, args);
    return (answer.ok ? "" : "ERR ") + answer.json;
  }
  // For calls that must succeed. EXPECT does not stop the test, so after a failure the answer is
  // still parsed and later checks may fail as a consequence.
  Value ok(const std::string& name, const std::string& args) {
    auto answer = app_.call(name, args);
    EXPECT_TRUE(answer.ok) << name << " " << answer.json;
    return app_.value_of(answer);
  }
  // Dumping a JSON string adds the quotes and the escapes, so a path can be spliced into raw JSON
  // text.
  std::string quoted(const std::string& text) const { return common::json::dump(Value(text)).value(); }
  std::string path(const std::string& rel) const { return vault_ + "/" + rel; }
  // Only the path is escaped here. The vector goes in as JSON text, and hash, media and space are
  // pasted between quotes, so they must not need escaping.
  std::string record(const std::string& rel, const std::string& hash, const std::string& vector,
                     const std::string& media = "text", const std::string& space = "master") const {
    return R"({"file_path":)" + quoted(path(rel)) + R"(,"content_hash":")" + hash + R"(","vector":)" + vector +
           R"(,"model_id":"m","vault_namespace":")" + space +
           R"(","embedded_at":"t","token_count":1,"media_type":")" + media + R"("})";
  }
  // Leaves out the `deleted` key, so this is the storing form of the command.
  std::string upsert(const std::string& record_json) {
    return call("embedding_upsert", R"({"record":)" + record_json + "}");
  }
  std::string open_args() const { return R"({"vaultPath":)" + quoted(vault_) + "}"; }
  // Resolves the id against the app's own data root. The fencing test calls it before the first
  // open, so it relies on the later open arriving at the same id.
  std::string vault_id() const {
    return vault_storage::resolve_claimed_vault_identity(vault_, app_.paths.data_root).value().vault_id;
  }

  test_support::TestApp app_;
  std::string vault_;
};

TEST_F(EmbeddingCommands, StoreSkipReplaceAndSearch) {
  // Before any open the command answers with an error value; it does not create a store by itself.
  EXPECT_EQ(call("embedding_index_health", "{}"), R"(ERR "Embedding store not opened yet")");
  Value opened = ok("embedding_open_vault", open_args());
  EXPECT_EQ(opened["vault_path"], vault_);
  // The database lives under the app's data root, in a folder named by the vault id, and not
  // inside the vault folder.
  const fs::path db = app_.paths.data_root / "vaults" / vault_id() / "embeddings/index.db";
  EXPECT_EQ(opened["db_path"], db.string());
  // Comparing the dumped text also pins the key order and the null seal of a store that has had no
  // vector write yet.
  EXPECT_EQ(common::json::dump(opened).value(),
            R"({"bootstrapped":true,"vault_path":)" + quoted(vault_) + R"(,"db_path":)" + quoted(db.string()) +
                R"(,"record_count":0,"chunk_row_count":0,"model_ids":[],"integrity_seal":null})");

  const std::string echo = R"(,"file_path":)" + quoted(path("a.md")) + R"(,"vault_namespace":"master"})";
  EXPECT_EQ(upsert(record("a.md", "h1", "[1,0]")), R"({"outcome":"embedded")" + echo);
  // The hash is unchanged, so the new vector [0,1] is dropped; the read below still finds [1,0].
  EXPECT_EQ(upsert(record("a.md", "h1", "[0,1]")), R"({"outcome":"skipped")" + echo);
  EXPECT_EQ(call("embedding_get_vector", R"({"filePath":)" + quoted(path("a.md")) + "}"), "[1.0,0.0]");
  // A changed hash replaces the row. [3,4] has length 5, so the searches below score it 3/5 = 0.6
  // against [1,0].
  EXPECT_EQ(upsert(record("a.md", "h2", "[3,4]")), R"({"outcome":"embedded")" + echo);
  // The first 22 characters are exactly the outcome field with its brace and comma, which spares
  // spelling out the echoed path.
  EXPECT_EQ(upsert(record("p.png", "h", "[1,0]", "image")).substr(0, 22), R"({"outcome":"embedded",)");
  EXPECT_EQ(upsert(record("s.md", "h", "[1,0]", "text", "sanctum")).substr(0, 22), R"({"outcome":"embedded",)");

  // Five quotas, of which pdf, audio and video have no rows here and so add nothing to the answer.
  const std::string ui_quotas = R"([{"media_type":"text","top_k":10},{"media_type":"image","top_k":5},)"
                                R"({"media_type":"pdf","top_k":3},{"media_type":"audio","top_k":5},)"
                                R"({"media_type":"video","top_k":3}])";
  // Groups follow the order of the quotas, not the score: the text hit at 0.6 stands before the
  // image hit at 1.0. s.md is absent because a search without a namespace reads master.
  EXPECT_EQ(call("embedding_search", R"({"queryVector":[1,0],"topK":18,"perModality":)" + ui_quotas + "}"),
            R"([{"file_path":)" + quoted(path("a.md")) +
                R"(,"score":0.6,"model_id":"m","vault_namespace":"master","media_type":"text",)"
                R"("chunk_start_ms":null,"chunk_end_ms":null,"chunk_page":null,"chunk_frame":null},)"
                R"({"file_path":)" +
                quoted(path("p.png")) +
                R"(,"score":1.0,"model_id":"m","vault_namespace":"master","media_type":"image",)"
                R"("chunk_start_ms":null,"chunk_end_ms":null,"chunk_page":null,"chunk_frame":null}])");
  Value in_sanctum = ok("embedding_search", R"({"queryVector":[1,0],"topK":5,"vaultNamespace":"sanctum"})");
  ASSERT_EQ(in_sanctum.size(), 1u);
  EXPECT_EQ(in_sanctum[0]["file_path"], path("s.md"));
  // An explicit null namespace means the same as a missing one: a.md and p.png from master.
  EXPECT_EQ(ok("embedding_search", R"({"queryVector":[1,0],"topK":5,"vaultNamespace":null})").size(), 2u);
  // An empty query is no error; it just finds nothing.
  EXPECT_EQ(call("embedding_search", R"({"queryVector":[],"topK":5})"), "[]");

  EXPECT_EQ(call("embedding_delete", R"({"filePath":)" + quoted(path("p.png")) + "}"), "null");
  Value health = ok("embedding_index_health", "{}");
  // a.md and s.md are left, so the count runs over both namespaces. Their shared model id is
  // listed once.
  EXPECT_EQ(health["record_count"], 2);
  EXPECT_EQ(health["model_ids"], Value::parse(R"(["m"])"));
  // Only the prefix is fixed, since the rest changes from run to run; rfind with position 0 is a
  // starts-with test.
  EXPECT_EQ(health["integrity_seal"].get<std::string>().rfind("epoch:", 0), 0u);
}

TEST_F(EmbeddingCommands, PairwiseAndStatFirstPlanning) {
  ok("embedding_open_vault", open_args());
  // [2,0] and [1,0] point the same way, so their cosine is 1.0 whatever their lengths.
  upsert(record("x.md", "h", "[2,0]"));
  upsert(record("y.md", "h", "[1,0]"));
  // The paths are asked for as y, x, none; the pair comes back with its smaller path as `a`, and
  // none.md, which has no vector, is passed over without an error.
  EXPECT_EQ(
      call("embedding_pairwise_top", R"({"filePaths":[)" + quoted(path("y.md")) + "," + quoted(path("x.md")) +
                                         "," + quoted(path("none.md")) + R"(],"topKPerItem":6,"minScore":0.72})"),
      R"([{"a":)" + quoted(path("x.md")) + R"(,"b":)" + quoted(path("y.md")) + R"(,"score":1.0}])");

  write_file(path("kept.md"), "same");
  write_file(path("edited.md"), "before");
  const std::string files =
      "[" + quoted(path("kept.md")) + "," + quoted(path("edited.md")) + "," + quoted(path("gone.md")) + "]";
  // Only the two files that exist get a stat row; gone.md has neither a file nor a row and must be
  // counted as missing.
  for (const char* rel : {"kept.md", "edited.md"}) {
    EXPECT_EQ(
        call("embedding_record_stat_native", R"({"filePath":)" + quoted(path(rel)) + R"(,"contentHash":"h"})"),
        "null");
  }
  // The new text is 13 bytes instead of 6, so the size alone reveals the edit even if both writes
  // fall in the same millisecond.
  write_file(path("edited.md"), "after, longer");
  EXPECT_EQ(call("embedding_plan_scan", R"({"filePaths":)" + files + "}"),
            R"({"needs_work":[)" + quoted(path("edited.md")) + R"(],"stat_skipped":1,"missing":1})");
  // This check goes by the stored vector's hash, not by stat rows: x.md was never written to disk.
  EXPECT_EQ(call("embedding_check_skip", R"({"filePath":)" + quoted(path("x.md")) + R"(,"contentHash":"h"})"),
            "true");
  EXPECT_EQ(call("embedding_clear_stat", "{}"), "null");
  // Without stat rows nothing can be skipped, not even the untouched kept.md.
  EXPECT_EQ(ok("embedding_plan_scan", R"({"filePaths":)" + files + "}")["stat_skipped"], 0);
}

TEST_F(EmbeddingCommands, PurgeOfAPrivateFolderSparesItsSibling) {
  ok("embedding_open_vault", open_args());
  // The folder's own key, a child and a grandchild must go. bc/z.md begins with the same letters
  // but lies in another folder.
  for (const char* rel : {"b", "b/x.md", "b/sub/y.md", "bc/z.md", "top.md"}) {
    upsert(record(rel, "h", "[1]"));
  }
  EXPECT_EQ(call("sanctum_purge_vectors", R"({"dirPath":)" + quoted(path("b")) + "}"), "3");
  Value left = ok("embedding_search", R"({"queryVector":[1],"topK":10})");
  ASSERT_EQ(left.size(), 2u);
  // Both remaining rows score 1.0, and ties keep the order in which the rows were written.
  EXPECT_EQ(left[0]["file_path"], path("bc/z.md"));
  EXPECT_EQ(left[1]["file_path"], path("top.md"));
  // The file system root, an empty path and the vault itself would each reach further than one
  // folder, so they are refused.
  for (const std::string& folder : {std::string("/"), std::string(""), vault_}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(
        call("sanctum_purge_vectors", R"({"dirPath":)" + quoted(folder) + "}").rfind("ERR \"Purge refused: ", 0),
        0u);
  }
  EXPECT_EQ(ok("embedding_search", R"({"queryVector":[1],"topK":10})").size(), 2u);
}

TEST_F(EmbeddingCommands, MaintenanceWritesAreFencedByRuntimeGenerationAndVault) {
  // Marking an epoch that was never started is answered with null, not with an error.
  EXPECT_EQ(call("settings_embedding_maintenance_mark_unavailable", R"({"runtimeEpoch":"x"})"), "null");
  // A token names the runtime, the generation and the vault; the test varies the last two, one at
  // a time.
  const auto token = [&](int generation, const std::string& id) {
    return R"({"runtimeEpoch":")" + epoch + R"(","expectedContextGeneration":)" + std::to_string(generation) +
           R"(,"expectedVaultId":")" + id + R"("})";
  };
  const std::string id = vault_id();
  EXPECT_EQ(call("settings_embedding_maintenance_start_runtime", R"({"runtimeEpoch":")" + epoch + R"("})"),
            "null");
  EXPECT_EQ(call("settings_embedding_maintenance_begin_rebind",
                 R"({"runtimeEpoch":")" + epoch + R"(","contextGeneration":1})"),
            "null");
  // The generation is usable only after this call; the refused clear_stat near the end shows what
  // a rebind that is only begun allows.
  EXPECT_EQ(call("settings_embedding_maintenance_finish_rebind",
                 R"({"token":)" + token(1, id) + R"(,"vaultPath":)" + quoted(vault_) + "}"),
            "null");
  // A token naming another vault is refused before anything is touched.
  EXPECT_EQ(call("embedding_open_vault",
                 R"({"vaultPath":)" + quoted(vault_) + R"(,"maintenanceAuthority":)" + token(1, "other") + "}"),
            R"(ERR "vault-context-stale")");
  ok("embedding_open_vault",
     R"({"vaultPath":)" + quoted(vault_) + R"(,"maintenanceAuthority":)" + token(1, id) + "}");
  const std::string fenced_upsert =
      R"({"token":)" + token(1, id) + R"(,"record":)" + record("fenced.md", "h", "[1]") + "}";
  EXPECT_EQ(call("settings_embedding_maintenance_upsert", fenced_upsert).substr(0, 22),
            R"({"outcome":"embedded",)");
  // Beginning generation 2 is enough to make tokens of generation 1 stale; the upsert below is
  // refused although no vault has been bound anew.
  EXPECT_EQ(call("settings_embedding_maintenance_begin_rebind",
                 R"({"runtimeEpoch":")" + epoch + R"(","contextGeneration":2})"),
            "null");
  EXPECT_EQ(call("settings_embedding_maintenance_upsert",
                 R"({"token":)" + token(1, id) + R"(,"record":)" + record("late.md", "h", "[1]") + "}"),
            R"(ERR "vault-context-stale")");
  // The token has the current generation, but that rebind was never finished, so it is refused as
  // well.
  EXPECT_EQ(call("settings_embedding_maintenance_clear_stat", R"({"token":)" + token(2, id) + "}"),
            R"(ERR "vault-context-stale")");
  // The refused upsert must have left no row; null is the answer for a path without a vector.
  EXPECT_EQ(call("embedding_get_vector", R"({"filePath":)" + quoted(path("late.md")) + "}"), "null");
}

TEST_F(EmbeddingCommands, UnreadableDatabaseIsReportedAndKept) {
  Value opened = ok("embedding_open_vault", open_args());
  const std::string db = opened["db_path"].get<std::string>();
  const std::string other = (app_.root / "other").string();
  fs::create_directories(other);
  ok("embedding_open_vault", R"({"vaultPath":)" + quoted(other) + "}");  // closes the first store
  // SQLite could recover pages from a leftover write-ahead log, so the side files go before the
  // main file is overwritten. Removing a file that is already absent is no error here.
  fs::remove(db + "-wal");
  fs::remove(db + "-shm");
  write_file(db, "damaged beyond repair");
  EXPECT_EQ(call("embedding_open_vault", open_args()),
            R"(ERR "Failed to configure embedding journal mode: file is not a database")");
  EXPECT_EQ(read_file(db), "damaged beyond repair");
  // The other vault's store was open until the failed call. It is gone too: a failed open leaves
  // no store, not the previous one.
  EXPECT_EQ(call("embedding_index_health", "{}"), R"(ERR "Embedding store not opened yet")");
}

TEST_F(EmbeddingCommands, BadInputGetsAClearErrorAndLosesNothing) {
  ok("embedding_open_vault", open_args());
  upsert(record("a.md", "h", "[1]"));
  // A record that lacks only its `vector` field.
  const std::string no_vector = R"({"file_path":)" + quoted(path("a.md")) +
                                R"(,"content_hash":"h","model_id":"m","vault_namespace":"master",)"
                                R"("embedded_at":"t","token_count":1,"media_type":"text"})";
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    std::string expected;
  };
  // The expected text is the entire dumped answer, so quotes inside a message appear escaped, as
  // in \"a\". A bad argument is reported with its name and the command; the last two cases pass
  // the argument checks and are refused further in.
  const Case cases[] = {
      {"delete form still needs a whole record", "embedding_upsert",
       R"({"record":)" + no_vector + R"(,"deleted":true})",
       R"(ERR "invalid args `record` for command `embedding_upsert`: missing field `vector`")"},
      {"token without its vault id", "embedding_open_vault",
       R"({"vaultPath":)" + quoted(vault_) +
           R"(,"maintenanceAuthority":{"runtimeEpoch":"e","expectedContextGeneration":1}})",
       R"(ERR "invalid args `maintenanceAuthority` for command `embedding_open_vault`: missing field `expectedVaultId`")"},
      {"query element that is no number", "embedding_search", R"({"queryVector":[1,"a"],"topK":1})",
       R"(ERR "invalid args `queryVector` for command `embedding_search`: invalid type: string \"a\", expected f32")"},
      {"negative topK", "embedding_search", R"({"queryVector":[1],"topK":-1})",
       R"(ERR "invalid args `topK` for command `embedding_search`: invalid value: integer `-1`, expected u64")"},
      {"missing key", "embedding_delete", "{}",
       R"(ERR "invalid args `filePath` for command `embedding_delete`: command embedding_delete missing required key filePath")"},
      {"write outside the open vault", "embedding_delete", R"({"filePath":"/elsewhere/a.md"})",
       R"(ERR "STALE_EMBEDDING_WRITE_REJECTED: /elsewhere/a.md is outside the open vault )" + vault_ + "\""},
      {"empty chunk list", "embedding_upsert_chunked",
       R"({"base":{"file_path":)" + quoted(path("a.md")) +
           R"(,"content_hash":"new","model_id":"m","vault_namespace":"master","embedded_at":"t",)"
           R"("token_count":1,"media_type":"pdf"},"chunks":[]})",
       R"(ERR "upsert_chunked: chunks must be non-empty")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.args), c.expected);
  }
  // After the refused delete and the refused chunk list with hash "new", the first vector must
  // still be there.
  EXPECT_EQ(call("embedding_get_vector", R"({"filePath":)" + quoted(path("a.md")) + "}"), "[1.0]");
  // A null `deleted` is false: the unchanged record is skipped, not deleted.
  EXPECT_EQ(
      call("embedding_upsert", R"({"record":)" + record("a.md", "h", "[1]") + R"(,"deleted":null})").substr(0, 21),
      R"({"outcome":"skipped",)");
}

}  // namespace
