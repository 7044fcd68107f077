#include "vault/vault_internal.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vault_internal {
namespace {

// What a lead byte promises: how many continuation bytes follow and the range the first of
// them must lie in (the others are always 0x80..0xBF). The ranges follow the Unicode table of
// well-formed sequences, so overlongs, surrogates and values above U+10FFFF are refused.
struct Lead {
  std::size_t continuations = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  bool valid = false;
};

Lead lead_of(unsigned lead) {
  if (lead < 0x80) return {0, 0x80, 0xBF, true};
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF, true};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {2, lead == 0xE0 ? 0xA0u : 0x80u, lead == 0xED ? 0x9Fu : 0xBFu, true};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {3, lead == 0xF0 ? 0x90u : 0x80u, lead == 0xF4 ? 0x8Fu : 0xBFu, true};
  }
  return {};
}

// How many bytes at `at` form a prefix of a well-formed sequence (at least 1), and whether
// that prefix is the whole sequence. An ill-formed prefix is one "maximal subpart": the page's
// decoder replaces it by one U+FFFD.
std::pair<std::size_t, bool> scan_sequence(std::string_view bytes, std::size_t at) {
  const Lead lead = lead_of(static_cast<unsigned char>(bytes[at]));
  if (!lead.valid) return {1, false};
  std::size_t length = 1;
  for (; length <= lead.continuations; ++length) {
    if (at + length >= bytes.size()) return {length, false};
    const unsigned next = static_cast<unsigned char>(bytes[at + length]);
    const unsigned low = length == 1 ? lead.low : 0x80;
    const unsigned high = length == 1 ? lead.high : 0xBF;
    if (next < low || next > high) return {length, false};
  }
  return {length, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [length, complete] = scan_sequence(bytes, at);
    if (!complete) return false;
    at += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [length, complete] = scan_sequence(bytes, at);
    if (complete) {
      text.append(bytes.substr(at, length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    at += length;
  }
  return text;
}

std::filesystem::path clean_components(const std::filesystem::path& path) {
  std::filesystem::path out;
  bool first = true;
  for (const auto& component : path) {
    const std::string& text = component.native();
    if (text.empty() || (text == "." && !first)) continue;
    out /= component;
    first = false;
  }
  return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return clean_components(a) == clean_components(b);
}

bool has_hidden_component(const std::filesystem::path& path) {
  for (const auto& component : path) {
    const std::string& text = component.native();
    if (!text.empty() && text[0] == '.') return true;
  }
  return false;
}

std::string errno_text(int sys_errno) { return std::error_code(sys_errno, std::generic_category()).message(); }

bool is_absent(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

std::string read_reason(const common::control_file::ReadError& error, const std::filesystem::path& path) {
  const std::string prefix = path.string() + ": ";
  if (error.message.rfind(prefix, 0) == 0) return error.message.substr(prefix.size());
  return error.message;
}

common::Result<void, std::string> check_record_object(const common::json::Value& value, std::string_view record) {
  if (!value.is_object()) return common::err(common::json::invalid_type(value, "struct " + std::string(record)));
  if (auto repeated = common::json::first_repeated_key(value)) {
    return common::err("duplicate field `" + *repeated + "`");
  }
  return {};
}

common::Result<const common::json::Value*, std::string> required_field(const common::json::Value& object,
                                                                       std::string_view key) {
  const common::json::Value* value = common::json::find_last(object, key);
  if (value == nullptr) return common::err("missing field `" + std::string(key) + "`");
  return value;
}

}  // namespace vault_internal
