// Persona files and the legacy claim: identity check, verified folders, versioned reads, and
// writes that publish by one rename and prove what they published.
//
// Persona operations take no lock, within the process or across processes: a mutation compares
// file versions before and after each step and reads its result back, so a concurrent writer
// shows up as "resource-changed" and is never overwritten. The legacy claim is different: it
// must be decided exactly once, so it is serialised by `claim_guard` and then a waiting flock.
#include "settings/settings_persona_resources.hpp"

#include "common/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/control_file.hpp"
#include "common/durable_write.hpp"
#include "common/file_lock.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "vault/vault_storage.hpp"

namespace settings_persona_resources {
namespace {

using common::utf8::is_valid_utf8;

namespace fs = std::filesystem;
using common::err;

constexpr std::string_view persona_extension = ".md";
constexpr std::string_view persona_folder_parent = "QUORVANTIS";
constexpr std::string_view persona_folder = "system-prompts";

// Serialises every inspect and claim of this process; taken before the claim's file lock and
// released after it. A plain mutex: a holder that failed leaves it unlocked, so it never blocks.
std::mutex claim_guard;

common::Err<Code> fail(const char* code) { return err(Code(code)); }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

icu::UnicodeString unicode_of(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_forbidden_character(UChar32 c) {
  if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|': return true;
    default: return false;
  }
}

// Device names that Windows refuses as a file name, alone or before an extension; a vault
// synced to Windows would otherwise hold a persona that cannot be opened there.
bool is_reserved_device_name(std::string_view upper) {
  const std::string_view base = upper.substr(0, upper.find('.'));
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  if (base.size() == 4 && (base.substr(0, 3) == "COM" || base.substr(0, 3) == "LPT")) {
    return base[3] >= '1' && base[3] <= '9';
  }
  return false;
}

FileVersion version_of(const struct stat& st) {
  FileVersion version;
  version.device = static_cast<std::uint64_t>(st.st_dev);
  version.inode = static_cast<std::uint64_t>(st.st_ino);
  version.size = static_cast<std::uint64_t>(st.st_size);
  version.modified_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  version.modified_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  version.changed_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  version.changed_nsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  return version;
}

bool same_file(const FileVersion& a, const FileVersion& b) { return a.device == b.device && a.inode == b.inode; }

fs::path persona_file(const fs::path& folder, std::string_view name) {
  return folder / (std::string(name) + std::string(persona_extension));
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// Calls `visit` with the stem of every ".md" entry of the persona folder after checking the
// entry (a regular file with a valid name). Any failing entry fails the whole walk, so a planted
// link or a bad name is reported rather than skipped.
template <typename Visit>
common::Result<void, Code> for_each_persona(const fs::path& folder, Visit visit) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return err(map_io(errno, resource_read_failed));
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return err(map_io(errno, resource_read_failed));
      return {};
    }
    const std::string_view file_name(entry->d_name);
    if (!is_valid_utf8(file_name)) return fail(resource_io_failed);
    if (!ends_with(file_name, persona_extension)) continue;
    auto metadata = regular_metadata(folder / std::string(file_name));
    if (!metadata.ok()) return err(std::move(metadata).error());
    auto stem = validate_name(file_name.substr(0, file_name.size() - persona_extension.size()));
    if (!stem.ok()) return err(std::move(stem).error());
    auto visited = visit(stem.value());
    if (!visited.ok()) return visited;
  }
}

// The checks after a publication: the target still has the version just seen, holds exactly the
// written bytes, and its folder is flushed so the new name survives a crash.
common::Result<void, Code> verify_published(const fs::path& folder, const fs::path& target,
                                            const FileVersion& published, std::string_view content) {
  auto again = regular_metadata(target);
  if (!again.ok() || again.value() != published) return fail(resource_changed);
  auto bytes = read_regular(target, max_persona_bytes);
  if (!bytes.ok() || bytes.value() != content) return fail(resource_changed);
  if (!sync_parent(folder).ok()) return fail(resource_changed);
  return {};
}

common::Result<fs::path, Code> persona_folder_of(const PersonaTarget& target, bool create) {
  auto verified = verify_expected_identity(target.vault, target.expected_vault_id, target.app_data_root);
  if (!verified.ok()) return err(std::move(verified).error());
  return persona_root(target.vault, create);
}

common::Result<void, Code> check_content_size(std::string_view content) {
  if (content.size() > max_persona_bytes) return fail(resource_too_large);
  return {};
}

// The steps of claim_legacy that run under both claim locks, once no claim exists.
common::Result<std::string, Code> claim_locked(const ClaimPaths& paths, std::string_view expected_vault_id) {
  auto text = claim_file_text(expected_vault_id);
  if (!text.ok()) return fail(legacy_claim_io_failed);
  const fs::path folder = paths.claim_file.parent_path();
  auto temp = write_temp_with_fault(folder, text.value());
  if (!temp.ok()) return fail(legacy_claim_io_failed);
  if (!common::durable::rename_no_replace(temp.value(), paths.claim_file).ok()) {
    remove_quietly(temp.value());
    // Another writer may have got there first (a process without this lock, or a file restored
    // by hand); whatever now stands is the answer.
    auto existing = read_claim(paths.claim_file, expected_vault_id);
    if (!existing.ok()) return existing;
    if (existing.value() == observation_missing) return fail(legacy_claim_io_failed);
    return existing;
  }
  if (!sync_parent(folder).ok()) return fail(legacy_claim_io_failed);
  auto written = read_claim(paths.claim_file, expected_vault_id);
  if (!written.ok()) return written;
  if (written.value() != observation_existing_self) return fail(legacy_claim_io_failed);
  return std::string(observation_created_self);
}

enum class ClaimMode { inspect, claim };

common::Result<std::string, Code> run_claim(ClaimMode mode, const fs::path& vault,
                                            std::string_view expected_vault_id, const fs::path& app_data_root) {
  // The identity check takes the identity locks; it runs before the claim locks so the two
  // pairs are never held together.
  if (!verify_expected_identity(vault, expected_vault_id, app_data_root).ok()) {
    return fail(legacy_claim_io_failed);
  }
  std::lock_guard<std::mutex> guard(claim_guard);
  auto paths = claim_paths(app_data_root);
  if (!paths.ok()) return err(std::move(paths).error());
  auto file_lock = common::FileLock::acquire(paths.value().lock_file, common::LockWait::block);
  if (!file_lock.ok()) return fail(legacy_claim_lock_failed);
  auto observed = read_claim(paths.value().claim_file, expected_vault_id);
  if (mode == ClaimMode::inspect || !observed.ok() || observed.value() != observation_missing) {
    return observed;
  }
  return claim_locked(paths.value(), expected_vault_id);
}

}  // namespace

// --- Names and identity ---------------------------------------------------------------------

common::Result<std::string, Code> validate_name(std::string_view name) {
  if (name.empty() || !is_valid_utf8(name)) return fail(invalid_persona_name);
  const icu::UnicodeString text = unicode_of(name);

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return fail(invalid_persona_name);
  const bool normalized = nfc->isNormalized(text, status);
  if (U_FAILURE(status) || !normalized) return fail(invalid_persona_name);

  if (u_isUWhiteSpace(text.char32At(0)) || u_isUWhiteSpace(text.char32At(text.moveIndex32(text.length(), -1)))) {
    return fail(invalid_persona_name);
  }
  if (static_cast<std::size_t>(text.countChar32()) > max_name_scalars) {
    return fail(invalid_persona_name);
  }
  if (name == "." || name == ".." || name.back() == '.') return fail(invalid_persona_name);

  icu::UnicodeString upper = text;
  upper.toUpper(icu::Locale::getRoot());
  if (is_reserved_device_name(utf8_of(upper))) return fail(invalid_persona_name);
  if (ends_with(lower_case(name), persona_extension)) return fail(invalid_persona_name);

  for (std::int32_t index = 0; index < text.length(); index = text.moveIndex32(index, 1)) {
    if (is_forbidden_character(text.char32At(index))) return fail(invalid_persona_name);
  }
  return std::string(name);
}

std::string lower_case(std::string_view text) {
  icu::UnicodeString unicode = unicode_of(text);
  unicode.toLower(icu::Locale::getRoot());
  return utf8_of(unicode);
}

common::Result<void, Code> verify_expected_identity(const fs::path& vault, std::string_view expected_vault_id,
                                                    const fs::path& app_data_root) {
  // The identity resolution refuses a relative vault path or one holding a zero byte, so every
  // later step works on the folder the identity was proved for.
  auto identity = vault_storage::resolve_claimed_vault_identity(vault, app_data_root);
  if (!identity.ok() || identity.value().vault_id != expected_vault_id) {
    return fail(vault_context_stale);
  }
  return {};
}

// --- Files ----------------------------------------------------------------------------------

Code map_io(int sys_errno, const char* fallback) {
  switch (sys_errno) {
    case ENOENT: return persona_missing;
    case EACCES:
    case EPERM: return permission_denied;
    case EEXIST: return persona_name_collision;
    default: return fallback;
  }
}

common::Result<void, Code> verified_directory(const fs::path& path, bool create) {
  struct stat st {};
  // EEXIST after a failed stat is a folder another call made meanwhile, or a dangling link: the
  // status check below tells them apart, so neither is reported as a name collision.
  if (create && ::stat(path.c_str(), &st) != 0 && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    return err(map_io(errno, resource_io_failed));
  }
  if (::lstat(path.c_str(), &st) != 0) return err(map_io(errno, resource_root_invalid));
  if (S_ISDIR(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) return fail(resource_symlink_forbidden);
  return fail(resource_root_invalid);
}

common::Result<fs::path, Code> persona_root(const fs::path& vault, bool create) {
  auto vault_ok = verified_directory(vault, false);
  if (!vault_ok.ok()) return err(std::move(vault_ok).error());
  const fs::path parent = vault / persona_folder_parent;
  auto parent_ok = verified_directory(parent, create);
  if (!parent_ok.ok()) return err(std::move(parent_ok).error());
  const fs::path folder = parent / persona_folder;
  auto folder_ok = verified_directory(folder, create);
  if (!folder_ok.ok()) return err(std::move(folder_ok).error());
  return folder;
}

common::Result<FileVersion, Code> regular_metadata(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return err(map_io(errno, resource_io_failed));
  if (S_ISLNK(st.st_mode)) return fail(resource_symlink_forbidden);
  if (!S_ISREG(st.st_mode)) return fail(resource_non_regular);
  return version_of(st);
}

common::Result<void, Code> require_same_file_version(const FileVersion& before, const FileVersion& after) {
  if (before != after) return fail(resource_changed);
  return {};
}

common::Result<std::string, Code> read_regular(const fs::path& path, std::size_t max_bytes) {
  auto before = regular_metadata(path);
  if (!before.ok()) return err(std::move(before).error());
  if (before.value().size > max_bytes) return fail(resource_too_large);
  // The read opens without following a final link and refuses anything but a regular file; the
  // status taken again afterwards must match the one before, and since a rename or a write
  // changes the status-change time, a file swapped or edited meanwhile cannot pass.
  auto bytes = common::control_file::read(path, max_bytes);
  if (!bytes.ok()) {
    const auto& failure = bytes.error();
    if (failure.kind == common::control_file::ReadErrorKind::too_large) {
      return fail(resource_too_large);
    }
    if (failure.kind == common::control_file::ReadErrorKind::not_regular && failure.sys_errno == 0) {
      return fail(resource_non_regular);
    }
    return fail(resource_read_failed);
  }
  auto after = regular_metadata(path);
  if (!after.ok()) return err(std::move(after).error());
  auto same = require_same_file_version(before.value(), after.value());
  if (!same.ok()) return err(std::move(same).error());
  return std::move(bytes).value();
}

common::Result<void, Code> sync_parent(const fs::path& folder) {
  auto synced = common::durable::sync_directory(folder);
  if (!synced.ok()) return err(map_io(synced.error(), resource_write_failed));
  return {};
}

common::Result<fs::path, Code> write_temp_with_fault(const fs::path& folder, std::string_view bytes,
                                                     const Faults& faults) {
  const fs::path temp = folder / (".persona." + common::ids::uuid_v4() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return err(map_io(errno, resource_write_failed));
  auto abandon = [&](int sys_errno) {
    ::close(fd);
    remove_quietly(temp);
    return err(map_io(sys_errno, resource_write_failed));
  };
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (faults.fail_temp_write) return abandon(EIO);
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (faults.fail_temp_write) return abandon(EIO);
  if (auto flushed = common::durable::full_flush(fd); !flushed.ok()) {
    return abandon(flushed.error());
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int close_errno = errno;
    remove_quietly(temp);
    return err(map_io(close_errno, resource_write_failed));
  }
  if (faults.after_temp_written) faults.after_temp_written(temp);
  return temp;
}

common::Result<void, Code> ensure_no_casefold_collision(const fs::path& folder, std::string_view name) {
  const std::string wanted = lower_case(name);
  return for_each_persona(folder, [&](const std::string& stem) -> common::Result<void, Code> {
    if (lower_case(stem) == wanted) return fail(persona_name_collision);
    return {};
  });
}

// --- Persona operations ---------------------------------------------------------------------

common::Result<std::vector<std::string>, Code> list_at(const fs::path& folder) {
  std::vector<std::string> names;
  auto walked = for_each_persona(folder, [&](const std::string& stem) -> common::Result<void, Code> {
    names.push_back(stem);
    return {};
  });
  if (!walked.ok()) return err(std::move(walked).error());
  // std::string orders by unsigned bytes, a prefix first: the order of the UTF-8 bytes.
  std::stable_sort(names.begin(), names.end());
  return names;
}

common::Result<PersonaReadResult, Code> read_at(const fs::path& folder, std::string_view name) {
  auto bytes = read_regular(persona_file(folder, name), max_persona_bytes);
  if (!bytes.ok()) return err(std::move(bytes).error());
  if (!is_valid_utf8(bytes.value())) return fail(resource_read_failed);
  return PersonaReadResult{std::string(name), std::move(bytes).value()};
}

common::Result<void, Code> write_existing_at(const fs::path& folder, std::string_view name,
                                             std::string_view content, const Faults& faults) {
  auto size_ok = check_content_size(content);
  if (!size_ok.ok()) return size_ok;
  const fs::path target = persona_file(folder, name);
  auto before = regular_metadata(target);
  if (!before.ok()) return err(std::move(before).error());

  auto temp = write_temp_with_fault(folder, content, faults);
  if (!temp.ok()) return err(std::move(temp).error());
  // Until the rename the old file is untouched; every way out before it removes the temporary
  // file, so a refused rewrite leaves nothing behind.
  auto still = regular_metadata(target);
  if (!still.ok()) {
    remove_quietly(temp.value());
    return err(std::move(still).error());
  }
  if (still.value() != before.value()) {
    remove_quietly(temp.value());
    return fail(resource_changed);
  }
  auto temp_version = regular_metadata(temp.value());
  if (!temp_version.ok()) {
    remove_quietly(temp.value());
    return err(std::move(temp_version).error());
  }
  if (::rename(temp.value().c_str(), target.c_str()) != 0) {
    const int rename_errno = errno;
    remove_quietly(temp.value());
    return err(map_io(rename_errno, resource_write_failed));
  }

  // After the rename the new content may or may not stand; anything uncertain is "changed".
  auto published = regular_metadata(target);
  if (!published.ok() || !same_file(published.value(), temp_version.value())) {
    return fail(resource_changed);
  }
  return verify_published(folder, target, published.value(), content);
}

common::Result<void, Code> create_exclusive_at(const fs::path& folder, std::string_view name,
                                               std::string_view content, const Faults& faults) {
  auto size_ok = check_content_size(content);
  if (!size_ok.ok()) return size_ok;
  auto unique = ensure_no_casefold_collision(folder, name);
  if (!unique.ok()) return unique;
  const fs::path target = persona_file(folder, name);

  auto temp = write_temp_with_fault(folder, content, faults);
  if (!temp.ok()) return err(std::move(temp).error());
  auto temp_version = regular_metadata(temp.value());
  if (!temp_version.ok()) {
    remove_quietly(temp.value());
    return err(std::move(temp_version).error());
  }
  if (auto renamed = common::durable::rename_no_replace(temp.value(), target); !renamed.ok()) {
    remove_quietly(temp.value());
    return err(map_io(renamed.error(), resource_write_failed));
  }

  auto published = regular_metadata(target);
  if (!published.ok() || !same_file(published.value(), temp_version.value())) {
    return fail(resource_changed);
  }
  if (verify_published(folder, target, published.value(), content).ok()) return {};

  // Take back only the file this call wrote: if its version moved on, someone else owns it now.
  auto current = regular_metadata(target);
  if (current.ok() && current.value() == published.value() && ::unlink(target.c_str()) == 0 &&
      sync_parent(folder).ok()) {
    return fail(resource_write_failed);
  }
  return fail(resource_changed);
}

common::Result<void, Code> remove_existing_at(const fs::path& folder, std::string_view name) {
  const fs::path target = persona_file(folder, name);
  auto first = regular_metadata(target);
  if (!first.ok()) return err(std::move(first).error());
  auto second = regular_metadata(target);
  if (!second.ok()) return err(std::move(second).error());
  auto same = require_same_file_version(first.value(), second.value());
  if (!same.ok()) return same;
  if (::unlink(target.c_str()) != 0) return err(map_io(errno, resource_remove_failed));
  // The file is gone but its removal may not survive a crash.
  if (!sync_parent(folder).ok()) return fail(resource_changed);
  return {};
}

// --- The five persona operations ------------------------------------------------------------

common::Result<std::vector<std::string>, Code> settings_persona_list(const PersonaTarget& target) {
  auto folder = persona_folder_of(target, /*create=*/true);
  if (!folder.ok()) return err(std::move(folder).error());
  return list_at(folder.value());
}

common::Result<PersonaReadResult, Code> settings_persona_read(const PersonaTarget& target, std::string_view name) {
  auto valid = validate_name(name);
  if (!valid.ok()) return err(std::move(valid).error());
  auto folder = persona_folder_of(target, /*create=*/false);
  if (!folder.ok()) return err(std::move(folder).error());
  return read_at(folder.value(), name);
}

common::Result<void, Code> settings_persona_write_existing(const PersonaTarget& target, std::string_view name,
                                                           std::string_view content) {
  auto valid = validate_name(name);
  if (!valid.ok()) return err(std::move(valid).error());
  auto size_ok = check_content_size(content);
  if (!size_ok.ok()) return size_ok;
  auto folder = persona_folder_of(target, /*create=*/false);
  if (!folder.ok()) return err(std::move(folder).error());
  return write_existing_at(folder.value(), name, content);
}

common::Result<void, Code> settings_persona_create_exclusive(const PersonaTarget& target, std::string_view name,
                                                             std::string_view content) {
  auto valid = validate_name(name);
  if (!valid.ok()) return err(std::move(valid).error());
  auto size_ok = check_content_size(content);
  if (!size_ok.ok()) return size_ok;
  auto folder = persona_folder_of(target, /*create=*/true);
  if (!folder.ok()) return err(std::move(folder).error());
  return create_exclusive_at(folder.value(), name, content);
}

common::Result<void, Code> settings_persona_remove_existing(const PersonaTarget& target, std::string_view name) {
  auto valid = validate_name(name);
  if (!valid.ok()) return err(std::move(valid).error());
  auto folder = persona_folder_of(target, /*create=*/false);
  if (!folder.ok()) return err(std::move(folder).error());
  return remove_existing_at(folder.value(), name);
}

// --- Legacy claim ---------------------------------------------------------------------------

common::Result<ClaimPaths, Code> claim_paths(const fs::path& app_data_root) {
  const fs::path folder = app_data_root / "vaults";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(legacy_claim_io_failed);
  return ClaimPaths{folder / legacy_claim_file, folder / legacy_claim_lock_file};
}

common::Result<std::string, Code> read_claim(const fs::path& claim_file, std::string_view expected_vault_id) {
  struct stat st {};
  if (::lstat(claim_file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string(observation_missing);
    return fail(legacy_claim_unreadable);
  }
  auto bytes = read_regular(claim_file, max_claim_bytes);
  if (!bytes.ok()) return fail(legacy_claim_unreadable);

  auto parsed = common::json::parse(bytes.value());
  if (!parsed.ok() || !parsed.value().is_object() || common::json::first_repeated_key(parsed.value())) {
    return fail(legacy_claim_malformed);
  }
  const common::json::Value& claim = parsed.value();
  const auto* schema = common::json::find_last(claim, "schema");
  const auto* version = common::json::find_last(claim, "schema_version");
  const auto* owner = common::json::find_last(claim, "owner_vault_id");
  if (schema == nullptr || version == nullptr || owner == nullptr) {
    return fail(legacy_claim_malformed);
  }
  auto schema_text = common::json::read_string(*schema);
  auto version_number = common::json::read_u32(*version);
  auto owner_id = common::json::read_string(*owner);
  if (!schema_text.ok() || !version_number.ok() || !owner_id.ok() || schema_text.value() != legacy_claim_schema ||
      version_number.value() != 1 || !common::ids::parse_uuid(owner_id.value())) {
    return fail(legacy_claim_malformed);
  }
  return std::string(owner_id.value() == expected_vault_id ? observation_existing_self
                                                           : observation_existing_other);
}

common::Result<std::string, Code> claim_file_text(std::string_view owner_vault_id) {
  common::json::Value claim = common::json::Value::object();
  claim["schema"] = std::string(legacy_claim_schema);
  claim["schema_version"] = 1;
  claim["owner_vault_id"] = std::string(owner_vault_id);
  auto text = common::json::dump_pretty(claim);
  if (!text.ok()) return fail(legacy_claim_io_failed);
  return std::move(text).value() + "\n";
}

common::Result<std::string, Code> inspect_claim(const fs::path& vault, std::string_view expected_vault_id,
                                                const fs::path& app_data_root) {
  return run_claim(ClaimMode::inspect, vault, expected_vault_id, app_data_root);
}

common::Result<std::string, Code> claim_legacy(const fs::path& vault, std::string_view expected_vault_id,
                                               const fs::path& app_data_root) {
  return run_claim(ClaimMode::claim, vault, expected_vault_id, app_data_root);
}

}  // namespace settings_persona_resources
