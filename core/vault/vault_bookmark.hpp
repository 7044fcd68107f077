// Vault bookmarks on Linux: the stored path stands in for a security-scoped bookmark.
//
// Linux has no bookmarks that follow a folder through renames, and no sandbox whose access they
// would restore, so a bookmark is the path itself, kept in the user defaults under
// "quorvantis_macos_vault_bookmark_" + the path exactly as passed. Resolving answers the path
// while it is still a folder; a vault that moved is then found by the claim search of
// `vault_storage::resolve_vault_bookmark`. Pure POSIX over `command::UserDefaults`, so it lives in
// the core rather than in platform/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace command {
class UserDefaults;
}

namespace vault_bookmark {

inline constexpr std::string_view key_prefix = "quorvantis_macos_vault_bookmark_";

std::string bookmark_key(std::string_view path);

// The path when it names an existing folder (following links), its entry stored or refreshed;
// none otherwise, with a "[MacBookmark] unresolved missing Vault: {} ({})" line. A path holding a
// zero byte answers none without any file access.
std::optional<std::string> resolve_or_create(command::UserDefaults& defaults, std::string_view path);

// Removes the entry of that path.
void forget(command::UserDefaults& defaults, std::string_view path);

}  // namespace vault_bookmark
