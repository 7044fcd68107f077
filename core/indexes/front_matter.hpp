// Lenient reading of a note's YAML front matter, shared by the crystal index and recall's crystal
// layer.
//
// "Lenient" means a note is never rejected for its shape: a note without front matter, with an
// unclosed or empty one, reads as an empty map; only an unreadable file, YAML that does not
// parse, or a front matter that is not a mapping is an error, and callers decide what an error
// means (the crystal index takes the note as not a crystal). Values keep the YAML 1.2 core-schema
// kinds of plain scalars, so an unquoted date stays text and a quoted numeral stays text.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace front_matter {

struct LooseEntry;
struct LooseValue;

// A mapping of text keys; each key once (a key repeated in the YAML keeps its last value, at
// the place it first appeared).
struct LooseMap {
  std::vector<LooseEntry> entries;
  // The value of `key` (exact, case-sensitive), or null.
  const LooseValue* find(std::string_view key) const;
};

struct LooseValue {
  enum class Kind { null, text, integer, number, boolean, list, mapping };
  Kind kind = Kind::null;
  std::string text;              // Kind::text
  std::int64_t integer = 0;      // Kind::integer
  double number = 0.0;           // Kind::number (may be infinite or NaN)
  bool boolean = false;          // Kind::boolean
  std::vector<LooseValue> list;  // Kind::list
  LooseMap mapping;              // Kind::mapping
};

struct LooseEntry {
  std::string key;
  LooseValue value;
};

// Reads the whole file as UTF-8 text and answers its front-matter map. Errors: "Read error: {}"
// (missing file, no permission, bytes that are not UTF-8), "frontmatter YAML parse error: {}"
// with the parser's message, "frontmatter must be a YAML mapping (got non-Hash Pod variant)".
[[nodiscard]] common::Result<LooseMap, std::string> read_frontmatter_loose(const std::filesystem::path& path);

// The same on a note's text (the file reading left out).
[[nodiscard]] common::Result<LooseMap, std::string> parse_frontmatter_loose(std::string_view note);

}  // namespace front_matter
