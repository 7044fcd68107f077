// Catalog sessions and the commands built on the generation procedures: open, paging, cancel,
// abort, clear, checkpoints, complete scans, deltas, compaction and garbage collection.
//
// Writer session states (all under the runtime lock):
//   open (facet_catalog_index_open) --checkpoint/compact/gc--> open
//   open --complete scan success or cancel--> gone (complete_scan_cancellable)
//   open --complete scan other error--> open, with what its writes already did
//   open --abort / clear--> gone (facet_catalog_index_abort, facet_catalog_local_state_clear)
// A session that leaves the map takes its writer lock with it: the descriptor closes when the
// session is destroyed, on every path.
//
// Completion gate (one per running complete scan):
//   0 running --cancel--> 1 cancel requested    (FacetCatalogCompleteState::cancel)
//   0 running --final record admitted--> 2 --final record on disk--> 3  (the scan itself)
#include "media/facet_catalog_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "media/facet_foundation.hpp"
#include "vault/vault_storage.hpp"

namespace facet_catalog_index {

namespace fs = std::filesystem;
using common::err;
using common::json::Value;

namespace {

std::string code(std::string_view word) { return std::string(word); }

// Every failure of the lookup is folded into catalog_io, so callers never see the codes of
// vault_storage.
Result<fs::path> catalog_dir(const fs::path& vault_root, const fs::path& app_data) {
  auto dir = vault_storage::local_index_dir(vault_root, app_data, vault_storage::LocalIndexKind::facet_catalog);
  if (!dir.ok()) return err(code(catalog_io));
  return std::move(dir).value();
}

// The temporary files of interrupted writes inside generation folders.
Result<void> sweep_leftovers(const fs::path& catalog) {
  const fs::path generations = catalog / "generations";
  std::error_code ec;
  // A catalog that was never written has no generations folder, and that is a success with nothing
  // to sweep. The library may report the missing path through ec as well, so that one error is let
  // through while others end the sweep.
  if (!fs::exists(fs::symlink_status(generations, ec))) {
    if (ec && ec != std::errc::no_such_file_or_directory) return err(code(catalog_io));
    return {};
  }
  // An iterator that fails turns into the end iterator, so the loop stops the same way on an error
  // as on the last folder. The check of ec after the loop tells the two apart.
  for (fs::directory_iterator gen(generations, ec), end; !ec && gen != end; gen.increment(ec)) {
    // Symlinked folders are passed over, so the sweep does not delete through a link that leads
    // out of the catalog.
    if (!gen->is_directory(ec) || gen->is_symlink(ec)) continue;
    for (fs::directory_iterator file(gen->path(), ec); !ec && file != end; file.increment(ec)) {
      const std::string name = file->path().filename().string();
      // Both marks are required: ".a.tmp" is removed, while "a.tmp" and ".a" stay.
      if (name.size() >= 4 && name.starts_with('.') && name.ends_with(".tmp")) {
        fs::remove_all(file->path(), ec);
        if (ec) return err(code(catalog_io));
      }
    }
    if (ec) return err(code(catalog_io));
  }
  if (ec) return err(code(catalog_io));
  return {};
}

// The encoded size of one record in a segment, its "\n" included.
Result<std::size_t> record_bytes(const SegmentRecord& record) {
  auto text = compact(encode_record(record));
  if (!text.ok()) return err(text.error());
  return text.value().size() + 1;
}

using BeforeRecord = std::function<Result<void>()>;
using PublishBatch = std::function<Result<WriteMetrics>(const std::vector<SegmentRecord>&)>;

// Segments of at most 256 records and 1 MiB: a batch is published before the record that would
// overflow it. Metrics of all batches are summed.
Result<WriteMetrics> publish_batched(std::vector<SegmentRecord> records, const BeforeRecord& before_record,
                                     const PublishBatch& publish) {
  WriteMetrics total;
  std::vector<SegmentRecord> batch;
  std::size_t batch_bytes = 0;
  for (SegmentRecord& record : records) {
    // Compaction passes an empty function here and runs without this check; a complete scan uses
    // it to stop between two records.
    if (before_record) {
      if (auto go = before_record(); !go.ok()) return err(go.error());
    }
    auto size = record_bytes(record);
    if (!size.ok()) return err(size.error());
    // With small records, 600 of them become batches of 256, 256 and 88. A batch that lands
    // exactly on max_content_bytes is still allowed, since the test is "greater than". The size
    // test is skipped for an empty batch: a record too large by itself is handed to publish alone
    // instead of causing an empty batch to be published.
    if (batch.size() == max_records_per_segment ||
        (!batch.empty() && batch_bytes + size.value() > max_content_bytes)) {
      // When a later batch fails, the batches before it have already been published and are not
      // undone here. Compaction answers by removing its new folder, a complete scan by keeping or
      // dropping its session.
      auto metrics = publish(batch);
      if (!metrics.ok()) return err(metrics.error());
      total += metrics.value();
      batch.clear();
      batch_bytes = 0;
    }
    batch_bytes += size.value();
    batch.push_back(std::move(record));
  }
  // Publishes the remainder. With no records at all, publish is never called and nothing is
  // written.
  if (!batch.empty()) {
    auto metrics = publish(batch);
    if (!metrics.ok()) return err(metrics.error());
    total += metrics.value();
  }
  return total;
}

// Compaction passes the result as the third argument of publish_records. It turns false when the
// closing complete_scan record is alone in its batch: 256 small live entries fill the first batch
// and leave that record to the second.
bool holds_upsert(const std::vector<SegmentRecord>& records) {
  for (const SegmentRecord& record : records) {
    if (record.kind == RecordKind::upsert) return true;
  }
  return false;
}

// Best effort: errors are swallowed because the callers already hold the error they will return.
// It must be given a generation that CURRENT does not name, as the whole folder goes.
void remove_generation_dir(const WriterSession& session) {
  auto dir = generation_dir(session.catalog, session.generation);
  if (!dir.ok()) return;
  std::error_code ec;
  fs::remove_all(dir.value(), ec);
}

Value nullable_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

}  // namespace

// ---- Services ----

std::string FacetCatalogIndexState::settings_redacted_status() {
  // Taking the lock can fail, and that is reported as a status of its own instead of an error. The
  // answer is one of three fixed words, so no path, session id or count gets out through it.
  auto guard = mutex_.lock();
  if (!guard.ok()) return "unavailable";
  return runtime_.writers.empty() && runtime_.readers.empty() ? "not-open" : "ready";
}

// The caller must hand the returned pointer to the scan and later to finish. Shared ownership
// keeps a gate alive for its scan even after a second registration under the same id has replaced
// it in the map; from then on cancel reaches the newer gate.
std::shared_ptr<CompletionGate> FacetCatalogCompleteState::register_gate(const std::string& session_id) {
  auto gate = std::make_shared<CompletionGate>();
  std::lock_guard<std::mutex> lock(mutex_);
  gates_.insert_or_assign(session_id, gate);
  return gate;
}

// To be called once the scan is over, with the pointer that register_gate returned for it. After
// that, cancel answers "not_found" for the session, and abort falls through to the session maps.
void FacetCatalogCompleteState::finish(const std::string& session_id,
                                       const std::shared_ptr<CompletionGate>& gate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second scan of the same session may have replaced this gate; its gate must stay findable
  // so that scan remains cancellable.
  if (auto it = gates_.find(session_id); it != gates_.end() && it->second == gate) gates_.erase(it);
}

// Locks are taken in the order map mutex, then gate mutex. A scan holds its gate mutex while it
// writes a batch, so a cancel arriving then waits with the map mutex held, and register_gate and
// finish wait behind it. Code that holds a gate mutex must therefore not call into this class, or
// the two would deadlock.
std::string FacetCatalogCompleteState::cancel(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = gates_.find(session_id);
  if (it == gates_.end()) return "not_found";
  std::lock_guard<std::mutex> gate_lock(it->second->mutex);
  switch (it->second->state) {
    // Cancelling twice gives the same answer. "cancelled" means that the request is recorded; the
    // scan itself stops at its next check of the gate.
    case gate_running:
    case gate_cancel_requested: it->second->state = gate_cancel_requested; return "cancelled";
    // The scan moves from admitted to finished without letting go of the gate mutex, so a cancel
    // meets this state after the write of the final record has failed, not while it is running.
    case gate_terminal_admitted: return "terminal_admitted";
    default: return "finished";
  }
}

// ---- Answers ----

common::Result<CatalogAccess, std::string> decode_access(const Value& value) {
  // The match is exact and case-sensitive. A value that is not a string ends in the same error as
  // an unknown word, with the value described in the text.
  if (value.is_string()) {
    if (value.get<std::string>() == "writer") return CatalogAccess::writer;
    if (value.get<std::string>() == "reader") return CatalogAccess::reader;
  }
  return err("unknown variant " + common::json::describe(value) + ", expected `writer` or `reader`");
}

Value encode_metrics(const WriteMetrics& metrics) {
  Value v = Value::object();
  v["checkpointCount"] = metrics.checkpoint_count;
  v["contentSegmentsWritten"] = metrics.content_segments_written;
  v["serializedOperationBytes"] = metrics.serialized_operation_bytes;
  v["indexBytesWritten"] = metrics.index_bytes_written;
  v["fullCatalogRewrites"] = metrics.full_catalog_rewrites;
  v["tombstoneCount"] = metrics.tombstone_count;
  return v;
}

// The cursor is null for a writer, because open fills it for readers alone. A reader gets one even
// when the catalog is empty, and its first page is then empty and done.
Value encode_open(const OpenResponse& response) {
  Value v = Value::object();
  v["sessionId"] = response.session_id;
  v["sessionKind"] = response.kind == CatalogAccess::writer ? "writer" : "reader";
  v["schemaVersion"] = 1;
  v["entryCount"] = response.entry_count;
  v["cursor"] = nullable_text(response.cursor);
  return v;
}

// For responses that carry their entries. Pages that were read already encoded go straight to the
// other overload.
Value encode_read_batch(const ReadBatchResponse& response) {
  std::vector<Value> encoded;
  encoded.reserve(response.entries.size());
  for (const CatalogEntry& entry : response.entries) encoded.push_back(encode_entry(entry));
  return encode_read_batch(response, std::move(encoded));
}

// Takes the entries from the second argument and ignores response.entries, which is empty when the
// page came from the encoding overload of read_batch.
Value encode_read_batch(const ReadBatchResponse& response, std::vector<Value> encoded_entries) {
  Value v = Value::object();
  Value entries = Value::array();
  for (Value& entry : encoded_entries) entries.push_back(std::move(entry));
  v["entries"] = std::move(entries);
  v["nextCursor"] = nullable_text(response.next_cursor);
  // Derived from the cursor, so the two fields of the answer cannot contradict each other.
  v["done"] = !response.next_cursor.has_value();
  return v;
}

// ---- Sessions ----

Result<fs::path> authority_vault_root(const facet_foundation::FacetVaultAuthorityState& authorities,
                                      std::string_view session_id) {
  // A malformed id is an invalid request; a well-formed id that no authority session carries is
  // reported as not found. Checking the form first keeps malformed text out of the lookup.
  if (!common::ids::is_opaque_id(session_id)) return err(code(catalog_invalid_request));
  auto root = authorities.root_of(session_id);
  if (!root) return err(code(catalog_session_not_found));
  return std::move(*root);
}

// The runtime lock is held for the whole open, so no other call on this state can change the
// sessions between the checks and the insertion. Both kinds of access sweep leftovers and fold the
// current generation first; they part only afterwards. A session enters the map as the last step,
// so a failed open leaves none behind.
Result<OpenResponse> facet_catalog_index_open(FacetCatalogIndexState& state,
                                              const facet_foundation::FacetVaultAuthorityState& authorities,
                                              const fs::path& app_data,
                                              const std::string& vault_authority_session_id,
                                              const std::string& runtime_epoch, CatalogAccess access) {
  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  auto root = authority_vault_root(authorities, vault_authority_session_id);
  if (!root.ok()) return err(root.error());
  if (!common::ids::is_opaque_id(runtime_epoch)) return err(code(catalog_invalid_request));
  auto catalog = catalog_dir(root.value(), app_data);
  if (!catalog.ok()) return err(catalog.error());
  if (auto swept = sweep_leftovers(catalog.value()); !swept.ok()) return err(swept.error());

  auto current = read_current(catalog.value());
  if (!current.ok()) return err(current.error());
  // Zero stands for "no segment yet": without a CURRENT the fold stays empty and a writer starts
  // at ordinal 1.
  std::uint64_t highest = 0;
  MaterializedGeneration fold;
  if (current.value()) {
    auto max = max_segment_ordinal(catalog.value(), *current.value());
    if (!max.ok()) return err(max.error());
    highest = max.value();
    auto folded = materialize_generation(catalog.value(), *current.value(), highest);
    if (!folded.ok()) return err(folded.error());
    fold = std::move(folded).value();
  }
  const std::string session_id = opaque_token();
  const std::uint64_t entry_count = fold.entries.size();

  if (access == CatalogAccess::reader) {
    // A reader pages through this in-memory copy, so checkpoints published later do not show up in
    // it, and it takes no writer lock. The generation name is kept so that garbage collection
    // spares the folder while the session is open.
    ReaderSession reader{.catalog = catalog.value(),
                         .runtime_epoch = runtime_epoch,
                         .generation = current.value(),
                         .read_through = highest,
                         .cursor = opaque_token()};
    reader.entries.reserve(fold.entries.size());
    for (auto& [key, entry] : fold.entries) reader.entries.push_back(std::move(entry));
    // Built before the reader is moved into the map, because the response copies the reader's
    // cursor.
    OpenResponse response{
        .session_id = session_id, .kind = access, .entry_count = entry_count, .cursor = reader.cursor};
    runtime.readers.emplace(session_id, std::move(reader));
    return response;
  }

  // One writer per catalog. A rival session within this runtime is found here, before the lock on
  // disk is tried.
  for (const auto& [id, writer] : runtime.writers) {
    if (writer.catalog == catalog.value()) return err(code(catalog_writer_busy));
  }
  // From here on every failure drops `lock`, closing the descriptor and its flock.
  auto lock = acquire_writer_lock(catalog.value());
  if (!lock.ok()) return err(lock.error());
  WriterSession writer{
      .catalog = catalog.value(), .runtime_epoch = runtime_epoch, .writer_lock = std::move(lock).value()};
  // The next line adds one, which would wrap to 0 at this value.
  if (highest == UINT64_MAX) return err(code(catalog_corrupt));
  writer.next_ordinal = highest + 1;
  if (current.value()) {
    writer.generation = *current.value();
    writer.published = true;
    // The tail records the next free ordinal and may be ahead of the segments, since a delta
    // raises it before writing its segment. With segments up to 7, next_ordinal is 8. A tail of 9
    // means that 8 was given out, and the writer goes on at 9. A tail of 7 would hand out an
    // existing ordinal again and is refused as corrupt.
    auto tail = read_generation_tail(catalog.value(), writer.generation);
    if (tail.ok()) {
      if (tail.value() < writer.next_ordinal) return err(code(catalog_corrupt));
      writer.next_ordinal = tail.value();
    } else if (tail.error() == catalog_delta_maintenance_required) {
      // This one error is repaired here, by writing the tail anew from the highest segment found.
      // facet_catalog_index_commit_delta returns the same error to its caller, so opening a writer
      // is the way out of it.
      auto written = write_generation_tail(catalog.value(), writer.generation, writer.next_ordinal);
      if (!written.ok()) return err(written.error());
    } else {
      return err(tail.error());
    }
  } else {
    // With no CURRENT the session gets a fresh generation name and is not marked published. Abort
    // and cancel rely on that mark when they decide whether the folder may be deleted.
    writer.generation = opaque_token();
  }
  // Stamped into the records this session writes, including the complete_scan record that ends it.
  writer.scan_id = opaque_token();
  runtime.writers.emplace(session_id, std::move(writer));
  return OpenResponse{.session_id = session_id, .kind = access, .entry_count = entry_count};
}

namespace {

// One page of a reader session. The byte budget is measured on each entry's encoding, which
// `take` receives with the entry, so the command can send that encoding instead of a second one.
template <typename Take>
Result<ReadBatchResponse> read_batch_page(FacetCatalogIndexState& state, const std::string& session_id,
                                          const std::string& cursor, Take take) {
  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  auto found = runtime.readers.find(session_id);
  if (found == runtime.readers.end()) return err(code(catalog_session_not_found));
  ReaderSession& reader = found->second;
  // A cursor is replaced whenever entries remain after a page, so sending an older one again is
  // refused and no page is handed out twice.
  if (cursor != reader.cursor) return err(code(catalog_stale_cursor));

  ReadBatchResponse response;
  std::size_t budget = 256;  // the envelope
  std::size_t taken = 0;
  // Works on a copy of the position. An error inside the loop leaves the session where it was,
  // with its cursor still valid.
  std::size_t position = reader.position;
  while (position < reader.entries.size() && taken < max_records_per_segment) {
    Value encoded = encode_entry(reader.entries[position]);
    auto text = compact(encoded);
    if (!text.ok()) return err(code(catalog_corrupt));
    // One byte is added per entry for the separator in the array.
    budget += text.value().size() + 1;
    // The first entry is exempt, so a page always makes progress. An entry of max_content_bytes -
    // 1 exceeds the budget together with the envelope and still goes out, alone on its page.
    if (taken > 0 && budget > max_content_bytes) break;
    // Reached with an oversized entry only when it comes first on a page. Later on a page, the
    // test above ends that page, and the next call reports the entry as corrupt.
    if (text.value().size() >= max_content_bytes) return err(code(catalog_corrupt));
    take(response, reader.entries[position], std::move(encoded));
    ++taken;
    ++position;
  }
  reader.position = position;
  // On the last page the cursor is left as it is and none is returned. Using it once more gives an
  // empty page that is again done, not an error.
  if (position < reader.entries.size()) {
    reader.cursor = opaque_token();
    response.next_cursor = reader.cursor;
  }
  return response;
}

}  // namespace

// Copies the entries into the response and drops the encodings that were made to measure them.
Result<ReadBatchResponse> facet_catalog_index_read_batch(FacetCatalogIndexState& state,
                                                         const std::string& session_id,
                                                         const std::string& cursor) {
  return read_batch_page(
      state, session_id, cursor,
      [](ReadBatchResponse& response, const CatalogEntry& entry, Value&&) { response.entries.push_back(entry); });
}

// Leaves response.entries empty and delivers the measured encodings instead. The pair belongs in
// the two-argument encode_read_batch.
Result<ReadBatchResponse> facet_catalog_index_read_batch(FacetCatalogIndexState& state,
                                                         const std::string& session_id, const std::string& cursor,
                                                         std::vector<Value>& encoded_entries) {
  // Cleared before the session is looked up, so after an error the caller does not find the
  // previous page here.
  encoded_entries.clear();
  return read_batch_page(state, session_id, cursor,
                         [&encoded_entries](ReadBatchResponse&, const CatalogEntry&, Value&& encoded) {
                           encoded_entries.push_back(std::move(encoded));
                         });
}

// Takes no index state on purpose: the running scan holds the runtime lock until it ends, and a
// cancel that waited for that lock would come too late.
std::string facet_catalog_index_cancel_complete_scan(FacetCatalogCompleteState& complete,
                                                     const std::string& session_id) {
  return complete.cancel(session_id);
}

// Returns true when a session was ended or a running scan was asked to stop, and false when the id
// is unknown or the scan has already passed its final step.
Result<bool> facet_catalog_index_abort(FacetCatalogIndexState& state, FacetCatalogCompleteState& complete,
                                       const std::string& session_id) {
  // The gate first, without the runtime lock, which a running scan holds.
  const std::string gate = complete.cancel(session_id);
  // The final record has been admitted, so there is nothing left to take back.
  if (gate == "terminal_admitted" || gate == "finished") return false;
  // Nothing is deleted here, because the scan still owns the session. It cleans up itself when it
  // sees the request.
  if (gate == "cancelled") return true;

  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  // The extracted node lives to the end of this block, so the writer lock is still held while the
  // folder is removed. The session is gone even if that removal fails.
  if (auto writer = runtime.writers.extract(session_id); !writer.empty()) {
    const WriterSession& session = writer.mapped();
    // An unpublished generation is of use to this session alone and can go whole. A published one
    // stays, with the checkpoints already in it.
    if (!session.published) {
      auto dir = generation_dir(session.catalog, session.generation);
      std::error_code ec;
      if (dir.ok() && fs::exists(fs::symlink_status(dir.value(), ec))) {
        fs::remove_all(dir.value(), ec);
        if (ec) return err(code(catalog_io));
      }
    }
    return true;
  }
  return runtime.readers.erase(session_id) != 0;
}

Result<std::uint64_t> facet_catalog_local_state_clear(
    FacetCatalogIndexState& state, const facet_foundation::FacetVaultAuthorityState& authorities,
    const fs::path& app_data, const std::string& vault_authority_session_id) {
  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  auto root = authority_vault_root(authorities, vault_authority_session_id);
  if (!root.ok()) return err(root.error());
  auto catalog = catalog_dir(root.value(), app_data);
  if (!catalog.ok()) return err(catalog.error());

  // Sessions go before files, so that no open session still refers to what is deleted below. One
  // writer and two readers on this catalog give 3. They stay revoked even if the deletion then
  // fails, and later calls with their ids get a not-found error.
  std::uint64_t revoked = 0;
  revoked +=
      std::erase_if(runtime.writers, [&](const auto& item) { return item.second.catalog == catalog.value(); });
  revoked +=
      std::erase_if(runtime.readers, [&](const auto& item) { return item.second.catalog == catalog.value(); });

  auto again = catalog_dir(root.value(), app_data);
  if (!again.ok()) return err(again.error());
  // CURRENT goes first and its removal is flushed, so a clear cut short leaves either the old
  // catalog whole or an empty one, never a current generation with segments missing.
  const fs::path current = again.value() / "CURRENT";
  // A missing CURRENT is fine: the catalog was never published, or an earlier clear stopped after
  // this step. The clear then simply carries on with the rest.
  if (::unlink(current.c_str()) != 0 && errno != ENOENT) return err(code(catalog_clear_failed));
  if (!common::durable::sync_directory(again.value()).ok()) return err(code(catalog_clear_failed));
  publish_point_reached(PublishPoint::removed, current);
  std::error_code ec;
  fs::remove_all(again.value(), ec);
  if (ec) return err(code(catalog_clear_failed));
  return revoked;
}

// ---- Writes ----

Result<WriteMetrics> facet_catalog_index_checkpoint(FacetCatalogIndexState& state, const std::string& session_id,
                                                    const std::vector<Operation>& operations) {
  // All operations are checked and encoded before anything is written, so a rejected request
  // leaves both the disk and the session unchanged.
  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  if (operations.empty() || operations.size() > max_operations) return err(code(catalog_invalid_request));
  auto found = runtime.writers.find(session_id);
  if (found == runtime.writers.end()) return err(code(catalog_session_not_found));
  WriterSession& session = found->second;

  // Keys are collected aside and join seen_keys after the publish has succeeded. A failed
  // checkpoint must not count as having seen them, because a complete scan spares seen keys from
  // tombstones.
  std::vector<std::string> noted;
  std::vector<SegmentRecord> records;
  std::uint64_t sum = 0;
  for (const Operation& operation : operations) {
    auto text = compact(encode_operation(operation));
    if (!text.ok()) return err(code(catalog_invalid_request));
    const std::uint64_t e = text.value().size();
    // An observe writes no record. It marks the key as still present, which keeps the complete
    // scan from removing it; a checkpoint made up of observes alone writes no segment.
    if (operation.kind == OperationKind::observe) {
      if (operation.key.empty() || operation.key.size() > max_key_bytes) return err(code(catalog_invalid_request));
      noted.push_back(operation.key);
      sum += e;
    } else if (operation.kind == OperationKind::upsert && operation.entry) {
      if (!validate_entry(*operation.entry).ok()) return err(code(catalog_invalid_request));
      noted.push_back(operation.entry->key);
      SegmentRecord record{.kind = RecordKind::upsert, .scan_id = session.scan_id, .entry = operation.entry};
      auto r = compact(encode_record(record));
      if (!r.ok()) return err(code(catalog_invalid_request));
      // The larger of the two encodings counts: an operation of 300 bytes whose record takes 340
      // adds 340. The records go out in one unbatched call, so this sum is what limits their size
      // here.
      sum += std::max<std::uint64_t>(e, r.value().size());
      records.push_back(std::move(record));
    } else {
      // Reached by an upsert without an entry and by the remaining kinds; removals go through a
      // delta or a complete scan.
      return err(code(catalog_invalid_request));
    }
    if (sum > max_content_bytes) return err(code(catalog_invalid_request));
  }
  WriteMetrics metrics;
  if (!records.empty()) {
    auto published = publish_records(session, records, true);
    if (!published.ok()) return err(published.error());
    metrics = published.value();
  }
  // Set after the publish, whose metrics would otherwise overwrite it. It also covers the
  // observes, which publish_records never sees.
  metrics.serialized_operation_bytes = sum;
  session.seen_keys.insert(noted.begin(), noted.end());
  return metrics;
}

// The runtime lock is held from start to end, so other session calls wait for the scan. The
// session is taken out of the map first and put back only for an error other than cancellation.
// The gate must be registered beforehand for cancel to find it.
Result<CompleteScanResponse> complete_scan_cancellable(FacetCatalogIndexState& state, CompletionGate& gate,
                                                       const std::string& session_id, const GateHook& hook) {
  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  auto node = runtime.writers.extract(session_id);
  if (node.empty()) return err(code(catalog_session_not_found));
  WriterSession& session = node.mapped();

  // The hook runs before the gate mutex is taken, so a hook may itself cancel the scan without
  // deadlocking.
  const auto cancel_requested = [&gate, &hook](GatePoint point) {
    if (hook) hook(point);
    std::lock_guard<std::mutex> lock(gate.mutex);
    return gate.state == gate_cancel_requested;
  };
  const auto cancelled = [] { return Result<CompleteScanResponse>(err(code(catalog_cancelled))); };

  // The work sits in a lambda so that its many early returns all meet in one place below, where
  // the fate of the session is decided.
  auto run = [&]() -> Result<CompleteScanResponse> {
    if (cancel_requested(GatePoint::start)) return cancelled();
    const CancelCheck fold_check = [&] { return cancel_requested(GatePoint::before_record); };
    MaterializedGeneration fold;
    // A session that has published nothing has no older entries to compare with, so it goes on
    // with an empty fold and no tombstones.
    if (session.published) {
      auto folded = materialize_generation(session.catalog, session.generation, session.next_ordinal - 1,
                                           [&] { return cancel_requested(GatePoint::before_segment); });
      if (!folded.ok()) return err(folded.error());
      fold = std::move(folded).value();
    }
    if (cancel_requested(GatePoint::before_tombstones)) return cancelled();
    std::vector<SegmentRecord> tombstones;
    for (const auto& [key, entry] : fold.entries) {
      if (cancel_requested(GatePoint::before_record)) return cancelled();
      // If the catalog holds a, b and c and the session noted a and c, one tombstone is written,
      // for b.
      if (!session.seen_keys.contains(key)) {
        tombstones.push_back({.kind = RecordKind::tombstone, .scan_id = session.scan_id, .key = key});
      }
    }
    if (cancel_requested(GatePoint::before_batch)) return cancelled();
    // Counted now, because the vector is moved away in the next call.
    const std::uint64_t tombstone_count = tombstones.size();
    auto metrics = publish_batched(
        std::move(tombstones),
        [&]() -> Result<void> {
          if (cancel_requested(GatePoint::before_record)) return err(code(catalog_cancelled));
          return {};
        },
        [&](const std::vector<SegmentRecord>& batch) -> Result<WriteMetrics> {
          if (hook) hook(GatePoint::before_batch);
          // Held across the write, so a cancel arriving meanwhile waits until the batch is on disk.
          std::lock_guard<std::mutex> lock(gate.mutex);
          if (gate.state == gate_cancel_requested) return err(code(catalog_cancelled));
          return publish_records(session, batch, true);
        });
    // Tombstones from batches already written stay in a published generation, even when the scan
    // is cancelled here.
    if (!metrics.ok()) return err(metrics.error());
    WriteMetrics total = metrics.value();
    total.tombstone_count = tombstone_count;
    {
      if (hook) hook(GatePoint::final);
      // Check, admission and write happen under one hold of the mutex. A cancel is thus either
      // seen here or comes after the outcome is settled; it cannot be accepted for a scan that
      // then completes.
      std::lock_guard<std::mutex> lock(gate.mutex);
      if (gate.state == gate_cancel_requested) return cancelled();
      gate.state = gate_terminal_admitted;
      auto last =
          publish_records(session, {{.kind = RecordKind::complete_scan, .scan_id = session.scan_id}}, false);
      // On failure the gate stays at admitted and the session returns to the map, so the writer
      // can still be used.
      if (!last.ok()) return err(last.error());
      gate.state = gate_finished;
      total += last.value();
    }
    // The count comes from folding the generation again, final record included. Cancelling has no
    // effect by now, since the gate is finished and cancel no longer changes it. An error here is
    // returned although the final record is already on disk.
    auto after = materialize_generation(session.catalog, session.generation, session.next_ordinal - 1, fold_check);
    if (!after.ok()) return err(after.error());
    return CompleteScanResponse{.metrics = total, .entry_count = after.value().entries.size()};
  };

  auto outcome = run();
  if (outcome.ok()) return outcome;  // the session ends here; its writer lock closes with it
  if (outcome.error() == catalog_cancelled) {
    // Without publication no CURRENT names this folder, so the cancelled work can be removed
    // completely.
    if (!session.published) remove_generation_dir(session);
    return outcome;
  }
  // Puts the same node back, so the session keeps its id, its noted keys and its writer lock
  // without a gap.
  runtime.writers.insert(std::move(node));
  return outcome;
}

// Writes one segment without a writer session: it holds the writer lock for the length of the call
// and fails as busy when a session has the catalog open for writing. The order on disk is binding,
// tail, segment and, for a new catalog, CURRENT.
Result<DeltaResponse> facet_catalog_index_commit_delta(
    FacetCatalogIndexState& state, const facet_foundation::FacetVaultAuthorityState& authorities,
    const fs::path& app_data, const std::string& vault_authority_session_id, const std::string& runtime_epoch,
    const std::vector<Operation>& operations) {
  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  auto root = authority_vault_root(authorities, vault_authority_session_id);
  if (!root.ok()) return err(root.error());
  const std::vector<std::string> open_list = authorities.sessions_with_root(root.value());
  const std::set<std::string> open_sessions(open_list.begin(), open_list.end());
  if (!common::ids::is_opaque_id(runtime_epoch)) return err(code(catalog_invalid_request));
  auto summary = validate_delta_operations(operations);
  if (!summary.ok()) return err(summary.error());
  auto catalog = catalog_dir(root.value(), app_data);
  if (!catalog.ok()) return err(catalog.error());
  for (const auto& [id, writer] : runtime.writers) {
    if (writer.catalog == catalog.value()) return err(code(catalog_writer_busy));
  }
  auto lock = acquire_writer_lock(catalog.value());
  if (!lock.ok()) return err(lock.error());

  // Resolving the binding may write to disk, as its byte count in the metrics shows, so it has to
  // come after the writer lock.
  auto binding = resolve_delta_binding(catalog.value(), vault_authority_session_id, runtime_epoch, open_sessions);
  if (!binding.ok()) return err(binding.error());
  auto current = read_current(catalog.value());
  if (!current.ok()) return err(current.error());
  std::string generation;
  std::uint64_t ordinal = 1;
  if (current.value()) {
    generation = *current.value();
    auto tail = read_generation_tail(catalog.value(), generation);
    if (!tail.ok()) return err(tail.error());
    // The tail written below is one higher and must itself not exceed max_safe_integer.
    if (tail.value() >= max_safe_integer) return err(code(catalog_corrupt));
    ordinal = tail.value();
  } else {
    generation = opaque_token();
  }

  SegmentRecord record{.kind = RecordKind::delta,
                       .binding_schema_version = binding.value().binding.schema_version,
                       .binding_revision = binding.value().binding.revision,
                       .authority_session_id = vault_authority_session_id,
                       .runtime_epoch = runtime_epoch,
                       .operations = operations};
  // Encoded before the generation folder is touched, so a record that cannot be encoded leaves no
  // trace there.
  auto bytes = encode_delta_record(record, summary.value().serialized_bytes);
  if (!bytes.ok()) return err(bytes.error());

  WriteMetrics metrics{.checkpoint_count = 1,
                       .content_segments_written = 1,
                       .serialized_operation_bytes = summary.value().serialized_bytes,
                       .index_bytes_written = binding.value().bytes_written,
                       .tombstone_count = summary.value().tombstones};
  auto dir = generation_dir(catalog.value(), generation);
  if (!dir.ok()) return err(dir.error());
  if (auto made = create_private_dir(dir.value()); !made.ok()) return err(made.error());
  // The tail goes before the segment. For ordinal 5 it first becomes 6; if the call is cut short
  // then, 5 stays unused and the next delta takes 6. In the reverse order the tail would still say
  // 5 with segment 5 on disk: the next delta would be refused its file, and opening a writer would
  // report corruption.
  auto tail = write_generation_tail(catalog.value(), generation, ordinal + 1);
  if (!tail.ok()) return err(tail.error());
  metrics.index_bytes_written += tail.value();
  auto segment = write_temp_and_publish(dir.value() / segment_file_name(ordinal), bytes.value(), Replace::refused);
  if (!segment.ok()) return err(segment.error());
  metrics.index_bytes_written += segment.value();
  // CURRENT comes last for a new catalog, so it never names a generation that lacks its first
  // segment. A failure before this leaves a folder that nothing refers to.
  if (!current.value()) {
    auto named = write_current(catalog.value(), generation);
    if (!named.ok()) return err(named.error());
    metrics.index_bytes_written += named.value();
  }
  return DeltaResponse{.metrics = metrics,
                       .operation_count = summary.value().upserts + summary.value().tombstones,
                       .upsert_count = summary.value().upserts,
                       .tombstone_count = summary.value().tombstones};
}

// ---- Compaction and garbage collection ----

Result<CompactResponse> facet_catalog_index_compact(FacetCatalogIndexState& state, const std::string& session_id) {
  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  // The session is out of the map from here on. Each way out must either insert the node again or
  // drop it on purpose, which also gives up the writer lock.
  auto node = runtime.writers.extract(session_id);
  if (node.empty()) return err(code(catalog_session_not_found));
  WriterSession& session = node.mapped();

  // Declining to compact is a success, not an error: the caller gets the number of generations,
  // and the session goes on unchanged.
  const auto not_compacted = [&]() -> Result<CompactResponse> {
    auto count = generation_count(session.catalog);
    runtime.writers.insert(std::move(node));
    if (!count.ok()) return err(count.error());
    return CompactResponse{.retained_generations = count.value()};
  };
  // After a failure the session keeps its generation and publication state; only its next
  // ordinal is re-read from what is on disk.
  const auto failed = [&](std::string error) -> Result<CompactResponse> {
    auto max = max_segment_ordinal(session.catalog, session.generation);
    if (!max.ok()) return err(max.error());  // the session is dropped with `node`
    session.next_ordinal = max.value() + 1;
    runtime.writers.insert(std::move(node));
    return err(std::move(error));
  };

  if (!session.published) return not_compacted();
  auto fold = materialize_generation(session.catalog, session.generation, session.next_ordinal - 1);
  if (!fold.ok()) return failed(fold.error());
  const MaterializedGeneration& old = fold.value();
  // The rewrite reuses the id of the last complete scan, so a generation without one cannot be
  // compacted.
  if (!old.last_complete_scan) return not_compacted();
  const std::uint64_t live = old.entries.size();
  // Operations that no longer contribute a live entry. The comparison guards the unsigned
  // subtraction against wrapping.
  const std::uint64_t dead = old.operations_applied > live ? old.operations_applied - live : 0;
  // Worth it above 128 segments or when more than a quarter of the operations are dead. Of 1000
  // operations with 700 live entries, 300 are dead and 1200 > 1000, so it runs; with 750 live,
  // 1000 is not greater than 1000, and it does not.
  if (!(old.segments_read > 128 || 4 * dead > old.operations_applied)) return not_compacted();

  // A stand-by session for the new generation, with ordinals from 1 again. It has no writer lock
  // of its own and relies on the one held by `session`. With publish_on_first_segment off, CURRENT
  // keeps naming the old generation until everything is written.
  WriterSession rewrite{.catalog = session.catalog,
                        .runtime_epoch = session.runtime_epoch,
                        .generation = opaque_token(),
                        .scan_id = *old.last_complete_scan,
                        .seen_keys = session.seen_keys,
                        .next_ordinal = 1,
                        .published = false,
                        .publish_on_first_segment = false};
  std::vector<SegmentRecord> records;
  records.reserve(old.entries.size() + 1);
  for (const auto& [key, entry] : old.entries) {
    records.push_back({.kind = RecordKind::upsert, .scan_id = rewrite.scan_id, .entry = entry});
  }
  // Written last, so the new generation again ends in a complete scan and can be compacted later.
  // It also gives a catalog without live entries a segment.
  records.push_back({.kind = RecordKind::complete_scan, .scan_id = rewrite.scan_id});
  auto metrics = publish_batched(std::move(records), {}, [&](const std::vector<SegmentRecord>& batch) {
    return publish_records(rewrite, batch, holds_upsert(batch));
  });
  if (!metrics.ok()) {
    remove_generation_dir(rewrite);
    return failed(metrics.error());
  }
  // The switch: until this succeeds, anyone opening the catalog gets the old generation.
  auto current = write_current(session.catalog, rewrite.generation);
  if (!current.ok()) return failed(current.error());  // the new folder waits for garbage collection

  // The session moves over but keeps its own scan id and noted keys, so a scan in progress
  // continues across the compaction. The old folder stays on disk until garbage collection, and
  // readers that recorded it protect it there.
  session.generation = rewrite.generation;
  session.published = true;
  session.publish_on_first_segment = true;
  session.next_ordinal = rewrite.next_ordinal;
  CompactResponse response{.compacted = true, .metrics = metrics.value()};
  response.metrics.index_bytes_written += current.value();
  auto count = generation_count(session.catalog);
  runtime.writers.insert(std::move(node));
  // The switch has already taken place and the session is back in the map, even if this count
  // fails.
  if (!count.ok()) return err(count.error());
  response.retained_generations = count.value();
  return response;
}

// Needs an open writer session, whose lock keeps other writers off the catalog while folders are
// removed.
Result<GarbageResponse> facet_catalog_index_collect_garbage(FacetCatalogIndexState& state,
                                                            const std::string& session_id,
                                                            std::uint64_t max_generations) {
  auto guard = state.lock();
  IndexRuntime& runtime = state.runtime_locked(guard);
  auto found = runtime.writers.find(session_id);
  if (found == runtime.writers.end()) return err(code(catalog_session_not_found));
  const fs::path catalog = found->second.catalog;
  auto current = read_current(catalog);
  if (!current.ok()) return err(current.error());
  // Without CURRENT nothing tells which generation to keep, so nothing is removed.
  if (!current.value()) return err(code(catalog_corrupt));
  std::set<std::string> protected_names;
  for (const auto& [id, reader] : runtime.readers) {
    if (reader.catalog == catalog && reader.generation) protected_names.insert(*reader.generation);
  }

  // The paths are gathered before anything is deleted, so the folder does not change under its
  // iterator.
  std::vector<fs::path> candidates;
  const fs::path generations = catalog / "generations";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(generations, ec))) {
    for (fs::directory_iterator it(generations, ec), end; !ec && it != end; it.increment(ec)) {
      candidates.push_back(it->path());
    }
    if (ec) return err(code(catalog_io));
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    return err(code(catalog_io));
  }
  // Makes the choice repeatable when the limit cuts the work short. Generation names are opaque
  // tokens, so this order says nothing about age.
  std::sort(candidates.begin(), candidates.end());

  GarbageResponse response;
  for (const fs::path& path : candidates) {
    // With five removable folders and a limit of 2, two go now and three wait for later calls. A
    // limit of 0 removes nothing and still returns the count.
    if (response.removed_generations >= max_generations) break;
    struct stat st {};
    // lstat does not follow links, so a symlink is skipped like a plain file. An entry that cannot
    // be examined is skipped too, not reported.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string name = path.filename().string();
    // Names that are not valid UTF-8 are left alone, as are the current generation and those that
    // open readers recorded.
    if (!common::utf8::is_valid_utf8(name) || name == *current.value() || protected_names.contains(name)) continue;
    fs::remove_all(path, ec);
    // Folders removed before the failure stay removed; calling again carries on with the rest.
    if (ec) return err(code(catalog_io));
    publish_point_reached(PublishPoint::removed, path);
    ++response.removed_generations;
  }
  auto count = generation_count(catalog);
  if (!count.ok()) return err(count.error());
  response.retained_generations = count.value();
  return response;
}

}  // namespace facet_catalog_index
