/*
 * Works out the application's folders from an environment lookup passed in by the caller. HOME is
 * read first because the data, cache, config and user folders fall back to it, and the config home
 * must be known before the user folders, whose entries are looked up in a file there. Without a
 * usable base a folder stays empty, and only the data root also records an error text.
 */
#include "command/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "command/static_config.hpp"

namespace command {
namespace {

namespace fs = std::filesystem;

// Only absolute values count: a relative XDG variable is invalid and must be ignored.
std::optional<fs::path> absolute_env(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// One entry of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop".
std::optional<fs::path> user_dirs_entry(const fs::path& config_home, const fs::path& home, std::string_view name) {
  // A file that cannot be opened yields no lines, so the result is none, the same as for a missing
  // entry.
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  std::string prefix = std::string(name) + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // The rest after "$HOME" starts with a slash, and joining an absolute path would replace home,
    // so relative_path strips it: with home /home/a, "$HOME/Desk" gives "/Desk", then "Desk", then
    // /home/a/Desk.
    if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return fs::path(value);
    // The first line with the name decides: a relative or empty value ends the search, and later
    // lines are not read.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
}

AppPaths resolve_app_paths(const EnvLookup& env, const std::optional<fs::path>& executable_dir) {
  AppPaths paths;
  auto home = absolute_env(env, "HOME");
  paths.home = home.value_or(fs::path());
  const std::string id(config::app_identifier);

  auto data_home = absolute_env(env, "XDG_DATA_HOME");
  if (!data_home && home) data_home = *home / ".local" / "share";
  if (data_home) {
    paths.data_root = *data_home / id;
  } else {
    paths.data_root_error = "neither XDG_DATA_HOME nor HOME is set to an absolute path";
  }
  auto cache_home = absolute_env(env, "XDG_CACHE_HOME");
  if (!cache_home && home) cache_home = *home / ".cache";
  if (cache_home) {
    paths.user_cache = *cache_home;
    paths.cache_root = *cache_home / id;
  }
  auto config_home = absolute_env(env, "XDG_CONFIG_HOME");
  if (!config_home && home) config_home = *home / ".config";
  if (config_home) paths.config_root = *config_home / id;

  // The variable itself wins, then the user-dirs.dirs entry, then the fallback name under home.
  auto user_dir = [&](std::string_view var, std::string_view fallback) -> fs::path {
    if (auto direct = absolute_env(env, var)) return *direct;
    if (config_home && home) {
      if (auto listed = user_dirs_entry(*config_home, *home, var)) return *listed;
    }
    return home ? *home / fallback : fs::path();
  };
  paths.desktop = user_dir("XDG_DESKTOP_DIR", "Desktop");
  paths.documents = user_dir("XDG_DOCUMENTS_DIR", "Documents");
  paths.downloads = user_dir("XDG_DOWNLOAD_DIR", "Downloads");

  if (auto resources = absolute_env(env, "QUORVANTIS_RESOURCE_DIR")) {
    paths.resource_dir = *resources;
  } else if (executable_dir) {
    std::error_code ec;
    fs::path shipped = *executable_dir / ".." / "share" / "quorvantis";
    // The error-code overloads keep a failed lookup from throwing; a missing folder leaves
    // resource_dir unset here.
    if (fs::is_directory(shipped, ec)) paths.resource_dir = fs::weakly_canonical(shipped, ec);
#ifdef QV_SOURCE_RESOURCE_DIR
    // A build tree runs from its source checkout's resources.
    if (!paths.resource_dir) paths.resource_dir = fs::path(QV_SOURCE_RESOURCE_DIR);
#endif
  }
  return paths;
}

}  // namespace command
