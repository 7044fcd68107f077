// Reading a window of lines from one vault text file.
//
// Kept apart from the listing and the writers because its bounds are its own: eight text
// extensions, 16 MiB per file, whole lines only within the caller's line and byte limits. The
// window and its revision come from one read into memory, so `content_sha256` always describes
// the bytes the window was cut from, whatever happens to the file afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "files/vault_capabilities.hpp"
#include "files/vault_paths.hpp"

namespace vault_capabilities {

namespace {

constexpr std::uint64_t max_source_bytes = 16u * 1024 * 1024;
constexpr std::uint64_t default_max_lines = 400;
constexpr std::uint64_t default_max_bytes = 262144;
constexpr std::uint64_t max_lines_limit = 2000;
constexpr std::uint64_t max_bytes_limit = 1048576;

constexpr std::string_view readable_extensions[] = {"md", "txt", "json", "yaml", "yml", "csv", "html", "htm"};

// The text after the last "." of a name, when the name has one.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

// Whole file through a descriptor opened without following a link; the size is checked again on
// the open file so a file that grew after the first look still cannot exceed the bound.
Outcome<std::string> read_bounded(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return common::err(VaultCapabilityError::adapter("Vault file cannot be read."));
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0) {
    ::close(fd);
    return common::err(VaultCapabilityError::adapter("Vault file cannot be inspected."));
  }
  if (!S_ISREG(metadata.st_mode)) {
    ::close(fd);
    return common::err(VaultCapabilityError::invalid("Requested Vault path is not a file."));
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return common::err(VaultCapabilityError::adapter("Vault file cannot be read."));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > max_source_bytes) {
      ::close(fd);
      return common::err(
          VaultCapabilityError::invalid("Vault text file exceeds the supported 16 MiB source limit."));
    }
  }
  ::close(fd);
  return bytes;
}

// Lines keep their own line feed; text after the last one is a last line without it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace

Outcome<VaultReadResponse> read_vault_text(const VaultReadRequest& request, const std::string& vault_path,
                                           const sanctum::SanctumPathFilter& filter) {
  auto components = normalize_relative(request.path, false);
  if (!components.ok()) return common::err(std::move(components).error());
  if (is_hidden(components.value())) {
    return common::err(VaultCapabilityError::sovereign("Hidden Vault paths are not exposed to this capability."));
  }
  const std::string relative = relative_string(components.value());
  if (sanctum::is_sanctum_hit_path(relative, filter)) {
    return common::err(
        VaultCapabilityError::sovereign("Private Vault paths are not exposed to shared-model capabilities."));
  }
  const auto extension = extension_of(components.value().back());
  if (!extension || !is_valid_utf8(*extension)) {
    return common::err(VaultCapabilityError::invalid("Vault read requires a text file extension."));
  }
  const std::string lowered = ascii_lower(*extension);
  bool readable = false;
  for (const std::string_view allowed : readable_extensions) readable = readable || lowered == allowed;
  if (!readable)
    return common::err(VaultCapabilityError::invalid("Vault read supports bounded UTF-8 text files only."));

  const std::uint64_t line_start = request.line_start.value_or(1);
  const std::uint64_t max_lines = request.max_lines.value_or(default_max_lines);
  const std::uint64_t max_bytes = request.max_bytes.value_or(default_max_bytes);
  if (line_start < 1) return common::err(VaultCapabilityError::invalid("line_start must be at least 1."));
  if (max_lines < 1 || max_lines > max_lines_limit) {
    return common::err(VaultCapabilityError::invalid("max_lines must be between 1 and 2000."));
  }
  if (max_bytes < 1 || max_bytes > max_bytes_limit) {
    return common::err(VaultCapabilityError::invalid("max_bytes must be between 1 and 1048576."));
  }

  auto root = canonical_root(vault_path);
  if (!root.ok()) return common::err(std::move(root).error());
  auto resolved = resolve_existing(root.value(), components.value());
  if (!resolved.ok()) return common::err(std::move(resolved).error());

  // The size bound is checked on the metadata first so an oversized file is never read.
  struct stat metadata {};
  if (::stat(resolved.value().c_str(), &metadata) != 0) {
    return common::err(VaultCapabilityError::adapter("Vault file cannot be inspected."));
  }
  if (!S_ISREG(metadata.st_mode))
    return common::err(VaultCapabilityError::invalid("Requested Vault path is not a file."));
  if (static_cast<std::uint64_t>(metadata.st_size) > max_source_bytes) {
    return common::err(
        VaultCapabilityError::invalid("Vault text file exceeds the supported 16 MiB source limit."));
  }
  auto bytes = read_bounded(resolved.value());
  if (!bytes.ok()) return common::err(std::move(bytes).error());
  const std::string& text = bytes.value();
  if (!is_valid_utf8(text))
    return common::err(VaultCapabilityError::invalid("Vault file is not valid UTF-8 text."));

  const std::vector<std::string_view> lines = split_lines(text);
  VaultReadResponse response;
  response.path = relative;
  response.line_start = line_start;
  response.total_bytes = text.size();
  response.content_sha256 = bytes_revision(text);
  const std::uint64_t first = line_start - 1;
  const std::uint64_t count = lines.size();
  if (first >= count) return response;

  if (lines[first].size() > max_bytes) {
    return common::err(
        VaultCapabilityError::invalid("The requested first line exceeds max_bytes; choose a larger bound."));
  }
  std::uint64_t taken = 0;
  std::uint64_t taken_bytes = 0;
  while (taken < max_lines && first + taken < count && taken_bytes + lines[first + taken].size() <= max_bytes) {
    response.content.append(lines[first + taken]);
    taken_bytes += lines[first + taken].size();
    ++taken;
  }
  response.line_end = first + taken;
  response.truncated = first + taken < count;
  if (response.truncated) response.next_line = first + taken + 1;
  response.returned_bytes = taken_bytes;
  return response;
}

}  // namespace vault_capabilities
