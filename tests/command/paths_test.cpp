/*
 * Checks how resolve_app_paths picks its folders, using an environment passed in as a lookup
 * function so the variables of the real process play no part. The cases cover XDG variables, the
 * user-dirs.dirs file, the defaults below HOME, and an environment with nothing set.
 */
#include "command/paths.hpp"

#include <gtest/gtest.h>

#include <map>

#include "command/app_handle.hpp"
#include "command/static_config.hpp"
#include "support/temp_dir.hpp"

namespace {

// The lambda owns a copy of the map, so the lookup can outlive the argument. An unset variable
// gives nullopt, which differs from one set to an empty string.
command::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Appended to the data, cache and config roots, but not to user_cache, which stays the bare
// folder.
const std::string id(command::config::app_identifier);

TEST(AppPaths, XdgFoldersWinOverHome) {
  auto paths = command::resolve_app_paths(env_of({{"HOME", "/h"},
                                                  {"XDG_DATA_HOME", "/d"},
                                                  {"XDG_CACHE_HOME", "/c"},
                                                  {"XDG_CONFIG_HOME", "/cfg"},
                                                  {"XDG_DOCUMENTS_DIR", "/docs"}}),
                                          std::nullopt);
  EXPECT_EQ(paths.data_root, "/d/" + id);
  EXPECT_EQ(paths.cache_root, "/c/" + id);
  EXPECT_EQ(paths.config_root, "/cfg/" + id);
  EXPECT_EQ(paths.user_cache, "/c");
  EXPECT_EQ(paths.documents, "/docs");
  EXPECT_EQ(paths.desktop, "/h/Desktop");
  EXPECT_EQ(paths.downloads, "/h/Downloads");
}

TEST(AppPaths, HomeDefaultsAndRelativeValuesIgnored) {
  auto paths =
      command::resolve_app_paths(env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", "relative/data"}}), std::nullopt);
  EXPECT_EQ(paths.data_root, "/h/.local/share/" + id);
  EXPECT_EQ(paths.cache_root, "/h/.cache/" + id);
  EXPECT_EQ(paths.config_root, "/h/.config/" + id);
}

TEST(AppPaths, UserDirsFileIsRead) {
  test_support::TempDir dir;
  test_support::write_file(dir / "cfg/user-dirs.dirs",
                           "# written by xdg-user-dirs-update\n"
                           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                           "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // The file is found through XDG_CONFIG_HOME. $HOME inside it is expanded, and downloads, which
  // it does not list, falls back to the default.
  auto paths = command::resolve_app_paths(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}}),
                                          std::nullopt);
  EXPECT_EQ(paths.desktop, "/h/Schreibtisch");
  EXPECT_EQ(paths.documents, "/srv/docs");
  EXPECT_EQ(paths.downloads, "/h/Downloads");
}

// A missing home is reported in data_root_error beside an empty path, not by a failed call.
TEST(AppPaths, NoHomeMeansNoDataRoot) {
  auto paths = command::resolve_app_paths(env_of({}), std::nullopt);
  EXPECT_TRUE(paths.data_root.empty());
  EXPECT_FALSE(paths.data_root_error.empty());
}

}  // namespace
