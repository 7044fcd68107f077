/*
 * Pins down how the crystal adapter turns an index entry and a note's front matter into metadata,
 * reads filters from a query context and splits a query into terms. Front matter comes from
 * parsing short texts, and the index entries carry little more than a path, so a default and the
 * flag that reports it can be provoked together. No vault or index is opened: every input is built
 * in memory.
 */
#include "cfp/adapters/crystal_adapter.hpp"

#include <gtest/gtest.h>

#include "indexes/crystal_index.hpp"
#include "indexes/front_matter.hpp"

namespace {

namespace ca = cfp::adapters;

// Sets the path and creation time alone, so any other metadata a test sees must come from the
// front matter or from a default.
crystal_index::CrystalIndexEntry entry_at(std::string path, std::string created_at = "") {
  crystal_index::CrystalIndexEntry entry;
  entry.file_path = std::move(path);
  entry.created_at = std::move(created_at);
  return entry;
}

TEST(CrystalMeta, DefaultsAndFlags) {
  auto bare = front_matter::parse_frontmatter_loose("no front matter\n");
  ASSERT_TRUE(bare.ok());
  const auto [meta, flags] =
      ca::build_crystal_meta_from_index_entry(entry_at("/v/c.md", "2024-01-01"), bare.value());
  EXPECT_TRUE(meta.quor_id.starts_with("synth-"));
  // "synth-" is 6 characters, which leaves 10 for the part derived from the path.
  EXPECT_EQ(meta.quor_id.size(), 16u);
  EXPECT_EQ(meta.type, "crystal");
  EXPECT_EQ(meta.status, "active");
  EXPECT_EQ(meta.confidence, 0.5f);
  EXPECT_EQ(meta.lineage_source, "Human_Direct_Input");
  // With no date in the front matter, the index entry's own creation time is used.
  EXPECT_EQ(meta.created_at, "2024-01-01");
  EXPECT_TRUE(flags.quor_id_synthetic && flags.type_default && flags.status_default && flags.confidence_default &&
              flags.domain_default && flags.lineage_source_default);
  // The synthetic id depends on the path alone.
  EXPECT_EQ(ca::build_crystal_meta_from_index_entry(entry_at("/v/c.md"), bare.value()).first.quor_id,
            meta.quor_id);
  EXPECT_NE(ca::build_crystal_meta_from_index_entry(entry_at("/v/d.md"), bare.value()).first.quor_id,
            meta.quor_id);

  auto typed = front_matter::parse_frontmatter_loose(
      "---\nconfidence: 1\ndomain: [ops, 3]\ntags: solo\ncreated_at: ' '\ncrystallized_at: '2023'\n---\n");
  ASSERT_TRUE(typed.ok());
  // Both creation times are a single space here. Blank counts as absent, so the date falls through
  // to crystallized_at and becomes "2023".
  const auto [meta2, flags2] = ca::build_crystal_meta_from_index_entry(entry_at("/v/c.md", " "), typed.value());
  // An integer is accepted as a number, so 1 is a written value and raises no default flag.
  EXPECT_EQ(meta2.confidence, 1.0f);
  EXPECT_FALSE(flags2.confidence_default);
  // The number 3 is dropped from the list while "ops" stays; what remains still counts as a
  // written domain.
  EXPECT_EQ(meta2.domain, std::vector<std::string>{"ops"});
  EXPECT_FALSE(flags2.domain_default);
  // A bare string is not taken as a list of one tag.
  EXPECT_TRUE(meta2.tags.empty());
  EXPECT_EQ(meta2.created_at, "2023");

  auto quoted = front_matter::parse_frontmatter_loose("---\nconfidence: '0.9'\ndomain: ops\n---\n");
  ASSERT_TRUE(quoted.ok());
  // Quoting makes '0.9' a string, so the confidence falls back to 0.5. The domain is a bare string
  // instead of a list and is likewise reported as defaulted.
  const auto [meta3, flags3] = ca::build_crystal_meta_from_index_entry(entry_at("/v/c.md"), quoted.value());
  EXPECT_EQ(meta3.confidence, 0.5f);
  EXPECT_TRUE(flags3.confidence_default);
  EXPECT_TRUE(flags3.domain_default);
}

TEST(CrystalFilters, ReadAndCheckedInOrder) {
  using common::json::Value;
  struct Case {
    const char* name;
    Value filters;
    std::string expected;
  };
  // In the crossed case 0.8 and 0.2 each lie within 0 to 1, so the range check passes and the
  // comparison between them is what fails.
  const Case cases[] = {
      {"blank status", {{"status", {" "}}}, "crystal_filters.status contains an empty canonical value"},
      {"bound above one", {{"confidence_min", 1.5}}, "crystal_filters.confidence_min must be within 0.0..=1.0"},
      {"crossed bounds",
       {{"confidence_min", 0.8}, {"confidence_max", 0.2}},
       "crystal_filters.confidence_min must not exceed confidence_max"},
      {"extra key ignored", {{"status", {"active"}}, {"debug", true}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ca::CrystalFilters::from_query_context(Value{{"crystal_filters", c.filters}});
    EXPECT_EQ(read.ok() ? std::string() : read.error(), c.expected);
  }
  // A null value is an error, whereas a context without the key reads successfully and yields no
  // filters.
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
  // Terms are lowercased before duplicates are removed, so "Budget" and "budget" become one term,
  // in order of first appearance.
  EXPECT_EQ(ca::tokenize_query("Budget budget review"), (std::vector<std::string>{"budget", "review"}));
}

}  // namespace
