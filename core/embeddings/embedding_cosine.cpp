// Built with -ffp-contract=off and -fno-fast-math (see CMakeLists.txt): a fused multiply-add or
// a reassociated sum would change the last bits of scores that callers sort and compare.
#include "embeddings/embedding_cosine.hpp"

#include <cmath>

namespace embedding_local {
namespace {

float finish(float dot, float query_self_dot, float vector_self_dot) {
  // A NaN norm fails both comparisons and scores 0, like a zero norm.
  if (query_self_dot > 0.0f && vector_self_dot > 0.0f) {
    return dot / (std::sqrt(query_self_dot) * std::sqrt(vector_self_dot));
  }
  return 0.0f;
}

}  // namespace

float self_dot(std::span<const float> vector) {
  float sum = 0.0f;
  for (float x : vector) sum += x * x;
  return sum;
}

float cosine_score(std::span<const float> query, std::span<const float> vector) {
  if (query.size() != vector.size() || query.empty()) return 0.0f;
  float dot = 0.0f;
  float qq = 0.0f;
  float vv = 0.0f;
  for (std::size_t elem_idx = 0; elem_idx < query.size(); ++elem_idx) {
    float q = query[elem_idx];
    float v = vector[elem_idx];
    dot += q * v;
    qq += q * q;
    vv += v * v;
  }
  return finish(dot, qq, vv);
}

void cosine_scores_block(std::span<const float> query, float query_self_dot,
                         const float* const* rows, std::size_t count, float* out) {
  // Unused lanes repeat row 0 so the inner loop has a fixed width the compiler can keep in
  // registers; their results are dropped. Each lane's sums still run from index 0 upwards.
  const float* lane[score_block_rows];
  for (std::size_t lane_idx = 0; lane_idx < score_block_rows; ++lane_idx) {
    lane[lane_idx] = rows[lane_idx < count ? lane_idx : 0];
  }
  float dot[score_block_rows] = {};
  float vv[score_block_rows] = {};
  const std::size_t dim = query.size();
  for (std::size_t elem_idx = 0; elem_idx < dim; ++elem_idx) {
    const float q = query[elem_idx];
    for (std::size_t lane_idx = 0; lane_idx < score_block_rows; ++lane_idx) {
      const float v = lane[lane_idx][elem_idx];
      dot[lane_idx] += q * v;
      vv[lane_idx] += v * v;
    }
  }
  for (std::size_t row_idx = 0; row_idx < count; ++row_idx) {
    out[row_idx] = finish(dot[row_idx], query_self_dot, vv[row_idx]);
  }
}

}  // namespace embedding_local
