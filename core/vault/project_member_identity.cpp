/*
 * Identifies files inside a vault by their metadata and SHA-256 digest, finds which file holds a
 * wanted digest, and writes a project's YAML ledger into the vault's hidden folder. The commands
 * that touch the disk do so in a blocking job: the vault path first becomes a canonical root
 * admitted by the scope check, and only then are member paths resolved or the tree walked beneath
 * it. Commands that hash register a request id in the shared ProjectMemberHashState before their
 * job starts and release it on return, so a cancel can reach the flag the job polls. A digest
 * counts only when the observations taken before and after the read are equal. Failures travel as
 * string codes inside a Result.
 */
#include "vault/project_member_identity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include "command/app_handle.hpp"
#include "command/platform.hpp"
#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "vault/vault_internal.hpp"

namespace project_member_identity {
namespace {

namespace fs = std::filesystem;
using common::err;

common::Result<void, std::string> fail(std::string_view code) { return err(std::string(code)); }

template <typename T>
common::Result<T, std::string> fail_as(std::string_view code) {
  return err(std::string(code));
}

// Written by hand because std::to_string has no 128-bit overload. Digits come out lowest first and
// are reversed at the end: 120 is collected as "021" and returned as "120". Zero is answered
// apart, since the loop would leave it an empty string.
std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

// Turns one stat result into the values that are compared around a read. A time of 1 s and 5 ns
// becomes "1000000005"; a modification time before 1970 leaves modified_ns at its default, as the
// unsigned arithmetic could not hold it.
ProjectFileObservation observation_of(const struct stat& st) {
  ProjectFileObservation observed;
  observed.byte_length = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    // 128 bits, so no modification time a file system can store overflows.
    const unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
                                 static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    observed.modified_ns = decimal(ns);
  }
  // Device and inode together name the file itself: an edit in place keeps them, while a different
  // file renamed over the path normally brings another inode.
  observed.file_identity = std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ":" +
                           std::to_string(static_cast<std::uint64_t>(st.st_ino));
  // The status change time moves on writes and on metadata changes, and ordinary calls cannot set
  // it back as they can the modification time. A rewrite that restores the old modification time
  // can therefore still show here.
  observed.change_token = std::to_string(static_cast<std::int64_t>(st.st_ctim.tv_sec)) + ":" +
                          std::to_string(static_cast<std::int64_t>(st.st_ctim.tv_nsec));
  return observed;
}

namespace {

// Compares whole path components, not characters, so /a/vault2 is not under /a/vault. The root
// counts as under itself. Both paths must already be canonical, because ".." and links are not
// resolved here.
bool is_under(const fs::path& path, const fs::path& root) {
  auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// Upper-case digits are refused because resolve_hashes compares digests as plain strings, with no
// case folding.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Folds only A to Z; bytes of other characters must match exactly, and the locale plays no part.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

common::Result<void, std::string> validate_expectations(
    const std::vector<ProjectMemberHashExpectation>& expectations) {
  if (expectations.empty() || expectations.size() > max_expectations) return fail(expectations_invalid);
  // The views point into the caller's expectations, which outlive this set. Keys must be unique
  // because an answer is told apart by its key; the same digest under two different keys is
  // allowed.
  std::set<std::string_view> keys;
  for (const auto& expectation : expectations) {
    if (expectation.key.empty() || !keys.insert(expectation.key).second) return fail(expectations_invalid);
    if (!is_lower_hex_digest(expectation.content_hash)) return fail(expectations_invalid);
  }
  return {};
}

struct Candidate {
  std::string relative;  // components joined with "/"
  fs::path absolute;
  // Size at listing time, used to rule a file out without reading it.
  std::uint64_t byte_length = 0;
};

// Owns the directory stream and closes it on every return from the walk. A null stream from a
// failed opendir may be held and is not closed; copying is barred because two owners would close
// the same stream twice.
class Dir {
 public:
  explicit Dir(DIR* dir) : dir_(dir) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Every regular file of the vault that could be a member, in walk order. Depth first with an
// explicit stack (the most recently pushed folder is listed next); listing order is the file
// system's. Hidden entries, the chat history folder and symbolic links are never candidates.
common::Result<std::vector<Candidate>, std::string> collect_candidates(const fs::path& root,
                                                                       const std::atomic<bool>& cancel) {
  struct Pending {
    fs::path dir;
    // Names from the vault root down to this folder, empty for the root itself.
    std::vector<std::string> components;
  };
  std::vector<Pending> stack{{root, {}}};
  std::vector<Candidate> candidates;
  // Counts over the whole walk, not per folder.
  std::size_t entries_seen = 0;
  while (!stack.empty()) {
    // Moved out before the pop, since folders pushed further down may reallocate the stack and
    // would leave a reference to its last element dangling.
    Pending current = std::move(stack.back());
    stack.pop_back();
    Dir dir(::opendir(current.dir.c_str()));
    if (dir.get() == nullptr) return fail_as<std::vector<Candidate>>(io_failed);
    while (true) {
      // A null from readdir means either the end of the folder or an error, and only errno tells
      // them apart. It is cleared before each call because other calls in the loop may have left a
      // value in it.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return fail_as<std::vector<Candidate>>(io_failed);
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (cancel.load(std::memory_order_acquire)) return fail_as<std::vector<Candidate>>(cancelled);
      // Every listed entry counts, skipped ones included, so the bound is on the work done.
      if (++entries_seen > max_scan_entries) return fail_as<std::vector<Candidate>>(scan_limit);
      // Comes before the hidden-entry test, so even a hidden name that is not valid UTF-8 fails
      // the whole scan rather than being skipped.
      if (!vault_internal::is_valid_utf8(name)) return fail_as<std::vector<Candidate>>(path_rejected);
      if (name[0] == '.') continue;
      std::vector<std::string> components = current.components;
      components.push_back(name);
      // Matches only directly below the root and in any ASCII case: "quorvantis/History" is
      // skipped, while "notes/quorvantis/history" has three components and is walked as usual.
      if (components.size() == 2 && iequals_ascii(components[0], "QUORVANTIS") &&
          iequals_ascii(components[1], "history")) {
        continue;
      }
      struct stat st {};
      // Looks the name up through the open folder's descriptor and reports a link as the link
      // itself, so it matches neither branch below. An entry deleted after it was listed fails the
      // whole scan with io_failed.
      if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail_as<std::vector<Candidate>>(io_failed);
      }
      if (S_ISDIR(st.st_mode)) {
        stack.push_back({current.dir / name, std::move(components)});
      } else if (S_ISREG(st.st_mode)) {
        std::string relative;
        for (const auto& component : components) {
          if (!relative.empty()) relative.push_back('/');
          relative += component;
        }
        candidates.push_back({std::move(relative), current.dir / name, static_cast<std::uint64_t>(st.st_size)});
      }
      // Links, sockets, pipes and devices are skipped.
    }
  }
  return candidates;
}

// Releases a request id when its command is done, on every path out.
class FinishOnExit {
 public:
  // The id is the guard's own copy, while the state is only referenced and must outlive the guard.
  // Create it only after registration succeeded: after a conflict, finishing would release the id
  // of the request that already holds it.
  FinishOnExit(ProjectMemberHashState& state, std::string id) : state_(state), id_(std::move(id)) {}
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;
  ~FinishOnExit() { state_.finish(id_); }

 private:
  ProjectMemberHashState& state_;
  std::string id_;
};

// Makes `path` a real folder (not a link), creating it when missing.
bool ensure_real_directory(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only a missing entry is created; other lstat errors end in refusal.
    if (errno != ENOENT) return false;
    // EEXIST is accepted because someone else may have created the entry since the first lstat;
    // the second lstat then decides whether it is a folder. Only one level is made, so the parent
    // must already exist.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (::lstat(path.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode);
}

}  // namespace

// Separates a malformed id (request_invalid) from one the registry refuses (request_conflict).
// After success the caller must see that finish runs for the id; after an error it must not.
common::Result<common::CancelFlag, std::string> ProjectMemberHashState::register_request(
    const std::string& request_id) {
  if (!common::ids::is_opaque_id(request_id)) return err(std::string(request_invalid));
  auto flag = registry_.register_request(request_id);
  if (!flag.ok()) return err(std::string(request_conflict));
  return std::move(flag).value();
}

void ProjectMemberHashState::finish(std::string_view request_id) { registry_.unregister(request_id); }

// True only when the registry reports that it cancelled an active request; its other outcomes give
// false.
bool ProjectMemberHashState::cancel(const std::string& request_id) {
  return registry_.cancel(request_id) == common::CancellationRegistry::CancelOutcome::cancelled_active;
}

// Produces the root that the other functions rely on. An embedded NUL is refused because the
// system calls would stop reading the path there and act on a shorter one.
common::Result<fs::path, std::string> scoped_root(const std::string& vault_path, const command::FsScope& scope) {
  // A relative path would be taken from the process's working folder, which no caller means.
  if (vault_path.empty() || vault_path[0] != '/' || vault_path.find('\0') != std::string::npos) {
    return fail_as<fs::path>(vault_invalid);
  }
  std::error_code ec;
  // Links are resolved before the scope is asked, so a link inside an allowed folder is judged by
  // where it leads.
  const fs::path root = fs::canonical(vault_path, ec);
  if (ec || !fs::is_directory(root, ec)) return fail_as<fs::path>(vault_invalid);
  if (!scope.is_allowed(root)) return fail_as<fs::path>(vault_unauthorized);
  return root;
}

// Maps a vault-relative path to a canonical regular file. Empty and "." components are dropped, so
// "docs//./a.txt" becomes docs/a.txt below the root, and "." alone is rejected because no name is
// left. The root must come from scoped_root, or the final containment test compares unlike paths.
common::Result<fs::path, std::string> authorized_file(const fs::path& root, std::string_view relative_path) {
  if (relative_path.empty() || relative_path.find('\0') != std::string_view::npos || relative_path[0] == '/') {
    return fail_as<fs::path>(path_rejected);
  }
  fs::path joined = root;
  bool any = false;
  std::size_t at = 0;
  // The last component sets `at` to size + 1, which ends the loop. For "a/b" it goes 0, 2, 4;
  // after a trailing slash it equals the size once, giving an empty component that is dropped.
  while (at <= relative_path.size()) {
    std::size_t next = relative_path.find('/', at);
    if (next == std::string_view::npos) next = relative_path.size();
    const std::string_view component = relative_path.substr(at, next - at);
    at = next + 1;
    if (component.empty() || component == ".") continue;
    // Any ".." is refused outright, even one that would stay inside the vault, as in "a/../b".
    if (component == ".." || !vault_internal::is_valid_utf8(component)) return fail_as<fs::path>(path_rejected);
    joined /= std::string(component);
    any = true;
  }
  if (!any) return fail_as<fs::path>(path_rejected);
  struct stat st {};
  // lstat does not follow a final link, so a member that is itself a link ends as not_file. Any
  // lstat failure is reported as not_found, a denied folder included.
  if (::lstat(joined.c_str(), &st) != 0) return fail_as<fs::path>(not_found);
  if (!S_ISREG(st.st_mode)) return fail_as<fs::path>(not_file);
  // A folder of the path may still be a link leading out of the vault.
  std::error_code ec;
  // A linked folder whose target stays inside the vault is accepted, and the path returned is then
  // the target's, not the one asked for.
  const fs::path canonical = fs::canonical(joined, ec);
  if (ec || !is_under(canonical, root)) return fail_as<fs::path>(path_rejected);
  return canonical;
}

// Uses stat, which follows links, so callers pass a canonical path or one the walk just listed as
// a regular file.
common::Result<ProjectFileObservation, std::string> observation(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail_as<ProjectFileObservation>(io_failed);
  if (!S_ISREG(st.st_mode)) return fail_as<ProjectFileObservation>(not_file);
  return observation_of(st);
}

// Keeps cancelled distinct, because fingerprint_members ends its batch on that code; every other
// hashing error becomes io_failed.
common::Result<std::string, std::string> sha256_file(const fs::path& path, const std::atomic<bool>& cancel) {
  common::sha256::FileOptions options;
  options.chunk_bytes = hash_chunk_bytes;
  // The paths hashed here are canonical or were just listed as regular files; a link that
  // appears in their place fails the open instead of being followed.
  options.follow_final_link = false;
  options.cancel = &cancel;
  options.check_before_open = false;
  options.check_after_open = false;  // the first before-read check is the after-open check
  options.check_before_each_read = true;
  options.check_at_end = false;
  auto digest = common::sha256::file(path, options);
  if (!digest.ok()) {
    return fail_as<std::string>(digest.error().kind == common::sha256::HashErrorKind::cancelled ? cancelled
                                                                                                : io_failed);
  }
  return std::move(digest).value().hex;
}

// Observes, hashes, then observes again. If a write lands during the read, the two observations
// differ and the answer is source_changed instead of a digest that may mix old and new bytes.
common::Result<ProjectMemberFingerprint, std::string> fingerprint(const fs::path& root,
                                                                  std::string_view relative_path,
                                                                  const std::atomic<bool>& cancel) {
  auto file = authorized_file(root, relative_path);
  if (!file.ok()) return err(std::move(file).error());
  auto before = observation(file.value());
  if (!before.ok()) return err(std::move(before).error());
  auto hash = sha256_file(file.value(), cancel);
  if (!hash.ok()) return err(std::move(hash).error());
  auto after = observation(file.value());
  if (!after.ok()) return err(std::move(after).error());
  if (before.value() != after.value()) return fail_as<ProjectMemberFingerprint>(source_changed);
  return ProjectMemberFingerprint{std::move(hash).value(), std::move(after).value()};
}

// Finds, for each expected digest, whether no file, one file or several files hold it. An I/O
// failure on one file ends the whole call, since an unread file could have been a match.
common::Result<std::vector<ProjectMemberBatchResolution>, std::string> resolve_hashes(
    const fs::path& root, const std::vector<ProjectMemberHashExpectation>& expectations,
    const std::atomic<bool>& cancel) {
  using Answer = std::vector<ProjectMemberBatchResolution>;
  if (auto valid = validate_expectations(expectations); !valid.ok()) return err(valid.error());
  // The whole candidate list comes first, so the scan bound holds before any byte is hashed.
  auto candidates = collect_candidates(root, cancel);
  if (!candidates.ok()) return err(std::move(candidates).error());

  struct Match {
    std::string relative;
    ProjectFileObservation observation;
  };
  std::vector<std::vector<Match>> matches(expectations.size());
  for (const Candidate& candidate : candidates.value()) {
    // Expectations this file could still settle, so one read serves them all. With wanted lengths
    // 10, 20 and none, a 20-byte file opens the second and third. Two matches already prove
    // ambiguity, so an expectation that has them asks for no more reading.
    std::vector<std::size_t> open;
    for (std::size_t exp_idx = 0; exp_idx < expectations.size(); ++exp_idx) {
      const auto& wanted_length = expectations[exp_idx].expected_byte_length;
      if (matches[exp_idx].size() < 2 && (!wanted_length || *wanted_length == candidate.byte_length)) {
        open.push_back(exp_idx);
      }
    }
    if (open.empty()) continue;
    auto before = observation(candidate.absolute);
    if (!before.ok()) return err(std::move(before).error());
    auto hash = sha256_file(candidate.absolute, cancel);
    if (!hash.ok()) return err(std::move(hash).error());
    auto after = observation(candidate.absolute);
    if (!after.ok()) return err(std::move(after).error());
    // Changed while read: the digest may describe neither version, so it proves nothing.
    if (before.value() != after.value()) continue;
    for (std::size_t exp_idx : open) {
      if (expectations[exp_idx].content_hash == hash.value()) {
        matches[exp_idx].push_back({candidate.relative, after.value()});
      }
    }
    // Stops early only when every expectation is ambiguous. "none" and "unique" hold only once the
    // remaining candidates have been tried.
    if (std::all_of(matches.begin(), matches.end(), [](const auto& found) { return found.size() >= 2; })) break;
  }

  Answer answer;
  answer.reserve(expectations.size());
  // Answers follow the order of the expectations, one for each.
  for (std::size_t exp_idx = 0; exp_idx < expectations.size(); ++exp_idx) {
    ProjectMemberBatchResolution resolution;
    resolution.key = expectations[exp_idx].key;
    const auto& found = matches[exp_idx];
    if (found.empty()) {
      resolution.status = "none";
    } else if (found.size() == 1) {
      resolution.status = "unique";
      resolution.path = found.front().relative;
      resolution.observation = found.front().observation;
    } else {
      // Carries neither path nor observation, so a caller cannot take one of the matches for the
      // right one.
      resolution.status = "ambiguous";
    }
    answer.push_back(std::move(resolution));
  }
  return answer;
}

// Gives one answer per path in the same order, holding either an observation or an error code. A
// bad path spoils only its own entry.
std::vector<ProjectMemberObserved> observe_members(const fs::path& root,
                                                   const std::vector<std::string>& relative_paths) {
  std::vector<ProjectMemberObserved> answers;
  answers.reserve(relative_paths.size());
  for (const std::string& relative : relative_paths) {
    auto file = authorized_file(root, relative);
    if (!file.ok()) {
      answers.push_back({std::nullopt, std::move(file).error()});
      continue;
    }
    auto observed = observation(file.value());
    if (observed.ok()) {
      answers.push_back({std::move(observed).value(), std::nullopt});
    } else {
      answers.push_back({std::nullopt, std::move(observed).error()});
    }
  }
  return answers;
}

// Like observe_members, keeps a file's failure in its own entry. A cancel is the exception: it
// ends the batch and drops the fingerprints already made.
common::Result<std::vector<ProjectMemberFingerprinted>, std::string> fingerprint_members(
    const fs::path& root, const std::vector<std::string>& relative_paths, const std::atomic<bool>& cancel) {
  std::vector<ProjectMemberFingerprinted> answers;
  answers.reserve(relative_paths.size());
  for (const std::string& relative : relative_paths) {
    auto print = fingerprint(root, relative, cancel);
    if (print.ok()) {
      answers.push_back({std::move(print).value(), std::nullopt});
      continue;
    }
    if (print.error() == cancelled) return fail_as<std::vector<ProjectMemberFingerprinted>>(cancelled);
    answers.push_back({std::nullopt, std::move(print).error()});
  }
  // A set flag answers cancelled even where no file was left to read (every path failed before
  // its open), so a cancel that came early is never lost.
  if (cancel.load(std::memory_order_acquire)) return fail_as<std::vector<ProjectMemberFingerprinted>>(cancelled);
  return answers;
}

// The id becomes part of a file name, and the allowed characters leave out "/" and ".", so it
// cannot name another folder. The bare prefix "proj-" has exactly 5 characters and passes.
bool is_valid_project_id(std::string_view project_id) {
  if (project_id.size() < 5 || project_id.size() > 160 || project_id.substr(0, 5) != "proj-") return false;
  return std::all_of(project_id.begin(), project_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The blocking jobs below wait without a time-out on purpose: a hash of a large file may take
// minutes, and answering before the job ends would release its request id while it still runs,
// out of reach of a cancel.

common::Result<ProjectFileObservation, std::string> project_member_observe(command::AppHandle& app,
                                                                           const std::string& vault_path,
                                                                           const std::string& relative_path) {
  // The job gets a pointer to the scope, not a copy; it stays valid because this call waits for
  // the job to end.
  const command::FsScope* scope = &app.fs_scope();
  auto job = app.runtime().run_blocking(
      [scope, vault_path, relative_path]() -> common::Result<ProjectFileObservation, std::string> {
        auto root = scoped_root(vault_path, *scope);
        if (!root.ok()) return err(std::move(root).error());
        auto file = authorized_file(root.value(), relative_path);
        if (!file.ok()) return err(std::move(file).error());
        return observation(file.value());
      });
  // Two results are nested: the outer one says whether the job ran, the inner one carries its
  // answer or its own error code.
  if (!job.ok()) return fail_as<ProjectFileObservation>(worker_failed);
  return std::move(job).value();
}

common::Result<std::vector<ProjectMemberObserved>, std::string> project_member_observe_batch(
    command::AppHandle& app, const std::string& vault_path, const std::vector<std::string>& relative_paths) {
  using Answer = std::vector<ProjectMemberObserved>;
  if (relative_paths.size() > max_member_batch) return fail_as<Answer>(batch_too_large);
  const command::FsScope* scope = &app.fs_scope();
  // The paths are borrowed, as the ledger text is below: the wait has no time-out.
  auto job =
      app.runtime().run_blocking([scope, vault_path, &relative_paths]() -> common::Result<Answer, std::string> {
        auto root = scoped_root(vault_path, *scope);
        if (!root.ok()) return err(std::move(root).error());
        return observe_members(root.value(), relative_paths);
      });
  if (!job.ok()) return fail_as<Answer>(worker_failed);
  return std::move(job).value();
}

common::Result<std::vector<ProjectMemberFingerprinted>, std::string> project_member_fingerprint_batch(
    ProjectMemberHashState& state, command::AppHandle& app, const std::string& vault_path,
    const std::vector<std::string>& relative_paths, const std::string& request_id) {
  using Answer = std::vector<ProjectMemberFingerprinted>;
  // Tested before registration, so an oversized batch never occupies a request id.
  if (relative_paths.size() > max_member_batch) return fail_as<Answer>(batch_too_large);
  auto flag = state.register_request(request_id);
  if (!flag.ok()) return err(std::move(flag).error());
  // Lives until the function returns, which is after the wait, so the id stays registered and can
  // be cancelled for as long as the job runs.
  FinishOnExit finish(state, request_id);
  const command::FsScope* scope = &app.fs_scope();
  auto job = app.runtime().run_blocking(
      [scope, vault_path, &relative_paths, cancel = flag.value()]() -> common::Result<Answer, std::string> {
        auto root = scoped_root(vault_path, *scope);
        if (!root.ok()) return err(std::move(root).error());
        return fingerprint_members(root.value(), relative_paths, *cancel);
      });
  if (!job.ok()) return fail_as<Answer>(worker_failed);
  return std::move(job).value();
}

common::Result<ProjectMemberFingerprint, std::string> project_member_fingerprint(ProjectMemberHashState& state,
                                                                                 command::AppHandle& app,
                                                                                 const std::string& vault_path,
                                                                                 const std::string& relative_path,
                                                                                 const std::string& request_id) {
  auto flag = state.register_request(request_id);
  if (!flag.ok()) return err(std::move(flag).error());
  FinishOnExit finish(state, request_id);
  const command::FsScope* scope = &app.fs_scope();
  auto job = app.runtime().run_blocking(
      [scope, vault_path, relative_path,
       cancel = flag.value()]() -> common::Result<ProjectMemberFingerprint, std::string> {
        auto root = scoped_root(vault_path, *scope);
        if (!root.ok()) return err(std::move(root).error());
        return fingerprint(root.value(), relative_path, *cancel);
      });
  if (!job.ok()) return fail_as<ProjectMemberFingerprint>(worker_failed);
  return std::move(job).value();
}

// The expectations are copied into the job and checked there by resolve_hashes, after the root, so
// a bad vault path is reported ahead of a bad list.
common::Result<std::vector<ProjectMemberBatchResolution>, std::string> project_member_resolve_hashes(
    ProjectMemberHashState& state, command::AppHandle& app, const std::string& vault_path,
    const std::vector<ProjectMemberHashExpectation>& expectations, const std::string& request_id) {
  using Answer = std::vector<ProjectMemberBatchResolution>;
  auto flag = state.register_request(request_id);
  if (!flag.ok()) return err(std::move(flag).error());
  FinishOnExit finish(state, request_id);
  const command::FsScope* scope = &app.fs_scope();
  auto job = app.runtime().run_blocking(
      [scope, vault_path, expectations, cancel = flag.value()]() -> common::Result<Answer, std::string> {
        auto root = scoped_root(vault_path, *scope);
        if (!root.ok()) return err(std::move(root).error());
        return resolve_hashes(root.value(), expectations, *cancel);
      });
  if (!job.ok()) return fail_as<Answer>(worker_failed);
  return std::move(job).value();
}

// Only asks for the stop. The job notices at its next check, on a listed entry or before a read,
// and the id is released by the command that registered it.
bool project_member_cancel_hash(ProjectMemberHashState& state, const std::string& request_id) {
  return state.cancel(request_id);
}

common::Result<void, std::string> project_member_atomic_write_ledger(command::AppHandle& app,
                                                                     const std::string& vault_path,
                                                                     const std::string& project_id,
                                                                     const std::string& yaml) {
  // Must precede the job, which builds both the ledger's name and the temporary name from this id.
  if (!is_valid_project_id(project_id)) return fail(project_id_invalid);
  if (yaml.size() > max_ledger_bytes) return fail(ledger_too_large);
  const command::FsScope* scope = &app.fs_scope();
  // The ledger text (up to 16 MiB) is borrowed, not copied: the wait below has no time-out, so
  // the caller's string outlives the job.
  auto job =
      app.runtime().run_blocking([scope, vault_path, project_id, &yaml]() -> common::Result<void, std::string> {
        auto root = scoped_root(vault_path, *scope);
        if (!root.ok()) return err(std::move(root).error());
        // Real folders only: a `.quorvantis` or `projects` that is a link would carry the write out
        // of the vault the scope check just admitted.
        const fs::path hidden = root.value() / ".quorvantis";
        const fs::path folder = hidden / "projects";
        // The order matters: the second call creates its folder inside the first, and each call
        // makes a single level.
        if (!ensure_real_directory(hidden) || !ensure_real_directory(folder)) return fail(ledger_write_failed);
        common::durable::WriteOptions options;
        // The fresh UUID keeps two simultaneous writes of the same project from sharing one
        // temporary file.
        options.fixed_temp_name = "." + project_id + "." + common::ids::uuid_v4() + ".tmp";
        options.mode = 0666;
        if (!common::durable::write_file(folder / (project_id + ".yaml"), yaml, options).ok()) {
          return fail(ledger_write_failed);
        }
        return {};
      });
  if (!job.ok()) return fail(worker_failed);
  return std::move(job).value();
}

}  // namespace project_member_identity
