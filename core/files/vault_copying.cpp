// Every request rule runs before the write lock is taken and before anything is written; under
// the lock the sweep runs first, then the caller's revisions are re-verified, the source is
// fingerprinted, and only then is a receipt created. From the receipt on, each failure either
// removes the staging entry and records the abort, or (once the rename has placed the copy)
// leaves the receipt at "staging_verified" for the next sweep to record the copy as made.
//
// The staging copy and the cleanup walk through descriptors opened with O_NOFOLLOW (helpers open
// each file below its root with every link refused), so a folder swapped for a link while they
// run is refused, never followed out of the vault.
//
// What the copy guarantees after each step:
//   1. First snapshot: the source, as read, has the recorded revision, and every entry passed
//      the source rules; nothing is written yet. Where several threads will work (a folder with a
//      runtime), the same single pass also keeps the listing and, at each file, the digest's state
//      before its bytes and the digest through them (a checkpoint).
//   1a. Beside the first snapshot (a folder with helpers, where the file system gives unnamed files):
//      a listing of the source taken just before the snapshot (names and kinds only, no file
//      opened, every entry passing the source rules) hands every file to helpers at once, which
//      copy each into an unnamed file (O_TMPFILE) in the destination folder while the snapshot
//      reads and hashes the same files; once all are copied, one flush of the file system (on a
//      descriptor of its own, its answer unused) writes them back in one sweep, so the disk starts
//      early instead of trailing the one hashing thread. Once the snapshot is taken, each copy is
//      kept only while the source still shows the identity, size and times that both the helper
//      and the snapshot saw when they opened it, and then either those times lay a clock tick or
//      more before the earlier of the two opens (a change time cannot be set back, and any write
//      after that would have moved it, so both reads saw the very bytes the snapshot hashed) or
//      the copy read back matches its checkpoint. Nothing has a name yet, no receipt exists, and
//      nothing of it outlives the process, so a crash here still leaves nothing. The descriptor on
//      the destination folder that the durability step flushes through is opened before the
//      snapshot, ahead of these bytes. After the receipt, each kept unnamed file is linked into
//      the staging folders (step 2); files not kept (refused, failed, changed, past the descriptor
//      budget, or a listing that changed) are staged by name as below.
//   2. Staging: the staged files hold the bytes the kernel copied; their write-back has started,
//      nothing is known to be durable yet. Where several threads work, each staged file was read
//      back as soon as it was written and fed, alone, to the snapshot from its checkpoint: with the
//      staging's listing equal to the snapshot's, every file matching its checkpoint means the
//      staged tree feeds the very stream the first snapshot fed, so it has that revision.
//   3. Verification: the staged tree read back has the first snapshot's revision, and the source
//      now holds the same names, kinds and bytes as the staged copy (read side by side), so both
//      equal the first snapshot. Where the read is large and the flush of step 4 runs beside it,
//      it begins a clock tick after the last staged entry was named, so that step 6 finds every
//      staged entry settled.
//   4. Durability: one syncfs of the destination's file system, on a descriptor opened before the
//      first staged byte so it reports every write-back error of the copy, then a flush of every
//      staged folder: bytes and folder entries are on stable storage. Only kernels whose syncfs
//      reports those errors (Linux 5.8 on) batch; elsewhere each file and folder is flushed alone.
//      With helpers the batch flush starts on one of them as soon as staging ends and runs while
//      the copy is verified; it is awaited before step 5, so the order of what is durable before
//      publication is unchanged, and a failed flush or verification ends the copy only after it.
//   5. Receipt "staging_verified", then the rename that refuses an existing name, then the flush
//      of the destination folder: the copy is published and its name durable.
//   6. Placed check: the published entry is the very tree read back in step 3 (same entries, same
//      sizes and times), not read a third time; only entries changed within a tick of that read,
//      whose times cannot vouch for them, are read again.
#include "files/vault_copying.hpp"

#include <fcntl.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/ids.hpp"
#include "common/durable_write.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "files/copy_workers.hpp"
#include "files/record_fields.hpp"
#include "files/vault_recovery.hpp"
#include "files/vault_structure.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

using Value = common::json::Value;

constexpr std::size_t max_sweep_receipts = 1000;
constexpr std::string_view staging_prefix = ".quorvantis-copy-";
constexpr std::string_view staging_suffix = ".staging";

// The size of copy from which waiting one tick before the verification read costs less than
// reading the entries staged in its last tick once more.
constexpr std::uint64_t settle_wait_min_bytes = 16ull << 20;

constexpr const char* state_prepared = "prepared";
constexpr const char* state_staging_verified = "staging_verified";
constexpr const char* state_copied = "filesystem_copied_projections_pending";
constexpr const char* state_aborted_cleaned = "copy_aborted_staging_cleaned";
constexpr const char* state_cleanup_deferred = "staging_cleanup_deferred";
constexpr const char* state_cleaned_after_interruption = "staging_cleaned_after_interruption";
constexpr const char* state_aborted_without_destination = "copy_aborted_without_destination";

VaultCapabilityError simulated_crash() { return VaultCapabilityError::adapter("Simulated process stop."); }

// ---- Staging copy and cleanup ----

struct StagingWalk {
  std::uint64_t& entries;
  std::uint64_t& bytes;
  StagingFlush* batch = nullptr;  // null: every entry flushed as it is made
  // Set when files are copied by several threads: regular files are only listed (paths below the
  // root, in walk order) for `stage_listed_file`, whose walks add every byte to `shared_bytes`.
  std::vector<fs::path>* listed_files = nullptr;
  std::vector<ListedEntry>* listed = nullptr;  // with `listed_files`: every entry, folders too
  Components components{};                     // NFC names of the entry being listed
  std::atomic<std::uint64_t>* shared_bytes = nullptr;
  std::vector<char> buffer{};   // allocated when the kernel refuses to copy
  bool kernel_copy = true;      // cleared once the file system refuses copy_file_range
  bool start_writeback = true;  // with `batch`: false when a later flush of them all starts it
};

// Counts `more` bytes on the walk and, when several walks share one total, on that total, with
// the bounds of the whole copy.
Outcome<void> count_staged_bytes(StagingWalk& walk, std::uint64_t more) {
  if (auto counted = count_copy_bytes(walk.bytes, more); !counted.ok()) return counted;
  if (walk.shared_bytes == nullptr) return {};
  std::uint64_t total = walk.shared_bytes->fetch_add(more) + more;
  return count_copy_bytes(total, 0);
}

// Bytes moved per copy_file_range call: large enough to keep calls few, small enough that the
// byte bound is checked often.
constexpr std::size_t kernel_copy_chunk_bytes = 8 * copy_chunk_bytes;

// Copies the open source into the open target, counting bytes against the copy's bounds. The
// kernel copies page to page where the file system lets it; otherwise one buffer carries it.
Outcome<void> copy_file_content(StagingWalk& walk, int source, int target) {
  bool copied_any = false;
  while (walk.kernel_copy) {
    const ssize_t moved = ::copy_file_range(source, nullptr, target, nullptr, kernel_copy_chunk_bytes, 0);
    if (moved < 0) {
      if (errno == EINTR) continue;
      // Refused before anything moved: the plain path below takes over from the first byte.
      if (!copied_any && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        walk.kernel_copy = false;
        break;
      }
      return common::err(VaultCapabilityError::adapter("Vault copy staging file cannot be written."));
    }
    if (moved == 0) return {};
    copied_any = true;
    if (auto counted = count_staged_bytes(walk, static_cast<std::uint64_t>(moved)); !counted.ok()) return counted;
  }
  walk.buffer.resize(copy_chunk_bytes);
  for (;;) {
    const ssize_t got = ::read(source, walk.buffer.data(), walk.buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return common::err(VaultCapabilityError::adapter("Vault copy source cannot be read."));
    }
    if (got == 0) return {};
    if (auto counted = count_staged_bytes(walk, static_cast<std::uint64_t>(got)); !counted.ok()) return counted;
    if (!common::durable::write_all(target, std::string_view(walk.buffer.data(), static_cast<std::size_t>(got)))) {
      return common::err(VaultCapabilityError::adapter("Vault copy staging file cannot be written."));
    }
  }
}

constexpr int source_file_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int staging_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The source opened (without following a link) and found a regular file; the staging file is
// opened next by the caller and `finish_staged_file` does the rest.
Outcome<struct stat> check_opened_source(const common::UniqueFd& source) {
  if (!source.valid())
    return common::err(VaultCapabilityError::invalid("Vault copy source file became unavailable."));
  struct stat opened {};
  if (::fstat(source.get(), &opened) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy source cannot be inspected."));
  }
  if (!S_ISREG(opened.st_mode))
    return common::err(VaultCapabilityError::invalid("Vault copy source file became unavailable."));
  return opened;
}

// Fills the open staging file from the open source and starts (batch) or completes its flush.
Outcome<void> fill_staged_file(StagingWalk& walk, const common::UniqueFd& source, const struct stat& opened,
                               const common::UniqueFd& target) {
  if (auto copied = copy_file_content(walk, source.get(), target.get()); !copied.ok()) return copied;
  // The copy must not be readable by more people than the source; set-uid, set-gid and sticky are
  // never carried into a new file.
  if (::fchmod(target.get(), opened.st_mode & 0777) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy staging file cannot be written."));
  }
  if (walk.batch != nullptr) {
    // Only a start: the file system flush of the batch waits for these writes and reports their
    // errors. Starting them now lets the disk work while the copy is verified.
    if (walk.start_writeback) (void)::sync_file_range(target.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  } else if (!common::durable::full_flush(target.get()).ok()) {
    return common::err(VaultCapabilityError::adapter("Vault copy staging file cannot be persisted."));
  }
  return {};
}

Outcome<void> finish_staged_file(StagingWalk& walk, const common::UniqueFd& source, const struct stat& opened,
                                 common::UniqueFd& target) {
  if (!target.valid())
    return common::err(VaultCapabilityError::adapter("Vault copy staging file cannot be created."));
  if (auto filled = fill_staged_file(walk, source, opened, target); !filled.ok()) return filled;
  if (target.close_checked() != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy staging file cannot be persisted."));
  }
  return {};
}

Outcome<void> stage_file(StagingWalk& walk, int source_parent, const char* source_name, int target_parent,
                         const char* target_name) {
  common::UniqueFd source(::openat(source_parent, source_name, source_file_flags));
  auto opened = check_opened_source(source);
  if (!opened.ok()) return common::err(std::move(opened).error());
  common::UniqueFd target(::openat(target_parent, target_name, staging_file_flags, 0666));
  return finish_staged_file(walk, source, opened.value(), target);
}

// One file listed by a parallel staging walk, reached below both roots without following a link.
Outcome<void> stage_listed_file(StagingWalk& walk, int source_root, int target_root, const fs::path& relative) {
  common::UniqueFd source(open_beneath(source_root, relative, source_file_flags));
  auto opened = check_opened_source(source);
  if (!opened.ok()) return common::err(std::move(opened).error());
  common::UniqueFd target(open_beneath(target_root, relative, staging_file_flags, 0666));
  return finish_staged_file(walk, source, opened.value(), target);
}

// The open staged file read back from its start: true when its bytes are those the source
// snapshot read.
Outcome<bool> open_file_matches(int fd, const FileCheckpoint& expected) {
  if (::lseek(fd, 0, SEEK_SET) != 0)
    return common::err(VaultCapabilityError::adapter("Vault copy source cannot be hashed."));
  // Once per file on a helper: an uninitialised buffer, since zeroing it cost about as much as the
  // check.
  const auto buffer = std::make_unique_for_overwrite<char[]>(copy_chunk_bytes);
  return file_matches_checkpoint(fd, expected, std::span<char>(buffer.get(), copy_chunk_bytes));
}

// The staged file just written, read back: true when its bytes are those the source snapshot read.
Outcome<bool> staged_file_matches(int target_root, const fs::path& relative, const FileCheckpoint& expected) {
  common::UniqueFd copy(open_beneath(target_root, relative, source_file_flags));
  struct stat metadata {};
  if (!copy.valid() || ::fstat(copy.get(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) {
    return common::err(VaultCapabilityError::invalid(copy_changed_during_verification));
  }
  return open_file_matches(copy.get(), expected);
}

// True when the folder at `relative` below the root (the root itself when empty) holds exactly the
// entries named `names` (stored names, in any order).
bool folder_holds(int root_fd, const fs::path& relative, std::vector<std::string> names) {
  common::UniqueFd folder(relative.empty() ? ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                           : open_beneath(root_fd, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return false;
  auto held = list_directory_fd(folder.get());
  if (!held.ok()) return false;
  std::sort(held.value().begin(), held.value().end());
  std::sort(names.begin(), names.end());
  return held.value() == names;
}

// One listed file of the staged copy against its source, byte for byte, both reached as staging
// reached them.
Outcome<void> compare_listed_file(int copy_root, int source_root, const fs::path& relative) {
  common::UniqueFd copy(open_beneath(copy_root, relative, source_file_flags));
  common::UniqueFd source(open_beneath(source_root, relative, source_file_flags));
  struct stat copy_metadata {};
  struct stat source_metadata {};
  if (!copy.valid() || !source.valid() || ::fstat(copy.get(), &copy_metadata) != 0 ||
      ::fstat(source.get(), &source_metadata) != 0 || !S_ISREG(copy_metadata.st_mode) ||
      !S_ISREG(source_metadata.st_mode)) {
    return common::err(VaultCapabilityError::invalid(copy_changed_during_verification));
  }
  return require_same_bytes(copy.get(), source.get());
}

// `relative` is the entry's path below the staging root in stored names (empty for the root).
Outcome<void> stage_entry(StagingWalk& walk, int source_parent, const std::string& source_name,
                          const fs::path& source_path, int target_parent, const std::string& target_name,
                          const fs::path& target_path, const fs::path& relative) {
  struct stat metadata {};
  if (::fstatat(source_parent, source_name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy source cannot be inspected."));
  }
  if (!S_ISDIR(metadata.st_mode) && !S_ISREG(metadata.st_mode)) {
    return common::err(VaultCapabilityError::invalid("Vault copy source contains an unsupported entry type."));
  }
  if (auto counted = count_copy_entry(walk.entries); !counted.ok()) return counted;
  if (walk.listed != nullptr)
    walk.listed->push_back({S_ISDIR(metadata.st_mode) ? 'D' : 'F', walk.components, relative});
  if (S_ISREG(metadata.st_mode)) {
    if (walk.listed_files != nullptr) {
      walk.listed_files->push_back(relative);
      return {};
    }
    return stage_file(walk, source_parent, source_name.c_str(), target_parent, target_name.c_str());
  }

  if (::mkdirat(target_parent, target_name.c_str(), 0777) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy staging directory cannot be created."));
  }
  common::UniqueFd target(
      ::openat(target_parent, target_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target.valid())
    return common::err(VaultCapabilityError::adapter("Vault copy staging directory cannot be created."));
  common::UniqueFd source(
      ::openat(source_parent, source_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return common::err(VaultCapabilityError::adapter("Vault copy subtree cannot be scanned."));
  auto children = sorted_copy_entries_fd(source.get(), source_path);
  if (!children.ok()) return common::err(std::move(children).error());
  for (const CopyEntry& child : children.value()) {
    if (child.stored_name.empty()) {
      return common::err(VaultCapabilityError::invalid("Vault copy source entry name is unavailable."));
    }
    walk.components.push_back(child.name);
    auto staged = stage_entry(walk, source.get(), child.stored_name, child.path, target.get(), child.stored_name,
                              target_path / child.stored_name, relative / child.stored_name);
    walk.components.pop_back();
    if (!staged.ok()) return staged;
  }
  if (walk.batch != nullptr) {
    walk.batch->folders.push_back(target_path);
    return {};
  }
  if (!common::durable::full_flush(target.get()).ok()) {
    return common::err(VaultCapabilityError::adapter("Vault directory durability sync failed."));
  }
  return {};
}

// Removes everything inside the open folder, depth first, without following a link.
bool remove_folder_content(int dir_fd) {
  auto names = list_directory_fd(dir_fd);
  if (!names.ok()) return false;
  for (const std::string& name : names.value()) {
    struct stat metadata {};
    if (::fstatat(dir_fd, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (S_ISDIR(metadata.st_mode)) {
      common::UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid() || !remove_folder_content(child.get())) return false;
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return false;
    }
  }
  return true;
}

// ---- Markdown content of a folder ----

struct MarkdownScan {
  std::uint64_t counted = 0;
};

Outcome<bool> scan_for_markdown(MarkdownScan& scan, int dir_fd) {
  auto names = list_directory_fd(dir_fd);
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(
        names.error().entry_failed ? "Vault entry is unavailable." : "Vault copy subtree cannot be scanned."));
  }
  for (const std::string& name : names.value()) {
    if (!is_valid_utf8(name))
      return common::err(VaultCapabilityError::invalid("Vault entry name is not valid UTF-8."));
    if (name.front() == '.') continue;
    if (++scan.counted > max_copy_entries) {
      return common::err(VaultCapabilityError::invalid("Vault copy exceeds the bounded 10000-entry limit."));
    }
    struct stat metadata {};
    if (::fstatat(dir_fd, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return common::err(VaultCapabilityError::adapter("Vault copy source cannot be inspected."));
    }
    if (S_ISLNK(metadata.st_mode)) continue;
    if (!S_ISDIR(metadata.st_mode)) {
      if (markdown_name_key(name)) return true;
      continue;
    }
    common::UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) return common::err(VaultCapabilityError::adapter("Vault copy subtree cannot be scanned."));
    auto found = scan_for_markdown(scan, child.get());
    if (!found.ok() || found.value()) return found;
  }
  return false;
}

// ---- The copy ----

// Everything the request decides before the lock.
struct CopyPlan {
  fs::path root;
  Components source;
  Components destination_parent;
  std::string source_relative;
  std::string namespace_word;
  std::string egress_policy;
};

Outcome<CopyPlan> check_copy_request(const VaultCopyRequest& request, const std::string& vault_path,
                                     const sanctum::SanctumPathFilter& filter) {
  if (request.conflict_policy != "fail" && request.conflict_policy != "create_unique") {
    return common::err(VaultCapabilityError::invalid("Vault copy conflict_policy must be fail or create_unique."));
  }
  const std::string& expected = request.vault_context.namespace_word;
  auto paths = check_tree_operation_paths("copy", request.source_path, request.destination_parent,
                                          request.expected_source_revision, request.expected_destination_revision,
                                          expected, vault_path);
  if (!paths.ok()) return common::err(std::move(paths).error());
  const Components& src = paths.value().source;
  const Components& dst = paths.value().destination_parent;
  const std::string& source_relative = paths.value().source_relative;
  if (is_component_prefix(src, dst)) {
    return common::err(
        VaultCapabilityError::invalid("A Vault folder cannot be copied into itself or one of its descendants."));
  }
  const Components source_parent(src.begin(), src.end() - 1);
  if (source_parent == dst && request.conflict_policy != "create_unique") {
    return common::err(
        VaultCapabilityError::invalid("Copying inside the same parent requires conflict_policy=create_unique."));
  }
  if (dst.empty() && is_reserved_root_folder(src.back())) {
    return common::err(VaultCapabilityError::sovereign("Generic copy cannot claim a reserved product root."));
  }
  auto words = write_namespace(source_relative, expected, filter);
  if (!words.ok()) return common::err(std::move(words).error());
  const std::string& space = words.value().first;
  if (space == namespace_sanctum && namespace_of(source_parent, filter) != namespace_sanctum) {
    return common::err(VaultCapabilityError::sovereign("Generic copy cannot copy a designated Sanctum root."));
  }
  if (namespace_of(dst, filter) != space) {
    return common::err(VaultCapabilityError::sovereign("Generic copy cannot cross a Vault namespace boundary."));
  }
  return CopyPlan{paths.value().root, src, dst, source_relative, space, words.value().second};
}

struct Destination {
  std::string name;
  std::string disposition;  // "copied" or "copied_unique"
};

Outcome<Destination> choose_destination(const CopyPlan& plan, const fs::path& source, const fs::path& parent,
                                        std::string_view kind, std::string_view policy) {
  const std::string& name = plan.source.back();
  if (kind == "file" && markdown_name_key(name)) {
    auto chosen = select_global_markdown_name(plan.root, name, std::nullopt, policy);
    if (!chosen.ok()) return common::err(std::move(chosen).error());
    return Destination{chosen.value().resolved_name,
                       chosen.value().disposition == "available" ? "copied" : "copied_unique"};
  }
  if (kind == "folder") {
    auto markdown = subtree_contains_markdown(source);
    if (!markdown.ok()) return common::err(std::move(markdown).error());
    if (markdown.value()) {
      return common::err(
          VaultCapabilityError::invalid("A folder containing Markdown documents cannot be snapshot-copied without "
                                        "violating the Vault-global Wiki "
                                        "name invariant. Copy selected documents instead."));
    }
  }
  auto chosen = select_move_destination(parent, name, kind, policy);
  if (!chosen.ok()) return common::err(std::move(chosen).error());
  return Destination{chosen.value().name, chosen.value().disposition == "moved" ? "copied" : "copied_unique"};
}

}  // namespace

// ---- Files staged beside the source snapshot ----

namespace {

// Descriptors left for the rest of the process while a copy holds its unnamed files open.
constexpr std::size_t descriptor_reserve = 256;

// Helpers copying files beside the snapshot: they compete with its one hashing thread for the
// processor, and a few keep the disk busy.
constexpr std::size_t max_copy_helpers = 3;

// How many unnamed files one copy may hold open: what the descriptor limit leaves after those open
// now and a reserve, so a large copy never starves the process of descriptors. Files past it are
// staged by name after the receipt.
std::size_t unnamed_file_budget() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  DIR* open_now = ::opendir("/proc/self/fd");
  if (open_now == nullptr) return 0;
  std::size_t open_count = 0;
  while (::readdir(open_now) != nullptr) ++open_count;
  ::closedir(open_now);
  if (limit.rlim_cur == RLIM_INFINITY) return max_copy_entries;
  const std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t kept = open_count + descriptor_reserve;
  return cap > kept ? std::min<std::size_t>(cap - kept, max_copy_entries) : 0;
}

// What a file system or kernel answers when it cannot give an unnamed file a name (linkat with
// AT_EMPTY_PATH needs Linux 6.10 or a capability; the /proc road needs /proc).
bool naming_refused(int error) {
  return error == ENOENT || error == EPERM || error == EOPNOTSUPP || error == EINVAL;
}

// Gives the unnamed file `fd` the name `relative` below `root_fd`, its folder reached without
// following a link. Answers 0 or the errno.
int link_unnamed_file(int fd, int root_fd, const fs::path& relative) {
  common::UniqueFd folder;
  int dir_fd = root_fd;
  if (relative.has_parent_path()) {
    folder.reset(open_beneath(root_fd, relative.parent_path(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return errno;
    dir_fd = folder.get();
  }
  const std::string name = relative.filename().string();
  if (::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (!naming_refused(errno)) return errno;
  const std::string through_proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, through_proc.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

}  // namespace

UnnamedStaging::UnnamedStaging(common::Runtime& runtime, int parent_fd, common::UniqueFd source_root,
                               StagingFlush* batch, const UnnamedRefusals& refusals)
    : runtime_(runtime),
      parent_fd_(parent_fd),
      source_root_(std::move(source_root)),
      batch_(batch),
      refusals_(refusals),
      budget_(unnamed_file_budget()) {}

UnnamedStaging::~UnnamedStaging() {
  if (kick_) {
    kick_->cancel();
    {
      std::lock_guard<std::mutex> guard(kick_mutex_);
      stopping_ = true;
      kick_signal_.notify_all();
    }
    (void)kick_->finish();
  }
  if (!copies_) return;
  copies_->cancel();
  (void)copies_->finish();
}

void UnnamedStaging::begin(const std::vector<ListedEntry>& listed) {
  QV_ASSERT(!copies_, "unnamed staging begins once");
  for (const ListedEntry& entry : listed) {
    if (entry.kind != 'F') continue;
    if (pending_.size() >= budget_) break;
    pending_.push_back({entry.stored});
  }
  copies_.emplace(&runtime_, std::min(max_copy_helpers, SharedItems::helpers_for(pending_.size())),
                  pending_.size(), [this](std::size_t file_idx) {
                    copy(file_idx);
                    std::lock_guard<std::mutex> guard(kick_mutex_);
                    ++copies_done_;
                    kick_signal_.notify_all();
                    return Outcome<void>();
                  });
  if (batch_ == nullptr || pending_.empty()) return;
  // Once every file is copied, one flush of the file system writes them all back in one sweep
  // while the snapshot still reads, which the disk takes faster than a start per file as it is
  // copied. It runs on a descriptor of its own: an error it sees is still reported to the anchor
  // the durability step flushes through, since each descriptor keeps its own place in the file
  // system's error record. Only a head start: its answer is not needed.
  kick_.emplace(&runtime_, 1, 1, [this](std::size_t) {
    {
      std::unique_lock<std::mutex> guard(kick_mutex_);
      kick_signal_.wait(guard, [this] { return stopping_ || copies_done_ == pending_.size(); });
      if (stopping_) return Outcome<void>();
    }
    common::UniqueFd own(::openat(parent_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.valid()) (void)::syncfs(own.get());
    return Outcome<void>();
  });
}

void UnnamedStaging::copy(std::size_t file_idx) {
  if (files_refused_.load()) return;
  Pending& file = pending_[file_idx];
  ::clock_gettime(CLOCK_REALTIME, &file.copy_started);
  common::UniqueFd source(open_beneath(source_root_.get(), file.stored, source_file_flags));
  auto opened = check_opened_source(source);
  // Whatever goes wrong here only leaves the file to be staged by name after the receipt, where
  // the copy's own checks answer it.
  if (!opened.ok()) return;
  common::UniqueFd unnamed(refusals_.files ? -1 : ::openat(parent_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (!unnamed.valid()) {
    files_refused_ = true;
    return;
  }
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  StagingWalk walk{entries, bytes, batch_};
  walk.shared_bytes = &total_;
  walk.start_writeback = false;
  if (!fill_staged_file(walk, source, opened.value(), unnamed).ok()) return;
  const struct stat& seen = opened.value();
  file.copied_from = {file.stored,  seen.st_dev,  seen.st_ino, seen.st_mode,
                      seen.st_size, seen.st_mtim, seen.st_ctim};
  file.bytes = bytes;
  file.file = std::move(unnamed);
}

void UnnamedStaging::wait_for_copies() {
  if (copies_) (void)copies_->finish();
}

void UnnamedStaging::check(const CheckpointedSnapshot& snapshot) {
  if (!copies_ || checked_) return;
  checked_ = true;
  wait_for_copies();
  // A file's checkpoint is found by its place in the walk, so a listing that changed since the
  // helpers started checks nothing: every file is then staged by name.
  std::size_t file_idx = 0;
  bool same_listing = true;
  for (const ListedEntry& entry : snapshot.listed) {
    if (entry.kind != 'F') continue;
    if (file_idx >= pending_.size()) break;
    if (pending_[file_idx].stored != entry.stored) same_listing = false;
    ++file_idx;
  }
  if (!same_listing || snapshot.files.size() < pending_.size()) {
    for (Pending& file : pending_) file.file.reset();
    return;
  }
  SharedItems checks(&runtime_, SharedItems::helpers_for(pending_.size()), pending_.size(),
                     [&](std::size_t item_idx) {
                       keep_if_matching(item_idx, snapshot.files[item_idx]);
                       return Outcome<void>();
                     });
  (void)checks.finish();
}

void UnnamedStaging::keep_if_matching(std::size_t file_idx, const FileCheckpoint& checkpoint) {
  Pending& file = pending_[file_idx];
  if (!file.file.valid()) return;
  const EntryObservation& hashed = checkpoint.opened;
  const auto same = [](const EntryObservation& a, const EntryObservation& b) {
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
  };
  // The source must still be the entry both reads opened, unchanged: a write after either look
  // would have moved its change time, which no tool can set back.
  common::UniqueFd source(open_beneath(source_root_.get(), file.stored, source_file_flags));
  if (!source.valid() || !same(file.copied_from, hashed) || !open_file_still_matches(source.get(), hashed)) {
    file.file.reset();
    return;
  }
  // Times settled before the earlier read began vouch that nothing wrote the source while either
  // read ran, so the kernel copied the very bytes the snapshot hashed; otherwise the copy is read.
  const struct timespec& earlier =
      std::make_pair(file.copy_started.tv_sec, file.copy_started.tv_nsec) <
              std::make_pair(checkpoint.looked_at.tv_sec, checkpoint.looked_at.tv_nsec)
          ? file.copy_started
          : checkpoint.looked_at;
  if (!observation_unsettled(hashed, earlier)) return;
  auto matches = open_file_matches(file.file.get(), checkpoint);
  if (!matches.ok() || !matches.value()) file.file.reset();
}

Outcome<bool> UnnamedStaging::name(std::size_t file_idx, int target_root, const fs::path& relative,
                                   std::uint64_t& bytes) {
  if (!checked_ || file_idx >= pending_.size() || links_refused_.load()) return false;
  Pending& file = pending_[file_idx];
  if (!file.file.valid()) return false;
  const int error = refusals_.links ? EPERM : link_unnamed_file(file.file.get(), target_root, relative);
  file.file.reset();
  if (error == 0) {
    bytes = file.bytes;
    return true;
  }
  if (naming_refused(error)) {
    links_refused_ = true;
    return false;
  }
  return common::err(VaultCapabilityError::adapter("Vault copy staging file cannot be created."));
}

namespace {

// The result of the commit: the staging snapshot, or the error and whether the rename had
// already placed the copy when it came.
struct CommitFailure {
  VaultCapabilityError error;
  bool published = false;
};

struct Commit {
  const CopyPlan& plan;
  const sanctum::SanctumPathFilter& filter;
  const CopyTestHooks& hooks;
  fs::path source{};
  fs::path parent{};
  fs::path staging{};
  fs::path destination{};
  std::string destination_name{};
  std::string source_revision{};
  std::string tree_revision{};
  CopySnapshot source_snapshot{};
  // Set when a folder's files are copied and checked by helpers: the source snapshot with a
  // checkpoint per file, which each staged file is checked against on its own.
  const CheckpointedSnapshot* checkpointed = nullptr;
  fs::path receipt{};
  CopyJournalFields fields{};
  std::vector<EntryObservation> staged_entries{};  // the staging tree as its verification read it
  struct timespec verification_started {};         // real time, just before that read began
  common::Runtime* runtime = nullptr;              // helpers for a folder's files with `checkpointed`
  // The destination folder, opened before the first staged byte, so that one flush of the file
  // system on it reports every write-back error of the staging copy. `batch` is set where that
  // promise holds; without it every entry is flushed alone.
  common::UniqueFd anchor{};
  std::optional<StagingFlush> batch{};
  UnnamedStaging* unnamed = nullptr;  // files already staged beside the snapshot, to be named

  Outcome<void> write_state(const char* state, PublishOptions options = {}) {
    fields.state = state;
    if (hooks.receipt_staged) options.staged = [this, state] { hooks.receipt_staged(state); };
    auto written = update_recovery_journal(receipt, copy_journal_value(fields), options);
    if (written.ok() && hooks.receipt_written) hooks.receipt_written(state);
    return written;
  }

  common::Result<CopySnapshot, CommitFailure> run() {
    const auto fail = [](VaultCapabilityError error) {
      return common::err(CommitFailure{std::move(error), false});
    };
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    // A folder's files are copied and checked by helpers beside this thread when the source
    // snapshot kept a checkpoint per file; otherwise one walk does all.
    const bool shared = checkpointed != nullptr;
    std::vector<fs::path> files;
    StagingFlush* const flush = batch ? &*batch : nullptr;
    bool staged_as_snapshot = false;
    if (shared) {
      auto staged =
          stage_and_check_shared(source, staging, entries, bytes, flush, *runtime, *checkpointed, files, unnamed);
      if (!staged.ok()) return fail(staged.error());
      staged_as_snapshot = staged.value();
    } else if (auto staged = copy_entry_to_staging(source, staging, entries, bytes, flush); !staged.ok()) {
      return fail(staged.error());
    }
    if (hooks.crash == CopyCrash::after_staging) return fail(simulated_crash());
    if (hooks.after_staging) hooks.after_staging();
    if (entries != source_snapshot.entries || bytes != source_snapshot.bytes) {
      return fail(VaultCapabilityError::invalid("Vault copy source changed while staging."));
    }
    // The staging entry's snapshot, read beside the source: equal to the first snapshot, it shows
    // that both the copy and the source hold that content now. With helpers, each staged file was
    // read back and found to match its checkpoint in the first snapshot, in the shape that
    // snapshot listed: the staged tree's snapshot is the first one. Now this thread checks that both trees
    // still have that shape while the helpers compare each file's bytes with its source.
    common::UniqueFd copy_root;
    common::UniqueFd source_root;
    if (shared) {
      copy_root.reset(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      source_root.reset(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!copy_root.valid() || !source_root.valid()) {
        return fail(VaultCapabilityError::invalid(copy_changed_during_verification));
      }
    }
    // The injected fault hands the flush a descriptor it cannot use, so its own error path runs.
    const int flush_fd = hooks.fault == CopyFault::staging_flush ? -1 : anchor.get();
    // With helpers, the flush of the finished staging runs on one of them while the copy is
    // verified; it is awaited below, before anything can publish the copy.
    std::optional<SharedItems> flushing;
    if (batch && shared) {
      flushing.emplace(runtime, 1, 1, [&](std::size_t) { return flush_staging_batch(flush_fd, *batch); });
    }
    if (hooks.verification_clock) {
      verification_started = hooks.verification_clock();
    } else {
      // Entries staged within a tick of the verification read must be read once more after the
      // rename (`unsettled_still_match`). Where that is much to read and the flush of the staging
      // runs beside this wait anyway, waiting out one tick leaves every staged entry settled.
      if (flushing && source_snapshot.bytes >= settle_wait_min_bytes) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(settling_nanos()) + std::chrono::milliseconds(1));
      }
      ::clock_gettime(CLOCK_REALTIME, &verification_started);
    }
    SharedItems comparisons(shared ? runtime : nullptr, SharedItems::helpers_for(files.size()), files.size(),
                            [&](std::size_t file_idx) {
                              return compare_listed_file(copy_root.get(), source_root.get(), files[file_idx]);
                            });
    const SnapshotGuard guard{plan.source, plan.namespace_word, &filter};
    Outcome<CopySnapshot> staged_snapshot =
        common::err(VaultCapabilityError::invalid(copy_changed_during_verification));
    if (shared) {
      std::vector<ListedEntry> shape;
      auto shaped = list_copy_beside_source(staging, source, guard, shape, &staged_entries);
      if (!shaped.ok()) {
        staged_snapshot = common::err(shaped.error());
      } else if (staged_as_snapshot && shape == checkpointed->listed) {
        staged_snapshot = source_snapshot;
      }
    } else {
      staged_snapshot = snapshot_copy_beside_source(staging, source, guard, &staged_entries);
    }
    auto compared = comparisons.finish();
    if (!staged_snapshot.ok()) return fail(staged_snapshot.error());
    if (!compared.ok()) return fail(compared.error());
    if (staged_snapshot.value() != source_snapshot) {
      return fail(VaultCapabilityError::invalid(copy_changed_during_verification));
    }
    // Before anything can publish the copy, its bytes and folder entries are on stable storage.
    if (flushing) {
      if (auto flushed = flushing->finish(); !flushed.ok()) return fail(flushed.error());
    } else if (batch) {
      if (auto flushed = flush_staging_batch(flush_fd, *batch); !flushed.ok()) return fail(flushed.error());
    }
    struct stat metadata {};
    if (::lstat(source.c_str(), &metadata) != 0) {
      return fail(VaultCapabilityError::adapter("Vault copy source changed before commit."));
    }
    const std::string kind = S_ISDIR(metadata.st_mode) ? "folder" : "file";
    if (entry_revision(plan.source_relative, kind, metadata) != source_revision) {
      return fail(VaultCapabilityError::invalid("Vault copy source changed before commit."));
    }
    auto tree = parent_tree_revision(parent, plan.destination_parent, plan.namespace_word, filter);
    if (!tree.ok()) return fail(tree.error());
    if (tree.value() != tree_revision)
      return fail(VaultCapabilityError::invalid("Vault copy destination changed before commit."));
    auto taken = existing_portable_names(parent);
    if (!taken.ok()) return fail(taken.error());
    if (taken.value().contains(to_lower_full(destination_name))) {
      return fail(VaultCapabilityError::invalid("Vault copy destination already exists."));
    }
    PublishOptions receipt_options;
    if (hooks.fault == CopyFault::verified_receipt)
      receipt_options.inject_failure_at = common::durable::Step::publish;
    if (auto written = write_state(state_staging_verified, receipt_options); !written.ok())
      return fail(written.error());
    if (hooks.crash == CopyCrash::after_staging_verified) return fail(simulated_crash());
    if (hooks.fault == CopyFault::rename)
      return fail(VaultCapabilityError::adapter("Atomic no-overwrite Vault rename failed."));
    if (auto renamed = rename_no_replace(staging, destination); !renamed.ok()) return fail(renamed.error());
    // From here on the copy is in place: a failure must not be recorded as an abort.
    if (hooks.crash == CopyCrash::after_rename) return common::err(CommitFailure{simulated_crash(), true});
    auto flushed =
        hooks.fault == CopyFault::destination_flush
            ? Outcome<void>(common::err(VaultCapabilityError::adapter("Vault directory durability sync failed.")))
            : sync_directory(parent);
    if (!flushed.ok()) return common::err(CommitFailure{flushed.error(), true});
    return std::move(staged_snapshot).value();
  }

  // After a failed commit that did not place the copy.
  VaultCapabilityError abort(VaultCapabilityError error) {
    auto removed =
        hooks.fail_staging_removal
            ? Outcome<void>(common::err(VaultCapabilityError::adapter("Vault copy staging cleanup failed.")))
            : remove_copy_staging(staging);
    if (!removed.ok()) {
      (void)write_state(state_cleanup_deferred);
      return VaultCapabilityError::adapter("Vault copy failed and hidden staging cleanup was deferred.");
    }
    if (write_state(state_aborted_cleaned).ok()) retire_recovery_journal(plan.root, receipt);
    return error;
  }

  // True when the placed entries whose times cannot vouch for them still hold what was verified:
  // each such file its bytes, each such folder its names. With a checkpoint per file only those
  // are read (by helpers); otherwise the placed tree is fingerprinted whole.
  Outcome<bool> unsettled_still_match() {
    const std::vector<std::size_t> unsettled = unsettled_observations(staged_entries, verification_started);
    if (unsettled.empty()) return true;
    if (checkpointed == nullptr || checkpointed->listed.size() != staged_entries.size()) {
      auto placed = snapshot_copy_tree(destination);
      if (!placed.ok()) return common::err(std::move(placed).error());
      return placed.value() == source_snapshot;
    }
    // The verification listed the staging tree in the snapshot's walk order, so the n-th file
    // observed is the n-th checkpoint, and a folder's children follow it.
    std::vector<std::size_t> file_of(staged_entries.size(), 0);
    std::map<fs::path, std::vector<std::string>> children;
    for (std::size_t entry_idx = 0, files_seen = 0; entry_idx < staged_entries.size(); ++entry_idx) {
      if (checkpointed->listed[entry_idx].kind == 'F') file_of[entry_idx] = files_seen++;
      const fs::path& relative = staged_entries[entry_idx].relative;
      if (!relative.empty()) children[relative.parent_path()].push_back(relative.filename().string());
    }
    common::UniqueFd placed_root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!placed_root.valid()) return false;
    std::atomic<bool> same{true};
    SharedItems rereads(runtime, SharedItems::helpers_for(unsettled.size()), unsettled.size(),
                        [&](std::size_t item_idx) -> Outcome<void> {
                          if (!placed_entry_holds(placed_root.get(), unsettled[item_idx], file_of, children))
                            same = false;
                          return {};
                        });
    if (auto finished = rereads.finish(); !finished.ok()) return common::err(std::move(finished).error());
    return same.load();
  }

  // One observed entry of the placed tree read again: a file must hold its checkpoint's bytes, a
  // folder exactly the children observed in it. Anything unreadable counts as changed.
  bool placed_entry_holds(int placed_root, std::size_t entry_idx, const std::vector<std::size_t>& file_of,
                          const std::map<fs::path, std::vector<std::string>>& children) const {
    const fs::path& relative = staged_entries[entry_idx].relative;
    if (checkpointed->listed[entry_idx].kind == 'D') {
      const auto listed = children.find(relative);
      return folder_holds(placed_root, relative,
                          listed == children.end() ? std::vector<std::string>{} : listed->second);
    }
    auto matches = staged_file_matches(placed_root, relative, checkpointed->files[file_of[entry_idx]]);
    return matches.ok() && matches.value();
  }

  Outcome<std::string> verify_placed(std::string_view kind, const CopySnapshot& staged) {
    struct stat metadata {};
    if (::lstat(destination.c_str(), &metadata) != 0) {
      return common::err(VaultCapabilityError::adapter("Copied Vault entry cannot be inspected."));
    }
    const bool same_kind = kind == "folder" ? S_ISDIR(metadata.st_mode) : S_ISREG(metadata.st_mode);
    if (!same_kind) {
      return common::err(VaultCapabilityError::sovereign("Copied Vault entry changed kind or became untrusted."));
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(destination, ec);
    if (ec) return common::err(VaultCapabilityError::adapter("Copied Vault entry cannot be resolved."));
    if (!is_inside_root(plan.root, canonical) || canonical.parent_path() != parent) {
      return common::err(
          VaultCapabilityError::sovereign("Copied Vault entry escaped its authorized destination parent."));
    }
    // The bytes were read back and compared before the rename; what is left to show is that the
    // rename placed exactly that tree and nothing in it changed since: the same entries, each with
    // the size and times it had when it was read. Entries last changed within a tick of that read
    // could have changed again unseen, so those are read once more.
    const auto mismatch = [] {
      return common::err(
          VaultCapabilityError::adapter("Committed Vault copy does not match the verified source snapshot."));
    };
    if (staged != source_snapshot ||
        !tree_matches_observations(destination, staged_entries, hooks.placed_metadata)) {
      return mismatch();
    }
    auto unsettled = unsettled_still_match();
    if (!unsettled.ok()) return common::err(std::move(unsettled).error());
    if (!unsettled.value()) return mismatch();
    Components destination_components = plan.destination_parent;
    destination_components.push_back(destination_name);
    return entry_revision(relative_string(destination_components), kind, metadata);
  }
};

}  // namespace

common::Result<VaultCopyRequest, std::string> decode_copy_request(const Json& value) {
  VaultCopyRequest request;
  const std::vector<RecordField> fields = {
      required_text_field("source_path", request.source_path),
      required_text_field("destination_parent", request.destination_parent),
      required_text_field("expected_source_revision", request.expected_source_revision),
      required_text_field("expected_destination_revision", request.expected_destination_revision),
      required_text_field("conflict_policy", request.conflict_policy),
      write_context_field(request.vault_context),
  };
  auto read = read_record(value, fields);
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_copy_response(const VaultCopyResponse& response) {
  Value reconciliation = Value::object();
  reconciliation["file_manifest"] = response.reconciliation.file_manifest;
  reconciliation["full_text_index"] = response.reconciliation.full_text_index;
  reconciliation["vector_index"] = response.reconciliation.vector_index;
  reconciliation["crystal_index"] = response.reconciliation.crystal_index;
  reconciliation["recovery_ref"] = or_null(response.reconciliation.recovery_ref);
  Value out = Value::object();
  out["source_path"] = response.source_path;
  out["destination_path"] = response.destination_path;
  out["kind"] = response.kind;
  out["disposition"] = response.disposition;
  out["source_revision"] = response.source_revision;
  out["destination_revision"] = response.destination_revision;
  out["source_snapshot_revision"] = response.source_snapshot_revision;
  out["destination_snapshot_revision"] = response.destination_snapshot_revision;
  out["entries_copied"] = response.entries_copied;
  out["bytes_copied"] = response.bytes_copied;
  out["content_rewritten"] = response.content_rewritten;
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  out["copied_at"] = response.copied_at;
  out["reconciliation"] = std::move(reconciliation);
  return out;
}

Outcome<void> copy_entry_to_staging(const fs::path& source, const fs::path& target, std::uint64_t& entries,
                                    std::uint64_t& bytes, StagingFlush* batch) {
  StagingWalk walk{entries, bytes, batch};
  return stage_entry(walk, AT_FDCWD, source.string(), source, AT_FDCWD, target.string(), target, fs::path());
}

namespace {

// A step through `count` items that visits each once and keeps helpers claiming in turn far apart
// in walk order: files next to each other share a folder, and links into one folder queue on its
// lock. 1 when there is nothing to spread.
std::size_t spreading_stride(std::size_t count, std::size_t helpers) {
  if (helpers < 2 || count < 2 * helpers) return 1;
  std::size_t stride = count / helpers + 1;
  while (std::gcd(stride, count) != 1) ++stride;
  return stride;
}

}  // namespace

Outcome<bool> stage_and_check_shared(const fs::path& source, const fs::path& target, std::uint64_t& entries,
                                     std::uint64_t& bytes, StagingFlush* batch, common::Runtime& runtime,
                                     const CheckpointedSnapshot& expected, std::vector<fs::path>& files,
                                     UnnamedStaging* unnamed) {
  std::uint64_t listing_bytes = 0;
  std::vector<ListedEntry> listed;
  StagingWalk walk{entries, listing_bytes, batch};
  walk.listed_files = &files;
  walk.listed = &listed;
  if (auto made =
          stage_entry(walk, AT_FDCWD, source.string(), source, AT_FDCWD, target.string(), target, fs::path());
      !made.ok()) {
    return common::err(made.error());
  }
  common::UniqueFd source_root(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source_root.valid())
    return common::err(VaultCapabilityError::adapter("Vault copy subtree cannot be scanned."));
  common::UniqueFd target_root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target_root.valid()) {
    return common::err(VaultCapabilityError::adapter("Vault copy staging directory cannot be created."));
  }
  // A file's checkpoint is found by its place in the listing, so a different listing checks nothing;
  // the copy is still made, for the caller's count check to name what changed.
  const bool same_listing = listed == expected.listed;
  std::atomic<bool> all_match{same_listing};
  std::atomic<std::uint64_t> total{0};
  const std::size_t helpers = SharedItems::helpers_for(files.size());
  const std::size_t stride = spreading_stride(files.size(), helpers);
  SharedItems copies(&runtime, helpers, files.size(), [&](std::size_t item_idx) {
    const std::size_t file_idx = (item_idx * stride) % files.size();
    std::uint64_t file_entries = 0;
    std::uint64_t file_bytes = 0;
    StagingWalk file_walk{file_entries, file_bytes, batch};
    file_walk.shared_bytes = &total;
    // A file staged unnamed beside the snapshot was checked against its checkpoint already; a
    // different listing gives its number another file, so then every file is staged by name.
    if (unnamed != nullptr && same_listing) {
      std::uint64_t named_bytes = 0;
      auto named = unnamed->name(file_idx, target_root.get(), files[file_idx], named_bytes);
      if (!named.ok()) return Outcome<void>(common::err(named.error()));
      if (named.value()) return count_staged_bytes(file_walk, named_bytes);
    }
    if (auto staged = stage_listed_file(file_walk, source_root.get(), target_root.get(), files[file_idx]);
        !staged.ok()) {
      return staged;
    }
    if (!same_listing) return Outcome<void>();
    auto matches = staged_file_matches(target_root.get(), files[file_idx], expected.files[file_idx]);
    if (!matches.ok()) return Outcome<void>(common::err(matches.error()));
    if (!matches.value()) all_match = false;
    return Outcome<void>();
  });
  auto copied = copies.finish();
  bytes = total.load();
  if (!copied.ok()) return common::err(copied.error());
  return all_match.load();
}

bool file_system_flush_reports_errors() {
  struct utsname system {};
  if (::uname(&system) != 0) return false;
  int major = 0;
  int minor = 0;
  if (std::sscanf(system.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

Outcome<void> flush_staging_batch(int anchor_fd, const StagingFlush& batch) {
  if (::syncfs(anchor_fd) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy staging file cannot be persisted."));
  }
  for (const fs::path& folder : batch.folders) {
    if (auto synced = sync_directory(folder); !synced.ok()) return synced;
  }
  return {};
}

Outcome<void> remove_copy_staging(const fs::path& path) {
  struct stat metadata {};
  if (::lstat(path.c_str(), &metadata) != 0) {
    if (errno == ENOENT) return {};
    return common::err(VaultCapabilityError::adapter("Vault copy staging cannot be inspected for cleanup."));
  }
  bool removed = false;
  if (S_ISDIR(metadata.st_mode)) {
    common::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    removed = dir.valid() && remove_folder_content(dir.get()) && ::rmdir(path.c_str()) == 0;
  } else {
    removed = ::unlink(path.c_str()) == 0;
  }
  if (!removed) return common::err(VaultCapabilityError::adapter("Vault copy staging cleanup failed."));
  return sync_directory(path.parent_path());
}

Outcome<bool> subtree_contains_markdown(const fs::path& folder) {
  struct stat metadata {};
  if (::lstat(folder.c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy source cannot be inspected."));
  }
  if (!S_ISDIR(metadata.st_mode)) return false;
  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return common::err(VaultCapabilityError::adapter("Vault copy subtree cannot be scanned."));
  MarkdownScan scan;
  return scan_for_markdown(scan, dir.get());
}

bool is_trusted_staging_name(std::string_view name) {
  return name.size() >= 17 && name.starts_with(staging_prefix) && name.ends_with(staging_suffix) &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Outcome<void> recover_interrupted_copy_staging(const fs::path& root, const sanctum::SanctumPathFilter& filter,
                                               std::int64_t min_age_seconds) {
  auto folder = recovery_directory(root, ReceiptKind::copy);
  if (!folder.ok()) return common::err(std::move(folder).error());
  common::UniqueFd dir(::open(folder.value().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid())
    return common::err(VaultCapabilityError::adapter("Vault copy recovery directory cannot be read."));
  auto names = list_directory_fd(dir.get());
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(names.error().entry_failed
                                                         ? "Vault copy recovery entry is unavailable."
                                                         : "Vault copy recovery directory cannot be read."));
  }
  std::size_t counted = 0;
  for (const std::string& name : names.value()) {
    if (fs::path(name).extension() != ".json") continue;
    // Counted over what the folder held when the sweep began; subfolders are never counted.
    if (++counted > max_sweep_receipts) {
      return common::err(VaultCapabilityError::adapter("Vault copy recovery backlog exceeds the bounded limit."));
    }
    const fs::path receipt = folder.value() / name;
    if (min_age_seconds > 0) {
      struct stat metadata {};
      const std::time_t now = std::time(nullptr);
      if (::fstatat(dir.get(), name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 ||
          metadata.st_mtim.tv_sec > now || now - metadata.st_mtim.tv_sec < min_age_seconds) {
        continue;
      }
    }
    const auto set_aside = [&](std::string_view reason) { set_aside_damaged_journal(root, receipt, reason); };

    auto read = read_recovery_journal(receipt);
    if (!read.ok()) {
      set_aside(std::string(read.error().invalid ? "Vault copy recovery receipt is invalid."
                                                 : "Vault copy recovery receipt cannot be read.") +
                " " + read.error().reason);
      continue;
    }
    Value value = std::move(read).value();
    if (value.is_object() && common::json::first_repeated_key(value)) {
      set_aside("Vault copy recovery receipt is invalid. A key is repeated.");
      continue;
    }
    const Value* state = common::json::find_last(value, "state");
    if (state == nullptr || !state->is_string()) continue;
    const std::string& word = state->get_ref<const std::string&>();
    if (word == state_copied || word == state_aborted_cleaned || word == state_cleaned_after_interruption ||
        word == state_aborted_without_destination) {
      retire_recovery_journal(root, receipt);
      continue;
    }
    if (word != state_prepared && word != state_staging_verified && word != state_cleanup_deferred) continue;

    const Value* parent_text = common::json::find_last(value, "destination_parent");
    if (parent_text == nullptr || !parent_text->is_string()) {
      set_aside("Vault copy recovery parent is missing.");
      continue;
    }
    const Value* staging_text = common::json::find_last(value, "staging_name");
    if (staging_text == nullptr || !staging_text->is_string()) {
      set_aside("Vault copy recovery staging name is missing.");
      continue;
    }
    const std::string& staging_name = staging_text->get_ref<const std::string&>();
    if (!is_trusted_staging_name(staging_name)) {
      set_aside("Vault copy recovery staging name is untrusted.");
      continue;
    }
    auto components = normalize_relative(parent_text->get_ref<const std::string&>(), true);
    if (!components.ok()) {
      set_aside(components.error().message);
      continue;
    }
    // A receipt is ordinary vault data: it never gets to direct a removal into hidden, managed or
    // private folders, whatever it claims.
    const std::string parent_relative = relative_string(components.value());
    if (is_hidden(components.value()) || (!components.value().empty() && is_managed(parent_relative)) ||
        namespace_of(components.value(), filter) != namespace_master) {
      set_aside("Vault copy recovery parent is outside the shared visible Vault.");
      continue;
    }
    auto parent = resolve_existing(root, components.value());
    if (!parent.ok()) {
      set_aside(parent.error().message);
      continue;
    }
    struct stat parent_metadata {};
    if (::lstat(parent.value().c_str(), &parent_metadata) != 0 || !S_ISDIR(parent_metadata.st_mode)) {
      set_aside("Vault copy recovery parent is not a folder.");
      continue;
    }
    std::optional<fs::path> destination;
    if (const Value* path = common::json::find_last(value, "destination_path");
        path != nullptr && path->is_string()) {
      if (normalize_relative(path->get_ref<const std::string&>(), false).ok()) {
        destination = root / path->get_ref<const std::string&>();
      }
    }

    const fs::path staging = parent.value() / staging_name;
    const char* next = state_aborted_without_destination;
    struct stat staging_metadata {};
    std::error_code ec;
    if (::lstat(staging.c_str(), &staging_metadata) == 0 || errno != ENOENT) {
      if (auto removed = remove_copy_staging(staging); !removed.ok()) return removed;
      next = state_cleaned_after_interruption;
    } else if (destination && fs::exists(*destination, ec)) {
      next = state_copied;
    }
    value["state"] = next;
    value["updated_at"] = common::time::rfc3339_utc_now();
    if (auto updated = update_recovery_journal(receipt, value); !updated.ok()) return updated;
    retire_recovery_journal(root, receipt);
  }
  return {};
}

Outcome<VaultCopyResponse> copy_vault_entry(const VaultCopyRequest& request, const std::string& vault_path,
                                            const sanctum::SanctumPathFilter& filter, const CopyTestHooks& hooks,
                                            common::Runtime* runtime) {
  auto checked = check_copy_request(request, vault_path, filter);
  if (!checked.ok()) return common::err(std::move(checked).error());
  const CopyPlan& plan = checked.value();

  auto guard = ai_vault_write_lock().lock();
  if (!guard.ok()) return common::err(VaultCapabilityError::adapter("Vault write lock is unavailable."));
  if (auto swept = recover_interrupted_copy_staging(plan.root, filter); !swept.ok())
    return common::err(swept.error());
  settle_interrupted_operations(plan.root, filter, SettleScope::path_mutations);

  auto source = resolve_existing(plan.root, plan.source);
  if (!source.ok()) return common::err(std::move(source).error());
  auto parent = resolve_existing(plan.root, plan.destination_parent);
  if (!parent.ok()) return common::err(std::move(parent).error());
  struct stat parent_metadata {};
  if (::lstat(parent.value().c_str(), &parent_metadata) != 0 || !S_ISDIR(parent_metadata.st_mode)) {
    return common::err(
        VaultCapabilityError::invalid("Vault copy destination parent must be an existing directory."));
  }
  remove_stale_temporaries(parent.value());
  struct stat metadata {};
  if (::lstat(source.value().c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault copy source cannot be inspected."));
  }
  const char* const source_kind = entry_kind(metadata);
  if (source_kind == nullptr) {
    return common::err(VaultCapabilityError::invalid("Vault copy source must be a regular file or directory."));
  }
  const std::string kind = source_kind;
  const std::string source_revision = entry_revision(plan.source_relative, kind, metadata);
  if (source_revision != request.expected_source_revision) {
    return common::err(
        VaultCapabilityError::invalid("Vault copy source does not match expected_source_revision."));
  }
  auto tree = parent_tree_revision(parent.value(), plan.destination_parent, plan.namespace_word, filter);
  if (!tree.ok()) return common::err(std::move(tree).error());
  if (tree.value() != request.expected_destination_revision) {
    return common::err(
        VaultCapabilityError::invalid("Vault copy destination does not match expected_destination_revision."));
  }
  Commit commit{.plan = plan, .filter = filter, .hooks = hooks};
  commit.anchor.reset(::open(parent.value().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (commit.anchor.valid() && file_system_flush_reports_errors()) commit.batch.emplace();
  // A folder's files are read, copied and checked by helpers beside this thread where the kernel
  // can reach a file below a folder without following links; otherwise one walk does all. The
  // helpers start copying the files into unnamed files, which only get names once the receipt
  // exists, as soon as a listing of the source shows them, while the snapshot reads them too.
  const SnapshotGuard source_guard{plan.source, plan.namespace_word, &filter};
  std::optional<CheckpointedSnapshot> checkpointed;
  std::optional<UnnamedStaging> unnamed;
  Outcome<CopySnapshot> snapshot =
      common::err(VaultCapabilityError::adapter("Vault copy source cannot be hashed."));
  if (runtime != nullptr && kind == "folder" && can_open_beneath()) {
    common::UniqueFd source_root(::open(source.value().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (commit.anchor.valid() && source_root.valid()) {
      // Only a tree that passes the source rules is copied, even unnamed; a listing that fails here
      // starts nothing, and the snapshot answers what is wrong.
      if (auto listed = list_copy_tree(source.value(), source_guard); listed.ok()) {
        unnamed.emplace(*runtime, commit.anchor.get(), std::move(source_root),
                        commit.batch ? &*commit.batch : nullptr, hooks.unnamed_refusals);
        unnamed->begin(listed.value());
        if (hooks.after_unnamed_copies) {
          unnamed->wait_for_copies();
          hooks.after_unnamed_copies();
        }
      }
    }
    FileHashed on_file;
    if (hooks.after_file_hashed) {
      on_file = [&](const fs::path& stored, const FileCheckpoint&) { hooks.after_file_hashed(stored); };
    }
    auto taken = snapshot_copy_tree_checkpointed(source.value(), source_guard, on_file);
    if (!taken.ok()) return common::err(std::move(taken).error());
    checkpointed = std::move(taken).value();
    snapshot = checkpointed->snapshot;
  } else {
    snapshot = snapshot_copy_tree(source.value(), source_guard);
  }
  if (!snapshot.ok()) return common::err(std::move(snapshot).error());
  auto chosen = choose_destination(plan, source.value(), parent.value(), kind, request.conflict_policy);
  if (!chosen.ok()) return common::err(std::move(chosen).error());
  if (unnamed) {
    unnamed->check(*checkpointed);
    commit.unnamed = &*unnamed;
  }
  if (hooks.before_receipt) hooks.before_receipt();

  const std::string operation_id = common::ids::uuid_v4();
  Components destination_components = plan.destination_parent;
  destination_components.push_back(chosen.value().name);
  commit.runtime = runtime;
  commit.checkpointed = checkpointed ? &*checkpointed : nullptr;
  commit.source = source.value();
  commit.parent = parent.value();
  commit.destination_name = chosen.value().name;
  commit.destination = parent.value() / chosen.value().name;
  commit.source_revision = source_revision;
  commit.tree_revision = tree.value();
  commit.source_snapshot = snapshot.value();
  commit.fields = {.recovery_ref = "copy:" + operation_id,
                   .state = state_prepared,
                   .source_path = plan.source_relative,
                   .destination_path = relative_string(destination_components),
                   .destination_parent = relative_string(plan.destination_parent),
                   .staging_name = std::string(staging_prefix) + operation_id + std::string(staging_suffix),
                   .disposition = chosen.value().disposition,
                   .expected_source_revision = source_revision,
                   .expected_destination_revision = tree.value(),
                   .source_snapshot_revision = snapshot.value().revision,
                   .namespace_word = plan.namespace_word};
  commit.staging = parent.value() / commit.fields.staging_name;
  auto receipt =
      create_recovery_journal(plan.root, ReceiptKind::copy, operation_id, copy_journal_value(commit.fields));
  if (!receipt.ok()) return common::err(std::move(receipt).error());
  commit.receipt = receipt.value();
  if (hooks.receipt_written) hooks.receipt_written(state_prepared);
  if (hooks.crash == CopyCrash::after_prepared) return common::err(simulated_crash());
  if (hooks.after_snapshot) hooks.after_snapshot();

  auto committed = commit.run();
  if (!committed.ok()) {
    if (committed.error().published || committed.error().error == simulated_crash()) {
      return common::err(committed.error().error);
    }
    return common::err(commit.abort(committed.error().error));
  }
  if (hooks.after_publish) hooks.after_publish();
  auto destination_revision = commit.verify_placed(kind, committed.value());
  if (!destination_revision.ok()) return common::err(std::move(destination_revision).error());
  if (commit.write_state(state_copied).ok()) retire_recovery_journal(plan.root, commit.receipt);

  VaultCopyResponse response;
  response.source_path = plan.source_relative;
  response.destination_path = commit.fields.destination_path;
  response.kind = kind;
  response.disposition = chosen.value().disposition;
  response.source_revision = source_revision;
  response.destination_revision = destination_revision.value();
  response.source_snapshot_revision = snapshot.value().revision;
  response.destination_snapshot_revision = committed.value().revision;
  response.entries_copied = snapshot.value().entries;
  response.bytes_copied = snapshot.value().bytes;
  response.namespace_word = plan.namespace_word;
  response.egress_policy = plan.egress_policy;
  response.copied_at = common::time::rfc3339_utc_now();
  response.reconciliation.recovery_ref = commit.fields.recovery_ref;
  return response;
}

}  // namespace vault_capabilities
