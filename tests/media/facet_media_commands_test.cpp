// The media commands on a whole test core: single flight across two thumbnail requests, a cancel
// that reaches only one of them, and the argument and file checks of the lease, hash and probe
// commands, each with its exact error word.
#include "media/facet_media_commands.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <future>
#include <string>
#include <thread>

#include "media/facet_media_cache.hpp"
#include "media/native/native_internal.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using facet_media::FacetMediaState;
using facet_media::MediaCaller;

// Acts as the owner name: the fixture registers it with the vault authorities and puts it in the
// default caller, so a caller with another string has no vault.
const std::string session = std::string(64, 'd');
// Not computed from any file. The thumbnail requests below succeed with it on plain black
// pictures, so these tests exercise its form (prefix, lower-case hex) and its part in the cache
// key, not a match with the content.
const std::string fingerprint = "sha256:" + std::string(64, 'b');

// Member order matters: vault is built from app.root, so app has to be declared first.
struct CommandFixture {
  test_support::TestApp app;
  fs::path vault = app.root / "vault";
  facet_foundation::FacetVaultAuthorityState authorities;
  FacetMediaState state;
  MediaCaller caller{session, "main"};

  // Creates the p folder that the photos and files of the tests go into, then binds the session to
  // the vault. Without the second step a command answers FACET_VAULT_AUTHORITY_REVOKED, as the
  // unknown session in ArgumentChecksInTheirOrder shows.
  CommandFixture() {
    fs::create_directories(vault / "p");
    authorities.insert(session, vault);
  }

  const command::AppHandle& handle() { return app.application->handle(); }

  // Writes a real black picture with three bands, and libvips picks the file format from the
  // suffix of the relative path. The returned path lies inside the vault, while the commands take
  // the relative one.
  fs::path photo(const std::string& relative, int width, int height) {
    facet_native::ensure_vips_started();
    VipsImage* image = nullptr;
    // The trailing nullptr ends the variable argument list of name and value pairs; libvips reads
    // on until it meets it.
    EXPECT_EQ(vips_black(&image, width, height, "bands", 3, nullptr), 0);
    const fs::path path = vault / relative;
    EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0);
    g_object_unref(image);
    return path;
  }

  // Observes the file at the moment of the call, so the file must already exist and a later change
  // to it makes these arguments stale. Tests that need a missing file or a wrong observation build
  // good arguments first and alter them afterwards.
  facet_media::LeaseArgs lease_args(const std::string& relative, const std::string& request_id,
                                    const std::string& mime = "image/jpeg") {
    return {"facet_runtime_epoch_1",
            "asset-0000000000000001",
            relative,
            fingerprint,
            facet_media::observe_path(vault / relative).value(),
            mime,
            request_id};
  }

  // Takes the caller apart from the arguments so that a test can send the same valid request from
  // a session without a vault.
  common::Result<facet_media::ThumbnailAnswer, std::string> thumbnail(const facet_media::ThumbnailArgs& args,
                                                                      const MediaCaller& who) {
    return facet_media::facet_media_thumbnail(handle(), state, authorities, who, args);
  }

  // Derives the key under which the thumbnail command registers its job, from the vault id, the
  // fingerprint and the target. It has to agree with the command: under another key
  // await_subscribers would open a job of its own, count 1 - 1 = 0 other subscribers each time and
  // spin forever.
  std::string key_of(uint32_t target) {
    auto folders = facet_media::cache_folders(handle()).value();
    auto directory = facet_media::cache_authority(folders, vault).value();
    return facet_media::cache_key(directory.vault_id, fingerprint, target).value();
  }
};

// Holds both render slots so that a thumbnail job waits in the limiter until released.
struct RenderGate {
  // Must be built before the first thumbnail request, while both slots are free; acquire then
  // returns at once and a later render has to queue.
  explicit RenderGate(FacetMediaState& state) {
    for (int slot = 0; slot < 2; ++slot) permits.push_back(state.render_limiter().acquire(keep).value());
  }
  // The cancel flag that acquire watches. It stays false, since the slots are given back by
  // dropping the permits and not by a cancel.
  std::atomic<bool> keep{false};
  // Owning the permits is what occupies the slots; destroying the vector with the gate returns
  // both.
  std::vector<facet_media::WorkPermit> permits;
};

// Spins until the leader's render waits for a render slot: its job exists from then on.
void await_render_waiting(FacetMediaState& state) {
  while (state.render_limiter().counts().waiting != 1) std::this_thread::yield();
}

// Spins until the key's job has `subscribers_wanted` subscribers, seen through a follower
// registration that leaves at once. Call it only while the job exists.
void await_subscribers(FacetMediaState& state, const std::string& key, int64_t subscribers_wanted) {
  // Each round joins the job, reads the count and leaves. With a leader and a follower present the
  // peek makes three, and 3 - 1 = 2 is the number compared. A refused registration just leads to
  // another round.
  for (;;) {
    auto peek = state.register_thumbnail("peek-request-000000001", session, "peek", key, {});
    if (peek.ok()) {
      auto job = peek.value().job;
      const bool ready = job->subscribers() - 1 == subscribers_wanted;
      // Finishing comes before the return and before the next round: otherwise the peek would
      // remain a subscriber of the job, and its fixed request id would conflict with itself.
      state.finish_request("peek-request-000000001", peek.value().control);
      if (ready) return;
    }
    std::this_thread::yield();
  }
}

using ThumbnailFuture = std::future<common::Result<facet_media::ThumbnailAnswer, std::string>>;

// Two requests for one thumbnail of p/a.png, the second joined to the first's render, which
// waits for a render slot until `gate` is dropped.
struct SharedRender {
  // Held by pointer because the gate contains an atomic and so cannot be moved, while this struct
  // is returned by value. It also lets a test release the slots at a chosen moment with reset().
  std::unique_ptr<RenderGate> gate;
  ThumbnailFuture leader;
  ThumbnailFuture follower;
  std::string key;
};

// The order makes the roles certain. The gate closes first, the leader is then seen waiting for a
// slot, and only after that does the second request start, so it finds a live job to join. On
// return both requests are subscribed and neither has an answer.
SharedRender start_shared_render(CommandFixture& f, uint32_t target) {
  f.photo("p/a.png", 600, 400);
  SharedRender shared;
  shared.key = f.key_of(target);
  shared.gate = std::make_unique<RenderGate>(f.state);
  // std::launch::async is required: a deferred task would not start before get(), and the waits
  // below would spin forever. The fixture is captured by reference, so it has to outlive both
  // futures.
  const auto request = [&f, target](const char* request_id) {
    return std::async(std::launch::async, [&f, target, request_id] {
      return f.thumbnail({f.lease_args("p/a.png", request_id, "image/png"), target}, f.caller);
    });
  };
  shared.leader = request("thumb-request-0000001");
  await_render_waiting(f.state);
  shared.follower = request("thumb-request-0000002");
  await_subscribers(f.state, shared.key, 2);
  return shared;
}

TEST(FacetMediaThumbnail, TwoRequestsShareOneRender) {
  CommandFixture f;
  SharedRender shared = start_shared_render(f, 256);
  // Has to come before the get() calls, because neither request can answer while the gate holds
  // the render slots.
  shared.gate.reset();
  const auto a = shared.leader.get();
  const auto b = shared.follower.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(a.value().rendered.disposition, facet_media::CacheDisposition::generated);
  EXPECT_EQ(b.value().rendered.disposition, facet_media::CacheDisposition::generated)
      << "the follower shares the leader's render";
  // Both requests have the same owner, label, epoch, fingerprint and target, so they are handed
  // one lease and not one each.
  EXPECT_EQ(a.value().lease_id, b.value().lease_id);
  // The 600 by 400 source is scaled so that its longer side, the width, becomes the 256 target.
  EXPECT_EQ(a.value().rendered.pixel_width, 256u);
}

TEST(FacetMediaThumbnail, CancellingOneOfTwoLeavesTheOtherItsLease) {
  CommandFixture f;
  SharedRender shared = start_shared_render(f, 512);
  // The cancel command waits until the leader's request has answered, which it does once the
  // shared render is settled; the render goes on for the follower.
  auto cancel = std::async(std::launch::async, [&] {
    return facet_media::facet_media_cancel(f.handle(), f.state, f.caller, "thumb-request-0000001");
  });
  // The count falling from 2 to 1 proves that the cancel has arrived. Opening the gate earlier
  // would let the render finish first, and the leader could then receive its lease.
  await_subscribers(f.state, shared.key, 1);
  // Lets the render run for the follower. The cancelled leader answers only after that, and the
  // cancel command in turn waits for the leader, so the gate must open before any of the three
  // results is fetched.
  shared.gate.reset();
  const auto cancelled = shared.leader.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "FACET_MEDIA_CANCELLED");
  EXPECT_EQ(cancel.get().value(), "signalled");
  const auto served = shared.follower.get();
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served.value().rendered.pixel_width, 512u);
  // The same cancel sent again finds a request that has already answered, so it reports that and
  // does not signal anew.
  EXPECT_EQ(facet_media::facet_media_cancel(f.handle(), f.state, f.caller, "thumb-request-0000001").value(),
            "already_settled");
}

TEST(FacetMediaThumbnail, ArgumentChecksInTheirOrder) {
  CommandFixture f;
  f.photo("p/a.png", 60, 40);
  // Taken once from the intact file and copied for each case, so a case spoils its own copy only.
  const auto base = f.lease_args("p/a.png", "thumb-request-0000001", "image/png");
  struct Case {
    const char* name;
    std::function<void(facet_media::ThumbnailArgs&)> spoil;
    const char* error;
  };
  // The first row breaks two arguments at once, and its error tells which check runs first: 300 is
  // no accepted target and "x" is no valid epoch, yet the target is reported. The other rows break
  // one argument each. The rows with a valid request id share one, so a refusal must not leave
  // that id in use.
  const Case cases[] = {
      {"target before the epoch",
       [](auto& a) {
         a.target_pixels = 300;
         a.lease.runtime_epoch = "x";
       },
       "FACET_MEDIA_TARGET_INVALID"},
      {"epoch", [](auto& a) { a.lease.runtime_epoch = "short"; }, "FACET_MEDIA_EPOCH_INVALID"},
      {"asset", [](auto& a) { a.lease.asset_id = "a/b-0000000000000000"; }, "FACET_MEDIA_ASSET_INVALID"},
      {"upper-case fingerprint", [](auto& a) { a.lease.verified_fingerprint = "sha256:" + std::string(64, 'B'); },
       "FACET_MEDIA_INVALID_FINGERPRINT"},
      {"fingerprint without prefix", [](auto& a) { a.lease.verified_fingerprint = std::string(64, 'b'); },
       "FACET_MEDIA_INVALID_FINGERPRINT"},
      {"parent component", [](auto& a) { a.lease.vault_relative_path = "p/../p/a.png"; },
       "FACET_MEDIA_PATH_REJECTED"},
      {"missing file", [](auto& a) { a.lease.vault_relative_path = "p/gone.png"; }, "FACET_MEDIA_PATH_REJECTED"},
      {"changed file", [](auto& a) { a.lease.expected_observation.byte_length += 1; },
       "FACET_MEDIA_SOURCE_CHANGED"},
      {"bad request id", [](auto& a) { a.lease.request_id = "r"; }, "FACET_MEDIA_INVALID_REQUEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facet_media::ThumbnailArgs args{base, 256};
    c.spoil(args);
    const auto answer = f.thumbnail(args, f.caller);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
  // The arguments are valid here, so the session, which was never given a vault, is the only
  // reason for the refusal.
  const auto unknown = f.thumbnail({base, 4096}, MediaCaller{std::string(64, 'e'), "main"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "FACET_VAULT_AUTHORITY_REVOKED");
  // The 60 by 40 source is far smaller than the target, which is no ground for refusal. The
  // request id is the one the refused cases used.
  EXPECT_TRUE(f.thumbnail({base, 4096}, f.caller).ok()) << "4096 is a bucket";
}

TEST(FacetMediaViewerVideo, Refusals) {
  CommandFixture f;
  test_support::write_file(f.vault / "p/empty.mp4", "");
  // Sixteen bytes of plain text, enough because granting a video lease does not look into the
  // content; the successful grant below relies on that.
  test_support::write_file(f.vault / "p/clip.mp4", "not decoded here");
  struct Case {
    const char* name;
    std::string relative;
    std::string mime;
    const char* error;
  };
  // The type has to be a bare video type: parameters after it, another main type or a missing
  // subtype are refused. The empty file has a good type, so its size alone decides.
  const Case cases[] = {
      {"empty file", "p/empty.mp4", "video/mp4", "FACET_MEDIA_SOURCE_BUDGET"},
      {"parameters", "p/clip.mp4", "video/mp4; codecs=avc1", "FACET_MEDIA_MIME_INVALID"},
      {"not a video type", "p/clip.mp4", "image/png", "FACET_MEDIA_MIME_INVALID"},
      {"too short", "p/clip.mp4", "video", "FACET_MEDIA_MIME_INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = facet_media::facet_media_viewer_video_acquire(
        f.handle(), f.state, f.authorities, f.caller, f.lease_args(c.relative, "video-request-00001", c.mime));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
  const auto granted = facet_media::facet_media_viewer_video_acquire(
      f.handle(), f.state, f.authorities, f.caller,
      f.lease_args("p/clip.mp4", "video-request-00002", "video/quicktime"));
  ASSERT_TRUE(granted.ok()) << granted.error();
  // The length of the text written to clip.mp4, so the grant reports the real file size.
  EXPECT_EQ(granted.value().byte_length, 16u);
  EXPECT_EQ(granted.value().mime_type, "video/quicktime");
}

TEST(FacetMediaHashAndProbe, Answers) {
  CommandFixture f;
  test_support::write_file(f.vault / "p/a.bin", "abc");
  const auto hashed = facet_media::facet_media_hash(f.handle(), f.state, f.authorities, f.caller, "p/a.bin",
                                                    "hash-request-0000001", std::nullopt);
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  // The published SHA-256 test value for the three bytes "abc", with the prefix that the
  // fingerprints carry.
  EXPECT_EQ(hashed.value().sha256, "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hashed.value().byte_length, 3u);

  // A true observation with only the length altered, 4 in place of 3, so that single field causes
  // the refusal. The first hash passed no observation and had nothing to compare.
  auto stale = facet_media::observe_path(f.vault / "p/a.bin").value();
  stale.byte_length = 4;
  const auto changed = facet_media::facet_media_hash(f.handle(), f.state, f.authorities, f.caller, "p/a.bin",
                                                     "hash-request-0000002", stale);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "FACET_MEDIA_SOURCE_CHANGED");

  f.photo("p/a.png", 30, 20);
  // The type's main part is matched with regard to case. "Video/mp4" is therefore not taken as
  // video, and the PNG is decoded as a picture with its real width of 30.
  const auto probed = facet_media::facet_media_probe(f.handle(), f.state, f.authorities, f.caller, "p/a.png",
                                                     "Video/mp4", "probe-request-000001");
  ASSERT_TRUE(probed.ok()) << "a capital letter takes the image path";
  EXPECT_EQ(probed.value().media_type, "image");
  EXPECT_EQ(probed.value().width, 30u);
  // The same file with the lower-case type goes down the video path, where a PNG cannot be
  // decoded.
  const auto as_video = facet_media::facet_media_probe(f.handle(), f.state, f.authorities, f.caller, "p/a.png",
                                                       "video/mp4", "probe-request-000002");
  ASSERT_FALSE(as_video.ok());
  EXPECT_EQ(as_video.error(), "FACET_MEDIA_DECODE_FAILED");

  // A request id in use by another running request of any owner conflicts.
  auto running = f.state.register_standalone("probe-request-000003", "someone-else-0000", "main").value();
  const auto conflict = facet_media::facet_media_probe(f.handle(), f.state, f.authorities, f.caller, "p/a.png",
                                                       "image/png", "probe-request-000003");
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error(), "FACET_MEDIA_REQUEST_CONFLICT");
  // Settles the request that was registered by hand above, since no command runs for it that would
  // do so.
  f.state.finish_request("probe-request-000003", running);
}

}  // namespace
