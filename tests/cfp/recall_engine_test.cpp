// The engine's fan-out when profile tasks cannot run: each such task becomes an entry of the
// answer's errors while the call itself still answers.
#include "cfp/recall.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "common/runtime.hpp"
#include "embeddings/embedding_local.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/search.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace cr = cfp::recall;

// Sets the version, the query and the profiles; the other fields keep their initial values, so no
// limit or context is asked for.
cfp::schema::RecallRequest request_for(std::vector<std::string> profiles) {
  cfp::schema::RecallRequest request;
  request.protocol_version = "cfp/0.1";
  request.query = "quarterly";
  request.profiles = std::move(profiles);
  return request;
}

TEST(RecallEngine, TasksTheRuntimeRefusesAreReportedPerProfile) {
  common::Runtime runtime;
  // Stopped before the engine exists, so both known profiles are refused when their tasks are
  // submitted.
  runtime.shutdown();
  // The services hold a plain pointer to the runtime. It is declared first and therefore destroyed
  // last, after the engine that uses it.
  const cr::Services services{std::make_shared<search::SearchState>(),
                              std::make_shared<crystal_index::CrystalIndexState>(),
                              std::make_shared<embedding_local::EmbeddingState>(), &runtime};
  const test_support::TempDir vault;
  cr::RecallEngine engine(vault.path().string(), cfp::profile::profile_set_for_vault(vault.path()), services);
  // The unknown name stands between two known ones, so the order of the errors shows that a lookup
  // failure and a refused task go into one list.
  auto answer = engine.recall(request_for({"search_video", "nope", "default_search"}), {1.0f}, 30);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_TRUE(answer.value().groups.empty());
  ASSERT_TRUE(answer.value().errors);
  std::vector<std::string> seen;
  for (const auto& error : *answer.value().errors) seen.push_back(error.error_code + ": " + error.message);
  // Finishing order, which here is request order: nothing ran.
  EXPECT_EQ(seen, (std::vector<std::string>{"engine_unavailable: Recall task join error: runtime is shut down",
                                            "profile_not_found: Profile not found: nope",
                                            "engine_unavailable: Recall task join error: runtime is shut down"}));
}

TEST(RecallEngine, AProfileWhoseLayersAllFailAnswersAnEmptyGroup) {
  common::Runtime runtime;
  // The three states are created and left unopened, so no layer has anything to read.
  const cr::Services services{std::make_shared<search::SearchState>(),
                              std::make_shared<crystal_index::CrystalIndexState>(),
                              std::make_shared<embedding_local::EmbeddingState>(), &runtime};
  const test_support::TempDir vault;
  cr::RecallEngine engine(vault.path().string(), cfp::profile::profile_set_for_vault(vault.path()), services);
  auto answer = engine.recall(request_for({"default_search"}), {1.0f}, 30);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // A layer's failure stays inside its profile: the result is a group without hits and no error,
  // whereas a task that could not run gave an error and no group.
  EXPECT_FALSE(answer.value().errors);
  ASSERT_EQ(answer.value().groups.size(), 1u);
  EXPECT_EQ(answer.value().groups[0].profile_id, "default_search");
  EXPECT_TRUE(answer.value().groups[0].hits.empty());
  // Stops the runtime while the engine and the temporary folder still exist; its destructor would
  // run after both are gone.
  runtime.shutdown();
}

}  // namespace
