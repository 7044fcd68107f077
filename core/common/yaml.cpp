#include "common/yaml.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace common::yaml {
namespace {

// What a walk of one node meets: its nodes, its scalar bytes and how many levels of
// collections it holds (0 for a scalar), its aliases expanded.
struct Extent {
  std::size_t nodes = 0;
  std::size_t bytes = 0;
  std::size_t height = 0;
};

// Sums the expanded extent of one document from its events and throws a ParserException at the
// first event that takes it past a limit. An anchored node's extent is kept when the node
// closes, so an alias costs a lookup however large the node it names.
class BoundingHandler final : public YAML::EventHandler {
 public:
  explicit BoundingHandler(const Limits& limits) : limits_(limits) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { leaf(mark, anchor, 0); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    leaf(mark, anchor, value.size());
  }
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pending_name_ = name; }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const bool inside =
        std::any_of(open_.begin(), open_.end(), [&](const Open& open) { return open.anchor == anchor; });
    if (inside) throw YAML::ParserException(mark, "alias *" + names_[anchor] + " lies inside the node it names");
    const auto known = extents_.find(anchor);
    // yaml-cpp refuses an alias to an anchor it has not met before calling here.
    add(mark, known == extents_.end() ? Extent{1, 0, 0} : known->second);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_collection(mark, anchor);
  }
  void OnSequenceEnd() override { close_collection(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_collection(mark, anchor);
  }
  void OnMapEnd() override { close_collection(); }

 private:
  struct Open {
    YAML::anchor_t anchor = 0;
    std::size_t depth = 0;         // this collection's own level, 1 for the outermost
    std::size_t nodes_before = 0;  // the totals when it opened, itself not counted
    std::size_t bytes_before = 0;
    std::size_t deepest = 0;  // the deepest level reached inside it so far
  };

  void name_anchor(YAML::anchor_t anchor) {
    if (anchor != 0) names_[anchor] = pending_name_;
  }

  void leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t bytes) {
    const Extent extent{1, bytes, 0};
    add(mark, extent);
    if (anchor != 0) {
      name_anchor(anchor);
      extents_[anchor] = extent;
    }
  }

  void open_collection(const YAML::Mark& mark, YAML::anchor_t anchor) {
    const std::size_t nodes_before = nodes_;
    const std::size_t bytes_before = bytes_;
    add(mark, Extent{1, 0, 1});
    name_anchor(anchor);
    open_.push_back(Open{anchor, open_.size() + 1, nodes_before, bytes_before, open_.size() + 1});
  }

  void close_collection() {
    if (open_.empty()) return;
    const Open closed = open_.back();
    open_.pop_back();
    if (closed.anchor != 0) {
      extents_[closed.anchor] =
          Extent{nodes_ - closed.nodes_before, bytes_ - closed.bytes_before, closed.deepest - closed.depth + 1};
    }
    if (!open_.empty()) open_.back().deepest = std::max(open_.back().deepest, closed.deepest);
  }

  // Counts `extent` at the current place: one node, or a whole aliased node.
  void add(const YAML::Mark& mark, const Extent& extent) {
    if (extent.nodes > limits_.max_nodes - nodes_) {
      throw YAML::ParserException(
          mark, "more than " + std::to_string(limits_.max_nodes) + " nodes with aliases expanded");
    }
    if (extent.bytes > limits_.max_text_bytes - bytes_) {
      throw YAML::ParserException(
          mark, "more than " + std::to_string(limits_.max_text_bytes) + " bytes of text with aliases expanded");
    }
    const std::size_t depth = open_.size() + extent.height;
    if (depth > limits_.max_depth) {
      throw YAML::ParserException(
          mark, "nesting deeper than " + std::to_string(limits_.max_depth) + " levels with aliases expanded");
    }
    nodes_ += extent.nodes;
    bytes_ += extent.bytes;
    if (!open_.empty()) open_.back().deepest = std::max(open_.back().deepest, depth);
  }

  const Limits limits_;
  std::vector<Open> open_;                              // outermost first
  std::unordered_map<YAML::anchor_t, Extent> extents_;  // of anchored nodes already closed
  std::unordered_map<YAML::anchor_t, std::string> names_;
  std::string pending_name_;
  std::size_t nodes_ = 0;
  std::size_t bytes_ = 0;
};

// The core schema's number forms, scanned by hand: std::regex recurses once per character and
// overflows the stack on a scalar of some ten thousand digits.
bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) { return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the run of `is` characters starting at `at`.
std::size_t run_length(std::string_view text, std::size_t at, bool (*is)(char)) {
  std::size_t end = at;
  while (end < text.size() && is(text[end])) ++end;
  return end - at;
}

std::size_t sign_length(std::string_view text) {
  return !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
}

// [-+]?[0-9]+
bool is_decimal_integer(std::string_view text) {
  const std::size_t start = sign_length(text);
  const std::size_t digits = run_length(text, start, is_decimal_digit);
  return digits > 0 && start + digits == text.size();
}

// 0o[0-7]+ and 0x[0-9a-fA-F]+
bool is_prefixed_digits(std::string_view text, std::string_view prefix, bool (*is)(char)) {
  if (!text.starts_with(prefix)) return false;
  const std::size_t digits = run_length(text, prefix.size(), is);
  return digits > 0 && prefix.size() + digits == text.size();
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_decimal_float(std::string_view text) {
  std::size_t at = sign_length(text);
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = run_length(text, at + 1, is_decimal_digit);
    if (fraction == 0) return false;
    at += 1 + fraction;
  } else {
    const std::size_t whole = run_length(text, at, is_decimal_digit);
    if (whole == 0) return false;
    at += whole;
    if (at < text.size() && text[at] == '.') at += 1 + run_length(text, at + 1, is_decimal_digit);
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    const std::size_t exponent = run_length(text, at, is_decimal_digit);
    if (exponent == 0) return false;
    at += exponent;
  }
  return at == text.size();
}

std::optional<std::int64_t> parse_integer(std::string_view text, int base, std::size_t skip, bool negative) {
  const std::string digits(text.substr(skip));
  if (digits.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), &end, base);
  if (errno == ERANGE || end == nullptr || *end != '\0') return std::nullopt;
  constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > max + 1) return std::nullopt;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

Result<std::optional<YAML::Node>, std::string> load_first_document(std::string_view text, const Limits& limits) {
  const std::string owned(text);
  try {
    std::istringstream events(owned);
    YAML::Parser parser(events);
    BoundingHandler bounds(limits);
    if (!parser.HandleNextDocument(bounds)) return std::optional<YAML::Node>{};
    // The same first document again, now known to be within the limits.
    return std::optional<YAML::Node>(YAML::Load(owned));
  } catch (const YAML::Exception& error) {
    return err(std::string(error.what()));
  }
}

PlainScalar resolve_plain_scalar(std::string_view text) {
  PlainScalar value;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    value.kind = PlainScalar::Kind::null;
    return value;
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    value.kind = PlainScalar::Kind::boolean;
    value.boolean = text[0] == 't' || text[0] == 'T';
    return value;
  }
  std::optional<std::int64_t> integer;
  if (is_decimal_integer(text)) {
    integer = parse_integer(text, 10, sign_length(text), text[0] == '-');
  } else if (is_prefixed_digits(text, "0o", is_octal_digit)) {
    integer = parse_integer(text, 8, 2, false);
  } else if (is_prefixed_digits(text, "0x", is_hex_digit)) {
    integer = parse_integer(text, 16, 2, false);
  }
  if (integer) {
    value.kind = PlainScalar::Kind::integer;
    value.integer = *integer;
    return value;
  }
  if (is_decimal_float(text)) {
    value.kind = PlainScalar::Kind::real;
    value.real = std::strtod(std::string(text).c_str(), nullptr);
    return value;
  }
  const std::string_view unsigned_text = text.substr(sign_length(text));
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    value.kind = PlainScalar::Kind::real;
    value.real = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::infinity();
    return value;
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    value.kind = PlainScalar::Kind::real;
    value.real = std::numeric_limits<double>::quiet_NaN();
    return value;
  }
  return value;
}

}  // namespace common::yaml
