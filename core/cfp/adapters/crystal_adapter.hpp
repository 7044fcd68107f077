// Lenient reading of a note's YAML front matter, shared by the crystal index and recall's crystal
// layer.
//
// "Lenient" means a note is never rejected for its shape: a note without front matter, with an
// unclosed or empty one, reads as an empty map; only an unreadable file, YAML that does not
// parse, or a front matter that is not a mapping is an error, and callers decide what an error
// means (the crystal index takes the note as not a crystal). Values keep the YAML 1.2 core-schema
// kinds of plain scalars, so an unquoted date stays text and a quoted numeral stays text.
#pragma once

#include "cfp/fusion.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <memory>
#include <optional>
#include <unordered_map>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cfp::adapters::crystal_adapter {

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
  std::string text;            // Kind::text
  std::int64_t integer = 0;    // Kind::integer
  double number = 0.0;         // Kind::number (may be infinite or NaN)
  bool boolean = false;        // Kind::boolean
  std::vector<LooseValue> list;  // Kind::list
  LooseMap mapping;            // Kind::mapping
};

struct LooseEntry {
  std::string key;
  LooseValue value;
};

// Reads the whole file as UTF-8 text and answers its front-matter map. Errors: "Read error: {}"
// (missing file, no permission, bytes that are not UTF-8), "frontmatter YAML parse error: {}"
// with the parser's message, "frontmatter must be a YAML mapping (got non-Hash Pod variant)".
[[nodiscard]] common::Result<LooseMap, std::string> read_frontmatter_loose(
    const std::filesystem::path& path);

// The same on a note's text (the file reading left out).
[[nodiscard]] common::Result<LooseMap, std::string> parse_frontmatter_loose(std::string_view note);

}  // namespace cfp::adapters::crystal_adapter

// ---- Recall's crystal layer ----
//
// Crystal notes found through the crystal index: a term search over titles, file stems and
// domains with one step of link expansion, or, when the request carries crystal filters, a
// structured search by status, domain and type. Index work runs under the index lock; the note
// files are read only after it is released, so a slow disk does not stall index writers.

namespace crystal_index {
class CrystalIndexState;
struct CrystalIndexEntry;
}  // namespace crystal_index

namespace cfp::adapters {

struct CrystalFilters {
  std::optional<std::vector<std::string>> status;
  std::optional<std::vector<std::string>> domain;
  std::optional<std::vector<std::string>> crystal_type;
  std::optional<float> confidence_min;
  std::optional<float> confidence_max;
  std::optional<std::string> created_after;
  std::optional<std::string> created_before;

  // None when the context has no `crystal_filters`. Errors: "invalid
  // query_context.crystal_filters: {}" and the three value checks' texts.
  [[nodiscard]] static common::Result<std::optional<CrystalFilters>, std::string>
  from_query_context(const std::optional<common::json::Value>& query_context);
  bool matches_entry(const crystal_index::CrystalIndexEntry& entry) const;
  // None while no categorical filter is active.
  std::optional<float> structural_score(const crystal_index::CrystalIndexEntry& entry) const;
};

// The metadata of one crystal from its index entry and front matter, with the six default flags.
std::pair<schema::CrystalMeta, fusion::CrystalFlags> build_crystal_meta_from_index_entry(
    const crystal_index::CrystalIndexEntry& entry, const crystal_adapter::LooseMap& front_matter);

// The query's terms: distinct tokens, single CJK characters left out unless nothing else remains.
std::vector<std::string> tokenize_query(std::string_view query);

class CrystalAdapter {
 public:
  CrystalAdapter(std::string vault_path, std::shared_ptr<crystal_index::CrystalIndexState> state)
      : vault_path_(std::move(vault_path)), state_(std::move(state)) {}

  // Best first; scope none is the unscoped form. Errors: the filter texts and the index's texts.
  [[nodiscard]] common::Result<std::vector<fusion::CrystalHit>, std::string> query(
      const std::string& query, const std::optional<common::json::Value>& query_context,
      const profile::Filters& filters, std::size_t limit,
      const std::optional<std::vector<std::string>>& scope);

  // Path to metadata for the paths the open index of this vault holds. Never fails.
  std::unordered_map<std::string, schema::CrystalMeta> enrich_meta(
      const std::vector<std::string>& paths);

 private:
  std::string vault_path_;
  std::shared_ptr<crystal_index::CrystalIndexState> state_;
};

}  // namespace cfp::adapters
