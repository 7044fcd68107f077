#include "common/json.hpp"

#include "common/utf8.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <sstream>

namespace common::json {
namespace {

// Builds an ordered_json tree like nlohmann's own DOM parser, except that an object member is
// appended even when its key is already present, so decoders can see a repeated key.
//
// Two things keep a deep text from exhausting the stack. Nesting is bounded (`max_depth`), so
// the recursive walks that follow (writing, comparing, copying) stay shallow. And no value is
// copied while the tree grows: an object's members (pairs with a const key, which a vector can
// only copy, recursively, when it reallocates) are gathered in a vector of movable pairs and
// moved into the object, sized once, when it closes.
class KeepingSax {
 public:
  explicit KeepingSax(Value& root) : root_(root) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
  bool number_float(Value::number_float_t v, const std::string&) { return put(Value(v)); }
  bool string(Value::string_t& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool key(Value::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    Open& closing = open_.back();
    auto& object = closing.slot->get_ref<Value::object_t&>();
    object.reserve(closing.members.size());
    for (auto& [member_key, member_value] : closing.members) {
      object.emplace_back(std::move(member_key), std::move(member_value));
    }
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The parser quotes the bytes it last read, which may stop inside a UTF-8 sequence or be no
    // UTF-8 at all; the text is an error value that callers write as JSON.
    error_ = utf8::lossy_utf8(ex.what());
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  // A container being read. An array grows in place (its values move when it reallocates); an
  // object's members wait in `members`.
  struct Open {
    Value* slot = nullptr;
    std::vector<std::pair<std::string, Value>> members;
  };

  bool open(Value::value_t type) {
    if (open_.size() >= max_depth) {
      error_ = "parse error: nesting deeper than " + std::to_string(max_depth) + " levels";
      return false;
    }
    Value* slot = place(Value(type));
    open_.push_back(Open{slot, {}});
    return true;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  // Stores a value where the parser stands and answers its address, which stays valid until
  // the containing container grows again; containers are entered right after placement.
  Value* place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& parent = open_.back();
    if (parent.slot->is_array()) {
      auto& arr = parent.slot->get_ref<Value::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    parent.members.emplace_back(std::move(pending_key_), std::move(v));
    return &parent.members.back().second;
  }

  Value& root_;
  std::vector<Open> open_;
  std::string pending_key_;
  std::string error_;
};

std::string format_float(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << d;
    return out.str();
  }
  std::ostringstream out;
  out.precision(17);
  out << d;
  return out.str();
}

template <typename Int>
Result<Int, std::string> read_integer(const Value& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return err(invalid_value(value, expected));
    }
    return static_cast<Int>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (v < 0) return err(invalid_value(value, expected));
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max()) {
        return err(invalid_value(value, expected));
      }
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return err(invalid_value(value, expected));
      }
    }
    return static_cast<Int>(v);
  }
  return err(invalid_type(value, expected));
}

}  // namespace

Result<Value, std::string> parse(std::string_view text) {
  Value root;
  KeepingSax sax(root);
  bool accepted =
      Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  if (!accepted) return err(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return root;
}

const Value* find_last(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& obj = object.get_ref<const Value::object_t&>();
  for (auto it = obj.rbegin(); it != obj.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* find_last(Value& object, std::string_view key) {
  return const_cast<Value*>(find_last(static_cast<const Value&>(object), key));
}

std::optional<std::string> first_repeated_key(const Value& object) {
  if (!object.is_object()) return std::nullopt;
  std::set<std::string_view> seen;
  for (const auto& [k, v] : object.get_ref<const Value::object_t&>()) {
    if (!seen.insert(k).second) return k;
  }
  return std::nullopt;
}

std::optional<std::string> first_unknown_key(const Value& object, const std::vector<std::string_view>& allowed) {
  if (!object.is_object()) return std::nullopt;
  for (const auto& [k, v] : object.get_ref<const Value::object_t&>()) {
    bool known = false;
    for (auto a : allowed) known = known || a == k;
    if (!known) return k;
  }
  return std::nullopt;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Value::value_t::string: {
      auto text = dump(value);
      return "string " + (text.ok() ? text.value() : std::string("\"?\""));
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

Result<std::string, std::string> read_string(const Value& value) {
  if (!value.is_string()) return err(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool, std::string> read_bool(const Value& value) {
  if (!value.is_boolean()) return err(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint8_t, std::string> read_u8(const Value& v) { return read_integer<std::uint8_t>(v, "u8"); }
Result<std::uint16_t, std::string> read_u16(const Value& v) { return read_integer<std::uint16_t>(v, "u16"); }
Result<std::uint32_t, std::string> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
Result<std::uint64_t, std::string> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }
Result<std::int32_t, std::string> read_i32(const Value& v) { return read_integer<std::int32_t>(v, "i32"); }
Result<std::int64_t, std::string> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }

Result<double, std::string> read_f64(const Value& value) {
  if (!value.is_number()) return err(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<std::vector<std::string>, std::string> read_string_list(const Value& value) {
  if (!value.is_array()) return err(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto s = read_string(item);
    if (!s.ok()) return err(std::move(s).error());
    out.push_back(std::move(s).value());
  }
  return out;
}

Result<std::string, std::string> dump(const Value& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& ex) {
    return err(std::string(ex.what()));
  }
}

Result<std::string, std::string> dump_pretty(const Value& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& ex) {
    return err(std::string(ex.what()));
  }
}

}  // namespace common::json
