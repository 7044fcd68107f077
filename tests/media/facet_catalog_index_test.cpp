/*
 * Drives a facet catalog kept on disk through its open, read, checkpoint, scan, delta, compaction
 * and garbage functions, and checks both the answers and the files left behind. The Catalog
 * fixture supplies a temporary vault and separate service states, so a test opens a session,
 * passes its id to later calls, and reads the result back through a new reader. A writer session
 * lasts until it is aborted, cleared, or ended by a complete scan, and while it lasts other
 * writers and deltas are refused. The last part forks a child per publication point, ends it
 * there, and requires that the parent still reads one of the allowed key sets and can write again.
 */
#include "media/facet_catalog_index.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "media/facet_catalog_test_support.hpp"
#include "media/facet_foundation.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault_storage.hpp"

namespace {

using namespace catalog_test;
namespace ff = facet_foundation;
using test_support::read_file;
using test_support::write_file;

// Session ids here are one character repeated 64 times. Only this one is registered by the
// fixture, so tests use 64 nines when they need an id that is well formed but unknown, and a short
// string when they need a malformed one.
const std::string authority = std::string(64, '1');
const std::string other_authority = std::string(64, '2');
constexpr const char* epoch = "facet_runtime_epoch_1";

// Folds success and failure into one string, so a single EXPECT_EQ covers both. A call that
// succeeds where a refusal was expected shows up as "ok" in the failure message.
template <typename T>
std::string error_of(const fc::Result<T>& result) {
  return result.ok() ? "ok" : result.error();
}

// The number is padded to five digits so that text order equals numeric order: 299 becomes k00299
// and sorts after k00030. The paging test relies on this when it expects k00299 as the last entry.
// Padding holds the order for counts up to 100000.
std::vector<std::string> numbered_keys(std::size_t count) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "k%05zu", i);
    keys.emplace_back(name);
  }
  return keys;
}

// A vault with one authority session, its own application data folder and fresh catalog services:
// what one process of the application holds.
struct Catalog {
  // Declared first because vault and app_data are built from its path, and members are initialized
  // in declaration order. It is also destroyed last, after the service states.
  test_support::TempDir dir;
  fs::path vault = dir.path() / "V";
  fs::path app_data = dir.path() / "data";
  ff::FacetVaultAuthorityState authorities;
  fc::FacetCatalogIndexState state;
  fc::FacetCatalogCompleteState complete;

  // Only the vault folder is made here. Registering it under the authority is what lets the open,
  // delta and clear calls find the vault from a session id.
  Catalog() {
    fs::create_directories(vault);
    authorities.insert(authority, vault);
  }

  // The folder is worked out from the vault and the application data folder on each call. The
  // tests use it to look at CURRENT, the generations and the delta binding directly.
  fs::path catalog() const {
    return vault_storage::local_index_dir(vault, app_data, vault_storage::LocalIndexKind::facet_catalog).value();
  }
  fc::Result<fc::OpenResponse> open(fc::CatalogAccess access, const std::string& runtime_epoch = epoch) {
    return fc::facet_catalog_index_open(state, authorities, app_data, authority, runtime_epoch, access);
  }
  // For tests where the open must succeed; a test that expects a refusal calls open and inspects
  // the error. The session stays open after return, so a second call on the same fixture needs the
  // first writer to have ended.
  std::string writer() { return open(fc::CatalogAccess::writer).value().session_id; }
  fc::Result<fc::WriteMetrics> checkpoint(const std::string& id, const std::vector<fc::Operation>& operations) {
    return fc::facet_catalog_index_checkpoint(state, id, operations);
  }
  // Puts all keys into one checkpoint, so the checkpoint limit applies to the whole list: 256
  // operations pass and 257 are refused. Longer lists have to be split, as fill does.
  fc::Result<fc::WriteMetrics> upsert(const std::string& id, const std::vector<std::string>& keys) {
    std::vector<fc::Operation> operations;
    for (const auto& key : keys) operations.push_back(upsert_op(entry(key)));
    return checkpoint(id, operations);
  }
  // The gate is registered before the scan starts and removed after it returns. In between, a hook
  // running inside the scan can cancel it by session id, which is how the cancellation tests work.
  // A successful or cancelled scan also ends the writer session.
  fc::Result<fc::CompleteScanResponse> scan(const std::string& id, const fc::GateHook& hook = {}) {
    auto gate = complete.register_gate(id);
    auto result = fc::complete_scan_cancellable(state, *gate, id, hook);
    complete.finish(id, gate);
    return result;
  }
  // Needs no writer id: a delta is bound to an authority session and a runtime epoch instead. It
  // still competes with writers, so it fails as busy while one is open.
  fc::Result<fc::DeltaResponse> delta(const std::vector<fc::Operation>& operations,
                                      const std::string& session = authority,
                                      const std::string& runtime_epoch = epoch) {
    return fc::facet_catalog_index_commit_delta(state, authorities, app_data, session, runtime_epoch, operations);
  }
  // A published catalog holding exactly these keys, written by one scan in batches of 256.
  void fill(const std::vector<std::string>& keys) {
    // The scan at the end closes this writer, so the caller can open its own at once. An ASSERT
    // that fails in here returns from fill only; the calling test goes on with a partly filled
    // catalog.
    const std::string id = writer();
    // Steps by the checkpoint limit, and std::min cuts the last slice short. With 300 keys the
    // slices are 0 to 256 and 256 to 300, giving checkpoints of 256 and 44. An empty list skips
    // the loop and leaves just the scan.
    for (std::size_t at = 0; at < keys.size(); at += 256) {
      const std::vector<std::string> part(
          keys.begin() + static_cast<std::ptrdiff_t>(at),
          keys.begin() + static_cast<std::ptrdiff_t>(std::min(at + 256, keys.size())));
      ASSERT_TRUE(upsert(id, part).ok());
    }
    ASSERT_TRUE(scan(id).ok());
  }
  // The live keys a fresh reader sees, or the open's error.
  std::string keys() {
    // Follows cursors until a batch has no next one, joining keys with commas in the order the
    // reader returns them. Errors come back in place of the keys, so a test comparing with "a,b"
    // prints the error code when the catalog cannot be read.
    auto reader = open(fc::CatalogAccess::reader);
    if (!reader.ok()) return reader.error();
    std::string joined;
    std::optional<std::string> cursor = reader.value().cursor;
    while (cursor) {
      auto batch = fc::facet_catalog_index_read_batch(state, reader.value().session_id, *cursor);
      if (!batch.ok()) return batch.error();
      for (const auto& e : batch.value().entries) joined += (joined.empty() ? "" : ",") + e.key;
      cursor = batch.value().next_cursor;
    }
    // Ends the reader so that repeated calls do not pile up open sessions, which would alter the
    // status word and protect old generations from collection. A true answer confirms that the
    // session was still there after the last page.
    EXPECT_TRUE(fc::facet_catalog_index_abort(state, complete, reader.value().session_id).value());
    return joined;
  }
  // Reads CURRENT anew on each call, because compaction moves it to another generation. The first
  // value() unwraps the result and the second the optional inside, so the catalog must already be
  // published.
  fs::path current_generation_dir() const {
    return catalog() / "generations" / fc::read_current(catalog()).value().value();
  }
};

// Builds the same comma form as Catalog::keys, so a list of expected keys can be compared with
// what a reader saw.
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : ",") + key;
  return out;
}

// ---- Opening and paging ----

TEST(FacetCatalogSessions, EmptyCatalog) {
  Catalog c;
  auto writer = c.open(fc::CatalogAccess::writer);
  ASSERT_TRUE(writer.ok()) << writer.error();
  // A writer gets a null cursor since it cannot page, while the reader below gets one even for an
  // empty catalog. Comparing the dumped text also fixes the field names and their order.
  EXPECT_EQ(common::json::dump(fc::encode_open(writer.value())).value(),
            "{\"sessionId\":\"" + writer.value().session_id +
                "\",\"sessionKind\":\"writer\",\"schemaVersion\":1,\"entryCount\":0,\"cursor\":null}");
  auto reader = c.open(fc::CatalogAccess::reader);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader.value().entry_count, 0u);
  ASSERT_TRUE(reader.value().cursor);
  // Reads the same cursor twice, because the cursor of the final batch may be repeated and must
  // give the same empty answer both times.
  for (int repeat = 0; repeat < 2; ++repeat) {
    auto batch = fc::facet_catalog_index_read_batch(c.state, reader.value().session_id, *reader.value().cursor);
    ASSERT_TRUE(batch.ok());
    EXPECT_EQ(common::json::dump(fc::encode_read_batch(batch.value())).value(),
              "{\"entries\":[],\"nextCursor\":null,\"done\":true}");
  }
  // Nothing was written by opening: no generation, no CURRENT.
  EXPECT_FALSE(fs::exists(c.catalog() / "CURRENT"));
  EXPECT_FALSE(fs::exists(c.catalog() / "generations"));
}

TEST(FacetCatalogSessions, OpenRefusals) {
  // The first case breaks two rules at once, an unregistered authority and a 5 character epoch,
  // and expects the session error. That fixes the order of the checks: the authority is looked up
  // before the epoch is judged, whereas a malformed authority is an invalid request.
  struct Case {
    const char* name;
    std::string authority;
    std::string epoch;
    std::string expected;
  } cases[] = {
      {"unknown authority first", std::string(64, '9'), "short", "FACET_CATALOG_SESSION_NOT_FOUND"},
      {"malformed authority", "bad id", epoch, "FACET_CATALOG_INVALID_REQUEST"},
      {"epoch of 15 characters", authority, std::string(15, 'e'), "FACET_CATALOG_INVALID_REQUEST"},
      {"epoch with a dot", authority, "facet.runtime.epoch", "FACET_CATALOG_INVALID_REQUEST"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Catalog c;
    EXPECT_EQ(error_of(fc::facet_catalog_index_open(c.state, c.authorities, c.app_data, k.authority, k.epoch,
                                                    fc::CatalogAccess::reader)),
              k.expected);
    // A refused open must not leave a session behind, or the status would read "ready".
    EXPECT_EQ(c.state.settings_redacted_status(), "not-open");
  }
}

TEST(FacetCatalogSessions, PagingAndStaleCursors) {
  Catalog c;
  // 300 keys give one full page of 256 and a last page of 44, so both a cursor that has been
  // passed and a final cursor can be tested.
  c.fill(numbered_keys(300));
  auto reader = c.open(fc::CatalogAccess::reader).value();
  EXPECT_EQ(reader.entry_count, 300u);
  auto first = fc::facet_catalog_index_read_batch(c.state, reader.session_id, *reader.cursor);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().entries.size(), 256u);
  ASSERT_TRUE(first.value().next_cursor);
  // Once a page with a successor has been served, the cursor that fetched it is spent. The final
  // cursor further down behaves differently because nothing follows it.
  EXPECT_EQ(error_of(fc::facet_catalog_index_read_batch(c.state, reader.session_id, *reader.cursor)),
            "FACET_CATALOG_STALE_CURSOR");
  auto second = fc::facet_catalog_index_read_batch(c.state, reader.session_id, *first.value().next_cursor);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().entries.size(), 44u);
  EXPECT_FALSE(second.value().next_cursor);
  EXPECT_EQ(second.value().entries.back().key, "k00299");
  // The last cursor stays valid and answers an empty final batch.
  auto again = fc::facet_catalog_index_read_batch(c.state, reader.session_id, *first.value().next_cursor);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().entries.empty());
  // Reads accept reader sessions only. A valid writer id is answered as an unknown session, and
  // that answer wins over the meaningless cursor "x".
  EXPECT_EQ(error_of(fc::facet_catalog_index_read_batch(c.state, c.writer(), "x")),
            "FACET_CATALOG_SESSION_NOT_FOUND");
}

// The command sends the entries in the encoding their budget was measured on: its answers must be
// those of the plain page, page by page, down to the empty final batch and the stale cursor.
TEST(FacetCatalogSessions, EncodedPagesAnswerAsPlainPages) {
  Catalog c;
  c.fill(numbered_keys(300));
  // Two separate readers are needed because each read moves its own session forward; sharing one
  // would make the second call see a stale cursor.
  auto plain = c.open(fc::CatalogAccess::reader).value();
  auto encoded = c.open(fc::CatalogAccess::reader).value();
  std::string plain_cursor = *plain.cursor;
  std::string encoded_cursor = *encoded.cursor;
  // Page 0 carries 256 entries and page 1 carries 44 with no next cursor. The cursors then stay as
  // they are, so page 2 repeats the final one and compares the empty batch.
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    auto expected = fc::facet_catalog_index_read_batch(c.state, plain.session_id, plain_cursor);
    std::vector<common::json::Value> entries;
    auto batch = fc::facet_catalog_index_read_batch(c.state, encoded.session_id, encoded_cursor, entries);
    ASSERT_TRUE(expected.ok());
    ASSERT_TRUE(batch.ok());
    EXPECT_TRUE(batch.value().entries.empty());
    // Taken before the entries are moved into the encoder, after which the vector's size can no
    // longer be relied on. This overload returns the entries through the vector and leaves the
    // batch's own list empty.
    const std::size_t count = entries.size();
    auto answer = common::json::dump(fc::encode_read_batch(batch.value(), std::move(entries))).value();
    auto want = common::json::dump(fc::encode_read_batch(expected.value())).value();
    // The cursors are each session's own; everything before them must match.
    EXPECT_EQ(count, expected.value().entries.size());
    EXPECT_EQ(answer.substr(0, answer.find("\"nextCursor\"")), want.substr(0, want.find("\"nextCursor\"")));
    EXPECT_EQ(batch.value().next_cursor.has_value(), expected.value().next_cursor.has_value());
    // Only the first page can show a stale cursor here: page 1 is the last one, and its cursor
    // remains valid after use.
    if (page == 0) {
      std::vector<common::json::Value> stale;
      EXPECT_EQ(error_of(fc::facet_catalog_index_read_batch(c.state, encoded.session_id, encoded_cursor, stale)),
                "FACET_CATALOG_STALE_CURSOR");
    }
    if (batch.value().next_cursor) {
      plain_cursor = *expected.value().next_cursor;
      encoded_cursor = *batch.value().next_cursor;
    }
  }
}

TEST(FacetCatalogSessions, BatchByteBudget) {
  Catalog c;
  auto reader = c.open(fc::CatalogAccess::reader).value();
  std::vector<fc::CatalogEntry> planted;
  for (int i = 0; i < 100; ++i) {
    // The names run from k100 to k199, all four characters, so each planted entry should encode to
    // the same length. The size measured on planted[0] below can then stand for all of them.
    fc::CatalogEntry e = entry("k" + std::to_string(100 + i));
    e.location = std::string(16000, 'l');
    planted.push_back(e);
  }
  fc::CatalogEntry huge = entry("z");
  huge.verified_at = std::string(1048576, 't');  // only an entry planted in memory can be this large
  {
    // Entries go straight into the open reader's memory, which requires the runtime lock. The
    // surrounding block releases the guard before the paging calls begin.
    auto guard = c.state.lock();
    auto& session = c.state.runtime_locked(guard).readers.at(reader.session_id);
    session.entries = planted;
    session.entries.push_back(huge);
  }
  const std::size_t each = fc::compact(fc::encode_entry(planted[0])).value().size() + 1;
  // Predicts how many equal entries fit in one batch: the content limit less 256 bytes, divided by
  // the encoded size plus one byte per entry, rounded down. The loop holds each batch to exactly
  // this number, so a change in how the budget is counted shows at once.
  const std::size_t fits = (fc::max_content_bytes - 256) / each;
  std::string cursor = *reader.cursor;
  std::size_t read = 0;
  while (read < planted.size()) {
    auto batch = fc::facet_catalog_index_read_batch(c.state, reader.session_id, cursor);
    ASSERT_TRUE(batch.ok());
    // The last batch of planted entries is usually shorter, being limited by what remains. It
    // still has a next cursor, because the huge entry has yet to be delivered, so the dereference
    // below holds on every round.
    EXPECT_EQ(batch.value().entries.size(), std::min(fits, planted.size() - read));
    read += batch.value().entries.size();
    cursor = *batch.value().next_cursor;
  }
  // The huge entry ended the last batch before it; first in a batch it is refused.
  EXPECT_EQ(error_of(fc::facet_catalog_index_read_batch(c.state, reader.session_id, cursor)),
            "FACET_CATALOG_CORRUPT");
}

// ---- Writer exclusion ----

TEST(FacetCatalogSessions, OneWriterPerCatalog) {
  Catalog c;
  // The exclusion is tested here within one process. It covers a second writer and a delta but not
  // a reader, and aborting the first writer frees the place straight away.
  const std::string first = c.writer();
  EXPECT_EQ(error_of(c.open(fc::CatalogAccess::writer)), "FACET_CATALOG_WRITER_BUSY");
  EXPECT_EQ(error_of(c.delta({tombstone_op("a")})), "FACET_CATALOG_WRITER_BUSY");
  EXPECT_TRUE(c.open(fc::CatalogAccess::reader).ok());
  EXPECT_TRUE(fc::facet_catalog_index_abort(c.state, c.complete, first).value());
  EXPECT_TRUE(c.open(fc::CatalogAccess::writer).ok());
}

TEST(FacetCatalogSessions, WriterOfAnotherProcess) {
  Catalog c;
  const fs::path catalog = c.catalog();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The fixture exists before the fork, so both processes use the same vault and data folders on
  // disk while each has its own copy of the session state. Only something outside process memory
  // can tell the parent that the catalog is taken.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process: holds a writer until it is killed.
    ::close(ready[0]);
    const bool opened = c.open(fc::CatalogAccess::writer).ok();
    const char byte = opened ? 'w' : 'x';
    (void)!::write(ready[1], &byte, 1);
    // The child must not return, since it would then run the rest of the test and destroy the
    // shared temporary folder. It sleeps until the parent kills it.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child has reported, so the parent's attempts come after the child's open and
  // no timed wait is needed. An 'x' means that open failed, and the test stops.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'w');
  // Answered at once: the lock is tried, never waited for.
  EXPECT_EQ(error_of(c.open(fc::CatalogAccess::writer)), "FACET_CATALOG_WRITER_BUSY");
  EXPECT_EQ(error_of(c.delta({tombstone_op("a")})), "FACET_CATALOG_WRITER_BUSY");
  ::kill(child, SIGKILL);
  // Waiting for the child makes sure it has ended before the next open. It was killed without any
  // cleanup, so the open succeeds only if its hold on the catalog disappeared with the process.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(c.open(fc::CatalogAccess::writer).ok());
}

TEST(FacetCatalogSessions, TailReconciliation) {
  Catalog c;
  c.fill({"a"});
  const fs::path gen = c.current_generation_dir();
  // TAIL names the next free segment number. The fill wrote the upsert as segment 1 and the scan
  // marker as segment 2, hence 3. Putting 2 there would point a writer at a segment that already
  // exists.
  EXPECT_EQ(read_file(gen / "TAIL"), "3\n");
  // A TAIL behind the segments refuses a writer, never a reader.
  write_file(gen / "TAIL", "2\n");
  EXPECT_EQ(error_of(c.open(fc::CatalogAccess::writer)), "FACET_CATALOG_CORRUPT");
  EXPECT_EQ(c.state.settings_redacted_status(), "not-open");
  EXPECT_EQ(c.keys(), "a");
  // A TAIL ahead is kept; a missing one is written by the writer's open.
  write_file(gen / "TAIL", "9\n");
  // With TAIL at 9 the next segment takes number 9 and leaves a gap after 2. Gaps are accepted;
  // reusing a number is not.
  auto ahead = c.writer();
  ASSERT_TRUE(c.upsert(ahead, {"b"}).ok());
  EXPECT_TRUE(fs::exists(gen / fc::segment_file_name(9)));
  ASSERT_TRUE(fc::facet_catalog_index_abort(c.state, c.complete, ahead).value());
  fs::remove(gen / "TAIL");
  // A delta does not rebuild a missing TAIL but asks for maintenance. Opening a writer is that
  // maintenance: it finds segment 9 as the highest and writes 10, after which the same delta goes
  // through.
  EXPECT_EQ(error_of(c.delta({tombstone_op("a")})), "FACET_CATALOG_DELTA_MAINTENANCE_REQUIRED");
  auto healed = c.writer();
  EXPECT_EQ(read_file(gen / "TAIL"), "10\n");
  ASSERT_TRUE(fc::facet_catalog_index_abort(c.state, c.complete, healed).value());
  EXPECT_TRUE(c.delta({tombstone_op("a")}).ok());
  EXPECT_EQ(c.keys(), "b");
}

TEST(FacetCatalogSessions, StrayFileInAGeneration) {
  Catalog c;
  c.fill({"a"});
  // An unexpected file inside a generation makes the catalog corrupt for readers and writers
  // alike, and it is left untouched. A stray file one level up, beside the generations, is
  // tolerated, as the garbage collection test shows.
  const fs::path stray = c.current_generation_dir() / ".DS_Store";
  write_file(stray, "finder");
  EXPECT_EQ(error_of(c.open(fc::CatalogAccess::reader)), "FACET_CATALOG_CORRUPT");
  EXPECT_EQ(error_of(c.open(fc::CatalogAccess::writer)), "FACET_CATALOG_CORRUPT");
  EXPECT_EQ(read_file(stray), "finder");
  EXPECT_EQ(c.state.settings_redacted_status(), "not-open");
}

TEST(FacetCatalogSessions, UnreadableCurrentIsNotAnEmptyCatalog) {
  // The superuser can read a file with no permission bits, so the failure this test needs could
  // not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Catalog c;
  c.fill({"a"});
  const fs::path current = c.catalog() / "CURRENT";
  const std::string before = read_file(current);
  fs::permissions(current, fs::perms::none);
  // A disk that cannot be read must not make the next scan start a fresh generation.
  EXPECT_EQ(error_of(c.open(fc::CatalogAccess::writer)), "FACET_CATALOG_IO");
  EXPECT_EQ(error_of(c.delta({upsert_op(entry("b"))})), "FACET_CATALOG_IO");
  // The bits must be restored before CURRENT can be compared. Unchanged contents and the single
  // key "a" show that neither refused call replaced the catalog.
  fs::permissions(current, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(current), before);
  EXPECT_EQ(c.keys(), "a");
}

// ---- Abort, clear and the status word ----

TEST(FacetCatalogSessions, AbortAndStatus) {
  Catalog c;
  EXPECT_EQ(c.state.settings_redacted_status(), "not-open");
  // An unpublished writer that wrote nothing leaves no generation behind.
  const std::string idle = c.writer();
  EXPECT_EQ(c.state.settings_redacted_status(), "ready");
  EXPECT_TRUE(fc::facet_catalog_index_abort(c.state, c.complete, idle).value());
  // Accepts either no generations folder or an empty one, since only a leftover generation would
  // matter.
  EXPECT_FALSE(fs::exists(c.catalog() / "generations") && !fs::is_empty(c.catalog() / "generations"));
  EXPECT_EQ(c.state.settings_redacted_status(), "not-open");
  // One that wrote a segment published it; abort keeps the data.
  const std::string busy = c.writer();
  ASSERT_TRUE(c.upsert(busy, {"a"}).ok());
  EXPECT_TRUE(fc::facet_catalog_index_abort(c.state, c.complete, busy).value());
  EXPECT_EQ(c.keys(), "a");
  // The session ended with the first abort, so a second one finds nothing to revoke and answers
  // false instead of an error.
  EXPECT_FALSE(fc::facet_catalog_index_abort(c.state, c.complete, busy).value());
  EXPECT_EQ(fc::facet_catalog_index_cancel_complete_scan(c.complete, busy), "not_found");
  c.state.poison_for_test();
  EXPECT_EQ(c.state.settings_redacted_status(), "unavailable");
}

TEST(FacetCatalogSessions, ClearLocalState) {
  Catalog c;
  c.fill({"a", "b"});
  const fs::path catalog = c.catalog();
  c.open(fc::CatalogAccess::reader).value();
  c.open(fc::CatalogAccess::reader).value();
  const std::string writer = c.writer();
  auto cleared = fc::facet_catalog_local_state_clear(c.state, c.authorities, c.app_data, authority);
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // The count is of sessions closed, two readers and one writer, and not of the two keys that were
  // removed.
  EXPECT_EQ(cleared.value(), 3u);
  EXPECT_FALSE(fs::exists(catalog));
  EXPECT_EQ(c.state.settings_redacted_status(), "not-open");
  EXPECT_EQ(error_of(c.checkpoint(writer, {observe_op("a")})), "FACET_CATALOG_SESSION_NOT_FOUND");
  // The lock went with the session: a new writer opens on a new, empty catalog.
  auto fresh = c.open(fc::CatalogAccess::writer);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh.value().entry_count, 0u);
  EXPECT_EQ(
      error_of(fc::facet_catalog_local_state_clear(c.state, c.authorities, c.app_data, std::string(64, '9'))),
      "FACET_CATALOG_SESSION_NOT_FOUND");
}

// ---- Checkpoints ----

TEST(FacetCatalogWrites, FirstScanOnAFreshCatalog) {
  Catalog c;
  const std::string id = c.writer();
  // One upsert on a new catalog creates the generation and its first segment. The scan that
  // follows adds the marker as segment 2, so the TAIL read below is 3.
  auto checkpoint = c.upsert(id, {"a"});
  ASSERT_TRUE(checkpoint.ok()) << checkpoint.error();
  EXPECT_EQ(checkpoint.value().checkpoint_count, 1u);
  EXPECT_EQ(checkpoint.value().content_segments_written, 1u);
  auto scanned = c.scan(id);
  ASSERT_TRUE(scanned.ok()) << scanned.error();
  EXPECT_EQ(scanned.value().entry_count, 1u);
  // The scan reports its own work only, not the earlier checkpoint. Its bytes are the marker line
  // plus 2 for the rewritten TAIL, "3" and a newline; CURRENT is not counted because it already
  // points here. The scan id of zeros matters for its length alone.
  EXPECT_EQ(scanned.value().metrics,
            (fc::WriteMetrics{.checkpoint_count = 1,
                              .serialized_operation_bytes = complete_line(std::string(64, '0')).size(),
                              .index_bytes_written = complete_line(std::string(64, '0')).size() + 2}));
  const fs::path catalog = c.catalog();
  const std::string current = read_file(catalog / "CURRENT");
  // CURRENT holds 64 hex digits and a newline. The first character outside the hex set must
  // therefore be at index 64, the newline itself.
  ASSERT_EQ(current.size(), 65u);
  EXPECT_EQ(current.find_first_not_of("0123456789abcdef"), 64u);
  const fs::path gen = catalog / "generations" / current.substr(0, 64);
  EXPECT_EQ(read_file(gen / "TAIL"), "3\n");
  const std::string first = read_file(gen / fc::segment_file_name(1));
  // The scan id is not known in advance, so it is cut from the segment: the text up to and
  // including the opening quote is 11 characters, and the id is the next 64. The marker in segment
  // 2 has to carry the same id.
  const std::string scan_id = first.substr(first.find("\"scan_id\":\"") + 11, 64);
  EXPECT_EQ(first, upsert_line(scan_id, entry("a")));
  EXPECT_EQ(read_file(gen / fc::segment_file_name(2)), complete_line(scan_id));
  struct stat st {};
  // Folders that receive files are private; "generations" on the way keeps the default mode.
  for (const fs::path& folder : {catalog, gen}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  for (const fs::path& file : {catalog / "CURRENT", gen / "TAIL", gen / fc::segment_file_name(1)}) {
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(error_of(c.checkpoint(id, {observe_op("a")})), "FACET_CATALOG_SESSION_NOT_FOUND");
}

TEST(FacetCatalogWrites, CheckpointsAreAllOrNothing) {
  Catalog c;
  c.fill({"a", "b", "c"});
  const std::string id = c.writer();
  const fs::path gen = c.current_generation_dir();
  const auto before = snapshot(gen);
  // One observe and 70 upserts make 71 operations, well under the count limit. The locations alone
  // are 70 times 16000, or 1120000 bytes, against 1048576 in 1 MiB, so the size limit is what
  // refuses them.
  std::vector<fc::Operation> too_large{observe_op("a")};
  for (int i = 0; i < 70; ++i) {
    fc::CatalogEntry e = entry("big" + std::to_string(i));
    e.location = std::string(16000, 'l');
    too_large.push_back(upsert_op(e));
  }
  fc::CatalogEntry bad = entry("bad");
  bad.hash_version = "md5";
  // Several cases put a valid observe of "a" ahead of the faulty operation. If a refused
  // checkpoint kept that note, the scan at the end would spare "a", so the single tombstone there
  // proves that nothing was half applied.
  struct Case {
    const char* name;
    std::vector<fc::Operation> operations;
  } cases[] = {
      {"none", {}},
      {"257", std::vector<fc::Operation>(257, observe_op("a"))},
      {"above 1 MiB", too_large},
      {"an invalid entry after an observe", {observe_op("a"), upsert_op(bad)}},
      {"an empty observe key", {observe_op("a"), observe_op("")}},
      {"a tombstone", {observe_op("a"), tombstone_op("b")}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(error_of(c.checkpoint(id, k.operations)), "FACET_CATALOG_INVALID_REQUEST");
    EXPECT_EQ(snapshot(gen), before);
  }
  // Observations write nothing and protect their keys from the scan; "a" was never noted.
  auto observed = c.checkpoint(id, {observe_op("b"), observe_op("c")});
  ASSERT_TRUE(observed.ok());
  // Only the serialized size is expected to be set. Doubling the size for "b" works because "c" is
  // just as long.
  EXPECT_EQ(observed.value(),
            (fc::WriteMetrics{.serialized_operation_bytes =
                                  fc::compact(fc::encode_operation(observe_op("b"))).value().size() * 2}));
  EXPECT_EQ(snapshot(gen), before);
  // Exactly 256 operations is still allowed, and repeating one key in a checkpoint of observations
  // is no error.
  EXPECT_TRUE(c.checkpoint(id, std::vector<fc::Operation>(256, observe_op("c"))).ok());
  auto scanned = c.scan(id);
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(scanned.value().metrics.tombstone_count, 1u);
  EXPECT_EQ(c.keys(), "b,c");
}

TEST(FacetCatalogWrites, ScanThatSawEveryKeyWritesOnlyTheMarker) {
  Catalog c;
  c.fill({"a", "b"});
  const std::string id = c.writer();
  ASSERT_TRUE(c.checkpoint(id, {observe_op("a"), observe_op("b")}).ok());
  auto scanned = c.scan(id);
  ASSERT_TRUE(scanned.ok());
  // The one checkpoint is the scan marker. It counts as a checkpoint but not as a content segment,
  // which is why the next line expects zero.
  EXPECT_EQ(scanned.value().metrics.checkpoint_count, 1u);
  EXPECT_EQ(scanned.value().metrics.content_segments_written, 0u);
  EXPECT_EQ(scanned.value().metrics.tombstone_count, 0u);
  EXPECT_EQ(scanned.value().entry_count, 2u);
}

TEST(FacetCatalogWrites, TombstonesInBatchesOf256) {
  Catalog c;
  c.fill(numbered_keys(600));
  const fs::path gen = c.current_generation_dir();
  // The fill of 600 keys has already written segments of its own, so the numbers to inspect are
  // counted from the highest one present before the scan.
  const std::uint64_t before = fc::max_segment_ordinal(c.catalog(), gen.filename().string()).value();
  const std::string id = c.writer();
  auto scanned = c.scan(id);
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(scanned.value().entry_count, 0u);
  EXPECT_EQ(scanned.value().metrics.tombstone_count, 600u);
  // Nothing was observed, so all 600 keys get tombstones in segments of 256, 256 and 88. The
  // marker follows in a segment of its own, making four checkpoints of which three hold content.
  EXPECT_EQ(scanned.value().metrics.checkpoint_count, 4u);
  EXPECT_EQ(scanned.value().metrics.content_segments_written, 3u);
  std::vector<std::size_t> sizes;
  for (std::uint64_t ordinal = before + 1; ordinal <= before + 4; ++ordinal) {
    auto records = fc::decode_segment(gen / fc::segment_file_name(ordinal));
    ASSERT_TRUE(records.ok());
    sizes.push_back(records.value().size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{256, 256, 88, 1}));
  EXPECT_EQ(c.keys(), "");
}

TEST(FacetCatalogWrites, CancelAtEachGatePoint) {
  const fc::GatePoint points[] = {
      fc::GatePoint::start,         fc::GatePoint::before_segment, fc::GatePoint::before_tombstones,
      fc::GatePoint::before_record, fc::GatePoint::before_batch,   fc::GatePoint::final};
  for (fc::GatePoint point : points) {
    SCOPED_TRACE(static_cast<int>(point));
    Catalog c;
    // 300 unseen keys need two tombstone batches, 256 and 44, so the scan passes through the batch
    // points as well as the start and final ones.
    c.fill(numbered_keys(300));
    const std::string id = c.writer();
    std::string answer;
    // The hook cancels on the first visit to the chosen point only, as some points can come up
    // more than once. An answer still empty afterwards would mean the point was not reached.
    auto scanned = c.scan(id, [&](fc::GatePoint at) {
      if (at == point && answer.empty()) answer = fc::facet_catalog_index_cancel_complete_scan(c.complete, id);
    });
    EXPECT_EQ(answer, "cancelled");
    EXPECT_EQ(error_of(scanned), "FACET_CATALOG_CANCELLED");
    // The session is gone and every entry still lives.
    EXPECT_EQ(c.state.settings_redacted_status(), "not-open");
    // All 300 keys must remain even when the cancel arrives at the final point. Tombstones of a
    // scan that never finished may not hide any key.
    EXPECT_EQ(c.keys(), joined(numbered_keys(300)));
    EXPECT_TRUE(c.open(fc::CatalogAccess::writer).ok());
  }
}

TEST(FacetCatalogWrites, AbortDuringAScanAnswersAtOnce) {
  Catalog c;
  c.fill({"a"});
  const std::string id = c.writer();
  // Optional, so that a hook that did not run differs from an abort that answered false. It also
  // stops the hook from aborting twice.
  std::optional<bool> revoked;
  std::string cancel_twice;
  // Called from inside the scan, which holds the runtime lock: an abort that took it would hang.
  auto scanned = c.scan(id, [&](fc::GatePoint at) {
    if (at != fc::GatePoint::before_tombstones || revoked) return;
    revoked = fc::facet_catalog_index_abort(c.state, c.complete, id).value();
    // The gate stays registered until the scan has returned, so cancelling again after the abort
    // gives the same answer and does no harm.
    cancel_twice = fc::facet_catalog_index_cancel_complete_scan(c.complete, id);
  });
  EXPECT_EQ(revoked, true);
  EXPECT_EQ(cancel_twice, "cancelled");
  EXPECT_EQ(error_of(scanned), "FACET_CATALOG_CANCELLED");
  EXPECT_EQ(c.keys(), "a");
}

TEST(FacetCatalogWrites, AfterTheFinalRecord) {
  Catalog c;
  c.fill({"a"});
  const std::string id = c.writer();
  // The gate is handled by hand because Catalog::scan removes it before returning. This test needs
  // the moment in between: the final record is written, the gate still exists, and a cancel or
  // abort must report that it came too late.
  auto gate = c.complete.register_gate(id);
  ASSERT_TRUE(fc::complete_scan_cancellable(c.state, *gate, id).ok());
  EXPECT_EQ(c.complete.cancel(id), "finished");
  EXPECT_FALSE(fc::facet_catalog_index_abort(c.state, c.complete, id).value());
  c.complete.finish(id, gate);
  EXPECT_EQ(c.complete.cancel(id), "not_found");
}

// Two gates are registered under one id and the older is finished first. Since finish is also
// given the gate, it must leave the newer one in place, so the cancel still reaches the second
// scan.
TEST(FacetCatalogWrites, FinishLeavesANewerScansGate) {
  fc::FacetCatalogCompleteState complete;
  auto first = complete.register_gate("session-of-sixteen");
  auto second = complete.register_gate("session-of-sixteen");
  complete.finish("session-of-sixteen", first);
  EXPECT_EQ(complete.cancel("session-of-sixteen"), "cancelled");
  EXPECT_EQ(second->state, fc::gate_cancel_requested);
  complete.finish("session-of-sixteen", second);
  EXPECT_EQ(complete.cancel("session-of-sixteen"), "not_found");
}

TEST(FacetCatalogWrites, ScanOnABrandNewCatalog) {
  Catalog c;
  const std::string id = c.writer();
  // A scan with no checkpoint before it still publishes a generation, whose only segment is the
  // marker. An empty catalog that was scanned thus differs on disk from one merely opened.
  auto scanned = c.scan(id);
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(scanned.value().entry_count, 0u);
  const fs::path gen = c.current_generation_dir();
  EXPECT_EQ(fc::list_segments(c.catalog(), gen.filename().string()).value().size(), 1u);
  EXPECT_EQ(c.keys(), "");
}

// ---- Deltas ----

TEST(FacetCatalogDeltas, BindingStates) {
  Catalog c;
  // A second authority for the same vault lets the test try to take over the delta binding while
  // its first owner is still registered, and again once it is gone.
  c.authorities.insert(other_authority, c.vault);
  auto first = c.delta(
      {upsert_op(entry("a")), upsert_op(entry("b")), upsert_op(entry("c")), tombstone_op("d"), tombstone_op("e")});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().operation_count, 5u);
  EXPECT_EQ(first.value().upsert_count, 3u);
  EXPECT_EQ(first.value().tombstone_count, 2u);
  const fc::WriteMetrics& m = first.value().metrics;
  EXPECT_EQ(m.checkpoint_count, 1u);
  EXPECT_EQ(m.content_segments_written, 1u);
  EXPECT_EQ(m.full_catalog_rewrites, 0u);
  EXPECT_EQ(m.tombstone_count, 2u);
  const fs::path catalog = c.catalog();
  const std::string binding = "{\"schemaVersion\":1,\"authoritySessionId\":\"" + authority +
                              "\",\"runtimeEpoch\":\"facet_runtime_epoch_1\",\"revision\":1}\n";
  EXPECT_EQ(read_file(catalog / "DELTA_BINDING.json"), binding);
  const fs::path gen = c.current_generation_dir();
  EXPECT_EQ(read_file(gen / "TAIL"), "2\n");
  const std::string segment = read_file(gen / fc::segment_file_name(1));
  // The first delta writes four files: the binding, TAIL at 2 bytes, the segment, and CURRENT at
  // 65 bytes (64 characters and a newline). The second delta reuses the binding and CURRENT, so it
  // counts just TAIL and its segment.
  EXPECT_EQ(m.index_bytes_written, binding.size() + 2 + segment.size() + 65);
  EXPECT_EQ(c.keys(), "a,b,c");

  // Same session, same epoch: the binding is kept and nothing is rewritten.
  auto again = c.delta({tombstone_op("a")});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().metrics.index_bytes_written, 2 + read_file(gen / fc::segment_file_name(2)).size());
  // The owner of the binding may not change epoch, and another authority may not take over while
  // the owner is registered. Both refusals leave the binding file as it was.
  EXPECT_EQ(error_of(c.delta({tombstone_op("b")}, authority, "facet_runtime_epoch_2")),
            "FACET_CATALOG_STALE_RUNTIME_EPOCH");
  EXPECT_EQ(error_of(c.delta({tombstone_op("b")}, other_authority)), "FACET_CATALOG_WRITER_BUSY");
  EXPECT_EQ(read_file(catalog / "DELTA_BINDING.json"), binding);
  // With the first owner gone the binding can pass on, and its revision rises from 1 to 2. The new
  // segment is number 3, so the two refused deltas used up no numbers.
  c.authorities.remove(authority);
  ASSERT_TRUE(c.delta({tombstone_op("b")}, other_authority, "facet_runtime_epoch_7").ok());
  EXPECT_EQ(read_file(catalog / "DELTA_BINDING.json"),
            "{\"schemaVersion\":1,\"authoritySessionId\":\"" + other_authority +
                "\",\"runtimeEpoch\":\"facet_runtime_epoch_7\",\"revision\":2}\n");
  auto records = fc::decode_segment(gen / fc::segment_file_name(3)).value();
  EXPECT_EQ(records.at(0).binding_revision, 2u);
  // Catalog::keys opens its reader with this authority, so it has to be registered again before
  // the result can be read.
  c.authorities.insert(authority, c.vault);
  EXPECT_EQ(c.keys(), "c");
}

TEST(FacetCatalogDeltas, Refusals) {
  Catalog c;
  struct Case {
    const char* name;
    std::string session;
    std::string epoch;
    std::vector<fc::Operation> operations;
    std::string expected;
  } cases[] = {
      {"upsert and tombstone of one key",
       authority,
       epoch,
       {upsert_op(entry("a")), tombstone_op("a")},
       "FACET_CATALOG_INVALID_REQUEST"},
      {"no operations", authority, epoch, {}, "FACET_CATALOG_INVALID_REQUEST"},
      {"unknown session", std::string(64, '9'), epoch, {tombstone_op("a")}, "FACET_CATALOG_SESSION_NOT_FOUND"},
      {"malformed session", "x", epoch, {tombstone_op("a")}, "FACET_CATALOG_INVALID_REQUEST"},
      {"malformed epoch", authority, "e", {tombstone_op("a")}, "FACET_CATALOG_INVALID_REQUEST"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(error_of(c.delta(k.operations, k.session, k.epoch)), k.expected);
  }
  // The binding is written only for a delta that is accepted; none of the cases above may leave
  // one.
  EXPECT_FALSE(fs::exists(c.catalog() / "DELTA_BINDING.json"));
  // A stored binding at the last revision cannot be taken over.
  write_file(c.catalog() / "DELTA_BINDING.json",
             "{\"schemaVersion\":1,\"authoritySessionId\":\"" + std::string(64, '8') +
                 "\",\"runtimeEpoch\":\"e_e_e_e_e_e_e_e_e\",\"revision\":9007199254740991}\n");
  // The stored owner, 64 eights, is not registered, so this delta would have to take the binding
  // over and raise its revision. At the last revision there is no next one, and the answer is
  // corrupt.
  EXPECT_EQ(error_of(c.delta({tombstone_op("a")})), "FACET_CATALOG_CORRUPT");
  // A binding that lacks its fields is treated as damage, not as if there were no binding.
  write_file(c.catalog() / "DELTA_BINDING.json", "{\"schemaVersion\":1}\n");
  EXPECT_EQ(error_of(c.delta({tombstone_op("a")})), "FACET_CATALOG_CORRUPT");
}

// ---- Compaction and garbage collection ----

// A current generation written by hand: `segments` each holding the given lines, the last one
// followed by a complete scan marker when `complete` is set.
void hand_generation(Catalog& c, const std::vector<std::string>& segments, bool complete) {
  // Writing the files directly gives exact control over segment and record counts. TAIL must be
  // one past the last segment, or the next writer's open would refuse the generation or skip
  // numbers.
  const fs::path catalog = c.catalog();
  const fs::path gen = catalog / "generations" / generation;
  fs::create_directories(gen);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string bytes = segments[i];
    // The marker is added to the last segment and not given its own file, so a case of 128
    // segments has exactly 128 files.
    if (complete && i + 1 == segments.size()) bytes += complete_line(scan_a);
    write_file(gen / fc::segment_file_name(i + 1), bytes);
  }
  write_file(gen / "TAIL", std::to_string(segments.size() + 1) + "\n");
  write_file(catalog / "CURRENT", generation + "\n");
}

TEST(FacetCatalogCompaction, Thresholds) {
  // One segment per key with no key repeated: this varies the number of segments while every
  // upsert stays live.
  const auto distinct = [](std::size_t count) {
    std::vector<std::string> segments;
    for (const auto& key : numbered_keys(count)) segments.push_back(upsert_line(scan_a, entry(key)));
    return segments;
  };
  // Fills a single segment up to 100 upserts by repeating keys from the start, and each repeat
  // makes an earlier record dead. For 74 live keys, 26 repeats follow, leaving 74 live of 100. The
  // segment count stays at one, so only the share of live records can trigger a rewrite.
  const auto with_dead = [](std::size_t live) {
    std::string bytes;
    const auto keys = numbered_keys(live);
    for (const auto& key : keys) bytes += upsert_line(scan_a, entry(key));
    for (std::size_t i = live; i < 100; ++i) bytes += upsert_line(scan_a, entry(keys[i % live]));
    return std::vector<std::string>{bytes};
  };
  // The cases sit on both sides of each limit: more than 128 segments, or fewer than 75 live
  // upserts in 100, leads to a rewrite. The last case has 200 segments but no finished scan, and
  // is left alone.
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    bool complete;
    bool compacted;
  } cases[] = {
      {"128 segments, nothing dead", distinct(128), true, false},
      {"129 segments, nothing dead", distinct(129), true, true},
      {"75 live of 100", with_dead(75), true, false},
      {"74 live of 100", with_dead(74), true, true},
      {"no complete scan however fragmented", distinct(200), false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Catalog c;
    hand_generation(c, k.segments, k.complete);
    const std::string before = c.keys();
    const std::string id = c.writer();
    auto compacted = fc::facet_catalog_index_compact(c.state, id);
    ASSERT_TRUE(compacted.ok()) << compacted.error();
    EXPECT_EQ(compacted.value().compacted, k.compacted);
    // Compaction leaves the old generation beside the new one, hence two. Removing it is the job
    // of garbage collection.
    EXPECT_EQ(compacted.value().retained_generations, k.compacted ? 2u : 1u);
    EXPECT_EQ(compacted.value().metrics.full_catalog_rewrites, 0u);
    EXPECT_EQ(c.keys(), before);
    EXPECT_EQ(fc::read_current(c.catalog()).value().value() != generation, k.compacted);
  }
}

TEST(FacetCatalogCompaction, TheScanGoesOnInTheNewGeneration) {
  Catalog c;
  std::vector<std::string> segments;
  for (const auto& key : numbered_keys(130)) segments.push_back(upsert_line(scan_a, entry(key)));
  hand_generation(c, segments, true);
  const std::string id = c.writer();
  // This note is made before the compaction and has to survive it. The scan below runs in the new
  // generation and must still spare k00000 while it tombstones the 129 keys that were not
  // observed.
  ASSERT_TRUE(c.checkpoint(id, {observe_op("k00000")}).ok());
  auto compacted = fc::facet_catalog_index_compact(c.state, id);
  ASSERT_TRUE(compacted.ok() && compacted.value().compacted);
  const std::string fresh = fc::read_current(c.catalog()).value().value();
  // The rewrite is one segment of 130 upserts and the marker; the next checkpoint follows it.
  EXPECT_EQ(fc::max_segment_ordinal(c.catalog(), fresh).value(), 1u);
  ASSERT_TRUE(c.upsert(id, {"new"}).ok());
  EXPECT_EQ(fc::max_segment_ordinal(c.catalog(), fresh).value(), 2u);
  auto scanned = c.scan(id);
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(c.keys(), "k00000,new");
  EXPECT_TRUE(fs::exists(c.catalog() / "generations" / generation));
}

TEST(FacetCatalogCompaction, UnpublishedWriterIsNotCompacted) {
  Catalog c;
  const std::string id = c.writer();
  auto compacted = fc::facet_catalog_index_compact(c.state, id);
  // With nothing published there is nothing to rewrite, and compaction answers quietly with zero
  // generations. Garbage collection in the same state is an error.
  ASSERT_TRUE(compacted.ok());
  EXPECT_FALSE(compacted.value().compacted);
  EXPECT_EQ(compacted.value().retained_generations, 0u);
  EXPECT_EQ(error_of(fc::facet_catalog_index_compact(c.state, "no-such-session-id")),
            "FACET_CATALOG_SESSION_NOT_FOUND");
  EXPECT_EQ(error_of(fc::facet_catalog_index_collect_garbage(c.state, id, 8)), "FACET_CATALOG_CORRUPT");
}

TEST(FacetCatalogGarbage, ProtectedAndPathOrder) {
  // The names are chosen to sort in order, because collection removes in path order. With a limit
  // of 1 only g1 goes; with 8 both g1 and g3 go, while g2 is held by the open reader and the
  // remaining one is current.
  const std::string g1 = std::string(64, '3'), g2 = std::string(64, '4'), g3 = std::string(64, '5');
  struct Case {
    std::uint64_t max;
    std::uint64_t removed;
    std::vector<std::string> left;
  } cases[] = {
      {8, 2, {g2, generation}},
      {1, 1, {g2, g3, generation}},
      {0, 0, {g1, g2, g3, generation}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.max);
    Catalog c;
    const fs::path generations = c.catalog() / "generations";
    for (const auto& name : {g1, g2, g3}) fs::create_directories(generations / name);
    // A reader opened while g2 was current protects it.
    write_file(c.catalog() / "CURRENT", g2 + "\n");
    ASSERT_TRUE(c.open(fc::CatalogAccess::reader).ok());
    hand_generation(c, {upsert_line(scan_a, entry("a"))}, true);
    write_file(generations / "stray-file", "x");
    const std::string id = c.writer();
    auto collected = fc::facet_catalog_index_collect_garbage(c.state, id, k.max);
    ASSERT_TRUE(collected.ok()) << collected.error();
    EXPECT_EQ(collected.value().removed_generations, k.removed);
    EXPECT_EQ(collected.value().retained_generations, k.left.size());
    std::vector<std::string> left;
    // Counts folders only, since the stray file stays too. The iteration order is unspecified, so
    // the names are sorted before comparing.
    for (const auto& item : fs::directory_iterator(generations)) {
      if (item.is_directory()) left.push_back(item.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, k.left);
    EXPECT_TRUE(fs::exists(generations / "stray-file"));
  }
}

// ---- Crashes ----

// Ends the process at the n-th publication point (temporary file flushed, renamed, folder
// flushed) of whatever the child runs.
int crash_countdown = -1;
void crash_at_countdown(fc::PublishPoint, const fs::path&) {
  // The old value is tested before it is lowered: 0 ends the process at the first point, 2 lets
  // two points pass. _exit runs no destructors, so the child neither tidies its sessions nor
  // deletes the temporary folder the parent is about to read.
  if (crash_countdown-- == 0) ::_exit(3);
}

// One piece of work to interrupt, with the key sets that count as consistent afterwards. Any other
// set means that a step became visible half done.
struct CrashCase {
  const char* name;
  std::vector<std::string> base;  // keys of the catalog before
  std::function<void(Catalog&)> work;
  std::set<std::string> allowed;  // live keys a fresh process may read afterwards
};

// One test per case, so each is its own run with its own time limit: a case forks once per
// publication point, and every fork flushes its catalog to disk.
const std::vector<CrashCase>& crash_cases() {
  // Function statics are built on first use. That matters because the suite is instantiated during
  // static initialization and calls this function for the number of cases.
  static const auto base_300 = numbered_keys(300);
  static const std::vector<CrashCase> cases = {
      {"checkpoint then complete scan",
       {"a", "b"},
       [](Catalog& c) {
         // The allowed sets follow the steps: "a,b" before the upsert is visible, "a,b,c" after
         // it, and "a,c" once the scan has dropped "b", the one key neither written nor observed.
         const std::string id = c.writer();
         (void)c.upsert(id, {"c"});
         (void)c.checkpoint(id, {observe_op("a")});
         (void)c.scan(id);
       },
       {"a,b", "a,b,c", "a,c"}},
      {"scan on a fresh catalog",
       {},
       [](Catalog& c) {
         const std::string id = c.writer();
         (void)c.upsert(id, {"a"});
         (void)c.scan(id);
       },
       {"", "a"}},
      {"tombstone batches",
       base_300,
       [](Catalog& c) { (void)c.scan(c.writer()); },
       {joined(numbered_keys(300)), ""}},
      {"delta",
       {"a", "b"},
       [](Catalog& c) {
         (void)c.delta({upsert_op(entry("d")), tombstone_op("a")});
       },
       {"a,b", "b,d"}},
      {"delta on an empty catalog", {}, [](Catalog& c) { (void)c.delta({upsert_op(entry("d"))}); }, {"", "d"}},
      {"compaction and garbage collection",
       {"a", "b"},
       [](Catalog& c) {
         // Make it mostly dead first, then rewrite and collect.
         for (int i = 0; i < 8; ++i) (void)c.delta({upsert_op(entry("a"))});
         // The base holds two upserts and the deltas add eight more of "a", so 2 of 10 are live
         // and the rewrite is due. The fill already left the finished scan that compaction
         // requires. Neither step changes the live keys, so a single set is allowed.
         const std::string id = c.writer();
         (void)fc::facet_catalog_index_compact(c.state, id);
         (void)fc::facet_catalog_index_collect_garbage(c.state, id, 8);
       },
       {"a,b"}},
      {"clear",
       {"a", "b"},
       [](Catalog& c) {
         (void)fc::facet_catalog_local_state_clear(c.state, c.authorities, c.app_data, authority);
       },
       {"a,b", ""}},
  };
  return cases;
}

class FacetCatalogCrash : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FacetCatalogCrash, EveryPublicationPoint) {
  const CrashCase& k = crash_cases()[GetParam()];
  // Each round takes a fresh catalog and lets the child run one point further. Work with n
  // publication points exits with 3 in rounds 0 to n - 1 and with 0 in round n, which ends the
  // loop.
  for (int point = 0;; ++point) {
    SCOPED_TRACE(point);
    Catalog c;
    if (!k.base.empty()) c.fill(k.base);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      crash_countdown = point;
      // Installed in the child alone and after the base was filled, so the count covers only the
      // work under test and the parent's later writes are not interrupted.
      fc::set_publish_hook_for_test(&crash_at_countdown);
      k.work(c);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The parent stands for a fresh process: its services never saw the child's sessions.
    const std::string seen = c.keys();
    EXPECT_TRUE(k.allowed.contains(seen)) << seen.substr(0, 200);
    const std::string id = c.writer();
    EXPECT_TRUE(c.scan(id).ok());
    if (WEXITSTATUS(status) == 0) {
      // If the first round already ran to the end, no crash was tried and the case would prove
      // nothing.
      EXPECT_GT(point, 0) << "the work never reached a publication point";
      break;
    }
    // Only the hook exits with 3. Any other status means the child ended for a different reason,
    // and the loop must not go on as if a crash point had been tested.
    ASSERT_EQ(WEXITSTATUS(status), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FacetCatalogCrash, ::testing::Range<std::size_t>(0, crash_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = crash_cases()[info.param].name;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores, so "delta
                             // on an empty catalog" becomes delta_on_an_empty_catalog. Case names
                             // must stay distinct after this. The cast is needed because isalnum
                             // is undefined for negative char values.
                             if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
                           }
                           return name;
                         });

}  // namespace
