// The small platform-facing commands of the shell: locale preference, external links, clipboard,
// the welcome bundle a new vault receives, liveness and the touch-device no-ops.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace command {
class AppHandle;
class Registry;
class UserDefaults;
}  // namespace command

namespace command::shell_commands {

inline constexpr std::string_view ui_locale_key = "uiLocale";
inline constexpr std::string_view ping_token = "pong";

// Text handed to the platform: a text containing a NUL becomes the empty text, since the
// platform's strings end at the first NUL and a cut text would silently lose the rest.
std::string ns_string_from_utf8(std::string_view text);

std::optional<std::string> ns_user_defaults_get_string(command::UserDefaults& defaults, std::string_view key);
void ns_user_defaults_set_string(command::UserDefaults& defaults, std::string_view key, std::string_view value);
bool ns_user_defaults_get_bool(command::UserDefaults& defaults, std::string_view key);
void ns_user_defaults_set_bool(command::UserDefaults& defaults, std::string_view key, bool value);

// "<resources>/resources/welcome-bundle", then "<resources>/welcome-bundle"; the first that is a
// folder, or "Welcome bundle not found. Tried:\n" and the candidates joined by "\n".
common::Result<std::filesystem::path, std::string> resolve_welcome_bundle_dir(
    const std::optional<std::filesystem::path>& resource_dir);

// Copies a folder tree, skipping ".DS_Store" and "._*" at every depth, following links, replacing
// files that exist in the target. Stops at the first error, leaving what was copied.
common::Result<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                     const std::filesystem::path& target);

// Only absolute http and https URLs are handed to the launcher.
bool is_external_url(std::string_view url);

common::Result<bool, std::string> copy_welcome_bundle(const command::AppHandle& app,
                                                      const std::string& vault_path);

void register_commands(command::Registry& registry);

}  // namespace command::shell_commands
