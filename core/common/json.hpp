// Strict JSON reading and order-keeping JSON writing for commands and records.
//
// Values are nlohmann's ordered_json, so an answer record is written with its keys in the order
// its writer inserted them, nulls included. The reader keeps every member of an object as
// parsed, a key given twice included (the object then holds two entries of that key, in input
// order): each record decoder decides whether a repeated key is an error (`first_repeated_key`)
// or whether the last one wins (`find_last`, the rule for command payload keys). The typed readers
// accept integers only within the declared width and never from a number with a fraction or
// exponent ("3.0" is not an integer), and describe a mismatch in the wording the page already
// knows: "invalid type: floating point `3.0`, expected i32".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace common::json {

using Value = nlohmann::ordered_json;

// The deepest nesting of arrays and objects a text may have: far beyond any record we define,
// and shallow enough that the recursive walks over a value (writing, copying) fit any stack.
inline constexpr std::size_t max_depth = 512;

// Parses one JSON text. Objects keep repeated keys (see above). Error: the parser's message, or
// "parse error: nesting deeper than 512 levels" for a text nested deeper than `max_depth`.
[[nodiscard]] Result<Value, std::string> parse(std::string_view text);

// The value of the last member named `key` of an object; null pointer when absent or when
// `object` is not an object.
const Value* find_last(const Value& object, std::string_view key);
// The same member, for moving it out of a value that is not read again.
Value* find_last(Value& object, std::string_view key);
// The first key that occurs twice in an object (not recursive).
std::optional<std::string> first_repeated_key(const Value& object);
// The first member named `key` that is not in `allowed` (not recursive).
std::optional<std::string> first_unknown_key(const Value& object, const std::vector<std::string_view>& allowed);

// How a JSON value is named in a mismatch: "string \"abc\"", "integer `5`",
// "floating point `3.5`", "boolean `true`", "null", "map", "sequence".
std::string describe(const Value& value);

// Reasons in the wording used by every reader below.
std::string invalid_type(const Value& value, std::string_view expected);
std::string invalid_value(const Value& value, std::string_view expected);

// Typed readers; the error is the reason text. `expected` names used: "a string", "a boolean",
// "u8", "u16", "u32", "u64", "i32", "i64", "f64", "a sequence", "a map".
[[nodiscard]] Result<std::string, std::string> read_string(const Value& value);
[[nodiscard]] Result<bool, std::string> read_bool(const Value& value);
[[nodiscard]] Result<std::uint8_t, std::string> read_u8(const Value& value);
[[nodiscard]] Result<std::uint16_t, std::string> read_u16(const Value& value);
[[nodiscard]] Result<std::uint32_t, std::string> read_u32(const Value& value);
[[nodiscard]] Result<std::uint64_t, std::string> read_u64(const Value& value);
[[nodiscard]] Result<std::int32_t, std::string> read_i32(const Value& value);
[[nodiscard]] Result<std::int64_t, std::string> read_i64(const Value& value);
[[nodiscard]] Result<double, std::string> read_f64(const Value& value);
[[nodiscard]] Result<std::vector<std::string>, std::string> read_string_list(const Value& value);

// Compact JSON text of a value. Fails (with the writer's reason) on text that is not valid
// UTF-8, instead of writing bytes the page could not decode.
[[nodiscard]] Result<std::string, std::string> dump(const Value& value);
// Two-space indented text without a trailing newline, for files people may read.
[[nodiscard]] Result<std::string, std::string> dump_pretty(const Value& value);

}  // namespace common::json
