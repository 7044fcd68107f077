/*
 * Turns path text from a request into a checked entry inside the vault, and hashes entries and
 * contents into revisions that show later whether something changed. normalize_relative accepts a
 * single spelling of a path and splits it into components; resolve_existing then follows these on
 * disk one folder at a time, matching names in NFC because the disk may hold another spelling. The
 * namespace, managed-path and reserved-name checks work on text alone. No state is kept between
 * calls: name sets, descriptors and the root belong to the caller, and the root has to be
 * canonical, as canonical_root returns it.
 */
#include "files/vault_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "common/sha256.hpp"
#include "common/unique_fd.hpp"

namespace vault_capabilities {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t revision_chunk_bytes = 64 * 1024;

// Matched by is_managed with exact case and by whole components, so an entry covers itself and
// everything below it.
constexpr std::string_view managed_roots[] = {
    ".quorvantis",        ".quorvantis_sys",           "QUORVANTIS/crystals",
    "QUORVANTIS/history", "QUORVANTIS/system-prompts", "QUORVANTIS/chat-history",
};

// These must stay in lower case, because is_reserved_root_folder lowers the name it is given
// before comparing.
constexpr std::string_view reserved_root_folders[] = {
    "quorvantis", ".quorvantis", ".quorvantis_sys", "quorvantis_audio", "quorvantis_prism",
};

const char* const msg_not_normalized = "Path must be a normalized Vault-relative POSIX path.";

// Decodes one code point at `pos`; none on a malformed sequence.
std::optional<char32_t> decode_at(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `pos` must be inside the text, and it moves forward only on success. For the bytes C3 A9 the
  // lead byte gives length 2 and value 3, then 3 << 6 | 0x29 = 0xE9, the letter é.
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  // A value below `minimum` was written with more bytes than it needs: C0 AF would decode to 2F, a
  // slash. Surrogates and values above 10FFFF are not valid in UTF-8 either.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos += length;
  return value;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// Works on code points, not bytes: 0x80 to 0x9F are control characters as code points but ordinary
// continuation bytes, as in C3 80 for À.
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = decode_at(text, pos);
    if (!cp) return true;  // callers validate first; a malformed byte is never acceptable
    if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return true;
  }
  return false;
}

// The text must already be valid UTF-8. ICU replaces malformed bytes with U+FFFD, so two different
// broken names could come out equal; the callers here test is_valid_utf8 first.
std::string to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  QV_ASSERT(U_SUCCESS(status) && nfc != nullptr, "ICU ships the NFC data with its common library");
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const icu::UnicodeString normalized = nfc->normalize(source, status);
  QV_ASSERT(U_SUCCESS(status), "NFC of valid UTF-8 cannot fail");
  return to_utf8(normalized);
}

std::string to_lower_full(std::string_view text) {
  icu::UnicodeString value =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale: names compare the same whatever the user's language.
  value.toLower(icu::Locale::getRoot());
  return to_utf8(value);
}

Outcome<std::string> claim_portable_name(std::set<std::string>& keys, const std::string& name) {
  if (!is_valid_utf8(name))
    return common::err(VaultCapabilityError::invalid("Vault entry name is not valid UTF-8."));
  std::string nfc = to_nfc(name);
  // The key serves only for comparing; the returned name keeps its case. After "Note.md" the set
  // holds "note.md", so "NOTE.md" claimed in the same set is refused.
  if (!keys.insert(to_lower_full(nfc)).second) {
    return common::err(
        VaultCapabilityError::invalid("Vault contains names that collide under portable normalization."));
  }
  return nfc;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The duplicate shares its read position with `dir_fd`, so without the rewind a second listing
// through the same descriptor would start where the first ended. Names come back in the order the
// file system gives them, not sorted.
common::Result<std::vector<std::string>, ListingError> list_directory_fd(int dir_fd) {
  // fdopendir takes ownership, so it gets its own descriptor and the caller's stays open.
  const int own = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return common::err(ListingError{false, errno});
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(own);
    return common::err(ListingError{false, saved});
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells the two apart, so it
    // has to be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int saved = errno;
      ::closedir(dir);
      if (saved != 0) return common::err(ListingError{true, saved});
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
}

// Compares whole components, so /vault2 is not inside /vault, as a text prefix would say; the root
// counts as inside itself. Nothing is resolved here: links and ".." have to be gone from both
// paths beforehand.
bool is_inside_root(const fs::path& root, const fs::path& candidate) {
  auto candidate_it = candidate.begin();
  for (auto root_it = root.begin(); root_it != root.end(); ++root_it, ++candidate_it) {
    if (candidate_it == candidate.end() || *root_it != *candidate_it) return false;
  }
  return true;
}

Outcome<fs::path> canonical_root(const std::string& vault_path) {
  std::error_code ec;
  fs::path root = fs::canonical(vault_path, ec);
  if (ec) return common::err(VaultCapabilityError::adapter("The active Vault is unavailable."));
  if (!fs::is_directory(root, ec) || ec) {
    return common::err(VaultCapabilityError::invalid("The active Vault root is not a directory."));
  }
  return root;
}

Outcome<Components> normalize_relative(std::string_view path, bool allow_root) {
  // The empty list is the root. Without `allow_root` a "." falls through to the component check
  // and is refused there.
  if (allow_root && path == ".") return Components{};
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find("//") != std::string_view::npos) {
    return common::err(VaultCapabilityError::invalid(msg_not_normalized));
  }
  if (!is_valid_utf8(path) || has_control_character(path)) {
    return common::err(VaultCapabilityError::invalid(msg_not_normalized));
  }
  if (to_nfc(path) != path) {
    return common::err(VaultCapabilityError::invalid("Path must use Unicode NFC normalization."));
  }
  Components components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component_text =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // Also catches a trailing slash: "a/" yields "a" and then an empty component.
    if (component_text.empty() || component_text == "." || component_text == "..") {
      return common::err(VaultCapabilityError::invalid("Path contains an invalid component."));
    }
    components.emplace_back(component_text);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return components;
}

std::string relative_string(const Components& components) {
  if (components.empty()) return ".";
  std::string out;
  for (const auto& component : components) {
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

Outcome<fs::path> resolve_existing(const fs::path& root, const Components& components) {
  fs::path current = root;
  // Each step lists and inspects through the parent's descriptor, opened without following a
  // link, so a folder swapped for a link between steps fails instead of leading elsewhere.
  common::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t idx = 0; idx < components.size(); ++idx) {
    const std::string& component = components[idx];
    // A file in the middle of a path shows up here too: opening it with O_DIRECTORY failed at the
    // end of the previous step.
    if (dir.get() < 0) return common::err(VaultCapabilityError::adapter("Vault directory cannot be read."));
    auto names = list_directory_fd(dir.get());
    if (!names.ok()) {
      return common::err(VaultCapabilityError::adapter(names.error().entry_failed
                                                           ? "Vault directory entry is unavailable."
                                                           : "Vault directory cannot be read."));
    }
    std::optional<std::string> matched;
    for (const std::string& name : names.value()) {
      if (!is_valid_utf8(name))
        return common::err(VaultCapabilityError::invalid("Vault entry name is not valid UTF-8."));
      // The scan goes on after a match, since two names that differ on disk can share one NFC form
      // and picking either would be a guess.
      if (to_nfc(name) != component) continue;
      if (matched) {
        return common::err(VaultCapabilityError::invalid("Vault contains normalization-colliding entry names."));
      }
      matched = name;
    }
    if (!matched) return common::err(VaultCapabilityError::invalid("Vault path was not found."));
    struct stat metadata {};
    if (::fstatat(dir.get(), matched->c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return common::err(VaultCapabilityError::adapter("Vault entry cannot be inspected."));
    }
    if (S_ISLNK(metadata.st_mode)) {
      return common::err(
          VaultCapabilityError::invalid("Symbolic links are not available to AI Vault capabilities."));
    }
    current /= *matched;
    // The last component is not opened, so it may be a file.
    if (idx + 1 < components.size()) {
      dir =
          common::UniqueFd(::openat(dir.get(), matched->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(current, ec);
  if (ec) return common::err(VaultCapabilityError::adapter("Vault path cannot be resolved."));
  if (!is_inside_root(root, canonical))
    return common::err(VaultCapabilityError::invalid("Vault path escapes the active Vault."));
  return canonical;
}

bool is_hidden(const Components& components) {
  for (const auto& component : components) {
    if (!component.empty() && component.front() == '.') return true;
  }
  return false;
}

bool is_managed(std::string_view relative_path) {
  for (const std::string_view root : managed_roots) {
    if (relative_path == root) return true;
    // The size test comes first so that the index is in range, and the slash keeps siblings apart:
    // "QUORVANTIS/history/a" is managed, "QUORVANTIS/history2" is not.
    if (relative_path.size() > root.size() && relative_path.substr(0, root.size()) == root &&
        relative_path[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

bool is_reserved_root_folder(std::string_view component) {
  const std::string lowered = ascii_lower(component);
  for (const std::string_view reserved : reserved_root_folders) {
    if (lowered == reserved) return true;
  }
  return false;
}

Outcome<std::pair<std::string, std::string>> write_namespace(std::string_view relative_path,
                                                             std::string_view expected,
                                                             const sanctum::SanctumPathFilter& filter) {
  const bool is_private = sanctum::is_sanctum_hit_path(relative_path, filter);
  const std::string_view required = is_private ? namespace_sanctum : namespace_master;
  // The filter decides; the caller's word can only agree or be refused, so an outdated view of the
  // path stops the operation.
  if (expected != required) {
    return common::err(VaultCapabilityError::sovereign(
        "Caller namespace expectation does not match the authoritative local classification."));
  }
  if (is_private) return std::pair<std::string, std::string>{namespace_sanctum, egress_sovereign_only};
  return std::pair<std::string, std::string>{namespace_master, egress_cloud_eligible};
}

std::optional<std::string> markdown_name_key(std::string_view name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  std::string key = to_lower_full(to_nfc(name));
  // Tested on the lowered key, so "Plan.MD" counts and gives "plan.md". The length test keeps
  // `size() - 3` from wrapping on short names.
  if (key.size() < 3 || key.compare(key.size() - 3, 3, ".md") != 0) return std::nullopt;
  return key;
}

Outcome<std::string> file_revision(const fs::path& path) {
  common::sha256::FileOptions options;
  options.chunk_bytes = revision_chunk_bytes;
  options.follow_final_link = false;
  auto digest = common::sha256::file(path, options);
  if (!digest.ok()) {
    if (digest.error().kind == common::sha256::HashErrorKind::open_failed) {
      return common::err(VaultCapabilityError::adapter("Vault target cannot be read."));
    }
    return common::err(VaultCapabilityError::adapter("Vault target cannot be hashed."));
  }
  return "sha256:" + digest.value().hex;
}

std::string bytes_revision(std::string_view bytes) {
  common::sha256::Hasher hasher;
  hasher.update(bytes);
  return "sha256:" + hasher.finish_hex();
}

std::string entry_revision(std::string_view relative_path, std::string_view kind, const struct stat& metadata) {
  unsigned __int128 nanos = 0;
  // 128 bits leave ample room for seconds times 1,000,000,000. Times before 1970 all count as 0.
  // For 2 s and 5 ns the number is 2000000005.
  if (metadata.st_mtim.tv_sec >= 0) {
    nanos = static_cast<unsigned __int128>(metadata.st_mtim.tv_sec) * 1000000000u +
            static_cast<unsigned __int128>(metadata.st_mtim.tv_nsec);
  }
  std::string time_text;
  // Digits are made by hand because std::to_string has no 128-bit overload; the loop runs at least
  // once, so 0 yields "0" and not an empty text.
  do {
    time_text.insert(time_text.begin(), static_cast<char>('0' + static_cast<int>(nanos % 10)));
    nanos /= 10;
  } while (nanos != 0);
  std::string text(relative_path);
  // A file name cannot hold a zero byte, so the fields cannot run into one another. The content of
  // the entry plays no part in the hash.
  text += '\0';
  text += kind;
  text += '\0';
  text += std::to_string(static_cast<std::uint64_t>(metadata.st_size));
  text += '\0';
  text += time_text;
  common::sha256::Hasher hasher;
  hasher.update(text);
  return "entry:" + hasher.finish_hex();
}

std::string hash_strings(const std::vector<std::string>& texts) {
  common::sha256::Hasher hasher;
  for (const auto& text : texts) {
    hasher.update(text);
    // Ends each text, so {"ab", "c"} and {"a", "bc"} hash differently. The length is given because
    // a plain "\0" would convert to an empty view.
    hasher.update(std::string_view("\0", 1));
  }
  return hasher.finish_hex();
}

}  // namespace vault_capabilities
