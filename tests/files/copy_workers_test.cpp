// Work shared between a caller and pool helpers, and opens below a folder that refuse links.
#include "files/copy_workers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime.hpp"
#include "common/unique_fd.hpp"
#include "files/outcome_text.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using files_test::outcome_text;
using vault_capabilities::Outcome;
using vault_capabilities::SharedItems;
using vault_capabilities::VaultCapabilityError;

// Every item runs exactly once, with or without helpers, whether the caller waits for single items
// or only finishes; a failing item stops the claiming and is the answer.
TEST(SharedItems, RunsEachItemOnceAndAnswersTheFirstFailure) {
  common::Runtime runtime;
  struct Case {
    const char* name;
    common::Runtime* runtime;
    std::size_t helpers;
    bool wait_each;
    std::size_t failing;  // an index past the end: none fails
  };
  constexpr std::size_t count = 500;
  const Case cases[] = {
      {"alone", nullptr, 0, false, count},
      {"alone, waiting for each", nullptr, 0, true, count},
      {"with helpers", &runtime, 6, false, count},
      {"with helpers, waiting for each", &runtime, 6, true, count},
      {"helpers asked for without a runtime", nullptr, 6, true, count},
      {"one item fails", &runtime, 6, false, 137},
      {"one item fails, waiting for each", &runtime, 6, true, 137},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::atomic<int>> runs(count);
    SharedItems items(c.runtime, c.helpers, count, [&](std::size_t item_idx) -> Outcome<void> {
      runs[item_idx].fetch_add(1);
      if (item_idx == c.failing) return common::err(VaultCapabilityError::adapter("item failed"));
      return {};
    });
    std::string first_wait = "ok";
    if (c.wait_each) {
      for (std::size_t item_idx = 0; item_idx < count && first_wait == "ok"; ++item_idx) {
        first_wait = outcome_text(items.complete(item_idx));
        if (first_wait == "ok") {
          EXPECT_EQ(runs[item_idx].load(), 1) << item_idx;
        }
      }
    }
    const std::string finished = outcome_text(items.finish());
    EXPECT_EQ(outcome_text(items.finish()), finished) << "a second finish answers the same";
    if (c.failing < count) {
      EXPECT_EQ(finished, "AdapterError: item failed");
      if (c.wait_each) {
        EXPECT_EQ(first_wait, "AdapterError: item failed");
      }
      EXPECT_EQ(runs[c.failing].load(), 1);
      // Waiting for the failed item once it has run (here: after everything ended) answers its
      // failure; a helper that ran it before anyone waited must not make it look done.
      EXPECT_EQ(outcome_text(items.complete(c.failing)), "AdapterError: item failed");
    } else {
      EXPECT_EQ(finished, "ok");
    }
    for (std::size_t item_idx = 0; item_idx < count; ++item_idx) {
      EXPECT_LE(runs[item_idx].load(), 1) << item_idx;
      if (c.failing >= count) {
        EXPECT_EQ(runs[item_idx].load(), 1) << item_idx;
      }
    }
  }
}

// A helper may claim the very item the caller waits for just before the caller takes it, and then
// the caller's own take finds nothing left. The item still runs on the helper, so the wait must
// last until it has run, not answer that the work stopped early. Small sets of slow items, many
// times over, make that claim likely.
TEST(SharedItems, WaitingForAnItemAHelperClaimedLastAnswersOnceItRan) {
  common::Runtime runtime;
  constexpr std::size_t count = 3;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::atomic<int>> runs(count);
    SharedItems items(&runtime, 2, count, [&](std::size_t item_idx) -> Outcome<void> {
      for (int turn = 0; turn < 50; ++turn) std::this_thread::yield();
      runs[item_idx].fetch_add(1);
      return {};
    });
    for (std::size_t item_idx = 0; item_idx < count; ++item_idx) {
      ASSERT_EQ(outcome_text(items.complete(item_idx)), "ok") << item_idx;
      EXPECT_EQ(runs[item_idx].load(), 1) << item_idx;
    }
    ASSERT_EQ(outcome_text(items.finish()), "ok");
  }
}

// A path below the folder opens; a link anywhere on the way, or a way out of the folder, does not.
TEST(OpenBeneath, RefusesLinksAndEscapes) {
  if (!vault_capabilities::can_open_beneath()) GTEST_SKIP() << "the kernel lacks openat2";
  test_support::TempDir dir;
  test_support::write_file(dir / "root" / "sub" / "a.txt", "a");
  test_support::write_file(dir / "outside" / "a.txt", "o");
  fs::create_directory_symlink(dir / "outside", dir / "root" / "linked");
  fs::create_symlink(dir / "root" / "sub" / "a.txt", dir / "root" / "sub" / "link.txt");
  common::UniqueFd root(::open((dir / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  struct Case {
    const char* relative;
    bool opens;
  };
  const Case cases[] = {
      {"sub/a.txt", true},         {"linked/a.txt", false},    {"sub/link.txt", false},
      {"../outside/a.txt", false}, {"sub/../sub/a.txt", true},
  };
  for (const Case& c : cases) {
    common::UniqueFd opened(
        vault_capabilities::open_beneath(root.get(), c.relative, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    EXPECT_EQ(opened.valid(), c.opens) << c.relative;
  }
}

}  // namespace
