/*
 * Serves thumbnails from a size-limited disk cache and renders the ones it lacks. A render takes
 * its permits, makes sure the root's inventory exists, derives the entry name from vault,
 * fingerprint and target size, and looks for that file. On a miss it renders into a temporary file
 * beside the entry, and a commit evicts old entries, renames the file into place and records it.
 * The source is compared with the caller's observation along the way, so a changed file ends the
 * request. Budget checks read the inventory and not the disk, so files and records have to change
 * together.
 */
#include "media/facet_media_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "command/app_handle.hpp"
#include "common/ids.hpp"
#include "common/sha256.hpp"
#include "media/native/native_bridge.hpp"

namespace facet_media {
namespace fs = std::filesystem;
namespace {

using common::err;

// The test subtracts from the maximum instead of adding first, so the check itself cannot wrap. A
// saturated sum still compares as over a budget, where a wrapped one would look small.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

std::string cancelled() { return std::string(media_cancelled_error); }
std::string unavailable() { return std::string(cache_unavailable_error); }

// Takes the entry's recorded bytes out of both sums but leaves the record itself; the caller
// erases it afterwards, because the size and scope are read from it here.
void subtract_entry(InstallationCacheInventory& inventory, const InventoryEntry& entry) {
  inventory.total_bytes = saturating_sub(inventory.total_bytes, entry.byte_length);
  auto scope = inventory.scope_bytes.find(entry.scope);
  if (scope == inventory.scope_bytes.end()) return;
  scope->second = saturating_sub(scope->second, entry.byte_length);
  if (scope->second == 0) inventory.scope_bytes.erase(scope);
}

// Adds the bytes without looking for an earlier record, so the path must be new to the inventory;
// recording it twice would count its bytes twice. An unknown scope starts from 0.
void record_entry(InstallationCacheInventory& inventory, const fs::path& entry_path, const fs::path& scope,
                  uint64_t byte_length, uint64_t tick) {
  inventory.entries[entry_path] = InventoryEntry{scope, byte_length, tick};
  inventory.scope_bytes[scope] = saturating_add(inventory.scope_bytes[scope], byte_length);
  inventory.total_bytes = saturating_add(inventory.total_bytes, byte_length);
}

// Gives no size when the path cannot be read or is not a regular file, so a directory under that
// name is never measured.
std::optional<uint64_t> regular_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// The descriptor is closed even when the sync failed, since close is the left operand; success
// needs both calls to succeed.
bool sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

std::string simple_uuid() {
  std::string text = common::ids::uuid_v4();
  std::erase(text, '-');
  return text;
}

}  // namespace

// ---- Observation ----

common::Result<Observation, std::string> observe_path(const fs::path& path) {
  return facet_foundation::observe_path(path);
}

common::Result<Observation, std::string> require_observation(const fs::path& path, const Observation& expected) {
  // Compares the whole observation, so a difference in any part the equality covers counts as a
  // changed source. A path that cannot be observed keeps its own error, apart from the
  // changed-source one.
  auto observed = observe_path(path);
  if (!observed.ok()) return observed;
  if (!(observed.value() == expected)) return err(std::string(source_changed_error));
  return observed;
}

// ---- Directories and keys ----

common::Result<CacheFolders, std::string> cache_folders(const command::AppHandle& app) {
  // Both folders are needed to place the cache, so a missing one of either kind gives the same
  // unavailable error.
  auto data = command::app_data_root(app);
  if (!data.ok() || app.paths().user_cache.empty()) return err(unavailable());
  return CacheFolders{data.value(), app.paths().user_cache};
}

common::Result<vault_storage::FacetMediaCacheDirectory, std::string> cache_authority(const CacheFolders& folders,
                                                                                     const fs::path& vault_root) {
  auto directory =
      vault_storage::facet_media_cache_directory(vault_root, folders.app_data_root, folders.user_cache);
  if (!directory.ok()) return err(unavailable());
  return directory;
}

// Answers the 64 digits without the prefix. Upper-case digits are refused rather than folded, so
// one content hash has one spelling and therefore one cache key.
common::Result<std::string, std::string> canonical_fingerprint(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  if (text.size() != prefix.size() + 64 || !text.starts_with(prefix)) {
    return err(std::string(invalid_fingerprint_error));
  }
  const std::string_view digits = text.substr(prefix.size());
  for (const char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return err(std::string(invalid_fingerprint_error));
    }
  }
  return std::string(digits);
}

// Only these six sizes pass, so one source has at most six sizes among validated targets; 300, for
// example, is refused and not rounded.
common::Result<void, std::string> validate_target(uint64_t pixels) {
  for (const uint64_t bucket : {128, 256, 512, 1024, 2048, 4096}) {
    if (pixels == bucket) return {};
  }
  return err(std::string(target_invalid_error));
}

// Hashes the fields in a fixed order, each followed by a zero byte, so that text cannot move from
// one field to the next and give the same input. Changing a field, its order or one of the
// constant strings renames every entry: older files are then no longer hit, though a scan still
// counts them until they are evicted.
common::Result<std::string, std::string> cache_key(std::string_view vault_id, std::string_view fingerprint,
                                                   uint32_t target) {
  auto digits = canonical_fingerprint(fingerprint);
  if (!digits.ok()) return err(std::move(digits).error());
  // Big-endian and always four bytes, whatever the machine: 256 becomes 00 00 01 00. The fixed
  // width keeps the zero bytes inside it from being taken for separators.
  const char target_bytes[4] = {static_cast<char>(target >> 24), static_cast<char>(target >> 16),
                                static_cast<char>(target >> 8), static_cast<char>(target)};
  common::sha256::Hasher hasher;
  // The length is given explicitly; built from the literal alone, the view would be empty and the
  // separators would vanish.
  const std::string_view zero("\0", 1);
  for (const std::string_view field :
       {vault_id, std::string_view(digits.value()), std::string_view(target_bytes, 4),
        std::string_view("facet-media-cache-v1"), std::string_view("imageio-avfoundation-v1"),
        std::string_view("image/jpeg")}) {
    hasher.update(field);
    hasher.update(zero);
  }
  return hasher.finish_hex();
}

// ---- Inventory ----

common::Result<void, std::string> FacetMediaState::ensure_cache_inventory(const fs::path& cache_root,
                                                                          const std::atomic<bool>& cancel) {
  // Holding the lock for the whole scan makes a second caller wait and then find the finished
  // inventory, instead of walking the same tree again.
  std::lock_guard<std::mutex> lock(inventory_mutex_);
  if (inventories_.contains(cache_root)) return {};
  struct Found {
    fs::path path;
    uint64_t size;
    std::optional<__int128> modified_ns;
  };
  std::vector<Found> found;
  // An explicit stack replaces recursion, and the cancel flag is read once per directory, so a
  // cancel takes effect when the next directory is taken.
  std::vector<fs::path> stack{cache_root};
  while (!stack.empty()) {
    if (cancel.load(std::memory_order_acquire)) return err(cancelled());
    const fs::path directory = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) continue;  // a missing root scans as empty
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return err(unavailable());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return err(unavailable());
      const fs::path path = it->path();
      struct stat entry {};
      if (::stat(path.c_str(), &entry) != 0) return err(unavailable());
      if (S_ISDIR(entry.st_mode)) {
        stack.push_back(path);
      } else if (S_ISREG(entry.st_mode) && path.extension() == ".entry") {
        // Computed in 128 bits so that seconds times a billion cannot overflow for any file time.
        // A time before 1970 is treated as no time at all and sorts among the oldest.
        const __int128 ns = static_cast<__int128>(entry.st_mtim.tv_sec) * 1'000'000'000 + entry.st_mtim.tv_nsec;
        found.push_back({path, static_cast<uint64_t>(entry.st_size),
                         entry.st_mtim.tv_sec >= 0 ? std::optional(ns) : std::nullopt});
        if (found.size() > max_inventory_files) return err(std::string(inventory_limit_error));
      }
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop, so the
    // error has to be tested once more here.
    if (ec) return err(unavailable());
  }
  // Oldest first, those without a time before all others; equal times keep their walk order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (!a.modified_ns.has_value() || !b.modified_ns.has_value()) {
      return !a.modified_ns.has_value() && b.modified_ns.has_value();
    }
    return *a.modified_ns < *b.modified_ns;
  });
  // Built as a local and stored at the end, so the early returns above leave no partial inventory
  // behind.
  InstallationCacheInventory inventory;
  for (const Found& file : found) {
    // Turns age into ticks: three files get 1, 2 and 3 from oldest to newest, and the next use
    // gets 4. Later uses thus always rank above what the scan found, short of saturation.
    inventory.clock = saturating_add(inventory.clock, 1);
    // The parent directory serves as the scope, so it has to equal the scope directory that
    // commits and hits pass in, or the bytes would be split over two sums.
    record_entry(inventory, file.path, file.path.parent_path(), file.size, inventory.clock);
  }
  inventories_.emplace(cache_root, std::move(inventory));
  return {};
}

void FacetMediaState::touch_cache_entry(const fs::path& cache_root, const fs::path& scope_dir,
                                        const fs::path& entry, uint64_t byte_length) {
  std::lock_guard<std::mutex> lock(inventory_mutex_);
  auto root = inventories_.find(cache_root);
  if (root == inventories_.end()) return;
  InstallationCacheInventory& inventory = root->second;
  inventory.clock = saturating_add(inventory.clock, 1);
  // A known entry only gets a newer tick; its recorded size and scope stay, and the sums are not
  // touched. An unknown one is recorded below, which is how a commit adds the file it has just
  // published.
  if (auto known = inventory.entries.find(entry); known != inventory.entries.end()) {
    known->second.last_use = inventory.clock;
    return;
  }
  record_entry(inventory, entry, scope_dir, byte_length, inventory.clock);
}

// Drops only the record; deleting the file is up to the caller. An unknown entry is ignored, so a
// repeated call does not subtract twice.
void FacetMediaState::forget_cache_entry(const fs::path& cache_root, const fs::path& entry) {
  std::lock_guard<std::mutex> lock(inventory_mutex_);
  auto root = inventories_.find(cache_root);
  if (root == inventories_.end()) return;
  auto known = root->second.entries.find(entry);
  if (known == root->second.entries.end()) return;
  subtract_entry(root->second, known->second);
  root->second.entries.erase(known);
}

common::Result<void, std::string> FacetMediaState::with_inventory(
    const fs::path& cache_root,
    const std::function<common::Result<void, std::string>(InstallationCacheInventory&)>& work) {
  // The mutex is not recursive and stays held while the work runs, so the work must not call the
  // touch, forget or scan methods of this state; it changes the inventory it is handed instead.
  std::lock_guard<std::mutex> lock(inventory_mutex_);
  auto root = inventories_.find(cache_root);
  if (root == inventories_.end()) return err(unavailable());
  return work(root->second);
}

// Deletes entries, least recently used first, until the current bytes plus the incoming ones fit
// the limit. With a scope only that scope's entries and sum count, without one the whole root. For
// a limit of 100 with 90 used and 20 incoming, removing an entry of 15 leaves 75 + 20 = 95 and
// stops. Files deleted before a cancel or a budget error stay deleted, and their records are
// already gone.
common::Result<void, std::string> evict_inventory_candidates(InstallationCacheInventory& inventory,
                                                             const std::optional<fs::path>& scope,
                                                             uint64_t incoming, uint64_t limit,
                                                             const std::set<fs::path>& protected_paths,
                                                             const std::atomic<bool>& cancel) {
  // Evaluated anew on each call, because every eviction lowers the sums. A scope without a record
  // counts as 0, as its sum is erased when it runs empty.
  const auto current = [&] {
    if (!scope.has_value()) return inventory.total_bytes;
    auto bytes = inventory.scope_bytes.find(*scope);
    return bytes == inventory.scope_bytes.end() ? uint64_t{0} : bytes->second;
  };
  // Works on copies, since the loop below erases from the map it would otherwise be walking and
  // still needs the entry's size and scope.
  std::vector<std::pair<fs::path, InventoryEntry>> candidates;
  for (const auto& [path, entry] : inventory.entries) {
    if (protected_paths.contains(path)) continue;
    // path equality compares component by component
    if (scope.has_value() && !(entry.scope == *scope)) continue;
    candidates.emplace_back(path, entry);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
  for (const auto& [path, entry] : candidates) {
    if (cancel.load(std::memory_order_acquire)) return err(cancelled());
    if (limit >= saturating_add(current(), incoming)) break;
    std::error_code ec;
    // Removing a file that is already missing reports no error, so its stale record is dropped as
    // well and its bytes are freed in the sums.
    if (!fs::remove(path, ec) && ec) {
      std::error_code exists_ec;
      if (fs::exists(path, exists_ec)) continue;  // still there: its record stays
    }
    subtract_entry(inventory, entry);
    inventory.entries.erase(path);
  }
  // Checked again because the loop can also end by running out of candidates, for instance when
  // the remaining entries are protected or could not be deleted.
  if (limit >= saturating_add(current(), incoming)) return {};
  return err(std::string(cache_budget_error));
}

// ---- Files ----

common::Result<void, std::string> make_private_file(const fs::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) return err(unavailable());
  return {};
}

// The file's sync covers its contents, the directory's sync covers its name; after a rename both
// are needed for the entry to survive a crash.
common::Result<void, std::string> sync_file_and_parent(const fs::path& path) {
  if (!sync_path(path, O_RDONLY) || !sync_path(path.parent_path(), O_RDONLY | O_DIRECTORY)) {
    return err(unavailable());
  }
  return {};
}

common::Result<void, std::string> commit_cache_entry(FacetMediaState& state,
                                                     const vault_storage::FacetMediaCacheDirectory& directory,
                                                     const fs::path& source, const Observation& expected,
                                                     const fs::path& temporary, const fs::path& entry,
                                                     uint64_t byte_length, const std::atomic<bool>& cancel) {
  // Held until the new entry is recorded. Otherwise two commits could claim the same room: with a
  // budget of 100 and 80 used, two files of 15 would each see 95 and together reach 110.
  std::lock_guard<std::mutex> commit(state.cache_commit_mutex());
  if (cancel.load(std::memory_order_acquire)) return err(cancelled());
  if (auto unchanged = require_observation(source, expected); !unchanged.ok()) {
    return err(std::move(unchanged).error());
  }
  // Collected before the inventory lock is taken, because this call needs the registry lock and
  // the two must not be held together.
  const std::set<fs::path> protected_paths = state.protected_paths();
  if (auto scanned = state.ensure_cache_inventory(directory.cache_root, cancel); !scanned.ok()) {
    return scanned;
  }
  auto room = state.with_inventory(
      directory.cache_root, [&](InstallationCacheInventory& inventory) -> common::Result<void, std::string> {
        const auto scope = inventory.scope_bytes.find(directory.scope_dir);
        const uint64_t scope_bytes = scope == inventory.scope_bytes.end() ? 0 : scope->second;
        // The scope is brought under its own budget first. What that frees also lowers the root
        // total, so the root check below may then find nothing left to evict.
        if (saturating_add(scope_bytes, byte_length) > scope_budget_bytes) {
          auto evicted = evict_inventory_candidates(inventory, directory.scope_dir, byte_length,
                                                    scope_budget_bytes, protected_paths, cancel);
          if (!evicted.ok()) return evicted;
        }
        if (saturating_add(inventory.total_bytes, byte_length) > root_budget_bytes) {
          return evict_inventory_candidates(inventory, std::nullopt, byte_length, root_budget_bytes,
                                            protected_paths, cancel);
        }
        return {};
      });
  if (!room.ok()) return room;
  // Nothing is published for a source that changed while the cache made room.
  if (auto unchanged = require_observation(source, expected); !unchanged.ok()) {
    return err(std::move(unchanged).error());
  }
  // The rename puts the complete file under the entry name in one step, so a reader never opens a
  // half-written entry. The temporary name is gone afterwards.
  if (::rename(temporary.c_str(), entry.c_str()) != 0) return err(unavailable());
  if (auto synced = sync_file_and_parent(entry); !synced.ok()) return synced;
  // Called outside the inventory callback, as it takes the inventory lock itself, but still under
  // the commit lock, so the next commit counts these bytes.
  state.touch_cache_entry(directory.cache_root, directory.scope_dir, entry, byte_length);
  return {};
}

// ---- Rendering ----

namespace {

// Steps 1 to 10 of a fresh render into `temporary`.
common::Result<RenderedThumbnail, std::string> render_step(
    FacetMediaState& state, const vault_storage::FacetMediaCacheDirectory& directory, const RenderRequest& request,
    const fs::path& temporary, const fs::path& entry, const std::atomic<bool>& cancel) {
  auto probed = probe_native(request.source, request.media_type, &cancel);
  if (!probed.ok()) return err(std::move(probed).error());
  const auto& width = probed.value().width;
  const auto& height = probed.value().height;
  // Applies only when both sides are known. The product is widened to 64 bits because 100000 by
  // 100000 is beyond 32; 40000 by 30000 passes the side limit but is refused for its 1.2 billion
  // pixels.
  if (width.has_value() && height.has_value() &&
      (*width > 100000 || *height > 100000 || static_cast<uint64_t>(*width) * *height > 1'000'000'000)) {
    return err(std::string(source_budget_error));
  }
  auto written =
      thumbnail_native(request.source, temporary, static_cast<int>(request.target), request.media_type, &cancel);
  if (!written.ok()) return err(std::move(written).error());
  if (cancel.load(std::memory_order_acquire)) return err(cancelled());
  // The native call read the source for some time, so it is compared again before the result is
  // used; a picture of a file that changed meanwhile is dropped.
  if (auto unchanged = require_observation(request.source, request.expected); !unchanged.ok()) {
    return err(std::move(unchanged).error());
  }
  // The length is taken from the file on disk, and this same number is checked against the limit,
  // charged to the budgets and reported to the caller.
  const auto size = regular_size(temporary);
  if (!size.has_value()) return err(std::string(decode_failed_error));
  if (*size == 0 || *size > request.entry_limit) return err(std::string(entry_budget_error));
  if (auto made = make_private_file(temporary); !made.ok()) return err(std::move(made).error());
  // The contents are synced before the rename, so that a crash cannot leave the entry name
  // pointing at data that never reached the disk.
  if (!sync_path(temporary, O_RDONLY)) return err(unavailable());
  if (auto committed =
          commit_cache_entry(state, directory, request.source, request.expected, temporary, entry, *size, cancel);
      !committed.ok()) {
    return err(std::move(committed).error());
  }
  return RenderedThumbnail{
      entry, width, height, *size, written.value().width, written.value().height, CacheDisposition::generated};
}

// A usable entry already in the cache, or none (after removing an unusable one).
common::Result<std::optional<RenderedThumbnail>, std::string> disk_hit(
    FacetMediaState& state, const vault_storage::FacetMediaCacheDirectory& directory, const RenderRequest& request,
    const fs::path& entry, const std::atomic<bool>& cancel) {
  struct stat st {};
  if (::stat(entry.c_str(), &st) != 0) return std::optional<RenderedThumbnail>();
  // Removes file and record together, so the budgets stop counting it, and answers as a miss,
  // which makes the caller render afresh.
  const auto discard = [&] {
    std::error_code ec;
    fs::remove(entry, ec);
    state.forget_cache_entry(directory.cache_root, entry);
    return std::optional<RenderedThumbnail>();
  };
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > request.entry_limit) {
    return discard();
  }
  auto cached = probe_native(entry, "image/jpeg", &cancel);
  if (!cached.ok()) return err(std::move(cached).error());
  // The entry can only tell the thumbnail's own size, so the source is probed too for the source
  // dimensions in the answer.
  auto source = probe_native(request.source, request.media_type, &cancel);
  if (!source.ok()) return err(std::move(source).error());
  const auto& width = cached.value().width;
  const auto& height = cached.value().height;
  // The target is an upper bound for each side, not an exact size: for 512, an entry of 512 by 341
  // or smaller is used, one of 600 by 400 is discarded.
  if (!width.has_value() || !height.has_value() || *width > request.target || *height > request.target) {
    return discard();
  }
  if (auto unchanged = require_observation(request.source, request.expected); !unchanged.ok()) {
    return err(std::move(unchanged).error());
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  state.touch_cache_entry(directory.cache_root, directory.scope_dir, entry, size);
  return std::optional(RenderedThumbnail{entry, source.value().width, source.value().height, size, *width, *height,
                                         CacheDisposition::disk_hit});
}

}  // namespace

// Cache hits go through the same two limiters as renders, because a hit also probes files. Both
// permits are held until return, and the shared one is taken before the render one.
common::Result<RenderedThumbnail, std::string> render_to_cache(FacetMediaState& state, const CacheFolders& folders,
                                                               const RenderRequest& request,
                                                               const std::atomic<bool>& cancel) {
  if (cancel.load(std::memory_order_acquire)) return err(cancelled());
  auto shared = state.shared_limiter().acquire(cancel);
  if (!shared.ok()) return err(std::move(shared).error());
  auto render = state.render_limiter().acquire(cancel);
  if (!render.ok()) return err(std::move(render).error());
  // The render permit is declared after the shared one, so it is released first.
  if (auto unchanged = require_observation(request.source, request.expected); !unchanged.ok()) {
    return err(std::move(unchanged).error());
  }
  auto directory = cache_authority(folders, request.vault_root);
  if (!directory.ok()) return err(std::move(directory).error());
  // Has to come before the cache lookup: without an inventory, touching a hit would do nothing and
  // its use would not count. The commit asks again, which returns at once when the inventory
  // exists.
  if (auto scanned = state.ensure_cache_inventory(directory.value().cache_root, cancel); !scanned.ok()) {
    return err(std::move(scanned).error());
  }
  auto key = cache_key(directory.value().vault_id, request.fingerprint, request.target);
  if (!key.ok()) return err(std::move(key).error());
  const fs::path entry = directory.value().scope_dir / (key.value() + ".entry");

  auto hit = disk_hit(state, directory.value(), request, entry, cancel);
  if (!hit.ok()) return err(std::move(hit).error());
  if (hit.value().has_value()) return *hit.value();

  // Lies in the entry's own directory, so the rename stays within one file system, and carries a
  // random part, so two attempts for the same key do not write to the same file.
  const fs::path temporary = directory.value().scope_dir / ("." + key.value() + "." + simple_uuid() + ".tmp");
  auto rendered = render_step(state, directory.value(), request, temporary, entry, cancel);
  // Removal covers every failing step. If the failure came after the rename, the temporary name no
  // longer exists and this does nothing; the removal's own error is ignored in favour of the
  // render's.
  if (!rendered.ok()) {
    std::error_code ec;
    fs::remove(temporary, ec);
  }
  return rendered;
}

}  // namespace facet_media
