// The note indexes through the real dispatcher, as the page calls them.
#include "common/json.hpp"
#include "indexes/commands.hpp"
#include "support/hostile_yaml.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::write_file;

// Calls commands by name with JSON arguments through one TestApp. Opened indexes and loaded
// private roots stay in that app from call to call, so the order of calls within a test matters,
// while each test starts with nothing open.
struct IndexesApp {
  test_support::TestApp app;
  // Built from app.root, so app has to be declared first. The folder itself appears only once a
  // note is added or a private folder is made.
  fs::path vault = app.root / "vault";

  std::string vault_text() const { return vault.string(); }
  // Commands take and return full paths, so expected results are built with this and not with the
  // vault-relative name.
  std::string note(std::string_view rel) const { return (vault / rel).string(); }
  // Only writes the file. An index learns of the change when a later command builds, refreshes or
  // scans.
  void add(std::string_view rel, std::string_view text) const { write_file(vault / rel, text); }

  // The answer's value on success; fails the test on an error answer.
  Value ok(const std::string& name, const Value& args) {
    const command::Answer answer = app.call(name, args.dump());
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failure
    // the answer is still read and returned, so the caller's own checks may fail as well.
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return app.value_of(answer);
  }
  // The error text of an answer that must fail.
  std::string error(const std::string& name, const Value& args) {
    const command::Answer answer = app.call(name, args.dump());
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    const Value value = app.value_of(answer);
    // An error that is not a plain string is returned as JSON text, so a mismatch shows what came
    // back instead of throwing.
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  // Designates `rel` as a private folder and loads the roots, as the UI's panel does.
  void make_private(std::string_view rel) {
    fs::create_directories(vault / rel);
    const Value marker = ok("sanctum_marker_write", {{"dirPath", note(rel)}});
    // The saved registry is loaded and extended, so several private folders can be added one after
    // another. The refresh has to come last: it is given only the vault path, so the new id must
    // already be saved.
    Value registry = ok("sanctum_registry_load", {{"vaultPath", vault_text()}});
    registry["sanctum_ids"].push_back(marker["id"]);
    ok("sanctum_registry_save", {{"vaultPath", vault_text()}, {"registry", registry}});
    ok("cfp_refresh_sanctum_roots", {{"vaultPath", vault_text()}});
  }
};

// Keeps the order of the list, so comparing its result checks ranking as well as membership. The
// field has to be a string in each item.
std::vector<std::string> field_of(const Value& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item[key].get<std::string>());
  return out;
}

// Nothing has been opened in this app. The arguments are well formed, so each refusal is about the
// missing store, and each of the three stores has its own message.
TEST(IndexesCommands, EveryCommandRefusesBeforeItsStoreExists) {
  IndexesApp t;
  EXPECT_EQ(t.error("search_query", {{"query", "x"}}), "Search index not built yet");
  EXPECT_EQ(t.error("search_reindex_file", {{"filePath", "/x.md"}}), "Search index not built yet");
  for (const char* name : {"crystal_index_health", "crystal_index_domain_summary"}) {
    EXPECT_EQ(t.error(name, Value::object()), "Crystal index not opened") << name;
  }
  EXPECT_EQ(t.error("crystal_index_build", Value::object()),
            "Crystal index not opened \xE2\x80\x94 call crystal_index_open_vault first");
  EXPECT_EQ(t.error("crystal_index_query", {{"q", Value::object()}}), "Crystal index not opened");
  EXPECT_EQ(t.error("isotope_index_scan", {{"filePaths", Value::array()}}), "Isotope index not opened");
}

TEST(IndexesCommands, FullTextBuildQueryAndReindex) {
  IndexesApp t;
  // The notes place the search words differently: plan.md has the Chinese phrase in its title and
  // minutes.md in its body, and "Budget" is likewise a title in one note and body text in another.
  t.add("plan.md", "---\ntitle: 项目会议议程\ntags:\n  - planning\n---\n本周安排。");
  t.add("minutes.md", "会议议程在这里。Budget review.");
  t.add("budget.md", "---\ntitle: Budget\n---\nnumbers");
  t.add("notes/other.md", "unrelated words");

  // The build logs to standard output, so the capture has to start before the call.
  testing::internal::CaptureStdout();
  const Value report = t.ok("search_build_index", {{"vaultPath", t.vault_text()}});
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(report.dump(), "{\"count\":4,\"installed\":true}");
  // rfind with position 0 tests whether the text starts with this prefix. The folder path that
  // follows it changes from run to run.
  EXPECT_EQ(log.rfind("[SearchEngine] Index built: 4 files indexed at \"", 0), 0u) << log;
  EXPECT_NE(log.find("/search-index\""), std::string::npos);

  const Value cjk = t.ok("search_query", {{"query", "会议议程"}});
  // The query is the end of a longer title written without spaces, so matching must work inside a
  // run of characters. The note with the phrase in its title ranks ahead of the one with it in its
  // body.
  EXPECT_EQ(field_of(cjk, "path"), (std::vector<std::string>{t.note("plan.md"), t.note("minutes.md")}));
  // The note lists its tags as a YAML sequence, but the answer gives them as plain text.
  EXPECT_EQ(cjk[0]["tags"], "planning");
  EXPECT_EQ(cjk[0]["snippet"], "");
  EXPECT_TRUE(cjk[0]["score"].is_number());
  const Value latin = t.ok("search_query", {{"query", "budget"}, {"limit", 5}});
  // A lower-case query finds "Budget", and again the title match comes first.
  EXPECT_EQ(field_of(latin, "filename"), (std::vector<std::string>{"budget.md", "minutes.md"}));
  // A blank query is answered with an empty list and is not an error.
  EXPECT_EQ(t.ok("search_query", {{"query", "   "}}), Value::array());

  t.add("notes/other.md", "renamed concept zeppelin");
  EXPECT_TRUE(t.ok("search_reindex_file", {{"filePath", t.note("notes/other.md")}}).is_null());
  EXPECT_EQ(field_of(t.ok("search_query", {{"query", "zeppelin"}}), "filename"),
            (std::vector<std::string>{"other.md"}));
  // Reindexing replaces the note's old entry. If it only added a new one, the word that was edited
  // away would still be found.
  EXPECT_EQ(t.ok("search_query", {{"query", "unrelated"}}), Value::array());

  EXPECT_EQ(t.error("search_query", {{"query", "x"}, {"limit", -1}}),
            "invalid args `limit` for command `search_query`: invalid value: integer `-1`, expected u64");
  // A bad argument changed nothing: the index still answers.
  EXPECT_EQ(t.ok("search_query", {{"query", "zeppelin"}}).size(), 1u);
}

TEST(IndexesCommands, AFailedBuildLeavesTheSlotEmpty) {
  IndexesApp t;
  t.add("a.md", "alpha");
  // A working index is open first, so the refusal at the end can only come from the failed build.
  t.ok("search_build_index", {{"vaultPath", t.vault_text()}});
  // A folder whose identity cannot be read: the build starts, then fails finding its index folder.
  // (A root the command layer refuses never starts a build and leaves the open index alone.)
  const fs::path damaged = t.app.root / "damaged";
  write_file(damaged / ".quorvantis" / "vault.json", "{ not json");
  const std::string failed = t.error("search_build_index", {{"vaultPath", damaged.string()}});
  EXPECT_NE(failed.find("Malformed vault identity"), std::string::npos) << failed;
  // The first index held "alpha" and would have answered. A failed build gives up the open index,
  // unlike a failed crystal open, which keeps the store that was there.
  EXPECT_EQ(t.error("search_query", {{"query", "alpha"}}), "Search index not built yet");
}

// The private note shares its origin, its date and a link with hub, so if a query failed to leave
// it out, the result or a count would change.
TEST(IndexesCommands, CrystalIndexAnswersEveryQueryWithoutPrivateNotes) {
  IndexesApp t;
  t.add("QUORVANTIS/crystals/hub.md",
        "---\ntype: crystal\ntitle: Hub\nstatus: active\ndomain: [ai, design]\nconfidence: 0.8\n"
        "created_at: 2026-03-04T09:00:00\nquor:connections: [spoke, secret]\n"
        "quor:origin_source: '[[notes/source]]'\nquor:original_file: media/a.png\n---\nbody");
  t.add("QUORVANTIS/crystals/spoke.md",
        "---\ntype: crystal\ntitle: Spoke\nstatus: archived\ndomain: [ai]\nconfidence: 0.4\n"
        "created_at: 2026-03-01\nquor:connections: [hub]\n---\n");
  t.add("Private/secret.md",
        "---\ntype: crystal\ntitle: Secret\ndomain: [hidden]\nquor:connections: [hub]\n"
        "quor:origin_source: notes/source\ncreated_at: 2026-03-04\n---\n");
  t.add("notes/source.md", "plain note");
  // Has to come before the queries, which refuse to answer until the private roots of this vault
  // are loaded.
  t.make_private("Private");

  const Value opened = t.ok("crystal_index_open_vault", {{"vaultPath", t.vault_text()}});
  // Opening does not read the notes: the store is empty and reported as stale until the build
  // runs.
  EXPECT_EQ(opened["count"], 0);
  EXPECT_TRUE(opened["logic_version_stale"].get<bool>());
  // The three crystals are indexed, the private one included, and the plain note is skipped.
  // Private notes are left out when a query is answered, not when the index is built.
  EXPECT_EQ(t.ok("crystal_index_build", Value::object()).dump(),
            "{\"indexed\":3,\"skipped\":1,\"total_files\":4}");

  const std::string hub = t.note("QUORVANTIS/crystals/hub.md");
  const std::string spoke = t.note("QUORVANTIS/crystals/spoke.md");
  EXPECT_EQ(field_of(t.ok("crystal_index_query", {{"q", Value::object()}}), "file_path"),
            (std::vector<std::string>{hub, spoke}));
  // Both visible crystals have the domain "ai", so it is the status that narrows the result to
  // hub.
  const Value active =
      t.ok("crystal_index_query",
           {{"q", {{"status", {"active"}}, {"domain", {"ai"}}, {"sort", "conf_desc"}, {"limit", 10}}}});
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["file_path"], hub);
  // Compares the printed number, so a value widened from single precision, 0.800000011920929,
  // would fail.
  EXPECT_EQ(active[0]["confidence"].dump(), "0.8");
  // The tokens are those of hub's own front matter, in the order written there. The adjacency
  // answer below resolves only spoke.
  EXPECT_EQ(active[0]["connections"], Value::parse("[\"spoke\",\"secret\"]"));

  // Hub writes its origin as '[[notes/source]]' and is found by the bare path, so the link
  // brackets do not count.
  EXPECT_EQ(field_of(t.ok("crystal_index_by_origin", {{"originPath", "notes/source"}}), "file_path"),
            (std::vector<std::string>{hub}));
  // Looked up together, each origin answers as alone, the private crystal left out as there.
  const Value batch =
      t.ok("crystal_index_by_origin_batch", {{"originPaths", {"notes/source", "nowhere", "notes/source"}}});
  // There is one answer for each path asked, in the same order. An unknown origin gets an empty
  // list and a repeated one is answered again, so callers can match answers by position.
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0], t.ok("crystal_index_by_origin", {{"originPath", "notes/source"}}));
  EXPECT_EQ(batch[1], Value::array());
  EXPECT_EQ(batch[2], batch[0]);
  EXPECT_EQ(t.ok("crystal_index_by_origin_batch", {{"originPaths", Value::array()}}), Value::array());
  EXPECT_EQ(field_of(t.ok("crystal_index_by_original_file", {{"assetPath", "media/a.png"}}), "file_path"),
            (std::vector<std::string>{hub}));
  const Value adjacency = t.ok("crystal_index_adjacency", {{"filePath", hub}});
  // Forward holds the notes that hub names and reverse those that name hub, each with the token
  // used in the link. The private note is linked in both directions and appears in neither list.
  EXPECT_EQ(adjacency.dump(), Value({{"file_path", hub},
                                     {"basename", "hub"},
                                     {"forward", {{{"token", "spoke"}, {"file_path", spoke}, {"title", "Spoke"}}}},
                                     {"reverse", {{{"token", "hub"}, {"file_path", spoke}, {"title", "Spoke"}}}}})
                                  .dump());
  // Without the private note there are two crystals with the domains ai and design. Only hub
  // counts for today: its timestamp starts with the given date, while spoke is dated three days
  // earlier.
  EXPECT_EQ(t.ok("crystal_index_stats", {{"todayIsoPrefix", "2026-03-04"}}).dump(),
            "{\"total\":2,\"domains\":2,\"today\":1}");
  EXPECT_EQ(t.ok("crystal_index_domain_summary", Value::object()).dump(), "[[\"ai\",2],[\"design\",1]]");
  // Health counts stored rows and not visible notes, so the private crystal makes it 3.
  EXPECT_EQ(t.ok("crystal_index_health", Value::object())["count"], 3);

  // Refresh commands: a changed note, a note that stopped being a crystal, a removal.
  t.add("QUORVANTIS/crystals/spoke.md", "---\ntype: crystal\ntitle: Spoke two\n---\n");
  // The answer tells whether the note is now indexed as a crystal. The plain note on the next line
  // gives false, which is not an error.
  EXPECT_EQ(t.ok("crystal_index_upsert", {{"filePath", spoke}}), true);
  EXPECT_EQ(t.ok("crystal_index_upsert", {{"filePath", t.note("notes/source.md")}}), false);
  EXPECT_TRUE(t.ok("crystal_index_remove", {{"filePath", hub}}).is_null());
  const Value plan = t.ok("crystal_index_plan_scan", {{"filePaths", {hub, spoke}}, {"verifyIndexed", nullptr}});
  // Hub is still on disk but its row was removed, so it needs work. Spoke has not changed since
  // its upsert and is skipped on its file metadata alone.
  EXPECT_EQ(
      plan.dump(),
      Value({{"needs_work", {hub}}, {"stale_paths", Value::array()}, {"stat_skipped", 1}, {"missing", 0}}).dump());
}

// A note whose front matter aliases loop or expand without end is not a crystal: the build and
// the refresh answer, and the other crystals are indexed as ever.
TEST(IndexesCommands, CrystalIndexSkipsHostileFrontMatter) {
  IndexesApp t;
  t.add("good.md", "---\ntype: crystal\ntitle: Good\n---\n");
  std::vector<std::string> hostile;
  for (const auto& input : test_support::hostile_yaml()) {
    // Inputs with an empty error text can be parsed, so they do not belong among the notes
    // expected to be skipped.
    if (input.error.empty()) continue;  // a front matter that reads: a note like any other
    t.add("hostile/" + input.name + ".md", "---\n" + input.text + "---\nbody\n");
    hostile.push_back(t.note("hostile/" + input.name + ".md"));
  }
  // Guards the loop below, which would pass without checking anything if the list were empty. It
  // also fixes the build counts: one good note and three skipped make four.
  ASSERT_EQ(hostile.size(), 3u);
  t.ok("crystal_index_open_vault", {{"vaultPath", t.vault_text()}});
  EXPECT_EQ(t.ok("crystal_index_build", Value::object()).dump(),
            "{\"indexed\":1,\"skipped\":3,\"total_files\":4}");
  for (const auto& path : hostile) {
    SCOPED_TRACE(path);
    // A refresh of such a note answers false, like any note that is not a crystal, instead of
    // failing the command.
    EXPECT_EQ(t.ok("crystal_index_upsert", {{"filePath", path}}), false);
  }
  EXPECT_EQ(t.ok("crystal_index_health", Value::object())["count"], 1);
}

TEST(IndexesCommands, CrystalQueriesRefuseUntilTheRootsBelongToTheVault) {
  IndexesApp t;
  t.add("a.md", "---\ntype: crystal\n---\n");
  t.ok("crystal_index_open_vault", {{"vaultPath", t.vault_text()}});
  // Opening the index works without the private roots, but a query does not: until they are
  // loaded, it cannot tell which notes to leave out.
  EXPECT_EQ(t.error("crystal_index_query", {{"q", Value::object()}}),
            "ZIR Odirodo roots are not initialized; refusing recall");
  fs::create_directories(t.app.root / "other");
  // Having some roots loaded is not enough. They now belong to a different vault, so the query
  // compares their owner with the open vault and names both in its refusal.
  t.ok("cfp_refresh_sanctum_roots", {{"vaultPath", (t.app.root / "other").string()}});
  EXPECT_EQ(t.error("crystal_index_stats", {{"todayIsoPrefix", ""}}),
            "ZIR Odirodo roots belong to " + (t.app.root / "other").string() + ", not " + t.vault_text() +
                "; refusing cross-vault recall");
}

// No index is open here, yet the messages are about the arguments and not about a missing store,
// so arguments are checked first.
TEST(IndexesCommands, BadCrystalArgumentsAreRefusedBeforeTheBodyRuns) {
  IndexesApp t;
  // A fault inside an object is reported under the top-level argument: a bad limit is named as
  // `q`. The first row passes "query" where the key is "q", which counts as a missing key.
  const std::pair<std::pair<const char*, Value>, std::string> cases[] = {
      {{"crystal_index_query", {{"query", Value::object()}}},
       "invalid args `q` for command `crystal_index_query`: command crystal_index_query missing "
       "required key q"},
      {{"crystal_index_query", {{"q", {{"limit", -1}}}}},
       "invalid args `q` for command `crystal_index_query`: invalid value: integer `-1`, expected u32"},
      {{"crystal_index_query", {{"q", "all"}}},
       "invalid args `q` for command `crystal_index_query`: invalid type: string \"all\", expected "
       "struct CrystalQuery"},
      {{"crystal_index_plan_scan", {{"filePaths", Value::array()}, {"verifyIndexed", "yes"}}},
       "invalid args `verifyIndexed` for command `crystal_index_plan_scan`: invalid type: string "
       "\"yes\", expected a boolean"},
      {{"isotope_index_seed", {{"filePaths", "a.md"}}},
       "invalid args `filePaths` for command `isotope_index_seed`: invalid type: string \"a.md\", "
       "expected a sequence"},
  };
  for (const auto& [call, expected] : cases) {
    SCOPED_TRACE(call.first);
    EXPECT_EQ(t.error(call.first, call.second), expected);
  }
}

TEST(IndexesCommands, ACorruptCrystalDatabaseIsDiscardedAndRebuilt) {
  IndexesApp t;
  t.add("a.md", "---\ntype: crystal\n---\n");
  const Value first = t.ok("crystal_index_open_vault", {{"vaultPath", t.vault_text()}});
  t.ok("crystal_index_build", Value::object());
  // The path comes from the answer to the open, so the test can damage the very file that the
  // store uses.
  const fs::path db_path = first["db_path"].get<std::string>();

  // A failed open (not corruption) keeps serving the store that was open.
  write_file(t.app.root / "file-vault", "x");
  // The path leads to a regular file, which cannot be opened as a vault. The count of 1 on the
  // next line shows that the earlier store still answers.
  EXPECT_FALSE(t.error("crystal_index_open_vault", {{"vaultPath", (t.app.root / "file-vault").string()}}).empty());
  EXPECT_EQ(t.ok("crystal_index_health", Value::object())["count"], 1);

  // Overwrites the start of the file, where SQLite expects its header, so the next open sees
  // something that is not a database.
  write_file(db_path, std::string(4096, 'x'));
  // SQLite keeps recent changes in these side files. Left in place, they could be applied on the
  // next open and blur what is being tested.
  fs::remove(db_path.string() + "-wal");
  fs::remove(db_path.string() + "-shm");
  testing::internal::CaptureStdout();
  const Value reopened = t.ok("crystal_index_open_vault", {{"vaultPath", t.vault_text()}});
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.rfind("[CrystalIndex] corrupted db discarded, rebuilding (free): ", 0), 0u) << log;
  EXPECT_NE(log.find("file is not a database"), std::string::npos);
  // The new store starts empty and has no seal. The notes themselves were not touched, so the
  // build below restores the entry.
  EXPECT_EQ(reopened["count"], 0);
  EXPECT_TRUE(reopened["integrity_seal"].is_null());
  EXPECT_EQ(t.ok("crystal_index_build", Value::object())["indexed"], 1);
}

TEST(IndexesCommands, ChangeBaselineReportsExactlyTheChangedNotes) {
  IndexesApp t;
  t.add("a.md", "alpha");
  t.add("b.md", "beta");
  t.add("c.md", "gamma");
  const Value all = {t.note("a.md"), t.note("b.md"), t.note("c.md")};
  const Value opened = t.ok("isotope_index_open_vault", {{"vaultPath", t.vault_text()}});
  EXPECT_EQ(opened["count"], 0);
  EXPECT_TRUE(opened["integrity_seal"].is_null());
  // Seeding records the current state of the notes as the baseline for the scan.
  EXPECT_EQ(t.ok("isotope_index_seed", {{"filePaths", all}}).dump(), "{\"seeded\":3,\"skipped\":0,\"total\":3}");

  // The new text is longer than the old, so the change shows in the file size even if both writes
  // get the same timestamp.
  t.add("b.md", "beta, edited");
  t.add("d.md", "delta");
  const Value scan = t.ok("isotope_index_scan",
                          {{"filePaths", {t.note("a.md"), t.note("b.md"), t.note("c.md"), t.note("d.md")}}});
  // b.md was edited and d.md was not in the baseline, so both count as changed. The other two
  // match on file metadata, so their content need not be hashed.
  EXPECT_EQ(scan.dump(), Value({{"changed", {t.note("b.md"), t.note("d.md")}},
                                {"stat_skipped", 2},
                                {"hash_skipped", 0},
                                {"missing", 0}})
                             .dump());
  const Value reopened = t.ok("isotope_index_open_vault", {{"vaultPath", t.vault_text()}});
  // Three notes were seeded, so the fourth row shows that the scan also recorded d.md. The store
  // existed before this open and now has a seal, where the first open had none.
  EXPECT_EQ(reopened["count"], 4);
  EXPECT_TRUE(reopened["integrity_seal"].is_string());
}

}  // namespace
