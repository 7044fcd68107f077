/*
 * Answers a web view's requests for media: leased thumbnails, leased viewer video, file hashes and
 * probes, plus cancelling a request and releasing a lease. The commands that open a source check
 * their arguments and the guarded path first, then register the request with FacetMediaState, and
 * from there each exit must finish that request because a cancel may be waiting for it. Rendering,
 * hashing and probing run on the blocking pool under a cancel flag, and the session's authority is
 * looked up again before their result is handed out. Requests for the same thumbnail share one
 * job, which its leader renders and settles. The handlers near the end turn call arguments into
 * structs and answers into JSON records, and the registration function ties them to command names.
 */
#include "media/facet_media_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "command/app_handle.hpp"
#include "command/command.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "media/facet_media_cache.hpp"

namespace facet_media {
namespace fs = std::filesystem;
namespace ff = facet_foundation;
namespace {

using common::err;

// The limit is inclusive, since the checks use ">": a source of exactly 1,073,741,824 bytes is
// accepted and one byte more is refused.
constexpr uint64_t max_source_bytes = 1'073'741'824;
// Also sets how often a hash looks at its cancel flag. A source at the size limit takes 1024 full
// reads of this size.
constexpr size_t hash_chunk_bytes = 1'048'576;

// The error words are string views while the results carry std::string, and a view does not
// convert to a string implicitly.
std::string text(std::string_view word) { return std::string(word); }

// The session's vault root and the guarded absolute path; every guard error is one word here.
common::Result<fs::path, std::string> guarded_source(const ff::FacetVaultAuthorityState& authorities,
                                                     const std::string& session_id,
                                                     const std::string& relative_path) {
  auto root = ff::authority_root(authorities, session_id);
  if (!root.ok()) return err(std::move(root).error());
  auto path = ff::authorized_path(root.value(), relative_path, ff::label_vault_relative, ff::PathMust::exist);
  // Only path errors are folded into one word. A failed root lookup above keeps its own error, so
  // the caller can tell a lost session from a bad path.
  if (!path.ok()) return err(text(ff::media_path_rejected));
  return path;
}

// Repeats the root lookup and keeps only its verdict. Commands call it after their blocking work,
// because the session may have lost its vault while they waited.
common::Result<void, std::string> authority_still_valid(const ff::FacetVaultAuthorityState& authorities,
                                                        const std::string& session_id) {
  auto root = ff::authority_root(authorities, session_id);
  if (!root.ok()) return err(std::move(root).error());
  return {};
}

// Finishes the request and passes the error on.
template <typename T>
common::Result<T, std::string> finish_with(FacetMediaState& state, const std::string& request_id,
                                           const std::shared_ptr<RequestControl>& control, std::string error) {
  // Finishing comes before the return so that a cancel blocked on this request is let go. The
  // SettleOnExit in the calling command then finishes it a second time, which does nothing.
  state.finish_request(request_id, control);
  return err(std::move(error));
}

// Settles a registered request (and a leader's job) when its command leaves by exception, so
// a cancel or a revocation waiting for it still ends. Both calls are no-ops once settled.
class SettleOnExit {
 public:
  // A null led_job means that the request leads no job. A follower must pass null, or its exit
  // would settle a job that other requests still wait on.
  SettleOnExit(FacetMediaState& state, std::string request_id, std::shared_ptr<RequestControl> control,
               std::shared_ptr<InFlightJob> led_job = nullptr)
      : state_(state),
        request_id_(std::move(request_id)),
        control_(std::move(control)),
        led_job_(std::move(led_job)) {}
  ~SettleOnExit() {
    // Takes effect only when the job has no outcome yet, for example when the leader throws before
    // the render starts. Without it the followers would wait for an outcome that nobody delivers.
    if (led_job_) led_job_->settle(err(text(decode_failed_error)));
    state_.finish_request(request_id_, control_);
  }
  // A copy that died early would finish the request while its command was still running.
  SettleOnExit(const SettleOnExit&) = delete;
  SettleOnExit& operator=(const SettleOnExit&) = delete;

 private:
  // Held by reference, so the state must outlive the guard.
  FacetMediaState& state_;
  std::string request_id_;
  std::shared_ptr<RequestControl> control_;
  std::shared_ptr<InFlightJob> led_job_;
};

// Accepts 6 to 96 characters with a lower-case "video/" prefix and a small character set.
// "video/mp4" passes, while "video/mp4;codecs=avc1" fails at the semicolon, so a type with
// parameters never reaches the lease.
bool is_plain_video_type(std::string_view mime) {
  if (mime.size() < 6 || mime.size() > 96 || !mime.starts_with("video/")) return false;
  for (const char c : mime) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                         c == '-' || c == '.' || c == '/';
    if (!allowed) return false;
  }
  return true;
}

// The render job of a thumbnail's leader: always settles its job, also when it cannot start.
void start_render(const command::AppHandle& app, FacetMediaState& state, const std::shared_ptr<InFlightJob>& job,
                  RenderRequest request) {
  // Failing here must settle the job, not just return, because the leader and any followers are
  // about to wait on it.
  auto folders = cache_folders(app);
  if (!folders.ok()) {
    job->settle(err(std::move(folders).error()));
    return;
  }
  // The closure shares ownership of the job, so the job survives even if its waiters leave first.
  // The state is captured by reference and must outlive the pool's work.
  auto handle =
      app.runtime().spawn_blocking([&state, job, folders = folders.value(), request = std::move(request)]() {
        // Starts out as a failure, so an exception from the renderer leaves a usable outcome to
        // settle with.
        JobOutcome outcome = err(text(decode_failed_error));
        try {
          // The flag is the job's and not that of the leader's request, since other requests may
          // depend on the same render.
          outcome = render_to_cache(state, folders, request, job->cancelled());
        } catch (...) {
          // an escape from the renderer is a failed decode for every waiter
        }
        job->settle(std::move(outcome));
      });
  // A wait of zero only polls. If the pool has shut down, the closure will not run and cannot
  // settle the job, so that is done here. Other results are left alone, because the closure
  // settles the job itself.
  auto started = handle.wait(std::chrono::milliseconds(0));
  if (!started.ok() && started.error().kind == common::JobErrorKind::shut_down) {
    job->settle(err(text(decode_failed_error)));
  }
}

}  // namespace

// Arguments are checked first, then the path, the file's observation and the cache key, since
// registration needs the key to find a running job. The leader starts the render, and leader and
// followers then wait alike. After the wait the request's own cancel, the session and the file are
// checked again before the outcome becomes a lease.
common::Result<ThumbnailAnswer, std::string> facet_media_thumbnail(const command::AppHandle& app,
                                                                   FacetMediaState& state,
                                                                   const ff::FacetVaultAuthorityState& authorities,
                                                                   const MediaCaller& caller,
                                                                   const ThumbnailArgs& thumbnail) {
  const LeaseArgs& args = thumbnail.lease;
  if (auto valid = validate_target(thumbnail.target_pixels); !valid.ok()) {
    return err(std::move(valid).error());
  }
  if (!common::ids::is_opaque_id(args.runtime_epoch)) return err(text("FACET_MEDIA_EPOCH_INVALID"));
  if (!common::ids::is_opaque_id(args.asset_id)) return err(text("FACET_MEDIA_ASSET_INVALID"));
  // Only the verdict counts here. The key, the binding and the render request all take the
  // fingerprint with its "sha256:" prefix.
  if (auto canonical = canonical_fingerprint(args.verified_fingerprint); !canonical.ok()) {
    return err(std::move(canonical).error());
  }
  auto source = guarded_source(authorities, caller.session_id, args.vault_relative_path);
  if (!source.ok()) return err(std::move(source).error());
  // Ties the request to the file state the caller knows. A file edited since then is refused
  // before a job is registered or a render started.
  auto observed = require_observation(source.value(), args.expected_observation);
  if (!observed.ok()) return err(std::move(observed).error());
  if (observed.value().byte_length > max_source_bytes) return err(text(source_budget_error));
  auto root = ff::authority_root(authorities, caller.session_id);
  if (!root.ok()) return err(std::move(root).error());
  auto folders = cache_folders(app);
  if (!folders.ok()) return err(std::move(folders).error());
  auto directory = cache_authority(folders.value(), root.value());
  if (!directory.ok()) return err(std::move(directory).error());
  // The target size is part of the key, so 256 and 512 pixels of one image are separate jobs. The
  // path is not, so two files with equal content in one vault share a key.
  auto key = cache_key(directory.value().vault_id, args.verified_fingerprint, thumbnail.target_pixels);
  if (!key.ok()) return err(std::move(key).error());

  // Carries the runtime epoch and the asset id, which the cache key leaves out, so that
  // registration sees them too.
  const ThumbnailRequestBinding binding{args.runtime_epoch, directory.value().vault_id, args.asset_id,
                                        args.verified_fingerprint, thumbnail.target_pixels};
  auto registered =
      state.register_thumbnail(args.request_id, caller.session_id, caller.label, key.value(), binding);
  if (!registered.ok()) return err(std::move(registered).error());
  const auto control = registered.value().control;
  const auto job = registered.value().job;
  const std::string& request_id = args.request_id;
  // Must directly follow the registration: an exception before this point would leave the request
  // open and, for a leader, the job unsettled.
  const SettleOnExit settle_on_exit(state, request_id, control, registered.value().leader ? job : nullptr);

  // The request can already be cancelled when registration returns. A leader that stops here never
  // starts the render, so it has to settle the job for any followers.
  if (control->is_cancelled()) {
    if (registered.value().leader) job->settle(err(text(media_cancelled_error)));
    return finish_with<ThumbnailAnswer>(state, request_id, control, text(media_cancelled_error));
  }
  if (registered.value().leader) {
    // Caps the encoded JPEG by target size: 2 MiB for targets up to 1024 pixels, 8 MiB for 2048
    // and 4096.
    const uint64_t entry_limit = thumbnail.target_pixels <= 1024 ? 2'097'152 : 8'388'608;
    start_render(app, state, job,
                 RenderRequest{root.value(), source.value(), args.expected_observation, args.verified_fingerprint,
                               args.mime_type, thumbnail.target_pixels, entry_limit});
  }
  // Leader and followers both wait here. The job is captured by value, so it stays alive for as
  // long as the wait runs.
  auto waited = app.runtime().run_blocking([job] { return job->wait(); });

  // The request's own cancel goes before the shared outcome, so a cancelled request reports that
  // even when the job rendered well or failed for another reason.
  if (control->is_cancelled()) {
    return finish_with<ThumbnailAnswer>(state, request_id, control, text(media_cancelled_error));
  }
  // This is a failure of the pool's wait, not of the render. The render's own error is inside the
  // outcome below.
  if (!waited.ok()) {
    return finish_with<ThumbnailAnswer>(state, request_id, control, text(decode_failed_error));
  }
  JobOutcome& outcome = waited.value();
  if (!outcome.ok()) return finish_with<ThumbnailAnswer>(state, request_id, control, outcome.error());
  if (auto still = authority_still_valid(authorities, caller.session_id); !still.ok()) {
    return finish_with<ThumbnailAnswer>(state, request_id, control, still.error());
  }
  // The render may have finished long after the first check. Checking again keeps a lease from
  // being given for a file that changed while this request was waiting.
  if (auto unchanged = require_observation(source.value(), args.expected_observation); !unchanged.ok()) {
    return finish_with<ThumbnailAnswer>(state, request_id, control, unchanged.error());
  }
  auto lease = state.complete_thumbnail(request_id, control, outcome.value());
  // No finish_with is needed, because the guard finishes the request on this exit.
  if (!lease.ok()) return err(std::move(lease).error());
  return ThumbnailAnswer{lease.value(), outcome.value()};
}

// Decodes nothing and starts no job: the grant names the source file itself instead of a cache
// entry. The request is still registered, so a cancel that arrives before the lease is completed
// is noticed.
common::Result<ViewerVideoAnswer, std::string> facet_media_viewer_video_acquire(
    const command::AppHandle& app, FacetMediaState& state, const ff::FacetVaultAuthorityState& authorities,
    const MediaCaller& caller, const LeaseArgs& args) {
  if (!common::ids::is_opaque_id(args.runtime_epoch)) return err(text("FACET_MEDIA_EPOCH_INVALID"));
  if (!common::ids::is_opaque_id(args.asset_id)) return err(text("FACET_MEDIA_ASSET_INVALID"));
  if (auto canonical = canonical_fingerprint(args.verified_fingerprint); !canonical.ok()) {
    return err(std::move(canonical).error());
  }
  if (!is_plain_video_type(args.mime_type)) return err(text("FACET_MEDIA_MIME_INVALID"));
  auto source = guarded_source(authorities, caller.session_id, args.vault_relative_path);
  if (!source.ok()) return err(std::move(source).error());
  auto observed = require_observation(source.value(), args.expected_observation);
  if (!observed.ok()) return err(std::move(observed).error());
  const uint64_t length = observed.value().byte_length;
  // Unlike hashing, which accepts an empty file, a video must have at least one byte.
  if (length < 1 || length > max_source_bytes) return err(text(source_budget_error));
  auto root = ff::authority_root(authorities, caller.session_id);
  if (!root.ok()) return err(std::move(root).error());
  auto folders = cache_folders(app);
  if (!folders.ok()) return err(std::move(folders).error());
  // Needed here only for the vault id in the grant. The call also sets up the cache directory, so
  // a video lease fails when that cannot be done, even though no thumbnail is involved.
  auto directory = cache_authority(folders.value(), root.value());
  if (!directory.ok()) return err(std::move(directory).error());

  auto control = state.register_standalone(args.request_id, caller.session_id, caller.label);
  if (!control.ok()) return err(std::move(control).error());
  const SettleOnExit settle_on_exit(state, args.request_id, control.value());
  if (control.value()->is_cancelled()) {
    return finish_with<ViewerVideoAnswer>(state, args.request_id, control.value(), text(media_cancelled_error));
  }
  // The file may have changed while the request was being registered. The grant stores this later
  // observation, and the length taken from the first one still fits because both equal the same
  // expected values.
  auto again = require_observation(source.value(), args.expected_observation);
  if (!again.ok()) {
    return finish_with<ViewerVideoAnswer>(state, args.request_id, control.value(), again.error());
  }
  auto lease = state.complete_viewer_video(
      args.request_id, control.value(),
      ViewerVideoGrant{args.runtime_epoch, directory.value().vault_id, args.asset_id, args.verified_fingerprint,
                       source.value(), args.mime_type, length, again.value()});
  if (!lease.ok()) return err(std::move(lease).error());
  return ViewerVideoAnswer{lease.value(), args.mime_type, length};
}

// Observes the file before and after reading it and answers only when the two agree, so the digest
// belongs to the returned observation. The caller may also name the state it expects, which is
// checked before any reading.
common::Result<HashAnswer, std::string> facet_media_hash(const command::AppHandle& app, FacetMediaState& state,
                                                         const ff::FacetVaultAuthorityState& authorities,
                                                         const MediaCaller& caller,
                                                         const std::string& vault_relative_path,
                                                         const std::string& request_id,
                                                         const std::optional<Observation>& expected_observation) {
  auto source = guarded_source(authorities, caller.session_id, vault_relative_path);
  if (!source.ok()) return err(std::move(source).error());
  auto before = observe_path(source.value());
  if (!before.ok()) return err(std::move(before).error());
  if (before.value().byte_length > max_source_bytes) return err(text(source_budget_error));
  if (expected_observation.has_value() && !(before.value() == *expected_observation)) {
    return err(text(source_changed_error));
  }
  auto registered = state.register_standalone(request_id, caller.session_id, caller.label);
  if (!registered.ok()) return err(std::move(registered).error());
  const auto control = registered.value();
  const SettleOnExit settle_on_exit(state, request_id, control);

  struct Digest {
    std::string hex;
    // Counts the bytes actually read, not the size that the first observation reported.
    uint64_t total = 0;
  };
  auto job = app.runtime().run_blocking(
      [&state, control, file = source.value()]() -> common::Result<Digest, std::string> {
        const std::atomic<bool>& cancel = *control->cancel_flag();
        // The shared slot is taken before the hash slot, and the probe uses the same order with
        // its own limiter. Keep that order in new jobs, so that two of them cannot each hold the
        // slot the other wants. Both acquires get the cancel flag, so a queued job can be
        // cancelled too.
        auto shared = state.shared_limiter().acquire(cancel);
        if (!shared.ok()) return err(std::move(shared).error());
        auto hash = state.hash_limiter().acquire(cancel);
        if (!hash.ok()) return err(std::move(hash).error());
        // The "e" opens the file close-on-exec, so a child process started meanwhile does not
        // inherit it.
        FILE* in = std::fopen(file.c_str(), "rbe");
        if (in == nullptr) return err(text(ff::media_io_failed));
        std::vector<unsigned char> buffer(hash_chunk_bytes, 0);
        common::sha256::Hasher hasher;
        Digest digest;
        // Starts as an I/O failure. Only a clean end of file or a cancel replaces it, so a read
        // error needs no branch of its own.
        common::Result<Digest, std::string> answer = err(text(ff::media_io_failed));
        for (;;) {
          if (cancel.load(std::memory_order_acquire)) {
            answer = err(text(media_cancelled_error));
            break;
          }
          const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
          // fread returns 0 both at the end of the file and on an error, and ferror tells them
          // apart. A short read above 0 is hashed as usual, and the next round finds the end. An
          // empty file gives the digest of no bytes and a total of 0.
          if (got == 0) {
            if (std::ferror(in) == 0) {
              digest.hex = "sha256:" + hasher.finish_hex();
              answer = std::move(digest);
            }
            break;
          }
          // The read may have blocked for a while, so the flag is checked again before the chunk
          // is hashed.
          if (cancel.load(std::memory_order_acquire)) {
            answer = err(text(media_cancelled_error));
            break;
          }
          hasher.update(buffer.data(), got);
          digest.total += got;
        }
        // The loop is left by break, never by return, so this one call closes the file for each of
        // its outcomes.
        std::fclose(in);
        return answer;
      });
  // The outer result tells whether the pool ran the job, the inner one whether hashing worked.
  // They are checked in that order because the inner one exists only if the outer one is good.
  if (!job.ok()) return finish_with<HashAnswer>(state, request_id, control, "FACET_MEDIA_HASH_FAILED");
  if (!job.value().ok()) return finish_with<HashAnswer>(state, request_id, control, job.value().error());
  if (control->is_cancelled()) {
    return finish_with<HashAnswer>(state, request_id, control, text(media_cancelled_error));
  }
  if (auto still = authority_still_valid(authorities, caller.session_id); !still.ok()) {
    return finish_with<HashAnswer>(state, request_id, control, still.error());
  }
  auto after = observe_path(source.value());
  if (!after.ok()) return finish_with<HashAnswer>(state, request_id, control, after.error());
  // If a 10 MiB file grows while it is being read, the byte lengths differ and the digest is
  // dropped, since it may mix two states of the file.
  if (!(after.value() == before.value())) {
    return finish_with<HashAnswer>(state, request_id, control, text(source_changed_error));
  }
  state.finish_request(request_id, control);
  return HashAnswer{job.value().value().hex, job.value().value().total, after.value()};
}

// Works like the hash command but takes no expected observation and does not compare the file
// afterwards, so its answer is not tied to a particular state of the file.
common::Result<FacetMediaProbeResult, std::string> facet_media_probe(
    const command::AppHandle& app, FacetMediaState& state, const ff::FacetVaultAuthorityState& authorities,
    const MediaCaller& caller, const std::string& vault_relative_path, const std::string& mime_type,
    const std::string& request_id) {
  auto source = guarded_source(authorities, caller.session_id, vault_relative_path);
  if (!source.ok()) return err(std::move(source).error());
  // Only the size is needed before registration, so a plain stat, which follows links, replaces
  // the full observation.
  struct stat st {};
  if (::stat(source.value().c_str(), &st) != 0) return err(text(ff::media_io_failed));
  if (static_cast<uint64_t>(st.st_size) > max_source_bytes) return err(text(source_budget_error));
  auto registered = state.register_standalone(request_id, caller.session_id, caller.label);
  if (!registered.ok()) return err(std::move(registered).error());
  const auto control = registered.value();
  const SettleOnExit settle_on_exit(state, request_id, control);

  auto job = app.runtime().run_blocking(
      [&state, control, file = source.value(), mime_type]() -> common::Result<FacetMediaProbeResult, std::string> {
        const std::atomic<bool>& cancel = *control->cancel_flag();
        auto shared = state.shared_limiter().acquire(cancel);
        if (!shared.ok()) return err(std::move(shared).error());
        auto probe = state.probe_limiter().acquire(cancel);
        if (!probe.ok()) return err(std::move(probe).error());
        return probe_native(file, mime_type, &cancel);
      });
  if (!job.ok()) {
    return finish_with<FacetMediaProbeResult>(state, request_id, control, "FACET_MEDIA_PROBE_FAILED");
  }
  if (control->is_cancelled()) {
    return finish_with<FacetMediaProbeResult>(state, request_id, control, text(media_cancelled_error));
  }
  if (auto still = authority_still_valid(authorities, caller.session_id); !still.ok()) {
    return finish_with<FacetMediaProbeResult>(state, request_id, control, still.error());
  }
  state.finish_request(request_id, control);
  // Passes on the probe's inner result, whether a value or an error. A cancel or a lost session
  // has already been reported above and so hides a probe error.
  return std::move(job).value();
}

// Signals the request and then waits until it has ended, so "signalled" means that the cancelled
// command is done and not merely asked to stop. This relies on each command finishing its request
// on every exit, which SettleOnExit backs up for exceptions.
common::Result<std::string, std::string> facet_media_cancel(const command::AppHandle& app, FacetMediaState& state,
                                                            const MediaCaller& caller,
                                                            const std::string& request_id) {
  auto signal = state.signal_cancel(request_id, caller.session_id, caller.label);
  if (!signal.ok()) return err(std::move(signal).error());
  // Without a control there is nothing to wait for, and the disposition from the state is the
  // whole answer.
  if (!signal.value().control) return signal.value().disposition;
  auto control = signal.value().control;
  auto waited = app.runtime().run_blocking([control] { control->wait_terminal(); });
  if (!waited.ok()) return err(text("FACET_MEDIA_CANCEL_FAILED"));
  return text("signalled");
}

std::string facet_media_thumbnail_release(FacetMediaState& state, const MediaCaller& caller,
                                          const std::string& lease_id) {
  return state.release_lease(lease_id, caller.session_id, caller.label);
}

// ---- Rows ----

namespace {

using common::json::Value;

command::Reply error_of(std::string error) { return command::reply_error(std::move(error)); }

// The session id comes from the arguments, but the label comes from the call's own record of its
// caller, so it is not a value the page passes in.
MediaCaller caller_of(command::Call& call) {
  return {call.get<std::string>("authoritySessionId"), call.caller().webview_label};
}

// The values fill LeaseArgs by position. Most are strings, so swapping two of them still compiles;
// keep this list in the order of the struct's fields.
LeaseArgs lease_args_of(command::Call& call) {
  return {call.get<std::string>("runtimeEpoch"),
          call.get<std::string>("assetId"),
          call.get<std::string>("vaultRelativePath"),
          call.get<std::string>("verifiedFingerprint"),
          call.get<Observation>("expectedObservation"),
          call.get<std::string>("mimeType"),
          call.get<std::string>("requestId")};
}

// An unknown value becomes an explicit null, so the key is present in the record either way.
Value optional_u32(const std::optional<uint32_t>& value) {
  return value.has_value() ? Value(*value) : Value(nullptr);
}

// An observation as a record, or as the array of its four values in key order.
common::Result<Observation, std::string> decode_expected_observation(const Value& value) {
  if (value.is_object()) {
    // The media commands take the three texts as absent or null alike; the foundation's hash
    // commands, which share the decoder, insist on all four keys.
    Value record = value;
    // Only the three texts get a default. A missing byteLength stays missing, and the decoder
    // decides what to do with it.
    for (const char* key : {"modifiedNs", "fileIdentity", "changeToken"}) {
      if (common::json::find_last(record, key) == nullptr) record[key] = nullptr;
    }
    return ff::decode_observation(record);
  }
  // Anything that is neither an object nor an array goes to the decoder unchanged, so there is one
  // place that judges it.
  if (!value.is_array()) return ff::decode_observation(value);
  // The array form carries no keys, so its length has to be exact. [1024, null, null, null]
  // becomes a record with byteLength 1024 and three null texts.
  if (value.size() != 4) return err(std::string("an observation array holds four values"));
  Value record = Value::object();
  record["byteLength"] = value[0];
  record["modifiedNs"] = value[1];
  record["fileIdentity"] = value[2];
  record["changeToken"] = value[3];
  return ff::decode_observation(record);
}

command::Reply facet_media_thumbnail_handler(command::Call& call) {
  const ThumbnailArgs args{lease_args_of(call), call.get<uint32_t>("targetPhysicalPixels")};
  auto answer = facet_media_thumbnail(call.app(), *call.services().facet_media(),
                                      *call.services().facet_vault_authority(), caller_of(call), args);
  if (!answer.ok()) return error_of(std::move(answer).error());
  const RenderedThumbnail& rendered = answer.value().rendered;
  Value record = Value::object();
  record["leaseId"] = answer.value().lease_id;
  // The page gets the lease id in a URL, not the path of the cache entry. The lease id is also
  // what the release command takes.
  record["sourceUrl"] = "facet-thumbnail://lease/" + answer.value().lease_id;
  record["pixelWidth"] = rendered.pixel_width;
  record["pixelHeight"] = rendered.pixel_height;
  // Fixed, because cache entries are JPEG whatever the source's type is; the source's size is
  // reported separately below.
  record["mimeType"] = "image/jpeg";
  record["encodedByteLength"] = rendered.byte_length;
  record["cacheDisposition"] = std::string(disposition_text(rendered.disposition));
  record["sourcePixelWidth"] = optional_u32(rendered.source_width);
  record["sourcePixelHeight"] = optional_u32(rendered.source_height);
  return record;
}

command::Reply facet_media_viewer_video_acquire_handler(command::Call& call) {
  const LeaseArgs args = lease_args_of(call);
  auto answer = facet_media_viewer_video_acquire(call.app(), *call.services().facet_media(),
                                                 *call.services().facet_vault_authority(), caller_of(call), args);
  if (!answer.ok()) return error_of(std::move(answer).error());
  Value record = Value::object();
  record["leaseId"] = answer.value().lease_id;
  // The video URL uses another scheme than the thumbnails and has a host part, so the two forms
  // are not interchangeable.
  record["sourceUrl"] = "facet-media://localhost/lease/" + answer.value().lease_id;
  record["mimeType"] = answer.value().mime_type;
  record["byteLength"] = answer.value().byte_length;
  return record;
}

command::Reply facet_media_thumbnail_release_handler(command::Call& call) {
  Value record = Value::object();
  record["disposition"] = facet_media_thumbnail_release(*call.services().facet_media(), caller_of(call),
                                                        call.get<std::string>("leaseId"));
  return record;
}

command::Reply facet_media_hash_handler(command::Call& call) {
  auto answer = facet_media_hash(call.app(), *call.services().facet_media(),
                                 *call.services().facet_vault_authority(), caller_of(call),
                                 call.get<std::string>("vaultRelativePath"), call.get<std::string>("requestId"),
                                 call.opt<Observation>("expectedObservation"));
  if (!answer.ok()) return error_of(std::move(answer).error());
  Value record = Value::object();
  record["sha256"] = answer.value().sha256;
  record["byteLength"] = answer.value().byte_length;
  record["observationAfter"] = ff::encode_observation(answer.value().observation_after);
  return record;
}

command::Reply facet_media_probe_handler(command::Call& call) {
  auto answer = facet_media_probe(call.app(), *call.services().facet_media(),
                                  *call.services().facet_vault_authority(), caller_of(call),
                                  call.get<std::string>("vaultRelativePath"), call.get<std::string>("mimeType"),
                                  call.get<std::string>("requestId"));
  if (!answer.ok()) return error_of(std::move(answer).error());
  const FacetMediaProbeResult& probe = answer.value();
  Value record = Value::object();
  record["mediaType"] = probe.media_type;
  record["width"] = optional_u32(probe.width);
  record["height"] = optional_u32(probe.height);
  // JSON has no way to write NaN or infinity, so a duration that is not finite is sent as null,
  // just like an unknown one.
  record["durationSeconds"] = probe.duration_seconds.has_value() && std::isfinite(*probe.duration_seconds)
                                  ? Value(*probe.duration_seconds)
                                  : Value(nullptr);
  record["orientation"] = probe.orientation.has_value() ? Value(*probe.orientation) : Value(nullptr);
  return record;
}

command::Reply facet_media_cancel_handler(command::Call& call) {
  auto answer = facet_media_cancel(call.app(), *call.services().facet_media(), caller_of(call),
                                   call.get<std::string>("requestId"));
  if (!answer.ok()) return error_of(std::move(answer).error());
  Value record = Value::object();
  record["disposition"] = answer.value();
  return record;
}

}  // namespace

// The parameter names here must equal the keys that the handlers read from the call, so a rename
// has to touch both. Where a command reports a failed pool job itself, its worker_error is that
// same word, so the page sees one error for both cases.
void register_media_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  using command::Service;
  // Shared by the thumbnail, video and hash commands, so all three accept an observation as a
  // record or as an array of four.
  constexpr auto observation_arg = &command::arg::record<Observation, &decode_expected_observation>;
  const command::Param session{"authoritySessionId", &command::arg::string, Required::yes};
  const command::Param epoch{"runtimeEpoch", &command::arg::string, Required::yes};
  const command::Param asset{"assetId", &command::arg::string, Required::yes};
  const command::Param path{"vaultRelativePath", &command::arg::string, Required::yes};
  const command::Param fingerprint{"verifiedFingerprint", &command::arg::string, Required::yes};
  const command::Param observation{"expectedObservation", observation_arg, Required::yes};
  const command::Param mime{"mimeType", &command::arg::string, Required::yes};
  const command::Param request{"requestId", &command::arg::string, Required::yes};

  registry.add({.name = "facet_media_thumbnail",
                .mode = CommandMode::async,
                .params = {session,
                           epoch,
                           asset,
                           path,
                           fingerprint,
                           observation,
                           mime,
                           {"targetPhysicalPixels", &command::arg::u32, Required::yes},
                           request},
                .services = {Service::app_handle, Service::facet_media, Service::facet_vault_authority},
                .handler = &facet_media_thumbnail_handler,
                .worker_error = decode_failed_error});
  registry.add({.name = "facet_media_viewer_video_acquire",
                .mode = CommandMode::async,
                .params = {session, epoch, asset, path, fingerprint, observation, mime, request},
                .services = {Service::app_handle, Service::facet_media, Service::facet_vault_authority},
                .handler = &facet_media_viewer_video_acquire_handler,
                .worker_error = ff::media_io_failed});
  // The only synchronous command: it makes one call on the state, with no file access and no wait
  // on the pool.
  registry.add({.name = "facet_media_thumbnail_release",
                .mode = CommandMode::sync,
                .params = {{"leaseId", &command::arg::string, Required::yes}, session},
                .services = {Service::calling_web_view, Service::facet_media},
                .handler = &facet_media_thumbnail_release_handler});
  registry.add({.name = "facet_media_hash",
                .mode = CommandMode::async,
                .params = {session, path, request, {"expectedObservation", observation_arg, Required::no}},
                .services = {Service::facet_vault_authority, Service::facet_media},
                .handler = &facet_media_hash_handler,
                .worker_error = "FACET_MEDIA_HASH_FAILED"});
  registry.add({.name = "facet_media_probe",
                .mode = CommandMode::async,
                .params = {session, path, mime, request},
                .services = {Service::facet_vault_authority, Service::facet_media},
                .handler = &facet_media_probe_handler,
                .worker_error = "FACET_MEDIA_PROBE_FAILED"});
  // Asynchronous because the handler waits for the cancelled request to end, which can take as
  // long as the running work needs to notice its flag.
  registry.add({.name = "facet_media_cancel",
                .mode = CommandMode::async,
                .params = {session, request},
                .services = {Service::facet_media},
                .handler = &facet_media_cancel_handler,
                .worker_error = "FACET_MEDIA_CANCEL_FAILED"});
}

}  // namespace facet_media
