// The translation channel without a toolkit: which message bodies are requests, how replies are
// written for the page, and the coordinator's single flight over a fake engine that answers
// when the test says so.
#include "shell/bridge/translation_bridge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using common::json::Value;
using shell::translation::TranslationCoordinator;
using shell::translation::TranslationOutcome;
using shell::translation::TranslationRequest;

// The label only names the row in a failure trace.
struct BodyCase {
  const char* label;
  std::string body;
  bool is_request;
};

TEST(TranslationMessage, OnlyCompleteTranslateRequestsAreRead) {
  // Shared tail with both languages, so a row that uses it differs from a complete request in its
  // earlier fields alone. The two rows about a missing target and a null source spell out their
  // languages instead.
  const std::string rest = R"("sourceLanguage":"en","targetLanguage":"ja")";
  const std::vector<BodyCase> cases = {
      {"complete", R"({"action":"translate","requestId":"r1","texts":["a","b"],)" + rest + "}", true},
      {"no texts to translate", R"({"action":"translate","requestId":"r1","texts":[],)" + rest + "}", true},
      {"another action", R"({"action":"detect","requestId":"r1","texts":["a"],)" + rest + "}", false},
      {"no action", R"({"requestId":"r1","texts":["a"],)" + rest + "}", false},
      {"numeric request id", R"({"action":"translate","requestId":1,"texts":["a"],)" + rest + "}", false},
      {"a number among the texts", R"({"action":"translate","requestId":"r1","texts":[1],)" + rest + "}", false},
      {"texts not a list", R"({"action":"translate","requestId":"r1","texts":"a",)" + rest + "}", false},
      {"no target", R"({"action":"translate","requestId":"r1","texts":["a"],"sourceLanguage":"en"})", false},
      {"source not a text",
       R"({"action":"translate","requestId":"r1","texts":["a"],"sourceLanguage":null,"targetLanguage":"ja"})",
       false},
      {"not an object", R"(["translate"])", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    auto body = common::json::parse(row.body);
    // Each body must parse as JSON, so a refusal below comes from read_request and not from broken
    // input.
    ASSERT_TRUE(body.ok());
    auto request = shell::translation::read_request(body.value());
    EXPECT_EQ(request.has_value(), row.is_request);
  }
  // The table only tells whether a request was read; the complete body is read once more to check
  // that each field lands in its place.
  auto body = common::json::parse(R"({"action":"translate","requestId":"r1","texts":["a","b"],)" + rest + "}");
  auto request = shell::translation::read_request(body.value());
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->request_id, "r1");
  EXPECT_EQ(request->texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(request->source_language, "en");
  EXPECT_EQ(request->target_language, "ja");
}

TEST(TranslationReply, IdAndPayloadAreEncodedAsJson) {
  Value payload = {{"ok", true}, {"translations", {"x\"y"}}};
  // The script tests for the callback before calling it, so it does nothing on a page that has not
  // defined one. The quote in the id is escaped while "</script>" passes through unchanged.
  EXPECT_EQ(shell::translation::reply_script("r\"1</script>", payload),
            "window.__quorvantisTranslationCallback && window.__quorvantisTranslationCallback("
            "\"r\\\"1</script>\", {\"ok\":true,\"translations\":[\"x\\\"y\"]})");
  // Text the page could not decode is never sent.
  EXPECT_EQ(shell::translation::reply_script("r\xff", payload), std::nullopt);
}

// Sessions that answer only when the test calls `answer`.
class FakeEngine final : public shell::translation::TranslationEngine {
 public:
  // A translation that has been asked for and not yet answered. Until done is called, the
  // coordinator counts the request as pending.
  struct Call {
    std::vector<std::string> texts;
    std::function<void(TranslationOutcome)> done;
  };
  class Session final : public shell::translation::TranslationSession {
   public:
    explicit Session(FakeEngine& engine) : engine_(engine) {}
    void translate(const std::vector<std::string>& texts, std::function<void(TranslationOutcome)> done) override {
      // Sessions add to the one list of their engine, so a test can answer calls without knowing
      // which session made them.
      engine_.calls.push_back({texts, std::move(done)});
    }

   private:
    FakeEngine& engine_;
  };

  std::unique_ptr<shell::translation::TranslationSession> open_session(std::string_view source,
                                                                       std::string_view target) override {
    // Records each opening as "en>ja", which lets a test tell a reused session from a new one.
    opened.push_back(std::string(source) + ">" + std::string(target));
    return std::make_unique<Session>(*this);
  }
  // Answers the oldest call; calls must not be empty. The call is moved out and erased before done
  // runs, so a callback that starts another translation can append to the list without disturbing
  // this one.
  void answer(TranslationOutcome outcome) {
    auto call = std::move(calls.front());
    calls.erase(calls.begin());
    call.done(std::move(outcome));
  }

  std::vector<std::string> opened;
  std::vector<Call> calls;
};

struct Sent {
  std::string request_id;
  std::string payload;
};

class CoordinatorTest : public ::testing::Test {
 protected:
  TranslationCoordinator coordinator_{engine_, [this](const std::string& id, const Value& payload) {
                                        // Payloads are stored as serialized text, so the tests
                                        // compare the whole JSON, key order included.
                                        sent_.push_back({id, common::json::dump(payload).value()});
                                      }};
  static TranslationRequest request(std::string id, std::vector<std::string> texts, std::string source = "en",
                                    std::string target = "ja") {
    return {std::move(id), std::move(texts), std::move(source), std::move(target)};
  }
  FakeEngine engine_;
  std::vector<Sent> sent_;
};

TEST_F(CoordinatorTest, ASecondRequestWhileOneIsPendingIsBusy) {
  coordinator_.submit(request("r1", {"a", "b"}));
  coordinator_.submit(request("r2", {"c"}));
  // The busy reply is sent from within submit, which is why r2 is answered before r1.
  ASSERT_EQ(sent_.size(), 1U);
  EXPECT_EQ(sent_[0].request_id, "r2");
  EXPECT_EQ(sent_[0].payload,
            R"({"ok":false,"code":"busy","error":"System translation is already processing a request"})");
  // The busy request never reached the engine, and the first one is still waiting there untouched.
  ASSERT_EQ(engine_.calls.size(), 1U);
  EXPECT_EQ(engine_.calls[0].texts, (std::vector<std::string>{"a", "b"}));

  engine_.answer(std::vector<std::string>{"A", "B"});
  ASSERT_EQ(sent_.size(), 2U);
  EXPECT_EQ(sent_[1].request_id, "r1");
  EXPECT_EQ(sent_[1].payload, R"({"ok":true,"translations":["A","B"]})");
  EXPECT_FALSE(coordinator_.has_pending());
}

TEST_F(CoordinatorTest, TheSamePairReusesItsSessionAndANewPairOpensOne) {
  // Five requests open three sessions: the second and fourth reuse the one before them. The last
  // en to ja opens again, because only the session of the latest pair is kept.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"en", "ja"}, {"en", "ja"}, {"en", "ko"}, {"en", "ko"}, {"en", "ja"}};
  for (const auto& [source, target] : pairs) {
    coordinator_.submit(request("r", {"x"}, source, target));
    // Without an answer in each round, the next submit would be refused as busy and open nothing.
    engine_.answer(std::vector<std::string>{"y"});
  }
  EXPECT_EQ(engine_.opened, (std::vector<std::string>{"en>ja", "en>ko", "en>ja"}));
}

TEST_F(CoordinatorTest, OutcomesBecomePayloads) {
  struct OutcomeCase {
    const char* label;
    std::vector<std::string> texts;
    TranslationOutcome outcome;
    std::string payload;
  };
  const std::vector<OutcomeCase> cases = {
      {"nothing to translate", {}, std::vector<std::string>{}, R"({"ok":true,"translations":[]})"},
      {"a failure",
       {"x"},
       common::err(std::string("Language pack missing")),
       R"({"ok":false,"code":"translation_failed","error":"Language pack missing"})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    sent_.clear();
    coordinator_.submit(request("r", row.texts));
    // An empty list of texts still goes to the engine. The count of one also relies on the
    // previous row having left no unanswered call.
    ASSERT_EQ(engine_.calls.size(), 1U);
    engine_.answer(row.outcome);
    ASSERT_EQ(sent_.size(), 1U);
    EXPECT_EQ(sent_[0].payload, row.payload);
    // The coordinator is idle again: the next request is not busy.
    coordinator_.submit(request("next", {"x"}));
    // A busy refusal would have been sent at once and made this two. Answering afterwards leaves
    // the coordinator idle for the next row.
    EXPECT_EQ(sent_.size(), 1U);
    engine_.answer(std::vector<std::string>{"y"});
  }
}

}  // namespace
