// The media state: limiters, registration, cancels before and after, single flight, fencing and
// revocation, leases and read reservations. No file or native work is involved: the state is
// bookkeeping, and its bounds are what keeps a cancelling or revoking UI from growing memory.
#include "media/facet_media.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using facet_media::CacheDisposition;
using facet_media::FacetMediaState;
using facet_media::ReadRefusal;
using facet_media::RenderedThumbnail;
using facet_media::ThumbnailRequestBinding;
using facet_media::ViewerVideoGrant;
using facet_media::WorkLimiter;

const std::string owner = "owner-aaaaaaaaaaaaaaaa";
// Differs from owner in its content only, so where a test expects the two to be told apart, the
// name itself must have been compared.
const std::string other_owner = "owner-bbbbbbbbbbbbbbbb";
const std::string label = "main";
const std::string fingerprint = "sha256:" + std::string(64, 'a');

// Different numbers give different ids of one length, long enough to be accepted at registration.
std::string request(int n) { return "request-" + std::to_string(100000000 + n); }

// The defaults describe one fixed thumbnail. The parameters are the parts that ThumbnailHandles
// varies one at a time to see which of them lead to another lease.
ThumbnailRequestBinding binding(std::string epoch = "facet_runtime_epoch_1", uint32_t target = 256,
                                std::string asset = "asset-000000000000001") {
  return {std::move(epoch), "vault-1", std::move(asset), fingerprint, target};
}

// The same result on each call, so a difference between two leases can only come from the owner,
// the label or the binding. The path is never opened.
RenderedThumbnail rendered() {
  return {"/cache/entry.entry", 4000, 3000, 1234, 256, 192, CacheDisposition::generated};
}

// The stated length and the length in the observation are both 20. No such file is needed, since
// the state only stores the grant.
ViewerVideoGrant video_grant() {
  return {
      "facet_runtime_epoch_1", "vault-1", "asset-000000000000001", fingerprint, "/vault/clip.mp4", "video/mp4", 20,
      {20, "1", "1:2", "3:4"}};
}

// Spins (no clock) until the limiter counts `waiting` callers.
void await_waiting(const WorkLimiter& limiter, uint32_t waiting) {
  while (limiter.counts().waiting != waiting) std::this_thread::yield();
}

TEST(WorkLimiter, AdmitsThirtyTwoAndRefusesTheNextAtOnce) {
  // Four may work at once and 32 may be admitted in all, working and waiting together, which
  // leaves room for 32 - 4 = 28 waiters.
  auto limiter = std::make_shared<WorkLimiter>(4, 32);
  // A cancel flag that is never set, for the callers that are meant to keep their place.
  std::atomic<bool> keep{false};
  // The permits must be stored: one that is destroyed gives its slot back at once.
  std::vector<facet_media::WorkPermit> active;
  for (int slot = 0; slot < 4; ++slot) {
    auto permit = limiter->acquire(keep);
    ASSERT_TRUE(permit.ok());
    active.push_back(std::move(permit).value());
  }
  std::atomic<bool> give_up{false};
  std::vector<std::thread> waiters;
  // Atomic because up to 28 threads add to it at the same time.
  std::atomic<int> cancelled_answers{0};
  for (int waiter = 0; waiter < 28; ++waiter) {
    waiters.emplace_back([&] {
      auto permit = limiter->acquire(give_up);
      if (!permit.ok() && permit.error() == "FACET_MEDIA_CANCELLED") ++cancelled_answers;
    });
  }
  // All 28 have to be queued before the next call. With a place still free, that call would join
  // the queue and block instead of being refused.
  await_waiting(*limiter, 28);
  auto refused = limiter->acquire(keep);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "FACET_MEDIA_QUEUE_LIMIT");

  // Cancelled waiters leave and free their admission.
  give_up = true;
  for (auto& waiter : waiters) waiter.join();
  // Every waiter ended by its flag and none got a slot, because the four permits were held
  // throughout.
  EXPECT_EQ(cancelled_answers.load(), 28);
  EXPECT_EQ(limiter->counts().waiting, 0u);
  EXPECT_EQ(limiter->counts().active, 4u);

  // A freed active slot goes to the next caller.
  active.pop_back();
  EXPECT_EQ(limiter->counts().active, 3u);
  // The permit is a temporary and is returned at the end of this statement.
  EXPECT_TRUE(limiter->acquire(keep).ok());
}

TEST(WorkLimiter, WaiterGetsTheSlotThatIsReleased) {
  auto limiter = std::make_shared<WorkLimiter>(1, 32);
  std::atomic<bool> keep{false};
  // Wrapped in an optional so that reset() can give up the slot in the middle of the test.
  std::optional<facet_media::WorkPermit> holder(limiter->acquire(keep).value());
  // A plain bool is enough: the waiter writes it before it ends, and it is read only after join().
  bool admitted = false;
  std::thread waiter([&] { admitted = limiter->acquire(keep).ok(); });
  // Makes sure that the waiter is really queued; otherwise it might find the slot already free and
  // the hand-over would not be tested.
  await_waiting(*limiter, 1);
  holder.reset();
  waiter.join();
  EXPECT_TRUE(admitted);
}

TEST(MediaRegistry, RegistrationRefusals) {
  FacetMediaState state;
  // Left unfinished on purpose, so that its id stays active for the two conflict rows.
  ASSERT_TRUE(state.register_standalone(request(1), owner, label).ok());
  struct Case {
    const char* name;
    std::string request_id;
    std::string owner;
    const char* error;
  };
  // Each row goes through both ways of registering, which must refuse alike. The last row shows
  // that an id is unique over all owners and not per owner.
  const Case cases[] = {
      {"short id", "short", owner, "FACET_MEDIA_INVALID_REQUEST"},
      {"id with a slash", "request/000000000000", owner, "FACET_MEDIA_INVALID_REQUEST"},
      {"active under this owner", request(1), owner, "FACET_MEDIA_REQUEST_CONFLICT"},
      {"active under another owner", request(1), other_owner, "FACET_MEDIA_REQUEST_CONFLICT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto standalone = state.register_standalone(c.request_id, c.owner, label);
    ASSERT_FALSE(standalone.ok());
    EXPECT_EQ(standalone.error(), c.error);
    auto thumbnail = state.register_thumbnail(c.request_id, c.owner, label, "key", binding());
    ASSERT_FALSE(thumbnail.ok());
    EXPECT_EQ(thumbnail.error(), c.error);
  }
  // A malformed id is refused at once and is not remembered as an early cancel.
  auto bad_cancel = state.signal_cancel("short", owner, label);
  ASSERT_FALSE(bad_cancel.ok());
  EXPECT_EQ(bad_cancel.error(), "FACET_MEDIA_INVALID_REQUEST");
}

TEST(MediaRegistry, CancelBeforeTheRequest) {
  FacetMediaState state;
  // No request with this id exists yet, so the cancel is stored for the triple of id, owner and
  // label. There is no control to hand back, hence the null.
  auto early = state.signal_cancel(request(1), owner, label);
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(early.value().disposition, "signalled");
  EXPECT_EQ(early.value().control, nullptr);

  // Another label does not match; the pending cancel waits for its own triple.
  auto other = state.register_standalone(request(1), owner, "other-window");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other.value()->is_cancelled());
  // Needed before the next registration: an active id conflicts whatever its label, so this
  // request has to leave first.
  state.finish_request(request(1), other.value());

  auto matching = state.register_standalone(request(1), owner, label);
  ASSERT_TRUE(matching.ok());
  // The stored cancel is applied while registering. The registration itself succeeds, and the
  // request begins its life cancelled.
  EXPECT_TRUE(matching.value()->is_cancelled());
  state.finish_request(request(1), matching.value());

  // Consumed: the next registration of the same triple starts normally.
  auto again = state.register_standalone(request(1), owner, label);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value()->is_cancelled());
}

TEST(MediaRegistry, PendingCancelsKeepTheNewestHundredTwentyEight) {
  FacetMediaState state;
  // Stores cancels 0 to 128, one more than is kept, so number 0 is dropped and number 1 becomes
  // the oldest that remains. The two checks below sit on either side of that edge.
  for (int n = 0; n < 129; ++n) ASSERT_TRUE(state.signal_cancel(request(n), owner, label).ok());
  auto oldest = state.register_standalone(request(0), owner, label);
  ASSERT_TRUE(oldest.ok());
  EXPECT_FALSE(oldest.value()->is_cancelled());
  auto second = state.register_standalone(request(1), owner, label);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.value()->is_cancelled());
}

TEST(MediaRegistry, CancelAfterSettlement) {
  FacetMediaState state;
  auto control = state.register_standalone(request(0), owner, label).value();
  // Makes the control terminal, frees the id and records the settlement under its owner and label,
  // which the cases below ask about.
  state.finish_request(request(0), control);
  EXPECT_TRUE(control->is_terminal());

  struct Case {
    const char* name;
    std::string owner;
    std::string label;
    const char* disposition;  // nullptr: the error below
    const char* error;
  };
  // Only the exact owner and label learn that the request has settled. Others are told that it was
  // not found, and their cancel is not stored as an early one either.
  const Case cases[] = {
      {"same owner and label", owner, label, "already_settled", nullptr},
      {"another owner", other_owner, label, nullptr, "FACET_MEDIA_REQUEST_NOT_FOUND"},
      {"another label", owner, "other-window", nullptr, "FACET_MEDIA_REQUEST_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto signal = state.signal_cancel(request(0), c.owner, c.label);
    if (c.disposition != nullptr) {
      ASSERT_TRUE(signal.ok());
      EXPECT_EQ(signal.value().disposition, c.disposition);
    } else {
      ASSERT_FALSE(signal.ok());
      EXPECT_EQ(signal.error(), c.error);
    }
  }
  // 128 later settlements push it out of memory: the cancel is then taken as early.
  for (int n = 1; n <= 128; ++n) {
    auto later = state.register_standalone(request(n), owner, label).value();
    state.finish_request(request(n), later);
  }
  // The settlement memory holds 128 entries and numbers 1 to 128 have filled it. Request 0 is now
  // unknown, so its cancel is stored like one that came before its request.
  EXPECT_EQ(state.signal_cancel(request(0), owner, label).value().disposition, "signalled");
}

TEST(MediaRegistry, CancelReachesALiveRequestOnlyFromItsOwnerAndLabel) {
  FacetMediaState state;
  auto control = state.register_standalone(request(0), owner, label).value();
  // While the id is active, a cancel with the wrong label is refused. It is not kept for a later
  // request of that label, as it would be for an unknown id.
  auto foreign = state.signal_cancel(request(0), owner, "other-window");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "FACET_MEDIA_REQUEST_NOT_FOUND");
  EXPECT_FALSE(control->is_cancelled());
  auto own = state.signal_cancel(request(0), owner, label);
  ASSERT_TRUE(own.ok());
  // The live control is returned along with the signal, so that the caller can wait for the
  // request to settle.
  EXPECT_EQ(own.value().control, control);
  EXPECT_TRUE(control->is_cancelled());
  EXPECT_FALSE(control->is_terminal()) << "the request's own command settles it";
}

TEST(MediaRegistry, FinishWithAnotherControlChangesNothing) {
  FacetMediaState state;
  auto control = state.register_standalone(request(0), owner, label).value();
  // The same owner and label but a different object. finish_request goes by the identity of the
  // control, so a late finish with an old control cannot end a newer request that reuses the id.
  auto stranger = std::make_shared<facet_media::RequestControl>(owner, label, std::nullopt, nullptr);
  state.finish_request(request(0), stranger);
  EXPECT_FALSE(control->is_terminal());
  // The conflict proves that the original request still holds the id.
  auto conflict = state.register_standalone(request(0), owner, label);
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error(), "FACET_MEDIA_REQUEST_CONFLICT");
}

TEST(MediaRegistry, SingleFlightAndDraining) {
  FacetMediaState state;
  auto first = state.register_thumbnail(request(1), owner, label, "key", binding()).value();
  // The same key while the job is live makes this request a follower: it receives the job that
  // exists and the count rises to 2. Only the first has the duty to render.
  auto second = state.register_thumbnail(request(2), owner, label, "key", binding()).value();
  EXPECT_TRUE(first.leader);
  EXPECT_FALSE(second.leader);
  EXPECT_EQ(first.job, second.job);
  EXPECT_EQ(first.job->subscribers(), 2);

  // Each cancel takes one subscriber off the job, 2 to 1 and then 1 to 0. Only at zero is the job
  // itself cancelled.
  ASSERT_TRUE(state.signal_cancel(request(1), owner, label).ok());
  EXPECT_FALSE(first.job->cancelled()) << "the follower still waits for the render";
  ASSERT_TRUE(state.signal_cancel(request(2), owner, label).ok());
  EXPECT_TRUE(first.job->cancelled());

  // A pending cancel consumed by a draining refusal stays consumed.
  ASSERT_TRUE(state.signal_cancel(request(3), owner, label).ok());
  // The key still belongs to a cancelled job, so nobody can join it, and no second job may start
  // beside it. The refusal uses up the early cancel of request 3, which is why that request starts
  // uncancelled further down.
  auto draining = state.register_thumbnail(request(3), owner, label, "key", binding());
  ASSERT_FALSE(draining.ok());
  EXPECT_EQ(draining.error(), "FACET_MEDIA_JOB_DRAINING");

  // Until the leader has settled the job and its own request, the key stays draining.
  first.job->settle(common::err(std::string("FACET_MEDIA_CANCELLED")));
  EXPECT_EQ(state.register_thumbnail(request(4), owner, label, "key", binding()).error(),
            "FACET_MEDIA_JOB_DRAINING");
  // The leader's finish takes the job out from under the key; settling the result alone did not.
  // From here on a new job can start.
  state.finish_request(request(1), first.control);

  // The same id and key as the refused attempt, now leading a new job.
  auto fresh = state.register_thumbnail(request(3), owner, label, "key", binding());
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh.value().leader);
  EXPECT_NE(fresh.value().job, first.job);
  EXPECT_FALSE(fresh.value().control->is_cancelled());
  // The old follower settles later without touching the new job.
  state.finish_request(request(2), second.control);
  // Request 2 belonged to the old job, and its finish must not remove the new job that now holds
  // the key. Request 5 joining that new job proves it.
  EXPECT_EQ(state.register_thumbnail(request(5), owner, label, "key", binding()).value().job, fresh.value().job);
}

TEST(MediaRegistry, LeaderCancelledBeforeItRegistersCancelsItsJob) {
  FacetMediaState state;
  ASSERT_TRUE(state.signal_cancel(request(1), owner, label).ok());
  // Registration succeeds although a cancel is waiting. The cancel then removes the only
  // subscriber, so the job is cancelled from the start and its key drains until the leader
  // finishes.
  auto leader = state.register_thumbnail(request(1), owner, label, "key", binding()).value();
  EXPECT_TRUE(leader.leader);
  EXPECT_TRUE(leader.control->is_cancelled());
  EXPECT_TRUE(leader.job->cancelled());
  EXPECT_EQ(state.register_thumbnail(request(2), owner, label, "key", binding()).error(),
            "FACET_MEDIA_JOB_DRAINING");
}

TEST(MediaRegistry, FencingAndItsBound) {
  FacetMediaState state;
  state.revoke_owner_and_wait(owner);  // nothing running: returns at once
  // Revoking also fences the owner: no new request of that owner is accepted, even though none was
  // running.
  auto refused = state.register_standalone(request(0), owner, label);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "FACET_VAULT_AUTHORITY_REVOKED");
  // With these 511 the owner is the oldest of 512 fenced names and is still refused. One more
  // pushes it out, so the bound is tested on both sides.
  for (int n = 0; n < 511; ++n) state.fence_owner("fenced-" + std::to_string(1000000000 + n));
  EXPECT_FALSE(state.register_standalone(request(0), owner, label).ok());
  state.fence_owner("fenced-last-000000000");
  EXPECT_TRUE(state.register_standalone(request(0), owner, label).ok()) << "forgotten after 512 other owners";
}

// The revoking call blocks until the owner's requests are finished, so it runs in its own thread
// while this one plays the part of the request's command.
TEST(MediaRegistry, RevocationCancelsAndWaitsForTheOwnersRequests) {
  FacetMediaState state;
  auto mine = state.register_standalone(request(1), owner, label).value();
  auto theirs = state.register_standalone(request(2), other_owner, label).value();
  std::thread revoker([&] { state.revoke_owner_and_wait(owner); });
  while (!mine->is_cancelled()) std::this_thread::yield();
  // Checked after the cancel of the first request was seen, which shows that another owner's
  // request is spared.
  EXPECT_FALSE(theirs->is_cancelled());
  // The request's command sees the cancel and finishes it; only then does revocation return.
  auto completion = state.complete_viewer_video(request(1), mine, video_grant());
  ASSERT_FALSE(completion.ok());
  // The owner is fenced as well by now, yet the error is the cancel: completion looks at the
  // request's cancel before the owner's fence. CompletionRefusalsSettleTheRequest has the fence
  // alone and gets the other error.
  EXPECT_EQ(completion.error(), "FACET_MEDIA_CANCELLED");
  revoker.join();
  EXPECT_TRUE(mine->is_terminal());
  // The refused completion settled the request in the normal way, so it is remembered even though
  // its owner has been revoked.
  EXPECT_EQ(state.signal_cancel(request(1), owner, label).value().disposition, "already_settled");
}

// ---- Leases ----

std::string thumbnail_lease(FacetMediaState& state, int n, const ThumbnailRequestBinding& b,
                            const std::string& who = owner) {
  // A key of its own for every number, so each call leads a separate job. When two calls return
  // the same lease, that comes from the lease handling and not from a shared render.
  auto registration = state.register_thumbnail(request(n), who, label, "key-" + std::to_string(n), b);
  EXPECT_TRUE(registration.ok());
  auto lease = state.complete_thumbnail(request(n), registration.value().control, rendered());
  EXPECT_TRUE(lease.ok()) << (lease.ok() ? "" : lease.error());
  // Falls back to an empty string after the failed expectation above, so that value() is not
  // called on an error.
  return lease.ok() ? lease.value() : std::string();
}

// Returns the whole result and not just the id, because ViewerVideoLeaseLimit needs to see the
// refusal.
common::Result<std::string, std::string> video_lease(FacetMediaState& state, int n,
                                                     const std::string& who = owner) {
  auto control = state.register_standalone(request(n), who, label).value();
  return state.complete_viewer_video(request(n), control, video_grant());
}

TEST(MediaLeases, ThumbnailHandles) {
  FacetMediaState state;
  const std::string first = thumbnail_lease(state, 1, binding());
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(thumbnail_lease(state, 2, binding()), first) << "same handle key";
  // The asset id does not take part in the choice of the lease, but the fingerprint, which is
  // equal here, does. A changed epoch or target below gives a new lease.
  EXPECT_EQ(thumbnail_lease(state, 3, binding("facet_runtime_epoch_1", 256, "asset-other-000001")), first)
      << "another asset with the same content";
  EXPECT_NE(thumbnail_lease(state, 4, binding("facet_runtime_epoch_2")), first);
  EXPECT_NE(thumbnail_lease(state, 5, binding("facet_runtime_epoch_1", 512)), first);
}

TEST(MediaLeases, CompletionRefusalsSettleTheRequest) {
  FacetMediaState state;
  auto registration = state.register_thumbnail(request(1), owner, label, "key", binding()).value();
  // The same owner, label and binding as the real request. Only the object differs, and that is
  // enough to be refused without settling the real one.
  auto stranger = std::make_shared<facet_media::RequestControl>(owner, label, binding(), nullptr);
  auto not_found = state.complete_thumbnail(request(1), stranger, rendered());
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error(), "FACET_MEDIA_REQUEST_NOT_FOUND");
  EXPECT_FALSE(registration.control->is_terminal());

  // Fencing alone neither cancels the running request nor waits for it, so the completion itself
  // meets the fence.
  state.fence_owner(owner);
  auto revoked = state.complete_thumbnail(request(1), registration.control, rendered());
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error(), "FACET_VAULT_AUTHORITY_REVOKED");
  // A completion refused for the owner still ends the request. Otherwise its id would stay in use,
  // and a revocation would wait for it without end.
  EXPECT_TRUE(registration.control->is_terminal());
}

TEST(MediaLeases, Release) {
  FacetMediaState state;
  const std::string thumb = thumbnail_lease(state, 1, binding());
  const std::string video = video_lease(state, 2).value();
  struct Case {
    const char* name;
    std::string lease_id;
    std::string owner;
    std::string label;
    const char* disposition;
  };
  // The rows run in order on one state. The two foreign attempts come before the owner's own
  // release, whose "released" proves that they changed nothing. A second release is told apart
  // from an id that was never granted. Releasing a thumbnail lease leaves it in place until its
  // owner is revoked.
  const Case cases[] = {
      {"thumbnail", thumb, owner, label, "retained_until_authority_revoke"},
      {"video from another session", video, other_owner, label, "unknown"},
      {"video from another window", video, owner, "other-window", "unknown"},
      {"video", video, owner, label, "released"},
      {"video again", video, owner, label, "already_released"},
      {"never granted", std::string(64, 'f'), owner, label, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state.release_lease(c.lease_id, c.owner, c.label), c.disposition);
  }
  EXPECT_TRUE(state.begin_protocol_read(thumb, label).ok()) << "a retained lease keeps serving";
}

TEST(MediaLeases, ViewerVideoLeaseLimit) {
  FacetMediaState state;
  std::vector<std::string> leases;
  // Fills the limit of 24 with numbers 0 to 23. The grants are identical, yet each takes a place
  // of its own.
  for (int n = 0; n < 24; ++n) leases.push_back(video_lease(state, n).value());
  auto refused = video_lease(state, 24);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "FACET_MEDIA_LEASE_LIMIT");
  EXPECT_EQ(state.release_lease(leases.front(), owner, label), "released");
  // One release makes room for exactly one more. It uses a new number, because 24 belongs to the
  // refused request.
  EXPECT_TRUE(video_lease(state, 25).ok());
}

TEST(MediaLeases, RevocationRetiresLeases) {
  FacetMediaState state;
  const std::string thumb = thumbnail_lease(state, 1, binding());
  const std::string video = video_lease(state, 2).value();
  // The same binding under another owner, which must survive the revocation of the first.
  const std::string kept = thumbnail_lease(state, 3, binding(), other_owner);
  state.revoke_owner_and_wait(owner);
  auto read = state.begin_protocol_read(thumb, label);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), ReadRefusal::revoked);
  EXPECT_EQ(state.find_video_lease(video, label).error(), ReadRefusal::revoked);
  // A wrong label gets the answer for an unknown lease even after revocation, so only the lease's
  // own window learns that it was revoked.
  EXPECT_EQ(state.find_video_lease(video, "other-window").error(), ReadRefusal::not_found);
  // Revocation has already retired the lease, so there is nothing left to release, and it does not
  // count as released by its owner.
  EXPECT_EQ(state.release_lease(video, owner, label), "unknown");
  EXPECT_TRUE(state.begin_protocol_read(kept, label).ok());
}

TEST(MediaLeases, ReadReservations) {
  FacetMediaState state;
  const std::string thumb = thumbnail_lease(state, 1, binding());
  const std::string video = video_lease(state, 2).value();
  EXPECT_EQ(state.begin_protocol_read(thumb, "other-window").error(), ReadRefusal::not_found);
  EXPECT_EQ(state.begin_protocol_read(video, label).error(), ReadRefusal::not_found)
      << "a video lease is not a thumbnail";
  // Ten bytes as a whole answer is an allowed size, so the kind of the lease is the only reason
  // for this refusal.
  EXPECT_EQ(state.begin_video_protocol_read(thumb, label, 10, true).error(), ReadRefusal::not_found);
  struct Bound {
    uint64_t bytes;
    bool whole;
    bool admitted;
  };
  // A whole answer may have up to 16 MiB (16777216 bytes) and a range up to 2 MiB (2097152 bytes).
  // Both limits are inclusive, one byte more is refused, and so is a read of zero bytes.
  for (const Bound& b :
       {Bound{0, true, false}, Bound{16 * 1024 * 1024, true, true}, Bound{16 * 1024 * 1024 + 1, true, false},
        Bound{2 * 1024 * 1024, false, true}, Bound{2 * 1024 * 1024 + 1, false, false}}) {
    SCOPED_TRACE(std::to_string(b.bytes) + (b.whole ? " whole" : " range"));
    // An admitted permit is a temporary that ends with this statement, so these reads do not count
    // towards the eight below.
    EXPECT_EQ(state.begin_video_protocol_read(video, label, b.bytes, b.whole).ok(), b.admitted);
  }

  std::vector<facet_media::ProtocolReadPermit> reads;
  for (int n = 0; n < 8; ++n) reads.push_back(state.begin_protocol_read(thumb, label).value());
  // The entry's path is reported as protected while its lease is live and reads are running.
  EXPECT_TRUE(state.protected_paths().contains("/cache/entry.entry"));
  EXPECT_EQ(state.begin_protocol_read(thumb, label).error(), ReadRefusal::busy);
  // Seven reads remain. The read tried next is a temporary and ends at once, so seven are also
  // held when the revocation starts.
  reads.pop_back();
  EXPECT_TRUE(state.begin_protocol_read(thumb, label).ok());

  // Revocation waits until the owner's reads have ended.
  std::thread revoker([&] { state.revoke_owner_and_wait(owner); });
  while (state.begin_protocol_read(thumb, label).ok()) std::this_thread::yield();
  // With seven reads held there was room for an eighth, so the loop above ended because of the
  // revocation and not because the state was busy. Dropping the permits here is what allows the
  // revoking thread to return; joining it first would wait forever.
  reads.clear();
  revoker.join();
  // The lease is retired and the last read is over, so nothing protects the entry any more.
  EXPECT_TRUE(state.protected_paths().empty());
}

}  // namespace
