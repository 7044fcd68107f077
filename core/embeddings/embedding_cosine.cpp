// Built with -ffp-contract=off and -fno-fast-math (see CMakeLists.txt): a fused multiply-add or
// a reassociated sum would change the last bits of scores that callers sort and compare.
#include "embeddings/embedding_cosine.hpp"

#include <cmath>
#include <cstring>

namespace embedding_local {
namespace {

float finish(float dot, float query_self_dot, float vector_self_dot) {
  // A NaN norm fails both comparisons and scores 0, like a zero norm.
  if (query_self_dot > 0.0f && vector_self_dot > 0.0f) {
    return dot / (std::sqrt(query_self_dot) * std::sqrt(vector_self_dot));
  }
  return 0.0f;
}

// Eight 32-bit lanes: one lane per row of a block. GCC lowers the type to whatever the target
// has (two SSE registers on plain x86-64, one AVX register in the clone below); the arithmetic
// is per lane either way, one IEEE multiply and one IEEE add, never fused (-ffp-contract=off).
typedef float Lanes __attribute__((vector_size(interleave_rows * sizeof(float))));

// Lanes are moved with memcpy, never passed by value: a function taking or giving an AVX-sized
// vector would have another calling convention in the two builds of the kernel.
#define QV_LOAD_LANES(lanes, at) std::memcpy(&(lanes), (at), sizeof(Lanes))

// Four blocks at once: four independent chains of adds keep the adder busy while each chain
// waits on its previous add. Each chain is still one row's sum per lane, in index order.
constexpr std::size_t blocks_per_pass = 4;

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void dot_products_kernel(const float* query, std::size_t dim, const float* blocks,
                         std::size_t block_count, float* out) {
  const std::size_t block_floats = dim * interleave_rows;
  std::size_t block_idx = 0;
  for (; block_idx + blocks_per_pass <= block_count; block_idx += blocks_per_pass) {
    const float* b0 = blocks + block_idx * block_floats;
    const float* b1 = b0 + block_floats;
    const float* b2 = b1 + block_floats;
    const float* b3 = b2 + block_floats;
    Lanes sum0 = {}, sum1 = {}, sum2 = {}, sum3 = {};
    Lanes v0, v1, v2, v3;
    for (std::size_t elem_idx = 0; elem_idx < dim; ++elem_idx) {
      const float q = query[elem_idx];
      const std::size_t at = elem_idx * interleave_rows;
      QV_LOAD_LANES(v0, b0 + at);
      QV_LOAD_LANES(v1, b1 + at);
      QV_LOAD_LANES(v2, b2 + at);
      QV_LOAD_LANES(v3, b3 + at);
      sum0 = sum0 + q * v0;
      sum1 = sum1 + q * v1;
      sum2 = sum2 + q * v2;
      sum3 = sum3 + q * v3;
    }
    float* o = out + block_idx * interleave_rows;
    std::memcpy(o, &sum0, sizeof(Lanes));
    std::memcpy(o + interleave_rows, &sum1, sizeof(Lanes));
    std::memcpy(o + 2 * interleave_rows, &sum2, sizeof(Lanes));
    std::memcpy(o + 3 * interleave_rows, &sum3, sizeof(Lanes));
  }
  for (; block_idx < block_count; ++block_idx) {
    const float* b = blocks + block_idx * block_floats;
    Lanes sum = {};
    Lanes v;
    for (std::size_t elem_idx = 0; elem_idx < dim; ++elem_idx) {
      QV_LOAD_LANES(v, b + elem_idx * interleave_rows);
      sum = sum + query[elem_idx] * v;
    }
    std::memcpy(out + block_idx * interleave_rows, &sum, sizeof(Lanes));
  }
}

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void self_dots_kernel(std::size_t dim, const float* blocks, std::size_t block_count, float* out) {
  for (std::size_t block_idx = 0; block_idx < block_count; ++block_idx) {
    const float* b = blocks + block_idx * dim * interleave_rows;
    Lanes sum = {};
    Lanes v;
    for (std::size_t elem_idx = 0; elem_idx < dim; ++elem_idx) {
      QV_LOAD_LANES(v, b + elem_idx * interleave_rows);
      sum = sum + v * v;
    }
    std::memcpy(out + block_idx * interleave_rows, &sum, sizeof(Lanes));
  }
}

#undef QV_LOAD_LANES

}  // namespace

float cosine_from_sums(float dot, float query_self_dot, float vector_self_dot) {
  return finish(dot, query_self_dot, vector_self_dot);
}

void dot_products_interleaved(const float* query, std::size_t dim, const float* blocks, std::size_t block_count,
                              float* out) {
  dot_products_kernel(query, dim, blocks, block_count, out);
}

void self_dots_interleaved(std::size_t dim, const float* blocks, std::size_t block_count, float* out) {
  self_dots_kernel(dim, blocks, block_count, out);
}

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

void cosine_scores_block(std::span<const float> query, float query_self_dot, const float* const* rows,
                         std::size_t count, float* out) {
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
