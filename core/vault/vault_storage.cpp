/*
 * Decides which id a vault folder answers to on this device, then derives the device-local stores,
 * the media cache and the search for a moved vault from that id. Resolution takes the process
 * mutex, then the file lock, makes sure the folder holds an identity, and compares it with the
 * claim stored under that id, looping when a copy needs a new one. Store and cache lookups run a
 * resolution first and build paths from its answer. Relocation goes the other way, from a stale
 * path through the stored claims to an id, then through the disk to a folder. No result is cached
 * in memory, so the files are the shared state.
 */
#include "vault/vault_storage.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "command/app_handle.hpp"
#include "command/paths.hpp"
#include "command/platform.hpp"
#include "common/control_file.hpp"
#include "common/durable_write.hpp"
#include "common/file_lock.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/poison_mutex.hpp"
#include "common/runtime.hpp"
#include "vault/vault_bookmark.hpp"
#include "vault/vault_internal.hpp"

namespace vault_storage {
namespace {

namespace fs = std::filesystem;
using common::err;
using common::json::Value;
using vault_internal::clean_components;
using vault_internal::errno_text;
using vault_internal::is_absent;
using vault_internal::path_text;
using vault_internal::read_reason;
using vault_internal::required_field;

// One lock serves every vault on the device and lies directly in the vaults folder, because a
// resolution can move from one id to another and a lock per id would not cover both.
constexpr std::string_view claim_lock_name = ".vault-identity-claim.lock";
constexpr std::string_view claim_file_name = ".vault-root.json";
constexpr std::string_view media_cache_unavailable = "FACET_MEDIA_CACHE_UNAVAILABLE";
constexpr std::string_view cache_tag_name = "CACHEDIR.TAG";
constexpr std::string_view cache_tag_text =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Quorvantis.\n"
    "# For information about cache directory tags, see https://bford.info/cachedir/\n";

// Held for a whole resolution. Function-local, so nothing is constructed before main; a holder
// that failed leaves it usable (lock_recovering), since the stored files are the whole state.
common::PoisonMutex& identity_mutex() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together.
  static common::PoisonMutex mutex;
  return mutex;
}

std::string shown(const fs::path& path) { return path_text(path); }

// The C calls below stop at the first zero byte, so "/a\0b" would be examined or changed as "/a".
// Callers test this before passing c_str() on.
bool has_zero_byte(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

common::Result<void, std::error_code> ensure_directory(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec);
  // Follows links, so a link to a folder is accepted. When something else sits at the path and no
  // error was set, the caller still gets a reason it can print.
  if (!fs::is_directory(folder, ec)) return err(std::make_error_code(std::errc::not_a_directory));
  return {};
}

common::Result<Value, std::string> parse_record_object(std::string_view text, std::string_view record) {
  auto parsed = common::json::parse(text);
  if (!parsed.ok()) return err(std::move(parsed).error());
  Value object = std::move(parsed).value();
  if (auto checked = vault_internal::check_record_object(object, record); !checked.ok())
    return err(checked.error());
  return object;
}

// Folds two failures into one error text: the key being missing, and its value not being readable
// as a string.
common::Result<std::string, std::string> string_field(const Value& object, std::string_view key) {
  auto value = required_field(object, key);
  if (!value.ok()) return err(std::move(value).error());
  return common::json::read_string(*value.value());
}

common::Result<std::string, std::string> pretty_file_text(const Value& record) {
  auto text = common::json::dump_pretty(record);
  if (!text.ok()) return err(std::move(text).error());
  return std::move(text).value() + "\n";
}

// The durable write of this module. `publish_what` names the file in the publish failure
// ("vault identity " for the identity file, empty otherwise). Unlike a plain rename the folder is
// flushed as well, so a claim or identity that was answered survives a crash.
common::Result<void, std::string> write_durable(const fs::path& target, std::string_view bytes,
                                                std::string_view publish_what) {
  // Callers make sure this folder exists beforehand; nothing here creates it. The temporary file
  // gets its name from the target, so vault.json is prepared as ".vault.json.<uuid>.tmp" and the
  // later failure texts can name it.
  const fs::path folder = target.parent_path();
  const std::string temp_name =
      "." + vault_internal::lossy_utf8(target.filename().native()) + "." + common::ids::uuid_v4() + ".tmp";
  common::durable::WriteOptions options;
  options.fixed_temp_name = temp_name;
  options.mode = 0666;
  auto written = common::durable::write_file(target, bytes, options);
  if (written.ok()) return {};
  const common::durable::WriteError& failure = written.error();
  const std::string temp = shown(folder / temp_name);
  const std::string reason = errno_text(failure.sys_errno);
  // Picks the message by the step that failed, so a reader can tell what may be on disk. A publish
  // failure names both files, while a folder flush failure names the folder, since the target has
  // already been put in place by then.
  switch (failure.step) {
    case common::durable::Step::create_temp: return err("Failed to create " + temp + ": " + reason);
    case common::durable::Step::write: return err("Failed to write " + temp + ": " + reason);
    case common::durable::Step::flush_file: return err("Failed to sync " + temp + ": " + reason);
    case common::durable::Step::publish:
      return err("Failed to publish " + std::string(publish_what) + temp + " -> " + shown(target) + ": " + reason);
    case common::durable::Step::flush_folder: return err("Failed to sync " + shown(folder) + ": " + reason);
  }
  return err("Failed to write " + temp + ": " + reason);
}

// Only builds the record in memory; the id means nothing until a caller has written it to a vault.
VaultIdentity fresh_identity() {
  return VaultIdentity{std::string(vault_identity_schema), vault_identity_schema_version, common::ids::uuid_v4()};
}

// The identity file of `vault`, created when nothing is there.
common::Result<VaultIdentity, std::string> ensure_identity_file(const fs::path& vault) {
  struct stat st {};
  // A relative path would be resolved against the process's working folder, which no caller
  // means; it is refused like any other path that is not a vault folder.
  if (!vault.is_absolute() || has_zero_byte(vault) || ::stat(vault.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return err("Vault root is not a directory: " + shown(vault));
  }
  // From here on a file that is present is read and validated, not replaced. A damaged identity
  // therefore surfaces as an error from read_identity instead of being overwritten with a new id,
  // which would detach the vault from its device-local stores.
  const fs::path identity_path = identity_file_path(vault);
  if (!is_absent(identity_path)) return read_identity(identity_path);
  const fs::path folder = identity_path.parent_path();
  if (auto made = ensure_directory(folder); !made.ok()) {
    return err("Failed to create " + shown(folder) + ": " + made.error().message());
  }
  // Looks a second time because a process that does not take this module's lock, such as one
  // copying files into the vault, may have put an identity there while the folder was being made.
  if (!is_absent(identity_path)) return read_identity(identity_path);
  auto text = identity_file_text(fresh_identity());
  if (!text.ok()) return err("Failed to encode vault identity: " + text.error());
  if (auto written = write_durable(identity_path, text.value(), "vault identity "); !written.ok()) {
    return err(written.error());
  }
  // Answers from the disk and not from the record just built, so the caller gets what later calls
  // will find, after the same checks.
  return read_identity(identity_path);
}

common::Result<void, std::string> write_claim(const fs::path& claim_path, const std::string& vault_id,
                                              const std::string& canonical_text) {
  auto text = claim_file_text(LocalVaultClaim{std::string(local_claim_schema), vault_id, canonical_text});
  if (!text.ok()) return err("Failed to encode local vault claim: " + text.error());
  // Goes through write_json_atomically because the folder named after the id may not exist yet;
  // that call creates it. The same path serves a first claim and the rewrite after a move.
  return write_json_atomically(claim_path, text.value());
}

enum class RecordedPlace { present, gone };

// Whether the folder a claim recorded is still there. Only "does not exist" means gone: any
// other failure (permissions, a loop of links, an unmounted disk answering EIO) is an error, or a
// copy opened while the original is unreachable would take over its identity and indexes.
common::Result<RecordedPlace, std::string> examine_recorded_place(const std::string& recorded) {
  // No folder can have a zero byte in its path, so such a record cannot name a living original.
  // Testing first also keeps stat from looking at the shortened text.
  if (recorded.find('\0') != std::string::npos) return RecordedPlace::gone;
  struct stat st {};
  if (::stat(recorded.c_str(), &st) == 0) return RecordedPlace::present;
  // Saved at once, because building the message below may make calls that change errno. Example:
  // ENOENT for /a/V gives gone and lets the claim be rewritten, while EACCES gives an error and
  // leaves the claim as it is.
  const int e = errno;
  if (e == ENOENT || e == ENOTDIR) return RecordedPlace::gone;
  return err("Failed to examine recorded vault path " + recorded + ": " + errno_text(e));
}

// Needed before parent_path or filename: "/a/V/" has the parent "/a/V" and an empty file name,
// while "/a/V" gives "/a" and "V". The size test keeps a lone "/" intact.
fs::path without_trailing_separators(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// Skipping a hidden folder is silent: callers still return the path, but the file-access scope
// stays as it was.
void widen_scope(command::FsScope& scope, const fs::path& folder) {
  // The static scope keeps hidden folders out; a relocation must not open a way into them.
  if (vault_internal::has_hidden_component(folder)) return;
  scope.allow_directory(folder, /*recursive=*/true);
}

// The identifier "iCloud.com.quorvantis.desktop" becomes the folder name
// "iCloud~com~quorvantis~desktop".
std::string icloud_container_folder() {
  std::string folder(icloud_container_identifier);
  std::replace(folder.begin(), folder.end(), '.', '~');
  return folder;
}

}  // namespace

fs::path identity_file_path(const fs::path& vault) { return vault / ".quorvantis" / "vault.json"; }

fs::path vaults_dir(const fs::path& app_data_root) { return app_data_root / "vaults"; }

// The id is used as a folder name without any check here. Ids that come from read_identity have
// passed the UUID test, which leaves no room for separators or "..".
fs::path claim_file_path(const fs::path& app_data_root, std::string_view vault_id) {
  return vaults_dir(app_data_root) / std::string(vault_id) / claim_file_name;
}

common::Result<std::string, std::string> identity_file_text(const VaultIdentity& identity) {
  Value record = Value::object();
  record["schema"] = identity.schema;
  record["schema_version"] = identity.schema_version;
  record["vault_id"] = identity.vault_id;
  return pretty_file_text(record);
}

common::Result<std::string, std::string> claim_file_text(const LocalVaultClaim& claim) {
  Value record = Value::object();
  record["schema"] = claim.schema;
  record["vault_id"] = claim.vault_id;
  record["vault_path"] = claim.vault_path;
  return pretty_file_text(record);
}

// Checks shape and types only. Whether the schema, version and id are acceptable is decided in
// read_identity, so a well-formed record of another version gets its own message and is not called
// malformed.
common::Result<VaultIdentity, std::string> parse_identity(std::string_view text) {
  auto object = parse_record_object(text, "VaultIdentity");
  if (!object.ok()) return err(std::move(object).error());
  VaultIdentity identity;
  auto schema = string_field(object.value(), "schema");
  if (!schema.ok()) return err(std::move(schema).error());
  identity.schema = std::move(schema).value();
  auto version_value = required_field(object.value(), "schema_version");
  if (!version_value.ok()) return err(std::move(version_value).error());
  auto version = common::json::read_u32(*version_value.value());
  if (!version.ok()) return err(std::move(version).error());
  identity.schema_version = version.value();
  auto vault_id = string_field(object.value(), "vault_id");
  if (!vault_id.ok()) return err(std::move(vault_id).error());
  identity.vault_id = std::move(vault_id).value();
  return identity;
}

common::Result<LocalVaultClaim, std::string> parse_claim(std::string_view text) {
  auto object = parse_record_object(text, "LocalVaultClaim");
  if (!object.ok()) return err(std::move(object).error());
  LocalVaultClaim claim;
  // Fields are read in this order and the first failure ends the loop, so a record lacking both
  // vault_id and vault_path is reported for vault_id. The pointers fill the local claim, which is
  // returned only when all three succeeded.
  for (auto [key, field] : {std::pair{"schema", &claim.schema}, std::pair{"vault_id", &claim.vault_id},
                            std::pair{"vault_path", &claim.vault_path}}) {
    auto value = string_field(object.value(), key);
    if (!value.ok()) return err(std::move(value).error());
    *field = std::move(value).value();
  }
  return claim;
}

common::Result<VaultIdentity, std::string> read_identity(const fs::path& file) {
  auto bytes = common::control_file::read(file, max_identity_file_bytes);
  if (!bytes.ok()) {
    return err("Failed to read vault identity " + shown(file) + ": " + read_reason(bytes.error(), file));
  }
  auto identity = parse_identity(bytes.value());
  if (!identity.ok()) {
    return err("Malformed vault identity " + shown(file) +
               " (refusing automatic replacement): " + identity.error());
  }
  // Schema and version come before the id, because the id's form is only defined for a record of
  // the supported version. A file with version 2 is thus reported as unsupported, whatever its id
  // looks like.
  const VaultIdentity& found = identity.value();
  if (found.schema != vault_identity_schema || found.schema_version != vault_identity_schema_version) {
    return err("Unsupported vault identity at " + shown(file) + ": schema=" + found.schema +
               " version=" + std::to_string(found.schema_version));
  }
  if (!common::ids::parse_uuid(found.vault_id)) {
    return err("Invalid vault_id in " + shown(file) +
               " (refusing to overwrite shared identity): expected a UUID in hyphenated, simple, "
               "braced or urn:uuid: form, found `" +
               found.vault_id + "`");
  }
  return identity;
}

common::Result<void, std::string> write_json_atomically(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  // A bare "x.json" has no parent to create or flush, and "dir/" has no file name to publish
  // under, so both are refused before anything is touched.
  if (parent.empty() || target.filename().empty()) {
    return err("JSON target has no parent: " + shown(target));
  }
  if (auto made = ensure_directory(parent); !made.ok()) {
    return err("Failed to create " + shown(parent) + ": " + made.error().message());
  }
  return write_durable(target, bytes, "");
}

common::Result<VaultIdentity, std::string> resolve_claimed_vault_identity(const fs::path& vault,
                                                                          const fs::path& app_data_root) {
  // Order: process mutex, then the claim file lock; both released on return in reverse order.
  auto guard = identity_mutex().lock_recovering("VaultIdentity");
  const fs::path vaults = vaults_dir(app_data_root);
  // The lock file lives in this folder, so the folder has to exist before the lock can be taken.
  // This is the one step that touches the disk without the file lock, and repeating it does no
  // harm.
  if (!ensure_directory(vaults).ok()) return err(std::string("VAULT_IDENTITY_IO_FAILED"));
  // Waits as long as another instance holds it: its resolution is short and must not be raced.
  auto claim_lock = common::FileLock::acquire(vaults / claim_lock_name, common::LockWait::block);
  if (!claim_lock.ok()) return err(std::string("VAULT_IDENTITY_LOCK_FAILED"));

  // Runs under both locks. Without them two instances opening a new vault could each write an id,
  // and one could go on to claim an id that the other had just replaced.
  auto ensured = ensure_identity_file(vault);
  if (!ensured.ok()) return ensured;
  VaultIdentity current = std::move(ensured).value();

  std::error_code ec;
  // Resolves links and dots so that one folder reached by different spellings yields one text. The
  // claim stores the output of path_text, so the comparison in the loop sets like against like.
  const fs::path canonical = fs::canonical(vault, ec);
  if (ec) return err("Failed to canonicalize vault " + shown(vault) + ": " + ec.message());
  const std::string canonical_text = path_text(canonical);
  const fs::path identity_path = identity_file_path(vault);

  // Each turn either answers or moves to another identity: one re-read from disk, or a fresh id
  // whose claim cannot exist yet, so the loop ends.
  while (true) {
    const fs::path claim_path = claim_file_path(app_data_root, current.vault_id);
    // No claim means this device has not seen the id. That is the usual first open, and also how a
    // run that stopped after writing a fresh identity but before its claim is completed by the
    // next one.
    if (is_absent(claim_path)) {
      if (auto written = write_claim(claim_path, current.vault_id, canonical_text); !written.ok()) {
        return err(written.error());
      }
      return current;
    }
    auto bytes = common::control_file::read(claim_path, max_identity_file_bytes);
    if (!bytes.ok()) {
      return err("Failed to read local vault claim " + shown(claim_path) + ": " +
                 read_reason(bytes.error(), claim_path));
    }
    auto claim = parse_claim(bytes.value());
    if (!claim.ok()) {
      return err("Malformed local vault claim " + shown(claim_path) + " (refusing index reuse): " + claim.error());
    }
    // The claim must name the id whose folder it sits in. A mismatch, for instance after a folder
    // was copied or renamed by hand, stops here so that stores are not attached to the wrong
    // vault.
    if (claim.value().schema != local_claim_schema || claim.value().vault_id != current.vault_id) {
      return err("Invalid local vault claim at " + shown(claim_path));
    }
    // The common case: the folder is where it was last seen, and the call ends without writing.
    if (claim.value().vault_path == canonical_text) return current;

    auto place = examine_recorded_place(claim.value().vault_path);
    if (!place.ok()) return err(std::move(place).error());
    if (place.value() == RecordedPlace::gone) {
      // Moved: the identity and every device-local store follow the vault to its new place.
      if (auto written = write_claim(claim_path, current.vault_id, canonical_text); !written.ok()) {
        return err(written.error());
      }
      return current;
    }

    // The recorded place still exists, so this folder is a copy of it.
    auto reread = read_identity(identity_path);
    if (!reread.ok()) return reread;
    if (reread.value().vault_id != current.vault_id) {
      current = std::move(reread).value();
      continue;
    }
    // Worked case: /a/V holds id X and is claimed, and /b/V is a copy. X's claim names /a/V, which
    // still exists, so /b/V gets a new id Y. The next turn finds no claim for Y, writes one naming
    // /b/V and returns Y. X's claim is left untouched.
    auto text = identity_file_text(fresh_identity());
    if (!text.ok()) return err("Failed to encode replacement vault identity: " + text.error());
    if (auto written = write_json_atomically(identity_path, text.value()); !written.ok()) {
      return err(written.error());
    }
    auto replaced = read_identity(identity_path);
    if (!replaced.ok()) return replaced;
    current = std::move(replaced).value();
  }
}

// Matches on message wording, case-sensitively, and the first hit wins, so rewording an error in
// this module can change its public code. Example: "Vault root is not a directory: /x" gives
// invalid-vault-root, while "VAULT_IDENTITY_IO_FAILED" matches none of the phrases and falls
// through to the last line.
std::string public_settings_vault_identity_error(std::string_view message) {
  auto contains = [&](std::string_view words) { return message.find(words) != std::string_view::npos; };
  if (message == "VAULT_IDENTITY_LOCK_FAILED") return "identity-lock-failed";
  if (contains("not a directory")) return "invalid-vault-root";
  if (contains("vault identity") || contains("Vault identity")) return "malformed-vault-identity";
  if (contains("local vault claim") || contains("Local vault claim")) return "malformed-local-claim";
  return "identity-io-failed";
}

common::Result<std::string, std::string> settings_resolve_vault_identity(command::AppHandle& app,
                                                                         const std::string& vault_path) {
  const std::string io_failed = "identity-io-failed";
  auto data_root = command::app_data_root(app);
  if (!data_root.ok()) return err(io_failed);
  // Run as a blocking job because resolution does file work and may wait on another instance's
  // lock. The lambda owns copies of both paths and so depends on nothing in this frame.
  auto job = app.runtime().run_blocking([vault = fs::path(vault_path), root = data_root.value()] {
    return resolve_claimed_vault_identity(vault, root);
  });
  // Two layers of failure: first the job itself, then the resolution it carried.
  if (!job.ok()) return err(io_failed);
  auto identity = std::move(job).value();
  if (!identity.ok()) return err(public_settings_vault_identity_error(identity.error()));
  return std::move(identity).value().vault_id;
}

std::string_view local_index_dir_name(LocalIndexKind kind) {
  switch (kind) {
    case LocalIndexKind::embeddings: return "embeddings";
    case LocalIndexKind::search_index: return "search-index";
    case LocalIndexKind::crystal_index: return "crystal-index";
    case LocalIndexKind::isotope_index: return "isotope-index";
    case LocalIndexKind::facet_catalog: return "facet-catalog";
  }
  QV_ASSERT(false, "every store kind has a directory name");
  return "unknown";
}

common::Result<fs::path, std::string> local_index_dir(const fs::path& vault, const fs::path& app_data_root,
                                                      LocalIndexKind kind) {
  // Both locks are released when this returns, so the folder below is created without them.
  // Creating it is repeatable, and a second caller finds it already there.
  auto identity = resolve_claimed_vault_identity(vault, app_data_root);
  if (!identity.ok()) return err(std::move(identity).error());
  const fs::path dir =
      vaults_dir(app_data_root) / identity.value().vault_id / std::string(local_index_dir_name(kind));
  if (auto made = ensure_directory(dir); !made.ok()) {
    return err("Failed to create local index directory " + shown(dir) + ": " + made.error().message());
  }
  if (kind == LocalIndexKind::facet_catalog) {
    // Re-applied on every open, so a mode widened by hand is narrowed again.
    if (auto narrowed = set_private_directory_permissions(dir); !narrowed.ok()) return err(narrowed.error());
    if (auto excluded = exclude_directory_from_apple_backup(dir); !excluded.ok()) return err(excluded.error());
  }
  return dir;
}

common::Result<FacetMediaCacheDirectory, std::string> facet_media_cache_directory(const fs::path& vault,
                                                                                  const fs::path& app_data_root,
                                                                                  const fs::path& cache_root) {
  auto identity = resolve_claimed_vault_identity(vault, app_data_root);
  if (!identity.ok()) return err(std::move(identity).error());
  FacetMediaCacheDirectory result;
  result.vault_id = identity.value().vault_id;
  result.cache_root = cache_root / "facet-media";
  const fs::path vaults = result.cache_root / "vaults";
  result.scope_dir = vaults / result.vault_id;
  // The cause is dropped on purpose: the media library shows one state for every cache failure.
  if (cache_root.empty() || !ensure_directory(result.scope_dir).ok()) {
    return err(std::string(media_cache_unavailable));
  }
  // Narrows the two shared levels as well as this vault's own folder, since creating the path may
  // have just made all three with default permissions.
  for (const fs::path& folder : {result.cache_root, vaults, result.scope_dir}) {
    if (!set_private_directory_permissions(folder).ok()) return err(std::string(media_cache_unavailable));
  }
  // Applied at the top of the cache, so one mark and one tag file stand for the folders of every
  // vault below it.
  if (!exclude_directory_from_apple_backup(result.cache_root).ok()) {
    return err(std::string(media_cache_unavailable));
  }
  return result;
}

common::Result<void, std::string> set_private_directory_permissions(const fs::path& directory) {
  if (has_zero_byte(directory) || ::chmod(directory.c_str(), 0700) != 0) {
    return err(std::string("FACET_CATALOG_PERMISSION_FAILED"));
  }
  return {};
}

common::Result<void, std::string> exclude_directory_from_apple_backup(const fs::path& directory) {
  struct stat st {};
  if (has_zero_byte(directory) || ::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return err(std::string("FACET_CATALOG_BACKUP_EXCLUSION_FAILED"));
  }
  // Set only when missing: setting an attribute touches the folder's status-change time on
  // every open for nothing.
  char current[64];
  // Passing data() as a C string works because the constant views a whole literal, which ends in a
  // zero byte. A missing attribute, or a value too long for the buffer, returns -1. The length
  // test then fails first, so -1 is not converted to a huge size.
  const ssize_t length = ::getxattr(directory.c_str(), backup_exclusion_attribute.data(), current, sizeof current);
  if (length != static_cast<ssize_t>(backup_exclusion_value.size()) ||
      std::string_view(current, static_cast<std::size_t>(length)) != backup_exclusion_value) {
    // Best effort: tmpfs without user attributes, FAT and many network file systems refuse.
    (void)::setxattr(directory.c_str(), backup_exclusion_attribute.data(), backup_exclusion_value.data(),
                     backup_exclusion_value.size(), 0);
  }
  const fs::path tag = directory / cache_tag_name;
  if (is_absent(tag)) {
    common::durable::WriteOptions options;
    // Leaves a tag that appeared since the check in place. Flushing is switched off because a lost
    // tag costs little: the next call finds it absent and writes it again.
    options.publish = common::durable::Publish::create_only;
    options.create_only_via = common::durable::CreateOnlyVia::hard_link;
    options.flush_file = false;
    options.flush_folder = false;
    (void)common::durable::write_file(tag, cache_tag_text, options);
  }
  return {};
}

// ---- Relocation ----

std::vector<fs::path> relocation_search_roots(const fs::path& stored_path, const command::AppPaths& paths) {
  std::vector<fs::path> roots;
  const fs::path trimmed = without_trailing_separators(stored_path);
  // For "/" there is no relative part and so no parent to search. For "/home/u/Notes/" the root
  // added is /home/u, where a renamed vault would still lie.
  if (trimmed.has_relative_path() && !trimmed.parent_path().empty()) {
    roots.push_back(clean_components(trimmed.parent_path()));
  }
  for (const fs::path& folder : {paths.desktop, paths.documents, paths.downloads}) {
    if (!folder.empty()) roots.push_back(clean_components(folder));
  }
  // Sorting puts equal paths side by side, which unique needs in order to drop them. Nested roots
  // remain, so one folder can be reached twice; collect_matching_vault_roots filters the repeats.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

// Depth-first search that tests a folder before listing it. The budget and results are passed by
// reference, so all branches and all roots draw on the same limits.
void collect_matching_vault_roots(const fs::path& folder, std::string_view wanted_id, int remaining_depth,
                                  std::size_t& budget, std::vector<fs::path>& results) {
  if (budget == 0 || results.size() >= relocation_max_matches) return;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  auto identity = read_identity(identity_file_path(folder));
  if (identity.ok() && identity.value().vault_id == wanted_id) {
    const fs::path canonical = fs::canonical(folder, ec);
    // Compares canonical paths, so a vault reached through two overlapping roots counts once and
    // is not mistaken for an ambiguous pair.
    if (!ec && std::find(results.begin(), results.end(), canonical) == results.end()) {
      results.push_back(canonical);
    }
    // A vault's inside is its own business: a match is never searched further.
    return;
  }
  // Placed after the identity test, so a folder at the last level is still examined but not
  // listed. Starting with 8, folders eight levels below the root can match.
  if (remaining_depth <= 0) return;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return;
    if (budget == 0 || results.size() >= relocation_max_matches) return;
    --budget;  // every entry costs one, files included
    std::error_code type_ec;
    // Uses the status of the entry itself, not of a link's target. Links are skipped, which keeps
    // the walk from circling or leaving the tree.
    if (!fs::is_directory(entries->symlink_status(type_ec)) || type_ec) continue;
    const std::string name = entries->path().filename().native();
    if (!name.empty() && (name[0] == '.' || name == "target" || name == "node_modules")) continue;
    collect_matching_vault_roots(entries->path(), wanted_id, remaining_depth - 1, budget, results);
  }
}

common::Result<std::optional<fs::path>, std::string> find_relocated_claimed_vault(
    const fs::path& stale_path, const fs::path& app_data_root, const std::vector<fs::path>& search_roots) {
  // The claim holds a canonical path; the stale one can only be canonical up to its parent.
  fs::path wanted_path = stale_path;
  const fs::path trimmed = without_trailing_separators(stale_path);
  const fs::path name = trimmed.filename();
  // Only the parent is resolved, as the vault itself is expected to be missing. If /home/u/link
  // points to /data, the stale path /home/u/link/V becomes /data/V, the form a claim would hold.
  // When the parent cannot be resolved either, the path is compared as given.
  if (!trimmed.parent_path().empty() && !name.empty() && name != "." && name != "..") {
    std::error_code ec;
    const fs::path parent = fs::canonical(trimmed.parent_path(), ec);
    if (!ec) wanted_path = parent / name;
  }

  std::optional<std::string> wanted_id;
  std::error_code ec;
  fs::directory_iterator entries(vaults_dir(app_data_root), ec);
  // An unreadable or missing vaults folder gives none and not an error, because without claims
  // there is no id to look for.
  if (ec) return std::optional<fs::path>();
  for (const fs::directory_iterator end; entries != end && !wanted_id; entries.increment(ec)) {
    if (ec) break;
    // Entries are not filtered by kind. The lock file also lies in this folder, and a claim path
    // below it simply fails to read and is passed over, as are damaged claims: one bad record must
    // not block the search for another vault.
    const fs::path claim_path = entries->path() / claim_file_name;
    auto bytes = common::control_file::read(claim_path, max_identity_file_bytes);
    if (!bytes.ok()) continue;
    auto claim = parse_claim(bytes.value());
    if (!claim.ok() || claim.value().schema != local_claim_schema) continue;
    if (vault_internal::same_path(claim.value().vault_path, wanted_path)) wanted_id = claim.value().vault_id;
  }
  // A path this device never resolved is not searched for: nothing says what to look for.
  if (!wanted_id) return std::optional<fs::path>();

  std::vector<fs::path> found;
  // Set once outside the loop, so the roots share 50000 entries. Earlier roots in the sorted list
  // spend it first.
  std::size_t budget = relocation_entry_budget;
  for (const fs::path& root : search_roots) {
    collect_matching_vault_roots(root, *wanted_id, relocation_max_depth, budget, found);
    // Two different folders with the id are enough to refuse, so the remaining roots are not
    // visited. Picking one would be a guess between a vault and its copy.
    if (found.size() > 1) return err(std::string("VAULT_RELOCATION_AMBIGUOUS"));
  }
  if (found.empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(found.front());
}

common::Result<std::optional<std::string>, std::string> resolve_vault_bookmark(command::AppHandle& app,
                                                                               const std::string& path) {
  using Answer = std::optional<std::string>;
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return Answer();
  auto data_root = command::app_data_root(app);

  // Tried first because it needs no search. The data folder's result is held back until the claim
  // search needs it, so a failure there does not spoil a bookmark that resolves.
  Answer result = vault_bookmark::resolve_or_create(app.user_defaults(), path);
  if (!result) {
    std::error_code ec;
    // Still a folder but the bookmark layer declined: the vault is where it was.
    if (fs::is_directory(path, ec)) return Answer();
    if (!data_root.ok()) return Answer();
    auto found = find_relocated_claimed_vault(path, data_root.value(), relocation_search_roots(path, app.paths()));
    if (!found.ok()) return err(std::move(found).error());
    if (!found.value()) return Answer();
    const std::string found_text = path_text(*found.value());
    // Makes a bookmark for the new place. If that is declined, the plain path found by the search
    // is answered, so the vault still opens.
    result = vault_bookmark::resolve_or_create(app.user_defaults(), found_text);
    if (!result) result = found_text;
  }
  widen_scope(app.fs_scope(), *result);
  return result;
}

std::optional<std::string> get_icloud_container(command::AppHandle& app) {
  const fs::path& home = app.paths().home;
  if (home.empty()) return std::nullopt;
  const fs::path drive = home / "Library" / "Mobile Documents";
  const fs::path container = drive / icloud_container_folder();
  const fs::path documents = container / "Documents";
  std::error_code ec;
  if (!fs::is_directory(documents, ec)) {
    // Either folder is proof enough that the cloud drive is in use here. With neither present,
    // nothing is created, so a machine without it does not gain an empty tree.
    if (!fs::exists(container, ec) && !fs::exists(drive, ec)) return std::nullopt;
    fs::create_directories(documents, ec);
    // Answer only a folder the UI can use: a failed creation would offer a place that is not there.
    if (!fs::is_directory(documents, ec)) return std::nullopt;
  }
  widen_scope(app.fs_scope(), documents);
  return path_text(documents);
}

}  // namespace vault_storage
