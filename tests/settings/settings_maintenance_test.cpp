/*
 * Checks a journal of maintenance receipts from its text rules up to the commands that change it.
 * Builder helpers make a valid envelope, and table rows alter it to see which code comes back. The
 * tests move outward: one envelope by itself, the step from a stored envelope to a proposed one,
 * the files, and then acquire, read, commit and release through the dispatcher. A runtime epoch
 * must acquire the journal before it can read or commit, and each commit names the revision it
 * builds on. The last tests use further processes over the same folders.
 */
#include "settings/settings_maintenance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/ids.hpp"
#include "common/json.hpp"
#include "settings/invoke_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace settings_maintenance;
using common::json::Value;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The final letters matter: the row that changes only their case needs an id in which case can
// differ.
const std::string install_id = "0b8f3b4e-3c1e-4d5a-9f00-0000000000aa";
// In the transition tests epoch_a is the owner and epoch_b an earlier runtime. In the command
// tests the order is reversed: epoch_a acquires first and epoch_b comes after it.
const std::string epoch_a = "11111111-1111-4111-8111-111111111111";
const std::string epoch_b = "22222222-2222-4222-8222-222222222222";
const std::string vault_id = "33333333-3333-4333-8333-333333333333";

// Pads the number to twelve digits so that the result is a well-formed UUID: 7 gives
// 00000000-0000-4000-8000-000000000007. The 36 characters and the terminator fit the buffer.
std::string op_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Reduces a result to its code, or "ok", so that tables can compare results of different value
// types as text. The value itself is dropped and has to be checked apart.
template <typename T>
std::string outcome(const common::Result<T, Code>& result) {
  return result.ok() ? "ok" : result.error();
}

// A device-scope search-history receipt; terminal statuses get a result.
MaintenanceReceipt receipt(int op, std::string status, std::uint64_t sequence,
                           const std::string& epoch = epoch_a) {
  // Created and updated start out equal, and the times follow the sequence: sequence 2 gives 1002
  // for both. Rows that move only one of the pair rely on this.
  MaintenanceReceipt r;
  r.operation_id = op_id(op);
  r.runtime_epoch = epoch;
  r.scope = "device";
  r.setting_id = "system.maintenance.searchHistoryClear";
  r.target_kind = "search-history";
  r.command_semantic_key = "clear";
  r.status = std::move(status);
  r.cancel_policy = "critical";
  r.created_sequence = r.updated_sequence = sequence;
  r.created_at_ms = r.updated_at_ms = 1000 + sequence;
  // Reads the field because the parameter has been moved from. The result is needed since a
  // terminal receipt without one is invalid.
  if (is_terminal_status(r.status)) r.result = MaintenanceResult{"cleared", false, false};
  return r;
}

// The next sequence is set one above the highest in use, so receipts updated at 1 to 4 give 5.
// With no receipts the value of the empty envelope stays. The scan has to come before the vector
// is moved into the envelope.
MaintenanceReceiptEnvelope envelope_of(std::vector<MaintenanceReceipt> receipts, std::uint64_t revision = 0) {
  MaintenanceReceiptEnvelope e = empty_envelope(install_id);
  e.revision = revision;
  for (const auto& r : receipts) e.next_sequence = std::max(e.next_sequence, r.updated_sequence + 1);
  e.receipts = std::move(receipts);
  return e;
}

// The exact bytes expected on disk: the compact JSON followed by one newline.
std::string file_text(const MaintenanceReceiptEnvelope& envelope) {
  return common::json::dump(encode_envelope(envelope)).value() + "\n";
}

// Temporary files are recognised by their name prefix; a search backwards from position 0 matches
// only there.
bool has_temporary_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".maintenance.", 0) == 0) return true;
  }
  return false;
}

// Uses lstat, so a symbolic link would be judged by its own mode and not by that of its target.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// --- Text rules -----------------------------------------------------------------------------

TEST(MaintenanceTextRules, IdentifiersSettingIdsAndUuids) {
  struct Case {
    const char* text;
    bool identifier, setting_id, uuid;
  };
  // An identifier is a single lower-case word that may hold hyphens. A setting id is made of
  // segments joined by dots, where capitals are allowed only after a segment's first letter, so
  // a.B fails. UUIDs pass in the hyphenated, braced, urn and plain 32-digit forms and in either
  // letter case, while one digit too few fails.
  const Case cases[] = {
      {"search-history", true, false, false},
      {"reverify", true, true, false},
      {"system.maintenance.searchHistoryClear", false, true, false},
      {"Reverify", false, false, false},
      {"9lives", false, false, false},
      {"a..b", false, false, false},
      {".a", false, false, false},
      {"a.", false, false, false},
      {"a.B", false, false, false},
      {"", false, false, false},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", false, false, true},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", false, false, true},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", false, false, true},
      {"67e5504410b1426f9247bb680e5fe0c8", false, false, true},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(identifier(c.text), c.identifier);
    EXPECT_EQ(setting_id(c.text), c.setting_id);
    EXPECT_EQ(validate_uuid(c.text).ok(), c.uuid);
  }
  // Both limits are inclusive: 64 characters for an identifier and 160 for a setting id.
  EXPECT_TRUE(identifier(std::string(64, 'a')));
  EXPECT_FALSE(identifier(std::string(65, 'a')));
  EXPECT_TRUE(setting_id(std::string(160, 'a')));
  EXPECT_FALSE(setting_id(std::string(161, 'a')));
}

// --- Envelope validity ----------------------------------------------------------------------

TEST(MaintenanceEnvelope, ValidityRules) {
  struct Case {
    const char* name;
    std::function<void(MaintenanceReceiptEnvelope&)> change;
    const char* expected;
  };
  // The return type is spelt out because a plain lambda would return a copy, and the rows' changes
  // would be lost.
  auto first = [](MaintenanceReceiptEnvelope& e) -> MaintenanceReceipt& { return e.receipts[0]; };
  const Case cases[] = {
      {"as built", [](auto&) {}, "ok"},
      {"no receipts, next sequence 1", [](auto& e) { e = empty_envelope(install_id); }, "ok"},
      {"other schema", [](auto& e) { e.schema = "quorvantis.other"; }, receipt_store_corrupt},
      {"schema version 2", [](auto& e) { e.schema_version = 2; }, receipt_version_unsupported},
      {"id differs in letter case only",
       [](auto& e) { e.installation_authority_id = "0B8F3B4E-3C1E-4D5A-9F00-0000000000AA"; }, invalid_payload},
      {"next sequence 0",
       [](auto& e) {
         // Starts from an empty envelope so that no receipt's sequence is at odds with the 0; the
         // 0 alone is refused.
         e = empty_envelope(install_id);
         e.next_sequence = 0;
       },
       invalid_payload},
      {"revision above 2^53 - 1", [](auto& e) { e.revision = max_safe_integer + 1; }, invalid_payload},
      {"updated sequence equals next sequence", [](auto& e) { e.next_sequence = 2; }, invalid_payload},
      {"queued with progress",
       [&](auto& e) {
         // Removing the result leaves the progress as the only thing wrong with a queued receipt.
         first(e).status = "queued";
         first(e).result.reset();
         first(e).progress = MaintenanceProgress{"scanning", 0, 1};
       },
       invalid_payload},
      {"running with a result", [&](auto& e) { first(e).status = "running"; }, invalid_payload},
      {"failed without a result", [&](auto& e) { first(e).result.reset(); }, invalid_payload},
      {"vault scope at generation 0",
       [&](auto& e) {
         first(e).scope = "vault";
         first(e).expected_vault_id = vault_id;
       },
       invalid_payload},
      {"vault scope at generation 1",
       [&](auto& e) {
         // Differs from the row before only in the generation: vault scope needs a vault id and a
         // generation of at least 1.
         first(e).scope = "vault";
         first(e).expected_vault_id = vault_id;
         first(e).context_generation = 1;
       },
       "ok"},
      {"device scope with a vault id", [&](auto& e) { first(e).expected_vault_id = vault_id; }, invalid_payload},
      {"unknown scope", [&](auto& e) { first(e).scope = "planet"; }, invalid_payload},
      {"unknown status", [&](auto& e) { first(e).status = "paused"; }, invalid_payload},
      {"unknown cancel policy", [&](auto& e) { first(e).cancel_policy = "never"; }, invalid_payload},
      {"one-segment setting id and braced upper-case ids",
       [&](auto& e) {
         first(e).setting_id = "reverify";
         first(e).operation_id = "{67E55044-10B1-426F-9247-BB680E5FE0C8}";
       },
       "ok"},
      {"result code not an identifier", [&](auto& e) { first(e).result->code = "Done"; }, invalid_payload},
      {"progress beyond its total",
       [&](auto& e) {
         first(e).progress = MaintenanceProgress{"scanning", 2, 1};
       },
       invalid_payload},
      {"updated before created", [&](auto& e) { first(e).updated_at_ms = 1; }, invalid_payload},
      {"retry of no uuid", [&](auto& e) { first(e).retry_of = "nope"; }, invalid_payload},
      {"repeated operation id", [](auto& e) { e.receipts.push_back(e.receipts[0]); }, invalid_payload},
      {"33 active receipts",
       [](auto& e) {
         // The receipts take sequences 1 to 33 and the next is 34, so the numbering is in order
         // and only the count of active receipts is at fault.
         e.receipts.clear();
         for (int op = 1; op <= 33; ++op) e.receipts.push_back(receipt(op, "queued", op));
         e.next_sequence = 34;
       },
       invalid_payload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each row: one failed receipt at sequence 2, with a result, times of 1002
    // and a next sequence of 3. The rows count on these values; setting the next sequence to 2,
    // for example, makes it equal to the receipt's own.
    MaintenanceReceiptEnvelope e = envelope_of({receipt(1, "failed", 2)});
    c.change(e);
    EXPECT_EQ(outcome(validate_envelope(e, install_id)), c.expected);
  }
}

// --- Transitions ----------------------------------------------------------------------------

// Stored: a succeeded receipt and a running one of the earlier runtime B, a running and a queued
// one of the owner A. Proposals start as the stored envelope at the next revision.
MaintenanceReceiptEnvelope transition_base() {
  MaintenanceReceipt progressed = receipt(3, "running", 3);
  // Opens a gap between created (1003) and updated (1053). The row that goes back in time ends at
  // 1053 + 10 - 11 = 1052, which is still later than the creation, so the envelope is valid by
  // itself and only the comparison with the stored one can refuse it.
  progressed.updated_at_ms += 50;
  // Sequences 1 to 4 are taken, so the next is 5, and the stored revision is 7.
  return envelope_of({receipt(1, "succeeded", 1, epoch_b), receipt(2, "running", 2, epoch_b), progressed,
                      receipt(4, "queued", 4)},
                     7);
}

// The pointer leads into the receipts vector, so it must not be kept across an insertion or
// removal. It is null when the operation is absent, and callers here dereference it unchecked, so
// they must name a receipt that exists.
MaintenanceReceipt* find_op(MaintenanceReceiptEnvelope& e, int op) {
  for (auto& r : e.receipts) {
    if (r.operation_id == op_id(op)) return &r;
  }
  return nullptr;
}

// Moves one receipt to `status` with the next sequence number.
void advance(MaintenanceReceiptEnvelope& e, int op, const char* status,
             std::optional<MaintenanceResult> result = std::nullopt) {
  // Takes the next sequence number and moves the counter on, as a permitted change must: in the
  // base envelope the first call gives 5 and leaves 6. The result is overwritten even when none is
  // passed, whereas progress stays as it was.
  MaintenanceReceipt& r = *find_op(e, op);
  r.status = status;
  r.updated_sequence = e.next_sequence++;
  r.updated_at_ms += 10;
  r.result = result;
}

// The new receipt belongs to epoch_a and uses up one sequence number, so several calls in a row
// number their receipts without a gap. With retry_of it names the earlier operation it repeats.
void add_queued(MaintenanceReceiptEnvelope& e, int op, std::optional<int> retry_of = {}) {
  MaintenanceReceipt r = receipt(op, "queued", e.next_sequence++);
  if (retry_of) r.retry_of = op_id(*retry_of);
  e.receipts.push_back(r);
}

const MaintenanceResult interrupted_result{"retry-required", true, true};

TEST(MaintenanceTransition, Rules) {
  struct Case {
    const char* name;
    std::function<void(MaintenanceReceiptEnvelope&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing changes but the revision", [](auto&) {}, "ok"},
      {"revision skips one", [](auto& e) { e.revision += 1; }, invalid_payload},
      {"other installation id", [](auto& e) { e.installation_authority_id = epoch_b; }, invalid_payload},
      {"adds a queued receipt", [](auto& e) { add_queued(e, 5); }, "ok"},
      {"leaves a window number unused",
       [](auto& e) {
         // The counter goes from 5 to 7 but only 5 is used. Each number between the stored and the
         // proposed next sequence must belong to a new or changed receipt.
         add_queued(e, 5);
         e.next_sequence += 1;
       },
       invalid_payload},
      {"new receipt starts running",
       [](auto& e) {
         add_queued(e, 5);
         find_op(e, 5)->status = "running";
       },
       invalid_payload},
      {"new receipt of another runtime",
       [](auto& e) {
         add_queued(e, 5);
         find_op(e, 5)->runtime_epoch = epoch_b;
       },
       invalid_payload},
      {"new receipts share a sequence",
       [](auto& e) {
         // The counter reaches 7, yet both receipts carry 5 and no receipt carries 6.
         add_queued(e, 5);
         add_queued(e, 6);
         find_op(e, 6)->created_sequence = find_op(e, 6)->updated_sequence = 5;
       },
       invalid_payload},
      {"new receipt below the window",
       [](auto& e) {
         // The stored counter is at 5, so 4 was given out before and already belongs to operation
         // 4.
         add_queued(e, 5);
         find_op(e, 5)->created_sequence = find_op(e, 5)->updated_sequence = 4;
       },
       invalid_payload},
      {"terminal receipt changes", [](auto& e) { find_op(e, 1)->updated_at_ms += 1; }, invalid_payload},
      {"active receipt dropped", [](auto& e) { e.receipts.pop_back(); }, invalid_payload},
      {"terminal receipt dropped below the retention limit", [](auto& e) { e.receipts.erase(e.receipts.begin()); },
       invalid_payload},
      {"earlier runtime: running to interrupted",
       [](auto& e) { advance(e, 2, "interrupted", interrupted_result); }, invalid_payload},
      {"earlier runtime: running to reconciling", [](auto& e) { advance(e, 2, "reconciling"); }, "ok"},
      {"earlier runtime: running stays running with progress",
       [](auto& e) {
         // Progress is for the owner to report. A running receipt left by an earlier runtime may
         // go to reconciling, but it cannot continue as running.
         advance(e, 2, "running");
         find_op(e, 2)->progress = MaintenanceProgress{"scanning", 1, 2};
       },
       invalid_payload},
      {"owner: running succeeds",
       [](auto& e) {
         advance(e, 3, "succeeded", MaintenanceResult{"cleared", false, false});
       },
       "ok"},
      {"owner: running reports progress",
       [](auto& e) {
         advance(e, 3, "running");
         find_op(e, 3)->progress = MaintenanceProgress{"scanning", 1, 2};
       },
       "ok"},
      {"owner: queued to running", [](auto& e) { advance(e, 4, "running"); }, "ok"},
      {"owner: queued straight to succeeded",
       [](auto& e) {
         // A queued operation has to pass through running before it can succeed, even for its
         // owner.
         advance(e, 4, "succeeded", MaintenanceResult{"cleared", false, false});
       },
       invalid_payload},
      {"changed receipt keeps its sequence",
       [](auto& e) {
         // Sets progress without calling advance, so the receipt changes while keeping sequence 3.
         find_op(e, 3)->progress = MaintenanceProgress{"scanning", 1, 2};
       },
       invalid_payload},
      {"changed receipt alters its setting",
       [](auto& e) {
         advance(e, 3, "running");
         find_op(e, 3)->setting_id = "system.maintenance.embeddingReverify";
       },
       invalid_payload},
      {"changed receipt goes back in time",
       [](auto& e) {
         advance(e, 3, "running");
         find_op(e, 3)->updated_at_ms -= 11;  // one below the stored time
       },
       invalid_payload},
      {"retry of a terminal receipt", [](auto& e) { add_queued(e, 5, 1); }, "ok"},
      {"retry of an active receipt", [](auto& e) { add_queued(e, 5, 2); }, invalid_payload},
      {"retry of another command",
       [](auto& e) {
         // Operation 1 is terminal and may be retried, which leaves the different target as the
         // only reason for the refusal.
         add_queued(e, 5, 1);
         find_op(e, 5)->target_kind = "embedding-index";
       },
       invalid_payload},
  };
  const MaintenanceReceiptEnvelope stored = transition_base();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MaintenanceReceiptEnvelope proposed = stored;
    // The revision is already one ahead before the row's change runs, so the row that adds one
    // more proposes 9 over a stored 7.
    proposed.revision += 1;
    c.change(proposed);
    // A row that expects success must also be a valid envelope by itself. For the refused rows
    // this check always passes, since some of them break the envelope's own rules too.
    ASSERT_TRUE(validate_envelope(proposed, install_id).ok() || std::string(c.expected) != "ok");
    EXPECT_EQ(outcome(validate_transition(stored, proposed, epoch_a)), c.expected);
  }
}

TEST(MaintenanceTransition, RetentionDropsOnlyTheOldestUnnamedTerminalReceipt) {
  // 128 terminal receipts (op n finished at sequence n) and one running operation of the owner.
  std::vector<MaintenanceReceipt> receipts;
  // Finishing operation 200 brings the terminal receipts to 129, one more than is kept, so a valid
  // proposal has to drop exactly one.
  for (int op = 1; op <= 128; ++op) receipts.push_back(receipt(op, "succeeded", op));
  receipts.push_back(receipt(200, "running", 129));
  const MaintenanceReceiptEnvelope stored = envelope_of(receipts, 3);

  // Builds the proposal in which operation 200 succeeds, at sequence 130. With an argument it also
  // queues operation 300 as a retry of the given one, which protects that receipt from being
  // dropped.
  auto finish = [&](std::optional<int> retry_of) {
    MaintenanceReceiptEnvelope e = stored;
    e.revision += 1;
    advance(e, 200, "succeeded", MaintenanceResult{"cleared", false, false});
    if (retry_of) add_queued(e, 300, retry_of);
    return e;
  };
  // Takes its envelope by value, so the caller's is untouched, and keeps the order of the
  // remaining receipts.
  auto without = [](MaintenanceReceiptEnvelope e, int op) {
    std::erase_if(e.receipts, [&](const auto& r) { return r.operation_id == op_id(op); });
    return e;
  };
  struct Case {
    const char* name;
    MaintenanceReceiptEnvelope proposed;
    const char* expected;
  };
  // Without a retry, operation 1 is the one to go. When a retry names operation 1 it has to stay,
  // and operation 2 becomes the oldest receipt that no other names.
  const Case cases[] = {
      {"drops the oldest", without(finish({}), 1), "ok"},
      {"keeps all 129", finish({}), invalid_payload},
      {"drops another one", without(finish({}), 2), invalid_payload},
      {"oldest named by a retry: drops the next oldest", without(finish(1), 2), "ok"},
      {"oldest named by a retry: drops it anyway", without(finish(1), 1), invalid_payload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(validate_transition(stored, c.proposed, epoch_a)), c.expected);
  }
}

// --- Files ----------------------------------------------------------------------------------

TEST(MaintenanceFiles, ReadingIsBoundedStrictAndNeverFollowsALink) {
  const MaintenanceReceiptEnvelope valid = envelope_of({receipt(1, "queued", 1)});
  const std::string text = file_text(valid);
  // Trailing blanks leave the JSON valid, so only the size decides. The size must not be below
  // that of the text, or the subtraction would wrap around.
  auto padded = [&](std::size_t size) { return text + std::string(size - text.size(), ' '); };
  // Changes the first occurrence only. The text must contain the searched part; otherwise find
  // returns npos and replace throws.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file at all
    const char* expected;
  };
  // Whatever is wrong with the content of a file is reported as corrupt, including a broken
  // envelope rule that validate_envelope by itself calls invalid_payload. Only an unsupported
  // schema version and an absent file have codes of their own. Of the absent keys tried here,
  // retryOf may be missing but status may not.
  const Case cases[] = {
      {"valid", text, "ok"},
      {"exactly 1 MiB", padded(max_file_bytes), "ok"},
      {"one byte more", padded(max_file_bytes + 1), receipt_store_corrupt},
      {"torn halfway", text.substr(0, text.size() / 2), receipt_store_corrupt},
      {"empty", std::string(), receipt_store_corrupt},
      {"two values", text + text, receipt_store_corrupt},
      {"unknown key", edited("\"status\"", "\"bogus\":1,\"status\""), receipt_store_corrupt},
      {"repeated key", edited("\"status\"", "\"status\":\"queued\",\"status\""), receipt_store_corrupt},
      {"missing status", edited("\"status\":\"queued\",", ""), receipt_store_corrupt},
      {"missing retryOf reads as null", edited("\"retryOf\":null,", ""), "ok"},
      {"schema version 2", edited("\"schemaVersion\":1", "\"schemaVersion\":2"), receipt_version_unsupported},
      {"other schema", edited("maintenance-receipts", "maintenance-other"), receipt_store_corrupt},
      {"breaks a rule", edited("\"nextSequence\":2", "\"nextSequence\":1"), receipt_store_corrupt},
      {"negative number", edited("\"revision\":0", "\"revision\":-1"), receipt_store_corrupt},
      {"missing", std::nullopt, receipt_store_missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "receipts.v1.json";
    if (c.bytes) write_file(path, *c.bytes);
    auto read = read_envelope(path, install_id);
    EXPECT_EQ(outcome(read), c.expected);
    // The padded and the shortened text must decode to the same envelope as the plain one.
    if (read.ok()) {
      EXPECT_EQ(read.value(), valid);
    }
  }

  TempDir dir;
  // The link leads to a perfectly valid file, so the refusal comes from the link alone. It is
  // reported as unreadable, not as corrupt.
  write_file(dir / "real.json", text);
  fs::create_symlink(dir / "real.json", dir / "receipts.v1.json");
  EXPECT_EQ(outcome(read_envelope(dir / "receipts.v1.json", install_id)), receipt_store_unreadable);
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(outcome(read_bounded(dir / "folder.json")), receipt_store_unreadable);
}

TEST(MaintenanceFiles, WritesTheCompactFormWithEveryKey) {
  TempDir dir;
  MaintenanceReceipt r = receipt(1, "running", 1);
  r.progress = MaintenanceProgress{"scanning", 1, 3};
  ASSERT_TRUE(atomic_write(dir.path(), "receipts.v1.json", envelope_of({r}), true).ok());
  // Fixes the stored form byte by byte: key order, no blanks, absent values written as null, and a
  // final newline. Sequence 1 gives the times 1001 and the next sequence 2.
  EXPECT_EQ(read_file(dir / "receipts.v1.json"),
            "{\"schema\":\"quorvantis.settings-maintenance-receipts\",\"schemaVersion\":1,"
            "\"installationAuthorityId\":\"" +
                install_id +
                "\",\"revision\":0,"
                "\"nextSequence\":2,\"receipts\":[{\"operationId\":\"" +
                op_id(1) +
                "\","
                "\"runtimeEpoch\":\"" +
                epoch_a +
                "\",\"contextGeneration\":0,\"scope\":\"device\","
                "\"expectedVaultId\":null,\"settingId\":\"system.maintenance.searchHistoryClear\","
                "\"targetKind\":\"search-history\",\"commandSemanticKey\":\"clear\","
                "\"status\":\"running\",\"cancelPolicy\":\"critical\",\"createdSequence\":1,"
                "\"updatedSequence\":1,\"createdAtMs\":1001,\"updatedAtMs\":1001,\"retryOf\":null,"
                "\"progress\":{\"phaseCode\":\"scanning\",\"completedUnits\":1,\"totalUnits\":3},"
                "\"result\":null}]}\n");
  EXPECT_EQ(mode_of(dir / "receipts.v1.json"), 0600u);
  EXPECT_FALSE(has_temporary_file(dir.path()));
}

TEST(MaintenanceFiles, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  using common::durable::Step;
  struct Case {
    const char* name;
    Step step;
    bool new_bytes_stand;
  };
  // The file is published before its folder is flushed, so only a failure in the flush of the
  // folder finds the new bytes in place. The caller gets the same error in all five cases and
  // cannot tell from it which envelope is on disk.
  const Case cases[] = {
      {"create", Step::create_temp, false},       {"write", Step::write, false},
      {"flush file", Step::flush_file, false},    {"publish", Step::publish, false},
      {"flush folder", Step::flush_folder, true},
  };
  const MaintenanceReceiptEnvelope old_envelope = empty_envelope(install_id);
  const MaintenanceReceiptEnvelope new_envelope = envelope_of({receipt(1, "queued", 1)}, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "receipts.v1.json", file_text(old_envelope));
    EXPECT_EQ(outcome(atomic_write(dir.path(), "receipts.v1.json", new_envelope, true, c.step)),
              receipt_write_failed);
    EXPECT_EQ(read_file(dir / "receipts.v1.json"), file_text(c.new_bytes_stand ? new_envelope : old_envelope));
    EXPECT_FALSE(has_temporary_file(dir.path()));
  }

  TempDir dir;
  // Exact publication does not replace a file that already has the name: it fails, and the old
  // content stays.
  write_file(dir / "receipts.v1.json", file_text(old_envelope));
  EXPECT_EQ(outcome(publish_envelope_exact(dir.path(), "receipts.v1.json", new_envelope)), receipt_write_failed);
  EXPECT_EQ(read_file(dir / "receipts.v1.json"), file_text(old_envelope));
  EXPECT_FALSE(has_temporary_file(dir.path()));

  // The setting id alone is as long as a whole file may be, so the encoded envelope is larger than
  // the limit. The refusal is invalid_payload, not a write failure, and no file appears.
  MaintenanceReceipt huge = receipt(1, "queued", 1);
  huge.setting_id = std::string(max_file_bytes, 'a');
  EXPECT_EQ(outcome(atomic_write(dir.path(), "huge.json", envelope_of({huge}), true)), invalid_payload);
  EXPECT_FALSE(fs::exists(dir / "huge.json"));
  EXPECT_FALSE(has_temporary_file(dir.path()));
}

TEST(MaintenanceStore, InitializationCompletesOnlyAnInterruptedStart) {
  const std::string initializing =
      common::json::dump(encode_manifest(manifest(install_id, ReceiptStoreState::initializing))).value() + "\n";
  const std::string initialized =
      common::json::dump(encode_manifest(manifest(install_id, ReceiptStoreState::initialized))).value() + "\n";
  const std::string one_receipt = file_text(envelope_of({receipt(1, "queued", 1)}));
  struct Case {
    const char* name;
    std::optional<std::string> manifest_bytes, receipts_bytes;
    const char* expected;
  };
  // The manifest's state tells an interrupted start from a loss. While it says initializing,
  // absent or empty receipts are completed; an envelope that already holds a receipt does not fit
  // that state. Once it says initialized, absent receipts are an error and are not created again,
  // which would hide the loss.
  const Case cases[] = {
      {"fresh", std::nullopt, std::nullopt, "ok"},
      {"initializing, no receipts yet", initializing, std::nullopt, "ok"},
      {"initializing, empty envelope written", initializing, file_text(empty_envelope(install_id)), "ok"},
      {"initializing, envelope with a receipt", initializing, one_receipt, receipt_store_corrupt},
      {"receipts without a manifest", std::nullopt, one_receipt, receipt_store_corrupt},
      {"initialized, receipts gone", initialized, std::nullopt, receipt_store_missing},
      {"initialized with receipts", initialized, one_receipt, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.manifest_bytes) write_file(dir / "installation.v1.json", *c.manifest_bytes);
    if (c.receipts_bytes) write_file(dir / "receipts.v1.json", *c.receipts_bytes);
    auto store = initialize_store(dir.path());
    EXPECT_EQ(outcome(store), c.expected);
    if (!store.ok()) {
      // Nothing is repaired: the files stay as they were.
      EXPECT_EQ(fs::exists(dir / "installation.v1.json"), c.manifest_bytes.has_value());
      if (c.receipts_bytes) {
        EXPECT_EQ(read_file(dir / "receipts.v1.json"), *c.receipts_bytes);
      }
      continue;
    }
    // Whichever state the start was found in, success ends with a manifest marked initialized and
    // the same id in the returned store.
    auto stored_manifest = read_manifest(dir / "installation.v1.json");
    ASSERT_TRUE(stored_manifest.ok());
    EXPECT_EQ(stored_manifest.value().receipt_store_state, ReceiptStoreState::initialized);
    EXPECT_EQ(store.value().installation_authority_id, stored_manifest.value().installation_authority_id);
    // An existing manifest keeps its installation id. The fresh row has none to keep, so its id is
    // not compared with install_id.
    if (c.manifest_bytes) {
      EXPECT_EQ(store.value().installation_authority_id, install_id);
    }
    EXPECT_FALSE(has_temporary_file(dir.path()));
  }
}

TEST(MaintenanceState, APoisonedLockIsNeverCleared) {
  TempDir dir;
  SettingsMaintenanceState state;
  state.poison_for_test();
  // The folder handed over is a good one, so the errors below can only come from the poisoned
  // lock.
  common::Result<fs::path, std::string> root = dir.path();
  // The second round shows that a refused call does not clear the poison. Release answers with the
  // write error, while the other three report the store as unreadable.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(outcome(settings_maintenance_acquire_owner(state, "main", epoch_a, root)), receipt_store_unreadable);
    EXPECT_EQ(outcome(settings_maintenance_read_receipts(state, "main", epoch_a)), receipt_store_unreadable);
    EXPECT_EQ(outcome(settings_maintenance_commit_receipts(state, "main", epoch_a, 0, empty_envelope(install_id))),
              receipt_store_unreadable);
    EXPECT_EQ(outcome(settings_maintenance_release_owner(state, "main", epoch_a)), receipt_write_failed);
  }
  // The refusal comes before anything is created, even the settings folder.
  EXPECT_FALSE(fs::exists(dir / "settings"));
}

// --- The commands through the dispatcher ----------------------------------------------------

class Journal {
 public:
  Journal() {
    // The platform's data home exists on a real system; the application's folder does not.
    fs::create_directories(app_->paths.data_root.parent_path());
  }

  test_support::TestApp& app() { return *app_; }
  fs::path dir() const { return app_->paths.data_root / "settings" / "maintenance"; }
  fs::path root() const { return app_->root.path(); }

  // The answer as {"ok": value} or {"err": value}, as the page and the command tool see it.
  Value call(const std::string& name, const std::string& args, const std::string& label = "main") {
    auto answer = app_->call(name, args, label);
    Value out = Value::object();
    out[answer.ok ? "ok" : "err"] = app_->value_of(answer);
    return out;
  }
  Value acquire(const std::string& epoch, const std::string& label = "main") {
    return call("settings_maintenance_acquire_owner", epoch_args(epoch), label);
  }
  Value read(const std::string& epoch) { return call("settings_maintenance_read_receipts", epoch_args(epoch)); }
  Value release(const std::string& epoch) { return call("settings_maintenance_release_owner", epoch_args(epoch)); }
  Value commit(const std::string& epoch, std::uint64_t base, const MaintenanceReceiptEnvelope& e) {
    // The arguments are put together as text, so a base revision above the permitted range reaches
    // the command unchanged.
    return call("settings_maintenance_commit_receipts", "{\"runtimeEpoch\":\"" + epoch +
                                                            "\",\"baseRevision\":" + std::to_string(base) +
                                                            ",\"envelope\":" + encode_envelope(e).dump() + "}");
  }

  // A new core over the same folders, as after quitting and starting again.
  void restart() {
    // The old application is destroyed before the new one is built. A plain assignment would
    // construct the new one first, while the old one was still alive and owning the journal.
    app_->application.reset();
    app_->application = std::make_unique<app::Application>(
        app_->paths, command::Platform{&app_->clipboard, app_->user_defaults.get(), &app_->launcher,
                                       &app_->fs_scope, &app_->events});
  }

  static std::string epoch_args(const std::string& epoch) { return "{\"runtimeEpoch\":\"" + epoch + "\"}"; }

 private:
  std::unique_ptr<test_support::TestApp> app_ = std::make_unique<test_support::TestApp>();
};

// Has the same shape as Journal::call returns, so whole answers can be compared.
Value error(const char* code) { return Value{{"err", code}}; }
Value ok_release() { return Value{{"ok", {{"ok", true}}}}; }

// The envelope an answer carries, with the installation id it names.
MaintenanceReceiptEnvelope envelope_in(const Value& answer) {
  // Handles both forms of answer: acquire and read put the envelope under a key of its own, while
  // commit returns the envelope itself. If decoding fails, the check is recorded and an empty
  // envelope lets the test go on.
  const Value& value = answer.at("ok");
  auto decoded = decode_envelope(value.contains("envelope") ? value.at("envelope") : value);
  EXPECT_TRUE(decoded.ok());
  return decoded.ok() ? decoded.value() : MaintenanceReceiptEnvelope{};
}

TEST(MaintenanceCommands, OnlyTheMainWindowMayOwnTheJournal) {
  struct Case {
    const char* label;
    const char* epoch;
    const char* expected;
  };
  // The window label is judged before the epoch: editor-1 with a malformed epoch gets owner_busy,
  // and only main learns that the epoch is invalid.
  const Case cases[] = {
      {"editor-1", "not-a-uuid", owner_busy},
      {"editor-1", "11111111-1111-4111-8111-111111111111", owner_busy},
      {"prism-2", "11111111-1111-4111-8111-111111111111", owner_busy},
      {"main", "not-a-uuid", invalid_payload},
      {"main", "", invalid_payload},
  };
  Journal journal;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.epoch);
    EXPECT_EQ(journal.acquire(c.epoch, c.label), error(c.expected));
    EXPECT_EQ(journal.call("settings_maintenance_read_receipts", Journal::epoch_args(c.epoch), c.label),
              error(c.expected));
  }
  // None of the refused calls has created a folder.
  EXPECT_FALSE(fs::exists(journal.app().paths.data_root / "settings"));
}

TEST(MaintenanceCommands, TheFirstAcquisitionCreatesTheJournal) {
  Journal journal;
  const Value answer = journal.acquire(epoch_a);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // The id is generated during the first acquisition, so it is taken from the answer and then used
  // to build the expected values.
  const std::string id = answer["ok"]["installationAuthorityId"].get<std::string>();
  EXPECT_EQ(answer, (Value{{"ok",
                            {{"status", "acquired"},
                             {"installationAuthorityId", id},
                             {"envelope", encode_envelope(empty_envelope(id))}}}}));
  auto parsed = common::ids::parse_uuid(id);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(common::ids::uuid_version(*parsed), 4);

  const fs::path dir = journal.dir();
  EXPECT_EQ(read_file(dir / "receipts.v1.json"), file_text(empty_envelope(id)));
  auto stored = read_manifest(dir / "installation.v1.json");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), manifest(id, ReceiptStoreState::initialized));
  EXPECT_TRUE(fs::is_regular_file(dir / "owner.lock"));
  // The lock file stays empty; nothing about the owner is written into it.
  EXPECT_EQ(fs::file_size(dir / "owner.lock"), 0u);
  for (const char* file : {"owner.lock", "installation.v1.json", "receipts.v1.json"}) {
    EXPECT_EQ(mode_of(dir / file), 0600u) << file;
  }
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  EXPECT_FALSE(has_temporary_file(dir));
  // Reading as the owner gives the same answer as the acquisition, status included.
  EXPECT_EQ(journal.read(epoch_a), answer);
}

TEST(MaintenanceCommands, ANewEpochOfTheMainWindowTakesOver) {
  Journal journal;
  ASSERT_TRUE(journal.acquire(epoch_a).contains("ok"));
  // The first epoch has not released anything. In the same process a new epoch of the main window
  // simply replaces it, and all later calls with the old one are stale.
  const Value second = journal.acquire(epoch_b);
  ASSERT_TRUE(second.contains("ok"));
  const MaintenanceReceiptEnvelope stored = envelope_in(second);

  EXPECT_EQ(journal.read(epoch_a), error(owner_stale));
  MaintenanceReceiptEnvelope next = stored;
  // The proposal is an acceptable next envelope, so only the outdated epoch can be the reason for
  // the refusal.
  next.revision = 1;
  EXPECT_EQ(journal.commit(epoch_a, 0, next), error(owner_stale));
  EXPECT_EQ(journal.release(epoch_a), error(owner_stale));

  EXPECT_EQ(journal.release(epoch_b), ok_release());
  // After a release nobody owns the journal, so a second release and a read by the same epoch are
  // both stale.
  EXPECT_EQ(journal.release(epoch_b), error(owner_stale));
  EXPECT_EQ(journal.read(epoch_b), error(owner_stale));
}

TEST(MaintenanceCommands, CommitsFollowTheRulesAndSurviveARestart) {
  Journal journal;
  MaintenanceReceiptEnvelope stored = envelope_in(journal.acquire(epoch_a));
  const std::string id = stored.installation_authority_id;

  MaintenanceReceiptEnvelope queued = stored;
  queued.revision = 1;
  queued.next_sequence = 2;
  queued.receipts.push_back(receipt(1, "queued", 1));
  const Value committed = journal.commit(epoch_a, 0, queued);
  EXPECT_EQ(committed, (Value{{"ok", encode_envelope(queued)}}));
  // The first commit moved the stored revision to 1, so a proposal based on 0 now conflicts.
  EXPECT_EQ(journal.commit(epoch_a, 0, queued), error(revision_conflict));

  MaintenanceReceiptEnvelope running = queued;
  // Based on revision 1, the proposal must carry 2. The same envelope is accepted below once its
  // revision is corrected.
  running.revision = 3;  // not base + 1
  advance(running, 1, "running");
  EXPECT_EQ(journal.commit(epoch_a, 1, running), error(invalid_payload));
  running.revision = 2;
  EXPECT_EQ(journal.commit(epoch_a, 1, running), (Value{{"ok", encode_envelope(running)}}));
  EXPECT_EQ(read_file(journal.dir() / "receipts.v1.json"), file_text(running));

  // The next start finds the receipt of the earlier runtime and may only settle it.
  journal.restart();
  // Ownership lives in the running core, not in the files: after a restart even the former epoch
  // has to acquire again.
  EXPECT_EQ(journal.read(epoch_a), error(owner_stale));
  const Value reacquired = journal.acquire(epoch_b);
  EXPECT_EQ(reacquired["ok"]["installationAuthorityId"], id);
  EXPECT_EQ(envelope_in(reacquired), running);

  // The receipt still belongs to epoch_a, so the new owner cannot move it from running to
  // interrupted in one step. It must first commit reconciling as revision 3 and then interrupted
  // as revision 4.
  MaintenanceReceiptEnvelope straight = running;
  straight.revision = 3;
  advance(straight, 1, "interrupted", interrupted_result);
  EXPECT_EQ(journal.commit(epoch_b, 2, straight), error(invalid_payload));

  MaintenanceReceiptEnvelope reconciling = running;
  reconciling.revision = 3;
  advance(reconciling, 1, "reconciling");
  EXPECT_TRUE(journal.commit(epoch_b, 2, reconciling).contains("ok"));
  MaintenanceReceiptEnvelope settled = reconciling;
  settled.revision = 4;
  advance(settled, 1, "interrupted", interrupted_result);
  EXPECT_EQ(journal.commit(epoch_b, 3, settled), (Value{{"ok", encode_envelope(settled)}}));
  EXPECT_EQ(envelope_in(journal.read(epoch_b)), settled);
}

TEST(MaintenanceCommands, AnEnvelopeTheReaderRefusesChangesNothing) {
  Journal journal;
  const MaintenanceReceiptEnvelope stored = envelope_in(journal.acquire(epoch_a));
  MaintenanceReceiptEnvelope next = stored;
  next.revision = 1;
  next.next_sequence = 2;
  next.receipts.push_back(receipt(1, "queued", 1));
  const std::string receipt_text = encode_envelope(next)["receipts"][0].dump();
  // Puts the altered receipt in place of the only one; the rest of the envelope stays acceptable,
  // so the reader's complaint is about that receipt.
  auto with_receipt = [&](const std::string& receipt_json) {
    Value envelope = encode_envelope(next);
    envelope["receipts"] = Value::array({common::json::parse(receipt_json).value()});
    return envelope.dump();
  };
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string out = receipt_text;
    out.replace(out.find(from), from.size(), to);
    return with_receipt(out);
  };
  // What the reader refuses comes back as this text with a reason, not as one of the short codes
  // that rule violations produce.
  const std::string prefix = "invalid args `envelope` for command `settings_maintenance_commit_receipts`: ";
  struct Case {
    const char* name;
    std::string envelope_json;
    std::string expected_reason;
  };
  const Case cases[] = {
      {"unknown key in a receipt", edited("\"status\"", "\"bogus\":1,\"status\""),
       "unknown field `bogus`, expected one of `operationId`, `runtimeEpoch`, "
       "`contextGeneration`, `scope`, `expectedVaultId`, `settingId`, `targetKind`, "
       "`commandSemanticKey`, `status`, `cancelPolicy`, `createdSequence`, `updatedSequence`, "
       "`createdAtMs`, `updatedAtMs`, `retryOf`, `progress`, `result`"},
      {"missing status", edited("\"status\":\"queued\",", ""), "missing field `status`"},
      {"repeated key", edited("\"status\"", "\"status\":\"queued\",\"status\""), "duplicate field `status`"},
      {"fraction", edited("\"createdSequence\":1", "\"createdSequence\":1.5"),
       "invalid type: floating point `1.5`, expected u64"},
      {"not an object", "[]", "invalid type: sequence, expected struct MaintenanceReceiptEnvelope"},
  };
  const std::string before = read_file(journal.dir() / "receipts.v1.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value answer = journal.call(
        "settings_maintenance_commit_receipts",
        "{\"runtimeEpoch\":\"" + epoch_a + "\",\"baseRevision\":0,\"envelope\":" + c.envelope_json + "}");
    EXPECT_EQ(answer, (Value{{"err", prefix + c.expected_reason}}));
  }
  // Here the envelope is acceptable and the base revision is one above the largest permitted
  // integer, which gives a code again.
  EXPECT_EQ(journal.commit(epoch_a, max_safe_integer + 1, next), error(invalid_payload));
  EXPECT_EQ(read_file(journal.dir() / "receipts.v1.json"), before);
  EXPECT_EQ(envelope_in(journal.read(epoch_a)), stored);
}

TEST(MaintenanceCommands, ATornOversizeOrPlantedJournalIsRefusedAndKept) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& receipts)> damage;
    const char* expected;
  };
  const Case cases[] = {
      {"torn", [](const fs::path& p) { write_file(p, read_file(p).substr(0, 40)); }, receipt_store_corrupt},
      {"one byte over 1 MiB",
       [](const fs::path& p) {
         // Pads the file to exactly one byte above the limit; the JSON in it remains valid.
         std::string text = read_file(p);
         write_file(p, text + std::string(max_file_bytes + 1 - text.size(), ' '));
       },
       receipt_store_corrupt},
      {"replaced by a link",
       [](const fs::path& p) {
         // The journal itself stays intact under the other name, so the link is the only thing
         // wrong.
         fs::rename(p, p.parent_path() / "elsewhere.json");
         fs::create_symlink(p.parent_path() / "elsewhere.json", p);
       },
       receipt_store_unreadable},
      {"newer version",
       [](const fs::path& p) {
         std::string text = read_file(p);
         // 17 is the length of the text being replaced, both quotation marks, the colon and the
         // digit included.
         text.replace(text.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":2");
         write_file(p, text);
       },
       receipt_version_unsupported},
      {"removed", [](const fs::path& p) { fs::remove(p); }, receipt_store_missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    ASSERT_TRUE(journal.acquire(epoch_a).contains("ok"));
    // Ownership is given back before the damage, so the next acquisition has to open the journal
    // again.
    ASSERT_EQ(journal.release(epoch_a), ok_release());
    const fs::path receipts = journal.dir() / "receipts.v1.json";
    c.damage(receipts);
    // An absent file counts as empty text. For the removed row the comparison below thus shows
    // that the file was not created again.
    const std::string damaged = fs::exists(receipts) ? read_file(receipts) : "";
    EXPECT_EQ(journal.acquire(epoch_a), error(c.expected));
    EXPECT_EQ(fs::exists(receipts) ? read_file(receipts) : "", damaged);
    // The failed acquisition gave the lock back: another process may try again.
    EXPECT_EQ(settings_test::invoke_once(journal.root(), "settings_maintenance_acquire_owner",
                                         Journal::epoch_args(epoch_b)),
              error(c.expected).dump());
  }
}

TEST(MaintenanceCommands, AnotherProcessGetsOwnerBusyUntilTheOwnerLetsGo) {
  Journal journal;
  ASSERT_TRUE(journal.acquire(epoch_a).contains("ok"));
  const std::string args = Journal::epoch_args(epoch_b);
  // The other process works on the same folders but has its own memory, so this refusal must come
  // from something the processes share.
  EXPECT_EQ(settings_test::invoke_once(journal.root(), "settings_maintenance_acquire_owner", args),
            error(owner_busy).dump());

  ASSERT_EQ(journal.release(epoch_a), ok_release());
  // Only the beginning is compared, because the generated installation id follows. That process
  // ends after its one call, which frees the journal for the next one.
  EXPECT_EQ(settings_test::invoke_once(journal.root(), "settings_maintenance_acquire_owner", args)
                .rfind("{\"ok\":{\"status\":\"acquired\"", 0),
            0u);

  // A second process that owns the journal keeps it until it ends.
  settings_test::InvokeProcess other(journal.root());
  ASSERT_TRUE(other.started());
  // Started without a call, the process stays alive waiting for further lines and goes on owning
  // the journal.
  EXPECT_EQ(other.request("{\"cmd\":\"settings_maintenance_acquire_owner\",\"args\":" + args + "}")
                .rfind("{\"ok\":{\"status\":\"acquired\"", 0),
            0u);
  EXPECT_EQ(journal.acquire(epoch_a), error(owner_busy));
  // Closes the process's input and waits for its end. No release is sent, so the acquisition below
  // shows that the end of a process is enough to free the journal.
  other.finish();
  EXPECT_TRUE(journal.acquire(epoch_a).contains("ok"));
}

}  // namespace
