/*
 * Tests the persona prompt files of a vault and the legacy claim that the vaults of one device
 * compete for. The lower tests call the functions ending in _at on a bare temporary folder, with
 * Faults hooks that inject a race or a failed write. The upper tests send commands with a vault
 * path and the expected vault id through the app's dispatcher, then compare the whole answer and
 * the files on disk. Rows that plant their own entries get a fresh folder, so one cannot spoil the
 * next.
 */
#include "settings/settings_persona_resources.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "settings/invoke_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "vault/vault_storage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace settings_persona_resources;
using common::json::Value;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Flattens a result to one string, so a table row can hold either "ok" or the expected error code.
// The value is dropped.
template <typename T>
std::string outcome(const common::Result<T, Code>& result) {
  return result.ok() ? "ok" : result.error();
}

std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// With position 0, rfind can match only at the start, so this is a prefix test. The folder must
// exist, as directory_iterator throws on a missing one.
bool has_temporary_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".persona.", 0) == 0) return true;
  }
  return false;
}

// --- Names ----------------------------------------------------------------------------------

TEST(PersonaName, Rule) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The length limit counts characters: 120 Chinese characters pass at 360 bytes, while 121 ASCII
  // letters fail. Device names are refused in the letter cases tried here, also when an extension
  // follows, but only as a whole stem: CONSOLE, COM0 and Lpt without a digit pass. An é written as
  // e plus U+0301 is refused rather than composed. The NUL row gives its length, 3, because a C
  // string would stop after the "a".
  const Case cases[] = {
      {"plain", "The Architect", true},
      {"COM0 is no device", "COM0", true},
      {"Lpt", "Lpt", true},
      {"CONSOLE", "CONSOLE", true},
      {"120 Chinese characters", repeat("智", 120), true},
      {"dotted inside", "v1.2 notes", true},
      {"dotless capital I", "İstanbul", true},
      {"empty", "", false},
      {"trailing space", "Architect ", false},
      {"leading no-break space", "\u00a0Architect", false},
      {"decomposed é", "Caf\u0065\u0301", false},
      {"CON", "CON", false},
      {"con.md", "con.md", false},
      {"con.txt", "con.txt", false},
      {"Com7.backup", "Com7.backup", false},
      {"LPT3.notes", "LPT3.notes", false},
      {"ends in .MD", "notes.MD", false},
      {"ends with a dot", "name.", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"colon", "x:y", false},
      {"slash", "a/b", false},
      {"backslash", "a\\b", false},
      {"tab", "a\tb", false},
      {"NUL", std::string("a\0b", 3), false},
      {"U+0085", "a\u0085b", false},
      {"121 characters", repeat("a", 121), false},
      {"not UTF-8", "a\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_name(c.text).ok(), c.valid);
  }
}

// --- Listing --------------------------------------------------------------------------------

TEST(PersonaList, OrderSkipsAndRefusals) {
  struct Case {
    const char* name;
    // Runs after the base files are written, which the link row relies on: its target beta.md is
    // one of them.
    std::function<void(const fs::path& folder)> add;
    std::string expected;  // the joined names, or the code
  };
  // Only the exact ending .md makes a persona, so notes.txt and Zeta.MD are left out without an
  // error. An unusable .md entry fails the whole listing instead of being skipped, and so does a
  // name that is not UTF-8, even though it ends in .txt.
  const Case cases[] = {
      {"only the base", [](const fs::path&) {}, "Alpha,alpha2,beta"},
      {"a file named .md", [](const fs::path& f) { write_file(f / ".md", "x"); }, invalid_persona_name},
      {"an invalid stem", [](const fs::path& f) { write_file(f / "CON.md", "x"); }, invalid_persona_name},
      {"a link ending in .md", [](const fs::path& f) { fs::create_symlink(f / "beta.md", f / "link.md"); },
       resource_symlink_forbidden},
      {"a folder ending in .md", [](const fs::path& f) { fs::create_directory(f / "dir.md"); },
       resource_non_regular},
      {"a name that is not UTF-8", [](const fs::path& f) { write_file(f / "bad\xff.txt", "x"); },
       resource_io_failed},
      {"temporary files are skipped", [](const fs::path& f) { write_file(f / ".persona.0000.tmp", "x"); },
       "Alpha,alpha2,beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    for (const char* file : {"beta.md", "Alpha.md", "alpha2.md", "notes.txt", "Zeta.MD"}) {
      write_file(folder / file, "prompt");
    }
    c.add(folder.path());
    auto listed = list_at(folder.path());
    std::string joined;
    if (listed.ok()) {
      for (const auto& name : listed.value()) joined += (joined.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(listed.ok() ? joined : listed.error(), c.expected);
  }
}

// --- Reads and writes at the folder ---------------------------------------------------------

TEST(PersonaFiles, ReadsAreCappedAndNeverFollowALink) {
  TempDir folder;
  // The cap is inclusive: exactly max_persona_bytes is read, one byte more is refused.
  write_file(folder / "Exact.md", std::string(max_persona_bytes, 'a'));
  write_file(folder / "Over.md", std::string(max_persona_bytes + 1, 'a'));
  write_file(folder / "Empty.md", "");
  // A lone 0xE9 is é in Latin-1 but an unfinished sequence in UTF-8, so the read fails instead of
  // returning broken text.
  write_file(folder / "Latin1.md", "caf\xe9");
  write_file(folder / "target.txt", "elsewhere");
  // The target is an ordinary file in the same folder, so the refusal comes from the link itself
  // and not from where it leads.
  fs::create_symlink(folder / "target.txt", folder / "Link.md");
  fs::create_directory(folder / "Folder.md");
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"Exact", "ok"},
      {"Over", resource_too_large},
      {"Empty", "ok"},
      {"Latin1", resource_read_failed},
      {"Link", resource_symlink_forbidden},
      {"Folder", resource_non_regular},
      {"Absent", persona_missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_at(folder.path(), c.name);
    EXPECT_EQ(outcome(read), c.expected);
    if (read.ok()) {
      EXPECT_EQ(read.value().content, read_file(folder / (std::string(c.name) + ".md")));
    }
  }
}

TEST(PersonaFiles, AChangeUnderARewriteIsNeverOverwritten) {
  TempDir folder;
  const fs::path target = folder / "Architect.md";
  write_file(target, "old");
  Faults faults;
  // The hook runs once the new content sits in its temporary file and before the target is
  // replaced. It renames another file over the target, as a second writer would, so the target is
  // no longer the file the rewrite started from.
  faults.after_temp_written = [&](const fs::path&) {
    write_file(folder / "other.tmp", "the other writer");
    fs::rename(folder / "other.tmp", target);
  };
  // The rewrite must notice the swap, keep the other writer's text and remove its own temporary
  // file. other.tmp does not disturb that last check: the rename has consumed it, and it lacks the
  // .persona. prefix.
  EXPECT_EQ(outcome(write_existing_at(folder.path(), "Architect", "mine", faults)), resource_changed);
  EXPECT_EQ(read_file(target), "the other writer");
  EXPECT_FALSE(has_temporary_file(folder.path()));

  // The target still holds the other writer's text, so a failed temporary write must leave exactly
  // that, with no partial content and nothing left over.
  Faults failing;
  failing.fail_temp_write = true;
  EXPECT_EQ(outcome(write_existing_at(folder.path(), "Architect", "mine", failing)), resource_write_failed);
  EXPECT_EQ(read_file(target), "the other writer");
  EXPECT_FALSE(has_temporary_file(folder.path()));

  EXPECT_EQ(outcome(write_existing_at(folder.path(), "Architect", "mine")), "ok");
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(outcome(write_existing_at(folder.path(), "Absent", "mine")), persona_missing);
  EXPECT_FALSE(fs::exists(folder / "Absent.md"));
}

TEST(PersonaFiles, CreationIsExclusiveAcrossLetterCase) {
  TempDir folder;
  // The rows below collide with these files by lower-cased name. Ä lies outside ASCII, so
  // lower-casing ASCII letters alone would let "ärger" through beside "Ärger".
  write_file(folder / "The Architect.md", "one");
  write_file(folder / "Ärger.md", "two");
  write_file(folder / "Straße.md", "three");
  struct Case {
    const char* name;
    const char* expected;
  };
  // The rows share one folder and run in order, so architect.md from the first row stays for the
  // rest. Whole names are compared: "THE ARCHITECT" lower-cases to "the architect", which matches
  // "The Architect" but not "architect".
  const Case cases[] = {
      {"architect", "ok"},  // a different name, not a case variant
      {"the architect", persona_name_collision},
      {"THE ARCHITECT", persona_name_collision},
      {"ärger", persona_name_collision},
      {"ÄRGER", persona_name_collision},
      // Lower-casing, not case folding: "STRASSE" lower-cases to "strasse", not "straße".
      {"STRASSE", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(create_exclusive_at(folder.path(), c.name, "new")), c.expected);
  }
  EXPECT_EQ(read_file(folder / "The Architect.md"), "one");
  EXPECT_EQ(read_file(folder / "architect.md"), "new");

  // Someone else publishes the same name while this creation is on its way.
  Faults race;
  // No Late.md exists when the call starts, so a look at the folder before the hook finds nothing.
  // The collision has to be caught at the moment of publishing, by a step that does not replace an
  // existing file.
  race.after_temp_written = [&](const fs::path&) { write_file(folder / "Late.md", "theirs"); };
  EXPECT_EQ(outcome(create_exclusive_at(folder.path(), "Late", "mine", race)), persona_name_collision);
  EXPECT_EQ(read_file(folder / "Late.md"), "theirs");
  EXPECT_FALSE(has_temporary_file(folder.path()));
}

// --- The commands through the dispatcher ----------------------------------------------------

class PersonaVault {
 public:
  // Gives the vault a claimed identity, whose id the commands must send. EXPECT is used because a
  // fatal ASSERT returns from its function and cannot stand in a constructor; on failure vault_id_
  // stays empty.
  PersonaVault() : vault_(app_.root / "vault") {
    fs::create_directories(vault_);
    auto identity = vault_storage::resolve_claimed_vault_identity(vault_, app_.paths.data_root);
    EXPECT_TRUE(identity.ok());
    if (identity.ok()) vault_id_ = identity.value().vault_id;
  }

  const fs::path& vault() const { return vault_; }
  fs::path folder() const { return vault_ / "QUORVANTIS" / "system-prompts"; }
  const std::string& vault_id() const { return vault_id_; }
  test_support::TestApp& app() { return app_; }

  // Fills in the vault path and id only where the caller gave none, so a test can send a stale id
  // or another path the same way. Wrapping the answer under "ok" or "err" lets one comparison
  // check both success and content.
  Value call(const std::string& command, Value args) {
    if (!args.contains("vaultPath")) args["vaultPath"] = vault_.string();
    if (!args.contains("expectedVaultId")) args["expectedVaultId"] = vault_id_;
    auto answer = app_.call(command, args.dump());
    Value out = Value::object();
    out[answer.ok ? "ok" : "err"] = app_.value_of(answer);
    return out;
  }
  Value list() { return call("settings_persona_list", Value::object()); }
  Value read(const std::string& name) { return call("settings_persona_read", {{"name", name}}); }
  Value create(const std::string& name, const std::string& content) {
    return call("settings_persona_create_exclusive", {{"name", name}, {"content", content}});
  }
  Value write(const std::string& name, const std::string& content) {
    return call("settings_persona_write_existing", {{"name", name}, {"content", content}});
  }
  Value remove(const std::string& name) { return call("settings_persona_remove_existing", {{"name", name}}); }

 private:
  // Declared before vault_, because members are built in this order and vault_ is made from
  // app_.root.
  test_support::TestApp app_;
  fs::path vault_;
  std::string vault_id_;
};

// Builds the shape that PersonaVault::call returns: ok(nullptr) is {"ok": null}, the answer of a
// command with nothing to report.
Value ok(Value value) { return Value{{"ok", std::move(value)}}; }
Value error(const char* code) { return Value{{"err", code}}; }

TEST(PersonaCommands, ListReadCreateRewriteRemove) {
  PersonaVault v;
  // The persona folders do not exist yet. Reading, rewriting and removing must answer
  // persona_missing for that too, without creating the folders on the way.
  for (const char* name : {"The Architect", "Missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(v.read(name), error(persona_missing));
    EXPECT_EQ(v.write(name, "x"), error(persona_missing));
    EXPECT_EQ(v.remove(name), error(persona_missing));
  }
  EXPECT_FALSE(fs::exists(v.vault() / "QUORVANTIS"));

  // Listing, unlike those three, creates the folder when it is absent and answers with an empty
  // array.
  EXPECT_EQ(v.list(), ok(Value::array()));
  EXPECT_TRUE(fs::is_directory(v.folder()));

  EXPECT_EQ(v.create("The Architect", "You design."), ok(nullptr));
  EXPECT_EQ(v.create("Empty", ""), ok(nullptr));
  EXPECT_EQ(v.create("the architect", "again"), error(persona_name_collision));
  EXPECT_EQ(v.list(), ok({"Empty", "The Architect"}));
  EXPECT_EQ(v.read("The Architect"), ok({{"name", "The Architect"}, {"content", "You design."}}));
  EXPECT_EQ(v.read("Empty"), ok({{"name", "Empty"}, {"content", ""}}));

  EXPECT_EQ(v.write("The Architect", "You build."), ok(nullptr));
  EXPECT_EQ(v.read("The Architect"), ok({{"name", "The Architect"}, {"content", "You build."}}));
  EXPECT_EQ(read_file(v.folder() / "The Architect.md"), "You build.");

  EXPECT_EQ(v.remove("The Architect"), ok(nullptr));
  EXPECT_EQ(v.read("The Architect"), error(persona_missing));
  EXPECT_EQ(v.list(), ok({"Empty"}));
  EXPECT_FALSE(has_temporary_file(v.folder()));
}

TEST(PersonaCommands, BadInputIsRefusedBeforeAnythingChanges) {
  PersonaVault v;
  ASSERT_EQ(v.create("Keep", "kept"), ok(nullptr));
  const std::string too_large(max_persona_bytes + 1, 'a');
  struct Case {
    const char* name;
    std::function<Value(PersonaVault&)> act;
    Value expected;
  };
  // "Keep.md" is refused as a name although that file exists: callers give the stem, and the
  // ending is added for them.
  const Case cases[] = {
      {"invalid name on create", [](auto& v) { return v.create("../escape", "x"); }, error(invalid_persona_name)},
      {"invalid name on read", [](auto& v) { return v.read("Keep.md"); }, error(invalid_persona_name)},
      {"invalid name on remove", [](auto& v) { return v.remove("CON"); }, error(invalid_persona_name)},
      {"oversize content on rewrite", [&](auto& v) { return v.write("Keep", too_large); },
       error(resource_too_large)},
      {"oversize content on create", [&](auto& v) { return v.create("Big", too_large); },
       error(resource_too_large)},
      {"wrong vault id",
       [](auto& v) {
         return v.call(
             "settings_persona_write_existing",
             {{"name", "Keep"}, {"content", "x"}, {"expectedVaultId", "44444444-4444-4444-8444-444444444444"}});
       },
       error(vault_context_stale)},
      {"vault id in another letter case",
       [](auto& v) {
         // The id is matched letter for letter: the same UUID in capitals counts as another vault.
         std::string upper = v.vault_id();
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return v.call("settings_persona_remove_existing", {{"name", "Keep"}, {"expectedVaultId", upper}});
       },
       error(vault_context_stale)},
      {"missing name", [](auto& v) { return v.call("settings_persona_read", Value::object()); },
       error("invalid args `name` for command `settings_persona_read`: command "
             "settings_persona_read missing required key name")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.act(v), c.expected);
    // Checked after each row on the one shared vault, so a row that was refused but still added,
    // removed or rewrote a persona fails under its own name.
    EXPECT_EQ(v.list(), ok({"Keep"}));
    EXPECT_EQ(read_file(v.folder() / "Keep.md"), "kept");
    EXPECT_FALSE(fs::exists(v.app().root / "escape.md"));
  }
}

TEST(PersonaCommands, AStaleVaultIsRefusedBeforeItsFoldersAreTouched) {
  PersonaVault v;
  // A listing would normally create the folders, so it can show that the id is checked first: with
  // a stale id no QUORVANTIS appears.
  const Value stale =
      v.call("settings_persona_list", {{"expectedVaultId", "44444444-4444-4444-8444-444444444444"}});
  EXPECT_EQ(stale, error(vault_context_stale));
  EXPECT_FALSE(fs::exists(v.vault() / "QUORVANTIS"));
  // Only the path is wrong here, as call adds the true vault id. A vault folder that does not
  // exist is answered as stale too.
  EXPECT_EQ(v.call("settings_persona_list", {{"vaultPath", (v.app().root / "absent").string()}}),
            error(vault_context_stale));
}

TEST(PersonaCommands, EveryCommandRefusesALinkedOrFileFolder) {
  struct Setup {
    const char* name;
    std::function<void(const fs::path& vault)> plant;
    const char* expected;
  };
  const Setup setups[] = {
      {"QUORVANTIS is a link",
       [](const fs::path& vault) {
         // The link leads to a complete folder with system-prompts in it, so a command that
         // followed it could work. The refusal shows that the link itself is examined.
         fs::create_directories(vault.parent_path() / "real" / "system-prompts");
         fs::create_directory_symlink(vault.parent_path() / "real", vault / "QUORVANTIS");
       },
       resource_symlink_forbidden},
      {"system-prompts is a file",
       [](const fs::path& vault) { write_file(vault / "QUORVANTIS" / "system-prompts", "x"); },
       resource_root_invalid},
      {"system-prompts is a dangling link",
       [](const fs::path& vault) {
         // fs::exists follows links and would report this one as absent, so the entry itself has
         // to be examined to tell it from a folder not yet created.
         fs::create_directories(vault / "QUORVANTIS");
         fs::create_symlink(vault / "nowhere", vault / "QUORVANTIS" / "system-prompts");
       },
       resource_symlink_forbidden},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    PersonaVault v;
    setup.plant(v.vault());
    EXPECT_EQ(v.list(), error(setup.expected));
    EXPECT_EQ(v.read("A"), error(setup.expected));
    EXPECT_EQ(v.create("A", "x"), error(setup.expected));
    EXPECT_EQ(v.write("A", "x"), error(setup.expected));
    EXPECT_EQ(v.remove("A"), error(setup.expected));
    EXPECT_FALSE(fs::exists(v.vault().parent_path() / "real" / "system-prompts" / "A.md"));
  }
}

// --- Legacy claim ---------------------------------------------------------------------------

class ClaimDevice {
 public:
  // A vault folder of this device and its identity.
  std::pair<fs::path, std::string> vault(const std::string& name) {
    // Vaults made by one ClaimDevice share its data root, and the claim file lives there rather
    // than in a vault, so they compete for it.
    const fs::path folder = app_.root / name;
    fs::create_directories(folder);
    auto identity = vault_storage::resolve_claimed_vault_identity(folder, app_.paths.data_root);
    EXPECT_TRUE(identity.ok());
    return {folder, identity.ok() ? identity.value().vault_id : std::string()};
  }
  Value call(const std::string& command, const fs::path& vault, const std::string& id) {
    auto answer = app_.call(command, Value{{"vaultPath", vault.string()}, {"expectedVaultId", id}}.dump());
    Value out = Value::object();
    out[answer.ok ? "ok" : "err"] = app_.value_of(answer);
    return out;
  }
  Value inspect(const std::pair<fs::path, std::string>& v) {
    return call("settings_inspect_memory_persona_legacy_claim", v.first, v.second);
  }
  Value claim(const std::pair<fs::path, std::string>& v) {
    return call("settings_claim_memory_persona_legacy", v.first, v.second);
  }
  fs::path vaults_dir() const { return app_.paths.data_root / "vaults"; }
  fs::path claim_file() const { return vaults_dir() / std::string(legacy_claim_file); }
  const fs::path& root() const { return app_.root.path(); }

 private:
  test_support::TestApp app_;
};

// A claim held by another vault is a successful answer with its own observation, not an error,
// hence the ok wrapper.
Value observed(const char* observation) { return ok({{"observation", observation}}); }

TEST(LegacyClaim, TheFirstVaultToClaimOwnsItForGood) {
  ClaimDevice device;
  const auto a = device.vault("vault-a");
  const auto b = device.vault("vault-b");

  // Inspecting does not claim. It does leave the lock file, whose presence therefore says nothing
  // about an owner.
  EXPECT_EQ(device.inspect(a), observed(observation_missing));
  EXPECT_FALSE(fs::exists(device.claim_file()));
  EXPECT_TRUE(fs::is_regular_file(device.vaults_dir() / std::string(legacy_claim_lock_file)));

  EXPECT_EQ(device.claim(a), observed(observation_created_self));
  EXPECT_EQ(device.claim(a), observed(observation_existing_self));
  EXPECT_EQ(device.inspect(a), observed(observation_existing_self));
  EXPECT_EQ(device.claim(b), observed(observation_existing_other));
  EXPECT_EQ(device.inspect(b), observed(observation_existing_other));
  // Compared byte for byte: key order, the two-space indent and the final newline are part of the
  // format.
  EXPECT_EQ(read_file(device.claim_file()),
            "{\n  \"schema\": \"quorvantis.settings-memory-persona-legacy-claim\",\n"
            "  \"schema_version\": 1,\n  \"owner_vault_id\": \"" +
                a.second + "\"\n}\n");

  const std::string before = read_file(device.claim_file());
  // The folder of vault-a with the id of vault-b. The persona commands answer a wrong id with
  // vault_context_stale, but the claim commands report legacy_claim_io_failed.
  const std::pair<fs::path, std::string> wrong{a.first, b.second};
  EXPECT_EQ(device.inspect(wrong), error(legacy_claim_io_failed));
  EXPECT_EQ(device.claim(wrong), error(legacy_claim_io_failed));
  EXPECT_EQ(read_file(device.claim_file()), before);
  for (const auto& entry : fs::directory_iterator(device.vaults_dir())) {
    EXPECT_NE(entry.path().filename().string().rfind(".persona.", 0), 0u) << entry.path();
  }
}

TEST(LegacyClaim, AMalformedOrPlantedClaimIsReportedAndKept) {
  const std::string owner = "55555555-5555-4555-8555-555555555555";
  auto text = [&](const std::string& body) { return "{" + body + "}\n"; };
  const std::string schema = "\"schema\":\"quorvantis.settings-memory-persona-legacy-claim\"";
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: a link to a valid claim
    Value expected;
  };
  // An extra key is tolerated and the owner still counts. A wrong version or schema, an owner that
  // is no UUID, a missing owner and a fragment are malformed, and so is a repeated key, even when
  // both values agree.
  const Case cases[] = {
      {"an extra key", text(schema + ",\"schema_version\":1,\"owner_vault_id\":\"" + owner + "\",\"note\":true"),
       observed(observation_existing_other)},
      {"version 2", text(schema + ",\"schema_version\":2,\"owner_vault_id\":\"" + owner + "\""),
       error(legacy_claim_malformed)},
      {"other schema", text("\"schema\":\"other\",\"schema_version\":1,\"owner_vault_id\":\"" + owner + "\""),
       error(legacy_claim_malformed)},
      {"owner is no UUID", text(schema + ",\"schema_version\":1,\"owner_vault_id\":\"vault\""),
       error(legacy_claim_malformed)},
      {"a key twice", text(schema + "," + schema + ",\"schema_version\":1,\"owner_vault_id\":\"" + owner + "\""),
       error(legacy_claim_malformed)},
      {"owner missing", text(schema + ",\"schema_version\":1"), error(legacy_claim_malformed)},
      {"torn", schema, error(legacy_claim_malformed)},
      {"a link", std::nullopt, error(legacy_claim_unreadable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClaimDevice device;
    const auto a = device.vault("vault-a");
    fs::create_directories(device.vaults_dir());
    if (c.bytes) {
      write_file(device.claim_file(), *c.bytes);
    } else {
      // The link's target is a valid claim by this very vault. Following it would give
      // observation_existing_self, so legacy_claim_unreadable shows that it was not followed.
      write_file(device.vaults_dir() / "real.json",
                 text(schema + ",\"schema_version\":1,\"owner_vault_id\":\"" + a.second + "\""));
      fs::create_symlink(device.vaults_dir() / "real.json", device.claim_file());
    }
    const std::string before = read_file(device.claim_file());
    EXPECT_EQ(device.inspect(a), c.expected);
    EXPECT_EQ(device.claim(a), c.expected);
    EXPECT_EQ(read_file(device.claim_file()), before);
    // Equal bytes would not reveal a link that was replaced by a regular file with the same text,
    // so the kind of entry is checked too.
    EXPECT_EQ(fs::is_symlink(device.claim_file()), !c.bytes.has_value());
  }
}

TEST(LegacyClaim, TwoProcessesClaimingAtOnceHaveOneWinner) {
  ClaimDevice device;
  const auto a = device.vault("vault-a");
  const auto b = device.vault("vault-b");
  auto args = [](const std::pair<fs::path, std::string>& v) {
    return Value{{"vaultPath", v.first.string()}, {"expectedVaultId", v.second}}.dump();
  };
  // Both start before either is read, so their claims overlap as far as the system lets them.
  settings_test::InvokeProcess first(device.root(), {"settings_claim_memory_persona_legacy", args(a)});
  settings_test::InvokeProcess second(device.root(), {"settings_claim_memory_persona_legacy", args(b)});
  const std::vector<std::string> answers = {first.read_line(), second.read_line()};
  const std::string created = "{\"ok\":{\"observation\":\"created-self\"}}";
  const std::string other = "{\"ok\":{\"observation\":\"existing-other\"}}";
  // Which process wins is open, but two created answers, or none, both fail here.
  EXPECT_TRUE((answers[0] == created && answers[1] == other) || (answers[0] == other && answers[1] == created))
      << answers[0] << " / " << answers[1];
  // Read back after both answers: the file must name the vault whose process reported the
  // creation, so an answer that disagrees with the disk is caught.
  const Value inspected_a = device.inspect(a);
  const Value inspected_b = device.inspect(b);
  EXPECT_NE(inspected_a, inspected_b);
  EXPECT_EQ(answers[0] == created ? inspected_a : inspected_b, observed(observation_existing_self));
}

}  // namespace
