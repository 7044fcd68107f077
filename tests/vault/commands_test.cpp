// The subsystem's commands through the real dispatcher: the flows the UI runs, argument errors and
// the exact answer records.
#include "vault/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/test_app.hpp"
#include "vault/project_member_identity.hpp"
#include "vault/sanctum.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::read_file;
using test_support::TestApp;
using test_support::write_file;

// Dumping through the JSON library escapes quotes and backslashes in the path, so the result can
// be spliced straight into `args`.
std::string quoted(const fs::path& path) { return common::json::dump(Value(path.string())).value(); }

// Joins fields into an object, splicing each value in as raw JSON: `{"a","1"},{"b","[]"}` gives
// `{"a":1,"b":[]}`. Nothing is escaped or checked here, so strings must come with their own
// quotes, and a test can pass on text with a repeated key.
std::string args(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string text = "{";
  for (const auto& [key, json] : fields) {
    if (text.size() > 1) text += ",";
    text += "\"" + std::string(key) + "\":" + json;
  }
  return text + "}";
}

// A test application together with an existing vault folder inside its redirected home. `app` must
// stay declared before `path`, whose initializer reads `app.paths`.
struct Vault {
  TestApp app;
  fs::path path = app.paths.home / "Vaults" / "Notes";
  Vault() { fs::create_directories(path); }
  command::Answer call(const std::string& name, const std::string& json) { return app.call(name, json); }
  // Uses EXPECT, not ASSERT, so a wrong outcome is reported with the raw answer and the value is
  // still returned; the calling test runs on with it. `error` works the same way for refusals,
  // whose answers are JSON as well.
  Value ok(const std::string& name, const std::string& json) {
    auto answer = app.call(name, json);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return app.value_of(answer);
  }
  Value error(const std::string& name, const std::string& json) {
    auto answer = app.call(name, json);
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    return app.value_of(answer);
  }
  std::string vault_arg() const { return args({{"vaultPath", quoted(path)}}); }
};

TEST(VaultIdentityCommand, ANewFolderThenTheSameIdAndPublicCodes) {
  Vault v;
  const Value first = v.ok("settings_resolve_vault_identity", v.vault_arg());
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.size(), 1u);
  const std::string id = first["vaultId"].get<std::string>();
  EXPECT_TRUE(fs::exists(v.path / ".quorvantis" / "vault.json"));
  // The returned id is also the folder name under the data root, which ties the file in the vault
  // to the application's own record.
  EXPECT_TRUE(fs::exists(v.app.paths.data_root / "vaults" / id / ".vault-root.json"));
  // A repeat has to return an equal record, so the id must be kept rather than made anew on each
  // call.
  EXPECT_EQ(v.ok("settings_resolve_vault_identity", v.vault_arg()), first);

  write_file(v.app.root / "a-file", "x");
  EXPECT_EQ(v.error("settings_resolve_vault_identity", args({{"vaultPath", quoted(v.app.root / "a-file")}})),
            Value("invalid-vault-root"));
  // An identity file that parses as JSON but holds no fields is refused, and the read afterwards
  // checks that its bytes were not replaced with a new identity.
  const fs::path damaged = v.app.root / "damaged";
  write_file(damaged / ".quorvantis" / "vault.json", "{}");
  EXPECT_EQ(v.error("settings_resolve_vault_identity", args({{"vaultPath", quoted(damaged)}})),
            Value("malformed-vault-identity"));
  EXPECT_EQ(read_file(damaged / ".quorvantis" / "vault.json"), "{}");
  EXPECT_EQ(v.error("settings_resolve_vault_identity", "{}"),
            Value("invalid args `vaultPath` for command `settings_resolve_vault_identity`: command "
                  "settings_resolve_vault_identity missing required key vaultPath"));
}

// Clears the data root in a copy of the paths and builds a second application on it; `v.app` lends
// it the platform objects. The final check requires that the failed command leaves no identity
// folder in the vault.
TEST(VaultIdentityCommand, WithoutAnApplicationDataFolderTheAnswerIsIoFailed) {
  Vault v;
  command::AppPaths paths = v.app.paths;
  paths.data_root.clear();
  paths.data_root_error = "no home";
  app::Application bare(paths, command::Platform{&v.app.clipboard, v.app.user_defaults.get(), &v.app.launcher,
                                                 &v.app.fs_scope, &v.app.events});
  // `Vault::call` would reach the application inside `v`, so the request to `bare` is put together
  // by hand.
  std::promise<command::Answer> promise;
  command::CommandRequest request;
  request.command = "settings_resolve_vault_identity";
  request.payload = common::json::parse(v.vault_arg()).value();
  request.answer = [&promise](command::Answer answer) { promise.set_value(std::move(answer)); };
  bare.dispatcher().dispatch_or_not_found(std::move(request));
  const command::Answer answer = promise.get_future().get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"identity-io-failed\"");
  EXPECT_FALSE(fs::exists(v.path / ".quorvantis"));
}

// Gives the vault an identity, moves it, and then asks for the old path, which no longer exists.
TEST(ResolveVaultBookmarkCommand, MovedUnderDocumentsThenACopyMakesItAmbiguous) {
  Vault v;
  v.ok("settings_resolve_vault_identity", v.vault_arg());
  const fs::path moved = v.app.paths.documents / "Notes";
  // `rename` does not create parent folders, so the target's parent has to exist first.
  fs::create_directories(v.app.paths.documents);
  fs::rename(v.path, moved);
  const std::string stored = args({{"path", quoted(v.path)}});
  // Compared with the canonical path because the temporary root may itself lie behind a symlink.
  EXPECT_EQ(v.ok("resolve_vault_bookmark", stored), Value(fs::canonical(moved).string()));

  fs::create_directories(v.app.paths.downloads);
  // The recursive copy brings `.quorvantis` along, so two folders now carry the same identity and
  // the command has to refuse instead of picking one.
  fs::copy(moved, v.app.paths.downloads / "Notes", fs::copy_options::recursive);
  EXPECT_EQ(v.error("resolve_vault_bookmark", stored), Value("VAULT_RELOCATION_AMBIGUOUS"));
  EXPECT_EQ(v.ok("resolve_vault_bookmark", args({{"path", quoted(v.app.root / "never-seen")}})), Value(nullptr));
  EXPECT_EQ(v.ok("get_icloud_container", "{}"), Value(nullptr));
}

// Walks a folder through becoming private and back. The marker, the registry and the roots held in
// memory are updated by separate commands, so a change on disk is followed by
// `cfp_refresh_sanctum_roots` before the in-memory roots are consulted.
TEST(PrivateFolderCommands, DesignateClassifyAndRevoke) {
  Vault v;
  const fs::path folder = v.path / "Journal";
  fs::create_directories(folder);
  const std::string folder_arg = args({{"dirPath", quoted(folder)}});
  auto& sanctum = v.app.application->handle().services().cfp_sanctum();
  // Before the first refresh a query has to be an error, not an empty list, which would read as a
  // vault with no private folders.
  EXPECT_EQ(sanctum.roots_for_vault(v.path.string()).error(),
            "ZIR Odirodo roots are not initialized; refusing recall");

  // Opening the vault: ensure, then refresh.
  EXPECT_EQ(v.ok("sanctum_registry_ensure", v.vault_arg()),
            common::json::parse(R"({"version":1,"sanctum_roots":[],"sanctum_ids":[]})").value());
  EXPECT_EQ(v.ok("cfp_refresh_sanctum_roots", v.vault_arg()), Value::array());
  ASSERT_TRUE(sanctum.roots_for_vault(v.path.string()).ok());
  EXPECT_EQ(v.ok("sanctum_marker_read", folder_arg), Value(nullptr));

  // Designating: marker, registry with its id, refresh.
  const Value marker = v.ok("sanctum_marker_write", folder_arg);
  ASSERT_EQ(marker.size(), 2u);
  EXPECT_EQ(marker.begin().key(), "version");
  EXPECT_EQ(marker["version"], Value(1));
  const std::string id = marker["id"].get<std::string>();
  // Writing the marker again has to give the same id, since the registry will refer to it.
  EXPECT_EQ(v.ok("sanctum_marker_write", folder_arg), marker);
  Value registry = v.ok("sanctum_registry_load", v.vault_arg());
  registry["sanctum_ids"].push_back(id);
  EXPECT_EQ(v.ok("sanctum_registry_save",
                 args({{"vaultPath", quoted(v.path)}, {"registry", common::json::dump(registry).value()}})),
            Value(nullptr));
  // The test adds only the id to the registry; the folder's path has to come back from the lookup.
  EXPECT_EQ(v.ok("sanctum_resolve_roots", v.vault_arg()), Value::array({folder.string()}));
  EXPECT_EQ(v.ok("cfp_refresh_sanctum_roots", v.vault_arg()), Value::array({folder.string()}));

  auto filter = sanctum.filter_for_vault(v.path.string());
  ASSERT_TRUE(filter.ok());
  // Matching goes by whole path components: `Journal2/day.md` shares the letters of `Journal` but
  // is not inside it. The first element spells out `std::pair` to give the braced list its element
  // type.
  for (const auto& [path, is_private] :
       {std::pair{"Journal/day.md", true}, {"Journal", true}, {"Journal2/day.md", false}, {"notes/a.md", false}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(sanctum::is_sanctum_hit_path(path, filter.value()), is_private);
  }
  // The roots belong to the vault that was refreshed, and asking for another one yields an error
  // naming both instead of the wrong vault's roots.
  EXPECT_EQ(sanctum.roots_for_vault((v.app.root / "other").string()).error(),
            "ZIR Odirodo roots belong to " + v.path.string() + ", not " + (v.app.root / "other").string() +
                "; refusing cross-vault recall");

  // A damaged marker keeps the folder private.
  write_file(folder / ".sanctum", "{damaged");
  EXPECT_EQ(v.ok("cfp_refresh_sanctum_roots", v.vault_arg()), Value::array({folder.string()}));
  EXPECT_FALSE(v.call("sanctum_marker_read", folder_arg).ok);

  // Revoking: remove the marker, drop the id, refresh.
  EXPECT_EQ(v.ok("sanctum_marker_remove", folder_arg), Value(nullptr));
  registry["sanctum_ids"] = Value::array();
  v.ok("sanctum_registry_save",
       args({{"vaultPath", quoted(v.path)}, {"registry", common::json::dump(registry).value()}}));
  EXPECT_EQ(v.ok("cfp_refresh_sanctum_roots", v.vault_arg()), Value::array());
  // The filter is fetched anew, because the one taken earlier dates from before the folder was
  // revoked.
  EXPECT_FALSE(sanctum::is_sanctum_hit_path("Journal/day.md", sanctum.filter_for_vault(v.path.string()).value()));
}

// Checks two kinds of bad input against the registry file: arguments that don't decode, and a file
// that isn't JSON. In both cases the bytes on disk must stay as they were.
TEST(PrivateFolderCommands, BadRegistryArgumentsAndACorruptRegistryChangeNothing) {
  Vault v;
  v.ok("sanctum_registry_ensure", v.vault_arg());
  const fs::path file = v.path / ".quorvantis" / "sanctum_registry.json";
  const std::string before = read_file(file);
  struct Case {
    const char* registry;
    const char* reason;
  };
  // `args` splices these texts in unparsed, so the repeated `version` in the third one survives
  // into the request text.
  const Case cases[] = {
      {R"({"version":1,"sanctum_ids":[]})", "missing field `sanctum_roots`"},
      {R"({"version":1,"sanctum_roots":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"version":1,"sanctum_roots":[],"version":1})", "duplicate field `version`"},
      {R"([])", "invalid type: sequence, expected struct SanctumRegistry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry);
    EXPECT_EQ(v.error("sanctum_registry_save", args({{"vaultPath", quoted(v.path)}, {"registry", c.registry}})),
              Value("invalid args `registry` for command `sanctum_registry_save`: " + std::string(c.reason)));
    EXPECT_EQ(read_file(file), before);
  }

  // A good refresh first puts roots in memory, so the check after the failed one can show that
  // they are still there.
  v.ok("cfp_refresh_sanctum_roots", v.vault_arg());
  write_file(file, "not json");
  const Value refused = v.error("cfp_refresh_sanctum_roots", v.vault_arg());
  // `rfind` with position 0 tests for a prefix. The three escaped bytes are an em dash in UTF-8,
  // and the text after it is left open.
  EXPECT_EQ(refused.get<std::string>().rfind("Corrupt sanctum registry at " + file.string() + " \xE2\x80\x94 ", 0),
            0u);
  EXPECT_TRUE(v.app.application->handle().services().cfp_sanctum().roots_for_vault(v.path.string()).ok());
  // Ensure has to report the same error instead of replacing the corrupt file with a fresh
  // registry.
  EXPECT_EQ(v.error("sanctum_registry_ensure", v.vault_arg()), refused);
  EXPECT_EQ(read_file(file), "not json");
}

TEST(ProjectMemberCommands, ObserveFingerprintResolveAndWriteALedger) {
  Vault v;
  write_file(v.path / "assets" / "photo.png", "abc");
  const std::string member = args({{"vaultPath", quoted(v.path)}, {"relativePath", "\"assets/photo.png\""}});
  // The same arguments succeed further down once the vault is resolved, so this refusal is about
  // access and not about the path.
  EXPECT_EQ(v.error("project_member_observe", member), Value("PROJECT_MEMBER_VAULT_UNAUTHORIZED"));

  // Resolving the vault widens the file-access scope, as when the UI opens it.
  EXPECT_EQ(v.ok("resolve_vault_bookmark", args({{"path", quoted(v.path)}})), Value(v.path.string()));
  const Value observed = v.ok("project_member_observe", member);
  std::vector<std::string> keys;
  for (auto it = observed.begin(); it != observed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"byte_length", "modified_ns", "file_identity", "change_token"}));
  EXPECT_EQ(observed["byte_length"], Value(3));

  const Value fingerprint = v.ok("project_member_fingerprint",
                                 args({{"vaultPath", quoted(v.path)},
                                       {"relativePath", "\"assets/photo.png\""},
                                       {"requestId", "\"project-member-0f8fad5b-d9cb-469f-a165-70867728950e\""}}));
  EXPECT_EQ(fingerprint["content_hash"],
            Value("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(fingerprint["observation"], observed);

  fs::create_directories(v.path / "moved");
  fs::rename(v.path / "assets" / "photo.png", v.path / "moved" / "renamed.png");
  // The first entry still names the old path, so only the content can lead to the renamed file;
  // its unknown `extra` field has to be tolerated. The second gives null for the length and is
  // expected to match nothing.
  const std::string expectations =
      R"([{"key":"assets/photo.png","content_hash":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","expected_byte_length":3,"extra":1},)"
      R"({"key":"gone.pdf","content_hash":")" +
      std::string(64, '0') + R"(","expected_byte_length":null}])";
  const Value resolved =
      v.ok("project_member_resolve_hashes", args({{"vaultPath", quoted(v.path)},
                                                  {"expectations", expectations},
                                                  {"requestId", "\"project-member-resolve-000000001\""}}));
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0]["status"], Value("unique"));
  EXPECT_EQ(resolved[0]["path"], Value("moved/renamed.png"));
  EXPECT_EQ(resolved[0]["observation"]["byte_length"], Value(3));
  // Comparing the dumped text also fixes the order of the keys and requires the nulls to be
  // written out rather than left out.
  EXPECT_EQ(common::json::dump(resolved[1]).value(),
            R"({"key":"gone.pdf","status":"none","path":null,"observation":null})");

  // The doubled backslashes leave `\n` escapes in the JSON, which parsing turns into the real line
  // breaks read back below.
  EXPECT_EQ(v.ok("project_member_atomic_write_ledger", args({{"vaultPath", quoted(v.path)},
                                                             {"projectId", "\"proj-1\""},
                                                             {"yaml", "\"---\\nid: proj-1\\n---\\n\\n\""}})),
            Value(nullptr));
  EXPECT_EQ(read_file(v.path / ".quorvantis" / "projects" / "proj-1.yaml"), "---\nid: proj-1\n---\n\n");
  // The project id becomes the file name, so one with a slash has to be refused.
  EXPECT_EQ(v.error("project_member_atomic_write_ledger",
                    args({{"vaultPath", quoted(v.path)}, {"projectId", "\"proj/1\""}, {"yaml", "\"x\""}})),
            Value("PROJECT_MEMBER_PROJECT_ID_INVALID"));
}

// Uses the single command as the yardstick for the batch, then pins the individual outcomes, since
// the comparison alone would pass if both gave the same wrong answer.
TEST(ProjectMemberCommands, ABatchObservationAnswersEachPathAsASingleObservationWould) {
  Vault v;
  write_file(v.path / "assets" / "photo.png", "abc");
  write_file(v.path / "notes.txt", "");
  fs::create_directories(v.path / "folder");
  fs::create_symlink(v.path / "notes.txt", v.path / "link.txt");
  // `away` lies in the vault but points outside it, so `away/x.bin` looks like an ordinary
  // relative path yet leaves the vault.
  write_file(v.app.root / "outside" / "x.bin", "x");
  fs::create_symlink(v.app.root / "outside", v.path / "away");
  v.ok("resolve_vault_bookmark", args({{"path", quoted(v.path)}}));
  // Every kind of answer once, and a path twice: the batch keeps the order and the repeats.
  const std::vector<std::string> paths = {"assets/photo.png", "gone.png",   "folder",      "link.txt",
                                          "../notes.txt",     "away/x.bin", "./notes.txt", "assets/photo.png"};
  Value list = Value::array();
  for (const auto& path : paths) list.push_back(path);
  const Value batch =
      v.ok("project_member_observe_batch",
           args({{"vaultPath", quoted(v.path)}, {"relativePaths", common::json::dump(list).value()}}));
  ASSERT_EQ(batch.size(), paths.size());
  for (std::size_t at = 0; at < paths.size(); ++at) {
    SCOPED_TRACE(paths[at]);
    const auto single = v.call(
        "project_member_observe",
        args({{"vaultPath", quoted(v.path)}, {"relativePath", common::json::dump(Value(paths[at])).value()}}));
    // Each batch record carries both keys, one of them null: a success fills `observation`, a
    // refusal puts the single command's error value into `error`.
    Value expected = Value::object();
    expected["observation"] = single.ok ? v.app.value_of(single) : Value(nullptr);
    expected["error"] = single.ok ? Value(nullptr) : v.app.value_of(single);
    EXPECT_EQ(batch[at], expected);
  }
  EXPECT_EQ(batch[0]["observation"]["byte_length"], Value(3));
  EXPECT_EQ(batch[1]["error"], Value("PROJECT_MEMBER_NOT_FOUND"));
  EXPECT_EQ(batch[2]["error"], Value("PROJECT_MEMBER_NOT_FILE"));
  // The link is refused though its target is a regular file in the same vault.
  EXPECT_EQ(batch[3]["error"], Value("PROJECT_MEMBER_NOT_FILE"));
  EXPECT_EQ(batch[4]["error"], Value("PROJECT_MEMBER_PATH_REJECTED"));
  EXPECT_EQ(batch[5]["error"], Value("PROJECT_MEMBER_PATH_REJECTED"));
  // A leading `./` is accepted, and an empty file is observed with length 0.
  EXPECT_EQ(batch[6]["observation"]["byte_length"], Value(0));

  EXPECT_EQ(v.ok("project_member_observe_batch", args({{"vaultPath", quoted(v.path)}, {"relativePaths", "[]"}})),
            Value::array());
  // The bound itself is one batch; past it the batch is refused whole, before any file is looked at.
  const auto repeated = [&](std::size_t count) {
    // Repeats of one path count separately, so one small file is enough to fill a batch.
    Value many = Value::array();
    for (std::size_t n = 0; n < count; ++n) many.push_back("notes.txt");
    return args({{"vaultPath", quoted(v.path)}, {"relativePaths", common::json::dump(many).value()}});
  };
  constexpr std::size_t bound = project_member_identity::max_member_batch;
  EXPECT_EQ(v.ok("project_member_observe_batch", repeated(bound)).size(), bound);
  EXPECT_EQ(v.error("project_member_observe_batch", repeated(bound + 1)), Value("PROJECT_MEMBER_BATCH_TOO_LARGE"));
}

TEST(ProjectMemberCommands, ABatchFingerprintAnswersEachPathAsASingleFingerprintWould) {
  Vault v;
  write_file(v.path / "assets" / "photo.png", "abc");
  write_file(v.path / "empty.bin", "");
  fs::create_directories(v.path / "folder");
  v.ok("resolve_vault_bookmark", args({{"path", quoted(v.path)}}));
  const std::vector<std::string> paths = {"assets/photo.png", "gone.png", "folder", "../x", "empty.bin"};
  Value list = Value::array();
  for (const auto& path : paths) list.push_back(path);
  // `list` is captured by reference, so assigning it near the end changes what later calls of
  // `batch_of` send.
  const auto batch_of = [&](const std::string& id) {
    return args({{"vaultPath", quoted(v.path)},
                 {"relativePaths", common::json::dump(list).value()},
                 {"requestId", "\"" + id + "\""}});
  };
  const Value batch = v.ok("project_member_fingerprint_batch", batch_of("project-member-batch-0000000001"));
  ASSERT_EQ(batch.size(), paths.size());
  for (std::size_t at = 0; at < paths.size(); ++at) {
    SCOPED_TRACE(paths[at]);
    // One request id serves all the single calls; `call` waits for the answer, so they do not
    // overlap.
    const auto single =
        v.call("project_member_fingerprint", args({{"vaultPath", quoted(v.path)},
                                                   {"relativePath", common::json::dump(Value(paths[at])).value()},
                                                   {"requestId", "\"project-member-single-00001\""}}));
    Value expected = Value::object();
    expected["content_hash"] = single.ok ? v.app.value_of(single)["content_hash"] : Value(nullptr);
    expected["observation"] = single.ok ? v.app.value_of(single)["observation"] : Value(nullptr);
    expected["error"] = single.ok ? Value(nullptr) : v.app.value_of(single);
    EXPECT_EQ(batch[at], expected);
  }
  EXPECT_EQ(batch[0]["content_hash"], Value("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(batch[1]["error"], Value("PROJECT_MEMBER_NOT_FOUND"));
  EXPECT_EQ(batch[2]["error"], Value("PROJECT_MEMBER_NOT_FILE"));
  EXPECT_EQ(batch[3]["error"], Value("PROJECT_MEMBER_PATH_REJECTED"));
  // An empty file gets a real hash, unlike the refused entries, whose hash is null.
  EXPECT_EQ(batch[4]["content_hash"], Value("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

  // A cancel that came first fails the whole batch: no partial answer.
  const std::string early = "project-member-batch-cancelled-1";
  EXPECT_EQ(v.ok("project_member_cancel_hash", args({{"requestId", "\"" + early + "\""}})), Value(false));
  EXPECT_EQ(v.error("project_member_fingerprint_batch", batch_of(early)), Value("PROJECT_MEMBER_CANCELLED"));
  EXPECT_EQ(v.error("project_member_fingerprint_batch", batch_of("short")),
            Value("PROJECT_MEMBER_REQUEST_INVALID"));
  Value too_many = Value::array();
  // `<=` makes the list one entry longer than the bound.
  for (std::size_t n = 0; n <= project_member_identity::max_member_batch; ++n) too_many.push_back("empty.bin");
  list = too_many;
  EXPECT_EQ(v.error("project_member_fingerprint_batch", batch_of("project-member-batch-0000000002")),
            Value("PROJECT_MEMBER_BATCH_TOO_LARGE"));
}

TEST(ProjectMemberCommands, CancelsAndBadExpectations) {
  Vault v;
  write_file(v.path / "a.bin", "abc");
  v.ok("resolve_vault_bookmark", args({{"path", quoted(v.path)}}));
  // The quotes are part of the string because `args` splices it in as raw JSON.
  const std::string id = "\"project-member-cancelled-early-01\"";
  // A cancel before the request registers is remembered; the request then ends cancelled.
  EXPECT_EQ(v.ok("project_member_cancel_hash", args({{"requestId", id}})), Value(false));
  const std::string fingerprint =
      args({{"vaultPath", quoted(v.path)}, {"relativePath", "\"a.bin\""}, {"requestId", id}});
  EXPECT_EQ(v.error("project_member_fingerprint", fingerprint), Value("PROJECT_MEMBER_CANCELLED"));
  // Finished requests are forgotten, so the same id runs again.
  EXPECT_TRUE(v.call("project_member_fingerprint", fingerprint).ok);
  EXPECT_EQ(
      v.error("project_member_fingerprint",
              args({{"vaultPath", quoted(v.path)}, {"relativePath", "\"a.bin\""}, {"requestId", "\"short\""}})),
      Value("PROJECT_MEMBER_REQUEST_INVALID"));

  struct Case {
    const char* expectations;
    const char* answer;
  };
  // The first two texts decode and are then refused for their content, an empty list and a hash of
  // the wrong form, which gives a bare code. The other three fail while decoding, so the message
  // names the argument and the reason.
  const Case cases[] = {
      {"[]", "PROJECT_MEMBER_EXPECTATIONS_INVALID"},
      {R"([{"key":"k","content_hash":"ABC"}])", "PROJECT_MEMBER_EXPECTATIONS_INVALID"},
      {R"([{"key":"k"}])",
       "invalid args `expectations` for command `project_member_resolve_hashes`: missing field `content_hash`"},
      {R"([{"key":"k","content_hash":"x","expected_byte_length":-1}])",
       "invalid args `expectations` for command `project_member_resolve_hashes`: invalid value: integer `-1`, "
       "expected u64"},
      {R"({"key":"k"})",
       "invalid args `expectations` for command `project_member_resolve_hashes`: invalid type: map, expected a "
       "sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectations);
    EXPECT_EQ(
        v.error("project_member_resolve_hashes", args({{"vaultPath", quoted(v.path)},
                                                       {"expectations", c.expectations},
                                                       {"requestId", "\"project-member-bad-expectations\""}})),
        Value(c.answer));
  }
}

}  // namespace
