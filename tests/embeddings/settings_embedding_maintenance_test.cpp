/*
 * Drives the fence that lets store operations through only when a token matches the current
 * runtime epoch, vault id and generation, and the open store belongs to the bound vault path. A
 * binding is made by `start_runtime`, `begin_rebind` and `finish_rebind`, in that order. If the
 * right store is not open by then, `prepare_candidate_open` and `publish_candidate_open` put one
 * in place. The fixture shares one fence and one store slot between these steps, and the tests
 * compare the short words that refusals return.
 */
#include "embeddings/settings_embedding_maintenance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace settings_embedding_maintenance;
using embedding_local::EmbeddingState;
using embedding_local::EmbeddingStore;

// Both epochs are well-formed UUIDs, as `start_runtime` demands, and differ so that one can play a
// runtime that is not current.
const std::string epoch = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string other_epoch = "0b4c3c1e-7f5a-4d2b-9c59-2f3f7c8b6a10";
// The words separate three causes: stale means the token, path or store does not fit the current
// binding, unavailable means no runtime has started or its epoch was refused, and failed means the
// fence let the call through but the store could not do it.
const std::string stale = "vault-context-stale";
const std::string unavailable = "embedding-maintenance-unavailable";
const std::string failed = "embedding-maintenance-operation-failed";

// The vault id is a separate identity from the vault path: `vault-a` is bound to `/v/a` only
// because `finish_rebind` receives both.
EmbeddingMaintenanceAuthorityToken token_of(std::uint64_t generation, std::string vault_id = "vault-a",
                                            std::string runtime = epoch) {
  return {std::move(runtime), std::move(vault_id), generation};
}

embedding_local::VectorRecord record_of(std::string path, std::string hash = "h") {
  embedding_local::VectorRecord record;
  record.file_path = std::move(path);
  record.content_hash = std::move(hash);
  record.vector = {1, 0};
  record.model_id = "m";
  record.vault_namespace = "master";
  record.embedded_at = "t";
  record.media_type = "text";
  return record;
}

template <typename T>
std::string outcome(const common::Result<T, std::string>& result) {
  return result.ok() ? "ok" : result.error();
}

class FenceTest : public testing::Test {
 protected:
  // Every call opens a new numbered directory, `db1`, then `db2`, so a replacement store never
  // shows rows of an earlier one. The check is an EXPECT because a fatal ASSERT cannot be used in
  // a function that returns a value.
  std::unique_ptr<EmbeddingStore> store_for(const std::string& vault) {
    auto store = EmbeddingStore::open_or_create_local(vault, root_ / ("db" + std::to_string(++dbs_)));
    EXPECT_TRUE(store.ok());
    return std::move(store).value();
  }
  // What an ordinary open does: whatever store was there is replaced.
  void install(const std::string& vault) {
    // The guard has to stay alive while the slot is being assigned, since `store_locked` hands out
    // access under that lock.
    auto guard = embedding_.lock();
    embedding_.store_locked(guard) = store_for(vault);
  }
  bool embedding_is_empty() {
    auto guard = embedding_.lock();
    return embedding_.store_locked(guard) == nullptr;
  }
  // start, begin generation 1, the store of /v/a open, finish: a Ready binding of generation 1.
  void bind_ready() {
    ASSERT_TRUE(fence_.start_runtime(epoch).ok());
    ASSERT_TRUE(fence_.begin_rebind(epoch, 1).ok());
    // Has to come before `finish_rebind`, which looks at the open store to decide between ready
    // and awaiting_store.
    install("/v/a");
    ASSERT_TRUE(fence_.finish_rebind(token_of(1), "/v/a", embedding_).ok());
  }
  // Every fenced operation's answer for a token, in one list.
  std::vector<std::string> fenced_answers(const EmbeddingMaintenanceAuthorityToken& token) {
    // The order matters: `StoreFailureIsOneWord` picks out the stat write by its index, 1. A new
    // operation added here also changes the length that `all` must produce.
    return {
        outcome(fence_.clear_stat(token, embedding_)),
        outcome(fence_.record_stat_native(token, "/v/a/x.md", "h", embedding_)),
        outcome(fence_.upsert(token, record_of("/v/a/x.md"), false, embedding_)),
        outcome(fence_.upsert_chunked(token, {"/v/a/d.pdf", "h", "m", "master", "t", 0, "pdf", {}},
                                      {{{1, 0}, {}, {}, 1, {}}}, embedding_)),
        outcome(fence_.check_skip(token, "/v/a/x.md", "h", embedding_)),
        outcome(fence_.plan_scan(token, {"/v/a/x.md"}, embedding_)),
    };
  }
  static std::vector<std::string> all(const std::string& word) { return std::vector<std::string>(6, word); }

  // Declared first so that it is destroyed last, after `embedding_` has let go of the store whose
  // files lie inside it.
  test_support::TempDir root_;
  int dbs_ = 0;
  EmbeddingState embedding_;
  EmbeddingMaintenanceAuthorityState fence_;
};

TEST_F(FenceTest, NothingWorksBeforeARuntimeStarts) {
  // Without a runtime the answer is unavailable, not stale, even for a token of generation 0.
  EXPECT_EQ(fenced_answers(token_of(0)), all(unavailable));
  EXPECT_EQ(outcome(fence_.begin_rebind(epoch, 1)), unavailable);
  EXPECT_EQ(outcome(fence_.finish_rebind(token_of(0), "/v/a", embedding_)), unavailable);
  EXPECT_EQ(outcome(fence_.validate_current(token_of(0))), unavailable);
  fence_.mark_unavailable(epoch);  // never fails
  EXPECT_FALSE(fence_.authority_for_test().has_value());
}

TEST_F(FenceTest, RuntimeEpochMustBeAUuid) {
  EXPECT_EQ(outcome(fence_.start_runtime("not-a-uuid")), unavailable);
  EXPECT_FALSE(fence_.authority_for_test().has_value());
  // Upper-case hex digits are accepted too. The refused empty epoch that follows must leave this
  // runtime untouched.
  ASSERT_TRUE(fence_.start_runtime("67E55044-10B1-426F-9247-BB680E5FE0C8").ok());
  EXPECT_EQ(outcome(fence_.start_runtime("")), unavailable);
  // The earlier runtime stays, its epoch kept exactly as given.
  EXPECT_EQ(fence_.authority_for_test()->runtime_epoch, "67E55044-10B1-426F-9247-BB680E5FE0C8");
}

TEST_F(FenceTest, RebindsStepTheGenerationByOne) {
  ASSERT_TRUE(fence_.start_runtime(epoch).ok());
  // A new runtime is at generation 0, so only 1 may follow. The refused attempts change nothing,
  // or the correct one below would fail.
  EXPECT_EQ(outcome(fence_.begin_rebind(epoch, 2)), stale);
  EXPECT_EQ(outcome(fence_.begin_rebind(other_epoch, 1)), stale);
  EXPECT_EQ(outcome(fence_.begin_rebind(epoch, 1)), "ok");
  EXPECT_EQ(outcome(fence_.finish_rebind(token_of(0), "/v/a", embedding_)), stale);
  EXPECT_EQ(outcome(fence_.finish_rebind(token_of(1), "/v/a", embedding_)), "ok");
  // No store is open, so the binding is complete but waits for one. `validate_current` still
  // passes, because it judges the token and not the store.
  EXPECT_EQ(fence_.authority_for_test()->readiness, Readiness::awaiting_store);
  EXPECT_EQ(outcome(fence_.validate_current(token_of(1))), "ok");
  EXPECT_EQ(outcome(fence_.validate_current(token_of(1, "vault-b"))), stale);
}

TEST_F(FenceTest, FencedOperationsPassOnlyForTheBoundOpenStore) {
  bind_ready();
  EXPECT_EQ(fenced_answers(token_of(1)), all("ok"));
  EXPECT_EQ(fenced_answers(token_of(1, "vault-b")), all(stale));
  // Starting a rebind ends the old binding at once, and even the token of the new generation has
  // to wait for the finish.
  ASSERT_TRUE(fence_.begin_rebind(epoch, 2).ok());
  EXPECT_EQ(fenced_answers(token_of(2)), all(stale));  // until the rebind finishes
  ASSERT_TRUE(fence_.finish_rebind(token_of(2), "/v/a/", embedding_).ok());
  EXPECT_EQ(fence_.authority_for_test()->readiness, Readiness::ready);  // same vault, as a path
  EXPECT_EQ(fenced_answers(token_of(2)), all("ok"));
  // The binding and token are unchanged here; only the store in the slot differs. Operations must
  // therefore check the store they are about to use, not just the recorded readiness.
  install("/v/b");  // an ordinary open of another vault
  EXPECT_EQ(fenced_answers(token_of(2)), all(stale));
}

TEST_F(FenceTest, AnotherVaultsStoreWaitsForACandidateOpen) {
  ASSERT_TRUE(fence_.start_runtime(epoch).ok());
  ASSERT_TRUE(fence_.begin_rebind(epoch, 1).ok());
  install("/v/b");
  ASSERT_TRUE(fence_.finish_rebind(token_of(1), "/v/a", embedding_).ok());
  EXPECT_EQ(fence_.authority_for_test()->readiness, Readiness::awaiting_store);
  EXPECT_EQ(fenced_answers(token_of(1)), all(stale));

  // Preparing empties the slot and returns an id that the matching publish must present.
  auto id = fence_.prepare_candidate_open(token_of(1), embedding_);
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(embedding_is_empty());
  // A wrong id is refused without using up the prepared candidate, so the correct id still
  // publishes next.
  EXPECT_EQ(outcome(fence_.publish_candidate_open(token_of(1), "another-id", store_for("/v/a"), embedding_)),
            stale);
  ASSERT_TRUE(fence_.publish_candidate_open(token_of(1), id.value(), store_for("/v/a"), embedding_).ok());
  EXPECT_EQ(fenced_answers(token_of(1)), all("ok"));
  // A second token open for the same binding prepares and publishes in turn.
  auto again = fence_.prepare_candidate_open(token_of(1), embedding_);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again.value(), id.value());
  EXPECT_TRUE(fence_.publish_candidate_open(token_of(1), again.value(), store_for("/v/a"), embedding_).ok());
}

TEST_F(FenceTest, RebindBetweenPrepareAndPublishDiscardsTheNewStore) {
  bind_ready();
  auto id = fence_.prepare_candidate_open(token_of(1), embedding_);
  ASSERT_TRUE(id.ok());
  // Moves the generation to 2, which makes the token of generation 1 stale although its candidate
  // id is the right one. The slot was emptied by the prepare and stays empty.
  ASSERT_TRUE(fence_.begin_rebind(epoch, 2).ok());
  EXPECT_EQ(outcome(fence_.publish_candidate_open(token_of(1), id.value(), store_for("/v/a"), embedding_)), stale);
  EXPECT_TRUE(embedding_is_empty());
}

TEST_F(FenceTest, CandidateForAnotherVaultIsNotPublished) {
  bind_ready();
  auto id = fence_.prepare_candidate_open(token_of(1), embedding_);
  ASSERT_TRUE(id.ok());
  // `/v/ab` begins with the characters of `/v/a`, so a plain string prefix test would let it in;
  // paths have to be compared by component.
  EXPECT_EQ(outcome(fence_.publish_candidate_open(token_of(1), id.value(), store_for("/v/ab"), embedding_)),
            stale);
  EXPECT_TRUE(embedding_is_empty());
  EXPECT_EQ(fenced_answers(token_of(1)), all(stale));
}

TEST_F(FenceTest, PathsOutsideTheBoundVaultAreStaleAndWriteNothing) {
  bind_ready();
  EXPECT_EQ(outcome(fence_.upsert(token_of(1), record_of("/v/ab/x.md"), false, embedding_)), stale);
  EXPECT_EQ(outcome(fence_.record_stat_native(token_of(1), "/v/ab/x.md", "h", embedding_)), stale);
  // Lexically inside, but ".." leads out of the vault: not proven inside, so stale as well.
  EXPECT_EQ(outcome(fence_.upsert(token_of(1), record_of("/v/a/../ab/x.md"), false, embedding_)), stale);
  // One path outside the vault refuses the whole scan, including the two that lie inside.
  EXPECT_EQ(outcome(fence_.plan_scan(token_of(1), {"/v/a/1.md", "/v/a/2.md", "/v/other/3.md"}, embedding_)),
            stale);
  // Reads the store directly, past the fence, to show that the refused upserts left no row behind.
  auto guard = embedding_.lock();
  EXPECT_EQ(embedding_.store_locked(guard)->get_content_hash("/v/ab/x.md").value(), std::nullopt);
  EXPECT_EQ(embedding_.store_locked(guard)->get_content_hash("/v/a/../ab/x.md").value(), std::nullopt);
}

TEST_F(FenceTest, StoreFailureIsOneWord) {
  bind_ready();
  {
    // The inner block returns the lock before `fenced_answers` passes the same state to the fence.
    auto guard = embedding_.lock();
    embedding_.store_locked(guard)->poison_connection_for_test();
  }
  // The stat write of a file that does not exist writes nothing, so it never reaches the store.
  std::vector<std::string> expected = all(failed);
  // Index 1 is `record_stat_native` in the list built by `fenced_answers`.
  expected[1] = "ok";
  EXPECT_EQ(fenced_answers(token_of(1)), expected);
}

TEST_F(FenceTest, MarkUnavailableStopsEveryTokenUntilANewRuntime) {
  bind_ready();
  // An epoch that is not the current one is ignored, so a late notice from another runtime cannot
  // stop this one.
  fence_.mark_unavailable(other_epoch);
  EXPECT_EQ(fenced_answers(token_of(1)), all("ok"));
  fence_.mark_unavailable(epoch);
  EXPECT_EQ(fenced_answers(token_of(1)), all(stale));
  EXPECT_EQ(outcome(fence_.begin_rebind(epoch, 2)), stale);
  EXPECT_EQ(outcome(fence_.prepare_candidate_open(token_of(1), embedding_)), stale);
  ASSERT_TRUE(fence_.start_runtime(other_epoch).ok());
  // A new runtime starts again from generation 0, which is why 1 is the next valid rebind and not
  // 2.
  EXPECT_EQ(fence_.authority_for_test()->context_generation, 0u);
  EXPECT_EQ(outcome(fence_.begin_rebind(other_epoch, 1)), "ok");
}

}  // namespace
