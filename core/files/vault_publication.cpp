// Durable publication of vault files and the process-wide write lock.
//
// Kept apart because every mutating operation publishes the same way and the crash guarantee
// lives here alone: bytes are staged in a hidden ".{name}.quorvantis-{uuid}.tmp" beside the
// target, fully flushed, then published by a hard link that never overwrites (create) or by a
// rename over a target whose revision was compared once more (replace), and the folder is
// flushed. No staging file outlives an ordinary failure; a killed process leaves the old or the
// new file, never a mixture. The OS error detail never reaches a message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ids.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

using common::durable::Step;

VaultCapabilityError publication_error(Step step, bool replacing) {
  switch (step) {
    case Step::create_temp:
      return VaultCapabilityError::adapter("Vault temporary file cannot be created.");
    case Step::write:
      return VaultCapabilityError::adapter("Vault temporary write failed.");
    case Step::flush_file:
      return VaultCapabilityError::adapter("Vault temporary durability sync failed.");
    case Step::publish:
      return replacing ? VaultCapabilityError::adapter("Atomic Vault replace failed.")
                       : VaultCapabilityError::invalid("Vault target already exists or cannot be created.");
    case Step::flush_folder:
      break;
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

}  // namespace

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
  auto written = common::durable::write_file(target, bytes, write.value());
  if (!written.ok()) return common::err(publication_error(written.error().step, false));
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
  write.value().mode = metadata.st_mode & 07777;
  auto current = file_revision(target);
  if (!current.ok()) return common::err(std::move(current).error());
  if (current.value() != expected_revision) {
    return common::err(VaultCapabilityError::invalid("Vault target revision changed before commit."));
  }
  write.value().publish = common::durable::Publish::replace;
  auto written = common::durable::write_file(target, bytes, write.value());
  if (!written.ok()) return common::err(publication_error(written.error().step, true));
  // The shared durable writer creates its staging file through the umask; the replaced file's
  // exact bits are restored on the published file (same bytes, so a crash here loses no data).
  struct stat published {};
  if (::stat(target.c_str(), &published) == 0 && (published.st_mode & 07777) != (metadata.st_mode & 07777) &&
      ::chmod(target.c_str(), metadata.st_mode & 07777) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault target permissions cannot be preserved."));
  }
  return {};
}

Outcome<void> sync_directory(const fs::path& folder) {
  if (!common::durable::sync_directory(folder).ok()) {
    return common::err(VaultCapabilityError::adapter("Vault directory durability sync failed."));
  }
  return {};
}

}  // namespace vault_capabilities
