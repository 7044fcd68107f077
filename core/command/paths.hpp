// Where the application keeps its files, resolved once at start.
//
// Every folder can be redirected by environment variables, so tests and tools never touch a
// real home: HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME, QUORVANTIS_RESOURCE_DIR and the
// user folders XDG_DESKTOP_DIR, XDG_DOCUMENTS_DIR, XDG_DOWNLOAD_DIR (which otherwise come from
// "$XDG_CONFIG_HOME/user-dirs.dirs", then "$HOME/Desktop", "$HOME/Documents", "$HOME/Downloads").
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace command {

struct AppPaths {
  std::filesystem::path home;
  // "<data home>/<application identifier>"; empty with data_root_error set when no home is known.
  std::filesystem::path data_root;
  std::string data_root_error;
  std::filesystem::path cache_root;   // "<cache home>/<application identifier>"
  std::filesystem::path config_root;  // "<config home>/<application identifier>"
  std::optional<std::filesystem::path> resource_dir;
  std::filesystem::path desktop;
  std::filesystem::path documents;
  std::filesystem::path downloads;
  std::filesystem::path user_cache;  // the cache home itself ("<user cache>" of the media cache)
};

// Reads an environment variable; none when unset or empty.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_environment();

// `executable_dir` locates shipped resources ("<dir>/../share/quorvantis") when
// QUORVANTIS_RESOURCE_DIR is unset.
AppPaths resolve_app_paths(const EnvLookup& env, const std::optional<std::filesystem::path>& executable_dir);

}  // namespace command
