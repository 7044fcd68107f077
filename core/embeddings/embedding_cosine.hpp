// The cosine score of the embedding store, in 32-bit floats with each sum added in index order.
//
// The score is part of what recall and the UI compare across runs and machines, so it must not
// depend on how the compiler schedules the arithmetic: this unit is built without fast-math and
// with floating-point contraction off (no fused multiply-add), and the block form keeps every
// row's sums sequential: it interleaves rows, never the terms of one row.
//
// Rule: lengths that differ, or an empty vector, score 0. Otherwise q·v, q·q and v·v are summed
// element by element from index 0; when q·q > 0 and v·v > 0 the score is
// (q·v) / (√(q·q) · √(v·v)), else 0 (a zero norm, or a norm that is not a number).
#pragma once

#include <cstddef>
#include <span>

namespace embedding_local {

// Rows scored together by `cosine_scores_block`.
inline constexpr std::size_t score_block_rows = 8;

float cosine_score(std::span<const float> query, std::span<const float> vector);

// q·q, summed in index order; the value `cosine_score` computes for the query.
float self_dot(std::span<const float> vector);

// Scores `count` (at most `score_block_rows`) rows, each of exactly `query.size()` (non-zero)
// elements, against the query whose `self_dot` is `query_self_dot`; writes `out[0..count)`.
// Gives, bit for bit, what `cosine_score` gives for each row.
void cosine_scores_block(std::span<const float> query, float query_self_dot, const float* const* rows,
                         std::size_t count, float* out);

// The score from its three sums, as `cosine_score` finishes it.
float cosine_from_sums(float dot, float query_self_dot, float vector_self_dot);

// Rows laid out for `dot_products_interleaved`: `interleave_rows` rows make one block, and block
// element `elem_idx * interleave_rows + lane_idx` is element `elem_idx` of the block's row
// `lane_idx`. One load then brings the same element of every row of the block, so a vector
// register holds one running sum per row and no row's sum is ever split or reordered.
inline constexpr std::size_t interleave_rows = 8;

// For each of `block_count` blocks of `dim` elements per row (at `blocks`, one after another),
// writes the `interleave_rows` sums q·v, each added in index order in 32-bit floats, to
// `out[block_idx * interleave_rows + lane_idx]`: bit for bit the sums `cosine_score` forms.
void dot_products_interleaved(const float* query, std::size_t dim, const float* blocks, std::size_t block_count,
                              float* out);

// Likewise the `interleave_rows` sums v·v of each block's rows, each added in index order:
// bit for bit what `self_dot` gives for each row.
void self_dots_interleaved(std::size_t dim, const float* blocks, std::size_t block_count, float* out);

}  // namespace embedding_local
