// Compiled without contraction or reassociation (see CMakeLists.txt): fused scores must equal the
// step-by-step 32-bit sums the weights define.
#include "cfp/fusion.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "common/sha256.hpp"

namespace cfp::fusion {
namespace {

using common::utf8::is_valid_utf8;

// Below this spread scores count as equal, which also keeps the division in `min_max_normalize`
// away from zero.
constexpr float flat_spread = 0.0001f;
constexpr float flat_score = 0.5f;
constexpr float multi_layer_bonus = 0.1f;
// A SHA-256 digest has 64 hex digits; the marker keeps the first 16, behind "sha256:".
constexpr std::size_t marker_digits = 16;

// Trailing slashes are cut first, so "notes/a/" gives "a". The path "/" keeps its one slash and
// gives an empty name.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Maps the lowest score to 0 and the highest to 1: {2, 4, 6} becomes {0, 0.5, 1}. The output has
// the same length and order as the input, so a caller can match them by index.
std::vector<float> min_max_normalize(const std::vector<float>& scores) {
  if (scores.empty()) return {};
  float min = std::numeric_limits<float>::max();
  float max = std::numeric_limits<float>::lowest();
  for (float score : scores) {
    // Left out of the range so that one NaN does not disturb the other scores; its own slot still
    // comes out as NaN.
    if (std::isnan(score)) continue;
    min = std::min(min, score);
    max = std::max(max, score);
  }
  std::vector<float> out;
  out.reserve(scores.size());
  const float spread = max - min;
  for (float score : scores) {
    // A single score, or several equal ones, has no range to scale by and gets the middle value:
    // {7} and {3, 3} give 0.5 throughout.
    out.push_back(std::fabs(spread) < flat_spread ? flat_score : (score - min) / spread);
  }
  return out;
}

// Takes the union of the paths in the three maps, so a file found by one layer alone is still
// ranked, with 0 for the layers that missed it.
std::vector<FusedHit> weighted_fuse(const ScoreMap& bm25, const ScoreMap& crystal, const ScoreMap& vec,
                                    const profile::LayerWeights& weights) {
  // Walked in byte order so equal fused scores come out the same way on every run.
  std::set<std::string> paths;
  for (const auto* map : {&bm25, &crystal, &vec}) {
    for (const auto& [path, score] : *map) paths.insert(path);
  }
  std::vector<FusedHit> fused;
  fused.reserve(paths.size());
  for (const auto& path : paths) {
    int layers = 0;
    // Also counts the layers as a side effect, by presence and not by value: a path stored with
    // score 0 still counts. It must run once for each map before `layers` is read.
    auto score_in = [&](const ScoreMap& map) {
      auto it = map.find(path);
      if (it == map.end()) return 0.0f;
      ++layers;
      return it->second;
    };
    const float s_b = score_in(bm25);
    const float s_c = score_in(crystal);
    const float s_v = score_in(vec);
    // Weights 0.5, 0.3 and 0.2 with scores 1.0, none and 0.5 give 0.5 + 0 + 0.1 = 0.6; two layers
    // matched, so the bonus makes it 0.7. Keep the additions as separate steps in this order,
    // since 32-bit rounding depends on it.
    float sum = weights.bm25 * s_b;
    sum = sum + weights.crystal * s_c;
    sum = sum + weights.vec * s_v;
    sum = sum + (layers >= 2 ? multi_layer_bonus : 0.0f);
    // The bonus can push a full match above 1, for example to 1.1, so the sum is capped.
    fused.push_back({path, std::min(sum, 1.0f)});
  }
  // The sort must be stable, or the byte order of equal scores set up by `paths` would be lost.
  std::stable_sort(fused.begin(), fused.end(),
                   [](const FusedHit& a, const FusedHit& b) { return a.score > b.score; });
  return fused;
}

std::string media_type_of(std::string_view path) {
  const auto dot = path.rfind('.');
  // Without a dot the whole path stands as the extension, so a file named just "png" counts as an
  // image; anything unlisted falls through to "text".
  std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  static const std::set<std::string> images = {"png", "jpg", "jpeg", "webp", "heic", "heif"};
  static const std::set<std::string> audio = {"mp3", "m4a", "wav", "aac", "flac", "ogg"};
  static const std::set<std::string> video = {"mp4", "mov", "webm", "avi"};
  if (images.contains(ext)) return "image";
  if (ext == "pdf") return "pdf";
  if (audio.contains(ext)) return "audio";
  if (video.contains(ext)) return "video";
  return "text";
}

namespace trust {

schema::TrustEvidence from_bm25(const std::string& path, float score) {
  return {{"bm25"}, score, {{"file_path", path, std::nullopt}}, "internal", std::nullopt};
}

schema::TrustEvidence from_vec(const std::string& path, float score) {
  return {{"vec"}, score, {{"file_path", path, std::nullopt}}, "internal", std::nullopt};
}

// Lineage names the crystal's id instead of a path, so the assistant projection leaves it
// unrewritten. The flags travel in the raw scores to show which metadata fields were filled by
// default.
schema::TrustEvidence from_crystal(const CrystalHit& hit, float score) {
  const CrystalFlags& f = hit.flags;
  common::json::Value raw = common::json::Value::object();
  raw["quor_id_synthetic"] = f.quor_id_synthetic;
  raw["type_default"] = f.type_default;
  raw["status_default"] = f.status_default;
  raw["confidence_default"] = f.confidence_default;
  raw["domain_default"] = f.domain_default;
  raw["lineage_source_default"] = f.lineage_source_default;
  // True as soon as one of the six flags is set.
  raw["crystal_meta_incomplete"] = f.quor_id_synthetic || f.type_default || f.status_default ||
                                   f.confidence_default || f.domain_default || f.lineage_source_default;
  return {{"crystal"}, score, {{"crystal_id", hit.meta.quor_id, std::nullopt}}, "internal", std::move(raw)};
}

// Layers and references keep the order of first appearance, without repeats; a reference is a
// repeat when both kind and text match. File-path evidence from two layers for one file thus
// yields one lineage entry.
schema::TrustEvidence merge_multi_layer(const std::vector<schema::TrustEvidence>& evidence, float confidence) {
  schema::TrustEvidence merged;
  merged.confidence = confidence;
  common::json::Value raw = common::json::Value::object();
  for (const auto& item : evidence) {
    for (const auto& layer : item.routing_path) {
      if (std::find(merged.routing_path.begin(), merged.routing_path.end(), layer) == merged.routing_path.end()) {
        merged.routing_path.push_back(layer);
      }
    }
    for (const auto& ref : item.lineage) {
      const bool seen = std::any_of(merged.lineage.begin(), merged.lineage.end(),
                                    [&](const auto& r) { return r.kind == ref.kind && r.ref == ref.ref; });
      if (!seen) merged.lineage.push_back(ref);
    }
    if (item.raw_scores && item.raw_scores->is_object()) {
      // On a shared key the later evidence wins.
      for (const auto& [key, value] : item.raw_scores->items()) raw[key] = value;
    }
  }
  if (!raw.empty()) merged.raw_scores = std::move(raw);
  return merged;
}

}  // namespace trust

// Keeps the order of `fused`. The layers are visited as bm25, crystal, vec, and that order sets
// the precedence: the snippet comes from the first layer that has text, and a precise locator from
// bm25 is not replaced by one from vec.
std::vector<schema::Hit> assemble_hits(const std::vector<FusedHit>& fused, const LayerMaps& maps,
                                       const std::unordered_map<std::string, std::string>& hashes) {
  std::vector<schema::Hit> hits;
  for (const auto& item : fused) {
    const std::string& path = item.path;
    schema::Hit hit;
    hit.file_path = path;
    hit.media_type = media_type_of(path);
    std::vector<schema::TrustEvidence> evidence;
    auto score_of = [&](const ScoreMap& map) {
      auto it = map.find(path);
      return it == map.end() ? 0.0f : it->second;
    };
    if (auto it = maps.bm25_hits.find(path); it != maps.bm25_hits.end()) {
      evidence.push_back(trust::from_bm25(path, score_of(maps.bm25_scores)));
      hit.snippet = it->second.snippet;
      if (it->second.locator && !locator::is_whole_file(*it->second.locator)) {
        hit.locator = *it->second.locator;
      }
    }
    if (auto it = maps.crystal_hits.find(path); it != maps.crystal_hits.end()) {
      evidence.push_back(trust::from_crystal(it->second, score_of(maps.crystal_scores)));
      hit.crystal_meta = it->second.meta;
      hit.title = it->second.meta.title;
      hit.artifact_type = it->second.meta.type;
      if (hit.snippet.empty()) hit.snippet = it->second.title;
    }
    if (auto it = maps.vec_hits.find(path); it != maps.vec_hits.end()) {
      evidence.push_back(trust::from_vec(path, score_of(maps.vec_scores)));
      if (hit.snippet.empty()) hit.snippet = it->second.text;
      // Fills the locator only while it still means the whole file.
      if (locator::is_whole_file(hit.locator) && it->second.locator) hit.locator = *it->second.locator;
    }
    // With one layer the confidence is that layer's own score; otherwise the evidence is merged
    // and carries the fused score.
    hit.trust_evidence = evidence.size() == 1 ? evidence.front() : trust::merge_multi_layer(evidence, item.score);
    const std::string name = last_component(path);
    // A name that is not valid UTF-8 is left empty, while `file_path` keeps the original bytes.
    hit.filename = is_valid_utf8(name) ? name : std::string();
    const auto stored = hashes.find(path);
    // Media files reuse the stored hash, which spares reading a large file on every recall. Text
    // files are hashed from disk each time, so their marker follows the present content. A stored
    // hash shorter than 16 digits is ignored and the file is read.
    if (hit.media_type != "text" && stored != hashes.end() && stored->second.size() >= marker_digits) {
      hit.revision_marker = "sha256:" + stored->second.substr(0, marker_digits);
    } else {
      auto digest = common::sha256::file(path);
      if (!digest.ok()) continue;  // a file that vanished since indexing is not recalled
      hit.revision_marker = "sha256:" + digest.value().hex.substr(0, marker_digits);
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace cfp::fusion
