// Helpers shared by the sources of the embedding store; nothing outside core/embeddings
// includes this.
#pragma once

#include "common/utf8.hpp"

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace embedding_local::internal {

// The `meta` keys of the vector stamp: the store's random id and the count of vector row writes
// that triggers keep (see `ensure_vector_stamp` in embedding_local.cpp).
inline constexpr std::string_view stamp_store_key = "vector_store_id";
inline constexpr std::string_view stamp_generation_key = "vector_generation";

// A LIKE pattern matching every text that starts with `prefix`, for "LIKE ?n ESCAPE '\'": the
// prefix's '%', '_' and '\' are escaped so they match only themselves.
std::string like_prefix_pattern(std::string_view prefix);

using common::utf8::is_valid_utf8;
using common::utf8::lossy_utf8;

// ROLLBACK whose own failure is ignored: the caller reports the step that failed.
void rollback_quietly(common::sqlite::Database& db);

// `path` without its trailing "/" characters ("/" alone becomes empty).
std::string_view trim_trailing_slashes(std::string_view path);

// Decodes `count` little-endian floats into `out`. Inline: the matrix calls it per element.
inline void decode_floats(const std::uint8_t* bytes, std::size_t count, float* out) {
  if (count == 0) return;  // an empty blob may come with null pointers, which memcpy refuses
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, bytes, count * sizeof(float));
  } else {
    for (std::size_t elem_idx = 0; elem_idx < count; ++elem_idx) {
      const std::uint8_t* at = bytes + elem_idx * 4;
      std::uint32_t bits = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
      out[elem_idx] = std::bit_cast<float>(bits);
    }
  }
}

// Sorts `order` (indices into `scores`) by descending score, stably; a NaN compares equal to
// every score, so its place depends on this algorithm: every search sorts with this one.
void stable_sort_by_score(std::vector<std::uint32_t>& order, const std::vector<float>& scores);

// The columns the search reads, 0 to 8, then column 9: a bit per column that cannot be read as
// its type. Followed by " FROM ...".
extern const std::string_view hit_select_sql;
// Why the row the statement stands on (selected with `hit_select_sql`) cannot be read, or none.
std::optional<std::string> row_decode_problem(const common::sqlite::Statement& stmt);

}  // namespace embedding_local::internal
