#include "vault/vault_bookmark.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "command/platform.hpp"
#include "vault/vault_internal.hpp"

namespace vault_bookmark {

std::string bookmark_key(std::string_view path) { return std::string(key_prefix) + std::string(path); }

std::optional<std::string> resolve_or_create(command::UserDefaults& defaults, std::string_view path) {
  // The platform's strings end at the first zero byte; a cut path would name another folder.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(path);
  struct stat st {};
  const bool found = ::stat(text.c_str(), &st) == 0;
  const int stat_errno = errno;
  if (!found || !S_ISDIR(st.st_mode)) {
    const std::string reason = found ? "not a directory" : vault_internal::errno_text(stat_errno);
    std::fprintf(stderr, "[MacBookmark] unresolved missing Vault: %s (%s)\n",
                 vault_internal::lossy_utf8(text).c_str(), reason.c_str());
    return std::nullopt;
  }
  const std::string key = bookmark_key(path);
  // Written only when it changes: the defaults file is shared with other processes and every
  // change is a locked read-modify-write.
  if (defaults.get_string(key) != text) defaults.set_string(key, text);
  return text;
}

void forget(command::UserDefaults& defaults, std::string_view path) { defaults.remove(bookmark_key(path)); }

}  // namespace vault_bookmark
