// The editor's save: written when the file still has the revision the editor knows, left alone
// when someone else changed it, created again when it is gone; kept inside the vault; and never
// interleaved with the assistant's writes.
#include "files/vault_document_saving.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/outcome_text.hpp"
#include "files/vault_paths.hpp"
#include "files/vault_writing.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using files_test::outcome_text;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::bytes_revision;
using vault_capabilities::VaultDocumentSaveRequest;

struct EditorVault {
  TempDir dir;
  fs::path path = dir / "vault";
  EditorVault() { fs::create_directories(path); }
  vault_capabilities::Outcome<vault_capabilities::VaultDocumentSaveResponse> save(
      VaultDocumentSaveRequest request) const {
    return vault_capabilities::save_document_text(request, path.string());
  }
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST(SaveDocumentText, WritesOnlyOverTheRevisionTheEditorKnows) {
  struct Case {
    const char* name;
    std::optional<std::string> on_disk;        // none: no file
    std::optional<std::string> expected_text;  // the text the editor loaded; none: it expects no file
    const char* disposition;
    std::string after;  // the file's bytes afterwards
  };
  const Case cases[] = {
      {"unchanged since loading", "loaded", "loaded", "replaced", "mine"},
      {"changed by someone else", "theirs", "loaded", "conflict", "theirs"},
      {"someone else wrote the same text", "mine", "loaded", "unchanged", "mine"},
      {"gone since loading", std::nullopt, "loaded", "created", "mine"},
      {"a new file", std::nullopt, std::nullopt, "created", "mine"},
      {"a new file whose name was taken meanwhile", "theirs", std::nullopt, "conflict", "theirs"},
      {"an empty file", "", "", "replaced", "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorVault v;
    const fs::path file = v.path / "notes" / "a.md";
    fs::create_directories(file.parent_path());
    if (c.on_disk) write_file(file, *c.on_disk);
    std::optional<std::string> expected;
    if (c.expected_text) expected = bytes_revision(*c.expected_text);
    const auto answer = v.save({"notes/a.md", "mine", expected});
    ASSERT_EQ(outcome_text(answer), "ok");
    EXPECT_EQ(answer.value().path, "notes/a.md");
    EXPECT_EQ(answer.value().disposition, c.disposition);
    // The answer names what the file now holds: the editor's text, or the other writer's.
    EXPECT_EQ(answer.value().revision, bytes_revision(c.after));
    const bool wrote = std::string_view(c.disposition) == "replaced" ||
                       std::string_view(c.disposition) == "created";
    EXPECT_EQ(answer.value().bytes_written, wrote ? 4u : 0u);
    EXPECT_EQ(read_file(file), c.after);
    EXPECT_EQ(v.names(file.parent_path()), std::vector<std::string>{"a.md"});  // no staging file left
  }
}

TEST(SaveDocumentText, SavesWhereverTheUserEditsInsideTheVault) {
  EditorVault v;
  // A private folder, a hidden folder of the user's, a system-managed note and any extension.
  for (const char* path :
       {"Private/diary.md", ".drafts/a.md", "QUORVANTIS/crystals/c.md", "data/table.tsv", "README"}) {
    SCOPED_TRACE(path);
    fs::create_directories((v.path / path).parent_path());
    write_file(v.path / path, "old");
    EXPECT_EQ(outcome_text(v.save({path, "new", bytes_revision("old")})), "ok");
    EXPECT_EQ(read_file(v.path / path), "new");
  }
  // The file on disk under a decomposed name is found by its NFC path.
  write_file(v.path / "cafe\xCC\x81.md", "old");
  EXPECT_EQ(v.save({"caf\xC3\xA9.md", "new", bytes_revision("old")}).value().disposition, "replaced");
  EXPECT_EQ(read_file(v.path / "cafe\xCC\x81.md"), "new");
}

TEST(SaveDocumentText, RefusesWhatWouldLeaveTheVaultOrHarmIt) {
  TempDir outside;
  write_file(outside / "victim.md", "outside");
  EditorVault v;
  write_file(v.path / "notes" / "a.md", "a");
  write_file(v.path / ".quorvantis" / "conduit" / "html-artifacts.json", "{}");
  fs::create_directories(v.path / "folder.md");
  fs::create_symlink(outside / "victim.md", v.path / "notes" / "link.md");
  fs::create_symlink(outside.path(), v.path / "away");
  const std::string rev_a = bytes_revision("a");
  struct Case {
    const char* name;
    VaultDocumentSaveRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {"too large",
       {"notes/a.md", std::string(64u * 1024 * 1024 + 1, 'x'), rev_a},
       "InvalidRequest: Document text exceeds the 64 MiB UTF-8 byte limit."},
      {"malformed revision",
       {"notes/a.md", "x", "sha256:ABC"},
       "InvalidRequest: Expected revision must use sha256:<64 lowercase hex>."},
      {"empty path", {"", "x", rev_a}, "InvalidRequest: Path must be a normalized Vault-relative POSIX path."},
      {"absolute path",
       {"/etc/passwd", "x", rev_a},
       "InvalidRequest: Path must be a normalized Vault-relative POSIX path."},
      {"NUL in the path",
       {std::string("notes/a.md\0.txt", 15), "x", rev_a},
       "InvalidRequest: Path must be a normalized Vault-relative POSIX path."},
      {"parent component",
       {"notes/../../victim.md", "x", rev_a},
       "InvalidRequest: Path contains an invalid component."},
      {"the vault root", {".", "x", rev_a}, "InvalidRequest: Path contains an invalid component."},
      {"the application's folder",
       {".quorvantis/conduit/html-artifacts.json", "x", bytes_revision("{}")},
       "SovereignDataViolation: System-managed Vault paths are not available to this capability."},
      {"the recovery folder",
       {".quorvantis_sys/x.json", "x", std::nullopt},
       "SovereignDataViolation: System-managed Vault paths are not available to this capability."},
      {"a link out of the vault",
       {"notes/link.md", "x", bytes_revision("outside")},
       "InvalidRequest: Symbolic links are not available to AI Vault capabilities."},
      {"a folder link out of the vault",
       {"away/victim.md", "x", bytes_revision("outside")},
       "InvalidRequest: Symbolic links are not available to AI Vault capabilities."},
      {"a folder", {"folder.md", "x", rev_a}, "InvalidRequest: Vault write target is not a regular file."},
      {"a missing folder", {"missing/a.md", "x", std::nullopt}, "InvalidRequest: Vault path was not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(v.save(c.request)), c.expected);
  }
  EXPECT_EQ(read_file(outside / "victim.md"), "outside");
  EXPECT_EQ(read_file(v.path / "notes" / "a.md"), "a");
  EXPECT_EQ(read_file(v.path / ".quorvantis" / "conduit" / "html-artifacts.json"), "{}");
  EXPECT_EQ(outcome_text(
                vault_capabilities::save_document_text({"a.md", "x", std::nullopt}, (v.path / "none").string())),
            "AdapterError: The active Vault is unavailable.");
}

TEST(SaveDocumentText, AChangeByAnotherProgramWhileStagingIsAConflict) {
  EditorVault v;
  const fs::path file = v.path / "a.md";
  write_file(file, "loaded");
  // Another program writes once the editor's text is staged, right before it would be published.
  vault_capabilities::PublishOptions options;
  options.staged = [&] { write_file(file, "theirs"); };
  const auto answer =
      vault_capabilities::save_document_text({"a.md", "mine", bytes_revision("loaded")}, v.path.string(), options);
  ASSERT_EQ(outcome_text(answer), "ok");
  EXPECT_EQ(answer.value().disposition, "conflict");
  EXPECT_EQ(answer.value().revision, bytes_revision("theirs"));
  EXPECT_EQ(answer.value().bytes_written, 0u);
  EXPECT_EQ(read_file(file), "theirs");
  EXPECT_EQ(v.names(v.path), std::vector<std::string>{"a.md"});  // the staged text is gone
}

TEST(SaveDocumentText, TakesTheAssistantsWriteLock) {
  EditorVault v;
  write_file(v.path / "a.md", "loaded");
  // A writer that failed while holding the lock marks it; a save that shares the lock refuses too.
  vault_capabilities::ai_vault_write_lock().poison_for_test();
  const auto refused = v.save({"a.md", "mine", bytes_revision("loaded")});
  { auto recovered = vault_capabilities::ai_vault_write_lock().lock_recovering("DocumentSaveTest"); }
  EXPECT_EQ(outcome_text(refused), "AdapterError: Vault write lock is unavailable.");
  EXPECT_EQ(read_file(v.path / "a.md"), "loaded");
}

TEST(SaveDocumentText, ConcurrentAssistantWritesAndSavesLoseNoUpdate) {
  EditorVault v;
  const fs::path file = v.path / "shared.md";
  write_file(file, "v0");
  const sanctum::SanctumPathFilter filter{v.path.string(), {}};
  constexpr int rounds = 40;
  struct Success {
    std::string previous;
    std::string written;
  };
  std::vector<Success> assistant_successes;
  std::vector<Success> editor_successes;
  // Each writer reads the file, then replaces it bound to what it read; a lost update would be two
  // replacements of the same revision. The save shares the assistant's write lock, so a write of
  // one can never land between the comparison and the rename of the other.
  // Each round tries again, reading afresh, until its text is in (or the tries run out), so both
  // writers keep landing between each other's read and write.
  constexpr int tries = 1000;
  std::thread assistant([&] {
    for (int i = 0; i < rounds; ++i) {
      const std::string text = "assistant " + std::to_string(i);
      for (int attempt = 0; attempt < tries; ++attempt) {
        const std::string seen = bytes_revision(read_file(file));
        auto written = vault_capabilities::write_vault_text(
            {"shared.md", text, "replace_existing", seen, {"master"}}, v.path.string(), filter);
        if (!written.ok()) continue;
        assistant_successes.push_back({seen, bytes_revision(text)});
        break;
      }
    }
  });
  std::thread editor([&] {
    for (int i = 0; i < rounds; ++i) {
      const std::string text = "editor " + std::to_string(i);
      for (int attempt = 0; attempt < tries; ++attempt) {
        const std::string seen = bytes_revision(read_file(file));
        auto saved = v.save({"shared.md", text, seen});
        if (!saved.ok() || saved.value().disposition != "replaced") continue;
        editor_successes.push_back({seen, bytes_revision(text)});
        break;
      }
    }
  });
  assistant.join();
  editor.join();

  std::set<std::string> replaced;
  std::set<std::string> produced{bytes_revision("v0")};
  std::vector<Success> all = assistant_successes;
  all.insert(all.end(), editor_successes.begin(), editor_successes.end());
  for (const Success& s : all) {
    EXPECT_TRUE(replaced.insert(s.previous).second) << "two writers replaced " << s.previous;
    produced.insert(s.written);
  }
  for (const Success& s : all) EXPECT_TRUE(produced.contains(s.previous)) << s.previous;
  // The history is one chain: the file holds the one text no later write replaced.
  std::string last;
  for (const std::string& revision : produced) {
    if (!replaced.contains(revision)) {
      EXPECT_TRUE(last.empty()) << "two texts were never replaced";
      last = revision;
    }
  }
  EXPECT_EQ(bytes_revision(read_file(file)), last);
  EXPECT_EQ(assistant_successes.size(), static_cast<std::size_t>(rounds));
  EXPECT_EQ(editor_successes.size(), static_cast<std::size_t>(rounds));
}

}  // namespace
