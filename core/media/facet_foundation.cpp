// Authority map, path guard, folding, observation, hashing and the hash request registry.
//
// The guard splits the relative path itself instead of iterating std::filesystem::path, because
// the component rules are part of the answer: a leading "." is a component (and refused) while
// a "." further on and repeated separators vanish, and std::filesystem keeps the latter as empty
// and "." elements. Every prefix test below uses the same splitter on both sides.
#include "media/facet_foundation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "command/app_handle.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "media/facet_foundation_internal.hpp"
#include "vault/vault_storage.hpp"

namespace facet_foundation {

namespace fs = std::filesystem;
using common::err;
using common::json::Value;

namespace {

// Builds the "<code>: <label>" form of the guard's errors. These texts are also input:
// stable_media_path_error searches them for words, so rewording a code can change the word the
// page receives.
std::string with_label(std::string_view code, std::string_view label) {
  return std::string(code) + ": " + std::string(label);
}

// The message tail matters to the folding too: an EACCES message reads "Permission denied", and
// that is how a refused lstat becomes FACET_MEDIA_PERMISSION_DENIED.
std::string with_label(std::string_view code, std::string_view label, std::string_view message) {
  return with_label(code, label) + ": " + std::string(message);
}

// The platform's message for an errno value (thread-safe, unlike strerror).
std::string errno_message(int sys_errno) { return std::system_category().message(sys_errno); }

// The canonical form of an existing path (links followed), or errno.
common::Result<fs::path, int> canonical_of(const fs::path& path) {
  // With a null buffer realpath allocates the result with malloc, so it is copied into the path
  // first and then released with free, not delete.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return err(errno);
  fs::path canonical(resolved);
  std::free(resolved);
  return canonical;
}

// Follows links and treats a failure of any kind as "not there", not just ENOENT. The ancestor
// walk in authorized_path then simply climbs one folder higher.
bool has_status(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ---- Splitting and prefixes ----

namespace internal {

// Works on the text alone and never resolves "..". For example "/a//b/./c/" gives root, a, b, c;
// "./a" gives current, a; and "a/../b" gives a, parent, b. Callers decide what a parent or current
// component means for them.
Components split_components(std::string_view path) {
  Components parts;
  std::size_t at = 0;
  if (!path.empty() && path[0] == '/') {
    parts.push_back({ComponentKind::root, "/"});
    at = 1;
  }
  // The bound is inclusive because `at` lands exactly on the size after a trailing slash: for "a/"
  // it goes 0, 2, 3, and the pass at 2 sees an empty part and skips it. An empty path takes one
  // such pass and yields no components.
  while (at <= path.size()) {
    const std::size_t start = at;
    std::size_t next = path.find('/', at);
    // The last part has no separator after it, so it runs to the end of the text; `at` then
    // becomes size + 1 and the loop ends.
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(at, next - at);
    at = next + 1;
    if (part.empty()) continue;
    // `start` is 0 only for the first part of a path without a leading slash. In "/./a" the dot
    // starts at 1, so it vanishes like any later one.
    if (part == ".") {
      // Only a "." that opens a relative path survives the splitting.
      if (start == 0) parts.push_back({ComponentKind::current, "."});
      continue;
    }
    parts.push_back({part == ".." ? ComponentKind::parent : ComponentKind::normal, std::string(part)});
  }
  return parts;
}

// Compares whole components, so "/data/vault2/x" is not under "/data/vault", which a plain string
// prefix test would accept. A path counts as being under itself. The test is lexical: links and
// ".." must have been resolved by the caller, as the guard does with realpath.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  const Components whole = split_components(path.native());
  const Components head = split_components(prefix.native());
  if (head.size() > whole.size()) return false;
  for (std::size_t part_idx = 0; part_idx < head.size(); ++part_idx) {
    if (head[part_idx].kind != whole[part_idx].kind || head[part_idx].text != whole[part_idx].text) {
      return false;
    }
  }
  return true;
}

// Turns "notes//img/./a.png" into notes, img, a.png, which the guard joins to the root one by one.
// Nothing is rewritten to make a bad path fit: "a/../b" is refused even though it would end inside
// the root.
common::Result<std::vector<std::string>, std::string> normalize_relative(std::string_view relative_path,
                                                                         std::string_view label) {
  // The leading slash must be refused here, because joining an absolute path with operator/= would
  // throw the root away.
  if (relative_path.empty() || relative_path[0] == '/') return err(with_label(path_not_relative, label));
  std::vector<std::string> normal;
  for (auto& part : split_components(relative_path)) {
    // The root kind cannot occur after the test above, so this refuses ".." at any position and a
    // "." that opens the path.
    if (part.kind != ComponentKind::normal) return err(with_label(path_traversal, label));
    normal.push_back(std::move(part.text));
  }
  if (normal.empty()) return err(with_label(path_not_relative, label));
  return normal;
}

}  // namespace internal

// ---- Authority sessions ----

std::optional<fs::path> FacetVaultAuthorityState::root_of(std::string_view session_id) const {
  // The lock covers the lookup and the copy, so the caller's path stays valid when another thread
  // removes the session straight afterwards.
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = roots_.find(std::string(session_id));
  if (found == roots_.end()) return std::nullopt;
  return found->second;
}

void FacetVaultAuthorityState::insert(const std::string& session_id, fs::path root) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An id already present has its root replaced without notice, which is why the caller must
  // supply a fresh id.
  roots_.insert_or_assign(session_id, std::move(root));
}

bool FacetVaultAuthorityState::remove(std::string_view session_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return roots_.erase(std::string(session_id)) != 0;
}

std::vector<std::string> FacetVaultAuthorityState::sessions_with_root(const fs::path& root) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  // The map is unordered, so the ids come back in no particular order.
  for (const auto& [id, stored] : roots_) {
    if (stored == root) ids.push_back(id);
  }
  return ids;
}

common::Result<fs::path, std::string> authority_root(const FacetVaultAuthorityState& authorities,
                                                     std::string_view session_id) {
  // The form of the id is checked before the map is asked, so a malformed id reports "invalid"
  // while a well-formed but unknown one reports "revoked", whether or not it ever existed.
  if (!common::ids::is_opaque_id(session_id)) return err(std::string(authority_invalid));
  auto root = authorities.root_of(session_id);
  if (!root) return err(std::string(authority_revoked));
  // The root is a snapshot: a command that got it before a revocation goes on holding it, and this
  // function is not asked again.
  return std::move(*root);
}

// ---- The guard ----

common::Result<fs::path, std::string> authorized_path(const fs::path& root, std::string_view relative_path,
                                                      std::string_view label, PathMust must) {
  using internal::path_inspection_failed;
  using internal::path_not_found;
  using internal::path_outside;
  std::error_code ec;
  // The error_code overload makes a failed inspection count as "not a directory" instead of
  // throwing. is_directory follows links, so a root that is itself a link passes here and is
  // refused later, when the canonical path does not start with it.
  if (!root.is_absolute() || !fs::is_directory(root, ec)) return err(std::string(authority_invalid));

  auto normal = internal::normalize_relative(relative_path, label);
  if (!normal.ok()) return err(std::move(normal).error());

  // This joined form is what gets returned. The canonical paths computed below serve only for
  // comparison.
  fs::path target = root;
  for (const auto& part : normal.value()) target /= part;

  // A NUL byte cannot reach the file system; refuse it as the system call would.
  if (relative_path.find('\0') != std::string_view::npos) {
    // Comes after the normalisation, so a path with both a ".." component and a NUL reports the
    // traversal.
    return err(with_label(path_inspection_failed, label, errno_message(EINVAL)));
  }

  bool all_exist = true;
  // The walk starts at the root without testing the root itself, then checks each component from
  // the top down, so for a/b/c it looks at root/a, root/a/b and root/a/b/c.
  fs::path prefix = root;
  for (const auto& part : normal.value()) {
    prefix /= part;
    struct stat st {};
    // lstat looks at the link itself, where stat would look at its target. A link to nowhere is
    // therefore refused as a link and not mistaken for a missing file that may be created.
    if (::lstat(prefix.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return err(with_label(internal::path_symlink_breakout, label));
      continue;
    }
    // errno is saved at once, since building the error strings may overwrite it. A regular file in
    // the middle of the path, such as "a.txt/b", gives ENOTDIR and so counts as a failed
    // inspection, not as a missing file.
    const int e = errno;
    if (e != ENOENT) return err(with_label(path_inspection_failed, label, errno_message(e)));
    if (must == PathMust::exist) return err(with_label(path_not_found, label));
    // Nothing can exist below a missing component, so the walk stops here and the ancestor check
    // below takes over.
    all_exist = false;
    break;
  }

  // A path that may be missing goes on to the ancestor check even when all of it exists, so there
  // its parent folder is compared with the root, not the file.
  if (all_exist && must == PathMust::exist) {
    auto canonical = canonical_of(target);
    if (!canonical.ok()) return err(with_label(path_not_found, label, errno_message(canonical.error())));
    // The root is compared as stored, so it has to be canonical already.
    // facet_vault_authority_open stores it in that form.
    if (!internal::starts_with_components(canonical.value(), root)) return err(with_label(path_outside, label));
    return target;
  }

  // Where the path will be created: its nearest existing ancestor must lie inside the root.
  fs::path ancestor = target.parent_path();
  // Climbs from the parent to the first folder that exists. With only root/a present, the target
  // root/a/b/c.md tries root/a/b and stops at root/a.
  while (!has_status(ancestor)) {
    const fs::path up = ancestor.parent_path();
    if (up == ancestor) return target;  // nothing exists at all
    ancestor = up;
  }
  auto canonical = canonical_of(ancestor);
  if (!canonical.ok()) return err(with_label(path_inspection_failed, label, errno_message(canonical.error())));
  // When nothing below the root exists yet, the ancestor is the root itself, and equality passes
  // the prefix test.
  if (!internal::starts_with_components(canonical.value(), root)) return err(with_label(path_outside, label));
  return target;
}

// Matches words in the lower-cased text, and the first matching group wins, so the order of the
// tests is part of the result. Lowering is ASCII only and does not depend on the locale. Text that
// matches no group, including both authority codes, becomes FACET_MEDIA_IO_FAILED.
std::string stable_media_path_error(std::string_view error) {
  std::string lower(error);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
  // The underscore spelling matches error codes, the spaced one matches system messages.
  if (has("not_found") || has("not found")) return std::string(media_not_found);
  if (has("permission") || has("denied")) return std::string(media_permission_denied);
  if (has("symlink") || has("outside") || has("traversal") || has("not_relative")) {
    return std::string(media_path_rejected);
  }
  return std::string(media_io_failed);
}

common::Result<fs::path, std::string> resolve_media_path(const FacetVaultAuthorityState& authorities,
                                                         std::string_view session_id,
                                                         std::string_view relative_path, PathMust must) {
  auto root = authority_root(authorities, session_id);
  // An invalid and a revoked session look the same after folding: both answer
  // FACET_MEDIA_IO_FAILED. Callers that must tell them apart use authority_root directly, as
  // facet_sha256_file does.
  if (!root.ok()) return err(stable_media_path_error(root.error()));
  auto path = authorized_path(root.value(), relative_path, label_vault_relative, must);
  if (!path.ok()) return err(stable_media_path_error(path.error()));
  return std::move(path).value();
}

// ---- Observation ----

common::Result<FacetFileObservation, std::string> decode_observation(const Value& value) {
  if (!value.is_object()) return err(common::json::invalid_type(value, "struct FacetFileObservation"));
  // Must come before the lookups, because find_last would quietly pick one of the repeated
  // members.
  if (auto repeated = common::json::first_repeated_key(value)) {
    return err("duplicate field `" + *repeated + "`");
  }
  // Keeps a missing key apart from a null one: a missing key is an error for all four fields,
  // while the three texts below accept null.
  const auto field = [&value](const char* key) -> common::Result<const Value*, std::string> {
    const Value* member = common::json::find_last(value, key);
    if (member == nullptr) return err("missing field `" + std::string(key) + "`");
    return member;
  };
  FacetFileObservation observation;
  auto length = field("byteLength");
  if (!length.ok()) return err(std::move(length).error());
  auto bytes = common::json::read_u64(*length.value());
  if (!bytes.ok()) return err(std::move(bytes).error());
  observation.byte_length = bytes.value();
  // Pairs each key with the member it fills. The list order decides which error is reported when
  // several fields are bad.
  for (auto [key, slot] :
       {std::pair{"modifiedNs", &observation.modified_ns}, std::pair{"fileIdentity", &observation.file_identity},
        std::pair{"changeToken", &observation.change_token}}) {
    auto member = field(key);
    if (!member.ok()) return err(std::move(member).error());
    // The slot stays an empty optional, which encode_observation writes back as null.
    if (member.value()->is_null()) continue;
    auto text = common::json::read_string(*member.value());
    if (!text.ok()) return err(std::move(text).error());
    *slot = std::move(text).value();
  }
  return observation;
}

Value encode_observation(const FacetFileObservation& observation) {
  // An absent text is written as an explicit null and its key is kept, since decode_observation
  // refuses a record that lacks one.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
  };
  Value record = Value::object();
  record["byteLength"] = observation.byte_length;
  record["modifiedNs"] = text_or_null(observation.modified_ns);
  record["fileIdentity"] = text_or_null(observation.file_identity);
  record["changeToken"] = text_or_null(observation.change_token);
  return record;
}

common::Result<FacetFileObservation, std::string> observe_path(const fs::path& path) {
  struct stat st {};
  // Any stat failure gives the same word, a missing file included; FACET_MEDIA_NOT_FOUND comes
  // only from the guard's folded errors.
  if (::stat(path.c_str(), &st) != 0) return err(std::string(media_io_failed));
  // Folders, pipes and devices stop here, before a hash could try to read them.
  if (!S_ISREG(st.st_mode)) return err(std::string(media_not_file));
  return project_member_identity::observation_of(st);
}

// ---- Hashing ----
//
// Both hashes count bytes in 64 bits; a regular file's size is a signed 64-bit offset, so the
// count cannot overflow and the overflow texts of the contract never arise on this platform.

common::Result<Sha256Digest, std::string> sha256_path(const fs::path& path) {
  common::sha256::FileOptions options;
  options.chunk_bytes = internal::hash_chunk_bytes;
  auto digest = common::sha256::file(path, options);
  // The shared hasher words its failures "open <path>: <message>" and "read <path>: <message>".
  if (!digest.ok()) return err(std::move(digest).error().message);
  return Sha256Digest{std::move(digest.value().hex), digest.value().bytes};
}

common::Result<Sha256Digest, std::string> sha256_path_cancellable(const fs::path& path,
                                                                  const std::atomic<bool>& cancel) {
  common::sha256::FileOptions options;
  options.chunk_bytes = internal::hash_chunk_bytes;
  // The options hold a bare pointer, so the flag must outlive the call. The hash command ensures
  // this by giving its job a CancelFlag copy.
  options.cancel = &cancel;
  options.check_before_open = true;
  // No check is needed right after opening, because the one before the first read follows it.
  options.check_after_open = false;
  options.check_before_each_read = true;
  // Catches a cancel that arrives during the final read, after the last check before a read.
  options.check_at_end = true;
  auto digest = common::sha256::file(path, options);
  if (!digest.ok()) {
    // Only the cancelled kind keeps its meaning; open and read failures lose their message, and
    // with it the path, and become FACET_MEDIA_IO_FAILED.
    const bool cancelled = digest.error().kind == common::sha256::HashErrorKind::cancelled;
    return err(std::string(cancelled ? media_cancelled : media_io_failed));
  }
  return Sha256Digest{std::move(digest.value().hex), digest.value().bytes};
}

// ---- Hash request registry ----
//
// Under mutex_: an id is never both active and early (registration consumes the early record,
// a cancel of an active id sets its flag instead), and early_ holds each id once.

common::Result<CancelFlag, std::string> FacetHashRequestState::register_request(const std::string& request_id,
                                                                                const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_.count(request_id) != 0) return err(std::string(media_request_conflict));
  // The flag is shared between the registry and the caller, so it stays valid for a running hash
  // after finish has erased the entry.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The cancel overtook its own request. The request is still registered, but with its flag set,
  // so the hash stops at its check before opening the file.
  if (auto early = std::find(early_.begin(), early_.end(), request_id); early != early_.end()) {
    early_.erase(early);
    flag->store(true, std::memory_order_release);
  }
  active_.emplace(request_id, Active{session_id, flag});
  return flag;
}

void FacetHashRequestState::finish(std::string_view request_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing an unknown id does nothing. Once erased, the id may be registered again.
  active_.erase(std::string(request_id));
}

bool FacetHashRequestState::cancel(const std::string& request_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Answers true for as long as the request is registered, even if its flag was set before.
  if (auto active = active_.find(request_id); active != active_.end()) {
    active->second.flag->store(true, std::memory_order_release);
    return true;
  }
  // A repeated early cancel keeps its old place in the queue, so it does not postpone being
  // dropped.
  if (std::find(early_.begin(), early_.end(), request_id) != early_.end()) return false;
  // The queue may briefly hold 257 ids; the loop then drops the oldest, and a request that later
  // arrives under that id runs as if it had never been cancelled.
  early_.push_back(request_id);
  while (early_.size() > max_early_cancels) early_.pop_front();
  return false;
}

void FacetHashRequestState::cancel_authority(std::string_view session_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Early cancels are left alone, as they carry no session to compare with.
  for (auto& [request_id, active] : active_) {
    if (active.session_id == session_id) active.flag->store(true, std::memory_order_release);
  }
}

// ---- Session commands ----

common::Result<std::string, std::string> facet_vault_authority_open(FacetVaultAuthorityState& authorities,
                                                                    command::AppHandle& app,
                                                                    const std::string& shell_selected_vault_root) {
  const std::string& given = shell_selected_vault_root;
  // The NUL test matters because realpath takes a C string and would stop at the NUL, checking a
  // shorter path than the one given.
  if (given.empty() || given[0] != '/' || given.find('\0') != std::string::npos) {
    return err(std::string(authority_invalid));
  }
  command::FsScope* scope = &app.fs_scope();
  // File checks may block, so they run on the pool. Each refusal returns nullopt and ends as the
  // same error word, so the answer does not reveal which check failed.
  auto job = app.runtime().run_blocking([scope, given]() -> std::optional<fs::path> {
    auto canonical = canonical_of(given);
    if (!canonical.ok()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(canonical.value(), ec)) return std::nullopt;
    // A vault's own system folders are never vaults, even with an identity file of their own.
    for (const auto& part : internal::split_components(canonical.value().native())) {
      // The test covers every component, so a folder deep inside a system folder is refused as
      // well as the system folder itself. The comparison is exact, including case.
      if (part.text == ".quorvantis" || part.text == ".quorvantis_sys" || part.text == ".smart-env") {
        return std::nullopt;
      }
    }
    // Both the name the page gave and the folder it leads to: the page reaches the vault's files
    // by that name, and a link from outside the scope must not open a vault inside it.
    if (!scope->is_allowed(fs::path(given)) || !scope->is_allowed(canonical.value())) return std::nullopt;
    // Read only: an identity is claimed by the vault commands, never created by a media opener.
    if (!vault_storage::read_identity(vault_storage::identity_file_path(canonical.value())).ok()) {
      return std::nullopt;
    }
    return std::move(canonical).value();
  });
  // The first test is for a job that could not be completed, the second for a folder that was
  // refused.
  if (!job.ok() || !job.value()) return err(std::string(authority_invalid));

  std::string session_id;
  // A UUID has 32 hex digits and 4 dashes, so two of them without dashes make the 64 digits of a
  // session id.
  for (int half = 0; half < 2; ++half) {
    for (char c : common::ids::uuid_v4()) {
      if (c != '-') session_id.push_back(c);
    }
  }
  authorities.insert(session_id, std::move(*job.value()));
  return session_id;
}

common::Result<bool, std::string> facet_vault_authority_revoke(FacetVaultAuthorityState& authorities,
                                                               FacetHashRequestState& requests,
                                                               const std::shared_ptr<MediaOwnerFence>& media,
                                                               common::Runtime& runtime,
                                                               const std::string& session_id) {
  // Fence first: between the removal and the fence a command could otherwise still register
  // work under a session that is already gone from the map.
  media->fence_owner(session_id);
  // From here on authority_root answers "revoked" for this id. The steps below run even if the map
  // did not hold it, so a repeated revocation still cancels and drains, then answers false.
  const bool had_session = authorities.remove(session_id);
  // Only sets flags; the hashes notice them at their next check, and their commands remove the
  // entries themselves.
  requests.cancel_authority(session_id);
  // The job captures the shared pointer and the id by value, so both stay alive on the pool thread
  // whatever the caller does with its own.
  auto drained = runtime.run_blocking([media, session_id] { media->revoke_owner_and_wait(session_id); });
  if (!drained.ok()) return err(std::string(media_revoke_failed));
  return had_session;
}

// ---- Observation and hash commands ----

common::Result<FacetFileObservation, std::string> facet_observe_file(const FacetVaultAuthorityState& authorities,
                                                                     const std::string& session_id,
                                                                     const std::string& vault_relative_path) {
  auto path = resolve_media_path(authorities, session_id, vault_relative_path, PathMust::exist);
  if (!path.ok()) return err(std::move(path).error());
  return observe_path(path.value());
}

common::Result<Sha256Digest, std::string> facet_sha256_file(const FacetVaultAuthorityState& authorities,
                                                            const std::string& session_id,
                                                            const std::string& vault_relative_path) {
  // Uses the two steps directly and not resolve_media_path, so the caller receives the authority
  // code or the labelled guard text unfolded.
  auto root = authority_root(authorities, session_id);
  if (!root.ok()) return err(std::move(root).error());
  auto path = authorized_path(root.value(), vault_relative_path, label_vault_relative, PathMust::exist);
  if (!path.ok()) return err(std::move(path).error());
  // The whole file is hashed on the calling thread, unlike in the cancellable command, which uses
  // the pool.
  return sha256_path(path.value());
}

common::Result<FacetCancellableSha256Result, std::string> facet_sha256_file_cancellable(
    const FacetVaultAuthorityState& authorities, FacetHashRequestState& requests, common::Runtime& runtime,
    const std::string& session_id, const std::string& vault_relative_path, const std::string& request_id,
    const FacetFileObservation& expected_observation) {
  if (!common::ids::is_opaque_id(request_id)) return err(std::string(media_request_invalid));
  auto path = resolve_media_path(authorities, session_id, vault_relative_path, PathMust::exist);
  if (!path.ok()) return err(std::move(path).error());
  auto before = observe_path(path.value());
  if (!before.ok()) return err(std::move(before).error());
  // Refuses early when the file differs from what the caller last saw. Nothing is registered yet,
  // so there is nothing to undo.
  if (before.value() != expected_observation) return err(std::string(media_source_changed));

  auto flag = requests.register_request(request_id, session_id);
  if (!flag.ok()) return err(std::move(flag).error());
  // Frees the request id on each return below. It is created only after registration succeeded;
  // otherwise a conflicting call would erase the entry of the request that owns the id.
  struct FinishOnExit {
    FacetHashRequestState& requests;
    const std::string& request_id;
    ~FinishOnExit() { requests.finish(request_id); }
  } finish{requests, request_id};

  // A separate reference, so the flag can still be read after the job has ended.
  const CancelFlag cancel = flag.value();
  auto job =
      runtime.run_blocking([file = path.value(), cancel] { return sha256_path_cancellable(file, *cancel); });
  // Two layers of result: the outer one says whether the pool ran the job, the inner one carries
  // the hash or its error word.
  if (!job.ok()) return err(std::string(media_hash_worker_failed));
  if (!job.value().ok()) return err(std::move(job.value()).error());
  // A cancel that landed after the last check still wins: the caller asked for no answer.
  if (cancel->load(std::memory_order_acquire)) return err(std::string(media_cancelled));

  // The second observation closes the bracket around the hash. If size, time, identity and change
  // token all equal those taken before reading, the digest is returned for that state; otherwise
  // the caller gets FACET_MEDIA_SOURCE_CHANGED and no digest.
  auto after = observe_path(path.value());
  if (!after.ok()) return err(std::move(after).error());
  if (after.value() != before.value()) return err(std::string(media_source_changed));
  return FacetCancellableSha256Result{std::move(job.value()).value(), std::move(after).value()};
}

common::Result<bool, std::string> facet_cancel_sha256(FacetHashRequestState& requests,
                                                      const std::string& request_id) {
  // Keeps malformed ids out of the early list, where they would use up places although no request
  // could ever claim them.
  if (!common::ids::is_opaque_id(request_id)) return err(std::string(media_request_invalid));
  // False is not a failure: the id was not active, and the cancel is remembered for a request that
  // may still arrive.
  return requests.cancel(request_id);
}

}  // namespace facet_foundation
