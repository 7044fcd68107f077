// The copy snapshot: a content fingerprint of a file or folder tree that a verified copy compares
// before staging, after staging and after publication.
//
// The digest covers every entry's kind, its path below the tree's root (NFC names) and every
// file's bytes, but never the root's own name or place, so a source, its hidden staging entry and
// the placed copy fingerprint alike. The same walk enforces the copy's bounds (10,000 entries,
// 2 GiB of content) and refuses links and special files; given a source guard it also refuses
// system-managed entries and entries of the other namespace. Every step goes through descriptors
// opened without following a link, so a folder swapped for a link mid-walk is refused rather
// than followed. Nothing here writes or locks.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "files/vault_paths.hpp"

namespace vault_capabilities {

inline constexpr std::uint64_t max_copy_entries = 10000;
inline constexpr std::uint64_t max_copy_bytes = 2147483648ull;  // exactly 2 GiB is allowed
inline constexpr std::size_t copy_chunk_bytes = 131072;

struct CopySnapshot {
  std::string revision;       // "snapshot:" + 64 lower-case hex digits
  std::uint64_t entries = 0;  // the root included
  std::uint64_t bytes = 0;    // file content over the whole tree

  bool operator==(const CopySnapshot&) const = default;
};

// Given for a copy source inside the vault: the root's vault-relative components and the
// namespace every entry must share.
struct SnapshotGuard {
  Components root_components;
  std::string namespace_word;
  const sanctum::SanctumPathFilter* filter = nullptr;  // must outlive the walk
};

// Fingerprint of the tree at `root`; without a guard only types, limits and collisions are checked.
Outcome<CopySnapshot> snapshot_copy_tree(const std::filesystem::path& root,
                                         const std::optional<SnapshotGuard>& guard = std::nullopt);

// One entry of a tree in walk order: its record in the snapshot and where it is.
struct ListedEntry {
  char kind = 'F';               // 'D' or 'F'
  Components components;         // NFC names below the root
  std::filesystem::path stored;  // stored names below the root; empty for the root

  bool operator==(const ListedEntry&) const = default;
};

// What a walk saw of one entry, enough to tell later whether it was replaced or changed: a write,
// a truncation, an entry added to or removed from a folder all move its times or size.
struct EntryObservation {
  std::filesystem::path relative;  // stored names below the walk's root; empty for the root
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
};

// Where a snapshot stood at one of its files: enough to check a copy of that file alone, on any
// thread, against the whole snapshot.
struct FileCheckpoint {
  common::sha256::Hasher before;   // the snapshot's digest after the file's record, before its bytes
  std::uint64_t bytes_before = 0;  // the running byte total before the file
  std::string through;             // hex digest of the snapshot's stream through this file
  // The opened file as the walk saw it before reading a byte, and the real time just before that
  // look: while the file still shows exactly this and its times are settled against that moment
  // (`observation_unsettled`), it holds the bytes the walk read.
  EntryObservation opened{};
  struct timespec looked_at {};
};

// A snapshot with its listing and a checkpoint at each file. A copy with the same listing whose
// every file matches its checkpoint feeds the very same stream, so it has the same snapshot, and
// its files can be checked in parallel where the snapshot itself is one pass.
struct CheckpointedSnapshot {
  CopySnapshot snapshot;
  std::vector<ListedEntry> listed;    // every entry in walk order, the root first
  std::vector<FileCheckpoint> files;  // one per file of `listed`, in order
};

// Told of each file as soon as the walk has checked and hashed it: its stored path below the root
// and its checkpoint (valid during the call only). Runs on the walk's thread, in walk order.
using FileHashed = std::function<void(const std::filesystem::path& stored, const FileCheckpoint& checkpoint)>;

// `snapshot_copy_tree` (the same walk, checks and revision) keeping the listing and checkpoints.
Outcome<CheckpointedSnapshot> snapshot_copy_tree_checkpointed(const std::filesystem::path& root,
                                                              const std::optional<SnapshotGuard>& guard,
                                                              const FileHashed& on_file = {});

// The entries of the tree at `root` in walk order, as a snapshot would list them and with its
// checks (the guard's too), without opening a file: what to start on before the snapshot has read
// anything.
Outcome<std::vector<ListedEntry>> list_copy_tree(const std::filesystem::path& root,
                                                 const std::optional<SnapshotGuard>& guard = std::nullopt);

// True when the open file's bytes from its offset to its end, fed to a snapshot at `checkpoint`,
// give the stream that snapshot held through that file: the file has the bytes read there.
// Reads through `buffer`. Error: the read failed.
Outcome<bool> file_matches_checkpoint(int fd, const FileCheckpoint& checkpoint, std::span<char> buffer);

// Tests only: stands in for the metadata `tree_matches_observations` reads, as a file system whose
// clock did not tick would report it.
using MetadataView = std::function<void(const std::filesystem::path& path, struct stat& metadata)>;

// True while every observed entry below `root` is still the same entry, unchanged. The root's own
// change time is not compared: renaming the root moves it, and a rename is what is being checked.
// Times only move when the file system's clock does: see `unsettled_observations`.
bool tree_matches_observations(const std::filesystem::path& root, const std::vector<EntryObservation>& observed,
                               const MetadataView& view = {});

// The indexes into `observed` of the entries whose times cannot vouch for them after a read that
// began at `read_started` (real time): their last change lies within the file system's timestamp
// granularity of it, so a write during or after that read could land in the same tick and leave
// size and times exactly as observed. Their contents must be read again.
std::vector<std::size_t> unsettled_observations(const std::vector<EntryObservation>& observed,
                                                const struct timespec& read_started);
// The same for one entry: true when its times cannot vouch for it after a read from `read_started`.
bool observation_unsettled(const EntryObservation& seen, const struct timespec& read_started);

// True while the open file `fd` is still the entry `seen` describes, with the same size and times.
bool open_file_still_matches(int fd, const EntryObservation& seen);

// The shortest wait after a change before the change's times can vouch for the entry: one tick of
// the file system's clock, never less than 10 ms.
std::int64_t settling_nanos();

// What a verified copy answers when the source or its staged copy differ at verification.
inline constexpr const char* copy_changed_during_verification =
    "Vault copy source or staged destination changed during verification.";

// The staged copy at `copy` and its source at `source` read side by side: the answer is the
// snapshot of the copy (no guard), and the walk fails with `copy_changed_during_verification`
// unless the source holds, entry for entry, the same names, kinds and bytes at this moment (its
// entries are checked against `source_guard` as a source snapshot checks them). So one digest
// proves both that the copy and that the source still equal a snapshot taken of either.
// `observed`, when given, receives every entry of the copy as the walk saw it, in walk order.
Outcome<CopySnapshot> snapshot_copy_beside_source(const std::filesystem::path& copy,
                                                  const std::filesystem::path& source,
                                                  const SnapshotGuard& source_guard,
                                                  std::vector<EntryObservation>* observed = nullptr);

// The names and kinds of the copy and of its source side by side, without reading a file:
// `listed` receives the copy's entries in walk order, and the walk fails with
// `copy_changed_during_verification` unless the source has the same names and kinds (its entries
// judged by `source_guard`); `observed` as for `snapshot_copy_beside_source`.
Outcome<void> list_copy_beside_source(const std::filesystem::path& copy, const std::filesystem::path& source,
                                      const SnapshotGuard& source_guard, std::vector<ListedEntry>& listed,
                                      std::vector<EntryObservation>* observed);

// Reads both open files to their ends: `copy_changed_during_verification` unless their bytes are
// the same.
Outcome<void> require_same_bytes(int copy_fd, int source_fd);

// Feeds one entry record header: the kind byte ('D' or 'F'), the component count and each
// length-prefixed component, all integers unsigned 64-bit little-endian.
void hash_snapshot_path(common::sha256::Hasher& hasher, char kind, const Components& components);

struct CopyEntry {
  std::string name;         // NFC; the sort key and the snapshot component
  std::string stored_name;  // as the file system stores it; what a copy recreates
  std::filesystem::path path;
};

// The folder's children sorted by the bytes of their NFC names; refuses names that are not UTF-8
// and names sharing a portable key. Every child is listed, hidden ones and links included.
Outcome<std::vector<CopyEntry>> sorted_copy_entries(const std::filesystem::path& folder);
// The same through a folder descriptor that stays open; `folder` only forms the entries' paths.
Outcome<std::vector<CopyEntry>> sorted_copy_entries_fd(int dir_fd, const std::filesystem::path& folder);

// The bounds shared by the snapshot and the staging copy, with their messages.
Outcome<void> count_copy_entry(std::uint64_t& entries);
Outcome<void> count_copy_bytes(std::uint64_t& bytes, std::uint64_t more);

}  // namespace vault_capabilities
