/*
 * Hands out the data folder path held by the application handle, turning an empty path into an
 * error that carries `data_root_error`.
 */
#include "command/app_handle.hpp"

namespace command {

common::Result<std::filesystem::path, std::string> app_data_root(const AppHandle& app) {
  const AppPaths& paths = app.paths();
  if (paths.data_root.empty()) {
    return common::err("Failed to resolve Application Support directory: " + paths.data_root_error);
  }
  return paths.data_root;
}

}  // namespace command
