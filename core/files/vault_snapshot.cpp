// The walk is depth-first and pre-order over descriptors: each folder is opened relative to its
// parent's descriptor with O_NOFOLLOW, and each file is opened the same way and checked to be a
// regular file after opening, so what is hashed is exactly what was inspected. One 128 KiB
// buffer serves every file of a walk.
#include "files/vault_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "common/unique_fd.hpp"
#include "files/copy_workers.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

// The explicit length of 34 keeps the trailing NUL, which a view built from the bare literal would
// drop. These are the first bytes hashed for a snapshot, so changing the tag changes the digest of
// every tree, empty ones included.
constexpr std::string_view snapshot_tag("quorvantis-vault-copy-snapshot-v1\0", 34);

// Feeds the value as eight bytes, lowest first, whatever the byte order of the machine: 258 goes
// in as 02 01 00 00 00 00 00 00. The fixed width keeps a number from running into the data beside
// it.
void hash_u64(common::sha256::Hasher& hasher, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t idx = 0; idx < bytes.size(); ++idx) bytes[idx] = static_cast<std::uint8_t>(value >> (8 * idx));
  hasher.update(bytes.data(), bytes.size());
}

// The state of one walk. The hasher and both counters run on across the whole tree, so a walk
// object serves a single tree, and what a file adds to the digest depends on everything visited
// before it.
struct SnapshotWalk {
  common::sha256::Hasher hasher;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  const SnapshotGuard* guard = nullptr;
  std::vector<char> buffer = std::vector<char>(copy_chunk_bytes);
  std::vector<ListedEntry>* listed = nullptr;          // receives every entry when set
  std::vector<FileCheckpoint>* checkpoints = nullptr;  // receives one per file when set
  const FileHashed* on_file = nullptr;                 // with `checkpoints`: told of each file hashed
  bool read_files = true;                              // false: only the listing, no file opened
};

struct timespec real_time_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

EntryObservation observation_of(const fs::path& relative, const struct stat& metadata) {
  return {relative,         metadata.st_dev,  metadata.st_ino, metadata.st_mode,
          metadata.st_size, metadata.st_mtim, metadata.st_ctim};
}

// Puts the components below the copied root behind the root's own, so the rules see the entry's
// full path and not the part below the root. With no relative components it tests the root itself.
Outcome<void> check_guard(const SnapshotGuard& guard, const Components& relative) {
  Components full = guard.root_components;
  full.insert(full.end(), relative.begin(), relative.end());
  const std::string path = relative_string(full);
  if (is_managed(path)) {
    return common::err(
        VaultCapabilityError::sovereign("Vault copy source subtree contains a system-managed entry."));
  }
  // The comparison works in both directions: a copy guarded as master is refused at a private
  // entry, and one guarded as sanctum is refused at an entry that is not private.
  const bool is_private = sanctum::is_sanctum_hit_path(path, *guard.filter);
  if ((is_private ? namespace_sanctum : namespace_master) != guard.namespace_word) {
    return common::err(VaultCapabilityError::sovereign("Vault copy source subtree crosses a namespace boundary."));
  }
  return {};
}

// Hashes the file `opened` (checked here: open, inspectable, regular) into the walk; `seen`, when
// given, receives its metadata as it was before the first read.
Outcome<void> hash_opened_file(SnapshotWalk& walk, const common::UniqueFd& file, struct stat* seen = nullptr) {
  if (!file.valid())
    return common::err(VaultCapabilityError::invalid("Vault copy source file became unavailable."));
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy source file cannot be inspected after open."));
  }
  if (!S_ISREG(opened.st_mode)) {
    return common::err(VaultCapabilityError::invalid("Vault copy source file changed type during snapshot."));
  }
  // Taken before any byte is read, so a write that lands during the reading leaves the file with
  // times or a size that differ from the ones recorded here.
  if (seen != nullptr) *seen = opened;
  for (;;) {
    const ssize_t got = ::read(file.get(), walk.buffer.data(), walk.buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return common::err(VaultCapabilityError::adapter("Vault copy source cannot be hashed."));
    }
    if (got == 0) break;
    // Counted before it is hashed, so the byte limit stops a file that keeps growing while it is
    // read instead of following it without end.
    if (auto counted = count_copy_bytes(walk.bytes, static_cast<std::uint64_t>(got)); !counted.ok())
      return counted;
    walk.hasher.update(reinterpret_cast<const std::uint8_t*>(walk.buffer.data()), static_cast<std::size_t>(got));
  }
  // This is the running total of the walk, not the file's own size: after files of 5 and 3 bytes
  // the numbers hashed are 5 and 8. A single file can therefore be hashed again only when the
  // total before it is known, which is why a checkpoint keeps it.
  hash_u64(walk.hasher, walk.bytes);
  return {};
}

Outcome<void> hash_file(SnapshotWalk& walk, int parent_fd, const char* name, const fs::path& stored) {
  // The clock is read before the open, so a write made after the reading began cannot predate this
  // moment. Without checkpoints the time is not needed and the clock call is skipped.
  const struct timespec looked_at = walk.checkpoints == nullptr ? timespec{} : real_time_now();
  // O_NONBLOCK matters when the entry was swapped for a FIFO after it was inspected: the open
  // returns at once and the check for a regular file refuses it, where a blocking open would wait
  // for a writer.
  common::UniqueFd file(::openat(parent_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (walk.checkpoints == nullptr) return hash_opened_file(walk, file);
  // The caller has already hashed the file's path, so the saved state stands exactly at the first
  // content byte. The hasher is copied because the walk goes on using its own.
  FileCheckpoint checkpoint{walk.hasher.copy(), walk.bytes, {}};
  struct stat seen {};
  if (auto hashed = hash_opened_file(walk, file, &seen); !hashed.ok()) return hashed;
  checkpoint.opened = observation_of(stored, seen);
  checkpoint.looked_at = looked_at;
  // Finished on a copy so that the walk's hasher stays open for the entries that follow. The
  // digest covers everything from the tag up to and including this file's closing total.
  checkpoint.through = walk.hasher.copy().finish_hex();
  walk.checkpoints->push_back(std::move(checkpoint));
  // The callback gets a reference into the checkpoint vector. The next file's push_back may move
  // the elements, so the reference must not be kept beyond the call.
  if (walk.on_file != nullptr && *walk.on_file) (*walk.on_file)(stored, walk.checkpoints->back());
  return {};
}

// `name` is relative to `parent_fd` (or absolute with AT_FDCWD for the root).
// `stored` is the entry's path below the root in stored names (empty for the root).
Outcome<void> visit(SnapshotWalk& walk, int parent_fd, const std::string& name, const fs::path& path,
                    Components& relative, const fs::path& stored) {
  // Inspected without following links, so a symbolic link shows up as a link and is refused by the
  // type check below, together with sockets, devices and FIFOs.
  struct stat metadata {};
  if (::fstatat(parent_fd, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy entry cannot be inspected."));
  }
  if (!S_ISDIR(metadata.st_mode) && !S_ISREG(metadata.st_mode)) {
    return common::err(VaultCapabilityError::invalid("Vault copy source contains an unsupported entry type."));
  }
  // Limit and guard come before the entry is listed, hashed or opened, so a refused file is not
  // read and a refused folder is not scanned. The root counts as an entry too.
  if (auto counted = count_copy_entry(walk.entries); !counted.ok()) return counted;
  if (walk.guard != nullptr) {
    if (auto guarded = check_guard(*walk.guard, relative); !guarded.ok()) return guarded;
  }
  if (walk.listed != nullptr) walk.listed->push_back({S_ISREG(metadata.st_mode) ? 'F' : 'D', relative, stored});
  if (S_ISREG(metadata.st_mode)) {
    // A listing leaves here before the file's path is hashed. Folders still go through the hasher
    // below, so the digest of such a walk describes no snapshot and must not be used as one.
    if (!walk.read_files) return {};
    hash_snapshot_path(walk.hasher, 'F', relative);
    return hash_file(walk, parent_fd, name.c_str(), stored);
  }
  hash_snapshot_path(walk.hasher, 'D', relative);
  // The descriptor stays open while the children are visited, and they are looked up relative to
  // it. Renaming a parent folder during the walk therefore cannot lead the walk into another tree.
  // One descriptor is held for each level of depth.
  common::UniqueFd dir(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return common::err(VaultCapabilityError::adapter("Vault copy subtree cannot be scanned."));
  auto children = sorted_copy_entries_fd(dir.get(), path);
  if (!children.ok()) return common::err(std::move(children).error());
  // Children come sorted by their NFC name, so the digest does not depend on the order in which
  // the file system returns them. The NFC name is hashed, while the stored name is the one used to
  // open the entry.
  for (const CopyEntry& child : children.value()) {
    relative.push_back(child.name);
    auto visited = visit(walk, dir.get(), child.stored_name, child.path, relative, stored / child.stored_name);
    // Popped before the result is looked at, so the shared component list is back to this folder's
    // path on the failing way out as well.
    relative.pop_back();
    if (!visited.ok()) return visited;
  }
  return {};
}

// ---- The copy read beside its source ----

VaultCapabilityError changed() { return VaultCapabilityError::invalid(copy_changed_during_verification); }

// Reads up to `size` bytes, fewer only at end of file. Error: the read failed.
common::Result<std::size_t, int> read_full(int fd, char* data, std::size_t size) {
  // A single read may return less than was asked for before the end of the file. Filling the
  // buffer lets the caller take a short count as the end of the file and compare two streams by
  // equal lengths.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t now = ::read(fd, data + got, size - got);
    if (now < 0) {
      if (errno == EINTR) continue;
      return common::err(errno);
    }
    if (now == 0) break;
    got += static_cast<std::size_t>(now);
  }
  return got;
}

// State for walking a copy and its source together. The guard inside `copy` is dereferenced for
// each entry, so it must be set before the walk starts, unlike in a plain walk, where it may be
// null.
struct PairedWalk {
  SnapshotWalk copy;  // the digest, the counters and the copy's buffer
  std::vector<char> source_buffer = std::vector<char>(copy_chunk_bytes);
  std::vector<EntryObservation>* observed = nullptr;
  std::vector<ListedEntry>* listed = nullptr;  // set for a walk of names and kinds only
};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads both open files chunk by chunk, handing each equal chunk of the copy to `on_chunk`.
template <typename OnChunk>
Outcome<void> compare_streams(int copy_fd, int source_fd, std::span<char> copy_buffer,
                              std::span<char> source_buffer, OnChunk on_chunk) {
  for (;;) {
    // The copy sets the pace. With 131072-byte chunks, a copy of 200000 bytes gives 131072, then
    // 68928, then 0, and the source must give the same counts. At the final 0 one byte is asked of
    // the source, and getting it means the source is longer.
    auto got = read_full(copy_fd, copy_buffer.data(), copy_buffer.size());
    if (!got.ok()) return common::err(VaultCapabilityError::adapter("Vault copy source cannot be hashed."));
    // One byte more than the copy holds shows a source that grew.
    const std::size_t wanted = got.value() == 0 ? 1 : got.value();
    auto twin = read_full(source_fd, source_buffer.data(), wanted);
    if (!twin.ok()) return common::err(VaultCapabilityError::adapter("Vault copy source cannot be hashed."));
    if (got.value() == 0) {
      if (twin.value() != 0) return common::err(changed());
      return {};
    }
    if (twin.value() != got.value() || std::memcmp(copy_buffer.data(), source_buffer.data(), got.value()) != 0) {
      return common::err(changed());
    }
    if (auto handled = on_chunk(got.value()); !handled.ok()) return handled;
  }
}

// One regular file of the copy and its source twin, both open and checked to be regular files.
Outcome<void> compare_file(PairedWalk& walk, int copy_fd, int source_fd) {
  auto compared = compare_streams(copy_fd, source_fd, std::span<char>(walk.copy.buffer),
                                  std::span<char>(walk.source_buffer), [&](std::size_t size) -> Outcome<void> {
                                    // Bytes reach the counter and the hasher only after they
                                    // matched the source, so the resulting digest stands for both
                                    // files.
                                    if (auto counted = count_copy_bytes(walk.copy.bytes, size); !counted.ok()) {
                                      return counted;
                                    }
                                    walk.copy.hasher.update(
                                        reinterpret_cast<const std::uint8_t*>(walk.copy.buffer.data()), size);
                                    return {};
                                  });
  if (!compared.ok()) return compared;
  // The same closing total that a plain walk hashes after a file. Leaving it out would make the
  // paired digest differ from the plain snapshot of an identical tree.
  hash_u64(walk.copy.hasher, walk.copy.bytes);
  return {};
}

// Returns the descriptor even when the file is not regular and reports that separately, so a
// caller can tell an entry that cannot be opened from one that changed its type.
common::UniqueFd open_regular(int parent_fd, const char* name, bool& is_regular) {
  common::UniqueFd file(::openat(parent_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat opened {};
  is_regular = file.valid() && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode);
  return file;
}

// `copy_name` and `source_name` are relative to their parents' descriptors (absolute with
// AT_FDCWD for the roots); `relative` holds the NFC components below both roots.
Outcome<void> visit_pair(PairedWalk& walk, int copy_parent, const std::string& copy_name,
                         const fs::path& copy_path, int source_parent, const std::string& source_name,
                         Components& relative, const fs::path& stored_relative) {
  // Trouble with an entry of the copy gets its own error, while a source entry that is missing,
  // cannot be opened or has another type is reported as changed during verification.
  struct stat metadata {};
  if (::fstatat(copy_parent, copy_name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy entry cannot be inspected."));
  }
  if (!S_ISDIR(metadata.st_mode) && !S_ISREG(metadata.st_mode)) {
    return common::err(VaultCapabilityError::invalid("Vault copy source contains an unsupported entry type."));
  }
  struct stat twin {};
  // Only the type bits are compared, so differing permissions between copy and source are
  // accepted.
  if (::fstatat(source_parent, source_name.c_str(), &twin, AT_SYMLINK_NOFOLLOW) != 0 ||
      (twin.st_mode & S_IFMT) != (metadata.st_mode & S_IFMT)) {
    return common::err(changed());
  }
  if (auto counted = count_copy_entry(walk.copy.entries); !counted.ok()) return counted;
  // The guard holds the source's root components, so the rules are applied to where the entry lies
  // in the source, not to where the copy lies. Names below the root were found equal on both sides
  // before the walk descended to them.
  if (auto guarded = check_guard(*walk.copy.guard, relative); !guarded.ok()) return guarded;
  // Records the copy's metadata, not the source's, and as it was before the content is read. The
  // root comes first, with an empty relative path.
  if (walk.observed != nullptr) walk.observed->push_back(observation_of(stored_relative, metadata));
  if (walk.listed != nullptr) {
    walk.listed->push_back({S_ISDIR(metadata.st_mode) ? 'D' : 'F', relative, stored_relative});
    if (S_ISREG(metadata.st_mode)) return {};
  }

  if (S_ISREG(metadata.st_mode)) {
    hash_snapshot_path(walk.copy.hasher, 'F', relative);
    bool copy_regular = false;
    common::UniqueFd copy = open_regular(copy_parent, copy_name.c_str(), copy_regular);
    if (!copy.valid())
      return common::err(VaultCapabilityError::invalid("Vault copy source file became unavailable."));
    if (!copy_regular)
      return common::err(VaultCapabilityError::invalid("Vault copy source file changed type during snapshot."));
    bool source_regular = false;
    common::UniqueFd source = open_regular(source_parent, source_name.c_str(), source_regular);
    if (!source.valid() || !source_regular) return common::err(changed());
    return compare_file(walk, copy.get(), source.get());
  }
  hash_snapshot_path(walk.copy.hasher, 'D', relative);
  common::UniqueFd copy_dir(
      ::openat(copy_parent, copy_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!copy_dir.valid())
    return common::err(VaultCapabilityError::adapter("Vault copy subtree cannot be scanned."));
  common::UniqueFd source_dir(
      ::openat(source_parent, source_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source_dir.valid()) return common::err(changed());
  auto children = sorted_copy_entries_fd(copy_dir.get(), copy_path);
  if (!children.ok()) return common::err(std::move(children).error());
  // The twins' paths are built on the copy's folder, which does no harm: source entries are opened
  // by stored name relative to `source_dir`, and their `path` is not used.
  auto twins = sorted_copy_entries_fd(source_dir.get(), copy_path);
  if (!twins.ok()) return common::err(std::move(twins).error());
  if (children.value().size() != twins.value().size()) return common::err(changed());
  // Both lists are sorted by NFC name, so equal folders line up index by index and the first
  // differing name proves a change. Stored spellings may differ in normalization, so each side is
  // opened by its own.
  for (std::size_t child_idx = 0; child_idx < children.value().size(); ++child_idx) {
    const CopyEntry& child = children.value()[child_idx];
    const CopyEntry& twin_child = twins.value()[child_idx];
    if (child.name != twin_child.name) return common::err(changed());
    relative.push_back(child.name);
    auto visited = visit_pair(walk, copy_dir.get(), child.stored_name, child.path, source_dir.get(),
                              twin_child.stored_name, relative, stored_relative / child.stored_name);
    relative.pop_back();
    if (!visited.ok()) return visited;
  }
  return {};
}

}  // namespace

// Compares names and kinds only and opens no file, so equal listings say nothing about content.
// Entries are appended as the walk goes, so after an error `listed` and `observed` hold the part
// visited so far.
Outcome<void> list_copy_beside_source(const fs::path& copy, const fs::path& source,
                                      const SnapshotGuard& source_guard, std::vector<ListedEntry>& listed,
                                      std::vector<EntryObservation>* observed) {
  QV_ASSERT(source_guard.filter != nullptr, "a source guard carries the vault's private-folder filter");
  PairedWalk walk;
  walk.copy.guard = &source_guard;
  walk.observed = observed;
  walk.listed = &listed;
  Components relative;
  return visit_pair(walk, AT_FDCWD, copy.string(), copy, AT_FDCWD, source.string(), relative, fs::path());
}

// Reads from the current offset of each descriptor, so both must stand at the start for whole
// files to be compared, and leaves the offsets moved. Nothing is counted here, so the copy byte
// limit does not apply.
Outcome<void> require_same_bytes(int copy_fd, int source_fd) {
  // Called once per file by helpers: uninitialised buffers, since zeroing them cost about as much
  // as the comparison.
  const auto copy_buffer = std::make_unique_for_overwrite<char[]>(copy_chunk_bytes);
  const auto source_buffer = std::make_unique_for_overwrite<char[]>(copy_chunk_bytes);
  return compare_streams(copy_fd, source_fd, std::span<char>(copy_buffer.get(), copy_chunk_bytes),
                         std::span<char>(source_buffer.get(), copy_chunk_bytes),
                         [](std::size_t) -> Outcome<void> { return {}; });
}

// Entries that appeared since are not looked up themselves; they show through the changed
// modification time of the folder that holds them. An empty list of observations matches.
bool tree_matches_observations(const fs::path& root, const std::vector<EntryObservation>& observed,
                               const MetadataView& view) {
  for (const EntryObservation& seen : observed) {
    // Appending an empty path would leave a trailing slash, with which lstat fails on a regular
    // file and follows a symbolic link.
    const fs::path path = seen.relative.empty() ? root : root / seen.relative;
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) return false;
    if (view) view(path, now);
    if (now.st_dev != seen.device || now.st_ino != seen.inode || now.st_mode != seen.mode ||
        now.st_size != seen.size || !same_time(now.st_mtim, seen.modified)) {
      return false;
    }
    // The root's change time is left out because renaming an entry can update its own change time,
    // while the entries below it keep theirs. For them a differing change time counts as a change.
    if (!seen.relative.empty() && !same_time(now.st_ctim, seen.changed)) return false;
  }
  return true;
}

namespace {

constexpr std::int64_t nanos_per_second = 1000000000;

std::int64_t nanos_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * nanos_per_second + time.tv_nsec;
}

// How far a time stamped by the kernel can trail the moment of the write: one tick of the coarse
// clock it stamps with, and for a file system that keeps whole seconds (FAT keeps even ones) two
// seconds more.
std::int64_t stamp_granularity(const EntryObservation& seen) {
  std::int64_t granularity = settling_nanos();
  // Both fractions must be zero, as on a file system that keeps whole seconds. With a 10 ms tick
  // the margin grows to 2.01 s. A finer time that happens to be zero only gets a wider margin than
  // it needs.
  if (seen.modified.tv_nsec == 0 && seen.changed.tv_nsec == 0) granularity += 2 * nanos_per_second;
  return granularity;
}

}  // namespace

// True when a write after `read_started` could still carry the times already seen, so equal times
// would not prove equal content. With a 10 ms margin, a change at 5.300 s is unsettled for a read
// started at 5.305 s and settled for one at 5.400 s. Equality counts as unsettled, and so does a
// stamp in the future.
bool observation_unsettled(const EntryObservation& seen, const struct timespec& read_started) {
  const std::int64_t last_change = std::max(nanos_of(seen.modified), nanos_of(seen.changed));
  return last_change + stamp_granularity(seen) >= nanos_of(read_started);
}

// Returns ascending indexes into `observed`, which stay meaningful only while that vector keeps
// its order.
std::vector<std::size_t> unsettled_observations(const std::vector<EntryObservation>& observed,
                                                const struct timespec& read_started) {
  std::vector<std::size_t> unsettled;
  for (std::size_t entry_idx = 0; entry_idx < observed.size(); ++entry_idx) {
    if (observation_unsettled(observed[entry_idx], read_started)) unsettled.push_back(entry_idx);
  }
  return unsettled;
}

// Asks the descriptor and not the path, so it tells whether this open file changed, not whether
// its name now leads to another one. The change time is compared here even for a root, and a
// failing fstat counts as no match.
bool open_file_still_matches(int fd, const EntryObservation& seen) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_dev == seen.device && now.st_ino == seen.inode &&
         now.st_mode == seen.mode && now.st_size == seen.size && same_time(now.st_mtim, seen.modified) &&
         same_time(now.st_ctim, seen.changed);
}

std::int64_t settling_nanos() {
  struct timespec tick {};
  // A failed query gives 0, which the minimum below raises to 10 ms. A reported 4 ms tick also
  // becomes 10 ms, while a coarser one is kept.
  const std::int64_t granularity = ::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0 ? nanos_of(tick) : 0;
  // Never finer than the 10 ms of the slowest kernel tick, should the resolution be misreported.
  return std::max<std::int64_t>(granularity, 10000000);
}

// Hashes the same sequence as `snapshot_copy_tree`, namely tag, paths, contents and totals, so
// both give the same digest for the same tree. The names of the two roots are neither hashed nor
// compared, so the copy may still lie under another name.
Outcome<CopySnapshot> snapshot_copy_beside_source(const fs::path& copy, const fs::path& source,
                                                  const SnapshotGuard& source_guard,
                                                  std::vector<EntryObservation>* observed) {
  QV_ASSERT(source_guard.filter != nullptr, "a source guard carries the vault's private-folder filter");
  PairedWalk walk;
  walk.copy.guard = &source_guard;
  walk.copy.hasher.update(snapshot_tag);
  walk.observed = observed;
  Components relative;
  auto visited = visit_pair(walk, AT_FDCWD, copy.string(), copy, AT_FDCWD, source.string(), relative, fs::path());
  if (!visited.ok()) return common::err(std::move(visited).error());
  return CopySnapshot{"snapshot:" + walk.copy.hasher.finish_hex(), walk.copy.entries, walk.copy.bytes};
}

// Counts and lengths go before the text, so different paths cannot produce the same bytes: "ab",
// "c" is hashed as 2, 2, "ab", 1, "c", and "a", "bc" as 2, 1, "a", 2, "bc". The root gives its
// kind and a count of 0.
void hash_snapshot_path(common::sha256::Hasher& hasher, char kind, const Components& components) {
  const auto kind_byte = static_cast<std::uint8_t>(kind);
  hasher.update(&kind_byte, 1);
  hash_u64(hasher, components.size());
  for (const std::string& component : components) {
    hash_u64(hasher, component.size());
    hasher.update(component);
  }
}

// Stops at the largest value instead of wrapping, so a counter once past the limit stays refused
// if it is counted again.
Outcome<void> count_copy_entry(std::uint64_t& entries) {
  if (entries != UINT64_MAX) ++entries;
  if (entries > max_copy_entries) {
    return common::err(VaultCapabilityError::invalid("Vault copy exceeds the bounded 10000-entry limit."));
  }
  return {};
}

// The subtraction tests for overflow before adding, since a wrapped sum could look small and pass
// the limit. A total equal to the limit is accepted. On overflow `bytes` is unchanged, but past
// the limit it already includes `more`.
Outcome<void> count_copy_bytes(std::uint64_t& bytes, std::uint64_t more) {
  if (more > UINT64_MAX - bytes)
    return common::err(VaultCapabilityError::invalid("Vault copy byte count overflowed."));
  bytes += more;
  if (bytes > max_copy_bytes) {
    return common::err(VaultCapabilityError::invalid("Vault copy exceeds the bounded 2 GiB byte limit."));
  }
  return {};
}

Outcome<std::vector<CopyEntry>> sorted_copy_entries_fd(int dir_fd, const fs::path& folder) {
  auto names = list_directory_fd(dir_fd);
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(
        names.error().entry_failed ? "Vault entry is unavailable." : "Vault copy subtree cannot be scanned."));
  }
  std::vector<CopyEntry> entries;
  std::set<std::string> keys;
  for (std::string& stored : names.value()) {
    // One name that cannot be claimed fails the whole folder, so no entry is silently left out of
    // a copy or a digest. The key set is new for each call, so equal names in different folders do
    // not clash.
    auto claimed = claim_portable_name(keys, stored);
    if (!claimed.ok()) return common::err(std::move(claimed).error());
    std::string nfc = std::move(claimed).value();
    // Must be built before the next statement moves `stored` away.
    fs::path path = folder / stored;
    entries.push_back({std::move(nfc), std::move(stored), std::move(path)});
  }
  // Compares bytes and not by locale, so the order, and with it the digest, is the same on every
  // machine.
  std::sort(entries.begin(), entries.end(),
            [](const CopyEntry& a, const CopyEntry& b) { return a.name < b.name; });
  return entries;
}

Outcome<std::vector<CopyEntry>> sorted_copy_entries(const fs::path& folder) {
  // O_NOFOLLOW refuses a link only as the last component of the path; links in the folders above
  // it are still followed.
  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return common::err(VaultCapabilityError::adapter("Vault copy subtree cannot be scanned."));
  return sorted_copy_entries_fd(dir.get(), folder);
}

namespace {

// Expects a fresh walk whose outputs and `read_files` the caller has set. The walk keeps a pointer
// into `guard`, which therefore has to outlive it.
Outcome<CopySnapshot> walk_copy_tree(SnapshotWalk& walk, const fs::path& root,
                                     const std::optional<SnapshotGuard>& guard) {
  QV_ASSERT(!guard || guard->filter != nullptr, "a source guard carries the vault's private-folder filter");
  walk.guard = guard ? &*guard : nullptr;
  walk.hasher.update(snapshot_tag);
  Components relative;
  auto visited = visit(walk, AT_FDCWD, root.string(), root, relative, fs::path());
  if (!visited.ok()) return common::err(std::move(visited).error());
  return CopySnapshot{"snapshot:" + walk.hasher.finish_hex(), walk.entries, walk.bytes};
}

}  // namespace

Outcome<CopySnapshot> snapshot_copy_tree(const fs::path& root, const std::optional<SnapshotGuard>& guard) {
  SnapshotWalk walk;
  return walk_copy_tree(walk, root, guard);
}

// When the walk fails, the caller gets only the error, yet `on_file` may already have been told of
// earlier files, so work begun there has to be dropped by the caller.
Outcome<CheckpointedSnapshot> snapshot_copy_tree_checkpointed(const fs::path& root,
                                                              const std::optional<SnapshotGuard>& guard,
                                                              const FileHashed& on_file) {
  CheckpointedSnapshot out;
  SnapshotWalk walk;
  walk.listed = &out.listed;
  walk.checkpoints = &out.files;
  walk.on_file = &on_file;
  auto taken = walk_copy_tree(walk, root, guard);
  if (!taken.ok()) return common::err(std::move(taken).error());
  out.snapshot = std::move(taken).value();
  return out;
}

// The digest and byte count of this walk are thrown away, since no file was read for them. The
// guard and the entry limit still apply.
Outcome<std::vector<ListedEntry>> list_copy_tree(const fs::path& root, const std::optional<SnapshotGuard>& guard) {
  SnapshotWalk walk;
  std::vector<ListedEntry> listed;
  walk.listed = &listed;
  walk.read_files = false;
  if (auto taken = walk_copy_tree(walk, root, guard); !taken.ok()) return common::err(taken.error());
  return listed;
}

// Resumes the digest where the walk stood before this file, so one file is checked without reading
// those ahead of it. The descriptor must stand at the start of the file, and `buffer` must not be
// empty, because a read of zero bytes is taken for the end of the file.
Outcome<bool> file_matches_checkpoint(int fd, const FileCheckpoint& checkpoint, std::span<char> buffer) {
  common::sha256::Hasher hasher = checkpoint.before.copy();
  std::uint64_t bytes = checkpoint.bytes_before;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return common::err(VaultCapabilityError::adapter("Vault copy source cannot be hashed."));
    }
    if (got == 0) break;
    // Past the bound the stream can no longer be the snapshot's.
    if (!count_copy_bytes(bytes, static_cast<std::uint64_t>(got)).ok()) return false;
    hasher.update(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got));
  }
  // The resumed total closes the file as in the walk. If 5 bytes came before and 3 were read, 8 is
  // hashed, and only then can the digest equal `through`.
  hash_u64(hasher, bytes);
  return hasher.finish_hex() == checkpoint.through;
}

}  // namespace vault_capabilities
