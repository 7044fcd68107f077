/*
 * Turns one JSON argument into the C++ value a handler takes, boxed in std::any. Most readers
 * leave the parsing to common::json and box the result through one shared helper, while paths and
 * byte arrays add checks of their own. A failed read returns reason text, which the dispatcher
 * puts into its argument error.
 */
#include "command/command.hpp"

namespace command::arg {
namespace {

// The box holds exactly T and Call::get casts to that exact type, so a value read by u32 must be
// fetched as std::uint32_t; asking for std::uint64_t trips the assert there.
template <typename T>
common::Result<std::any, std::string> wrap(common::Result<T, std::string> read) {
  if (!read.ok()) return common::err(std::move(read).error());
  return std::any(std::move(read).value());
}

}  // namespace

common::Result<std::any, std::string> string(const common::json::Value& v) {
  return wrap(common::json::read_string(v));
}
common::Result<std::any, std::string> boolean(const common::json::Value& v) {
  return wrap(common::json::read_bool(v));
}
common::Result<std::any, std::string> u8(const common::json::Value& v) { return wrap(common::json::read_u8(v)); }
common::Result<std::any, std::string> u32(const common::json::Value& v) { return wrap(common::json::read_u32(v)); }
common::Result<std::any, std::string> u64(const common::json::Value& v) { return wrap(common::json::read_u64(v)); }
common::Result<std::any, std::string> i32(const common::json::Value& v) { return wrap(common::json::read_i32(v)); }
common::Result<std::any, std::string> i64(const common::json::Value& v) { return wrap(common::json::read_i64(v)); }
common::Result<std::any, std::string> f64(const common::json::Value& v) { return wrap(common::json::read_f64(v)); }
common::Result<std::any, std::string> string_list(const common::json::Value& v) {
  return wrap(common::json::read_string_list(v));
}

common::Result<std::any, std::string> path(const common::json::Value& v) {
  auto text = common::json::read_string(v);
  if (!text.ok()) return common::err(std::move(text).error());
  if (text.value().find('\0') != std::string::npos) return common::err(std::string(nul_in_path_reason));
  return std::any(std::move(text).value());
}
common::Result<std::any, std::string> path_list(const common::json::Value& v) {
  auto list = common::json::read_string_list(v);
  if (!list.ok()) return common::err(std::move(list).error());
  // One item with a NUL refuses the whole list; an empty list passes.
  for (const std::string& item : list.value()) {
    if (item.find('\0') != std::string::npos) return common::err(std::string(nul_in_path_reason));
  }
  return std::any(std::move(list).value());
}

// The first item that is not a byte ends the read with its reason: [7, 256] fails at 256 and the 7
// is discarded.
common::Result<std::any, std::string> bytes(const common::json::Value& v) {
  if (!v.is_array()) return common::err(common::json::invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto byte = common::json::read_u8(item);
    if (!byte.ok()) return common::err(std::move(byte).error());
    out.push_back(byte.value());
  }
  return std::any(std::move(out));
}

// The dispatcher recognises this reader by its address and moves the value out of the payload
// instead of calling it.
common::Result<std::any, std::string> json(const common::json::Value& v) { return std::any(v); }

}  // namespace command::arg
