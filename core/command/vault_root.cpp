/*
 * Decides whether a path text may serve as a folder or vault root, and words a refusal for the
 * vault capability records. Checks on the text alone come first, then the file system is asked,
 * and last come the home and private-folder tests on the resolved path. The first failing check
 * decides the problem reported. Nothing is created or changed, and success carries no path, so
 * callers go on with their own text.
 */
#include "command/vault_root.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace command {
namespace {

namespace fs = std::filesystem;
using common::err;

common::Result<void, FolderRefusal> refuse(FolderProblem problem, std::string reason) {
  return err(FolderRefusal{problem, std::move(reason)});
}

// Absolute, and no empty, "." or ".." component; one trailing "/" is allowed.
bool is_normalized_absolute(std::string_view text) {
  // Needs a text that starts with "/"; check_folder makes sure of that before calling. The leading
  // slash is dropped so that it does not yield an empty first component.
  std::string_view rest = text.substr(1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return true;
  std::size_t start = 0;
  // The bound is inclusive so that an empty last component is seen: "/a//" becomes "a/" after one
  // slash is trimmed, and the pass at start 2, equal to the size, finds the empty component and
  // refuses it.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view component = rest.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

fs::path without_trailing_slash(std::string_view text) {
  // The size test keeps "/" from becoming an empty path.
  if (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  return fs::path(std::string(text));
}

// The folder's canonical form, or the refusal.
common::Result<fs::path, FolderRefusal> canonical_folder(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return err(FolderRefusal{FolderProblem::unavailable, "the folder cannot be resolved: " + ec.message()});
  return canonical;
}

// Compares the spelling first, which works even when the home folder cannot be resolved, then the
// canonical forms, which catches a link that leads to the home folder. The trailing slash is
// trimmed because fs::path treats "/u/me/" and "/u/me" as different.
bool is_home(const fs::path& lexical, const fs::path& canonical, const fs::path& home) {
  if (home.empty()) return false;
  const fs::path home_lexical = without_trailing_slash(home.string());
  if (lexical == home_lexical) return true;
  std::error_code ec;
  const fs::path home_canonical = fs::canonical(home_lexical, ec);
  return !ec && canonical == home_canonical;
}

}  // namespace

common::Result<void, FolderRefusal> check_folder(std::string_view text, FolderRule rule, const fs::path& home,
                                                 PrivateFolderTest is_private) {
  if (rule == FolderRule::none) return {};
  if (text.empty()) return refuse(FolderProblem::empty, "the path is empty");
  // Must precede stat, which takes a C string and would inspect only the part before the NUL.
  if (text.find('\0') != std::string_view::npos)
    return refuse(FolderProblem::nul, std::string(nul_in_path_reason));
  if (text.front() != '/') return refuse(FolderProblem::relative, "the path is not absolute");
  if (!is_normalized_absolute(text)) {
    return refuse(FolderProblem::not_normalized,
                  "the path is not normalized (an empty, \".\" or \"..\" component)");
  }
  if (text == "/") return refuse(FolderProblem::file_system_root, "the path is the file system root");

  const fs::path lexical = without_trailing_slash(text);
  // The folder that exists: the path itself or, for a vault about to be made, its parent (only the
  // vault's own folder may be new).
  fs::path existing = lexical;
  struct stat metadata {};
  // Only ENOENT moves the check to the parent: for a new "/u/docs/vault" the folder examined from
  // here on is "/u/docs". Other failures keep the path itself and are reported by the second stat.
  if (::stat(existing.c_str(), &metadata) != 0 && errno == ENOENT && rule == FolderRule::new_vault_root) {
    existing = lexical.parent_path();
  }
  // Run again because the path may have changed, so that both metadata and errno describe the
  // folder now being checked.
  if (::stat(existing.c_str(), &metadata) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return refuse(FolderProblem::missing, "no folder exists at the path");
    return refuse(FolderProblem::unavailable,
                  std::string("the folder cannot be inspected: ") + std::strerror(errno));
  }
  if (!S_ISDIR(metadata.st_mode)) return refuse(FolderProblem::not_folder, "the path is not a folder");
  auto canonical = canonical_folder(existing);
  if (!canonical.ok()) return err(std::move(canonical).error());
  // Skipped when the parent stands in for a new vault, since a new vault may be made directly
  // inside the home folder or "/".
  if (existing == lexical) {
    // Catches spellings the text test lets through, such as "//" or a link that resolves to the
    // root.
    if (canonical.value() == "/")
      return refuse(FolderProblem::file_system_root, "the path is the file system root");
    if (is_home(lexical, canonical.value(), home)) {
      return refuse(FolderProblem::home_folder, "the path is the home folder itself");
    }
  }
  // The plain folder rule ends here, so only the two vault root rules ask about private folders.
  if (rule == FolderRule::folder || is_private == nullptr) return {};
  // Both spellings: a private folder reached through a linked folder of its vault is still one.
  if (is_private(existing) || is_private(canonical.value())) {
    return refuse(FolderProblem::private_folder, "the folder lies in a private folder of a vault");
  }
  return {};
}

// Folds the ten problems into fewer messages. There is no default label, so the text problems, and
// any enumerator added without a case, end at the final sentence about a normalized absolute path.
CapabilityRefusal capability_refusal(const FolderRefusal& refusal) {
  switch (refusal.problem) {
    case FolderProblem::missing:
    case FolderProblem::unavailable: return {"AdapterError", "The active Vault is unavailable."};
    case FolderProblem::not_folder: return {"InvalidRequest", "The active Vault root is not a directory."};
    case FolderProblem::file_system_root:
    case FolderProblem::home_folder:
      return {"InvalidRequest", "The active Vault root cannot be the file system root or the home folder."};
    case FolderProblem::private_folder:
      return {"SovereignDataViolation", "The active Vault root lies inside a private folder."};
    case FolderProblem::empty:
    case FolderProblem::nul:
    case FolderProblem::relative:
    case FolderProblem::not_normalized: break;
  }
  return {"InvalidRequest", "The active Vault root must be a normalized absolute path."};
}

}  // namespace command
