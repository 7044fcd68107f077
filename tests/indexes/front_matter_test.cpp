#include "indexes/front_matter.hpp"

#include "support/hostile_yaml.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

using test_support::write_file;
using LooseKind = front_matter::LooseValue::Kind;

TEST(ReadFrontmatterLoose, KeepsCoreSchemaKinds) {
  auto map = front_matter::parse_frontmatter_loose(
      "---\ntext: hello\ndate: 2024-01-15\nquoted: '0.9'\nint: 42\nhex: 0x1F\nfloat: 0.85\n"
      "inf: -.inf\nyes: true\nYES_word: yes\nnothing: ~\nempty:\nlist: [a, 1]\nmap: {k: v}\n---\n");
  ASSERT_TRUE(map.ok()) << map.error();
  const auto kind = [&](const char* key) { return map.value().find(key)->kind; };
  EXPECT_EQ(kind("text"), LooseKind::text);
  EXPECT_EQ(kind("date"), LooseKind::text);
  EXPECT_EQ(kind("quoted"), LooseKind::text);
  EXPECT_EQ(kind("int"), LooseKind::integer);
  EXPECT_EQ(map.value().find("hex")->integer, 31);
  EXPECT_EQ(kind("float"), LooseKind::number);
  EXPECT_TRUE(std::isinf(map.value().find("inf")->number));
  EXPECT_EQ(kind("yes"), LooseKind::boolean);
  EXPECT_EQ(kind("YES_word"), LooseKind::text);  // YAML 1.2: "yes" is text
  EXPECT_EQ(kind("nothing"), LooseKind::null);
  EXPECT_EQ(kind("empty"), LooseKind::null);
  EXPECT_EQ(kind("list"), LooseKind::list);
  EXPECT_EQ(map.value().find("list")->list[1].kind, LooseKind::integer);
  EXPECT_EQ(kind("map"), LooseKind::mapping);
  EXPECT_EQ(map.value().find("Text"), nullptr);
}

struct FrontMatterCase {
  const char* name;
  std::string note;
  std::optional<std::string> error;  // none: parses
  std::size_t keys = 0;
};

const FrontMatterCase front_matter_cases[] = {
    {"no front matter", "# just text\n", std::nullopt, 0},
    {"unclosed", "---\ntype: crystal\n", std::nullopt, 0},
    {"empty", "---\n---\n", std::nullopt, 0},
    {"null document", "---\n~\n---\n", std::nullopt, 0},
    {"byte-order mark first", "\xEF\xBB\xBF---\ntype: crystal\n---\n", std::nullopt, 0},
    {"blank line first", "\n---\ntype: crystal\n---\n", std::nullopt, 0},
    {"crlf and trailing blanks", "---  \r\ntype: crystal\r\nid: x\r\n--- \r\nbody", std::nullopt, 2},
    {"a list", "---\n- a\n- b\n---\n", "frontmatter must be a YAML mapping (got non-Hash Pod variant)", 0},
    {"a number", "---\n42\n---\n", "frontmatter must be a YAML mapping (got non-Hash Pod variant)", 0},
};

TEST(ReadFrontmatterLoose, Cases) {
  for (const auto& c : front_matter_cases) {
    SCOPED_TRACE(c.name);
    auto map = front_matter::parse_frontmatter_loose(c.note);
    if (c.error) {
      ASSERT_FALSE(map.ok());
      EXPECT_EQ(map.error(), *c.error);
    } else {
      ASSERT_TRUE(map.ok()) << map.error();
      EXPECT_EQ(map.value().entries.size(), c.keys);
    }
  }
}

TEST(ReadFrontmatterLoose, ReportsUnreadableFilesAndBadYaml) {
  test_support::TempDir dir;
  auto missing = front_matter::read_frontmatter_loose(dir / "none.md");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Read error: ", 0), 0u);
  write_file(dir / "latin1.md", "---\ntitle: caf\xE9\n---\n");
  auto latin1 = front_matter::read_frontmatter_loose(dir / "latin1.md");
  ASSERT_FALSE(latin1.ok());
  EXPECT_EQ(latin1.error().rfind("Read error: ", 0), 0u);
  write_file(dir / "bad.md", "---\nkey: [unclosed\n---\n");
  auto bad = front_matter::read_frontmatter_loose(dir / "bad.md");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("frontmatter YAML parse error: ", 0), 0u);
}

// Plain scalars take the YAML 1.2 core-schema kinds; a long one must be classified like a short
// one instead of taking the process down (a crystal note is any note the user saves).
TEST(CrystalFrontMatter, PlainScalarKindsFollowTheCoreSchemaAtAnyLength) {
  using Kind = front_matter::LooseValue::Kind;
  struct Case {
    std::string scalar;
    Kind kind;
  };
  const std::string digits(200000, '7');
  const Case cases[] = {
      {"+12", Kind::integer},
      {"-0", Kind::integer},
      {"0o17", Kind::integer},
      {"0x1F", Kind::integer},
      {"1.", Kind::number},
      {".5", Kind::number},
      {"-1.5e-3", Kind::number},
      {"1e3", Kind::number},
      {"99999999999999999999", Kind::number},
      {".inf", Kind::number},
      {"-.Inf", Kind::number},
      {".NaN", Kind::number},
      {"1e", Kind::text},
      {".", Kind::text},
      {"+", Kind::text},
      {"0x", Kind::text},
      {"0o8", Kind::text},
      {"1_000", Kind::text},
      {"12abc", Kind::text},
      {".e1", Kind::text},
      {"1.2.3", Kind::text},
      {".infinity", Kind::text},
      {"-.nan", Kind::text},
      {"0X1F", Kind::text},
      {"1e+", Kind::text},
      {digits, Kind::number},
      {"1." + digits, Kind::number},
      {"." + digits + "e5", Kind::number},
      {digits + "x", Kind::text},
      // Too large for an integer and no float form either.
      {"0x" + std::string(200000, 'f'), Kind::text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scalar.substr(0, 24));
    auto map = front_matter::parse_frontmatter_loose("---\nvalue: " + c.scalar + "\n---\n");
    ASSERT_TRUE(map.ok()) << map.error();
    ASSERT_NE(map.value().find("value"), nullptr);
    EXPECT_EQ(map.value().find("value")->kind, c.kind);
  }
  auto hex = front_matter::parse_frontmatter_loose("---\na: 0o17\nb: +12\n---\n");
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex.value().find("a")->integer, 15);
  EXPECT_EQ(hex.value().find("b")->integer, 12);
}

// A front matter whose aliases loop or expand without end is a parse error, as any YAML that
// cannot be read; a walk of it used to overflow the stack or take hundreds of megabytes.
TEST(CrystalFrontMatter, HostileYamlIsAParseError) {
  for (const auto& input : test_support::hostile_yaml()) {
    SCOPED_TRACE(input.name);
    // The profile's later documents start with "---": its first document is the front matter.
    auto map = front_matter::parse_frontmatter_loose("---\n" + input.text + "---\nbody\n");
    EXPECT_EQ(map.ok() ? std::string() : map.error(),
              input.error.empty() ? "" : "frontmatter YAML parse error: " + input.error);
  }
}

// Aliases within the limits read as copies of what they name; a repeated key keeps its last value
// at the place it first stood, however many keys the mapping has.
TEST(CrystalFrontMatter, AliasesAndRepeatedKeys) {
  std::string note = "---\ntype: crystal\nbase: &b [ai, ops]\ndomain: *b\n";
  for (int key_idx = 0; key_idx < 20000; ++key_idx) note += "k" + std::to_string(key_idx) + ": 1\n";
  note += "type: log\n---\n";
  auto map = front_matter::parse_frontmatter_loose(note);
  ASSERT_TRUE(map.ok()) << map.error();
  ASSERT_EQ(map.value().entries.size(), 20003u);
  EXPECT_EQ(map.value().entries[0].key, "type");
  EXPECT_EQ(map.value().entries[0].value.text, "log");
  const auto* domain = map.value().find("domain");
  ASSERT_NE(domain, nullptr);
  ASSERT_EQ(domain->list.size(), 2u);
  EXPECT_EQ(domain->list[1].text, "ops");
}

}  // namespace
