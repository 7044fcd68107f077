// Recall's crystal layer.
//
// Crystal notes found through the crystal index: a term search over titles, file stems and
// domains with one step of link expansion, or, when the request carries crystal filters, a
// structured search by status, domain and type. Index work runs under the index lock; the note
// files are read only after it is released, so a slow disk does not stall index writers.
#pragma once

#include "cfp/fusion.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "indexes/front_matter.hpp"

#include <memory>
#include <optional>
#include <unordered_map>

#include <string>
#include <string_view>
#include <vector>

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
  [[nodiscard]] static common::Result<std::optional<CrystalFilters>, std::string> from_query_context(
      const std::optional<common::json::Value>& query_context);
  bool matches_entry(const crystal_index::CrystalIndexEntry& entry) const;
  // None while no categorical filter is active.
  std::optional<float> structural_score(const crystal_index::CrystalIndexEntry& entry) const;
};

// The metadata of one crystal from its index entry and front matter, with the six default flags.
std::pair<schema::CrystalMeta, fusion::CrystalFlags> build_crystal_meta_from_index_entry(
    const crystal_index::CrystalIndexEntry& entry, const front_matter::LooseMap& front_matter);

// The query's terms: distinct tokens, single CJK characters left out unless nothing else remains.
std::vector<std::string> tokenize_query(std::string_view query);

class CrystalAdapter {
 public:
  CrystalAdapter(std::string vault_path, std::shared_ptr<crystal_index::CrystalIndexState> state)
      : vault_path_(std::move(vault_path)), state_(std::move(state)) {}

  // Best first; scope none is the unscoped form. Errors: the filter texts and the index's texts.
  [[nodiscard]] common::Result<std::vector<fusion::CrystalHit>, std::string> query(
      const std::string& query, const std::optional<common::json::Value>& query_context,
      const profile::Filters& filters, std::size_t limit, const std::optional<std::vector<std::string>>& scope);

  // Path to metadata for the paths the open index of this vault holds. Never fails.
  std::unordered_map<std::string, schema::CrystalMeta> enrich_meta(const std::vector<std::string>& paths);

 private:
  std::string vault_path_;
  std::shared_ptr<crystal_index::CrystalIndexState> state_;
};

}  // namespace cfp::adapters
