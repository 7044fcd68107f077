// Score fusion and hit assembly for one profile: the three layers' scores are put on one scale,
// weighted, given a bonus when several layers agree, and the surviving paths become protocol hits.
//
// All arithmetic is in 32-bit floats, in the fixed order the weights are listed, so one input
// always fuses to the same bits. Nothing here fails: an unreadable file drops its hit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cfp/profile.hpp"
#include "cfp/schema.hpp"

namespace cfp::fusion {

struct Bm25Hit {
  std::string path;
  std::string snippet;
  std::optional<locator::Locator> locator;
  float score = 0.0f;  // the engine's raw score, higher is better
};

struct VecHit {
  std::string path;
  std::string text;
  std::optional<locator::Locator> locator;
  float distance = 0.0f;  // 1 - cosine, lower is better
};

struct CrystalFlags {
  bool quor_id_synthetic = false;
  bool type_default = false;
  bool status_default = false;
  bool confidence_default = false;
  bool domain_default = false;
  bool lineage_source_default = false;
};

struct CrystalHit {
  std::string path;
  schema::CrystalMeta meta;
  std::string title;   // the index entry's title, empty when none
  float score = 0.0f;  // [0, 1]
  CrystalFlags flags;
};

struct FusedHit {
  std::string path;
  float score = 0.0f;  // [0, 1]
};

using ScoreMap = std::unordered_map<std::string, float>;

std::vector<float> min_max_normalize(const std::vector<float>& scores);

std::vector<FusedHit> weighted_fuse(const ScoreMap& bm25, const ScoreMap& crystal, const ScoreMap& vec,
                                    const profile::LayerWeights& weights);

// "image", "pdf", "audio", "video" or "text" by the text after the path's last ".".
std::string media_type_of(std::string_view path);

namespace trust {
schema::TrustEvidence from_bm25(const std::string& path, float score);
schema::TrustEvidence from_vec(const std::string& path, float score);
schema::TrustEvidence from_crystal(const CrystalHit& hit, float score);
schema::TrustEvidence merge_multi_layer(const std::vector<schema::TrustEvidence>& evidence, float confidence);
}  // namespace trust

struct LayerMaps {
  std::unordered_map<std::string, Bm25Hit> bm25_hits;
  std::unordered_map<std::string, CrystalHit> crystal_hits;
  std::unordered_map<std::string, VecHit> vec_hits;
  ScoreMap bm25_scores;
  ScoreMap crystal_scores;
  ScoreMap vec_scores;
};

// Hits in fused order; a hit whose revision marker cannot be computed is left out.
std::vector<schema::Hit> assemble_hits(const std::vector<FusedHit>& fused, const LayerMaps& maps,
                                       const std::unordered_map<std::string, std::string>& hashes);

}  // namespace cfp::fusion
