// Every command that takes a vault root (or a folder of a vault) refuses a root it cannot use
// before its handler runs, in its own words, and writes nothing.
//
// The roots that would reach the real file system ("/" and a link to it) are only ever sent to a
// copy of the command table whose handlers are stand-ins that record being called: if a check
// were missing the stand-in would run, never the real handler, so no test writes into "/". The
// sandboxed roots are sent to the real commands too, and the sandbox is compared before and after.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/build_registry.hpp"
#include "command/dispatcher.hpp"
#include "command/registry.hpp"
#include "common/json.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::read_file;
using test_support::write_file;

// The keys under which commands take a vault root or a folder of a vault.
const std::set<std::string> root_keys = {"vaultPath", "shellSelectedVaultRoot"};
const std::set<std::string> folder_keys = {"dirPath"};

// How a command answers a refused root.
enum class Words {
  argument,     // "invalid args `{key}` for command `{name}`: {reason}"
  fixed,        // one error word of its own
  capability,   // {error_code, message} of the vault file operations
  audio_save,   // the same, with its own sentence for an empty root
  protocol,     // a recall protocol error record with this `error_code` (its message is the recall's own)
  audio_write,  // the simple audio writer's own strings
};

struct CommandCase {
  const char* name;
  const char* key;
  std::string other_args;  // the other arguments, valid, as JSON object members (may be empty)
  Words words = Words::argument;
  const char* word = "";
};

const char* const uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string hash64(64, 'a');

std::vector<CommandCase> command_cases() {
  const std::string registry = R"("registry":{"version":1,"sanctum_roots":[],"sanctum_ids":[]})";
  const std::string request_id = R"("requestId":"project-member-)" + std::string(uuid) + "\"";
  const std::string token = R"("token":{"runtimeEpoch":"epoch-0123456789abcdef","expectedVaultId":")" +
                            std::string(uuid) + R"(","expectedContextGeneration":1})";
  const std::string expected_id = R"("expectedVaultId":")" + std::string(uuid) + "\"";
  const std::string persona = expected_id + R"(,"name":"Helper","content":"x")";
  const std::string master = R"("vault_context":{"namespace":"master"})";
  const std::string checked =
      R"("vault_context":{"namespace":"master","reference_check_complete":true,"known_reference_count":0,"leave_unchanged_authorized":false})";
  const std::string entry = R"("entry:)" + hash64 + "\"";
  const std::string tree = R"("tree:)" + hash64 + "\"";
  const auto request = [](const std::string& record) { return R"("request":{)" + record + "}"; };
  const std::string recall = R"("protocol_version":"cfp/0.1","query":"q","profiles":["default_search"])";
  const std::string audio_source =
      R"("source":{"kind":"pcm_audio","audio_base64":"AAABAA==","byte_length":4,"encoding":"pcm_s16le","sample_rate_hz":16000,"channels":1,"sample_width_bits":16},)"
      R"("display_title":"t","conflict_policy":"fail","vault_context":{"namespace":"master","sovereignty_scope":"public"})";
  return {
      {"copy_welcome_bundle", "vaultPath", ""},
      {"settings_resolve_vault_identity", "vaultPath", "", Words::fixed, "invalid-vault-root"},
      {"sanctum_registry_ensure", "vaultPath", ""},
      {"sanctum_registry_load", "vaultPath", ""},
      {"sanctum_registry_save", "vaultPath", registry},
      {"sanctum_marker_write", "dirPath", ""},
      {"sanctum_marker_read", "dirPath", ""},
      {"sanctum_marker_remove", "dirPath", ""},
      {"sanctum_resolve_roots", "vaultPath", ""},
      {"cfp_refresh_sanctum_roots", "vaultPath", ""},
      {"project_member_observe", "vaultPath", R"("relativePath":"a.md")", Words::fixed,
       "PROJECT_MEMBER_VAULT_INVALID"},
      {"project_member_observe_batch", "vaultPath", R"("relativePaths":["a.md"])", Words::fixed,
       "PROJECT_MEMBER_VAULT_INVALID"},
      {"project_member_fingerprint_batch", "vaultPath", R"("relativePaths":["a.md"],)" + request_id, Words::fixed,
       "PROJECT_MEMBER_VAULT_INVALID"},
      {"project_member_fingerprint", "vaultPath", R"("relativePath":"a.md",)" + request_id, Words::fixed,
       "PROJECT_MEMBER_VAULT_INVALID"},
      {"project_member_resolve_hashes", "vaultPath",
       R"("expectations":[{"key":"a.md","content_hash":")" + hash64 + R"("}],)" + request_id, Words::fixed,
       "PROJECT_MEMBER_VAULT_INVALID"},
      {"project_member_atomic_write_ledger", "vaultPath",
       R"("projectId":")" + std::string(uuid) + R"(","yaml":"a: 1\n")", Words::fixed,
       "PROJECT_MEMBER_VAULT_INVALID"},
      {"vault_list_for_ai", "vaultPath", request(""), Words::capability},
      {"vault_read_for_ai", "vaultPath", request(R"("path":"a.md")"), Words::capability},
      {"vault_ref_inspect_for_ui", "vaultPath",
       request(R"("path":"a.md","include_revision":true,"include_preview":true)"), Words::capability},
      {"vault_resolve_markdown_name_for_ui", "vaultPath",
       request(R"("requested_name":"a.md","excluded_path":null,"conflict_policy":"fail")"), Words::capability},
      {"vault_write_for_ai", "vaultPath",
       request(R"("path":"b.md","content":"x","operation":"create_new",)" + master), Words::capability},
      {"vault_append_for_ai", "vaultPath",
       request(R"("path":"a.md","content":"x","operation":"append_existing","expected_revision":"sha256:)" +
               hash64 + "\"," + master),
       Words::capability},
      {"vault_patch_for_ai", "vaultPath",
       request(
           R"("path":"a.md","hunks":[{"old_text":"a","new_text":"b","expected_occurrences":1}],"expected_revision":"sha256:)" +
           hash64 + "\"," + master),
       Words::capability},
      {"vault_copy_for_ai", "vaultPath",
       request(R"("source_path":"a.md","destination_parent":".","expected_source_revision":)" + entry +
               R"(,"expected_destination_revision":)" + tree + R"(,"conflict_policy":"create_unique",)" + master),
       Words::capability},
      {"vault_move_for_ai", "vaultPath",
       request(R"("source_path":"a.md","destination_parent":"x","expected_source_revision":)" + entry +
               R"(,"expected_destination_revision":)" + tree +
               R"(,"conflict_policy":"fail","reference_policy":"fail_if_referenced",)" + checked),
       Words::capability},
      {"vault_rename_for_ai", "vaultPath",
       request(R"("path":"a.md","new_name":"c.md","expected_source_revision":)" + entry +
               R"(,"reference_policy":"fail_if_referenced",)" + checked),
       Words::capability},
      {"vault_save_document_for_ui", "vaultPath",
       request(R"("path":"b.md","content":"x","expected_revision":null)"), Words::capability},
      {"vault_create_folder_for_ai", "vaultPath",
       request(R"("parent_path":".","name":"made","conflict_policy":"fail",)" + master), Words::capability},
      {"crystal_index_open_vault", "vaultPath", ""},
      {"isotope_index_open_vault", "vaultPath", ""},
      {"search_build_index", "vaultPath", ""},
      {"embedding_open_vault", "vaultPath", ""},
      {"settings_embedding_maintenance_finish_rebind", "vaultPath", token, Words::fixed, "vault-context-stale"},
      {"settings_claim_memory_persona_legacy", "vaultPath", expected_id, Words::fixed, "vault-context-stale"},
      {"settings_inspect_memory_persona_legacy_claim", "vaultPath", expected_id, Words::fixed,
       "vault-context-stale"},
      {"settings_persona_create_exclusive", "vaultPath", persona, Words::fixed, "vault-context-stale"},
      {"settings_persona_list", "vaultPath", expected_id, Words::fixed, "vault-context-stale"},
      {"settings_persona_read", "vaultPath", expected_id + R"(,"name":"Helper")", Words::fixed,
       "vault-context-stale"},
      {"settings_persona_remove_existing", "vaultPath", expected_id + R"(,"name":"Helper")", Words::fixed,
       "vault-context-stale"},
      {"settings_persona_write_existing", "vaultPath", persona, Words::fixed, "vault-context-stale"},
      {"cfp_recall", "vaultPath", request(recall) + R"(,"queryVector":[1,0],"timeoutSecs":5)", Words::protocol,
       "engine_unavailable"},
      {"cfp_recall_for_ai", "vaultPath",
       request(recall) + R"(,"hostQueryContext":{"scope_intent":"global"},"queryVector":[1,0],"timeoutSecs":5)",
       Words::protocol, "engine_unavailable"},
      {"cfp_write_profile", "vaultPath", R"("profileYaml":"id: x\n")", Words::protocol, "profile_write_rejected"},
      {"facet_vault_authority_open", "shellSelectedVaultRoot", "", Words::fixed, "FACET_VAULT_AUTHORITY_INVALID"},
      {"audio_write_to_vault", "vaultPath", R"("filename":"a.wav","audioBytes":[1,2,3])", Words::audio_write},
      {"vault_save_audio_for_ai", "vaultPath", request(audio_source), Words::audio_save},
  };
}

// A sandbox: a test home, a vault in it with a note and a designated private folder, and the
// things a bad root names.
struct Sandbox {
  test_support::TestApp app;
  fs::path base = app.root.path();
  fs::path home = app.paths.home;
  fs::path vault = home / "Vaults" / "Notes";
  Sandbox() {
    write_file(vault / "a.md", "a\n");
    write_file(base / "Pri" / "keep.txt", "k");
    fs::create_directories(vault / "Private" / "Inner");
    const std::string id = "0b7e1a52-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
    write_file(vault / "Private" / ".sanctum", R"({"version":1,"id":")" + id + "\"}");
    write_file(vault / ".quorvantis" / "sanctum_registry.json",
               R"({"version":1,"sanctum_roots":[],"sanctum_ids":[")" + id + "\"]}");
    fs::create_symlink("/", base / "rootlink");
  }
  // Every entry below the sandbox with a file's bytes, a link's target or "<folder>".
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), base).string();
      if (it->is_symlink()) {
        found[relative] = "-> " + fs::read_symlink(it->path()).string();
        it.disable_recursion_pending();
      } else {
        found[relative] = it->is_directory() ? std::string("<folder>") : read_file(it->path());
      }
    }
    return found;
  }
};

struct RootCase {
  const char* name;
  std::string root;
  const char* reason;
  const char* capability_code;
  const char* capability_message;
  bool in_sandbox = true;                 // false: may only ever reach stand-in handlers
  bool refused_as_folder = true;          // refused for a folder of a vault (dirPath) too
  const char* new_root_reason = nullptr;  // the answer for a vault root that may be new, when it differs
};

const char* const not_normalized_message = "The active Vault root must be a normalized absolute path.";
const char* const root_or_home_message =
    "The active Vault root cannot be the file system root or the home folder.";
const char* const not_normalized_reason = "the path is not normalized (an empty, \".\" or \"..\" component)";
const char* const private_reason = "the folder lies in a private folder of a vault";
const char* const private_message = "The active Vault root lies inside a private folder.";

std::vector<RootCase> root_cases(const Sandbox& s) {
  const std::string vault = s.vault.string();
  return {
      {.name = "empty",
       .root = "",
       .reason = "the path is empty",
       .capability_code = "InvalidRequest",
       .capability_message = not_normalized_message},
      {.name = "relative",
       .root = "Vaults/Notes",
       .reason = "the path is not absolute",
       .capability_code = "InvalidRequest",
       .capability_message = not_normalized_message},
      {.name = "climbs out",
       .root = vault + "/..",
       .reason = not_normalized_reason,
       .capability_code = "InvalidRequest",
       .capability_message = not_normalized_message},
      {.name = "doubled slash",
       .root = s.home.string() + "//Vaults/Notes",
       .reason = not_normalized_reason,
       .capability_code = "InvalidRequest",
       .capability_message = not_normalized_message},
      {.name = "NUL inside",
       .root = (s.base / "Pri").string() + std::string("\0vate", 5),
       .reason = "the path contains a NUL character",
       .capability_code = "InvalidRequest",
       .capability_message = not_normalized_message},
      {.name = "the home folder",
       .root = s.home.string(),
       .reason = "the path is the home folder itself",
       .capability_code = "InvalidRequest",
       .capability_message = root_or_home_message},
      {.name = "the home folder with a slash",
       .root = s.home.string() + "/",
       .reason = "the path is the home folder itself",
       .capability_code = "InvalidRequest",
       .capability_message = root_or_home_message},
      {.name = "missing with its parent",
       .root = (s.base / "missing" / "deeper").string(),
       .reason = "no folder exists at the path",
       .capability_code = "AdapterError",
       .capability_message = "The active Vault is unavailable."},
      {.name = "a file",
       .root = vault + "/a.md",
       .reason = "the path is not a folder",
       .capability_code = "InvalidRequest",
       .capability_message = "The active Vault root is not a directory."},
      {.name = "a private folder",
       .root = vault + "/Private",
       .reason = private_reason,
       .capability_code = "SovereignDataViolation",
       .capability_message = private_message,
       .refused_as_folder = false},
      {.name = "inside a private folder",
       .root = vault + "/Private/Inner",
       .reason = private_reason,
       .capability_code = "SovereignDataViolation",
       .capability_message = private_message,
       .refused_as_folder = false},
      {.name = "a new folder inside a private folder",
       .root = vault + "/Private/New",
       .reason = "no folder exists at the path",
       .capability_code = "AdapterError",
       .capability_message = "The active Vault is unavailable.",
       .new_root_reason = private_reason},
      {.name = "the file system root",
       .root = "/",
       .reason = "the path is the file system root",
       .capability_code = "InvalidRequest",
       .capability_message = root_or_home_message,
       .in_sandbox = false},
      {.name = "a link to the file system root",
       .root = (s.base / "rootlink").string(),
       .reason = "the path is the file system root",
       .capability_code = "InvalidRequest",
       .capability_message = root_or_home_message,
       .in_sandbox = false},
  };
}

// Whether the command refuses the root case at all, by the rule its row declares.
bool applies(const RootCase& root, command::FolderRule rule) {
  return rule != command::FolderRule::folder || root.refused_as_folder;
}

Value payload_of(const CommandCase& command, const std::string& root) {
  Value payload = common::json::parse("{" + command.other_args + "}").value();
  payload[command.key] = root;
  return payload;
}

Value record(std::string_view code, std::string_view message) {
  Value out = Value::object();
  out["error_code"] = code;
  out["message"] = message;
  return out;
}

// What the command must answer for the root case.
Value expected_answer(const CommandCase& command, const RootCase& root, bool new_root) {
  const std::string reason = new_root && root.new_root_reason ? root.new_root_reason : root.reason;
  switch (command.words) {
    case Words::argument:
      return Value("invalid args `" + std::string(command.key) + "` for command `" + command.name +
                   "`: " + reason);
    case Words::fixed: return Value(command.word);
    case Words::capability: return record(root.capability_code, root.capability_message);
    case Words::audio_save:
      if (root.root.empty()) return record("InvalidRequest", "The trusted active Vault root is missing.");
      return record(root.capability_code, root.capability_message);
    case Words::audio_write:
      if (root.root.empty()) return Value("audio_write_to_vault: vault_path 不能为空");
      return Value("audio_write_to_vault: vault_path 不是可用的 Vault 目录: " + reason);
    case Words::protocol: break;
  }
  return Value(command.word);  // compared with the record's `error_code` only
}

void expect_refused(const CommandCase& command, const RootCase& root, const command::Answer& answer,
                    bool new_root) {
  ASSERT_FALSE(answer.ok) << answer.json;
  const Value got = common::json::parse(answer.json).value();
  const Value want = expected_answer(command, root, new_root);
  if (command.words == Words::protocol) {
    ASSERT_TRUE(got.is_object()) << answer.json;
    EXPECT_EQ(got["error_code"], want) << answer.json;
    return;
  }
  EXPECT_EQ(got, want);
}

// Handlers of the stand-in table: each call is counted, nothing else happens.
std::atomic<int> stand_in_calls{0};
command::Reply stand_in(command::Call&) {
  ++stand_in_calls;
  return command::reply_null();
}

command::Answer dispatch(command::Dispatcher& dispatcher, const std::string& name, Value payload) {
  std::promise<command::Answer> promise;
  auto future = promise.get_future();
  command::CommandRequest request;
  request.command = name;
  request.payload = std::move(payload);
  request.answer = [&promise](command::Answer answer) { promise.set_value(std::move(answer)); };
  dispatcher.dispatch_or_not_found(std::move(request));
  return future.get();
}

// The rule the command's row declares on the case's key; none when the command is not registered.
std::optional<command::FolderRule> rule_of(const std::vector<const command::CommandEntry*>& entries,
                                           const CommandCase& command) {
  for (const command::CommandEntry* entry : entries) {
    if (entry->name != command.name) continue;
    for (const command::Param& param : entry->params) {
      if (param.key == command.key) return param.folder;
    }
  }
  return std::nullopt;
}

// The table above names exactly the registered commands that take a root or a folder, and each
// declares the check on that argument.
TEST(VaultRootCommands, EveryCommandTakingARootChecksIt) {
  command::Registry registry = app::build_registry();
  std::set<std::string> taking;
  for (const command::CommandEntry* entry : registry.entries()) {
    for (const command::Param& param : entry->params) {
      const std::string key(param.key);
      if (!root_keys.count(key) && !folder_keys.count(key)) continue;
      // Purges vectors by path (the folder may be gone) and refuses, in its own words, every path
      // but a folder inside the open vault: it touches no file.
      if (entry->name == "sanctum_purge_vectors") continue;
      SCOPED_TRACE(std::string(entry->name) + " " + key);
      taking.insert(std::string(entry->name));
      if (folder_keys.count(key)) {
        EXPECT_EQ(param.folder, command::FolderRule::folder);
      } else {
        const bool new_vault = entry->name == "copy_welcome_bundle";
        EXPECT_EQ(param.folder, new_vault ? command::FolderRule::new_vault_root : command::FolderRule::vault_root);
      }
    }
  }
  std::set<std::string> listed;
  for (const CommandCase& command : command_cases()) listed.insert(command.name);
  EXPECT_EQ(taking, listed);
}

// Every bad root, "/" included, through the stand-in table: the stand-in never runs for a bad root
// and runs once for the sandbox's vault (so the other arguments are good and the refusal is the
// root's).
TEST(VaultRootCommands, EveryBadRootIsRefusedBeforeTheHandlerInTheCommandsOwnWords) {
  Sandbox sandbox;
  command::Registry real = app::build_registry();
  command::Registry stand_ins;
  for (const command::CommandEntry* entry : real.entries()) {
    command::CommandEntry copy = *entry;
    copy.handler = &stand_in;
    stand_ins.add(std::move(copy));
  }
  command::Dispatcher dispatcher(stand_ins, sandbox.app.application->handle());
  const std::vector<const command::CommandEntry*> entries = stand_ins.entries();
  for (const CommandCase& command : command_cases()) {
    SCOPED_TRACE(command.name);
    const auto rule = rule_of(entries, command);
    ASSERT_TRUE(rule.has_value());
    const bool new_root = *rule == command::FolderRule::new_vault_root;
    const bool folder = *rule == command::FolderRule::folder;
    stand_in_calls = 0;
    const std::string good = folder ? (sandbox.vault / "Private").string() : sandbox.vault.string();
    const command::Answer accepted = dispatch(dispatcher, command.name, payload_of(command, good));
    EXPECT_TRUE(accepted.ok) << accepted.json;
    EXPECT_EQ(stand_in_calls.load(), 1) << "the other arguments must be good for the refusals to mean anything";
    for (const RootCase& root : root_cases(sandbox)) {
      if (!applies(root, *rule)) continue;
      SCOPED_TRACE(root.name);
      stand_in_calls = 0;
      const command::Answer answer = dispatch(dispatcher, command.name, payload_of(command, root.root));
      expect_refused(command, root, answer, new_root);
      EXPECT_EQ(stand_in_calls.load(), 0);
    }
  }
}

// The sandboxed bad roots through the real commands: the same answers, and nothing anywhere in the
// sandbox changes (no "Pri" note or audio folder, no identity, index, marker or welcome files).
TEST(VaultRootCommands, BadRootsWriteNothing) {
  Sandbox sandbox;
  const std::vector<const command::CommandEntry*> entries = sandbox.app.application->registry().entries();
  const auto before = sandbox.tree();
  for (const CommandCase& command : command_cases()) {
    SCOPED_TRACE(command.name);
    const auto rule = rule_of(entries, command);
    ASSERT_TRUE(rule.has_value());
    const bool new_root = *rule == command::FolderRule::new_vault_root;
    for (const RootCase& root : root_cases(sandbox)) {
      if (!root.in_sandbox || !applies(root, *rule)) continue;
      SCOPED_TRACE(root.name);
      const command::Answer answer =
          sandbox.app.call(command.name, common::json::dump(payload_of(command, root.root)).value());
      expect_refused(command, root, answer, new_root);
    }
  }
  EXPECT_EQ(sandbox.tree(), before);
}

// A root that passes keeps working: a new vault folder beside the others receives the welcome
// files, and a trailing slash is no different from none.
TEST(VaultRootCommands, GoodRootsStillWork) {
  Sandbox sandbox;
  const fs::path fresh = sandbox.home / "Vaults" / "Fresh";
  const command::Answer copied =
      sandbox.app.call("copy_welcome_bundle", common::json::dump(Value{{"vaultPath", fresh.string()}}).value());
  ASSERT_TRUE(copied.ok) << copied.json;
  EXPECT_TRUE(fs::is_directory(fresh / "QUORVANTIS"));
  const command::Answer resolved = sandbox.app.call(
      "sanctum_resolve_roots", common::json::dump(Value{{"vaultPath", sandbox.vault.string() + "/"}}).value());
  ASSERT_TRUE(resolved.ok) << resolved.json;
  EXPECT_EQ(common::json::parse(resolved.json).value(), Value::array({(sandbox.vault / "Private").string()}));
}

}  // namespace
