// Durable publication of vault files and the process-wide write lock.
//
// Kept apart because every mutating operation publishes the same way and the crash guarantee
// lives here alone: bytes are staged in a hidden ".{name}.quorvantis-{uuid}.tmp" beside the
// target, fully flushed, then published by a hard link that never overwrites (create) or by a
// rename over a target whose revision is compared once more right before the rename, after the
// staging file is complete (replace), and the folder is flushed. The revision of what was
// published is remembered with the file's identity, so the next edit of an untouched file knows
// it from a stat instead of reading the file again. No staging file outlives an
// ordinary failure; a killed process leaves the old or the new file, never a mixture. The OS
// error detail never reaches a message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <optional>

#include "common/ids.hpp"
#include "common/unique_fd.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

using common::durable::Step;

VaultCapabilityError publication_error(Step step, bool replacing) {
  switch (step) {
    case Step::create_temp: return VaultCapabilityError::adapter("Vault temporary file cannot be created.");
    case Step::write: return VaultCapabilityError::adapter("Vault temporary write failed.");
    case Step::flush_file: return VaultCapabilityError::adapter("Vault temporary durability sync failed.");
    case Step::publish:
      return replacing ? VaultCapabilityError::adapter("Atomic Vault replace failed.")
                       : VaultCapabilityError::invalid("Vault target already exists or cannot be created.");
    case Step::flush_folder: break;
  }
  return VaultCapabilityError::adapter("Vault directory durability sync failed.");
}

Outcome<common::durable::WriteOptions> staging_options(const fs::path& target, const PublishOptions& options) {
  const std::string name = target.filename().string();
  if (name.empty() || !is_valid_utf8(name)) {
    return common::err(VaultCapabilityError::invalid("Vault target name is invalid."));
  }
  common::durable::WriteOptions write;
  write.fixed_temp_name = "." + name + ".quorvantis-" + common::ids::uuid_v4() + ".tmp";
  write.inject_failure_at = options.inject_failure_at;
  return write;
}

// Identities of files whose revisions are known, in the order they were remembered; the oldest is
// dropped past the bound. A few dozen notes are edited in a session; each entry holds a digest
// state of a few hundred bytes, never the file.
constexpr std::size_t known_revision_bound = 64;

struct KnownRevision {
  FileIdentity identity;
  ContentDigest digest;
};

std::deque<KnownRevision>& known_revisions() {
  // Function-local so it is created on first use, not by a static constructor.
  static std::deque<KnownRevision> entries;
  return entries;
}

// The part of a staged file's stat that publication leaves alone: the rename or link moves the
// change time, never the bytes, size or modification time.
bool same_staged_file(const struct stat& staged, const std::optional<FileIdentity>& published) {
  return published && published->device == staged.st_dev && published->inode == staged.st_ino &&
         published->size == staged.st_size && published->modified.tv_sec == staged.st_mtim.tv_sec &&
         published->modified.tv_nsec == staged.st_mtim.tv_nsec;
}

// Looks at the staged file once it is complete, so that what is remembered afterwards is the
// file this write published and not one another program put there meanwhile.
void note_staged(const common::durable::StagedFile& staged, std::optional<struct stat>& seen) {
  struct stat metadata {};
  if (::fstatat(staged.folder_fd, std::string(staged.temp_name).c_str(), &metadata, AT_SYMLINK_NOFOLLOW) == 0)
    seen = metadata;
}

void remember_published(const fs::path& target, const std::optional<struct stat>& staged,
                        const PublishOptions& options) {
  if (options.digest == nullptr || !staged) return;
  const auto published = file_identity(target);
  if (same_staged_file(*staged, published)) remember_revision_while_locked(*published, *options.digest);
}

constexpr std::string_view publication_marker = ".quorvantis-";
constexpr std::string_view receipt_temp_prefix = ".recovery-journal-";
constexpr std::string_view temp_suffix = ".tmp";
constexpr std::size_t uuid_chars = 36;

}  // namespace

bool is_own_temporary_name(std::string_view name) {
  if (!name.ends_with(temp_suffix)) return false;
  name.remove_suffix(temp_suffix.size());
  if (name.size() < uuid_chars || !common::durable::is_temporary_uuid(name.substr(name.size() - uuid_chars)))
    return false;
  name.remove_suffix(uuid_chars);
  if (name == receipt_temp_prefix) return true;
  // ".<name>.quorvantis-": a hidden name with at least one character of the published file's name.
  return name.size() > 1 + publication_marker.size() && name.front() == '.' && name.ends_with(publication_marker);
}

void remove_stale_temporaries(const fs::path& folder) {
  (void)common::durable::remove_stale_temporaries(folder, &is_own_temporary_name);
}

common::PoisonMutex& ai_vault_write_lock() {
  // Function-local so it is created on first use, not by a static constructor.
  static common::PoisonMutex lock;
  return lock;
}

Outcome<void> publish_create(const fs::path& target, std::string_view bytes, const PublishOptions& options) {
  auto write = staging_options(target, options);
  if (!write.ok()) return common::err(std::move(write).error());
  write.value().publish = common::durable::Publish::create_only;
  // A hard link never replaces a name that appeared after the caller's check.
  write.value().create_only_via = common::durable::CreateOnlyVia::hard_link;
  std::optional<struct stat> staged_stat;
  if (options.staged || options.digest != nullptr) {
    write.value().before_publish = [&](const common::durable::StagedFile& staged) -> common::Result<void, int> {
      if (options.staged) options.staged();
      if (options.digest != nullptr) note_staged(staged, staged_stat);
      return {};
    };
  }
  auto written = common::durable::write_file(target, bytes, write.value());
  if (!written.ok()) return common::err(publication_error(written.error().step, false));
  remember_published(target, staged_stat, options);
  return {};
}

Outcome<void> publish_replace(const fs::path& target, std::string_view bytes, std::string_view expected_revision,
                              const PublishOptions& options) {
  auto write = staging_options(target, options);
  if (!write.ok()) return common::err(std::move(write).error());
  struct stat metadata {};
  if (::stat(target.c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault target metadata changed."));
  }
  const mode_t mode = metadata.st_mode & 07777;
  write.value().mode = mode;
  write.value().publish = common::durable::Publish::replace;
  // The permission bits and the revision are settled on the finished staging file, immediately
  // before the rename: another program that changes the target while the bytes are written and
  // flushed is still caught, and only this one look stands between the comparison and the swap
  // (a stat when the target is the file last published or read here, else a hash).
  std::optional<VaultCapabilityError> refusal;
  std::optional<struct stat> staged_stat;
  write.value().before_publish = [&](const common::durable::StagedFile& staged) -> common::Result<void, int> {
    if (options.staged) options.staged();
    // Exact bits, set-user-ID and sticky included, which the umask may have narrowed at creation;
    // set after the bytes because a write clears set-user-ID and set-group-ID.
    if (::fchmodat(staged.folder_fd, std::string(staged.temp_name).c_str(), mode, 0) != 0) {
      const int failed = errno;
      refusal = VaultCapabilityError::adapter("Vault target permissions cannot be preserved.");
      return common::err(failed);
    }
    auto current = current_revision_while_locked(target);
    if (!current.ok()) {
      refusal = std::move(current).error();
      return common::err(ENOENT);
    }
    if (current.value() != expected_revision) {
      const bool unchanged = options.first_seen && file_identity(target) == options.first_seen;
      refusal = VaultCapabilityError::invalid(
          std::string(unchanged ? options.mismatch_message : revision_changed_before_commit));
      return common::err(ESTALE);
    }
    if (options.digest != nullptr) note_staged(staged, staged_stat);
    return {};
  };
  auto written = common::durable::write_file(target, bytes, write.value());
  if (!written.ok()) {
    if (written.error().refused_before_publish && refusal) return common::err(std::move(*refusal));
    return common::err(publication_error(written.error().step, true));
  }
  remember_published(target, staged_stat, options);
  return {};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat metadata {};
  if (::lstat(path.c_str(), &metadata) != 0) return std::nullopt;
  return identity_of(metadata);
}

FileIdentity identity_of(const struct stat& metadata) {
  return {metadata.st_dev, metadata.st_ino, metadata.st_size, metadata.st_mtim, metadata.st_ctim};
}

ContentDigest digest_of(std::string_view bytes) {
  ContentDigest digest{{}, common::sha256::Hasher()};
  digest.state.update(bytes);
  digest.revision = "sha256:" + digest.state.copy().finish_hex();
  return digest;
}

ContentDigest digest_extended(const ContentDigest& base, std::string_view more) {
  ContentDigest digest{{}, base.state.copy()};
  digest.state.update(more);
  digest.revision = "sha256:" + digest.state.copy().finish_hex();
  return digest;
}

const ContentDigest* known_revision_while_locked(const FileIdentity& now) {
  for (const KnownRevision& entry : known_revisions()) {
    if (entry.identity == now) return &entry.digest;
  }
  return nullptr;
}

void remember_revision_while_locked(const FileIdentity& identity, const ContentDigest& digest) {
  auto& entries = known_revisions();
  // One entry per file: whatever was known of its earlier identity no longer holds.
  std::erase_if(entries, [&](const KnownRevision& entry) {
    return entry.identity.device == identity.device && entry.identity.inode == identity.inode;
  });
  if (entries.size() >= known_revision_bound) entries.pop_front();
  entries.push_back({identity, {digest.revision, digest.state.copy()}});
}

Outcome<std::string> current_revision_while_locked(const fs::path& path) {
  if (const auto now = file_identity(path)) {
    if (const ContentDigest* known = known_revision_while_locked(*now)) return known->revision;
  }
  return file_revision(path);
}

Outcome<void> sync_directory(const fs::path& folder) {
  if (!common::durable::sync_directory(folder).ok()) {
    return common::err(VaultCapabilityError::adapter("Vault directory durability sync failed."));
  }
  return {};
}

}  // namespace vault_capabilities
