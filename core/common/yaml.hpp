// Reading YAML that anyone could have written: a note's front matter, a recall profile.
//
// yaml-cpp builds an alias as the very node its anchor names, so a reader that walks the tree
// walks every alias in full: an alias inside the node it names (`a: &a [*a]`) makes the walk
// endless, and a few lines of aliases of aliases expand to millions of nodes. yaml-cpp's reading
// of a whole stream (`LoadAll`) also spins without end, growing, on some texts of several
// documents (a lone "," where a document should start).
//
// So a text is read here in two passes: yaml-cpp's event parser first, which sees each alias
// once and lets its expanded size be summed without expanding it, then the tree, built only when
// the first pass found the document within the limits. Only the first document is read; what
// follows its end is never parsed.
#pragma once

#include "common/result.hpp"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common::yaml {

// Each counted with every alias expanded, as a walk of the tree meets them. Far above what a
// person writes in a front matter or a profile; far below what would stall a walk.
struct Limits {
  std::size_t max_depth = 256;                    // collections inside collections
  std::size_t max_nodes = 100'000;                // scalars, nulls and collections
  std::size_t max_text_bytes = 16 * 1024 * 1024;  // the bytes of every scalar, keys included
};

// The first document of `text`, or none when the text holds no document (empty, or only
// comments and directives). Errors, all in yaml-cpp's form "yaml-cpp: error at line {},
// column {}: {}": yaml-cpp's own for a text that is not YAML, and "alias *{} lies inside the node
// it names", "more than {} nodes with aliases expanded", "more than {} bytes of text with
// aliases expanded", "nesting deeper than {} levels with aliases expanded".
[[nodiscard]] Result<std::optional<YAML::Node>, std::string> load_first_document(std::string_view text,
                                                                                 const Limits& limits = {});

// The YAML 1.2 core schema's reading of a plain (unquoted, untagged) scalar. An integer form too
// large for 64 bits is a real when it also has a real's form (any run of decimal digits), else
// text.
struct PlainScalar {
  enum class Kind { null, boolean, integer, real, text };
  Kind kind = Kind::text;
  bool boolean = false;      // Kind::boolean
  std::int64_t integer = 0;  // Kind::integer
  double real = 0.0;         // Kind::real (may be infinite or NaN)
};

PlainScalar resolve_plain_scalar(std::string_view text);

}  // namespace common::yaml
