/*
 * Checks the arithmetic that joins the recall layers' scores and the forms in which results leave
 * the recall code. The fusion tests feed small score maps and evidence records straight to the
 * functions, with no index behind them. The projection tests build whole responses with
 * response_of and pass them through the step that makes paths relative to the vault, drops hits it
 * cannot express that way and replaces error texts with fixed sentences. JSON is compared as
 * serialized text, so key order and number formatting are part of what is tested.
 */
#include "cfp/fusion.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "cfp/ai_contract.hpp"
#include "cfp/schema.hpp"

namespace {

using cfp::fusion::min_max_normalize;

// Scores are scaled as (x - min) / (max - min): for 1, 2, 3 the middle one gives (2 - 1) / (3 - 1)
// = 0.5. When the spread is close to zero, as with a single score or two that differ by 0.00005,
// every score becomes 0.5 instead of being divided by almost nothing.
TEST(Fusion, MinMaxNormalize) {
  EXPECT_EQ(min_max_normalize({}), std::vector<float>{});
  EXPECT_EQ(min_max_normalize({7.0f}), std::vector<float>{0.5f});
  EXPECT_EQ(min_max_normalize({2.0f, 2.00005f}), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(min_max_normalize({1.0f, 2.0f, 3.0f}), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

TEST(Fusion, WeightsBonusAndCeiling) {
  const cfp::profile::LayerWeights weights{0.5f, 0.3f, 0.2f};
  // Path "a" is in one layer and gets 0.5 * 1 with no bonus. Path "b" is in two and gets 0.5 + 0.2
  // + 0.1. Path "c" is in all three: 0.5 + 0.3 + 0.2 + 0.1. The bonus of 0.1 is therefore added
  // once, not once per extra layer, and depends on presence in a layer instead of on the score
  // there.
  const cfp::fusion::ScoreMap bm25 = {{"a", 1.0f}, {"b", 1.0f}, {"c", 1.0f}, {"z", 0.0f}};
  const cfp::fusion::ScoreMap crystal = {{"c", 1.0f}};
  const cfp::fusion::ScoreMap vec = {{"b", 1.0f}, {"c", 1.0f}, {"z", 0.0f}};
  const auto fused = cfp::fusion::weighted_fuse(bm25, crystal, vec, weights);
  ASSERT_EQ(fused.size(), 4u);
  EXPECT_EQ(fused[0].path, "c");
  EXPECT_EQ(fused[0].score, 1.0f);  // 1.1 capped
  EXPECT_EQ(fused[1].path, "b");
  // The comparison is exact, so the expected value is written as a sum of floats; a literal 0.8f
  // could differ from it in the last bit.
  EXPECT_EQ(fused[1].score, 0.5f + 0.2f + 0.1f);
  EXPECT_EQ(fused[2].path, "a");
  EXPECT_EQ(fused[2].score, 0.5f);
  EXPECT_EQ(fused[3].path, "z");  // two layers at score 0 still earn the bonus
  EXPECT_EQ(fused[3].score, 0.1f);
}

// The last extension decides, regardless of case, so "archive.tar.gz" is judged by "gz" and falls
// back to text. A dot in a folder name, as in "archive.old/readme", is not an extension.
TEST(Fusion, MediaKindByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/v/report.PDF", "pdf"}, {"/v/archive.tar.gz", "text"},
      {"/v/README", "text"},    {"/v/archive.old/readme", "text"},
      {"/v/a.heic", "image"},   {"/v/a.flac", "audio"},
      {"/v/a.webm", "video"},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(cfp::fusion::media_type_of(path), kind) << path;
}

TEST(Fusion, MergedEvidenceKeepsFirstOfEachLayerAndReference) {
  cfp::fusion::CrystalHit crystal;
  crystal.meta.quor_id = "q1";
  crystal.flags.type_default = true;
  // The full-text and vector evidence name the same path, so the lineage holds it once, followed
  // by the crystal's id. The confidence is the 0.9 passed in, not one of the layers' scores. The
  // raw scores are the crystal's flags, and the single default among them is enough to set
  // crystal_meta_incomplete.
  const auto merged = cfp::fusion::trust::merge_multi_layer(
      {cfp::fusion::trust::from_bm25("/v/a.md", 1.0f), cfp::fusion::trust::from_crystal(crystal, 0.5f),
       cfp::fusion::trust::from_vec("/v/a.md", 0.2f)},
      0.9f);
  EXPECT_EQ(cfp::schema::to_json(merged).dump(),
            R"({"routing_path":["bm25","crystal","vec"],"confidence":0.9,"lineage":[)"
            R"({"kind":"file_path","ref":"/v/a.md","authority_id":null},)"
            R"({"kind":"crystal_id","ref":"q1","authority_id":null}],"access_scope":"internal",)"
            R"("raw_scores":{"quor_id_synthetic":false,"type_default":true,"status_default":false,)"
            R"("confidence_default":false,"domain_default":false,"lineage_source_default":false,)"
            R"("crystal_meta_incomplete":true}})");
}

TEST(Locator, WritesEachVariantWithItsKeys) {
  using namespace cfp::locator;
  EXPECT_EQ(to_json(WholeFile{}).dump(), R"({"kind":"whole_file"})");
  EXPECT_EQ(to_json(Text{{12, 19}}).dump(), R"({"kind":"text","char_range":[12,19]})");
  // An absent member is left out of the object instead of being written as null.
  EXPECT_EQ(to_json(Video{std::nullopt, Range{1000, 2000}}).dump(), R"({"kind":"video","ms_range":[1000,2000]})");
  // The box holds floats, and 0.1f has to print as 0.1, not as the longer digits it shows once
  // widened to double.
  EXPECT_EQ(to_json(Image{{0.1f, 0.2f, 1.0f, 0.5f}}).dump(), R"({"kind":"image","bbox":[0.1,0.2,1.0,0.5]})");
}

// ---- the assistant's projection ----

cfp::schema::RecallResponse response_of(std::vector<std::vector<std::string>> groups) {
  cfp::schema::RecallResponse response;
  response.request_id = "r";
  for (const auto& paths : groups) {
    cfp::schema::HitGroup group{"default_search", {}, nullptr};
    for (const auto& path : paths) {
      cfp::schema::Hit hit;
      hit.file_path = path;
      // The path now stands in two places, the hit and its evidence's lineage, and the projection
      // has to rewrite both.
      hit.trust_evidence = cfp::fusion::trust::from_bm25(path, 1.0f);
      group.hits.push_back(hit);
    }
    response.groups.push_back(group);
  }
  return response;
}

TEST(AiProjection, PathCases) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  // "Vault2" starts with the root's text but is a different folder, so the match must end at a
  // separator. The root itself leaves no relative part and counts as outside. Backslashes are
  // treated as slashes, and the last case spells the same accent as one code point in the root and
  // as a letter plus combining mark in the path.
  const Case cases[] = {
      {"/Users/u/Vault", "/Users/u/Vault/notes/a.md", "notes/a.md"},
      {"/Users/u/Vault", "/Users/u/Vault2/a.md", "outside"},
      {"/Users/u/Vault", "/Users/u/Vault", "outside"},
      {"/Users/u/Vault", "/Users/u/Vault/a//b.md", "unsafe"},
      {"/Users/u/Vault", "/Users/u/Vault/x/../y.md", "unsafe"},
      {"/Users/u/Vault", "/Users/u/Vault/dir/", "unsafe"},
      {"/Users/u/Vault", "notes/a.md", "notes/a.md"},
      {"/Users/u/Vault", "../x.md", "unsafe"},
      {"/Users/u/Vault", "C:x.md", "unsafe"},
      {"/Users/u/Vault", "", "empty"},
      {"C:/Vault", "C:\\Vault\\a.md", "a.md"},
      {"/Users/u/Caf\xC3\xA9", "/Users/u/Cafe\xCC\x81/n.md", "n.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto projected = cfp::ai_contract::project_vault_path(c.root, c.path);
    // Stays "?" if a rejection matches no case below, so the comparison fails visibly.
    std::string got = "?";
    if (projected.ok()) {
      got = projected.value();
    } else {
      switch (projected.error()) {
        case cfp::ai_contract::Rejection::outside_vault: got = "outside"; break;
        case cfp::ai_contract::Rejection::empty_path: got = "empty"; break;
        case cfp::ai_contract::Rejection::unsafe_segment: got = "unsafe"; break;
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(AiProjection, FailsOnlyWhenDroppedHitsLeftNone) {
  // Some dropped: success with the counted error entry.
  auto some = cfp::ai_contract::project_for_ai(
      "/Users/u/Vault/", response_of({{"/Users/u/Vault/a.md", "/elsewhere/b.md", "/Users/u/Vault/c.md"}}));
  // The root ends in a slash here and must still match. Of three hits one lies elsewhere, which
  // gives two kept and a count of 1.
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some.value().groups[0].hits.size(), 2u);
  EXPECT_EQ(some.value().groups[0].hits[0].trust_evidence.lineage[0].ref, "a.md");
  ASSERT_TRUE(some.value().errors);
  EXPECT_EQ(
      cfp::errors::to_json(some.value().errors->back()).dump(),
      R"({"error_code":"projection_rejected","message":"Recall result was rejected by safety projection.","details":{"dropped_hits":1}})");

  // Every hit dropped: the call fails.
  auto none_left = cfp::ai_contract::project_for_ai("/Users/u/Vault", response_of({{"/elsewhere/b.md"}, {}}));
  // The second group was empty from the start, so it cannot save the call: what counts is that
  // hits were dropped and none remains.
  ASSERT_FALSE(none_left.ok());
  EXPECT_EQ(none_left.error().message, "Recall result failed safety projection");

  // No hits to begin with: success, unchanged, no error added.
  auto empty = cfp::ai_contract::project_for_ai("/Users/u/Vault", response_of({{}, {}}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().groups.size(), 2u);
  EXPECT_FALSE(empty.value().errors);

  // A relative or empty root is refused even though the response has no group to project.
  for (const char* root : {"notes", ""}) {
    auto unusable = cfp::ai_contract::project_for_ai(root, response_of({}));
    ASSERT_FALSE(unusable.ok()) << root;
    EXPECT_EQ(unusable.error().error_code, "projection_rejected");
  }
}

TEST(AiProjection, ErrorDetailsKeepOnlyPlainVersionTexts) {
  auto error = cfp::errors::ProtocolError::make("protocol_version_unsupported", "x");
  // The length limit is tested from above with 65 characters; a slash or a space is enough to have
  // the text dropped, since it could carry a path or a sentence.
  const std::pair<std::string, bool> received[] = {
      {"2.0", true}, {"/abs", false}, {"with space", false}, {std::string(65, 'v'), false}};
  for (const auto& [text, kept] : received) {
    error.details = {{"received_version", text}, {"supported_versions", {"cfp/0.1"}}};
    const auto projected = cfp::ai_contract::project_error_for_ai(error);
    EXPECT_EQ(projected.message, "Unsupported CFP protocol version.");
    EXPECT_EQ(projected.details.contains("received_version"), kept) << text;
    EXPECT_TRUE(projected.details.contains("supported_versions"));
  }
  auto other = cfp::errors::ProtocolError::make("profile_write_rejected", "ProfileError::Io: x");
  // For other codes the code itself survives, while the message is replaced by a general sentence
  // and the details become null.
  EXPECT_EQ(cfp::errors::to_json(cfp::ai_contract::project_error_for_ai(other)).dump(),
            R"({"error_code":"profile_write_rejected","message":"Recall failed.","details":null})");
}

}  // namespace
