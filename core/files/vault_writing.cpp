// Whole-file writes and the checks every mutating operation shares.
//
// Kept apart from publication because these are decisions (which path, which name, which
// revision) while publication is mechanics; both run under the write lock, decisions first.
// Everything a request can get wrong is refused before the lock is taken, and nothing touches
// the disk before the publication step.
#include "files/vault_writing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "common/unique_fd.hpp"
#include "files/vault_capabilities.hpp"
#include "files/vault_recovery.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

// Counted in bytes, not characters. The check in write_vault_text is strictly greater-than, so
// content of exactly 4194304 bytes is still accepted.
constexpr std::size_t max_write_bytes = 4u * 1024 * 1024;
// Bounds the visible entries met by the walk, not the Markdown files: folders, images and links
// count too, because the counter moves before an entry's type is known.
constexpr std::size_t max_markdown_namespace_entries = 100000;
// Counts attempt 0, the name itself, so the made-up names run from suffix " 2" to " 10000".
constexpr std::uint32_t max_unique_attempts = 10000;
// A byte limit on the UTF-8 form, so a name of three-byte characters reaches it at 85 characters.
constexpr std::size_t max_name_bytes = 255;

// Unicode White_Space other than ASCII, as UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. A name made only of these looks empty in every listing.
constexpr std::string_view wide_white_space[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Strips one leading white-space character per turn, ASCII or multi-byte, until nothing is left or
// something else is in front. Empty text counts as white space. A space followed by U+3000 is
// eaten as one byte and then three, giving true; " a" stops at the "a" and gives false.
bool is_only_white_space(std::string_view text) {
  while (!text.empty()) {
    if (std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) {
      text.remove_prefix(1);
      continue;
    }
    bool matched = false;
    for (const std::string_view space : wide_white_space) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

// A folder waiting to be read, with the identity it had when it was seen, so a folder swapped
// for another (or for a link to one) between being seen and being read is not walked instead.
struct PendingFolder {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
};

// The name keys of every visible regular file of the vault. An explicit stack rather than
// recursion: a deeply nested vault must not run out of call stack or of descriptors, and only one
// folder is open at a time.
Outcome<std::set<std::string>> collect_markdown_keys(const fs::path& root,
                                                     const std::optional<fs::path>& excluded) {
  const auto cannot_scan = [] {
    return common::err(VaultCapabilityError::adapter("Vault Markdown namespace cannot be scanned."));
  };
  struct stat root_metadata {};
  // stat follows a final link but the open below does not, so a root that is itself a link would
  // pass here and then fail to open. Callers pass an already canonical root, as lock_write_target
  // does.
  if (::stat(root.c_str(), &root_metadata) != 0) return cannot_scan();
  std::vector<PendingFolder> pending{{root, root_metadata.st_dev, root_metadata.st_ino}};
  std::set<std::string> keys;
  std::size_t counted = 0;
  while (!pending.empty()) {
    // Moved out before pop_back destroys the element. Taking from the back makes the walk
    // depth-first, which does not affect the result because the keys end up in a set.
    const PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    common::UniqueFd dir(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The identity is read from the open descriptor, not from the path again, so what is compared
    // is the very folder that is then listed. Any difference fails the whole scan: a partial key
    // set could make a taken name look free.
    struct stat opened {};
    if (!dir.valid() || ::fstat(dir.get(), &opened) != 0 || opened.st_dev != folder.device ||
        opened.st_ino != folder.inode) {
      return cannot_scan();
    }
    auto names = list_directory_fd(dir.get());
    if (!names.ok()) {
      if (names.error().entry_failed)
        return common::err(VaultCapabilityError::adapter("Vault entry is unavailable."));
      return cannot_scan();
    }
    for (const std::string& name : names.value()) {
      // Tested before normalization and before the hidden-name test, so one undecodable name, even
      // a hidden one, ends the scan with an error instead of being skipped.
      if (!is_valid_utf8(name))
        return common::err(VaultCapabilityError::invalid("Vault entry name is not valid UTF-8."));
      const std::string nfc = to_nfc(name);
      // Hidden entries leave before the counter, so they use none of the limit, and a hidden
      // folder is never pushed, which drops its whole subtree.
      if (nfc.front() == '.') continue;
      // Incremented first: the 100000th visible entry is still accepted and the next one is
      // refused.
      if (++counted > max_markdown_namespace_entries) {
        return common::err(
            VaultCapabilityError::invalid("Vault Markdown namespace exceeds the bounded 100000-entry limit."));
      }
      // Built from the name as stored on disk, not from its NFC form, because a file system may
      // only find the entry under its stored spelling. The excluded path must therefore use the
      // stored spelling too. Excluding a folder also leaves out everything below it.
      fs::path entry_path = folder.path / name;
      if (excluded && entry_path == *excluded) continue;
      struct stat metadata {};
      // Looked up relative to the verified descriptor, so swapping the folder's path in the
      // meantime cannot redirect it. Links are not followed, so they match neither branch below
      // and contribute no key.
      if (::fstatat(dir.get(), name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
        return common::err(VaultCapabilityError::adapter("Vault entry cannot be inspected."));
      }
      if (S_ISDIR(metadata.st_mode)) {
        pending.push_back({std::move(entry_path), metadata.st_dev, metadata.st_ino});
      } else if (S_ISREG(metadata.st_mode)) {
        // Keyed by the NFC form, so two spellings of one name give the same key. A name without a
        // Markdown key is passed over.
        if (auto key = markdown_name_key(nfc)) keys.insert(std::move(*key));
      }
    }
  }
  return keys;
}

}  // namespace

bool is_revision_token(std::string_view text, std::string_view prefix) {
  // The exact length is tested first, which keeps the substr calls in range and refuses trailing
  // text. For "sha256:" the token must be 7 + 64 = 71 bytes.
  if (text.size() != prefix.size() + 64 || text.substr(0, prefix.size()) != prefix) return false;
  for (const char c : text.substr(prefix.size())) {
    // Upper-case digits are refused, so one digest has a single spelling and revisions can be
    // compared as plain strings.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Outcome<void> check_file_revision_token(std::string_view revision) {
  if (!is_revision_token(revision, "sha256:")) {
    return common::err(VaultCapabilityError::invalid("Expected revision must use sha256:<64 lowercase hex>."));
  }
  return {};
}

Outcome<void> check_namespace_expectation(std::string_view expected_namespace) {
  if (expected_namespace != namespace_master && expected_namespace != namespace_sanctum) {
    return common::err(VaultCapabilityError::invalid("Vault namespace expectation must be master or sanctum."));
  }
  return {};
}

const std::vector<std::string_view>& text_extensions() {
  // Lower case and without the dot, because validate_write_path lowers the extension and cuts it
  // off after the last dot before comparing.
  static const std::vector<std::string_view> extensions = {"md",  "txt", "json", "yaml",
                                                           "yml", "csv", "html", "htm"};
  return extensions;
}

std::size_t whole_character_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte left out. If it is a UTF-8 continuation byte (10xxxxxx), the cut
  // falls inside a character and moves back to that character's lead byte. For "aé" (3 bytes) and
  // limit 2, text[2] is 0xA9, so the cut drops to 1 and only "a" is kept. The early return above
  // guarantees that text[limit] exists.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

Outcome<void> portable_entry_name(std::string_view name) {
  const auto not_portable = [] {
    return common::err(VaultCapabilityError::invalid("Name is not a portable single path component."));
  };
  // The empty test comes first because front() and back() need at least one byte. The limit is in
  // bytes, and a trailing dot or space is refused as well as a leading dot.
  if (name.empty() || is_only_white_space(name) || name == "." || name == ".." || name.size() > max_name_bytes ||
      name.front() == '.' || name.back() == '.' || name.back() == ' ' || !is_valid_utf8(name) ||
      has_control_character(name) || name.find_first_of("\"*/:<>?\\|") != std::string_view::npos) {
    return not_portable();
  }
  // Runs only once the bytes are known to be valid UTF-8. The name is refused rather than silently
  // normalized, so the caller never gets a file spelled differently from the request.
  if (to_nfc(name) != name)
    return common::err(VaultCapabilityError::invalid("Name must use Unicode NFC normalization."));
  // Only the part before the first dot matters: "con.tar.md" becomes "CON" and is refused. Without
  // a dot, find gives npos and the whole name is tested.
  std::string device(name.substr(0, name.find('.')));
  for (char& c : device) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The length test guards device[3] and limits the match to one digit, so "COM1" is reserved
  // while "COM10" and "COM0" pass.
  const bool numbered = device.size() == 4 && (device.starts_with("COM") || device.starts_with("LPT")) &&
                        device[3] >= '1' && device[3] <= '9';
  if (device == "CON" || device == "PRN" || device == "AUX" || device == "NUL" || numbered) {
    return common::err(VaultCapabilityError::invalid("Name is reserved by a supported platform."));
  }
  return {};
}

Outcome<std::string> unique_move_candidate(std::string_view name, std::string_view kind, std::uint32_t attempt) {
  // Attempt 0 keeps the entry's own name, which it already carries on disk; only the names made
  // up here must prove they are portable.
  if (attempt == 0) return std::string(name);
  std::string_view stem = name;
  std::string_view extension;
  const std::size_t dot = name.rfind('.');
  // The last dot splits a file name, while a folder keeps its dots: folder "v1.2" becomes "v1.2
  // 2", but file "v1.md" becomes "v1 2.md". A dot at position 0 starts no extension.
  if (kind == "file" && dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  // Widened before adding 1, so the largest 32-bit attempt does not wrap round to 0.
  const std::string suffix = " " + std::to_string(static_cast<std::uint64_t>(attempt) + 1);
  // Without this test the unsigned subtraction below would wrap to a huge limit and the stem would
  // not be cut.
  if (suffix.size() + extension.size() > max_name_bytes) {
    return common::err(VaultCapabilityError::invalid("Move name cannot be made unique."));
  }
  // Only the stem is shortened, so number and extension survive whole. For a 255-byte ASCII name
  // ending in ".md" and suffix " 2", the stem keeps 255 - 2 - 3 = 250 bytes and the result is 255
  // again. Trailing dots and spaces are then trimmed, so "Plan .md" becomes "Plan 2.md" without a
  // double space.
  std::string cut(stem.substr(0, whole_character_prefix(stem, max_name_bytes - suffix.size() - extension.size())));
  while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.pop_back();
  if (cut.empty()) {
    return common::err(
        VaultCapabilityError::invalid("Move name cannot be made unique within the portable length limit."));
  }
  std::string candidate = cut + suffix + std::string(extension);
  // The stem comes from a name that may never have been checked, such as one already on disk
  // containing a colon, so the assembled name goes through the full rules.
  auto portable = portable_entry_name(candidate);
  if (!portable.ok()) return common::err(std::move(portable).error());
  return candidate;
}

Outcome<MarkdownNameChoice> select_global_markdown_name(const fs::path& root, std::string_view requested,
                                                        const std::optional<fs::path>& excluded,
                                                        std::string_view conflict_policy) {
  auto portable = portable_entry_name(requested);
  if (!portable.ok()) return common::err(std::move(portable).error());
  if (!markdown_name_key(requested)) {
    return common::err(
        VaultCapabilityError::invalid("The shared Markdown name authority accepts .md documents only."));
  }
  if (conflict_policy != "fail" && conflict_policy != "create_unique") {
    return common::err(VaultCapabilityError::invalid("Markdown conflict_policy must be fail or create_unique."));
  }
  // The tree is read once and every candidate is tested against that one set. The answer holds
  // only while no other writer adds a name, so the caller needs the write lock from here until
  // publication.
  auto taken = collect_markdown_keys(root, excluded);
  if (!taken.ok()) return common::err(std::move(taken).error());

  // "fail" uses the same loop with a single attempt, the requested name itself. With
  // "create_unique", if the keys of "Plan.md" and "Plan 2.md" are taken, attempt 2 yields "Plan
  // 3.md".
  const std::uint32_t attempts = conflict_policy == "fail" ? 1 : max_unique_attempts;
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    auto candidate = unique_move_candidate(requested, "file", attempt);
    if (!candidate.ok()) return common::err(std::move(candidate).error());
    // Every candidate keeps the ".md" extension, so it always has a key.
    const auto key = markdown_name_key(candidate.value());
    if (key && taken.value().contains(*key)) continue;
    return MarkdownNameChoice{std::string(requested), std::move(candidate).value(),
                              attempt == 0 ? "available" : "created_unique"};
  }
  if (conflict_policy == "fail") {
    return common::err(VaultCapabilityError::invalid(
        "A Markdown document with this name already exists elsewhere in the Vault."));
  }
  return common::err(VaultCapabilityError::adapter("No unique Vault-global Markdown name was available."));
}

Outcome<ValidatedWritePath> validate_write_path(std::string_view path, std::string_view expected_namespace,
                                                const std::vector<std::string_view>& allowed_extensions,
                                                const sanctum::SanctumPathFilter& filter) {
  auto components = normalize_relative(path, false);
  if (!components.ok()) return common::err(std::move(components).error());
  // Hidden and managed paths are refused before the extension and namespace are looked at, so such
  // a path gets the sovereign error whatever else is wrong with it.
  if (is_hidden(components.value())) {
    return common::err(
        VaultCapabilityError::sovereign("Hidden Vault paths are not available to AI write capabilities."));
  }
  const std::string normalized = relative_string(components.value());
  if (is_managed(normalized)) {
    return common::err(
        VaultCapabilityError::sovereign("System-managed Vault paths are not available to this capability."));
  }
  const std::string& name = components.value().back();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    return common::err(VaultCapabilityError::invalid("Vault write requires an allowed text extension."));
  }
  // Only the text after the last dot counts: "notes.json.MD" is judged as "md".
  const std::string extension = ascii_lower(std::string_view(name).substr(dot + 1));
  bool allowed = false;
  for (const std::string_view candidate : allowed_extensions) allowed = allowed || extension == candidate;
  if (!allowed)
    return common::err(VaultCapabilityError::invalid("Vault write path has an unsupported file extension."));
  if (auto expected = check_namespace_expectation(expected_namespace); !expected.ok()) {
    return common::err(std::move(expected).error());
  }
  // The filter's verdict comes back as a pair: the first word is the namespace, the second the
  // egress policy, and both are passed on to the response.
  auto words = write_namespace(normalized, expected_namespace, filter);
  if (!words.ok()) return common::err(std::move(words).error());
  return ValidatedWritePath{normalized, std::move(components).value(), words.value().first, words.value().second};
}

Outcome<WriteTarget> resolve_write_target(const fs::path& root, const Components& components) {
  if (components.empty()) return common::err(VaultCapabilityError::invalid("Vault write path is empty."));
  // For a/b/note.md the parent is a/b; for a file at the top of the vault the list is empty. The
  // parent must already exist, as no folder is created here.
  const Components parent_components(components.begin(), components.end() - 1);
  auto parent = resolve_existing(root, parent_components);
  if (!parent.ok()) return common::err(std::move(parent).error());
  // Opened without O_DIRECTORY, so the S_ISDIR test below is what refuses a file. The same
  // descriptor then serves the listing and the entry lookup, so both see one folder.
  common::UniqueFd dir(::open(parent.value().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat parent_metadata {};
  if (dir.get() < 0 || ::fstat(dir.get(), &parent_metadata) != 0 || !S_ISDIR(parent_metadata.st_mode)) {
    return common::err(VaultCapabilityError::invalid("Vault write parent is not a directory."));
  }
  auto names = list_directory_fd(dir.get());
  if (!names.ok()) {
    return common::err(VaultCapabilityError::adapter(
        names.error().entry_failed ? "Vault entry is unavailable." : "Vault write parent cannot be read."));
  }
  const std::string& last = components.back();
  std::optional<std::string> matched;
  for (const std::string& name : names.value()) {
    if (!is_valid_utf8(name))
      return common::err(VaultCapabilityError::invalid("Vault entry name is not valid UTF-8."));
    // The folder is searched by normalized name because the disk may hold a decomposed spelling
    // that a direct lookup would miss. The loop does not stop at the first match: a second
    // spelling of the same name makes the target ambiguous and is refused.
    if (to_nfc(name) != last) continue;
    if (matched)
      return common::err(VaultCapabilityError::invalid("Vault contains normalization-colliding entry names."));
    matched = name;
  }
  // An empty `existing` is how callers learn that nothing was found; the target is then the
  // requested spelling inside the parent.
  WriteTarget target{parent.value(), parent.value() / last, std::nullopt};
  if (!matched) return target;
  struct stat metadata {};
  if (::fstatat(dir.get(), matched->c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault target cannot be inspected."));
  }
  // A link would also fail the regular-file test below; it is tested first to get its own message.
  if (S_ISLNK(metadata.st_mode)) {
    return common::err(
        VaultCapabilityError::invalid("Symbolic links are not available to AI Vault capabilities."));
  }
  if (!S_ISREG(metadata.st_mode))
    return common::err(VaultCapabilityError::invalid("Vault write target is not a regular file."));
  std::error_code ec;
  fs::path canonical = fs::canonical(parent.value() / *matched, ec);
  if (ec) return common::err(VaultCapabilityError::adapter("Vault target cannot be resolved."));
  if (!is_inside_root(root, canonical))
    return common::err(VaultCapabilityError::invalid("Vault write target escapes the active Vault."));
  // Takes the spelling found on disk, so a replace renames over that entry instead of adding a
  // second spelling beside it.
  target.target = canonical;
  target.existing = canonical;
  return target;
}

Outcome<bool> check_write_operation(std::string_view operation,
                                    const std::optional<std::string>& expected_revision,
                                    std::string_view existing_operation, std::string_view writer) {
  if (operation == "create_new") {
    // Presence is what is tested, so even an empty string is refused here.
    if (expected_revision) {
      return common::err(VaultCapabilityError::invalid("create_new requires expected_revision to be null."));
    }
    return true;
  }
  if (operation == existing_operation) {
    if (!expected_revision) {
      return common::err(
          VaultCapabilityError::invalid(std::string(existing_operation) + " requires expected_revision."));
    }
    // Only the token's form is checked at this point; comparing it with the file's actual content
    // is left to the publication step.
    if (auto token = check_file_revision_token(*expected_revision); !token.ok()) {
      return common::err(std::move(token).error());
    }
    return false;
  }
  return common::err(VaultCapabilityError::invalid("Vault " + std::string(writer) +
                                                   " operation must be create_new or " +
                                                   std::string(existing_operation) + "."));
}

Outcome<LockedWriteTarget> lock_write_target(std::string_view path, std::string_view expected_namespace,
                                             const std::vector<std::string_view>& allowed_extensions,
                                             const std::string& vault_path,
                                             const sanctum::SanctumPathFilter& filter,
                                             std::string_view lock_unavailable) {
  // Comes first because it touches no file: a malformed request is answered without waiting for
  // the lock.
  auto validated = validate_write_path(path, expected_namespace, allowed_extensions, filter);
  if (!validated.ok()) return common::err(std::move(validated).error());
  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());

  auto guard = ai_vault_write_lock().lock();
  if (!guard.ok()) return common::err(VaultCapabilityError::adapter(std::string(lock_unavailable)));
  // Must run under the lock and before target resolution, so the target is looked up in the vault
  // as settling leaves it.
  settle_interrupted_operations(root.value(), filter, SettleScope::every_kind);

  auto target = resolve_write_target(root.value(), validated.value().components);
  if (!target.ok()) return common::err(std::move(target).error());
  // Waits for resolution because only then is the parent known; just that one folder is swept.
  remove_stale_temporaries(target.value().parent);
  // The guard moves into the result, so the lock stays held until the caller drops it. On every
  // earlier return after locking, the local guard releases it.
  return LockedWriteTarget{std::move(validated).value(), std::move(root).value(), std::move(target).value(),
                           std::move(guard).value()};
}

Outcome<void> publish_new_text(const LockedWriteTarget& locked, std::string_view content,
                               const ContentDigest& digest) {
  // Relies on the lookup made under the same lock. publish_create refuses an existing name again,
  // which covers a file another process creates in between.
  if (locked.target.existing)
    return common::err(VaultCapabilityError::invalid("create_new target already exists."));
  const std::string& name = locked.validated.components.back();
  if (markdown_name_key(name)) {
    // Nothing is excluded because the target does not exist yet. Under "fail" the resolved name
    // equals the requested one, so only success or failure matters and the choice itself is
    // dropped. Other file types skip this walk of the whole vault.
    auto chosen = select_global_markdown_name(locked.root, name, std::nullopt, "fail");
    if (!chosen.ok()) return common::err(std::move(chosen).error());
  }
  PublishOptions options;
  // Borrowed, not copied: the digest must outlive the publish call.
  options.digest = &digest;
  return publish_create(locked.target.target, content, options);
}

Outcome<VaultWriteResponse> write_vault_text(const VaultWriteRequest& request, const std::string& vault_path,
                                             const sanctum::SanctumPathFilter& filter) {
  if (request.content.size() > max_write_bytes) {
    return common::err(VaultCapabilityError::invalid("Vault write content exceeds the 4 MiB UTF-8 byte limit."));
  }
  auto creating = check_write_operation(request.operation, request.expected_revision, "replace_existing", "write");
  // Two separate answers: ok() says whether the request is acceptable, value() whether the file is
  // to be created. A refused request never reaches the lock.
  if (!creating.ok()) return common::err(std::move(creating).error());
  auto locked =
      lock_write_target(request.path, request.vault_context.namespace_word, text_extensions(), vault_path, filter);
  if (!locked.ok()) return common::err(std::move(locked).error());
  // A reference into `locked`, which lives to the end of the function, so the write lock covers
  // resolution, revision check and publication in one stretch.
  const LockedWriteTarget& write = locked.value();
  VaultWriteResponse response;
  response.path = write.validated.normalized;
  response.namespace_word = write.validated.namespace_word;
  response.egress_policy = write.validated.egress_policy;
  response.bytes_written = request.content.size();
  const ContentDigest digest = digest_of(request.content);
  // Filled in before anything is written, but the response is returned only after publication
  // succeeds.
  response.new_revision = digest.revision;
  if (creating.value()) {
    auto published = publish_new_text(write, request.content, digest);
    if (!published.ok()) return common::err(std::move(published).error());
    response.disposition = "created";
    return response;
  }
  if (!write.target.existing)
    return common::err(VaultCapabilityError::invalid("replace_existing target was not found."));
  // The revision is checked once, just before the swap (a whole read and hash of the target
  // saved); a mismatch of a file nothing touched since the request began is answered as the
  // request's own mismatch.
  PublishOptions options;
  // Taken before publish_replace so there is an earlier look to compare with. Without it a wrong
  // revision in the request could not be told from a change made meanwhile, so failing to get it
  // ends the request.
  options.first_seen = file_identity(*write.target.existing);
  if (!options.first_seen) return common::err(VaultCapabilityError::adapter("Vault target cannot be read."));
  options.mismatch_message = "Vault target revision does not match expected_revision.";
  options.digest = &digest;
  // Dereferencing expected_revision is valid here because check_write_operation answers false only
  // when one is present.
  auto published = publish_replace(write.target.target, request.content, *request.expected_revision, options);
  if (!published.ok()) return common::err(std::move(published).error());
  response.disposition = "replaced";
  // The replace succeeds only when the target's revision matched, so the expected revision is the
  // one replaced and needs no second read.
  response.previous_revision = *request.expected_revision;
  return response;
}

}  // namespace vault_capabilities
