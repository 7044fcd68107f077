#include "indexes/search.hpp"
#include "common/runtime.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace search {
// Found by argument-dependent lookup from the vector comparisons below.
bool operator==(const Token& a, const Token& b) {
  return a.text == b.text && a.offset_from == b.offset_from && a.offset_to == b.offset_to;
}
void PrintTo(const Token& token, std::ostream* os) {
  *os << "{" << token.text << " " << token.offset_from << "-" << token.offset_to << "}";
}
}  // namespace search

namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// ---- Tokenizer ----

struct TokenCase {
  const char* name;
  std::string text;
  std::vector<search::Token> expected;
};

const TokenCase token_cases[] = {
    {"empty", "", {}},
    {"only punctuation", "!!! ???", {}},
    {"latin words", "Hello, World!", {{"hello", 0, 5}, {"world", 7, 12}}},
    {"underscore joins, hyphen separates", "foo_bar-baz", {{"foo_bar", 0, 7}, {"baz", 8, 11}}},
    {"two han characters", "中文", {{"中", 0, 3}, {"中文", 0, 6}, {"文", 3, 6}}},
    {"one han character", "中", {{"中", 0, 3}}},
    {"three han characters", "中文字", {{"中", 0, 3}, {"中文", 0, 6}, {"文", 3, 6}, {"文字", 3, 9}, {"字", 6, 9}}},
    {"latin word ends where cjk begins", "AI助手", {{"ai", 0, 2}, {"助", 2, 5}, {"助手", 2, 8}, {"手", 5, 8}}},
    {"hangul", "한국어", {{"한", 0, 3}, {"한국", 0, 6}, {"국", 3, 6}, {"국어", 3, 9}, {"어", 6, 9}}},
    {"cjk punctuation is cjk",
     "你好。",
     {{"你", 0, 3}, {"你好", 0, 6}, {"好", 3, 6}, {"好。", 3, 9}, {"。", 6, 9}}},
    {"full lower case", "ÉCOLE", {{"école", 0, 6}}},
    {"full-width latin is one word", "ＡＢＣ", {{"ａｂｃ", 0, 9}}},
    {"emoji separates", "a😀b", {{"a", 0, 1}, {"b", 5, 6}}},
    {"combining mark separates", "e\xCC\x81t", {{"e", 0, 1}, {"t", 3, 4}}},
    {"digits are word characters", "v2 ²", {{"v2", 0, 2}, {"²", 3, 5}}},
    {"halfwidth katakana is not cjk", "ｶﾀ", {{"ｶﾀ", 0, 6}}},
    {"supplementary ideograph is not cjk", "𠀀", {{"𠀀", 0, 4}}},
    {"ill-formed byte separates",
     "ab\xFF"
     "cd",
     {{"ab", 0, 2}, {"cd", 3, 5}}},
};

TEST(TokenizeCjkLatin, Cases) {
  for (const auto& c : token_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search::tokenize_cjk_latin(c.text), c.expected);
  }
}

TEST(TokenizeCjkLatin, KatakanaGivesUnigramsAndBigrams) {
  std::vector<std::string> texts;
  for (const auto& token : search::tokenize_cjk_latin("カタカナ")) texts.push_back(token.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"カ", "カタ", "タ", "タカ", "カ", "カナ", "ナ"}));
}

TEST(CjkBigramTokenStream, PositionsAreListIndices) {
  search::CjkBigramTokenStream stream("AI助手");
  std::vector<std::pair<std::string, std::size_t>> seen;
  while (stream.advance()) seen.emplace_back(stream.token().text, stream.token().position);
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::size_t>>{{"ai", 0}, {"助", 1}, {"助手", 2}, {"手", 3}}));
}

// ---- Note fields ----

struct FieldCase {
  const char* name;
  std::string note;
  std::string expected;
};

const FieldCase title_cases[] = {
    {"single quotes", "---\ntitle: 'My Note'\n---\nbody", "My Note"},
    {"double quotes", "---\ntitle: \"My Note\"\n---\nbody", "My Note"},
    {"crlf and indentation", "---\r\n  title:  Plan  \r\n---\r\n", "Plan"},
    {"key is case-sensitive", "---\nTitle: x\n---", ""},
    {"no leading fence", "title: x\n---\n", ""},
    {"empty value stops the search", "---\ntitle:\ntitle: later\n---", ""},
    {"block ends at any ---", "---\ntitle: a---b\n---", "a"},
    {"unclosed block", "---\ntitle: x\n", ""},
    {"cjk title", "---\ntitle: 会议纪要\n---", "会议纪要"},
};

TEST(ExtractTitleSimple, Cases) {
  for (const auto& c : title_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search::extract_title_simple(c.note), c.expected);
  }
}

const FieldCase tag_cases[] = {
    {"heading is not a tag", "# Heading", ""},
    {"subheading is not a tag", "## Sub", ""},
    {"leading hashes dropped", "##x", "x"},
    {"trailing punctuation dropped", "#tag.", "tag"},
    {"trailing hyphen kept", "#tag-", "tag-"},
    {"inner characters kept", "#foo/bar #done!?", "foo/bar done"},
    {"several in text order", "see #a and #b", "a b"},
    {"cjk hashtag", "#项目。", "项目"},
    {"front matter items follow hashtags", "---\ntags:\n  - alpha\n  - two words\naliases:\n  - beta\n---\n#alpha",
     "alpha alpha beta"},
    {"unclosed front matter gives hashtags only", "---\ntags:\n  - alpha\n#beta", "beta"},
    {"item markup stays", "---\nlinks:\n  - \"[[x]]\"\n---", "\"[[x]]\""},
};

TEST(ExtractTagsSimple, Cases) {
  for (const auto& c : tag_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search::extract_tags_simple(c.note), c.expected);
  }
}

// ---- Indexable files ----

struct NameCase {
  const char* file_name;
  bool indexable;
};

const NameCase name_cases[] = {
    {"note.md", true},    {"data.json", true},       {"photo.png", true},  {"clip.webm", true},
    {"photo.PNG", false}, {"NOTE.MD", false},        {"Readme", false},    {".bashrc", false},
    {".later.md", true},  {"archive.tar.gz", false}, {"trailing.", false},
};

TEST(IsIndexable, DecidesByTheExactExtension) {
  for (const auto& c : name_cases) {
    SCOPED_TRACE(c.file_name);
    const auto extension = search::extension_of(c.file_name);
    EXPECT_EQ(extension && search::is_indexable(*extension), c.indexable);
  }
  EXPECT_TRUE(search::is_multimodal_filename_only("pdf"));
  EXPECT_FALSE(search::is_multimodal_filename_only("md"));
}

// ---- Walk ----

std::vector<std::string> relative_walk(const fs::path& root) {
  std::vector<fs::path> files;
  search::collect_files_recursive(root, files);
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CollectFilesRecursive, SkipsHiddenFoldersAndNodeModules) {
  test_support::TempDir vault;
  for (const char* rel : {"a.md", "notes/.later.md", "notes/.obsidian/x.md", "a/.git/y.md", "node_modules/z.md",
                          "media/photo.png", "media/photo.PNG", "Readme", "deep/er/b.txt"}) {
    write_file(vault / rel, "x");
  }
  EXPECT_EQ(relative_walk(vault.path()),
            (std::vector<std::string>{"a.md", "deep/er/b.txt", "media/photo.png", "notes/.later.md"}));
}

TEST(CollectFilesRecursive, EndsOnLinkCyclesAndWalksEachFolderOnce) {
  test_support::TempDir vault;
  write_file(vault / "a/note.md", "x");
  fs::create_directory_symlink(vault.path(), vault / "a/loop");
  fs::create_directory_symlink("..", vault / "a/up");
  // The cycle is left, and the folder reached through both its own path and a link appears once.
  const auto files = relative_walk(vault.path());
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.ends_with("note.md"); }),
            1);
}

TEST(CollectFilesRecursive, FollowsLinksOnlyToPublicFoldersInsideTheVault) {
  test_support::TempDir root;
  const fs::path vault = root / "vault";
  write_file(vault / "public/shared.md", "x");
  write_file(vault / "Private/secret.md", "x");
  write_file(vault / "Private/.sanctum", "{\"version\": 1, \"id\": \"p\"}");
  write_file(root / "outside/elsewhere.md", "x");
  fs::create_directories(vault / "links");
  fs::create_directory_symlink(vault / "Private", vault / "links/to_private");
  fs::create_directory_symlink(root / "outside", vault / "links/to_outside");
  fs::create_symlink(vault / "Private/secret.md", vault / "links/secret_file.md");
  fs::create_symlink(root / "outside/elsewhere.md", vault / "links/outside_file.md");
  fs::create_symlink(vault / "public/shared.md", vault / "links/shared_file.md");
  fs::create_symlink(vault / "missing.png", vault / "links/dangling.png");

  const auto files = relative_walk(vault);
  // Private notes appear only under their own paths, where the path filters see them; the walk
  // never puts them (or anything outside the vault) under a public link path.
  EXPECT_EQ(files, (std::vector<std::string>{"Private/secret.md", "links/dangling.png", "links/shared_file.md",
                                             "public/shared.md"}));
}

TEST(CollectFilesRecursive, PassesOverPrivateFoldersBelowAFollowedLink) {
  test_support::TempDir vault;
  write_file(vault / "real/open.md", "x");
  write_file(vault / "real/Locked/hidden.md", "x");
  write_file(vault / "real/Locked/.sanctum", "{}");
  fs::create_directory_symlink(vault / "real", vault / "alias");
  // The listing order decides whether "real" is reached first or through "alias"; in neither
  // case does the private folder appear under the link's path.
  const auto files = relative_walk(vault.path());
  EXPECT_EQ(std::count(files.begin(), files.end(), "alias/Locked/hidden.md"), 0);
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.ends_with("open.md"); }),
            1);
}

// ---- Engine ----

struct Vault {
  test_support::TempDir root;
  fs::path path() const { return root / "vault"; }
  fs::path index_dir() const { return root / "index/search-index"; }
  void add(std::string_view rel, std::string_view text) const { write_file(path() / rel, text); }
};

std::vector<std::string> names_of(const std::vector<search::SearchResult>& hits) {
  std::vector<std::string> names;
  for (const auto& hit : hits) names.push_back(hit.filename);
  return names;
}

search::SearchEngine build(const Vault& vault) {
  auto built = search::build_index_at(vault.path(), vault.index_dir());
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
  return std::move(built).value();
}

TEST(SearchEngine, RanksCjkPhraseAndLatinWordMatches) {
  Vault vault;
  vault.add("plan.md", "---\ntitle: 项目会议议程\n---\n本周安排。");
  vault.add("minutes.md", "会议议程在这里。Budget review.");
  vault.add("other.md", "会议 only, no agenda.");
  vault.add("budget.md", "---\ntitle: Budget\n---\nnumbers");
  vault.add("tagged.md", "spending #budget");
  search::SearchEngine engine = build(vault);
  EXPECT_EQ(engine.doc_count(), 5u);

  auto cjk = search::search_query(engine, "会议议程", 10);
  ASSERT_TRUE(cjk.ok()) << cjk.error();
  EXPECT_EQ(names_of(cjk.value()), (std::vector<std::string>{"plan.md", "minutes.md"}));

  auto latin = search::search_query(engine, "BUDGET", 10);
  ASSERT_TRUE(latin.ok()) << latin.error();
  ASSERT_EQ(latin.value().size(), 3u);
  EXPECT_EQ(latin.value().front().filename, "budget.md");  // title and file name
  EXPECT_EQ(latin.value().back().filename, "minutes.md");  // content only
  for (const auto& hit : latin.value()) {
    EXPECT_EQ(hit.snippet, "");
    EXPECT_EQ(hit.path, (vault.path() / hit.filename).string());
  }
  EXPECT_EQ(latin.value()[1].tags, "budget");
}

TEST(SearchEngine, TitleOutranksContentAndEveryTermIsRequired) {
  Vault vault;
  vault.add("x1.md", "---\ntitle: alpha\n---\nfiller words");
  vault.add("x2.md", "---\ntitle: filler\n---\nalpha words");
  vault.add("meet.md", "meeting notes");
  vault.add("both.md", "meeting 议程");
  search::SearchEngine engine = build(vault);
  auto ranked = search::search_query(engine, "alpha", 10);
  ASSERT_TRUE(ranked.ok());
  EXPECT_EQ(names_of(ranked.value()), (std::vector<std::string>{"x1.md", "x2.md"}));
  EXPECT_GT(ranked.value()[0].score, ranked.value()[1].score);

  auto both = search::search_query(engine, "meeting 议程", 10);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(names_of(both.value()), (std::vector<std::string>{"both.md"}));
}

TEST(SearchEngine, EmptyQueriesLimitsAndSkippedFiles) {
  Vault vault;
  for (int note_idx = 0; note_idx < 10; ++note_idx) {
    vault.add("n" + std::to_string(note_idx) + ".md", "common word " + std::to_string(note_idx));
  }
  vault.add("bad.md", "common \xFF\xFE");
  vault.add("photo.png", "\x89PNG not read");
  testing::internal::CaptureStdout();
  search::SearchEngine engine = build(vault);
  const std::string log = testing::internal::GetCapturedStdout();
  // The invalid note is counted by the walk but gets no document.
  EXPECT_EQ(engine.doc_count(), 11u);
  EXPECT_EQ(log, "[SearchEngine] Index built: 12 files indexed at \"" + vault.index_dir().string() + "\"\n");

  for (const char* blank : {"   ", "!!! ???", ""}) {
    auto hits = search::search_query(engine, blank, 10);
    ASSERT_TRUE(hits.ok());
    EXPECT_TRUE(hits.value().empty()) << blank;
  }
  auto three = search::search_query(engine, "common", 3);
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three.value().size(), 3u);
  auto none = search::search_query(engine, "common", 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  auto by_name = search::search_query(engine, "photo", 10);
  ASSERT_TRUE(by_name.ok());
  EXPECT_EQ(names_of(by_name.value()), (std::vector<std::string>{"photo.png"}));
}

TEST(SearchEngine, AVaultWithoutFilesGivesAnEmptyIndex) {
  Vault vault;
  search::SearchEngine engine = build(vault);  // the vault folder does not even exist
  EXPECT_EQ(engine.doc_count(), 0u);
}

TEST(ReindexFile, ReplacesRemovesAndAddsDocuments) {
  Vault vault;
  vault.add("note.md", "old wording");
  vault.add("gone.md", "vanishing text");
  search::SearchEngine engine = build(vault);

  vault.add("note.md", "fresh wording");
  ASSERT_TRUE(search::reindex_file(engine, (vault.path() / "note.md").string()).ok());
  EXPECT_EQ(names_of(search::search_query(engine, "fresh", 10).value()), (std::vector<std::string>{"note.md"}));
  EXPECT_TRUE(search::search_query(engine, "old", 10).value().empty());

  fs::remove(vault.path() / "gone.md");
  ASSERT_TRUE(search::reindex_file(engine, (vault.path() / "gone.md").string()).ok());
  EXPECT_TRUE(search::search_query(engine, "vanishing", 10).value().empty());

  vault.add("note.md", "fresh \xFF");
  ASSERT_TRUE(search::reindex_file(engine, (vault.path() / "note.md").string()).ok());
  EXPECT_TRUE(search::search_query(engine, "fresh", 10).value().empty());

  // A folder named like a note has metadata but cannot be read as text: no document.
  fs::create_directories(vault.path() / "folder.md");
  ASSERT_TRUE(search::reindex_file(engine, (vault.path() / "folder.md").string()).ok());
  EXPECT_TRUE(search::search_query(engine, "folder", 10).value().empty());

  // No vault check and no folder rules: an outside path with an indexable extension is taken.
  write_file(vault.root / "elsewhere/.hidden/out.md", "outsider");
  ASSERT_TRUE(search::reindex_file(engine, (vault.root / "elsewhere/.hidden/out.md").string()).ok());
  EXPECT_EQ(names_of(search::search_query(engine, "outsider", 10).value()), (std::vector<std::string>{"out.md"}));
  EXPECT_EQ(engine.doc_count(), 1u);
}

TEST(ReindexFile, DeletesTheNfdFormOfAPathAndHandlesLongPaths) {
  Vault vault;
  const std::string nfc = "caf\xC3\xA9.md";
  const std::string nfd = "cafe\xCC\x81.md";
  vault.add(nfc, "espresso");
  const std::string long_name = std::string(240, 'l') + ".md";
  vault.add("deep/" + long_name, "lengthy");
  search::SearchEngine engine = build(vault);
  EXPECT_EQ(search::search_query(engine, "lengthy", 10).value().size(), 1u);

  // An update named in NFD replaces the document stored under the NFC path.
  fs::remove(vault.path() / nfc);
  ASSERT_TRUE(search::reindex_file(engine, (vault.path() / nfd).string()).ok());
  EXPECT_TRUE(search::search_query(engine, "espresso", 10).value().empty());

  // A path longer than the engine's term limit is still found, replaced and removed by path.
  const std::string long_path = (vault.path() / "deep" / long_name).string();
  vault.add("deep/" + long_name, "renewed");
  ASSERT_TRUE(search::reindex_file(engine, long_path).ok());
  EXPECT_TRUE(search::search_query(engine, "lengthy", 10).value().empty());
  auto renewed = search::search_query(engine, "renewed", 10);
  ASSERT_EQ(renewed.value().size(), 1u);
  EXPECT_EQ(renewed.value()[0].path, long_path);
}

TEST(SearchQueryScoped, MatchesExactPathsInAnyNormalFormAndAddsOne) {
  Vault vault;
  vault.add("caf\xC3\xA9.md", "shared term");
  vault.add("folder/b.md", "shared term");
  search::SearchEngine engine = build(vault);
  const std::string nfd_path = (vault.path() / "cafe\xCC\x81.md").string();

  auto empty = search::search_query_scoped(engine, "shared", 10, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  auto scoped = search::search_query_scoped(engine, "shared", 10, {nfd_path, (vault.path() / "folder").string()});
  ASSERT_TRUE(scoped.ok()) << scoped.error();
  ASSERT_EQ(scoped.value().size(), 1u);  // a folder path takes in nothing below it
  EXPECT_EQ(scoped.value()[0].filename, "caf\xC3\xA9.md");

  auto plain = search::search_query(engine, "shared", 10);
  ASSERT_TRUE(plain.ok());
  for (const auto& hit : plain.value()) {
    if (hit.filename == scoped.value()[0].filename) {
      EXPECT_NEAR(scoped.value()[0].score, hit.score + 1.0f, 1e-4);
    }
  }
}

// Two builds of one directory at once used to delete each other's files halfway; now the second
// waits for the first and both finish with a whole index.
TEST(BuildIndexAt, ConcurrentBuildsOfOneDirectoryBothSucceed) {
  Vault vault;
  for (int note_idx = 0; note_idx < 40; ++note_idx) {
    vault.add("n" + std::to_string(note_idx) + ".md", "body " + std::to_string(note_idx));
  }
  testing::internal::CaptureStdout();
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  std::vector<std::thread> builders;
  for (int builder_idx = 0; builder_idx < 4; ++builder_idx) {
    builders.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        auto built = search::build_index_at(vault.path(), vault.index_dir());
        std::lock_guard<std::mutex> lock(errors_mutex);
        if (!built.ok()) {
          errors.push_back(built.error());
        } else if (built.value().doc_count() != 40u) {
          errors.push_back("count " + std::to_string(built.value().doc_count()));
        }
      }
    });
  }
  for (auto& builder : builders) builder.join();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(BuildIndexAt, ABuildCommittedInBatchesHoldsEveryDocument) {
  Vault vault;
  for (int note_idx = 0; note_idx < 450; ++note_idx) {
    vault.add("n" + std::to_string(note_idx) + ".txt", "entry" + std::to_string(note_idx));
  }
  testing::internal::CaptureStdout();
  search::SearchEngine engine = build(vault);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine.doc_count(), 450u);
  for (const char* term : {"entry0", "entry199", "entry200", "entry449"}) {
    EXPECT_EQ(search::search_query(engine, term, 10).value().size(), 1u) << term;
  }
}

// Index terms and query terms come from one tokenizer by two paths (the index takes them
// without building a token list); each text must find the note made of it.
TEST(SearchEngine, EveryTextFindsTheNoteMadeOfIt) {
  const char* const texts[] = {
      "Hello, World!",   "ÉCOLE Straße",   "ＡＢＣ full width", "AI助手", "中文字",
      "한국어 カタカナ", "你好。",         "foo_bar-baz",       "v2 ² Ⅻ", "e\xCC\x81t",
      "MiXeD CaSe",      "ǅungla ΣΊΣΥΦΟΣ",
  };
  Vault vault;
  for (std::size_t text_idx = 0; text_idx < std::size(texts); ++text_idx) {
    vault.add("t" + std::to_string(text_idx) + ".md", texts[text_idx]);
  }
  testing::internal::CaptureStdout();
  search::SearchEngine engine = build(vault);
  testing::internal::GetCapturedStdout();
  for (std::size_t text_idx = 0; text_idx < std::size(texts); ++text_idx) {
    SCOPED_TRACE(texts[text_idx]);
    auto hits = search::search_query(engine, texts[text_idx], 5);
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(names_of(hits.value()), (std::vector<std::string>{"t" + std::to_string(text_idx) + ".md"}));
  }
}

// ---- Build on several threads ----

// A vault large enough to be dealt out to several shards: notes that share terms in varying
// amounts (so scores spread), groups of identical notes placed far apart in the walk (so ties
// must come back in walk order), titles, tags, a note that is skipped as invalid UTF-8 and a
// file indexed by name only.
void fill_varied_vault(const Vault& vault, int notes) {
  const char* latin[] = {"alpha", "budget", "meeting", "review", "orbit", "quartz", "delta"};
  const char* cjk[] = {"会议", "议程", "项目", "预算", "安排", "总结"};
  for (int note_idx = 0; note_idx < notes; ++note_idx) {
    std::string text;
    if (note_idx % 97 == 0) text += "---\ntitle: " + std::string(latin[note_idx % 7]) + "\n---\n";
    if (note_idx % 50 == 0) {
      text += "tie marker 同分 identical";
    } else {
      for (int word_idx = 0; word_idx <= note_idx % 5; ++word_idx) {
        text += std::string(latin[(note_idx + word_idx * 3) % 7]) + " ";
        text += cjk[(note_idx * 5 + word_idx) % 6];
      }
      text += " serial" + std::to_string(note_idx);
      if (note_idx % 31 == 0) text += " #tagged";
    }
    const std::string folder = "f" + std::to_string(note_idx % 3) + "/";
    vault.add(folder + "n" + std::to_string(note_idx) + ".md", text);
  }
  vault.add("f1/broken.md", "alpha \xFF");
  vault.add("f2/alpha.png", "not read");
}

const char* const same_hit_queries[] = {
    "alpha", "会议",   "议程安排",    "alpha 会议", "budget review",    "同分",
    "tie",   "tagged", "quartz 预算", "serial17",   "delta 总结 orbit", "absentword",
};

// Everything a caller sees of a hit; scores compare exactly, since both builds must hold the
// same statistics.
using HitView = std::tuple<std::string, std::string, std::string, float>;

std::vector<HitView> view_of(const std::vector<search::SearchResult>& hits) {
  std::vector<HitView> out;
  for (const auto& hit : hits) out.emplace_back(hit.path, hit.filename, hit.tags, hit.score);
  return out;
}

void expect_same_hits(search::SearchEngine& serial, search::SearchEngine& sharded,
                      const std::vector<std::string>& scope) {
  EXPECT_EQ(serial.doc_count(), sharded.doc_count());
  for (const char* query : same_hit_queries) {
    for (const std::size_t limit : {std::size_t{5}, std::size_t{5000}}) {
      SCOPED_TRACE(std::string(query) + " limit " + std::to_string(limit));
      auto expected = search::search_query(serial, query, limit);
      auto got = search::search_query(sharded, query, limit);
      ASSERT_TRUE(expected.ok() && got.ok());
      EXPECT_EQ(view_of(got.value()), view_of(expected.value()));
      auto expected_scoped = search::search_query_scoped(serial, query, limit, scope);
      auto got_scoped = search::search_query_scoped(sharded, query, limit, scope);
      ASSERT_TRUE(expected_scoped.ok() && got_scoped.ok());
      EXPECT_EQ(view_of(got_scoped.value()), view_of(expected_scoped.value()));
    }
  }
}

enum class BuildSite { calling_thread, pool_job };

struct TwoBuilds {
  Vault vault;
  common::Runtime runtime;
  std::optional<search::SearchEngine> serial;
  std::optional<search::SearchEngine> sharded;
  search::BuildTimings timings;
  std::function<void(std::size_t)> before_file;  // handed to the sharded build

  explicit TwoBuilds(int notes, common::RuntimeOptions pool = {}) : runtime(pool) {
    fill_varied_vault(vault, notes);
  }

  // `pool_job` runs the sharded build as the app does, as a job of the pool that also lends it
  // its helpers.
  void build_both(std::size_t threads, BuildSite site = BuildSite::calling_thread) {
    testing::internal::CaptureStdout();
    auto one = search::build_index_at(vault.path(), vault.root / "serial/search-index");
    search::BuildOptions options;
    options.runtime = &runtime;
    options.threads = threads;
    options.timings = &timings;
    options.before_file = before_file;
    const auto build_sharded = [&] { return search::build_index_at(vault.path(), vault.index_dir(), options); };
    auto many = site == BuildSite::calling_thread ? build_sharded()
                                                  : std::move(runtime.run_blocking(build_sharded)).value();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_TRUE(many.ok()) << many.error();
    serial = std::move(one).value();
    sharded = std::move(many).value();
  }

  std::vector<std::string> scope() const {
    std::vector<std::string> paths;
    for (int note_idx = 0; note_idx < 1200; note_idx += 7) {
      paths.push_back(
          (vault.path() / ("f" + std::to_string(note_idx % 3)) / ("n" + std::to_string(note_idx) + ".md"))
              .string());
    }
    return paths;
  }
};

TEST(BuildIndexAt, ShardsBuiltSideBySideAnswerAsOneSerialBuild) {
  TwoBuilds builds(1200);
  builds.build_both(4);
  ASSERT_EQ(builds.timings.shards, 4u);  // the case under test: several writers side by side
  EXPECT_EQ(builds.sharded->doc_count(), 1201u);
  expect_same_hits(*builds.serial, *builds.sharded, builds.scope());
}

TEST(BuildIndexAt, OneNoteReindexedAfterAShardedBuildIsSeenByTheNextQuery) {
  TwoBuilds builds(1200);
  builds.build_both(3);
  ASSERT_EQ(builds.timings.shards, 3u);
  const fs::path first = builds.vault.path() / "f0/n3.md";    // early in the walk
  const fs::path last = builds.vault.path() / "f2/n1199.md";  // late in the walk
  const fs::path added = builds.vault.path() / "f1/fresh.md";
  builds.vault.add("f0/n3.md", "rewritten 改写 alpha");
  builds.vault.add("f1/fresh.md", "newcomer 新来 alpha");
  fs::remove(last);
  for (search::SearchEngine* engine : {&*builds.serial, &*builds.sharded}) {
    for (const fs::path& changed : {first, last, added}) {
      ASSERT_TRUE(search::reindex_file(*engine, changed.string()).ok()) << changed;
    }
  }
  search::SearchEngine& sharded = *builds.sharded;
  EXPECT_EQ(view_of(search::search_query(sharded, "改写", 10).value()).size(), 1u);
  EXPECT_EQ(names_of(search::search_query(sharded, "newcomer 新来", 10).value()),
            (std::vector<std::string>{"fresh.md"}));
  EXPECT_TRUE(search::search_query(sharded, "serial3", 10).value().empty());
  EXPECT_TRUE(search::search_query(sharded, "serial1199", 10).value().empty());
  EXPECT_EQ(sharded.doc_count(), 1201u);
  // And the updated index still answers exactly as the serial one updated alike.
  expect_same_hits(*builds.serial, sharded, builds.scope());
}

// A writer that falls behind has the second half of what is left of its run taken over by a
// writer that has finished its own. Here the writer of the first run is held at its first file
// until that run's tail is being written elsewhere; the tail's documents must still take the ids
// of their place in the walk (the tied notes come back in walk order) and the same statistics.
TEST(BuildIndexAt, ARunTakenOverByAnotherWriterAnswersAsOneSerialBuild) {
  TwoBuilds builds(1200);  // 1,202 files: runs [0, 601) and [601, 1202)
  std::mutex mutex;
  std::condition_variable tail_started;
  bool tail_seen = false;
  builds.before_file = [&](std::size_t file_index) {
    std::unique_lock<std::mutex> lock(mutex);
    if (file_index == 0) {
      // Bounded, so that a build that never hands the tail over fails below rather than hangs.
      tail_started.wait_for(lock, std::chrono::seconds(60), [&] { return tail_seen; });
    } else if (file_index < 601) {
      tail_seen = true;  // only the tail's writer reaches the first run while file 0 is held
      tail_started.notify_all();
    }
  };
  builds.build_both(2);
  EXPECT_EQ(builds.timings.shards, 2u);
  ASSERT_GE(builds.timings.tails, 1u);  // the case under test
  EXPECT_EQ(builds.sharded->doc_count(), 1201u);
  expect_same_hits(*builds.serial, *builds.sharded, builds.scope());
}

// Hits are answered from a table the engine keeps beside the index, not from document records:
// after notes are rewritten (new tags and title), removed, added, removed again and re-added one
// by one, every hit of every query still carries exactly what a fresh build of the same vault
// gives it. Equal scores may come in another order (document ids differ), so the full lists are
// compared sorted.
TEST(ReindexFile, EveryHitAfterManyUpdatesMatchesAFreshBuild) {
  TwoBuilds builds(600);
  builds.build_both(1);
  search::SearchEngine& updated = *builds.serial;
  const auto reindex = [&](const std::string& relative) {
    ASSERT_TRUE(search::reindex_file(updated, (builds.vault.path() / relative).string()).ok()) << relative;
  };
  builds.vault.add("f0/n3.md", "---\ntitle: quartz\n---\nrewritten 改写 alpha #fresh");
  reindex("f0/n3.md");
  fs::remove(builds.vault.path() / "f1/n4.md");
  reindex("f1/n4.md");
  builds.vault.add("f1/added.md", "alpha 会议 #tagged newcomer");
  reindex("f1/added.md");
  builds.vault.add("f2/twice.md", "budget review");
  reindex("f2/twice.md");
  builds.vault.add("f2/twice.md", "budget review again #second");
  reindex("f2/twice.md");
  builds.vault.add("f0/gone.md", "delta 总结 orbit");
  reindex("f0/gone.md");
  fs::remove(builds.vault.path() / "f0/gone.md");
  reindex("f0/gone.md");

  testing::internal::CaptureStdout();
  auto fresh = search::build_index_at(builds.vault.path(), builds.vault.root / "fresh/search-index");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(updated.doc_count(), fresh.value().doc_count());
  for (const char* query : same_hit_queries) {
    SCOPED_TRACE(query);
    auto got = view_of(search::search_query(updated, query, 5000).value());
    auto expected = view_of(search::search_query(fresh.value(), query, 5000).value());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(names_of(search::search_query(updated, "again", 10).value()), (std::vector<std::string>{"twice.md"}));
  const auto orbit = names_of(search::search_query(updated, "delta 总结 orbit", 5000).value());
  EXPECT_EQ(std::count(orbit.begin(), orbit.end(), "gone.md"), 0);
}

// The pool may give the build no thread at all: shut down, it refuses the helpers; with its one
// thread taken by the build itself, it runs them only after the build. The calling thread then
// writes every shard itself instead of waiting for helpers that never come in time.
TEST(BuildIndexAt, AShardedBuildFinishesWhenThePoolRunsNoHelper) {
  {
    SCOPED_TRACE("pool shut down");
    TwoBuilds builds(600);
    builds.runtime.shutdown();
    builds.build_both(2);
    EXPECT_EQ(builds.timings.shards, 2u);
    expect_same_hits(*builds.serial, *builds.sharded, builds.scope());
  }
  {
    SCOPED_TRACE("pool busy with the build itself");
    TwoBuilds builds(600, common::RuntimeOptions{.task_threads = 1, .blocking_threads = 1});
    builds.build_both(2, BuildSite::pool_job);
    EXPECT_EQ(builds.timings.shards, 2u);
    expect_same_hits(*builds.serial, *builds.sharded, builds.scope());
  }
}

// ---- Service ----

TEST(SearchState, OnlyTheNewestBuildIsInstalled) {
  Vault vault;
  vault.add("a.md", "alpha");
  search::SearchState state;
  EXPECT_EQ(state.settings_redacted_status(), "not-open");

  const std::uint64_t first = state.begin_build();
  const std::uint64_t second = state.begin_build();
  EXPECT_EQ(second, first + 1);
  // The older build finishing later, or earlier, is discarded either way.
  EXPECT_FALSE(state.install_if_current(first, build(vault)));
  EXPECT_EQ(state.settings_redacted_status(), "not-open");
  EXPECT_TRUE(state.install_if_current(second, build(vault)));
  EXPECT_EQ(state.settings_redacted_status(), "ready");
  EXPECT_FALSE(state.install_if_current(first, build(vault)));

  state.begin_build();
  EXPECT_EQ(state.settings_redacted_status(), "not-open");
}

// A holder that failed leaves the index lock poisoned. Nothing is disabled by it: re-indexing and
// starting a build go through without a word and keep the mark (the status says "unavailable"),
// a query reports the recovery in its own words and clears it, and an install reports it in the
// plain words and clears it.
TEST(SearchState, APoisonedIndexLockIsReportedOnlyWhereItIsRecovered) {
  Vault vault;
  vault.add("a.md", "alpha");
  const std::string query_line = "[SearchEngine] Recovering from poisoned mutex in query\n";
  const std::string install_line = "[SearchEngine] Recovering from poisoned mutex\n";

  search::SearchState state;
  ASSERT_TRUE(state.install_if_current(state.begin_build(), build(vault)));
  struct Step {
    const char* name;
    std::function<void()> run;
    std::string printed;
    const char* status_after;
  };
  const Step steps[] = {
      {"re-index", [&] { EXPECT_TRUE(search::search_reindex_file(state, (vault.path() / "a.md").string()).ok()); },
       "", "unavailable"},
      {"query", [&] { EXPECT_EQ(search::search_query(state, "alpha", std::nullopt).value().size(), 1u); },
       query_line, "ready"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    state.poison_index_for_test();
    testing::internal::CaptureStderr();
    step.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), step.printed);
    EXPECT_EQ(state.settings_redacted_status(), step.status_after);
  }

  state.poison_index_for_test();
  testing::internal::CaptureStderr();
  const std::uint64_t generation = state.begin_build();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(state.settings_redacted_status(), "unavailable");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(state.install_if_current(generation, build(vault)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), install_line);
  EXPECT_EQ(state.settings_redacted_status(), "ready");
  // Recovered once: the next query says nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(search::search_query(state, "alpha", 5).value().size(), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
