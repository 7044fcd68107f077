/*
 * Stateless helpers for paths and JSON records: the path functions work on the text alone, except
 * for one lstat probe, and the record checks return their errors as text. `check_record_object`
 * belongs before `required_field`, which itself tests neither for an object nor for repeated keys.
 */
#include "vault/vault_internal.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vault_internal {

std::filesystem::path clean_components(const std::filesystem::path& path) {
  std::filesystem::path out;
  bool first = true;
  for (const auto& component : path) {
    const std::string& text = component.native();
    // "a/./b/" yields "a", ".", "b" and an empty last component, leaving "a/b". ".." stays, since
    // folding it away could name another folder when its parent is a link.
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
  // Any other failure, such as EACCES, proves nothing about absence and so answers false.
  return errno == ENOENT || errno == ENOTDIR;
}

std::string read_reason(const common::control_file::ReadError& error, const std::filesystem::path& path) {
  const std::string prefix = path.string() + ": ";
  // Searching from position 0 matches only at the start; a message without the prefix is returned
  // whole.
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
  // Only presence is checked; the value's type is left to the caller.
  if (value == nullptr) return common::err("missing field `" + std::string(key) + "`");
  return value;
}

}  // namespace vault_internal
