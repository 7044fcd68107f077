// The media state: work limiters, the registry of media requests, single-flight thumbnail jobs,
// cancellation (also before a request registers), owner fencing and revocation, and the leases
// through which the web view reads thumbnails and videos.
//
// Invariants:
//   1. A request id has at most one entry in the registry; only the control stored there can
//      settle it, and every registered request is settled exactly once.
//   2. A request stops subscribing to its job at most once (its joined flag is swapped), so the
//      job's subscriber count drops once per request; a job whose count reached 0 is cancelled
//      and never gains a subscriber again.
//   3. A job's result goes from pending to final once.
//   4. Every queue of the registry is bounded and drops its oldest entries first.
//   5. The registry lock is held for bookkeeping only, never across file, hash or native work,
//      and never while a limiter lock is taken.
//
// Lock order: cache commit lock, then registry lock (released again), then inventory lock;
// registry lock, then a control's terminal lock or a job's result lock.
//
// Workload: bursts of thumbnail requests from a scrolling grid, freely cancelled; at most a few
// renders and reads at once. Nothing expires by time and nothing is persisted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "common/result.hpp"
#include "media/facet_foundation.hpp"

namespace facet_media {

using Observation = facet_foundation::FacetFileObservation;

inline constexpr std::string_view queue_limit_error = "FACET_MEDIA_QUEUE_LIMIT";
inline constexpr std::string_view invalid_request_error = "FACET_MEDIA_INVALID_REQUEST";
inline constexpr std::string_view request_conflict_error = "FACET_MEDIA_REQUEST_CONFLICT";
inline constexpr std::string_view request_not_found_error = "FACET_MEDIA_REQUEST_NOT_FOUND";
inline constexpr std::string_view job_draining_error = "FACET_MEDIA_JOB_DRAINING";
inline constexpr std::string_view handle_invalid_error = "FACET_MEDIA_HANDLE_INVALID";
inline constexpr std::string_view handle_limit_error = "FACET_MEDIA_HANDLE_LIMIT";
inline constexpr std::string_view lease_limit_error = "FACET_MEDIA_LEASE_LIMIT";
inline constexpr std::string_view media_cancelled_error = "FACET_MEDIA_CANCELLED";

// ---- Work limiters ----

struct LimiterCounts {
  uint32_t active = 0;
  uint32_t waiting = 0;
};

class WorkLimiter;

// One admitted slot; dropping it frees the slot.
class WorkPermit {
 public:
  explicit WorkPermit(std::shared_ptr<WorkLimiter> limiter) : limiter_(std::move(limiter)) {}
  WorkPermit(WorkPermit&&) noexcept = default;
  WorkPermit& operator=(WorkPermit&&) noexcept = default;
  WorkPermit(const WorkPermit&) = delete;
  WorkPermit& operator=(const WorkPermit&) = delete;
  ~WorkPermit();

 private:
  std::shared_ptr<WorkLimiter> limiter_;
};

class WorkLimiter : public std::enable_shared_from_this<WorkLimiter> {
 public:
  WorkLimiter(uint32_t max_active, uint32_t max_admitted) : max_active_(max_active), max_admitted_(max_admitted) {}

  // Blocks (blocking pool only) until a slot is free, re-checking the flag every 10 ms.
  // Errors: "FACET_MEDIA_QUEUE_LIMIT" (active plus waiting already at the admitted bound),
  // "FACET_MEDIA_CANCELLED".
  [[nodiscard]] common::Result<WorkPermit, std::string> acquire(const std::atomic<bool>& cancel);
  LimiterCounts counts() const;

 private:
  friend class WorkPermit;
  void release();

  const uint32_t max_active_;
  const uint32_t max_admitted_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  LimiterCounts counts_;  // guarded by mutex_
};

// ---- Requests and jobs ----

struct ThumbnailRequestBinding {
  std::string runtime_epoch;
  std::string vault_id;  // the cache scope
  std::string asset_id;
  std::string fingerprint;  // "sha256:" and 64 lower-case hex digits
  uint32_t target_pixels = 0;
};

enum class CacheDisposition { generated, disk_hit };
std::string_view disposition_text(CacheDisposition disposition);

struct RenderedThumbnail {
  std::filesystem::path entry_path;
  std::optional<uint32_t> source_width;
  std::optional<uint32_t> source_height;
  uint64_t byte_length = 0;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  CacheDisposition disposition = CacheDisposition::generated;
};

using JobOutcome = common::Result<RenderedThumbnail, std::string>;

// One per cache key while a thumbnail for it is produced; shared by its leader and followers.
class InFlightJob {
 public:
  explicit InFlightJob(std::string key) : key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  // Waits without time limit while the result is pending; answers a copy of it.
  JobOutcome wait() const;
  // Stores the result once (a second call changes nothing) and wakes every waiter.
  void settle(JobOutcome outcome);
  bool is_final() const;
  // The flag the render obeys: set once the last subscriber has left.
  const std::atomic<bool>& cancelled() const { return cancelled_; }
  int64_t subscribers() const { return subscribers_.load(std::memory_order_acquire); }

 private:
  friend class RequestControl;
  friend class FacetMediaState;
  const std::string key_;
  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  std::optional<JobOutcome> result_;  // guarded by mutex_
  std::atomic<int64_t> subscribers_{0};
  std::atomic<bool> cancelled_{false};
};

class RequestControl {
 public:
  RequestControl(std::string owner, std::string label, std::optional<ThumbnailRequestBinding> binding,
                 std::shared_ptr<InFlightJob> job);

  const std::string& owner() const { return owner_; }
  const std::string& label() const { return label_; }
  const std::optional<ThumbnailRequestBinding>& binding() const { return binding_; }
  const std::shared_ptr<InFlightJob>& job() const { return job_; }
  // Shared with the work that serves the request; once set it stays set.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  bool is_cancelled() const { return cancel_->load(std::memory_order_acquire); }
  // Returns once the request is settled; no time limit.
  void wait_terminal() const;
  bool is_terminal() const;

 private:
  friend class FacetMediaState;
  void cancel_and_leave();
  void leave_job();
  void mark_terminal();

  const std::string owner_;
  const std::string label_;
  const std::optional<ThumbnailRequestBinding> binding_;
  const std::shared_ptr<InFlightJob> job_;
  const std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> joined_{false};
  mutable std::mutex terminal_mutex_;
  mutable std::condition_variable terminal_changed_;
  bool terminal_ = false;  // guarded by terminal_mutex_
};

struct ThumbnailRegistration {
  std::shared_ptr<RequestControl> control;
  std::shared_ptr<InFlightJob> job;
  bool leader = false;
};

// What a cancel found: a live request of this owner and label (`control` set), or one of the
// dispositions "already_settled" and "signalled".
struct CancelSignal {
  std::shared_ptr<RequestControl> control;
  std::string disposition;
};

// ---- Leases ----

enum class LeaseKind { thumbnail, viewer_video };

struct Lease {
  std::string owner;
  std::string label;
  std::string runtime_epoch;
  std::string vault_id;
  std::string asset_id;
  std::string fingerprint;
  std::filesystem::path file_path;  // the cache entry, or the source video
  std::string media_type;
  std::optional<Observation> observation;  // viewer videos only
  uint64_t byte_length = 0;
  uint32_t target_pixels = 0;  // 0 for viewer videos
  LeaseKind kind = LeaseKind::thumbnail;
};

struct ViewerVideoGrant {
  std::string runtime_epoch;
  std::string vault_id;
  std::string asset_id;
  std::string fingerprint;
  std::filesystem::path source_path;
  std::string media_type;
  uint64_t byte_length = 0;
  Observation observation;
};

enum class ReadRefusal { not_found, revoked, busy };

class FacetMediaState;

// One admitted protocol read; dropping it returns the reservation and wakes revocations.
class ProtocolReadPermit {
 public:
  ProtocolReadPermit(FacetMediaState* state, std::string owner, std::filesystem::path file_path,
                     std::string media_type, uint64_t byte_length, std::optional<Observation> observation,
                     uint64_t reserved);
  ProtocolReadPermit(ProtocolReadPermit&& other) noexcept;
  ProtocolReadPermit& operator=(ProtocolReadPermit&&) = delete;
  ProtocolReadPermit(const ProtocolReadPermit&) = delete;
  ProtocolReadPermit& operator=(const ProtocolReadPermit&) = delete;
  ~ProtocolReadPermit();

  const std::filesystem::path& file_path() const { return file_path_; }
  const std::string& media_type() const { return media_type_; }
  uint64_t byte_length() const { return byte_length_; }
  const std::optional<Observation>& observation() const { return observation_; }

 private:
  FacetMediaState* state_;  // null once moved from
  std::string owner_;
  std::filesystem::path file_path_;
  std::string media_type_;
  uint64_t byte_length_;
  std::optional<Observation> observation_;
  uint64_t reserved_;
};

// What the media scheme copies out of a video lease before it reads without the lock.
struct VideoLeaseView {
  uint64_t byte_length = 0;
  std::string media_type;
  std::filesystem::path file_path;
  std::optional<Observation> observation;
};

// ---- Cache inventory ----

struct InventoryEntry {
  std::filesystem::path scope;  // the scope directory holding the entry
  uint64_t byte_length = 0;
  uint64_t last_use = 0;  // tick of the last use
};

// One cache root's entries, built once by a scan and then kept current by commits, hits and
// evictions. Sums and the clock saturate; subtractions stop at 0.
struct InstallationCacheInventory {
  std::map<std::filesystem::path, InventoryEntry> entries;
  std::map<std::filesystem::path, uint64_t> scope_bytes;  // a scope reaching 0 is removed
  uint64_t total_bytes = 0;
  uint64_t clock = 0;
};

// ---- The state ----

class FacetMediaState : public facet_foundation::MediaOwnerFence {
 public:
  static constexpr size_t max_pending_cancels = 128;
  static constexpr size_t max_retired_requests = 128;
  static constexpr size_t max_retired_leases = 512;
  static constexpr size_t max_fenced_owners = 512;
  static constexpr size_t max_thumbnail_handles = 16384;
  static constexpr size_t max_viewer_video_leases = 24;
  static constexpr uint32_t max_reads_in_flight = 8;
  static constexpr uint64_t max_reserved_bytes = 16 * 1024 * 1024;
  static constexpr uint64_t max_range_bytes = 2 * 1024 * 1024;

  FacetMediaState();
  FacetMediaState(const FacetMediaState&) = delete;
  FacetMediaState& operator=(const FacetMediaState&) = delete;

  WorkLimiter& shared_limiter() { return *shared_; }
  WorkLimiter& hash_limiter() { return *hash_; }
  WorkLimiter& probe_limiter() { return *probe_; }
  WorkLimiter& render_limiter() { return *render_; }

  // Errors: "FACET_MEDIA_INVALID_REQUEST", "FACET_MEDIA_REQUEST_CONFLICT",
  // "FACET_VAULT_AUTHORITY_REVOKED"; thumbnails also "FACET_MEDIA_JOB_DRAINING". A refusal
  // changes nothing, except that a matching pending cancel is consumed.
  [[nodiscard]] common::Result<std::shared_ptr<RequestControl>, std::string> register_standalone(
      const std::string& request_id, const std::string& owner, const std::string& label);
  [[nodiscard]] common::Result<ThumbnailRegistration, std::string> register_thumbnail(
      const std::string& request_id, const std::string& owner, const std::string& label,
      const std::string& cache_key, const ThumbnailRequestBinding& binding);

  // Settles the request without a lease; nothing when another control holds the id.
  void finish_request(const std::string& request_id, const std::shared_ptr<RequestControl>& control);

  // Grant (or hand back) the lease and settle the request in one critical section. Errors:
  // "FACET_MEDIA_REQUEST_NOT_FOUND" (nothing settled), "FACET_MEDIA_CANCELLED",
  // "FACET_VAULT_AUTHORITY_REVOKED", "FACET_MEDIA_HANDLE_INVALID", "FACET_MEDIA_HANDLE_LIMIT",
  // "FACET_MEDIA_LEASE_LIMIT".
  [[nodiscard]] common::Result<std::string, std::string> complete_thumbnail(
      const std::string& request_id, const std::shared_ptr<RequestControl>& control,
      const RenderedThumbnail& rendered);
  [[nodiscard]] common::Result<std::string, std::string> complete_viewer_video(
      const std::string& request_id, const std::shared_ptr<RequestControl>& control,
      const ViewerVideoGrant& grant);

  // Error: "FACET_MEDIA_INVALID_REQUEST", "FACET_MEDIA_REQUEST_NOT_FOUND".
  [[nodiscard]] common::Result<CancelSignal, std::string> signal_cancel(const std::string& request_id,
                                                                        const std::string& owner,
                                                                        const std::string& label);

  // "released", "already_released", "retained_until_authority_revoke" or "unknown".
  std::string release_lease(const std::string& lease_id, const std::string& owner, const std::string& label);

  void fence_owner(const std::string& owner) override;
  void revoke_owner_and_wait(const std::string& owner) override;

  [[nodiscard]] common::Result<ProtocolReadPermit, ReadRefusal> begin_protocol_read(const std::string& lease_id,
                                                                                    const std::string& label);
  [[nodiscard]] common::Result<ProtocolReadPermit, ReadRefusal> begin_video_protocol_read(
      const std::string& lease_id, const std::string& label, uint64_t bytes, bool whole_file);
  // The video lease's values for this label, or not found / revoked.
  [[nodiscard]] common::Result<VideoLeaseView, ReadRefusal> find_video_lease(const std::string& lease_id,
                                                                             const std::string& label);

  // Every file a lease or a protocol read in flight still needs; the cache never evicts them.
  std::set<std::filesystem::path> protected_paths();

  // The cache commit lock: at most one commit evicts and publishes at a time.
  std::mutex& cache_commit_mutex() { return cache_commit_mutex_; }

  // Scans the cache root once per process (inventory lock held throughout). Errors:
  // "FACET_MEDIA_CANCELLED", "FACET_MEDIA_CACHE_UNAVAILABLE",
  // "FACET_MEDIA_CACHE_INVENTORY_LIMIT"; a failed scan stores nothing.
  [[nodiscard]] common::Result<void, std::string> ensure_cache_inventory(const std::filesystem::path& cache_root,
                                                                         const std::atomic<bool>& cancel);
  // Neither fails; both do nothing when the root has no inventory.
  void touch_cache_entry(const std::filesystem::path& cache_root, const std::filesystem::path& scope_dir,
                         const std::filesystem::path& entry, uint64_t byte_length);
  void forget_cache_entry(const std::filesystem::path& cache_root, const std::filesystem::path& entry);
  // Runs `work` on the root's inventory under the inventory lock (the inventory must exist).
  [[nodiscard]] common::Result<void, std::string> with_inventory(
      const std::filesystem::path& cache_root,
      const std::function<common::Result<void, std::string>(InstallationCacheInventory&)>& work);

 private:
  friend class ProtocolReadPermit;
  struct Triple {
    std::string request_id;
    std::string owner;
    std::string label;
    bool operator==(const Triple&) const = default;
  };
  struct RetiredLease {
    std::string lease_id;
    std::string label;
    bool revoked = false;
  };
  using HandleKey = std::tuple<std::string, std::string, std::string, std::string, std::string, uint32_t>;
  using Guard = std::unique_lock<std::mutex>;

  // Both registrations; a thumbnail passes its cache key and binding, a standalone request none.
  [[nodiscard]] common::Result<ThumbnailRegistration, std::string> register_request(
      const std::string& request_id, const std::string& owner, const std::string& label,
      const std::string* cache_key, const ThumbnailRequestBinding* binding);
  bool take_pending_cancel_locked(const Guard& guard, const Triple& triple);
  void settle_request_locked(const Guard& guard, const std::string& request_id,
                             const std::shared_ptr<RequestControl>& control);
  // Both completions: the request must be held by `control` (else nothing happens), not
  // cancelled and not fenced; then `grant` runs under the lock, and the request is settled.
  [[nodiscard]] common::Result<std::string, std::string> complete(
      const std::string& request_id, const std::shared_ptr<RequestControl>& control,
      const std::function<common::Result<std::string, std::string>(const Guard&)>& grant);
  // The lease, or revoked (retired by revocation for this label) or not found.
  [[nodiscard]] common::Result<const Lease*, ReadRefusal> find_lease_locked(const Guard& guard,
                                                                            const std::string& lease_id,
                                                                            const std::string& label) const;
  bool is_fenced_locked(const Guard& guard, const std::string& owner) const;
  void fence_owner_locked(const Guard& guard, const std::string& owner);
  void retire_lease_locked(const Guard& guard, const std::string& lease_id, const std::string& label,
                           bool revoked);
  bool is_retired_locked(const Guard& guard, const std::string& lease_id, const std::string& label,
                         bool revoked) const;
  [[nodiscard]] common::Result<ProtocolReadPermit, ReadRefusal> admit_read_locked(const Guard& guard,
                                                                                  const Lease& lease,
                                                                                  uint64_t bytes);
  void end_protocol_read(const std::string& owner, const std::filesystem::path& file_path, uint64_t reserved);
  std::string fresh_lease_id_locked(const Guard& guard) const;

  std::shared_ptr<WorkLimiter> shared_;
  std::shared_ptr<WorkLimiter> hash_;
  std::shared_ptr<WorkLimiter> probe_;
  std::shared_ptr<WorkLimiter> render_;

  std::mutex cache_commit_mutex_;  // taken before mutex_ and inventory_mutex_

  std::mutex inventory_mutex_;  // taken after cache_commit_mutex_, never with mutex_ held
  std::map<std::filesystem::path, InstallationCacheInventory> inventories_;  // guarded by inventory_mutex_

  std::mutex mutex_;  // the registry lock
  std::condition_variable registry_changed_;
  std::unordered_map<std::string, std::shared_ptr<RequestControl>> requests_;  // guarded by mutex_
  std::unordered_map<std::string, std::shared_ptr<InFlightJob>> jobs_;         // guarded by mutex_
  std::unordered_map<std::string, Lease> leases_;                              // guarded by mutex_
  std::map<HandleKey, std::string> handles_;                                   // guarded by mutex_
  size_t viewer_video_leases_ = 0;                                             // guarded by mutex_
  std::unordered_map<std::string, uint32_t> reads_by_owner_;                   // guarded by mutex_
  std::map<std::filesystem::path, uint32_t> reads_by_file_;                    // guarded by mutex_
  uint32_t reads_in_flight_ = 0;                                               // guarded by mutex_
  uint64_t reserved_bytes_ = 0;                                                // guarded by mutex_
  std::set<std::string> fenced_;                                               // guarded by mutex_
  std::deque<std::string> fenced_order_;                                       // guarded by mutex_
  std::deque<Triple> pending_cancels_;                                         // guarded by mutex_
  std::deque<Triple> retired_requests_;                                        // guarded by mutex_
  std::deque<RetiredLease> retired_leases_;                                    // guarded by mutex_
};

}  // namespace facet_media
