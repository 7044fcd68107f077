#include "embeddings/embedding_cosine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using embedding_local::cosine_score;

struct Case {
  const char* name;
  std::vector<float> query;
  std::vector<float> vector;
  float expected;
};

const float inf = std::numeric_limits<float>::infinity();

TEST(CosineScore, Rules) {
  const Case cases[] = {
      {"identical", {1, 2, 3}, {1, 2, 3}, 1.0f},
      {"opposite", {1, 0}, {-1, 0}, -1.0f},
      {"orthogonal", {1, 0}, {0, 1}, 0.0f},
      {"scale does not matter", {1, 1}, {5, 5}, 1.0f},
      {"lengths differ", {1, 2}, {1, 2, 3}, 0.0f},
      {"empty query", {}, {}, 0.0f},
      {"zero query norm", {0, 0}, {1, 1}, 0.0f},
      {"zero vector norm", {1, 1}, {0, 0}, 0.0f},
      // A NaN element makes q·q not a number, which fails "q·q > 0".
      {"NaN norm", {std::nanf(""), 1}, {1, 1}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(cosine_score(c.query, c.vector), c.expected);
  }
}

// The three sums run in index order in 32-bit floats: 1e8 + 1 is 1e8 in a float, so the dot of
// (1, 1, 1) with (1e8, 1, -1e8) is exactly 0; any reordering or wider accumulator gives 1.
TEST(CosineScore, SumsRunInIndexOrderInFloats) {
  const std::vector<float> query = {1, 1, 1};
  const std::vector<float> vector = {1e8f, 1, -1e8f};
  EXPECT_EQ(cosine_score(query, vector), 0.0f);
  const std::vector<float> reordered = {1e8f, -1e8f, 1};
  EXPECT_GT(cosine_score(query, reordered), 0.0f);
}

TEST(CosineScore, InfiniteElementsGiveNaNNotACrash) {
  // q·q and v·v are infinite (> 0), so the formula runs and gives inf / inf.
  const std::vector<float> huge = {inf, 1};
  EXPECT_TRUE(std::isnan(cosine_score(huge, huge)));
}

// The block kernel must give, bit for bit, what the one-row function gives for every row: it is
// checked against that reference over random rows, with partial blocks and awkward values.
TEST(CosineScoresBlock, MatchesTheOneRowScoreBitForBit) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (std::size_t dim : {1u, 3u, 17u, 1024u}) {
    std::vector<float> query(dim);
    for (float& x : query) x = normal(rng);
    for (std::size_t count = 1; count <= embedding_local::score_block_rows; ++count) {
      SCOPED_TRACE(testing::Message() << "dim " << dim << ", rows " << count);
      std::vector<std::vector<float>> rows(count, std::vector<float>(dim));
      for (auto& row : rows) {
        for (float& x : row) x = normal(rng) * 1e3f;
      }
      std::fill(rows[0].begin(), rows[0].end(), 0.0f);  // a zero norm among them
      std::vector<const float*> pointers;
      for (const auto& row : rows) pointers.push_back(row.data());
      std::vector<float> out(count, -7.0f);
      embedding_local::cosine_scores_block(query, embedding_local::self_dot(query), pointers.data(), count,
                                           out.data());
      for (std::size_t row_idx = 0; row_idx < count; ++row_idx) {
        const float expected = cosine_score(query, rows[row_idx]);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[row_idx]), std::bit_cast<std::uint32_t>(expected))
            << "row " << row_idx;
      }
    }
  }
}

}  // namespace
