/*
 * Decides whether a path lies in a private folder by comparing text only, and keeps the roots that
 * decision needs for one vault at a time. A refresh resolves the roots on the blocking pool and
 * swaps them in as a whole snapshot; consumers then take a copy through the state's const methods
 * and test their paths against it without the lock. Stored roots, vault paths and candidates all
 * pass through the same normalisation, so plain string equality is enough everywhere.
 */
#include "vault/sanctum.hpp"

#include <mutex>
#include <utility>

#include "common/runtime.hpp"
#include "vault/sanctum_registry.hpp"

namespace sanctum {
namespace {

using common::err;

constexpr std::string_view not_initialized = "ZIR Odirodo roots are not initialized; refusing recall";

// Whether the normalised path ends in a normal name that ".." may remove.
bool ends_in_normal_name(const std::string& path) { return !path.empty() && path != "/"; }

void pop_last_name(std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    path.clear();
  } else if (slash == 0) {
    // Keeps the slash, so "/a" becomes "/" and stays absolute instead of turning into the empty
    // relative path.
    path.resize(1);
  } else {
    path.resize(slash);
  }
}

// The parent of a normalised path, as the ancestor walk needs it: "/a/b" -> "/a" -> "/", and
// "a/b" -> "a" -> "". None above the top.
std::optional<std::string> parent_of(const std::string& path) {
  // Both tops must end here: `pop_last_name` leaves "/" and "" unchanged, so the ancestor walk
  // would otherwise never finish.
  if (path == "/" || path.empty()) return std::nullopt;
  std::string parent = path;
  pop_last_name(parent);
  return parent;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  std::string out;
  if (!path.empty() && path[0] == '/') out = "/";
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view component = path.substr(at, next - at);
    at = next + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Never climbs above the root or the start of a relative path: the ".." is dropped.
      if (ends_in_normal_name(out)) pop_last_name(out);
      continue;
    }
    // No separator after a lone "/" or at the start of a relative path; a trailing slash in the
    // input leaves nothing behind, so "/v//a/" gives "/v/a".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(component);
  }
  return out;
}

bool is_sanctum_hit_path(std::string_view path, std::string_view vault_root, const RootSet& roots) {
  if (roots.empty()) return false;
  std::string candidate = !path.empty() && path[0] == '/'
                              ? normalize_path(path)
                              : normalize_path(std::string(vault_root) + "/" + std::string(path));
  // Whole names are compared, never prefixes: with root "/v/p", "p/n.md" becomes "/v/p/n.md",
  // misses, then hits at "/v/p", while "/v/pq" climbs to "/" without a hit.
  for (std::optional<std::string> at = std::move(candidate); at; at = parent_of(*at)) {
    if (roots.count(*at) != 0) return true;
  }
  return false;
}

bool is_sanctum_hit_path(std::string_view path, const SanctumPathFilter& filter) {
  return is_sanctum_hit_path(path, filter.vault_root, filter.roots);
}

void CfpSanctumState::replace(std::string_view vault_path, const std::vector<std::string>& roots) {
  SanctumSnapshot fresh;
  fresh.vault_root = normalize_path(vault_path);
  for (const auto& root : roots) fresh.roots.insert(normalize_path(root));
  std::unique_lock<std::shared_mutex> write(mutex_);
  // Vault root and roots change together under the exclusive lock, so no reader pairs one vault
  // with another's roots.
  snapshot_ = std::move(fresh);
}

common::Result<RootSet, std::string> CfpSanctumState::roots_for_vault(std::string_view vault_path) const {
  const std::string wanted = normalize_path(vault_path);
  std::shared_lock<std::shared_mutex> read(mutex_);
  // A missing snapshot is an error, whereas a snapshot with an empty set succeeds and makes every
  // path public.
  if (!snapshot_) return err(std::string(not_initialized));
  if (snapshot_->vault_root != wanted) {
    return err("ZIR Odirodo roots belong to " + snapshot_->vault_root + ", not " + wanted +
               "; refusing cross-vault recall");
  }
  return snapshot_->roots;
}

// Spares the copy of the set, but the answer holds only until the next `replace`; work that tests
// paths needs its own filter.
common::Result<void, std::string> CfpSanctumState::ensure_ready_for_vault(std::string_view vault_path) const {
  const std::string wanted = normalize_path(vault_path);
  std::shared_lock<std::shared_mutex> read(mutex_);
  if (!snapshot_) return err(std::string(not_initialized));
  if (snapshot_->vault_root != wanted) {
    return err("ZIR Odirodo roots belong to " + snapshot_->vault_root + ", not " + wanted +
               "; refusing cross-vault recall");
  }
  return {};
}

common::Result<SanctumPathFilter, std::string> CfpSanctumState::filter_for_vault(
    std::string_view vault_path) const {
  auto roots = roots_for_vault(vault_path);
  if (!roots.ok()) return err(std::move(roots).error());
  // The check has passed, so this normalised path equals the snapshot's vault root.
  return SanctumPathFilter{normalize_path(vault_path), std::move(roots).value()};
}

common::Result<std::vector<std::string>, std::string> cfp_refresh_sanctum_roots(CfpSanctumState& state,
                                                                                common::Runtime& runtime,
                                                                                const std::string& vault_path) {
  auto job = runtime.run_blocking([vault_path] { return sanctum_registry::resolve_roots(vault_path); });
  // Two results are nested: the outer one tells whether the job ran, the inner one whether the
  // roots were resolved.
  if (!job.ok()) return err("ZIR Odirodo refresh spawn error: " + job.error().message);
  auto resolved = std::move(job).value();
  // A failed resolution never installs anything: consumers keep refusing, or keep the roots
  // that were last known good.
  if (!resolved.ok()) return err(std::move(resolved).error());
  state.replace(vault_path, resolved.value());
  return resolved;
}

}  // namespace sanctum
