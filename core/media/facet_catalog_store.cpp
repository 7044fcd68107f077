// The catalog's files: tokens, paths, durable publication, the writer lock, "CURRENT", "TAIL",
// listing and folding generations, appending segments and the delta binding.
//
// Every read goes through the control-file reader (no final link followed, regular files only,
// a size cap), so a FIFO, a link or a huge file under a catalog name neither blocks nor fills
// memory. Every write goes through `write_temp_and_publish`. None of these functions takes a
// lock of its own; the catalog commands call them under the runtime lock.
#include "media/facet_catalog_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/control_file.hpp"
#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace facet_catalog_index {

namespace fs = std::filesystem;
using common::err;
using common::control_file::ReadErrorKind;

namespace {

// Layout the helpers build: CURRENT, DELTA_BINDING.json and the generations folder sit directly in
// the catalog folder; each generation's TAIL sits beside its segment files in generations/<name>/.
constexpr std::string_view current_name = "CURRENT";
constexpr std::string_view tail_name = "TAIL";
constexpr std::string_view binding_name = "DELTA_BINDING.json";
constexpr std::string_view generations_name = "generations";

// The codes as owned strings. In general io() stands for a failed system call and corrupt() for
// catalog content that breaks a rule, while invalid() answers values the caller supplied.
std::string io() { return std::string(catalog_io); }
std::string corrupt() { return std::string(catalog_corrupt); }
std::string invalid() { return std::string(catalog_invalid_request); }

// Process-wide and null by default, in which case reaching a publication point does nothing.
PublishHook publish_hook = nullptr;

// `unknown` keeps a failed look-up apart from a real absence, so a permission error is not taken
// for a free name.
enum class EntryType { missing, directory, other, unknown };

EntryType entry_type(const fs::path& path) {
  struct stat st {};
  // Uses lstat, so a link counts as `other` even when it points to a folder or to nothing. ENOTDIR
  // means a parent in the path is not a folder, so nothing can exist at that path.
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? EntryType::missing : EntryType::unknown;
  return S_ISDIR(st.st_mode) ? EntryType::directory : EntryType::other;
}

// The names in a folder, "." and ".." left out. Error: errno of opendir or readdir.
common::Result<std::vector<std::string>, int> list_names(const fs::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return err(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      // Kept before closedir, which may overwrite errno.
      const int e = errno;
      ::closedir(handle);
      if (e != 0) return err(e);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

// Matches the names `write_temp_and_publish` gives its temporary files, such as
// ".TAIL.<token>.tmp", so leftovers of an interrupted write can be recognised.
bool is_temp_name(std::string_view name) {
  return name.size() >= 4 && name.starts_with('.') && name.ends_with(".tmp");
}

// The ordinal of a segment file name, or none for any other name.
std::optional<std::uint64_t> segment_ordinal(std::string_view name) {
  constexpr std::string_view prefix = "segment-";
  constexpr std::string_view suffix = ".ndjson";
  // Requires at least one character between prefix and suffix, which also keeps the subtraction
  // below from wrapping. For "segment-00000042.ndjson" it is 23 - 8 - 7 = 8 characters,
  // "00000042".
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  return parse_decimal(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// A small control file: its bytes, none when missing, or the code for the rest.
Result<std::optional<std::string>> read_small(const fs::path& path, std::size_t limit) {
  auto bytes = common::control_file::read(path, limit);
  if (bytes.ok()) return std::optional<std::string>(std::move(bytes).value());
  switch (bytes.error().kind) {
    // Absence is a normal answer here, since a new catalog has neither CURRENT nor a binding;
    // callers must test the optional as well as the result.
    case ReadErrorKind::not_found: return std::optional<std::string>{};
    case ReadErrorKind::not_regular:
    case ReadErrorKind::too_large: return err(corrupt());
    case ReadErrorKind::io: break;
  }
  return err(io());
}

// A text control file's trimmed content, or "FACET_CATALOG_CORRUPT".
Result<std::string_view> trimmed_text(std::string_view bytes, std::size_t low) {
  // `low` is the least size before trimming: 1 for TAIL, 0 for CURRENT. The result is a view into
  // `bytes`, so the caller's buffer must outlive it.
  if (bytes.size() < low || !common::utf8::is_valid_utf8(bytes)) return err(corrupt());
  return trim_unicode_space(bytes);
}

}  // namespace

void set_publish_hook_for_test(PublishHook hook) { publish_hook = hook; }

void publish_point_reached(PublishPoint point, const fs::path& target) {
  if (publish_hook != nullptr) publish_hook(point, target);
}

// ---- Tokens and paths ----

std::string opaque_token() {
  // Two version 4 UUIDs without their dashes: 2 x (36 - 4) = 64 hex characters.
  std::string token;
  for (int i = 0; i < 2; ++i) {
    for (char c : common::ids::uuid_v4()) {
      if (c != '-') token += c;
    }
  }
  return token;
}

std::string segment_file_name(std::uint64_t ordinal) {
  char digits[32];
  // Eight digits is a minimum width: 7 gives "segment-00000007.ndjson", while 123456789 keeps all
  // nine digits. Names therefore stop sorting like numbers past eight digits, and `list_segments`
  // sorts by the parsed ordinal instead.
  std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(ordinal));
  return "segment-" + std::string(digits) + ".ndjson";
}

Result<fs::path> generation_dir(const fs::path& catalog, std::string_view name) {
  // Checked before the name becomes a path component, because it may come from the content of
  // CURRENT. Segment and TAIL paths are built through here and inherit the check.
  if (!common::ids::is_opaque_id(name)) return err(corrupt());
  return catalog / generations_name / std::string(name);
}

Result<fs::path> segment_path(const fs::path& catalog, std::string_view name, std::uint64_t ordinal) {
  auto dir = generation_dir(catalog, name);
  if (!dir.ok()) return dir;
  return dir.value() / segment_file_name(ordinal);
}

Result<fs::path> generation_tail_path(const fs::path& catalog, std::string_view name) {
  auto dir = generation_dir(catalog, name);
  if (!dir.ok()) return dir;
  return dir.value() / tail_name;
}

// ---- Publication ----

Result<void> create_private_dir(const fs::path& dir) {
  // Collect the missing folders, outermost last, then make them one by one so each new folder
  // can be flushed into its parent before anything inside it is named from outside.
  std::vector<fs::path> missing;
  // Walks upwards to the first entry that exists. For /a/b/c/d with only /a/b present, `missing`
  // becomes [/a/b/c/d, /a/b/c], and the reversed loop below makes c, then d.
  for (fs::path at = dir; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    const EntryType type = entry_type(at);
    if (type == EntryType::missing) {
      missing.push_back(at);
      continue;
    }
    if (type == EntryType::unknown) return err(io());
    // Whatever exists ends the walk, even a file; the mkdir below it or the final folder check
    // then fails.
    break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST means someone else made the folder since the walk. That is accepted, and the stat
    // below still proves the last one is a folder.
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return err(io());
    if (!common::durable::sync_directory(it->parent_path()).ok()) return err(io());
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err(io());
  // Runs on each call, also for a folder that already existed, so its mode does not depend on the
  // creation mask. Only `dir` itself is narrowed; parents made above keep their mkdir mode.
  if (::chmod(dir.c_str(), 0700) != 0) return err(io());
  return {};
}

// Returns the number of bytes written, which `publish_records` adds up for its metrics. An error
// does not prove the target is unchanged: if the last folder flush fails, the file already stands
// under its final name.
Result<std::uint64_t> write_temp_and_publish(const fs::path& target, std::string_view bytes, Replace replace) {
  const fs::path parent = target.parent_path();
  if (parent.empty() || !target.has_filename()) return err(io());
  if (auto made = create_private_dir(parent); !made.ok()) return err(made.error());
  // An early answer before any bytes are staged. It cannot exclude a name that appears later; the
  // create-only publish below does that.
  if (replace == Replace::refused && entry_type(target) != EntryType::missing) return err(corrupt());
  const std::string name = target.filename().string();
  if (!common::utf8::is_valid_utf8(name)) return err(io());

  common::durable::WriteOptions options;
  options.publish = replace == Replace::allowed ? common::durable::Publish::replace
                                                : common::durable::Publish::create_only;
  options.create_only_via = common::durable::CreateOnlyVia::rename_noreplace;
  // The leading dot and ".tmp" let `list_segments` skip a leftover, and the random token keeps two
  // writes of one target from sharing a temporary file.
  options.fixed_temp_name = "." + name + "." + opaque_token() + ".tmp";
  options.mode = 0600;
  // The folder is flushed here rather than by the writer, so the publication points can be seen.
  options.flush_folder = false;
  if (publish_hook != nullptr) {
    options.before_publish = [&target](const common::durable::StagedFile&) -> common::Result<void, int> {
      publish_point_reached(PublishPoint::temp_flushed, target);
      return {};
    };
  }
  auto written = common::durable::write_file(target, bytes, options);
  if (!written.ok()) {
    const auto& e = written.error();
    // The name was taken between the check above and the rename. It gets the same code as the
    // early check, so callers see one answer for an occupied name; other failures are I/O errors.
    if (replace == Replace::refused && e.step == common::durable::Step::publish && e.sys_errno == EEXIST) {
      return err(corrupt());
    }
    return err(io());
  }
  publish_point_reached(PublishPoint::renamed, target);
  if (!common::durable::sync_directory(parent).ok()) return err(io());
  publish_point_reached(PublishPoint::folder_flushed, target);
  return static_cast<std::uint64_t>(bytes.size());
}

Result<common::UniqueFd> acquire_writer_lock(const fs::path& catalog) {
  // The lock is on the catalog folder itself, so no lock file is needed, but the folder must
  // already exist. It lasts as long as the returned descriptor stays open, so the caller must hold
  // on to it while writing.
  common::UniqueFd fd(::open(catalog.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return err(io());
  // Non-waiting: a second writer answers busy at once instead of queueing behind the first.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return err(std::string(catalog_writer_busy));
    return err(io());
  }
  return fd;
}

// ---- CURRENT and TAIL ----

Result<std::optional<std::string>> read_current(const fs::path& catalog) {
  auto bytes = read_small(catalog / current_name, max_current_bytes);
  if (!bytes.ok()) return err(bytes.error());
  if (!bytes.value()) return std::optional<std::string>{};
  // The view points into `bytes`, which is why the name is copied into a new string on return.
  auto name = trimmed_text(*bytes.value(), 0);
  if (!name.ok() || !common::ids::is_opaque_id(name.value())) return err(corrupt());
  auto dir = generation_dir(catalog, name.value());
  if (!dir.ok()) return err(dir.error());
  struct stat st {};
  // A CURRENT that names a missing generation is corrupt, not an empty catalog; otherwise a lost
  // folder would look like a fresh start.
  if (::stat(dir.value().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err(corrupt());
  return std::optional<std::string>(std::string(name.value()));
}

Result<std::uint64_t> write_current(const fs::path& catalog, std::string_view name) {
  // The name comes from the caller here, not from disk, so a bad one is an invalid request where
  // `read_current` would answer corrupt.
  if (!common::ids::is_opaque_id(name)) return err(invalid());
  return write_temp_and_publish(catalog / current_name, std::string(name) + "\n", Replace::allowed);
}

Result<std::uint64_t> read_generation_tail(const fs::path& catalog, std::string_view name) {
  auto path = generation_tail_path(catalog, name);
  if (!path.ok()) return err(path.error());
  auto bytes = common::control_file::read(path.value(), max_tail_bytes);
  if (!bytes.ok()) {
    switch (bytes.error().kind) {
      // A TAIL that is not a regular file is as good as missing: a writer open rewrites it.
      case ReadErrorKind::not_found:
      // Not reported as corruption: TAIL can be rebuilt, and this separate code tells the caller
      // that maintenance is needed first.
      case ReadErrorKind::not_regular: return err(std::string(catalog_delta_maintenance_required));
      case ReadErrorKind::too_large: return err(corrupt());
      case ReadErrorKind::io: return err(io());
    }
  }
  auto text = trimmed_text(bytes.value(), 1);
  if (!text.ok()) return err(text.error());
  auto value = parse_decimal(text.value());
  // The same range `write_generation_tail` enforces, so a value it wrote reads back, while 0 or an
  // overlarge number is refused.
  if (!value || *value < 1 || *value > max_safe_integer) return err(corrupt());
  return *value;
}

Result<std::uint64_t> write_generation_tail(const fs::path& catalog, std::string_view name, std::uint64_t next) {
  // TAIL holds the next ordinal to use, not the last one used: after segment 5 is reserved it
  // reads 6.
  if (next < 1 || next > max_safe_integer) return err(corrupt());
  auto path = generation_tail_path(catalog, name);
  if (!path.ok()) return err(path.error());
  return write_temp_and_publish(path.value(), std::to_string(next) + "\n", Replace::allowed);
}

// ---- Listing and folding ----

Result<std::vector<ListedSegment>> list_segments(const fs::path& catalog, std::string_view name) {
  auto dir = generation_dir(catalog, name);
  if (!dir.ok()) return err(dir.error());
  // A generation without a folder has no segments yet, which is an empty list and not an error.
  if (entry_type(dir.value()) == EntryType::missing) return std::vector<ListedSegment>{};
  auto names = list_names(dir.value());
  if (!names.ok()) return err(io());
  std::vector<ListedSegment> segments;
  for (const std::string& entry : names.value()) {
    if (!common::utf8::is_valid_utf8(entry)) return err(corrupt());
    if (is_temp_name(entry) || entry == tail_name) continue;
    auto ordinal = segment_ordinal(entry);
    // An unrecognised name fails the whole listing instead of being skipped, so anything new
    // stored in a generation folder must be added to the exceptions above.
    if (!ordinal) return err(corrupt());
    segments.push_back({*ordinal, dir.value() / entry});
  }
  std::sort(segments.begin(), segments.end(),
            [](const ListedSegment& a, const ListedSegment& b) { return a.ordinal < b.ordinal; });
  for (std::size_t i = 1; i < segments.size(); ++i) {
    // Two file names can carry one number when their zero padding differs, and their order would
    // then be undefined. Gaps are accepted, because an interrupted append leaves one.
    if (segments[i].ordinal == segments[i - 1].ordinal) return err(corrupt());
  }
  return segments;
}

Result<std::uint64_t> max_segment_ordinal(const fs::path& catalog, std::string_view name) {
  auto segments = list_segments(catalog, name);
  if (!segments.ok()) return err(segments.error());
  // 0 stands for a generation with no segments; the list is sorted, so the last one is the
  // highest.
  return segments.value().empty() ? 0 : segments.value().back().ordinal;
}

// A segment holds either content records or exactly one delta record, each on its own line. The
// mix and the sizes can only be judged once the lines are decoded, so those checks come last.
Result<std::vector<SegmentRecord>> decode_segment(const fs::path& path) {
  auto bytes = common::control_file::read(path, max_segment_file_bytes);
  if (!bytes.ok()) {
    const ReadErrorKind kind = bytes.error().kind;
    // A missing file counts as I/O here, since the path normally comes from a listing that just
    // saw it.
    return err(kind == ReadErrorKind::not_regular || kind == ReadErrorKind::too_large ? corrupt() : io());
  }
  const std::string& text = bytes.value();
  if (text.empty()) return err(corrupt());
  std::vector<SegmentRecord> records;
  std::optional<std::uint64_t> delta_bytes;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its newline. `at` then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    // Checked before decoding, so the record after the permitted maximum is refused without being
    // parsed; blank lines do not count.
    if (records.size() == max_records_per_segment) return err(corrupt());
    auto record = decode_record_line(line);
    if (!record.ok()) return err(record.error());
    if (record.value().kind == RecordKind::delta) {
      if (delta_bytes) return err(corrupt());
      // The serialised size of the operations, kept as the basis for the file's size limit below.
      delta_bytes = validate_delta_operations(record.value().operations).value().serialized_bytes;
    }
    records.push_back(std::move(record).value());
  }
  // Reached by a file of blank lines only, which the empty-text check lets through.
  if (records.empty()) return err(corrupt());
  // Without a delta the file is held to the content limit. With one, it must be the only record,
  // and the text may exceed its operations by no more than the fixed overhead, so padding with
  // blank lines is limited too.
  if (!delta_bytes) {
    if (text.size() > max_content_bytes) return err(corrupt());
  } else if (records.size() != 1 || text.size() > *delta_bytes + delta_overhead_bytes) {
    return err(corrupt());
  }
  return records;
}

Result<MaterializedGeneration> materialize_generation(const fs::path& catalog, std::string_view name,
                                                      std::uint64_t highest, const CancelCheck& cancelled) {
  auto segments = list_segments(catalog, name);
  if (!segments.ok()) return err(segments.error());
  MaterializedGeneration fold;
  // Lives across segments, because a scan's tombstones and its completion may be in different
  // files. Whatever is still pending at the end is dropped, so an unfinished scan deletes nothing.
  std::map<std::string, std::vector<std::string>> pending;  // scan id -> tombstoned keys
  const auto stop = [&cancelled] { return cancelled && cancelled(); };
  for (const ListedSegment& segment : segments.value()) {
    // Stopping is enough because the list is in ascending order; later segments are not even
    // opened.
    if (segment.ordinal > highest) break;
    if (stop()) return err(std::string(catalog_cancelled));
    auto records = decode_segment(segment.path);
    if (!records.ok()) return err(records.error());
    for (SegmentRecord& record : records.value()) {
      if (stop()) return err(std::string(catalog_cancelled));
      switch (record.kind) {
        case RecordKind::upsert: {
          // Copied first: the entry is moved from in the same call, and its key must not be read
          // after that.
          std::string key = record.entry->key;
          fold.entries.insert_or_assign(std::move(key), std::move(*record.entry));
          ++fold.operations_applied;
          break;
        }
        case RecordKind::tombstone:
          // Held back until the scan completes. If scan s tombstones "a" in segment 3 and
          // completes in segment 5, a fold up to 4 still contains "a" and a fold up to 5 does not.
          pending[record.scan_id].push_back(std::move(record.key));
          // Counted when read, so tombstones of a scan that never completes are included; the
          // completion record itself is not counted.
          ++fold.operations_applied;
          break;
        case RecordKind::complete_scan: {
          if (auto it = pending.find(record.scan_id); it != pending.end()) {
            for (const std::string& key : it->second) fold.entries.erase(key);
            // Forgotten once applied, so a second completion of the same scan id does not delete
            // keys that were added since.
            pending.erase(it);
          }
          fold.last_complete_scan = record.scan_id;
          break;
        }
        case RecordKind::delta:
          // A delta needs no completion record: its operations take effect at once and in order,
          // so the last one on a key wins.
          for (Operation& operation : record.operations) {
            if (operation.kind == OperationKind::upsert) {
              std::string key = operation.entry->key;
              fold.entries.insert_or_assign(std::move(key), std::move(*operation.entry));
            } else {
              fold.entries.erase(operation.key);
            }
          }
          fold.operations_applied += record.operations.size();
          break;
      }
    }
    ++fold.segments_read;
  }
  return fold;
}

Result<std::uint64_t> generation_count(const fs::path& catalog) {
  const fs::path dir = catalog / generations_name;
  if (entry_type(dir) == EntryType::missing) return 0;
  auto names = list_names(dir);
  if (!names.ok()) return err(io());
  std::uint64_t count = 0;
  for (const std::string& name : names.value()) {
    struct stat st {};
    // stat follows links, so a link to a folder is counted; entries that cannot be examined are
    // left out instead of failing the count.
    if (::stat((dir / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ++count;
  }
  return count;
}

// ---- Appending ----

Result<WriteMetrics> publish_records(WriterSession& session, const std::vector<SegmentRecord>& records,
                                     bool content) {
  // Encoding comes before anything touches the disk, so records that cannot be encoded use up no
  // ordinal.
  auto bytes = encode_records(records);
  if (!bytes.ok()) return err(bytes.error());
  auto dir = generation_dir(session.catalog, session.generation);
  if (!dir.ok()) return err(dir.error());
  if (auto made = create_private_dir(dir.value()); !made.ok()) return err(made.error());
  const std::uint64_t ordinal = session.next_ordinal;
  // Leaves room for ordinal + 1, which must still be a valid TAIL value.
  if (ordinal > max_safe_integer - 1) return err(corrupt());
  WriteMetrics metrics{.checkpoint_count = 1,
                       .content_segments_written = content ? 1U : 0U,
                       .serialized_operation_bytes = bytes.value().size()};
  // TAIL first: an interrupted write then skips an ordinal instead of reusing one.
  auto tail = write_generation_tail(session.catalog, session.generation, ordinal + 1);
  if (!tail.ok()) return err(tail.error());
  // Advanced before the segment is written, to agree with TAIL. With next_ordinal 5, TAIL becomes
  // 6; if writing segment 5 then fails, the next call uses 6 and 5 stays a gap.
  session.next_ordinal = ordinal + 1;
  metrics.index_bytes_written += tail.value();
  // Replacement is refused because a published segment is never rewritten; an occupied name means
  // the session's ordinal disagrees with the folder.
  auto segment = write_temp_and_publish(dir.value() / segment_file_name(ordinal), bytes.value(), Replace::refused);
  if (!segment.ok()) return err(segment.error());
  metrics.index_bytes_written += segment.value();
  // CURRENT moves only after the first segment is in place, so readers are not sent to a
  // generation without one. If this write fails, `published` stays false and the next append tries
  // again.
  if (!session.published && session.publish_on_first_segment) {
    auto current = write_current(session.catalog, session.generation);
    if (!current.ok()) return err(current.error());
    session.published = true;
    metrics.index_bytes_written += current.value();
  }
  return metrics;
}

// ---- Delta binding ----

Result<ResolvedBinding> resolve_delta_binding(const fs::path& catalog, const std::string& authority_session_id,
                                              const std::string& runtime_epoch,
                                              const std::set<std::string>& open_sessions) {
  // Decides who owns the binding: the stored session keeps it, a new session takes over once the
  // old one is closed, and with no file the caller starts at revision 1.
  const fs::path path = catalog / binding_name;
  auto bytes = read_small(path, max_binding_bytes);
  if (!bytes.ok()) return err(bytes.error());
  DeltaPersistentBinding next{.schema_version = 1,
                              .authority_session_id = authority_session_id,
                              .runtime_epoch = runtime_epoch,
                              .revision = 1};
  if (bytes.value()) {
    auto stored = decode_binding(*bytes.value());
    if (!stored.ok()) return err(stored.error());
    const DeltaPersistentBinding& binding = stored.value();
    if (binding.authority_session_id == authority_session_id) {
      // One session under another runtime epoch is refused, not upgraded, so a caller from a
      // different run cannot continue on the old binding.
      if (binding.runtime_epoch != runtime_epoch) return err(std::string(catalog_stale_runtime_epoch));
      // Nothing is written when the binding already matches, hence 0 bytes and an unchanged
      // revision.
      return ResolvedBinding{binding, 0};
    }
    // A different session holds the binding. While it is still open the caller is turned away;
    // otherwise a stored revision of 4 is replaced by the caller's binding at revision 5.
    if (open_sessions.contains(binding.authority_session_id)) return err(std::string(catalog_writer_busy));
    if (binding.revision > max_safe_integer - 1) return err(corrupt());
    next.revision = binding.revision + 1;
  }
  // The session id and epoch came from the caller, so a failure is an invalid request, and it is
  // found before the stored file is replaced.
  if (!validate_delta_binding(next).ok()) return err(invalid());
  auto text = compact(encode_binding(next));
  if (!text.ok()) return err(text.error());
  std::string file = std::move(text).value() + "\n";
  // Measured with the newline and against the limit `read_small` applies, so a binding that is
  // written can also be read back.
  if (file.size() > max_binding_bytes) return err(invalid());
  auto written = write_temp_and_publish(path, file, Replace::allowed);
  if (!written.ok()) return err(written.error());
  return ResolvedBinding{std::move(next), written.value()};
}

}  // namespace facet_catalog_index
