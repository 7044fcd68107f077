#include "vault/sanctum_registry.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "common/control_file.hpp"
#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "vault/vault_internal.hpp"

namespace sanctum_registry {
namespace {

namespace fs = std::filesystem;
using common::err;
using common::json::Value;
using vault_internal::check_record_object;
using vault_internal::errno_text;
using vault_internal::is_absent;
using vault_internal::read_reason;
using vault_internal::required_field;
using vault_internal::path_text;

std::string shown(const fs::path& path) { return path_text(path); }

// Relative paths would be taken from the process's working folder, which no caller means: a
// marker or registry would land wherever the application happened to start.
common::Result<void, std::string> require_absolute_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return err("Sanctum folder path is not absolute: " + shown(folder));
  return {};
}

common::Result<void, std::string> require_absolute_vault(const fs::path& vault) {
  if (!vault.is_absolute()) return err("Vault path is not absolute: " + shown(vault));
  return {};
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

common::Result<Value, std::string> parse_text(std::string_view text) { return common::json::parse(text); }

// The durable write of a marker or registry. Write-side failures name the temporary file, a
// failed or unflushed publication names the target.
common::Result<void, std::string> write_record(const fs::path& target, std::string_view bytes) {
  const std::string temp_name = "." + target.filename().string() + "." + common::ids::uuid_v4() + ".tmp";
  common::durable::WriteOptions options;
  options.fixed_temp_name = temp_name;
  options.mode = 0666;
  auto written = common::durable::write_file(target, bytes, options);
  if (written.ok()) return {};
  const auto& failure = written.error();
  const std::string reason = errno_text(failure.sys_errno);
  switch (failure.step) {
    case common::durable::Step::create_temp:
    case common::durable::Step::write:
    case common::durable::Step::flush_file:
      return err("Failed to write " + shown(target.parent_path() / temp_name) + ": " + reason);
    case common::durable::Step::publish:
    case common::durable::Step::flush_folder:
      return err("Failed to commit " + shown(target) + ": " + reason);
  }
  return err("Failed to commit " + shown(target) + ": " + reason);
}

// Walk exclusions. A name that is not UTF-8 is never excluded: walking more can only find more
// private folders.
bool is_excluded_name(const std::string& name) {
  if (name.empty() || !vault_internal::is_valid_utf8(name)) return false;
  return name[0] == '.' || name == "node_modules" || name == "Thumbs.db";
}

// A folder's identity on this machine; two paths that reach one folder share it.
struct FolderKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const FolderKey& other) const {
    return std::tie(device, inode) < std::tie(other.device, other.inode);
  }
};

// What the walk decided about one folder: a root, or an ordinary folder with the roots found
// below it (relative to it).
struct Verdict {
  bool is_root = false;
  std::vector<fs::path> roots_below;
};

// The marker walk over one vault.
//
// Links are followed (a linked folder is walked like any other), so the walk guards two things:
// a folder that is its own ancestor is not entered again (a cycle would otherwise descend until
// the path is too long), and a folder reached along a second path is not re-read but given the
// verdict it already has, with its roots repeated below the second path, so a path through either
// name is classified alike by the lexical test.
class MarkerWalk {
 public:
  explicit MarkerWalk(std::set<std::string> trusted) : trusted_(std::move(trusted)) {}

  // Walks the children of `folder` (whose own marker is not read) and appends the roots found
  // below it as relative paths.
  void walk_children(const fs::path& folder, const FolderKey& key, std::vector<fs::path>& found) {
    ancestors_.insert(key);
    DIR* dir = ::opendir(folder.c_str());
    if (dir != nullptr) {
      while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // end, or an unreadable listing: stop silently either way
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || is_excluded_name(name)) continue;
        const fs::path child = folder / name;
        struct stat st {};
        if (::stat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const FolderKey child_key{st.st_dev, st.st_ino};
        if (ancestors_.count(child_key) != 0) continue;
        const Verdict& verdict = visit(child, child_key);
        if (verdict.is_root) {
          found.emplace_back(name);
        } else {
          for (const auto& below : verdict.roots_below) found.push_back(fs::path(name) / below);
        }
      }
      ::closedir(dir);
    }
    ancestors_.erase(key);
  }

 private:
  const Verdict& visit(const fs::path& folder, const FolderKey& key) {
    if (auto known = verdicts_.find(key); known != verdicts_.end()) return known->second;
    Verdict verdict;
    auto marker = read_marker(folder);
    if (!marker.ok()) {
      std::fprintf(stderr,
                   "[SanctumRegistry] unreadable marker \xE2\x86\x92 treating as sanctum (fail toward "
                   "protection): %s\n",
                   marker.error().c_str());
      verdict.is_root = true;
    } else if (marker.value() && trusted_.count(marker.value()->id) != 0) {
      verdict.is_root = true;
    } else {
      walk_children(folder, key, verdict.roots_below);
    }
    return verdicts_.emplace(key, std::move(verdict)).first->second;
  }

  std::set<std::string> trusted_;
  std::set<FolderKey> ancestors_;          // folders on the current branch
  std::map<FolderKey, Verdict> verdicts_;  // every folder decided so far (stable references)
};

}  // namespace

fs::path marker_path(const fs::path& folder) { return folder / marker_file_name; }

fs::path registry_path(const fs::path& vault) { return vault / ".quorvantis" / "sanctum_registry.json"; }

common::Result<SanctumMarker, std::string> decode_marker(const Value& value) {
  if (auto checked = check_record_object(value, "SanctumMarker"); !checked.ok()) return err(checked.error());
  SanctumMarker marker;
  auto version = required_field(value, "version");
  if (!version.ok()) return err(std::move(version).error());
  auto version_number = common::json::read_u32(*version.value());
  if (!version_number.ok()) return err(std::move(version_number).error());
  marker.version = version_number.value();
  auto id = required_field(value, "id");
  if (!id.ok()) return err(std::move(id).error());
  auto id_text = common::json::read_string(*id.value());
  if (!id_text.ok()) return err(std::move(id_text).error());
  marker.id = std::move(id_text).value();
  return marker;
}

common::Result<SanctumRegistry, std::string> decode_registry(const Value& value) {
  if (auto checked = check_record_object(value, "SanctumRegistry"); !checked.ok()) return err(checked.error());
  SanctumRegistry registry;
  auto version = required_field(value, "version");
  if (!version.ok()) return err(std::move(version).error());
  auto version_number = common::json::read_u32(*version.value());
  if (!version_number.ok()) return err(std::move(version_number).error());
  registry.version = version_number.value();
  auto roots = required_field(value, "sanctum_roots");
  if (!roots.ok()) return err(std::move(roots).error());
  auto root_list = common::json::read_string_list(*roots.value());
  if (!root_list.ok()) return err(std::move(root_list).error());
  registry.sanctum_roots = std::move(root_list).value();
  if (const Value* ids = common::json::find_last(value, "sanctum_ids")) {
    auto id_list = common::json::read_string_list(*ids);
    if (!id_list.ok()) return err(std::move(id_list).error());
    registry.sanctum_ids = std::move(id_list).value();
  }
  return registry;
}

Value encode_marker(const SanctumMarker& marker) {
  Value record = Value::object();
  record["version"] = marker.version;
  record["id"] = marker.id;
  return record;
}

Value encode_registry(const SanctumRegistry& registry) {
  Value record = Value::object();
  record["version"] = registry.version;
  record["sanctum_roots"] = registry.sanctum_roots;
  record["sanctum_ids"] = registry.sanctum_ids;
  return record;
}

common::Result<std::optional<SanctumMarker>, std::string> read_marker(const fs::path& folder) {
  if (auto absolute = require_absolute_folder(folder); !absolute.ok()) return err(absolute.error());
  const fs::path path = marker_path(folder);
  if (is_absent(path)) return std::optional<SanctumMarker>();
  // No final link followed: a `.sanctum` that is a link, a folder or a FIFO is unreadable, and
  // an unreadable marker makes its folder private.
  auto bytes = common::control_file::read(path, max_marker_bytes);
  // Removed since it was seen: there is no marker, as if the read had come first.
  if (!bytes.ok() && bytes.error().kind == common::control_file::ReadErrorKind::not_found) {
    return std::optional<SanctumMarker>();
  }
  if (!bytes.ok()) return err("Failed to read marker " + shown(path) + ": " + read_reason(bytes.error(), path));
  auto parsed = parse_text(bytes.value());
  auto marker = parsed.ok() ? decode_marker(parsed.value())
                            : common::Result<SanctumMarker, std::string>(err(parsed.error()));
  if (!marker.ok()) return err("Corrupt sanctum marker at " + shown(path) + ": " + marker.error());
  if (marker.value().version != supported_version) {
    return err("Unsupported sanctum marker version " + std::to_string(marker.value().version) + " at " +
               shown(path) + " (expected " + std::to_string(supported_version) + ")");
  }
  const std::string& id = marker.value().id;
  if (id.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
    return err("Sanctum marker at " + shown(path) + " has empty id");
  }
  return std::optional<SanctumMarker>(std::move(marker).value());
}

common::Result<SanctumMarker, std::string> write_marker(const fs::path& folder) {
  auto existing = read_marker(folder);
  if (!existing.ok()) return err(std::move(existing).error());
  if (existing.value()) return *existing.value();
  SanctumMarker marker{supported_version, common::ids::uuid_v4()};
  auto text = common::json::dump_pretty(encode_marker(marker));
  if (!text.ok()) return err("Failed to serialize sanctum marker: " + text.error());
  if (auto written = write_record(marker_path(folder), text.value()); !written.ok()) {
    return err(written.error());
  }
  return marker;
}

common::Result<void, std::string> remove_marker(const fs::path& folder) {
  if (auto absolute = require_absolute_folder(folder); !absolute.ok()) return err(absolute.error());
  const fs::path path = marker_path(folder);
  if (is_absent(path)) return {};
  if (::unlink(path.c_str()) != 0) {
    const int e = errno;
    if (e == ENOENT) return {};
    return err("Failed to remove " + shown(path) + ": " + errno_text(e));
  }
  return {};
}

common::Result<SanctumRegistry, std::string> load(const fs::path& vault) {
  if (auto absolute = require_absolute_vault(vault); !absolute.ok()) return err(absolute.error());
  const fs::path path = registry_path(vault);
  auto bytes = common::control_file::read(path, max_registry_bytes);
  if (!bytes.ok()) {
    if (bytes.error().kind == common::control_file::ReadErrorKind::not_found) return SanctumRegistry{};
    return err("Failed to read " + shown(path) + ": " + read_reason(bytes.error(), path));
  }
  if (is_blank(bytes.value())) return SanctumRegistry{};
  auto parsed = parse_text(bytes.value());
  auto registry = parsed.ok() ? decode_registry(parsed.value())
                              : common::Result<SanctumRegistry, std::string>(err(parsed.error()));
  if (!registry.ok()) {
    return err("Corrupt sanctum registry at " + shown(path) +
               " \xE2\x80\x94 refusing to treat as empty (would silently unprotect Sanctum): " +
               registry.error());
  }
  if (registry.value().version != supported_version) {
    return err("Unsupported sanctum registry version " + std::to_string(registry.value().version) + " at " +
               shown(path) + " (expected " + std::to_string(supported_version) + ")");
  }
  return registry;
}

common::Result<void, std::string> save(const fs::path& vault, const SanctumRegistry& registry) {
  if (auto absolute = require_absolute_vault(vault); !absolute.ok()) return err(absolute.error());
  const fs::path path = registry_path(vault);
  // A registry `load` would refuse blocks every consumer of the vault's private folders until
  // someone repairs the file by hand; such a request is refused before anything is written.
  if (registry.version != supported_version) {
    return err("Unsupported sanctum registry version " + std::to_string(registry.version) + " at " +
               shown(path) + " (expected " + std::to_string(supported_version) + ")");
  }
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return err("Failed to mkdir " + shown(folder) + ": " + ec.message());
  auto text = common::json::dump_pretty(encode_registry(registry));
  if (!text.ok()) return err("Failed to serialize sanctum registry: " + text.error());
  return write_record(path, text.value());
}

common::Result<SanctumRegistry, std::string> ensure(const fs::path& vault) {
  if (auto absolute = require_absolute_vault(vault); !absolute.ok()) return err(absolute.error());
  if (is_absent(registry_path(vault))) {
    SanctumRegistry fresh;
    if (auto saved = save(vault, fresh); !saved.ok()) return err(saved.error());
    return fresh;
  }
  return load(vault);
}

common::Result<std::vector<std::string>, std::string> resolve_roots(const fs::path& vault) {
  auto registry = load(vault);
  if (!registry.ok()) return err(std::move(registry).error());
  struct stat st {};
  if (::stat(vault.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return err("Vault path is not a directory: " + shown(vault));
  }
  const std::set<std::string> trusted(registry.value().sanctum_ids.begin(), registry.value().sanctum_ids.end());

  // The listing is checked here so its failure is an error; deeper listings fail silently.
  DIR* probe = ::opendir(vault.c_str());
  if (probe == nullptr) return err("Failed to scan vault " + shown(vault) + ": " + errno_text(errno));
  ::closedir(probe);

  // The vault folder itself is never a root: its marker is not read, only its children walked.
  MarkerWalk walk(trusted);
  std::vector<fs::path> found;
  walk.walk_children(vault, FolderKey{st.st_dev, st.st_ino}, found);

  std::vector<std::string> roots;
  roots.reserve(found.size());
  for (const auto& relative : found) roots.push_back(path_text(vault / relative));
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

}  // namespace sanctum_registry
