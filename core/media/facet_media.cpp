// States of one request (each transition under the registry lock unless noted):
//
//   registered --signal_cancel / revoke_owner_and_wait--> cancelled (flag set, job left)
//   registered or cancelled --finish_request / complete_*--> settled (terminal; retired)
//
// States of one job: pending (leader registered) -> cancelled once its last subscriber left
// (`RequestControl::leave_job`, any thread) -> final (`InFlightJob::settle`, the leader's
// render, without the registry lock) -> removed from `jobs_` by the settlement that finds it
// final with no subscriber (`settle_request_locked`).
#include "media/facet_media.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include "common/ids.hpp"

namespace facet_media {
namespace {

// Appends first and then drops from the front, so the newest entry stays and the oldest is
// forgotten. With a bound of 2, pushing c onto a, b leaves b, c. The retired and pending queues
// rely on this to stay finite.
template <typename T>
void push_bounded(std::deque<T>& queue, T value, size_t bound) {
  queue.push_back(std::move(value));
  while (queue.size() > bound) queue.pop_front();
}

// The 36 characters of a UUID lose their 4 dashes, which leaves 32 hex digits.
std::string simple_uuid() {
  std::string text = common::ids::uuid_v4();
  std::erase(text, '-');
  return text;
}

}  // namespace

std::string_view disposition_text(CacheDisposition disposition) {
  return disposition == CacheDisposition::disk_hit ? "disk_hit" : "generated";
}

// ---- Limiters ----

WorkPermit::~WorkPermit() {
  // A permit that holds no limiter gives nothing back, so one slot is returned at most once per
  // held limiter.
  if (limiter_) limiter_->release();
}

// Blocks until a slot is free, the caller's flag is set, or the limiter is full on entry.
// Admission counts running and waiting callers together: with max_active_ 4 and max_admitted_ 32,
// 4 running and 28 waiting fill it, and the next caller is refused at once instead of queueing.
// Waiters have no order among themselves; whichever wakes first takes the slot.
common::Result<WorkPermit, std::string> WorkLimiter::acquire(const std::atomic<bool>& cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (counts_.active + counts_.waiting >= max_admitted_) {
    return common::err(std::string(queue_limit_error));
  }
  ++counts_.waiting;
  for (;;) {
    // Tested before the slot, so a cancelled caller does not take one even when it is free. Each
    // way out of the loop must take back its own waiting count, or the limiter would stay partly
    // full for good.
    if (cancel.load(std::memory_order_acquire)) {
      --counts_.waiting;
      changed_.notify_all();
      return common::err(std::string(media_cancelled_error));
    }
    if (counts_.active < max_active_) {
      --counts_.waiting;
      ++counts_.active;
      // shared_from_this needs the limiter to be owned by a shared_ptr, which is why
      // FacetMediaState creates its limiters with make_shared.
      return WorkPermit(shared_from_this());
    }
    // A cancel does not signal the limiter; the slice bounds how long a cancelled waiter stays.
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

// Wakes all waiters, not one, because the one woken might find itself cancelled and leave without
// using the slot.
void WorkLimiter::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counts_.active > 0) --counts_.active;
  changed_.notify_all();
}

LimiterCounts WorkLimiter::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

// ---- Jobs and controls ----

JobOutcome InFlightJob::wait() const {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return result_.has_value(); });
  return *result_;
}

// The first outcome wins and later calls change nothing, so a waiter cannot see the result change.
// The notification comes after the inner scope has released the mutex, so woken threads can take
// it straight away.
void InFlightJob::settle(JobOutcome outcome) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result_.has_value()) return;
    result_.emplace(std::move(outcome));
  }
  done_.notify_all();
}

bool InFlightJob::is_final() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_.has_value();
}

RequestControl::RequestControl(std::string owner, std::string label,
                               std::optional<ThumbnailRequestBinding> binding, std::shared_ptr<InFlightJob> job)
    : owner_(std::move(owner)), label_(std::move(label)), binding_(std::move(binding)), job_(std::move(job)) {
  // Subscribing in the constructor means the job already counts this request when register_request
  // lets go of the registry lock. joined_ records that one subscription is still owed back.
  if (job_) {
    job_->subscribers_.fetch_add(1, std::memory_order_acq_rel);
    joined_.store(true, std::memory_order_release);
  }
}

void RequestControl::leave_job() {
  // A request may leave twice, once on cancel and again on settlement. The exchange lets only the
  // first call through, so the count drops once per request.
  if (!joined_.exchange(false, std::memory_order_acq_rel) || !job_) return;
  // fetch_sub returns the value before the subtraction. With two subscribers the first to leave
  // gets 2 and the job runs on; the second gets 1 and marks the job cancelled.
  if (job_->subscribers_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    job_->cancelled_.store(true, std::memory_order_release);
  }
}

// Sets the request's own flag and gives up its share of the job. The request stays registered and
// is not terminal yet; whoever runs it still has to finish or complete it.
void RequestControl::cancel_and_leave() {
  cancel_->store(true, std::memory_order_release);
  leave_job();
}

void RequestControl::mark_terminal() {
  {
    std::lock_guard<std::mutex> lock(terminal_mutex_);
    terminal_ = true;
  }
  terminal_changed_.notify_all();
}

// Must be called without the registry lock: mark_terminal is reached through
// settle_request_locked, which runs under that lock, so waiting while holding it would never end.
void RequestControl::wait_terminal() const {
  std::unique_lock<std::mutex> lock(terminal_mutex_);
  terminal_changed_.wait(lock, [&] { return terminal_; });
}

bool RequestControl::is_terminal() const {
  std::lock_guard<std::mutex> lock(terminal_mutex_);
  return terminal_;
}

// ---- Registration and settlement ----

FacetMediaState::FacetMediaState()
    : shared_(std::make_shared<WorkLimiter>(4, 32)),
      hash_(std::make_shared<WorkLimiter>(1, 32)),
      probe_(std::make_shared<WorkLimiter>(1, 32)),
      render_(std::make_shared<WorkLimiter>(2, 32)) {}

// The unnamed Guard parameter is not read. It makes callers of the _locked methods show that they
// hold a guard on the registry.
bool FacetMediaState::is_fenced_locked(const Guard&, const std::string& owner) const {
  return fenced_.contains(owner);
}

// Removes the entry it finds, so one early cancel affects one registration. Request id, owner and
// label must all match.
bool FacetMediaState::take_pending_cancel_locked(const Guard&, const Triple& triple) {
  for (auto it = pending_cancels_.begin(); it != pending_cancels_.end(); ++it) {
    if (*it == triple) {
      pending_cancels_.erase(it);
      return true;
    }
  }
  return false;
}

// Common path of both public registrations. A null cache_key gives a request without a job, and
// leader is then false. With a key, the request joins the job registered under it, or creates one
// and becomes its leader, which has to render and settle it.
common::Result<ThumbnailRegistration, std::string> FacetMediaState::register_request(
    const std::string& request_id, const std::string& owner, const std::string& label,
    const std::string* cache_key, const ThumbnailRequestBinding* binding) {
  if (!common::ids::is_opaque_id(request_id)) {
    return common::err(std::string(invalid_request_error));
  }
  Guard guard(mutex_);
  // Only live requests conflict; an id that has been settled is no longer in requests_.
  if (requests_.contains(request_id)) return common::err(std::string(request_conflict_error));
  if (is_fenced_locked(guard, owner)) {
    return common::err(std::string(facet_foundation::authority_revoked));
  }
  // A cancel can arrive before the request it names. signal_cancel parks it, and here it is picked
  // up so that the request starts out cancelled.
  const bool starts_cancelled = take_pending_cancel_locked(guard, {request_id, owner, label});
  std::shared_ptr<InFlightJob> job;
  bool leader = false;
  if (cache_key != nullptr) {
    if (auto found = jobs_.find(*cache_key); found != jobs_.end()) {
      // The last subscriber has left this job but it has not been removed yet. Joining would tie
      // the new request to abandoned work, so it is refused until the entry is gone.
      if (found->second->cancelled_.load(std::memory_order_acquire)) {
        return common::err(std::string(job_draining_error));
      }
      job = found->second;
    } else {
      job = std::make_shared<InFlightJob>(*cache_key);
      jobs_.emplace(*cache_key, job);
      leader = true;
    }
  }
  auto control = std::make_shared<RequestControl>(
      owner, label, binding != nullptr ? std::optional(*binding) : std::nullopt, job);
  // Has to follow construction, which subscribes the control. For a fresh leader the count goes
  // from 1 to 0 and the job is cancelled at once; for a follower the other subscribers keep it
  // going. The request is registered all the same and needs settling like any other.
  if (starts_cancelled) control->cancel_and_leave();
  requests_.emplace(request_id, control);
  return ThumbnailRegistration{control, job, leader};
}

common::Result<std::shared_ptr<RequestControl>, std::string> FacetMediaState::register_standalone(
    const std::string& request_id, const std::string& owner, const std::string& label) {
  auto registered = register_request(request_id, owner, label, nullptr, nullptr);
  if (!registered.ok()) return common::err(std::move(registered).error());
  return std::move(registered).value().control;
}

common::Result<ThumbnailRegistration, std::string> FacetMediaState::register_thumbnail(
    const std::string& request_id, const std::string& owner, const std::string& label,
    const std::string& cache_key, const ThumbnailRequestBinding& binding) {
  return register_request(request_id, owner, label, &cache_key, &binding);
}

void FacetMediaState::settle_request_locked(const Guard&, const std::string& request_id,
                                            const std::shared_ptr<RequestControl>& control) {
  auto found = requests_.find(request_id);
  // Compares the control as well as the id, since the id may have been registered again after an
  // earlier settlement. A late or repeated call then does nothing to the newer request.
  if (found == requests_.end() || found->second != control) return;
  // Leaving comes before the subscriber test below, so the last request out sees a count of 0.
  control->leave_job();
  control->mark_terminal();
  // request_id and control are still read after this erase, so neither may refer into the map
  // entry itself.
  requests_.erase(found);
  push_bounded(retired_requests_, Triple{request_id, control->owner(), control->label()}, max_retired_requests);
  const auto& job = control->job();
  // With a leader and one follower, the leader's settlement leaves one subscriber and the job
  // stays, so a new request can still join the finished result. The follower's settlement then
  // finds 0 and removes it. The leader must settle the job before finishing its own request, or
  // this test can fail for the last one out.
  if (job && job->is_final() && job->subscribers() == 0) {
    auto registered = jobs_.find(job->key());
    // A newer job may stand under the same key once this one was removed; leave that alone.
    if (registered != jobs_.end() && registered->second == job) jobs_.erase(registered);
  }
}

void FacetMediaState::finish_request(const std::string& request_id,
                                     const std::shared_ptr<RequestControl>& control) {
  {
    Guard guard(mutex_);
    settle_request_locked(guard, request_id, control);
  }
  registry_changed_.notify_all();
}

// ---- Cancelling, fencing, revoking ----

common::Result<CancelSignal, std::string> FacetMediaState::signal_cancel(const std::string& request_id,
                                                                         const std::string& owner,
                                                                         const std::string& label) {
  if (!common::ids::is_opaque_id(request_id)) {
    return common::err(std::string(invalid_request_error));
  }
  Guard guard(mutex_);
  if (auto found = requests_.find(request_id); found != requests_.end()) {
    const auto& control = found->second;
    // A wrong owner or label gets the same answer as a missing request, and the request is left
    // untouched.
    if (control->owner() != owner || control->label() != label) {
      return common::err(std::string(request_not_found_error));
    }
    control->cancel_and_leave();
    return CancelSignal{control, {}};
  }
  const Triple triple{request_id, owner, label};
  bool retired_elsewhere = false;
  // The id alone is only noted, not answered at once, because a later entry with the same id may
  // match the whole triple.
  for (const Triple& retired : retired_requests_) {
    if (retired == triple) return CancelSignal{nullptr, "already_settled"};
    if (retired.request_id == request_id) retired_elsewhere = true;
  }
  if (retired_elsewhere) return common::err(std::string(request_not_found_error));
  bool queued = false;
  // Repeating a cancel must not add a second copy, which could push other pending cancels out of
  // the bounded queue.
  for (const Triple& pending : pending_cancels_) queued = queued || pending == triple;
  if (!queued) push_bounded(pending_cancels_, triple, max_pending_cancels);
  return CancelSignal{nullptr, "signalled"};
}

// The set answers lookups and the deque remembers the order of insertion; both change together.
// Fencing an owner again returns early and keeps its old place. Beyond max_fenced_owners the
// oldest owner leaves both.
void FacetMediaState::fence_owner_locked(const Guard&, const std::string& owner) {
  if (!fenced_.insert(owner).second) return;
  fenced_order_.push_back(owner);
  while (fenced_order_.size() > max_fenced_owners) {
    fenced_.erase(fenced_order_.front());
    fenced_order_.pop_front();
  }
}

void FacetMediaState::fence_owner(const std::string& owner) {
  Guard guard(mutex_);
  fence_owner_locked(guard, owner);
}

// Stops an owner's work in two phases: under the lock it fences, cancels and removes leases; then
// it waits for requests to settle and reads to end. A thread that still has to settle one of the
// owner's requests, or holds one of its read permits, must not call this, as it would wait for
// itself.
void FacetMediaState::revoke_owner_and_wait(const std::string& owner) {
  std::vector<std::shared_ptr<RequestControl>> running;
  {
    Guard guard(mutex_);
    // Fencing in the same critical section as the sweep leaves no gap in which the owner could
    // register a request that the loop below misses.
    fence_owner_locked(guard, owner);
    for (const auto& [request_id, control] : requests_) {
      if (control->owner() != owner) continue;
      control->cancel_and_leave();
      running.push_back(control);
    }
    for (auto it = leases_.begin(); it != leases_.end();) {
      if (it->second.owner != owner) {
        ++it;
        continue;
      }
      if (it->second.kind == LeaseKind::viewer_video) --viewer_video_leases_;
      // Must come before the erase, because the id and label passed here are references into the
      // entry. The true marks the lease as revoked, which later reads report as revoked instead of
      // not_found.
      retire_lease_locked(guard, it->first, it->second.label, true);
      it = leases_.erase(it);
    }
    // Handles go together with the leases they name, so a handle does not outlive its lease.
    std::erase_if(handles_, [&](const auto& entry) { return std::get<0>(entry.first) == owner; });
  }
  // Waits on its own copies of the controls with the registry unlocked, since each settlement
  // needs that lock.
  for (const auto& control : running) control->wait_terminal();
  Guard guard(mutex_);
  // end_protocol_read erases an owner's entry when its count reaches 0, so a missing key means
  // that no read is left. The wait releases the lock while it sleeps.
  registry_changed_.wait(guard, [&] { return !reads_by_owner_.contains(owner); });
}

// ---- Leases ----

std::string FacetMediaState::fresh_lease_id_locked(const Guard&) const {
  std::string id;
  do {
    // Two dashless UUIDs give a 64-digit id. The loop draws again if a live lease already has it.
    id = simple_uuid() + simple_uuid();
  } while (leases_.contains(id));
  return id;
}

// Shared ending of both complete_ methods: checks the request, runs grant, and settles. A refused
// grant settles the request as well, so there is no second attempt with the same control. grant
// runs with the registry locked and must not lock it again.
common::Result<std::string, std::string> FacetMediaState::complete(
    const std::string& request_id, const std::shared_ptr<RequestControl>& control,
    const std::function<common::Result<std::string, std::string>(const Guard&)>& grant) {
  common::Result<std::string, std::string> answer = common::err(std::string());
  {
    Guard guard(mutex_);
    auto found = requests_.find(request_id);
    // Another call has already settled this request, so nothing is granted and nothing is settled
    // twice.
    if (found == requests_.end() || found->second != control) {
      return common::err(std::string(request_not_found_error));
    }
    // Tested before the fence: a revoked owner's running request is both cancelled and fenced, and
    // reports the cancel. A request fenced only through fence_owner reports the revoked authority.
    if (control->is_cancelled()) {
      answer = common::err(std::string(media_cancelled_error));
    } else if (is_fenced_locked(guard, control->owner())) {
      answer = common::err(std::string(facet_foundation::authority_revoked));
    } else {
      answer = grant(guard);
    }
    // The lease and the settlement happen in one critical section: a cancel sees the request
    // either live or settled, never holding a lease while still active.
    settle_request_locked(guard, request_id, control);
  }
  registry_changed_.notify_all();
  return answer;
}

// Requests with an equal key share one lease: a second completion returns the existing id and does
// not use its own rendered entry. The key holds owner, label, epoch, vault, fingerprint and size,
// so the same picture at 256 and 512 pixels gets two leases.
common::Result<std::string, std::string> FacetMediaState::complete_thumbnail(
    const std::string& request_id, const std::shared_ptr<RequestControl>& control,
    const RenderedThumbnail& rendered) {
  return complete(request_id, control, [&](const Guard& guard) -> common::Result<std::string, std::string> {
    const ThumbnailRequestBinding binding = control->binding().value_or(ThumbnailRequestBinding{});
    const HandleKey key{control->owner(), control->label(),    binding.runtime_epoch,
                        binding.vault_id, binding.fingerprint, binding.target_pixels};
    if (auto handle = handles_.find(key); handle != handles_.end()) {
      if (!leases_.contains(handle->second)) return common::err(std::string(handle_invalid_error));
      return handle->second;
    }
    // No older handle is evicted to make room, because thumbnail leases stay until their owner is
    // revoked. Existing keys are answered above and still work at the limit.
    if (handles_.size() >= max_thumbnail_handles) {
      return common::err(std::string(handle_limit_error));
    }
    const std::string lease_id = fresh_lease_id_locked(guard);
    leases_.emplace(lease_id,
                    Lease{control->owner(), control->label(), binding.runtime_epoch, binding.vault_id,
                          binding.asset_id, binding.fingerprint, rendered.entry_path, "image/jpeg", std::nullopt,
                          rendered.byte_length, binding.target_pixels, LeaseKind::thumbnail});
    handles_.emplace(key, lease_id);
    return lease_id;
  });
}

// Unlike thumbnails, each completion creates a lease of its own, even for the same source. The
// target size is 0 because it has no meaning for video.
common::Result<std::string, std::string> FacetMediaState::complete_viewer_video(
    const std::string& request_id, const std::shared_ptr<RequestControl>& control, const ViewerVideoGrant& grant) {
  return complete(request_id, control, [&](const Guard& guard) -> common::Result<std::string, std::string> {
    if (viewer_video_leases_ >= max_viewer_video_leases) {
      return common::err(std::string(lease_limit_error));
    }
    const std::string lease_id = fresh_lease_id_locked(guard);
    leases_.emplace(lease_id, Lease{control->owner(), control->label(), grant.runtime_epoch, grant.vault_id,
                                    grant.asset_id, grant.fingerprint, grant.source_path, grant.media_type,
                                    grant.observation, grant.byte_length, 0, LeaseKind::viewer_video});
    // Kept in step by hand: release_lease and revoke_owner_and_wait each take one off when they
    // erase such a lease.
    ++viewer_video_leases_;
    return lease_id;
  });
}

void FacetMediaState::retire_lease_locked(const Guard&, const std::string& lease_id, const std::string& label,
                                          bool revoked) {
  push_bounded(retired_leases_, RetiredLease{lease_id, label, revoked}, max_retired_leases);
}

bool FacetMediaState::is_retired_locked(const Guard&, const std::string& lease_id, const std::string& label,
                                        bool revoked) const {
  for (const RetiredLease& retired : retired_leases_) {
    if (retired.lease_id == lease_id && retired.label == label && retired.revoked == revoked) {
      return true;
    }
  }
  return false;
}

// Only video leases are really released; thumbnail leases remain for reuse through their handles.
// A read already admitted goes on, as its permit carries its own data.
std::string FacetMediaState::release_lease(const std::string& lease_id, const std::string& owner,
                                           const std::string& label) {
  Guard guard(mutex_);
  if (auto found = leases_.find(lease_id);
      found != leases_.end() && found->second.owner == owner && found->second.label == label) {
    if (found->second.kind == LeaseKind::thumbnail) return "retained_until_authority_revoke";
    leases_.erase(found);
    --viewer_video_leases_;
    retire_lease_locked(guard, lease_id, label, false);
    return "released";
  }
  // Retired entries do not store the owner, so a repeated release is recognised by id and label. A
  // lease that was revoked does not match the false flag and reports unknown.
  return is_retired_locked(guard, lease_id, label, false) ? "already_released" : "unknown";
}

// ---- Protocol reads ----

ProtocolReadPermit::ProtocolReadPermit(FacetMediaState* state, std::string owner, std::filesystem::path file_path,
                                       std::string media_type, uint64_t byte_length,
                                       std::optional<Observation> observation, uint64_t reserved)
    : state_(state),
      owner_(std::move(owner)),
      file_path_(std::move(file_path)),
      media_type_(std::move(media_type)),
      byte_length_(byte_length),
      observation_(std::move(observation)),
      reserved_(reserved) {}

// Clearing the source's state pointer leaves one permit in charge, so the reservation is given
// back once and not by the moved-from object too.
ProtocolReadPermit::ProtocolReadPermit(ProtocolReadPermit&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      owner_(std::move(other.owner_)),
      file_path_(std::move(other.file_path_)),
      media_type_(std::move(other.media_type_)),
      byte_length_(other.byte_length_),
      observation_(std::move(other.observation_)),
      reserved_(other.reserved_) {}

ProtocolReadPermit::~ProtocolReadPermit() {
  if (state_ != nullptr) state_->end_protocol_read(owner_, file_path_, reserved_);
}

// Undoes admit_read_locked and must get the same owner, path and byte amount. Entries are erased
// at 0 because revoke_owner_and_wait and protected_paths go by the presence of a key, not by its
// count.
void FacetMediaState::end_protocol_read(const std::string& owner, const std::filesystem::path& file_path,
                                        uint64_t reserved) {
  {
    Guard guard(mutex_);
    if (reads_in_flight_ > 0) --reads_in_flight_;
    reserved_bytes_ = reserved_bytes_ > reserved ? reserved_bytes_ - reserved : 0;
    if (auto it = reads_by_owner_.find(owner); it != reads_by_owner_.end() && --it->second == 0) {
      reads_by_owner_.erase(it);
    }
    if (auto it = reads_by_file_.find(file_path); it != reads_by_file_.end() && --it->second == 0) {
      reads_by_file_.erase(it);
    }
  }
  // Wakes revoke_owner_and_wait, which may be waiting for this owner's last read.
  registry_changed_.notify_all();
}

common::Result<ProtocolReadPermit, ReadRefusal> FacetMediaState::admit_read_locked(const Guard&,
                                                                                   const Lease& lease,
                                                                                   uint64_t bytes) {
  // Both limits are tested before any counter changes, so a refused read leaves nothing to undo.
  if (reads_in_flight_ >= max_reads_in_flight || reserved_bytes_ + bytes > max_reserved_bytes) {
    return common::err(ReadRefusal::busy);
  }
  ++reads_in_flight_;
  reserved_bytes_ += bytes;
  ++reads_by_owner_[lease.owner];
  ++reads_by_file_[lease.file_path];
  return ProtocolReadPermit(this, lease.owner, lease.file_path, lease.media_type, lease.byte_length,
                            lease.observation, bytes);
}

namespace {

// Accepts exactly 71 characters: the 7 of the prefix and 64 lowercase hex digits. Uppercase digits
// are refused.
bool is_canonical_fingerprint(std::string_view fingerprint) {
  constexpr std::string_view prefix = "sha256:";
  if (fingerprint.size() != prefix.size() + 64 || !fingerprint.starts_with(prefix)) return false;
  for (const char c : fingerprint.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_valid_target(uint32_t target) {
  return target == 128 || target == 256 || target == 512 || target == 1024 || target == 2048 || target == 4096;
}

// A lease the schemes may serve: bound to its context, with a canonical fingerprint.
bool is_well_bound(const Lease& lease) {
  return !lease.runtime_epoch.empty() && !lease.vault_id.empty() && !lease.asset_id.empty() &&
         is_canonical_fingerprint(lease.fingerprint);
}

}  // namespace

// The returned pointer refers into leases_ and is good only while the caller holds the guard. The
// label is not compared for a live lease, so callers check it themselves; it only decides whether
// a missing lease reports revoked.
common::Result<const Lease*, ReadRefusal> FacetMediaState::find_lease_locked(const Guard& guard,
                                                                             const std::string& lease_id,
                                                                             const std::string& label) const {
  auto found = leases_.find(lease_id);
  if (found != leases_.end()) return &found->second;
  return common::err(is_retired_locked(guard, lease_id, label, true) ? ReadRefusal::revoked
                                                                     : ReadRefusal::not_found);
}

// Reserves the full length of the thumbnail. A wrong label, kind or size gives not_found, the same
// answer as an unknown id.
common::Result<ProtocolReadPermit, ReadRefusal> FacetMediaState::begin_protocol_read(const std::string& lease_id,
                                                                                     const std::string& label) {
  Guard guard(mutex_);
  auto found = find_lease_locked(guard, lease_id, label);
  if (!found.ok()) return common::err(found.error());
  const Lease& lease = *found.value();
  if (lease.label != label || lease.kind != LeaseKind::thumbnail || !is_well_bound(lease) ||
      !is_valid_target(lease.target_pixels)) {
    return common::err(ReadRefusal::not_found);
  }
  return admit_read_locked(guard, lease, lease.byte_length);
}

common::Result<ProtocolReadPermit, ReadRefusal> FacetMediaState::begin_video_protocol_read(
    const std::string& lease_id, const std::string& label, uint64_t bytes, bool whole_file) {
  Guard guard(mutex_);
  auto found = find_lease_locked(guard, lease_id, label);
  if (!found.ok()) return common::err(found.error());
  const Lease& lease = *found.value();
  // A ranged read may reserve up to max_range_bytes and a whole-file read up to
  // max_reserved_bytes. Zero bytes are refused in both cases.
  const uint64_t bound = whole_file ? max_reserved_bytes : max_range_bytes;
  if (lease.label != label || lease.kind != LeaseKind::viewer_video || !is_well_bound(lease) || bytes < 1 ||
      bytes > bound) {
    return common::err(ReadRefusal::not_found);
  }
  return admit_read_locked(guard, lease, bytes);
}

// Returns a view and reserves nothing, so the lease can vanish before the read starts.
// begin_video_protocol_read therefore looks it up again.
common::Result<VideoLeaseView, ReadRefusal> FacetMediaState::find_video_lease(const std::string& lease_id,
                                                                              const std::string& label) {
  Guard guard(mutex_);
  auto found = find_lease_locked(guard, lease_id, label);
  if (!found.ok()) return common::err(found.error());
  const Lease& lease = *found.value();
  if (lease.label != label || lease.kind != LeaseKind::viewer_video) {
    return common::err(ReadRefusal::not_found);
  }
  return VideoLeaseView{lease.byte_length, lease.media_type, lease.file_path, lease.observation};
}

std::set<std::filesystem::path> FacetMediaState::protected_paths() {
  Guard guard(mutex_);
  std::set<std::filesystem::path> paths;
  for (const auto& [lease_id, lease] : leases_) paths.insert(lease.file_path);
  // A file can still be read after its lease was released or revoked, so the paths of running
  // reads are added. The set merges paths found in both.
  for (const auto& [path, count] : reads_by_file_) paths.insert(path);
  return paths;
}

}  // namespace facet_media
