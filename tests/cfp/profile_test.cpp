/*
 * Tests profiles as YAML text, from parsing through storing to loading a vault's folder. The parse
 * tests compare complete error messages, which fixes the order of the checks as well as their
 * wording. The write tests use a temporary vault and read the stored bytes back, then place files
 * in the folder themselves to see what the loader makes of them. A folder that fails to load
 * leaves the vault with the five built-in profiles. Deeply aliased or looping YAML goes through
 * both the writer and the loader.
 */
#include "cfp/profile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/hostile_yaml.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using cfp::profile::parse_profile_str;

// The default rest supplies the required locator_preferences, so a case about weights breaks one
// thing only. A caller that passes its own rest must write that key itself, unless its absence is
// the point.
std::string profile_with(std::string_view weights, std::string_view rest = "locator_preferences: []\n") {
  return "profile_id: p\nlayer_weights: " + std::string(weights) + "\n" + std::string(rest);
}

struct ParseCase {
  const char* name;
  std::string text;
  std::string expected;  // "" when the text must parse
};

TEST(ProfileParse, ChecksRunInOrderWithTheirMessages) {
  const std::string ok_weights = "{bm25: 0.5, crystal: 0.3, vec: 0.2}";
  // Several texts are chosen to pass one check and fail the next: 1.2 - 0.1 - 0.1 sums to 1.0, so
  // the range check is what reports it. A sum of 1.0005 is tolerated and 1.1 is not. A quota that
  // is not a map is accepted, while a file_ext that is not a list is refused. The lone comma has
  // no fields at all and is reported for profile_id, the first one looked at.
  const ParseCase cases[] = {
      {"sum within tolerance", profile_with("{bm25: 0.5, crystal: 0.3, vec: 0.2005}"), ""},
      {"integer weights", profile_with("{bm25: 1, crystal: 0, vec: 0}"), ""},
      {"sum too large", profile_with("{bm25: 0.5, crystal: 0.3, vec: 0.3}"),
       "ProfileError::Validation: layer_weights sum must be 1.0, got 1.1"},
      {"quoted weight", profile_with("{bm25: '0.5', crystal: 0.3, vec: 0.2}"),
       "ProfileError::Validation: missing or invalid 'layer_weights.bm25' (expected number)"},
      {"range after sum", profile_with("{bm25: 1.2, crystal: -0.1, vec: -0.1}"),
       "ProfileError::Validation: each layer_weight must be in [0.0, 1.0]"},
      {"no weights", "profile_id: p\nlocator_preferences: []\n",
       "ProfileError::Validation: missing 'layer_weights' (required)"},
      {"numeric id", "profile_id: 7\nlayer_weights: " + ok_weights + "\nlocator_preferences: []\n",
       "ProfileError::Validation: missing or invalid 'profile_id' (expected string)"},
      {"public access scope",
       profile_with(ok_weights, "filters: {access_scope: public}\nlocator_preferences: []\n"),
       "ProfileError::Validation: access_scope must be 'null' or 'internal', got 'public'"},
      {"unquoted null access scope",
       profile_with(ok_weights, "filters: {access_scope: null}\nlocator_preferences: []\n"), ""},
      {"quoted null access scope",
       profile_with(ok_weights, "filters: {access_scope: 'null'}\nlocator_preferences: []\n"), ""},
      {"no locator preferences", profile_with(ok_weights, ""),
       "ProfileError::Validation: missing or invalid 'locator_preferences' (expected array of strings)"},
      {"unknown locator kind", profile_with(ok_weights, "locator_preferences: [text, page]\n"),
       "ProfileError::Validation: locator_preferences contains unknown kind: 'page'"},
      {"negative quota", profile_with(ok_weights, "locator_preferences: []\nmodality_quota: {text: -1}\n"),
       "ProfileError::Validation: 'modality_quota' top_k must be >= 0"},
      {"fractional quota", profile_with(ok_weights, "locator_preferences: []\nmodality_quota: {text: 2.5}\n"),
       "ProfileError::Validation: 'modality_quota' values must be integers (top_k)"},
      {"quota not a map", profile_with(ok_weights, "locator_preferences: []\nmodality_quota: 5\n"), ""},
      {"file_ext not a list", profile_with(ok_weights, "filters: {file_ext: md}\nlocator_preferences: []\n"),
       "ProfileError::Validation: 'filters.file_ext' must be an array"},
      {"file_ext item not text",
       profile_with(ok_weights, "filters: {file_ext: [md, 3]}\nlocator_preferences: []\n"),
       "ProfileError::Validation: 'filters.file_ext' items must be strings"},
      {"null file_ext", profile_with(ok_weights, "filters: {file_ext: ~}\nlocator_preferences: []\n"), ""},
      {"empty text", "", "ProfileError::Parse: empty yaml document"},
      {"comments only", "# nothing\n", "ProfileError::Parse: empty yaml document"},
      // Scalars of any length are typed without recursion.
      {"an id of many digits",
       "profile_id: " + std::string(200000, '7') + "\nlayer_weights: " + ok_weights +
           "\nlocator_preferences: []\n",
       "ProfileError::Validation: missing or invalid 'profile_id' (expected string)"},
      {"a weight of many digits", profile_with("{bm25: 1." + std::string(200000, '0') + ", crystal: 0, vec: 0}"),
       ""},
      // Only the first document counts; yaml-cpp spins on a lone "," where a document starts.
      {"documents after the profile", profile_with(ok_weights) + "---\n,\n---\n[unclosed\n", ""},
      {"a lone comma", ",", "ProfileError::Validation: missing or invalid 'profile_id' (expected string)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_profile_str(c.text);
    // A parsed text is turned into "", so one comparison covers both the accepted and the refused
    // cases.
    EXPECT_EQ(parsed.ok() ? std::string() : parsed.error().display(), c.expected);
  }
  auto broken = parse_profile_str("profile_id: [unclosed\n");
  ASSERT_FALSE(broken.ok());
  // The rest of this message is the parser's own wording, so just the prefix is fixed.
  EXPECT_TRUE(broken.error().display().starts_with("ProfileError::Parse: "));
}

TEST(ProfileParse, BuiltInsAndQuotaOrder) {
  auto docs = parse_profile_str(cfp::profile::builtin_text(4));
  ASSERT_TRUE(docs.ok());
  EXPECT_EQ(docs.value().profile_id, "search_documents");
  EXPECT_EQ(docs.value().filters.file_ext->size(), 9u);
  EXPECT_EQ(docs.value().filters.access_scope, "internal");
  ASSERT_EQ(docs.value().modality_quota.size(), 2u);
  // The quotas are kept as a sequence of pairs, so their position can be tested, not merely their
  // presence.
  EXPECT_EQ(docs.value().modality_quota[0].first, "text");
  EXPECT_EQ(docs.value().modality_quota[0].second, 35u);
}

std::string read_all(const fs::path& path) {
  // Binary mode prevents newline translation, which would hide a difference in a byte-for-byte
  // comparison. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(ProfileWrite, StoresTextByteForByteAndRefusesUnsafeIds) {
  test_support::TempDir dir;
  const fs::path folder = dir.path() / ".quorvantis/cfp-profiles";
  const std::string weights = "layer_weights: {bm25: 1, crystal: 0, vec: 0}\nlocator_preferences: []\n";
  // 64 characters is the longest id allowed; one more, below, must be refused.
  const std::string long_id(64, 'a');
  // The folder does not exist yet, so the writer has to create it. The trailing YAML comment would
  // be lost if the profile were written out again from its parsed form, so finding it in the file
  // shows that the given text is what is stored.
  auto written = cfp::profile::write_profile(folder, "profile_id: " + long_id + "  # kept\n" + weights);
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(read_all(folder / (long_id + ".yaml")), "profile_id: " + long_id + "  # kept\n" + weights);

  auto too_long = cfp::profile::write_profile(folder, "profile_id: " + long_id + "b\n" + weights);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().display(),
            "ProfileError::Validation: unsafe profile_id \"" + long_id +
                "b\": allowed [a-zA-Z0-9_-], 1..=64 chars (CFP-INV-3: profile_id must equal filename stem)");
  EXPECT_FALSE(cfp::profile::write_profile(folder, "profile_id: 'a b'\n" + weights).ok());

  // A file of another extension is skipped; one invalid profile disables every user profile.
  std::ofstream(folder / "other.yml") << "not: [valid";
  // The .yml file holds an unclosed list and would fail the load if it were read. Its stream is a
  // temporary, closed at the end of the statement above, so its content is on disk by now.
  auto loaded = cfp::profile::load_all_profiles(folder);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().size(), 1u);
  // Valid YAML, but without weights or locator preferences, which is enough to fail the whole
  // load.
  std::ofstream(folder / "bad.yaml") << "profile_id: bad\n";
  EXPECT_FALSE(cfp::profile::load_all_profiles(folder).ok());
  const auto set = cfp::profile::profile_set_for_vault(dir.path());
  // The five built-ins alone: the valid profile stored earlier is gone from the set along with the
  // broken one.
  EXPECT_EQ(set.size(), 5u);
  EXPECT_FALSE(set.contains(long_id));
}

// Aliases inside the node they name or expanding past the limits are a parse error, for a text
// given to the writer (nothing is stored) and for a file in the folder (the whole load fails);
// the profile whose later documents once made the writer spin is stored at once.
TEST(ProfileWrite, HostileYamlIsAnsweredAtOnce) {
  for (const auto& input : test_support::hostile_yaml()) {
    SCOPED_TRACE(input.name);
    // A new folder for each input, so the check that nothing was created is not disturbed by an
    // earlier profile that was stored.
    test_support::TempDir dir;
    const fs::path folder = dir.path() / ".quorvantis/cfp-profiles";
    auto written = cfp::profile::write_profile(folder, input.text);
    // An empty error marks an input that must be accepted.
    if (input.error.empty()) {
      ASSERT_TRUE(written.ok()) << written.error().display();
      EXPECT_EQ(written.value(), "fuzzed");
      EXPECT_EQ(read_all(folder / "fuzzed.yaml"), input.text);
      continue;
    }
    const std::string expected = "ProfileError::Parse: " + input.error;
    EXPECT_EQ(written.ok() ? std::string() : written.error().display(), expected);
    // The text is refused before any directory is made, so a rejected write leaves no trace in the
    // vault.
    EXPECT_FALSE(fs::exists(folder));
    // Puts the refused text in the folder without going through the writer, so the loader meets it
    // and must give the same message.
    test_support::write_file(folder / input.name, input.text);
    auto loaded = cfp::profile::load_all_profiles(folder);
    EXPECT_EQ(loaded.ok() ? std::string() : loaded.error().display(), expected);
    EXPECT_EQ(cfp::profile::profile_set_for_vault(dir.path()).size(), 5u);
  }
}

}  // namespace
