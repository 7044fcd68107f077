#include "cfp/adapters/crystal_adapter.hpp"

#include <gtest/gtest.h>

#include "indexes/crystal_index.hpp"

namespace {

namespace ca = cfp::adapters;

crystal_index::CrystalIndexEntry entry_at(std::string path, std::string created_at = "") {
  crystal_index::CrystalIndexEntry entry;
  entry.file_path = std::move(path);
  entry.created_at = std::move(created_at);
  return entry;
}

TEST(CrystalMeta, DefaultsAndFlags) {
  auto bare = ca::crystal_adapter::parse_frontmatter_loose("no front matter\n");
  ASSERT_TRUE(bare.ok());
  const auto [meta, flags] = ca::build_crystal_meta_from_index_entry(entry_at("/v/c.md", "2024-01-01"), bare.value());
  EXPECT_TRUE(meta.quor_id.starts_with("synth-"));
  EXPECT_EQ(meta.quor_id.size(), 16u);
  EXPECT_EQ(meta.type, "crystal");
  EXPECT_EQ(meta.status, "active");
  EXPECT_EQ(meta.confidence, 0.5f);
  EXPECT_EQ(meta.lineage_source, "Human_Direct_Input");
  EXPECT_EQ(meta.created_at, "2024-01-01");
  EXPECT_TRUE(flags.quor_id_synthetic && flags.type_default && flags.status_default &&
              flags.confidence_default && flags.domain_default && flags.lineage_source_default);
  // The synthetic id depends on the path alone.
  EXPECT_EQ(ca::build_crystal_meta_from_index_entry(entry_at("/v/c.md"), bare.value()).first.quor_id, meta.quor_id);
  EXPECT_NE(ca::build_crystal_meta_from_index_entry(entry_at("/v/d.md"), bare.value()).first.quor_id, meta.quor_id);

  auto typed = ca::crystal_adapter::parse_frontmatter_loose(
      "---\nconfidence: 1\ndomain: [ops, 3]\ntags: solo\ncreated_at: ' '\ncrystallized_at: '2023'\n---\n");
  ASSERT_TRUE(typed.ok());
  const auto [meta2, flags2] = ca::build_crystal_meta_from_index_entry(entry_at("/v/c.md", " "), typed.value());
  EXPECT_EQ(meta2.confidence, 1.0f);
  EXPECT_FALSE(flags2.confidence_default);
  EXPECT_EQ(meta2.domain, std::vector<std::string>{"ops"});
  EXPECT_FALSE(flags2.domain_default);
  EXPECT_TRUE(meta2.tags.empty());
  EXPECT_EQ(meta2.created_at, "2023");

  auto quoted = ca::crystal_adapter::parse_frontmatter_loose("---\nconfidence: '0.9'\ndomain: ops\n---\n");
  ASSERT_TRUE(quoted.ok());
  const auto [meta3, flags3] = ca::build_crystal_meta_from_index_entry(entry_at("/v/c.md"), quoted.value());
  EXPECT_EQ(meta3.confidence, 0.5f);
  EXPECT_TRUE(flags3.confidence_default);
  EXPECT_TRUE(flags3.domain_default);
}

// Plain scalars take the YAML 1.2 core-schema kinds; a long one must be classified like a short
// one instead of taking the process down (a crystal note is any note the user saves).
TEST(CrystalFrontMatter, PlainScalarKindsFollowTheCoreSchemaAtAnyLength) {
  using Kind = ca::crystal_adapter::LooseValue::Kind;
  struct Case { std::string scalar; Kind kind; };
  const std::string digits(200000, '7');
  const Case cases[] = {
      {"+12", Kind::integer}, {"-0", Kind::integer}, {"0o17", Kind::integer}, {"0x1F", Kind::integer},
      {"1.", Kind::number}, {".5", Kind::number}, {"-1.5e-3", Kind::number}, {"1e3", Kind::number},
      {"99999999999999999999", Kind::number}, {".inf", Kind::number}, {"-.Inf", Kind::number},
      {".NaN", Kind::number}, {"1e", Kind::text}, {".", Kind::text}, {"+", Kind::text},
      {"0x", Kind::text}, {"0o8", Kind::text}, {"1_000", Kind::text}, {"12abc", Kind::text},
      {".e1", Kind::text}, {"1.2.3", Kind::text}, {".infinity", Kind::text}, {"-.nan", Kind::text},
      {"0X1F", Kind::text}, {"1e+", Kind::text},
      {digits, Kind::number}, {"1." + digits, Kind::number}, {"." + digits + "e5", Kind::number},
      {digits + "x", Kind::text},
      // Too large for an integer and no float form either.
      {"0x" + std::string(200000, 'f'), Kind::text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scalar.substr(0, 24));
    auto map = ca::crystal_adapter::parse_frontmatter_loose("---\nvalue: " + c.scalar + "\n---\n");
    ASSERT_TRUE(map.ok()) << map.error();
    ASSERT_NE(map.value().find("value"), nullptr);
    EXPECT_EQ(map.value().find("value")->kind, c.kind);
  }
  auto hex = ca::crystal_adapter::parse_frontmatter_loose("---\na: 0o17\nb: +12\n---\n");
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex.value().find("a")->integer, 15);
  EXPECT_EQ(hex.value().find("b")->integer, 12);
}

TEST(CrystalFilters, ReadAndCheckedInOrder) {
  using common::json::Value;
  struct Case { const char* name; Value filters; std::string expected; };
  const Case cases[] = {
      {"blank status", {{"status", {" "}}}, "crystal_filters.status contains an empty canonical value"},
      {"bound above one", {{"confidence_min", 1.5}}, "crystal_filters.confidence_min must be within 0.0..=1.0"},
      {"crossed bounds", {{"confidence_min", 0.8}, {"confidence_max", 0.2}},
       "crystal_filters.confidence_min must not exceed confidence_max"},
      {"extra key ignored", {{"status", {"active"}}, {"debug", true}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ca::CrystalFilters::from_query_context(Value{{"crystal_filters", c.filters}});
    EXPECT_EQ(read.ok() ? std::string() : read.error(), c.expected);
  }
  auto null_filters = ca::CrystalFilters::from_query_context(Value{{"crystal_filters", nullptr}});
  ASSERT_FALSE(null_filters.ok());
  EXPECT_TRUE(null_filters.error().starts_with("invalid query_context.crystal_filters: "));
  auto absent = ca::CrystalFilters::from_query_context(Value{{"scope_intent", "global"}});
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value());
}

TEST(CrystalTerms, SingleCjkCharactersAreDroppedUnlessAlone) {
  EXPECT_EQ(ca::tokenize_query("会议"), std::vector<std::string>{"会议"});
  EXPECT_EQ(ca::tokenize_query("会"), std::vector<std::string>{"会"});
  EXPECT_EQ(ca::tokenize_query("Budget budget review"), (std::vector<std::string>{"budget", "review"}));
}

}  // namespace
