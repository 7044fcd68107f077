// The full-text recall layer: documents of the vault's full-text index that match the query,
// kept by the profile's extension list, each with a text locator at the first place the query
// (or failing that its longest word) occurs.
//
// The search runs as one blocking job holding the index lock through the locator file reads, so a
// rebuild cannot swap the engine under a half-read result.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfp/adapters/file_ext.hpp"
#include "cfp/fusion.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"

namespace search {
class SearchState;
}

namespace cfp::adapters {

// The text locator of the first match of the query in the file, or none.
std::optional<locator::Locator> compute_text_locator(const std::string& path, std::string_view query);

class Bm25Adapter {
 public:
  Bm25Adapter(std::shared_ptr<search::SearchState> state, common::Runtime& runtime)
      : state_(std::move(state)), runtime_(runtime) {}

  // Hits in the index's order. Errors: "Search index not built (call search_build_index first)",
  // the index's own texts, "spawn_blocking join error: {}".
  [[nodiscard]] common::Result<std::vector<fusion::Bm25Hit>, std::string> query_inner(
      const std::string& query, const profile::Filters& filters, std::size_t limit,
      const std::optional<std::vector<std::string>>& scope);

  using Outcome = common::Result<std::vector<fusion::Bm25Hit>, std::string>;
  // Starts the query as a blocking job, so a caller can run other work until it waits.
  common::JobHandle<Outcome> start(const std::string& query, const profile::Filters& filters, std::size_t limit,
                                   const std::optional<std::vector<std::string>>& scope);

 private:
  std::shared_ptr<search::SearchState> state_;
  common::Runtime& runtime_;
};

}  // namespace cfp::adapters
