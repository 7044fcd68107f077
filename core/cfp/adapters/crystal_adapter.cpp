// yaml-cpp parses the structure but leaves every scalar as text; the kinds of plain scalars are
// resolved here by the YAML 1.2 core schema (null, booleans, decimal, octal and hexadecimal
// integers, floats with .inf and .nan). Quoted scalars and scalars tagged !!str stay text.
#include "cfp/adapters/crystal_adapter.hpp"

#include "common/utf8.hpp"

#include "cfp/adapters/file_ext.hpp"
#include "common/sha256.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/search.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>


namespace cfp::adapters::crystal_adapter {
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

std::optional<std::int64_t> parse_integer(const std::string& text, int base, std::size_t skip,
                                          bool negative) {
  errno = 0;
  char* end = nullptr;
  const std::string digits = text.substr(skip);
  if (digits.empty()) return std::nullopt;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), &end, base);
  if (errno == ERANGE || end == nullptr || *end != '\0') return std::nullopt;
  constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > max + 1) return std::nullopt;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// The core schema's number forms, scanned by hand: std::regex recurses once per character and
// overflows the stack on a scalar of some ten thousand digits.
bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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

LooseValue resolve_plain_scalar(const std::string& text) {
  LooseValue value;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return value;
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" ||
      text == "False" || text == "FALSE") {
    value.kind = LooseValue::Kind::boolean;
    value.boolean = text[0] == 't' || text[0] == 'T';
    return value;
  }
  std::optional<std::int64_t> integer;
  if (is_decimal_integer(text)) {
    const bool negative = text[0] == '-';
    integer = parse_integer(text, 10, (text[0] == '-' || text[0] == '+') ? 1 : 0, negative);
  } else if (is_prefixed_digits(text, "0o", is_octal_digit)) {
    integer = parse_integer(text, 8, 2, false);
  } else if (is_prefixed_digits(text, "0x", is_hex_digit)) {
    integer = parse_integer(text, 16, 2, false);
  }
  if (integer) {
    value.kind = LooseValue::Kind::integer;
    value.integer = *integer;
    return value;
  }
  if (is_decimal_float(text)) {
    value.kind = LooseValue::Kind::number;
    value.number = std::strtod(text.c_str(), nullptr);
    return value;
  }
  const std::string_view unsigned_text = std::string_view(text).substr(sign_length(text));
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    value.kind = LooseValue::Kind::number;
    value.number = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity();
    return value;
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    value.kind = LooseValue::Kind::number;
    value.number = std::numeric_limits<double>::quiet_NaN();
    return value;
  }
  value.kind = LooseValue::Kind::text;
  value.text = text;
  return value;
}

LooseValue to_loose(const YAML::Node& node) {
  LooseValue value;
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return value;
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
      for (const auto& item : node) {
        // Only scalar keys name anything a note's reader looks up.
        if (!item.first.IsScalar() && !item.first.IsNull()) continue;
        const std::string key = item.first.IsNull() ? std::string() : item.first.Scalar();
        LooseValue child = to_loose(item.second);
        bool replaced = false;
        for (auto& entry : value.mapping.entries) {
          if (entry.key == key) {
            entry.value = std::move(child);
            replaced = true;
            break;
          }
        }
        if (!replaced) value.mapping.entries.push_back(LooseEntry{key, std::move(child)});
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
  YAML::Node root;
  try {
    root = YAML::Load(std::string(*text));
  } catch (const YAML::Exception& e) {
    return common::err("frontmatter YAML parse error: " + std::string(e.what()));
  }
  LooseValue value;
  try {
    value = to_loose(root);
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

}  // namespace cfp::adapters::crystal_adapter

// ---- Recall's crystal layer ----

namespace cfp::adapters {
namespace {

namespace ci = crystal_index;
using crystal_adapter::LooseMap;
using crystal_adapter::LooseValue;

// The standard wording of a poisoned lock, after the layer's own prefix.
constexpr std::string_view poisoned_message = "CrystalIndexState mutex poisoned: poisoned lock: another task failed inside";

constexpr float title_weight = 0.6f;
constexpr float stem_weight = 0.3f;
constexpr float domain_weight = 0.15f;
constexpr float neighbour_factor = 0.5f;
constexpr std::size_t max_seeds = 10;

std::string lower_full(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string trim_path_end(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

bool same_vault(std::string_view a, std::string_view b) {
  return std::filesystem::path(trim_path_end(a)) == std::filesystem::path(trim_path_end(b));
}

std::optional<std::string> text_of(const LooseMap& map, std::string_view key) {
  const LooseValue* value = map.find(key);
  if (value == nullptr || value->kind != LooseValue::Kind::text) return std::nullopt;
  return value->text;
}

std::optional<std::vector<std::string>> text_items_of(const LooseMap& map, std::string_view key) {
  const LooseValue* value = map.find(key);
  if (value == nullptr || value->kind != LooseValue::Kind::list) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : value->list) {
    if (item.kind == LooseValue::Kind::text) items.push_back(item.text);
  }
  return items;
}

bool contains(const std::optional<std::vector<std::string>>& list, const std::string& value) {
  return list && std::find(list->begin(), list->end(), value) != list->end();
}

bool active(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

std::pair<int, float> fts_coverage_and_dim(const ci::CrystalIndexEntry& entry,
                                           const std::vector<std::string>& terms) {
  const std::string title = lower_full(entry.title);
  const std::string stem = lower_full(std::filesystem::path(entry.file_path).stem().string());
  std::vector<std::string> domains;
  for (const auto& domain : entry.domain) domains.push_back(lower_full(domain));
  int covered = 0;
  float best = 0.0f;
  for (const auto& term : terms) {
    const std::string needle = lower_full(term);
    float weight = 0.0f;
    if (title.find(needle) != std::string::npos) {
      weight = title_weight;
    } else if (stem.find(needle) != std::string::npos) {
      weight = stem_weight;
    } else if (std::any_of(domains.begin(), domains.end(),
                           [&](const std::string& d) { return d.find(needle) != std::string::npos; })) {
      weight = domain_weight;
    }
    if (weight > 0.0f) {
      ++covered;
      best = std::max(best, weight);
    }
  }
  if (covered == 0) return {1, domain_weight};
  return {covered, best};
}

struct Scored {
  ci::CrystalIndexEntry entry;
  float score = 0.0f;
};

// Builds hits after the index lock is released; a note that cannot be read gives no hit.
std::vector<fusion::CrystalHit> hits_of(const std::vector<Scored>& scored) {
  std::vector<fusion::CrystalHit> hits;
  for (const auto& item : scored) {
    auto front_matter = crystal_adapter::read_frontmatter_loose(item.entry.file_path);
    if (!front_matter.ok()) continue;
    auto [meta, flags] = build_crystal_meta_from_index_entry(item.entry, front_matter.value());
    hits.push_back({item.entry.file_path, std::move(meta), item.entry.title, item.score, flags});
  }
  return hits;
}

common::Result<std::optional<std::vector<std::string>>, std::string> filter_list(
    const common::json::Value& object, std::string_view key) {
  const common::json::Value* value = common::json::find_last(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::vector<std::string>>{};
  auto read = common::json::read_string_list(*value);
  if (!read.ok()) return common::err(std::string(key) + ": " + read.error());
  return std::optional<std::vector<std::string>>(std::move(read).value());
}

}  // namespace

common::Result<std::optional<CrystalFilters>, std::string> CrystalFilters::from_query_context(
    const std::optional<common::json::Value>& query_context) {
  if (!query_context || !query_context->is_object()) return std::optional<CrystalFilters>{};
  const common::json::Value* value = common::json::find_last(*query_context, "crystal_filters");
  if (value == nullptr) return std::optional<CrystalFilters>{};
  const std::string prefix = "invalid query_context.crystal_filters: ";
  if (!value->is_object()) return common::err(prefix + common::json::invalid_type(*value, "a map"));
  CrystalFilters filters;
  const std::pair<const char*, std::optional<std::vector<std::string>>*> lists[] = {
      {"status", &filters.status}, {"domain", &filters.domain}, {"crystal_type", &filters.crystal_type}};
  for (const auto& [key, slot] : lists) {
    auto read = filter_list(*value, key);
    if (!read.ok()) return common::err(prefix + read.error());
    *slot = std::move(read).value();
  }
  const std::pair<const char*, std::optional<float>*> bounds[] = {
      {"confidence_min", &filters.confidence_min}, {"confidence_max", &filters.confidence_max}};
  for (const auto& [key, slot] : bounds) {
    const common::json::Value* bound = common::json::find_last(*value, key);
    if (bound == nullptr || bound->is_null()) continue;
    auto read = common::json::read_f64(*bound);
    if (!read.ok()) return common::err(prefix + key + ": " + read.error());
    *slot = static_cast<float>(read.value());
  }
  const std::pair<const char*, std::optional<std::string>*> times[] = {
      {"created_after", &filters.created_after}, {"created_before", &filters.created_before}};
  for (const auto& [key, slot] : times) {
    const common::json::Value* time = common::json::find_last(*value, key);
    if (time == nullptr || time->is_null()) continue;
    auto read = common::json::read_string(*time);
    if (!read.ok()) return common::err(prefix + key + ": " + read.error());
    *slot = std::move(read).value();
  }
  for (const auto& [key, slot] : lists) {
    if (!*slot) continue;
    for (const auto& item : **slot) {
      if (is_blank(item)) {
        return common::err("crystal_filters." + std::string(key) + " contains an empty canonical value");
      }
    }
  }
  for (const auto& [key, slot] : bounds) {
    if (*slot && !(std::isfinite(**slot) && **slot >= 0.0f && **slot <= 1.0f)) {
      return common::err("crystal_filters." + std::string(key) + " must be within 0.0..=1.0");
    }
  }
  if (filters.confidence_min && filters.confidence_max &&
      *filters.confidence_min > *filters.confidence_max) {
    return common::err(std::string("crystal_filters.confidence_min must not exceed confidence_max"));
  }
  return std::optional<CrystalFilters>(std::move(filters));
}

bool CrystalFilters::matches_entry(const ci::CrystalIndexEntry& entry) const {
  if (active(status) && !contains(status, entry.status)) return false;
  if (active(crystal_type) && !contains(crystal_type, entry.crystal_type)) return false;
  if (active(domain) && std::none_of(entry.domain.begin(), entry.domain.end(),
                                     [&](const std::string& d) { return contains(domain, d); })) {
    return false;
  }
  if (confidence_min && entry.confidence < *confidence_min) return false;
  if (confidence_max && entry.confidence > *confidence_max) return false;
  if (created_after && entry.created_at < *created_after) return false;
  if (created_before && entry.created_at > *created_before) return false;
  return true;
}

std::optional<float> CrystalFilters::structural_score(const ci::CrystalIndexEntry& entry) const {
  int active_count = 0;
  int matched = 0;
  if (active(status)) {
    ++active_count;
    if (contains(status, entry.status)) ++matched;
  }
  if (active(domain)) {
    ++active_count;
    if (std::any_of(entry.domain.begin(), entry.domain.end(),
                    [&](const std::string& d) { return contains(domain, d); })) {
      ++matched;
    }
  }
  if (active(crystal_type)) {
    ++active_count;
    if (contains(crystal_type, entry.crystal_type)) ++matched;
  }
  if (active_count == 0) return std::nullopt;
  return static_cast<float>(matched) / static_cast<float>(active_count);
}

std::pair<schema::CrystalMeta, fusion::CrystalFlags> build_crystal_meta_from_index_entry(
    const ci::CrystalIndexEntry& entry, const LooseMap& front_matter) {
  schema::CrystalMeta meta;
  fusion::CrystalFlags flags;
  if (auto id = text_of(front_matter, "quor_id")) {
    meta.quor_id = *id;
  } else {
    meta.quor_id = "synth-" + common::sha256::hex_of(entry.file_path).substr(0, 10);
    flags.quor_id_synthetic = true;
  }
  auto type = text_of(front_matter, "type");
  meta.type = type.value_or("crystal");
  flags.type_default = !type;
  auto status = text_of(front_matter, "status");
  meta.status = status.value_or("active");
  flags.status_default = !status;
  const LooseValue* confidence = front_matter.find("confidence");
  if (confidence != nullptr && confidence->kind == LooseValue::Kind::number) {
    meta.confidence = static_cast<float>(confidence->number);
  } else if (confidence != nullptr && confidence->kind == LooseValue::Kind::integer) {
    meta.confidence = static_cast<float>(confidence->integer);
  } else {
    meta.confidence = 0.5f;
    flags.confidence_default = true;
  }
  auto domain = text_items_of(front_matter, "domain");
  meta.domain = domain.value_or(std::vector<std::string>{});
  flags.domain_default = !domain;
  meta.title = text_of(front_matter, "title");
  meta.ai_summary = text_of(front_matter, "ai_summary");
  meta.tags = text_items_of(front_matter, "tags").value_or(std::vector<std::string>{});
  if (!is_blank(entry.created_at)) {
    meta.created_at = entry.created_at;
  } else if (auto created = text_of(front_matter, "created_at"); created && !is_blank(*created)) {
    meta.created_at = *created;
  } else if (auto crystallized = text_of(front_matter, "crystallized_at");
             crystallized && !is_blank(*crystallized)) {
    meta.created_at = *crystallized;
  }
  auto lineage = text_of(front_matter, "lineage_source");
  meta.lineage_source = lineage.value_or("Human_Direct_Input");
  flags.lineage_source_default = !lineage;
  return {std::move(meta), flags};
}

std::vector<std::string> tokenize_query(std::string_view query) {
  std::vector<std::string> all;
  for (auto& token : search::tokenize_cjk_latin(query)) {
    if (std::find(all.begin(), all.end(), token.text) == all.end()) all.push_back(token.text);
  }
  auto is_single_cjk = [](const std::string& token) {
    int32_t i = 0;
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(token.data());
    U8_NEXT(bytes, i, static_cast<int32_t>(token.size()), c);
    if (static_cast<std::size_t>(i) != token.size()) return false;
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x3000 && c <= 0x303F) ||
           (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF);
  };
  std::vector<std::string> kept;
  for (const auto& token : all) {
    if (!is_single_cjk(token)) kept.push_back(token);
  }
  return kept.empty() ? all : kept;
}

common::Result<std::vector<fusion::CrystalHit>, std::string> CrystalAdapter::query(
    const std::string& query, const std::optional<common::json::Value>& query_context,
    const profile::Filters& filters, std::size_t limit,
    const std::optional<std::vector<std::string>>& scope) {
  if ((scope && scope->empty()) || limit == 0) return std::vector<fusion::CrystalHit>{};
  auto crystal_filters = CrystalFilters::from_query_context(query_context);
  if (!crystal_filters.ok()) return common::err(std::move(crystal_filters).error());

  std::vector<Scored> scored;
  if (const auto& structured = crystal_filters.value()) {
    const bool any_active =
        active(structured->status) || active(structured->domain) || active(structured->crystal_type);
    if (!any_active) return std::vector<fusion::CrystalHit>{};
    {
      auto guard = state_->lock_unless_poisoned();
      if (!guard.ok()) return common::err(std::string(poisoned_message));
      ci::CrystalIndexStore* store = state_->store_locked(guard.value());
      if (store == nullptr || !same_vault(store->vault_root(), vault_path_)) {
        return std::vector<fusion::CrystalHit>{};
      }
      std::vector<ci::CrystalIndexEntry> entries;
      if (!scope) {
        ci::CrystalQuery q;
        q.status = structured->status;
        q.crystal_type = structured->crystal_type;
        q.domain = structured->domain;
        q.confidence_min = structured->confidence_min;
        q.confidence_max = structured->confidence_max;
        q.created_after = structured->created_after;
        q.created_before = structured->created_before;
        q.sort = "created_desc";
        q.limit = static_cast<std::uint32_t>(std::min<std::size_t>(limit, 5000));
        q.offset = 0;
        auto found = store->query_by_filters(q);
        if (!found.ok()) return common::err(std::move(found).error());
        entries = std::move(found).value();
      } else {
        for (const auto& path : *scope) {
          auto found = store->get(path);
          if (found.ok() && found.value() && structured->matches_entry(*found.value())) {
            entries.push_back(*found.value());
          }
        }
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
          if (a.created_at != b.created_at) return a.created_at > b.created_at;
          return a.file_path < b.file_path;
        });
      }
      for (auto& entry : entries) {
        const float score = structured->structural_score(entry).value_or(0.0f);
        scored.push_back({std::move(entry), score});
      }
    }
    auto hits = hits_of(scored);
    std::erase_if(hits, [&](const auto& hit) { return !passes_file_ext(hit.path, filters.file_ext); });
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
  }

  const std::vector<std::string> terms = tokenize_query(query);
  if (terms.empty()) return std::vector<fusion::CrystalHit>{};
  const int threshold = terms.size() == 1 ? 1 : 2;
  std::vector<Scored> expansion;
  {
    auto guard = state_->lock_unless_poisoned();
    if (!guard.ok()) return common::err(std::string(poisoned_message));
    ci::CrystalIndexStore* store = state_->store_locked(guard.value());
    if (store == nullptr || !same_vault(store->vault_root(), vault_path_)) {
      return std::vector<fusion::CrystalHit>{};
    }
    std::vector<ci::CrystalIndexEntry> collected;
    std::set<std::string> collected_paths;
    if (!scope) {
      for (const auto& term : terms) {
        auto found = store->query_by_terms({term}, limit);
        if (!found.ok()) return common::err(std::move(found).error());
        for (auto& entry : found.value()) {
          if (collected_paths.insert(entry.file_path).second) collected.push_back(std::move(entry));
        }
      }
    } else {
      std::set<std::string> asked;
      for (const auto& path : *scope) {
        if (!asked.insert(path).second) continue;
        auto found = store->get(path);
        if (!found.ok()) return common::err(std::move(found).error());
        if (found.value() && collected_paths.insert(found.value()->file_path).second) {
          collected.push_back(*found.value());
        }
      }
    }
    std::set<std::string> seen = scope ? collected_paths : std::set<std::string>{};
    for (auto& entry : collected) {
      auto [covered, weight] = fts_coverage_and_dim(entry, terms);
      if (covered < threshold) continue;
      if (!scope) seen.insert(entry.file_path);
      const float score = weight * static_cast<float>(covered) / static_cast<float>(terms.size());
      scored.push_back({std::move(entry), score});
    }
    std::vector<std::pair<std::string, float>> seeds;
    for (const auto& item : scored) seeds.emplace_back(item.entry.file_path, item.score);
    std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return a.first < b.first;
    });
    if (seeds.size() > max_seeds) seeds.resize(max_seeds);
    std::size_t added = 0;
    for (const auto& [seed_path, seed_score] : seeds) {
      if (added >= limit) break;
      auto adjacency = store->query_adjacency(seed_path);
      if (!adjacency.ok()) return common::err(std::move(adjacency).error());
      std::vector<const ci::AdjacencyNeighbor*> neighbours;
      for (const auto& n : adjacency.value().forward) neighbours.push_back(&n);
      for (const auto& n : adjacency.value().reverse) neighbours.push_back(&n);
      for (const auto* neighbour : neighbours) {
        if (added >= limit) break;
        if (!neighbour->file_path) continue;
        const std::string& path = *neighbour->file_path;
        if (scope && std::find(scope->begin(), scope->end(), path) == scope->end()) continue;
        if (!seen.insert(path).second) continue;
        auto found = store->get(path);
        if (!found.ok()) {
          if (scope) return common::err(std::move(found).error());
          continue;
        }
        if (!found.value()) continue;
        expansion.push_back({*found.value(), seed_score * neighbour_factor});
        ++added;
      }
    }
  }
  scored.insert(scored.end(), std::make_move_iterator(expansion.begin()),
                std::make_move_iterator(expansion.end()));
  auto hits = hits_of(scored);
  std::erase_if(hits, [&](const auto& hit) { return !passes_file_ext(hit.path, filters.file_ext); });
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.path < b.path;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

std::unordered_map<std::string, schema::CrystalMeta> CrystalAdapter::enrich_meta(
    const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, ci::CrystalIndexEntry>> found_entries;
  {
    auto guard = state_->lock_unless_poisoned();
    if (!guard.ok()) return {};
    ci::CrystalIndexStore* store = state_->store_locked(guard.value());
    if (store == nullptr || !same_vault(store->vault_root(), vault_path_)) return {};
    for (const auto& path : paths) {
      auto found = store->get(path);
      if (found.ok() && found.value()) found_entries.emplace_back(path, *found.value());
    }
  }
  std::unordered_map<std::string, schema::CrystalMeta> metas;
  for (const auto& [path, entry] : found_entries) {
    auto front_matter = crystal_adapter::read_frontmatter_loose(entry.file_path);
    const LooseMap empty;
    auto built = build_crystal_meta_from_index_entry(entry, front_matter.ok() ? front_matter.value() : empty);
    metas.insert_or_assign(path, std::move(built.first));
  }
  return metas;
}

}  // namespace cfp::adapters
