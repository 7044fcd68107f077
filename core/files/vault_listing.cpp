// Paged, deterministic listing of one vault folder and the levels below it.
//
// Kept apart because it alone keeps paging state, and keeps it in the cursor rather than in the
// core: the cursor carries the request key and the listing key, so a page is only ever continued
// against the very walk it came from. Each call walks afresh (at most 5 levels and 20,000 visible
// entries), sorts by the bytes of the whole path, and hashes before it filters, so the snapshot
// revision does not depend on `include` or `extensions`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <set>

#include "common/sha256.hpp"
#include "files/vault_capabilities.hpp"
#include "files/vault_paths.hpp"

namespace vault_capabilities {

namespace {

// Tested after each entry is added, so 20000 entries pass and the next one fails the whole listing
// instead of cutting it short.
constexpr std::size_t max_walked_entries = 20000;
constexpr std::size_t max_extensions = 20;

// State shared by every level of the recursion. The request and filter are held by reference and
// must outlive the walk; `entries` collects the results of all levels in one vector.
struct Walk {
  const VaultListRequest& request;
  const sanctum::SanctumPathFilter& filter;
  std::vector<VaultListEntry> entries;
};

// The text after the last dot, in lower case to match the lowered request set: "a.tar.GZ" gives
// "gz". A name whose only dot comes first has no extension, while "name." has an empty one, which
// no requested extension can equal.
std::optional<std::string> file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

std::string rfc3339_millis(const struct timespec& time) {
  // Floor division so times before 1970 still name the millisecond they fall in.
  std::int64_t millis = static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
  // C++ division rounds toward zero, so a negative remainder has to be carried. Half a second
  // before 1970 is tv_sec -1 with 500 ms, so millis is -500; that gives 0 and -500, corrected to
  // second -1 and fraction 500, printed as 23:59:59.500.
  std::int64_t seconds = millis / 1000;
  std::int64_t fraction = millis % 1000;
  if (fraction < 0) {
    fraction += 1000;
    seconds -= 1;
  }
  const std::time_t as_time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&as_time, &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(fraction));
  return text;
}

// Adds the visible entries of one open folder to `walk` and recurses depth first, with the first
// folder at level 1. The caller keeps ownership of `dir_fd` and closes it. An error at any level
// ends the whole walk, so a partial listing is never returned.
Outcome<void> walk_entries(Walk& walk, int dir_fd, const Components& folder, unsigned level) {
  auto listed = list_directory_fd(dir_fd);
  if (!listed.ok()) {
    return common::err(VaultCapabilityError::adapter(listed.error().entry_failed
                                                         ? "Vault directory entry is unavailable."
                                                         : "Vault directory cannot be read."));
  }
  // (NFC name, name on disk)
  std::vector<std::pair<std::string, std::string>> names;
  // Every name is checked before the hidden ones are skipped, so even a hidden entry with an
  // unusable name fails the listing.
  for (std::string& name : listed.value()) {
    if (!is_valid_utf8(name))
      return common::err(VaultCapabilityError::invalid("Vault entry name is not valid UTF-8."));
    std::string nfc = to_nfc(name);
    if (nfc.empty() || nfc.find('\\') != std::string::npos || has_control_character(nfc)) {
      return common::err(
          VaultCapabilityError::invalid("Vault entry name cannot be represented by the AI path contract."));
    }
    // The NFC form is what callers see and what the filter tests; the bytes on disk are kept
    // because the system calls below must use the name exactly as stored.
    names.emplace_back(std::move(nfc), std::move(name));
  }
  // Sorting puts equal NFC names side by side, so a look at the previous one finds every
  // collision. An "é" stored as one code point and another stored as "e" plus a combining accent
  // would otherwise be listed under the same path.
  std::sort(names.begin(), names.end());
  for (std::size_t idx = 0; idx < names.size(); ++idx) {
    const auto& [nfc, on_disk] = names[idx];
    if (idx > 0 && names[idx - 1].first == nfc) {
      return common::err(VaultCapabilityError::invalid("Vault contains normalization-colliding entry names."));
    }
    if (nfc.front() == '.') continue;
    Components components = folder;
    components.push_back(nfc);
    const std::string relative = relative_string(components);
    // Skipping here also keeps the walk from descending, so nothing below a private folder is
    // listed, hashed or counted toward the scan limit.
    if (sanctum::is_sanctum_hit_path(relative, walk.filter)) continue;
    struct stat metadata {};
    // Without following links, a symbolic link is described as itself and so fails both type tests
    // below.
    if (::fstatat(dir_fd, on_disk.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return common::err(VaultCapabilityError::adapter("Vault entry cannot be inspected."));
    }
    const bool is_folder = S_ISDIR(metadata.st_mode);
    if (!is_folder && !S_ISREG(metadata.st_mode)) continue;  // links and special files stay out

    VaultListEntry entry;
    entry.path = relative;
    entry.name = nfc;
    entry.kind = is_folder ? "folder" : "file";
    entry.entry_revision = entry_revision(relative, entry.kind, metadata);
    if (!is_folder) {
      entry.extension = file_extension(nfc);
      entry.size_bytes = static_cast<std::uint64_t>(metadata.st_size);
    }
    entry.modified_at = rfc3339_millis(metadata.st_mtim);
    walk.entries.push_back(std::move(entry));
    if (walk.entries.size() > max_walked_entries) {
      return common::err(
          VaultCapabilityError::invalid("Vault listing exceeds the bounded 20000-entry scan limit."));
    }
    // With depth 1 only the folder's own entries are listed; with depth 2 the walk descends from
    // level 1 and stops at level 2.
    if (is_folder && level < walk.request.depth) {
      // Opened relative to the parent descriptor and without following a link, so a folder swapped
      // for a link after the check above makes the open fail and does not lead the walk elsewhere.
      const int child = ::openat(dir_fd, on_disk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return common::err(VaultCapabilityError::adapter("Vault directory cannot be read."));
      auto walked = walk_entries(walk, child, components, level + 1);
      ::close(child);
      if (!walked.ok()) return walked;
    }
  }
  return {};
}

// Hashes what defines the listing, with NUL bytes keeping the fields apart. The set is ordered, so
// asking for "pdf" then "md" gives the same key as the reverse. The limit is left out, so a caller
// may change the page size between pages.
std::string request_key(const std::string& directory, const VaultListRequest& request,
                        const std::set<std::string>& extensions) {
  std::string joined;
  for (const auto& extension : extensions) {
    if (!joined.empty()) joined += ',';
    joined += extension;
  }
  std::string text = directory;
  text += '\0';
  text += std::to_string(request.depth);
  text += '\0';
  text += request.include;
  text += '\0';
  text += joined;
  text += '\0';
  text += request.sort;
  common::sha256::Hasher hasher;
  hasher.update(text);
  return hasher.finish_hex();
}

// Digits only after an optional "+", no overflow.
std::optional<std::uint64_t> parse_offset(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. At 1844674407370955161 a further digit 5
    // gives exactly the 64-bit maximum and is accepted; a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Empty parts are kept, so "a..b" gives three and an empty text gives one. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

// Checks the request before touching the file system, then walks, sorts, hashes, filters and cuts
// out one page. The order matters: the cursor's offset counts filtered entries, while its listing
// key covers the unfiltered ones.
Outcome<VaultListResponse> list_vault(const VaultListRequest& request, const std::string& vault_path,
                                      const sanctum::SanctumPathFilter& filter) {
  if (request.depth < 1 || request.depth > 5) {
    return common::err(VaultCapabilityError::invalid("List depth must be between 1 and 5."));
  }
  if (request.limit < 1 || request.limit > 200) {
    return common::err(VaultCapabilityError::invalid("List limit must be between 1 and 200."));
  }
  if (request.include != "both" && request.include != "files" && request.include != "folders") {
    return common::err(VaultCapabilityError::invalid("List include must be files, folders, or both."));
  }
  if (request.sort != "path_asc") {
    return common::err(VaultCapabilityError::invalid("Only deterministic path_asc sorting is supported."));
  }
  if (request.extensions.size() > max_extensions) {
    return common::err(VaultCapabilityError::invalid("At most 20 file extensions may be requested."));
  }
  std::set<std::string> extensions;
  for (const auto& extension : request.extensions) {
    const bool alphanumeric = std::all_of(extension.begin(), extension.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (extension.empty() || extension.size() > 16 || !alphanumeric) {
      return common::err(VaultCapabilityError::invalid("File extensions must be alphanumeric and omit the dot."));
    }
    // Duplicates are judged after lowering, so "MD" and "md" together are refused.
    if (!extensions.insert(ascii_lower(extension)).second) {
      return common::err(VaultCapabilityError::invalid("Duplicate file extensions are not allowed."));
    }
  }

  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());
  auto components = normalize_relative(request.directory, true);
  if (!components.ok()) return common::err(std::move(components).error());
  if (is_hidden(components.value())) {
    return common::err(VaultCapabilityError::sovereign("Hidden Vault paths are not exposed to this capability."));
  }
  const std::string directory = relative_string(components.value());
  // The vault root has no components and so skips the private test; its entries are still filtered
  // one by one in the walk.
  if (!components.value().empty() && sanctum::is_sanctum_hit_path(directory, filter)) {
    return common::err(
        VaultCapabilityError::sovereign("Private Vault paths are not exposed to shared-model capabilities."));
  }
  auto resolved = resolve_existing(root.value(), components.value());
  if (!resolved.ok()) return common::err(std::move(resolved).error());
  // Opened without following a link: the folder resolution just checked is the one walked.
  const int dir_fd = ::open(resolved.value().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat metadata {};
  // The type is read from the open descriptor, so it describes the very object about to be walked.
  // A failed open skips `fstat`, and the descriptor is closed only if there is one.
  if (dir_fd < 0 || ::fstat(dir_fd, &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
    if (dir_fd >= 0) ::close(dir_fd);
    return common::err(VaultCapabilityError::invalid("Requested Vault path is not a directory."));
  }
  Walk walk{request, filter, {}};
  auto walked = walk_entries(walk, dir_fd, components.value(), 1);
  ::close(dir_fd);
  if (!walked.ok()) return common::err(std::move(walked).error());

  // The walk's own order is not path order: it yields "a", "a/x", "a.txt", but "." sorts before
  // "/" in bytes, so the sorted paths are "a", "a.txt", "a/x". Offsets in cursors rely on this
  // order being the same on each call.
  std::sort(walk.entries.begin(), walk.entries.end(),
            [](const VaultListEntry& a, const VaultListEntry& b) { return a.path < b.path; });
  // Paths and revisions alternate in sorted order. A changed entry therefore makes outstanding
  // cursors stale even when the caller's filters would have hidden it.
  std::vector<std::string> keyed;
  keyed.reserve(walk.entries.size() * 2);
  for (const auto& entry : walk.entries) {
    keyed.push_back(entry.path);
    keyed.push_back(entry.entry_revision);
  }
  const std::string listing_key = hash_strings(keyed);
  const std::string req_key = request_key(directory, request, extensions);

  std::vector<VaultListEntry> kept;
  for (auto& entry : walk.entries) {
    const bool is_folder = entry.kind == "folder";
    if (request.include == "folders" && !is_folder) continue;
    if (request.include == "files" && is_folder) continue;
    // Extensions narrow files only: with include "both" and the extension "md", folders stay in
    // the result.
    if (!is_folder && !extensions.empty() && (!entry.extension || !extensions.count(*entry.extension))) continue;
    kept.push_back(std::move(entry));
  }

  std::uint64_t offset = 0;
  if (request.cursor) {
    const auto parts = split_dots(*request.cursor);
    // The count is tested first, which makes the indexing after it valid. Both keys are recomputed
    // on this call, so a cursor is refused if either the request or the walked tree differs.
    if (parts.size() != 4 || parts[0] != "v1" || parts[1] != req_key || parts[2] != listing_key) {
      return common::err(VaultCapabilityError::invalid("Cursor is stale or belongs to another Vault listing."));
    }
    const auto parsed = parse_offset(parts[3]);
    if (!parsed) return common::err(VaultCapabilityError::invalid("Cursor is malformed."));
    offset = *parsed;
  }
  const std::uint64_t total = kept.size();
  // An offset equal to the total is accepted and gives an empty last page; a larger one would put
  // the iterators below past the end.
  if (offset > total) return common::err(VaultCapabilityError::invalid("Cursor offset is invalid."));
  // The sum is capped at the maximum because a wrapped one would place the end before the offset.
  // With offset 100, limit 50 and 120 entries, `wanted` is 150 and `end` is 120, so there is no
  // further page.
  const std::uint64_t wanted = request.limit > std::numeric_limits<std::uint64_t>::max() - offset
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : offset + request.limit;
  const std::uint64_t end = std::min(wanted, total);

  VaultListResponse response;
  response.directory = directory;
  response.entries.assign(std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(offset)),
                          std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(end)));
  response.snapshot_revision = "tree:" + listing_key;
  response.has_more = end < total;
  // The next page starts at `end`, the first entry not returned. With 200 entries in the example
  // above, the cursor would end in ".150".
  if (response.has_more) response.next_cursor = "v1." + req_key + "." + listing_key + "." + std::to_string(end);
  return response;
}

}  // namespace vault_capabilities
