// yaml-cpp parses the structure but leaves every scalar as text; the kinds of plain scalars are
// resolved by the YAML 1.2 core schema (null, booleans, decimal, octal and hexadecimal integers,
// floats with .inf and .nan). Quoted scalars and scalars tagged !!str stay text. The front matter
// is read through the bounded reader, so the walk below meets no alias cycle and expands no
// more than its limits.
#include "indexes/front_matter.hpp"

#include "common/utf8.hpp"
#include "common/yaml.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>
#include <unordered_map>

namespace front_matter {
namespace {

using common::utf8::is_valid_utf8;

constexpr std::string_view str_tag = "tag:yaml.org,2002:str";

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Trailing Unicode White_Space, which takes in the "\r" of a CRLF line.
std::string_view trim_end(std::string_view text) {
  auto length = static_cast<int32_t>(text.size());
  while (length > 0) {
    int32_t at = length;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, at, c);
    if (c < 0 || !is_white_space(c)) break;
    length = at;
  }
  return text.substr(0, static_cast<std::size_t>(length));
}

std::string_view trim(std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t at = begin;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, length, c);
    if (c < 0 || !is_white_space(c)) break;
    begin = at;
  }
  return trim_end(text.substr(static_cast<std::size_t>(begin)));
}

// The text between the opening "---" line and the closing one, trimmed; none when the note has
// no such pair of lines or nothing between them.
std::optional<std::string_view> front_matter_text(std::string_view note) {
  const std::size_t first_end = note.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  if (trim_end(note.substr(0, first_end)) != "---") return std::nullopt;
  std::size_t line_start = first_end + 1;
  while (line_start <= note.size()) {
    std::size_t line_end = note.find('\n', line_start);
    const std::string_view line = note.substr(
        line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
    if (trim_end(line) == "---") {
      const std::string_view body = trim(note.substr(first_end + 1, line_start - first_end - 1));
      if (body.empty()) return std::nullopt;
      return body;
    }
    if (line_end == std::string_view::npos) break;
    line_start = line_end + 1;
  }
  return std::nullopt;
}

LooseValue resolve_plain_scalar(const std::string& text) {
  using Kind = common::yaml::PlainScalar::Kind;
  const common::yaml::PlainScalar plain = common::yaml::resolve_plain_scalar(text);
  LooseValue value;
  switch (plain.kind) {
    case Kind::null: break;
    case Kind::boolean:
      value.kind = LooseValue::Kind::boolean;
      value.boolean = plain.boolean;
      break;
    case Kind::integer:
      value.kind = LooseValue::Kind::integer;
      value.integer = plain.integer;
      break;
    case Kind::real:
      value.kind = LooseValue::Kind::number;
      value.number = plain.real;
      break;
    case Kind::text:
      value.kind = LooseValue::Kind::text;
      value.text = text;
      break;
  }
  return value;
}

LooseValue to_loose(const YAML::Node& node) {
  LooseValue value;
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null: return value;
    case YAML::NodeType::Scalar:
      // yaml-cpp tags a quoted scalar "!" and a plain one "?".
      if (node.Tag() == "!" || node.Tag() == str_tag) {
        value.kind = LooseValue::Kind::text;
        value.text = node.Scalar();
        return value;
      }
      return resolve_plain_scalar(node.Scalar());
    case YAML::NodeType::Sequence:
      value.kind = LooseValue::Kind::list;
      for (const auto& item : node) value.list.push_back(to_loose(item));
      return value;
    case YAML::NodeType::Map:
      value.kind = LooseValue::Kind::mapping;
      {
        // Where each key stands, so a mapping of many keys is not read in quadratic time.
        std::unordered_map<std::string, std::size_t> places;
        for (const auto& item : node) {
          // Only scalar keys name anything a note's reader looks up.
          if (!item.first.IsScalar() && !item.first.IsNull()) continue;
          std::string key = item.first.IsNull() ? std::string() : item.first.Scalar();
          LooseValue child = to_loose(item.second);
          const auto [place, fresh] = places.try_emplace(key, value.mapping.entries.size());
          if (fresh) {
            value.mapping.entries.push_back(LooseEntry{std::move(key), std::move(child)});
          } else {
            value.mapping.entries[place->second].value = std::move(child);
          }
        }
      }
      return value;
  }
  return value;
}

}  // namespace

const LooseValue* LooseMap::find(std::string_view key) const {
  for (const auto& entry : entries) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

common::Result<LooseMap, std::string> parse_frontmatter_loose(std::string_view note) {
  const auto text = front_matter_text(note);
  if (!text) return LooseMap{};
  auto root = common::yaml::load_first_document(*text);
  if (!root.ok()) return common::err("frontmatter YAML parse error: " + root.error());
  if (!root.value()) return LooseMap{};
  LooseValue value;
  try {
    value = to_loose(*root.value());
  } catch (const YAML::Exception& e) {
    return common::err("frontmatter YAML parse error: " + std::string(e.what()));
  }
  if (value.kind == LooseValue::Kind::null) return LooseMap{};
  if (value.kind != LooseValue::Kind::mapping) {
    return common::err(std::string("frontmatter must be a YAML mapping (got non-Hash Pod variant)"));
  }
  return std::move(value.mapping);
}

common::Result<LooseMap, std::string> read_frontmatter_loose(const std::filesystem::path& path) {
  // POSIX reads rather than a stream: a stream opens a folder and reads it as empty.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::err("Read error: " + std::string(std::strerror(errno)));
  std::string bytes;
  int failure = 0;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = errno;
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (failure != 0) return common::err("Read error: " + std::string(std::strerror(failure)));
  if (!is_valid_utf8(bytes)) {
    return common::err(std::string("Read error: stream did not contain valid UTF-8"));
  }
  return parse_frontmatter_loose(bytes);
}

}  // namespace front_matter
