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
using vault_internal::path_text;
using vault_internal::read_reason;
using vault_internal::required_field;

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

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

common::Result<Value, std::string> parse_text(std::string_view text) { return common::json::parse(text); }

// The durable write of a marker or registry. Write-side failures name the temporary file, a
// failed or unflushed publication names the target.
common::Result<void, std::string> write_record(const fs::path& target, std::string_view bytes,
                                               const RecordWriteHooks& hooks) {
  const std::string temp_name = "." + target.filename().string() + "." + common::ids::uuid_v4() + ".tmp";
  common::durable::WriteOptions options;
  options.fixed_temp_name = temp_name;
  options.mode = 0666;
  if (hooks.staged) {
    options.before_publish = [&](const common::durable::StagedFile&) -> common::Result<void, int> {
      hooks.staged();
      return {};
    };
  }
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
    case common::durable::Step::flush_folder: return err("Failed to commit " + shown(target) + ": " + reason);
  }
  return err("Failed to commit " + shown(target) + ": " + reason);
}

// Temporaries of killed writes of the record at `target`, removed once stale.
void remove_stale_record_temporaries(const fs::path& target) {
  const std::string record_name = target.filename().string();
  (void)common::durable::remove_stale_temporaries(
      target.parent_path(), [&](std::string_view name) { return is_record_temporary_name(record_name, name); });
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

// The walk's bound. Every path to a private folder that repeats no folder is a root, and link
// meshes make such paths exponential in number (folders linking to each other have factorially
// many), so past this much work the walk is refused rather than cut short: a partial list
// would count private notes as shared. Ordinary vaults stay orders of magnitude below it.
constexpr std::size_t max_walk_steps = 2'000'000;
constexpr std::size_t max_roots = 100'000;

std::string too_many_paths(const fs::path& vault) {
  return "Folder links in " + shown(vault) +
         " lead to private folders along too many paths to list; refusing a partial list of private folders";
}

// One folder of the vault as the walk found it. Index 0 is the vault itself.
struct Folder {
  fs::path path;  // the first (shortest) path that reached it; its marker is read there
  bool is_root = false;
  std::vector<std::pair<std::string, std::size_t>> children;  // (name, folder index), names in byte order
};

// Child folders of `folder` (links followed, exclusions applied) with their identities, in byte
// order of their names so that the walk, and the order of its log lines, do not depend on the
// file system's listing order. An unlistable folder has none.
std::vector<std::pair<std::string, FolderKey>> list_child_folders(const fs::path& folder) {
  std::vector<std::pair<std::string, FolderKey>> children;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return children;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;  // end, or an unreadable listing: stop silently either way
    std::string name = entry->d_name;
    if (name == "." || name == ".." || is_excluded_name(name)) continue;
    struct stat st {};
    if (::stat((folder / name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    children.emplace_back(std::move(name), FolderKey{st.st_dev, st.st_ino});
  }
  ::closedir(dir);
  std::sort(children.begin(), children.end(),
            [](const auto& left, const auto& right) { return left.first < right.first; });
  return children;
}

bool is_marked_folder(const fs::path& folder, const std::set<std::string>& trusted) {
  auto marker = read_marker(folder);
  if (!marker.ok()) {
    std::fprintf(stderr,
                 "[SanctumRegistry] unreadable marker \xE2\x86\x92 treating as sanctum (fail toward "
                 "protection): %s\n",
                 marker.error().c_str());
    return true;
  }
  return marker.value() && trusted.count(marker.value()->id) != 0;
}

// Every folder reachable from the vault, each listed and its marker read once however many
// paths reach it. A root is not entered; the vault's own marker is never read.
std::vector<Folder> build_folder_graph(const fs::path& vault, const FolderKey& vault_key,
                                       const std::set<std::string>& trusted) {
  std::vector<Folder> folders(1);
  folders[0].path = vault;
  std::map<FolderKey, std::size_t> index_of{{vault_key, 0}};
  for (std::size_t folder_idx = 0; folder_idx < folders.size(); ++folder_idx) {
    if (folders[folder_idx].is_root) continue;
    for (auto& [name, key] : list_child_folders(folders[folder_idx].path)) {
      auto [known, inserted] = index_of.emplace(key, folders.size());
      if (inserted) {
        Folder child;
        child.path = folders[folder_idx].path / name;
        child.is_root = is_marked_folder(child.path, trusted);
        folders.push_back(std::move(child));
      }
      folders[folder_idx].children.emplace_back(std::move(name), known->second);
    }
  }
  return folders;
}

// The roots of a folder graph: every path from the vault to a root folder that repeats no
// folder (the vault counting as the first folder of each path) and passes no other root.
//
// Which of a folder's paths onward exist depends on the folders already on the way there, but
// only on those the folder can reach again: an ancestor reaches the folder, so an ancestor the
// folder reaches shares a cycle with it, that is, its strongly connected component. Hence a
// folder on no cycle has one answer for every way it is reached, and so does a cycle component
// entered from outside (none of its folders is on the way yet); these are computed once and
// shared. Only within a component are paths taken one by one. Components are handled sinks
// first, so whatever lies beyond a component is known when the component is walked.
//
// Answers are chains of steps (a name, then the rest of the path) shared between folders, so a
// long chain of folders costs one step per folder and path, not one copy of the whole path.
class RootPaths {
 public:
  explicit RootPaths(const std::vector<Folder>& folders)
      : folders_(folders), answers_(folders.size()), on_way_(folders.size(), false) {}

  // False when the walk passed its bound.
  bool resolve() {
    find_components();
    std::vector<bool> entered(folders_.size(), false);
    entered[0] = true;
    for (std::size_t folder_idx = 0; folder_idx < folders_.size(); ++folder_idx) {
      for (const auto& child : folders_[folder_idx].children) {
        if (component_[child.second] != component_[folder_idx]) entered[child.second] = true;
      }
    }
    useful_.assign(members_.size(), false);
    for (std::size_t comp_idx = 0; comp_idx < members_.size(); ++comp_idx) {
      mark_useful(comp_idx);
      if (!useful_[comp_idx]) continue;
      for (std::size_t member : members_[comp_idx]) {
        if (members_[comp_idx].size() == 1) {
          if (!answer_acyclic(member)) return false;
        } else if (entered[member]) {
          if (!answer_entry(member)) return false;
        }
      }
    }
    return answers_[0].size() <= max_roots;
  }

  // The roots as paths relative to the vault.
  std::vector<fs::path> relative_roots() const {
    std::vector<fs::path> roots;
    roots.reserve(answers_[0].size());
    for (std::size_t step_idx : answers_[0]) {
      fs::path relative;
      for (std::size_t at = step_idx; at != at_folder; at = steps_[at].next) relative /= *steps_[at].name;
      roots.push_back(std::move(relative));
    }
    return roots;
  }

 private:
  static constexpr std::size_t at_folder = static_cast<std::size_t>(-1);
  struct Step {
    const std::string* name = nullptr;
    std::size_t next = at_folder;  // the rest of the path; `at_folder` ends it
  };

  bool spend(std::size_t amount) {
    if (amount > budget_) return false;
    budget_ -= amount;
    return true;
  }

  std::size_t add_step(const std::string& name, std::size_t next) {
    steps_.push_back({&name, next});
    return steps_.size() - 1;
  }

  // Tarjan's algorithm without recursion (link chains can be deeper than a thread's stack).
  // Components come out sinks first.
  void find_components() {
    constexpr std::size_t unseen = static_cast<std::size_t>(-1);
    const std::size_t count = folders_.size();
    std::vector<std::size_t> order(count, unseen), low(count, 0);
    std::vector<bool> on_stack(count, false);
    std::vector<std::size_t> pending;
    std::vector<std::pair<std::size_t, std::size_t>> calls;  // (folder, next child)
    component_.assign(count, unseen);
    std::size_t counter = 0;
    auto enter = [&](std::size_t folder) {
      order[folder] = low[folder] = counter++;
      pending.push_back(folder);
      on_stack[folder] = true;
      calls.emplace_back(folder, 0);
    };
    enter(0);
    while (!calls.empty()) {
      const std::size_t folder = calls.back().first;
      const auto& children = folders_[folder].children;
      if (calls.back().second < children.size()) {
        const std::size_t child = children[calls.back().second++].second;
        if (order[child] == unseen) {
          enter(child);
        } else if (on_stack[child]) {
          low[folder] = std::min(low[folder], order[child]);
        }
        continue;
      }
      if (low[folder] == order[folder]) {
        members_.emplace_back();
        std::size_t member = unseen;
        while (member != folder) {
          member = pending.back();
          pending.pop_back();
          on_stack[member] = false;
          component_[member] = members_.size() - 1;
          members_.back().push_back(member);
        }
      }
      calls.pop_back();
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[folder]);
    }
  }

  // A component can yield roots when it holds one or leads to a component that can.
  void mark_useful(std::size_t comp_idx) {
    for (std::size_t member : members_[comp_idx]) {
      if (folders_[member].is_root) useful_[comp_idx] = true;
      for (const auto& child : folders_[member].children) {
        if (component_[child.second] != comp_idx && useful_[component_[child.second]]) useful_[comp_idx] = true;
      }
    }
  }

  bool leads_to_roots(std::size_t folder) const { return useful_[component_[folder]]; }

  // A folder on no cycle: its own answer from its children's, which are all known.
  bool answer_acyclic(std::size_t folder) {
    auto& answer = answers_[folder];
    if (folders_[folder].is_root) {
      answer.push_back(at_folder);
      return true;
    }
    for (const auto& [name, child] : folders_[folder].children) {
      if (child == folder || !leads_to_roots(child)) continue;  // a link to itself repeats it
      const auto& below = answers_[child];
      if (!spend(below.size())) return false;
      for (std::size_t rest : below) answer.push_back(add_step(name, rest));
    }
    return true;
  }

  // A folder of a cycle component, reached from outside it: every path through the component
  // that repeats no folder, continued by the known answers of the folders it leaves to.
  bool answer_entry(std::size_t entry) {
    std::vector<std::size_t> answer;
    std::vector<std::pair<std::size_t, std::size_t>> way{{entry, 0}};  // (folder, next child)
    on_way_[entry] = true;
    while (!way.empty()) {
      const std::size_t folder = way.back().first;
      const auto& children = folders_[folder].children;
      if (way.back().second == children.size()) {
        on_way_[folder] = false;
        way.pop_back();
        continue;
      }
      const auto& [name, child] = children[way.back().second++];
      if (!spend(1)) return false;
      if (on_way_[child] || !leads_to_roots(child)) continue;
      if (component_[child] == component_[entry]) {
        on_way_[child] = true;
        way.emplace_back(child, 0);
        continue;
      }
      const auto& below = answers_[child];
      if (!spend(below.size() * way.size())) return false;
      for (std::size_t rest : below) {
        std::size_t path = add_step(name, rest);
        for (std::size_t depth = way.size() - 1; depth > 0; --depth) {
          const auto& taken = folders_[way[depth - 1].first].children[way[depth - 1].second - 1];
          path = add_step(taken.first, path);
        }
        answer.push_back(path);
      }
    }
    answers_[entry] = std::move(answer);
    return true;
  }

  const std::vector<Folder>& folders_;
  std::vector<std::size_t> component_;             // folder -> component, numbered sinks first
  std::vector<std::vector<std::size_t>> members_;  // component -> its folders
  std::vector<bool> useful_;                       // component -> leads to a root
  std::vector<std::vector<std::size_t>> answers_;  // folder -> first steps of its paths to roots
  std::vector<Step> steps_;
  std::vector<bool> on_way_;
  std::size_t budget_ = max_walk_steps;
};

}  // namespace

fs::path marker_path(const fs::path& folder) { return folder / marker_file_name; }

bool is_record_temporary_name(std::string_view record_name, std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t uuid_chars = 36;
  if (name.size() != 1 + record_name.size() + 1 + uuid_chars + suffix.size()) return false;
  if (name[0] != '.' || name.substr(1, record_name.size()) != record_name || name[1 + record_name.size()] != '.') {
    return false;
  }
  return name.ends_with(suffix) &&
         common::durable::is_temporary_uuid(name.substr(record_name.size() + 2, uuid_chars));
}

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

common::Result<SanctumMarker, std::string> write_marker(const fs::path& folder, const RecordWriteHooks& hooks) {
  auto existing = read_marker(folder);
  if (!existing.ok()) return err(std::move(existing).error());
  remove_stale_record_temporaries(marker_path(folder));
  if (existing.value()) return *existing.value();
  SanctumMarker marker{supported_version, common::ids::uuid_v4()};
  auto text = common::json::dump_pretty(encode_marker(marker));
  if (!text.ok()) return err("Failed to serialize sanctum marker: " + text.error());
  if (auto written = write_record(marker_path(folder), text.value(), hooks); !written.ok()) {
    return err(written.error());
  }
  return marker;
}

common::Result<void, std::string> remove_marker(const fs::path& folder) {
  if (auto absolute = require_absolute_folder(folder); !absolute.ok()) return err(absolute.error());
  const fs::path path = marker_path(folder);
  remove_stale_record_temporaries(path);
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
               " \xE2\x80\x94 refusing to treat as empty (would silently unprotect Sanctum): " + registry.error());
  }
  if (registry.value().version != supported_version) {
    return err("Unsupported sanctum registry version " + std::to_string(registry.value().version) + " at " +
               shown(path) + " (expected " + std::to_string(supported_version) + ")");
  }
  return registry;
}

common::Result<void, std::string> save(const fs::path& vault, const SanctumRegistry& registry,
                                       const RecordWriteHooks& hooks) {
  if (auto absolute = require_absolute_vault(vault); !absolute.ok()) return err(absolute.error());
  const fs::path path = registry_path(vault);
  // A registry `load` would refuse blocks every consumer of the vault's private folders until
  // someone repairs the file by hand; such a request is refused before anything is written.
  if (registry.version != supported_version) {
    return err("Unsupported sanctum registry version " + std::to_string(registry.version) + " at " + shown(path) +
               " (expected " + std::to_string(supported_version) + ")");
  }
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return err("Failed to mkdir " + shown(folder) + ": " + ec.message());
  auto text = common::json::dump_pretty(encode_registry(registry));
  if (!text.ok()) return err("Failed to serialize sanctum registry: " + text.error());
  remove_stale_record_temporaries(path);
  return write_record(path, text.value(), hooks);
}

bool lies_in_private_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  const fs::path start = folder.lexically_normal();
  for (fs::path marked = start; marked.has_relative_path(); marked = marked.parent_path()) {
    if (is_absent(marker_path(marked))) continue;
    // The walk from a vault reaches `marked` only through folders it enters.
    bool excluded = is_excluded_name(marked.filename().string());
    for (fs::path vault = marked.parent_path();; vault = vault.parent_path()) {
      if (!is_absent(registry_path(vault)) && !excluded) {
        auto registry = load(vault);
        if (!registry.ok()) return true;
        auto marker = read_marker(marked);
        if (!marker.ok()) return true;
        const auto& ids = registry.value().sanctum_ids;
        if (marker.value() && std::find(ids.begin(), ids.end(), marker.value()->id) != ids.end()) return true;
      }
      if (!vault.has_relative_path()) break;
      excluded = excluded || is_excluded_name(vault.filename().string());
    }
  }
  return false;
}

common::Result<SanctumRegistry, std::string> ensure(const fs::path& vault) {
  if (auto absolute = require_absolute_vault(vault); !absolute.ok()) return err(absolute.error());
  if (is_absent(registry_path(vault))) {
    SanctumRegistry fresh;
    if (auto saved = save(vault, fresh); !saved.ok()) return err(saved.error());
    return fresh;
  }
  // Opening a vault ensures its registry: the moment to clear what killed saves left.
  remove_stale_record_temporaries(registry_path(vault));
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
  const std::vector<Folder> folders = build_folder_graph(vault, FolderKey{st.st_dev, st.st_ino}, trusted);
  RootPaths walk(folders);
  if (!walk.resolve()) return err(too_many_paths(vault));
  const std::vector<fs::path> found = walk.relative_roots();

  std::vector<std::string> roots;
  roots.reserve(found.size());
  for (const auto& relative : found) roots.push_back(path_text(vault / relative));
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

}  // namespace sanctum_registry
