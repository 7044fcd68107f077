/*
 * Checks path normalization, the test for private paths, and the shared state that holds the
 * private roots of one vault. A CfpSanctumState answers with an error until replace installs a
 * vault root and its root set; after that roots_for_vault, ensure_ready_for_vault and
 * filter_for_vault answer for that vault and refuse others. retain_public takes such a filter and
 * removes the private entries from a caller's vector. The final case goes through
 * cfp_refresh_sanctum_roots, which works from the registry and marker files on disk and leaves the
 * state as it was when that fails.
 */
#include "vault/sanctum.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/runtime.hpp"
#include "support/temp_dir.hpp"
#include "vault/sanctum_registry.hpp"

namespace {

namespace fs = std::filesystem;
using sanctum::CfpSanctumState;
using sanctum::RootSet;
using test_support::TempDir;
using test_support::write_file;

// Works on the text alone, so none of these paths has to exist. A ".." removes the component
// before it and is dropped when nothing is left to remove: "a/../../b" goes from "a" to empty,
// stays empty, and ends as "b", while "/a/../.." stops at "/".
TEST(NormalizePath, LexicalOnly) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"/v/a/./b/../c", "/v/a/c"},
      {"/../x", "/x"},
      {"../x", "x"},
      {"a/..", ""},
      {"/v/", "/v"},
      {"/v/./", "/v"},
      {"//v//a", "/v/a"},
      {"/", "/"},
      {"", ""},
      {"./a/./b", "a/b"},
      {"/a/../..", "/"},
      {"a/../../b", "b"},
      {"/V/Ä b", "/V/Ä b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanctum::normalize_path(c.input), c.expected);
  }
}

TEST(IsSanctumHitPath, APathIsPrivateWhenItOrAnAncestorIsARoot) {
  struct Case {
    const char* path;
    bool hit;
  };
  // Relative inputs have to be joined to "/v" before they are normalized: "../v/P/x" becomes
  // "/v/../v/P/x" and then "/v/P/x", a hit, whereas normalizing first would give "/v/v/P/x" and
  // miss. Roots match by whole component and exact case, so "/v/PP" and "/v/p" stay public.
  const RootSet roots = {"/v/P", "/v/deep/Q"};
  const Case cases[] = {
      {"P/x.md", true},
      {"/v/P", true},
      {"/v/P/", true},
      {"/v/P/a/b/c.png", true},
      {"/v/PP/x.md", false},
      {"/v/P/../Q/x.md", false},
      {"/v/deep/Q/x", true},
      {"deep/./Q", true},
      {"/v/deep/x.md", false},
      {"/v/p/x.md", false},
      {"/w/P/x.md", false},
      {"../v/P/x", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(sanctum::is_sanctum_hit_path(c.path, "/v", roots), c.hit);
  }
  EXPECT_FALSE(sanctum::is_sanctum_hit_path("/v/P/x", "/v", RootSet{}));
  // A root of "/" already ends in the separator, so a check that only looks for root plus "/"
  // would miss its descendants.
  EXPECT_TRUE(sanctum::is_sanctum_hit_path("/anything", "/v", RootSet{"/"}));
}

TEST(CfpSanctumState, ConsumersRefuseUntilTheRootsOfTheirVaultAreLoaded) {
  CfpSanctumState state;
  // An unloaded state must be an error and not an empty set, because an empty set means that
  // nothing is private.
  const std::string not_initialized = "ZIR Odirodo roots are not initialized; refusing recall";
  EXPECT_EQ(state.roots_for_vault("/v").error(), not_initialized);
  EXPECT_EQ(state.ensure_ready_for_vault("/v").error(), not_initialized);
  EXPECT_EQ(state.filter_for_vault("/v").error(), not_initialized);

  // Both arguments are normalized on the way in: "/v/" is stored as "/v", and "/v/P" and "/v/./P"
  // collapse, so three inputs leave two roots.
  state.replace("/v/", {"/v/P", "/v/./P", "/v/Q/"});
  for (const char* same : {"/v", "/v/", "/v/./", "/v/x/.."}) {
    SCOPED_TRACE(same);
    auto roots = state.roots_for_vault(same);
    ASSERT_TRUE(roots.ok());
    EXPECT_EQ(roots.value(), (RootSet{"/v/P", "/v/Q"}));
    EXPECT_TRUE(state.ensure_ready_for_vault(same).ok());
  }
  // Links are not resolved: a vault reached through /link is another vault for this test.
  for (const char* other : {"/w", "/link", "/v/P"}) {
    SCOPED_TRACE(other);
    const std::string expected =
        "ZIR Odirodo roots belong to /v, not " + std::string(other) + "; refusing cross-vault recall";
    EXPECT_EQ(state.roots_for_vault(other).error(), expected);
    EXPECT_EQ(state.ensure_ready_for_vault(other).error(), expected);
  }
  // The message shows the normalized form of the vault asked for, "/w", not the spelling "/w/./".
  EXPECT_EQ(state.roots_for_vault("/w/./").error(),
            "ZIR Odirodo roots belong to /v, not /w; refusing cross-vault recall");

  // An empty list counts as loaded: "/w" simply has no private folders. The state holds one vault
  // at a time, so this also makes "/v" refused.
  state.replace("/w", {});
  EXPECT_TRUE(state.roots_for_vault("/w").ok());
  EXPECT_TRUE(state.roots_for_vault("/w").value().empty());
  EXPECT_FALSE(state.roots_for_vault("/v").ok());
}

TEST(CfpSanctumState, RetainPublicKeepsTheOrderOfWhatStays) {
  CfpSanctumState state;
  state.replace("/v", {"/v/P"});
  auto filter = state.filter_for_vault("/v/");
  ASSERT_TRUE(filter.ok());
  EXPECT_EQ(filter.value().vault_root, "/v");

  std::vector<std::string> hits = {"a.md", "P/secret.md", "/v/b.md", "/v/P", "c.md"};
  // Returns how many entries were removed, here "P/secret.md" and "/v/P". The lambda takes a
  // reference and returns a view into the element itself, so no temporary string is left behind
  // the view.
  EXPECT_EQ(sanctum::retain_public(hits, filter.value(), [](const std::string& p) { return std::string_view(p); }),
            2u);
  EXPECT_EQ(hits, (std::vector<std::string>{"a.md", "/v/b.md", "c.md"}));

  // Items without a path stay.
  std::vector<std::optional<std::string>> neighbours = {std::nullopt, "P/x", "y"};
  auto path_of = [](const std::optional<std::string>& p) -> std::optional<std::string_view> {
    if (!p) return std::nullopt;
    return std::string_view(*p);
  };
  EXPECT_EQ(sanctum::retain_public(neighbours, filter.value(), path_of), 1u);
  EXPECT_EQ(neighbours, (std::vector<std::optional<std::string>>{std::nullopt, "y"}));
}

// Readers racing a replacement see one whole snapshot or the other, never a mix.
TEST(CfpSanctumState, ReadersSeeWholeSnapshotsWhileItIsReplaced) {
  CfpSanctumState state;
  const std::vector<std::string> first = {"/v/A", "/v/B"};
  const std::vector<std::string> second = {"/v/C"};
  state.replace("/v", first);
  std::atomic<bool> stop = false;
  std::atomic<int> mixed = 0;
  std::vector<std::thread> readers;
  for (int reader_idx = 0; reader_idx < 4; ++reader_idx) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto roots = state.roots_for_vault("/v");
        if (!roots.ok()) continue;
        const RootSet& seen = roots.value();
        // A torn read such as {"/v/A"} or {"/v/A", "/v/C"} equals neither set and is counted; the
        // assertion waits until the threads are joined.
        if (seen != RootSet(first.begin(), first.end()) && seen != RootSet(second.begin(), second.end())) ++mixed;
      }
    });
  }
  // Starts with the second list because the first is already installed, so each round really
  // changes the contents.
  for (int round = 0; round < 500; ++round) state.replace("/v", round % 2 == 0 ? second : first);
  // Has to come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST(CfpRefreshSanctumRoots, InstallsOnlyWhatResolvedAndKeepsTheLastGoodSnapshot) {
  TempDir vault;
  common::Runtime runtime;
  CfpSanctumState state;
  sanctum_registry::SanctumRegistry registry;
  registry.sanctum_ids = {"id-1"};
  ASSERT_TRUE(sanctum_registry::save(vault.path(), registry).ok());
  // The marker carries the id that the registry lists, which is what ties the Private folder to a
  // registered root.
  write_file(vault / "Private" / ".sanctum", R"({"version":1,"id":"id-1"})");

  auto roots = sanctum::cfp_refresh_sanctum_roots(state, runtime, vault.path().string());
  ASSERT_TRUE(roots.ok()) << roots.error();
  EXPECT_EQ(roots.value(), std::vector<std::string>{(vault / "Private").string()});
  EXPECT_TRUE(sanctum::is_sanctum_hit_path("Private/n.md", state.filter_for_vault(vault.path().string()).value()));

  // With the registry unreadable, dropping the old roots would expose Private, so the earlier
  // snapshot has to survive the failed refresh.
  write_file(vault / ".quorvantis" / "sanctum_registry.json", "{broken");
  auto failed = sanctum::cfp_refresh_sanctum_roots(state, runtime, vault.path().string());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Corrupt sanctum registry at ", 0), 0u);
  auto kept = state.roots_for_vault(vault.path().string());
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value(), RootSet{(vault / "Private").string()});

  // A failed refresh for a second vault must not rebind the state either: it still belongs to the
  // first one.
  TempDir other;
  write_file(other / ".quorvantis" / "sanctum_registry.json", "{broken");
  EXPECT_FALSE(sanctum::cfp_refresh_sanctum_roots(state, runtime, other.path().string()).ok());
  EXPECT_EQ(state.roots_for_vault(other.path().string()).error(),
            "ZIR Odirodo roots belong to " + vault.path().string() + ", not " + other.path().string() +
                "; refusing cross-vault recall");
}

}  // namespace
