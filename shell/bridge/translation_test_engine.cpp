/*
 * Answers translation requests with predictable text and no outside program. The engine opens a
 * session per language pair, which ignores the source language, works out the whole outcome at
 * once and delivers it through the host's timer.
 */
#include "shell/bridge/translation_test_engine.hpp"

#include <cstdlib>
#include <string>
#include <utility>

namespace shell::translation {
namespace {

class TestSession final : public TranslationSession {
 public:
  TestSession(TranslationHost& host, std::string target) : host_(host), target_(std::move(target)) {}

  void translate(const std::vector<std::string>& texts, std::function<void(TranslationOutcome)> done) override {
    TranslationOutcome outcome = std::vector<std::string>{};
    for (const auto& text : texts) {
      if (text == "__fail__") {
        // Replaces the list built so far, so texts before the failing one are not returned either.
        outcome = common::err(std::string("test engine failure"));
        break;
      }
      // With target "de", "Hello" becomes "[de] Hello".
      outcome.value().push_back("[" + target_ + "] " + text);
    }
    // The zero delay keeps done from running inside translate. The closure owns the callback and
    // the outcome and does not use the session, which may be gone by then.
    host_.after(std::chrono::milliseconds(0),
                [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  }

 private:
  TranslationHost& host_;
  std::string target_;
};

class TestEngine final : public TranslationEngine {
 public:
  explicit TestEngine(TranslationHost& host) : host_(host) {}
  std::unique_ptr<TranslationSession> open_session(std::string_view, std::string_view target) override {
    return std::make_unique<TestSession>(host_, std::string(target));
  }

 private:
  TranslationHost& host_;
};

}  // namespace

bool test_engine_chosen() {
  const char* chosen = std::getenv("QUORVANTIS_TRANSLATION_ENGINE");
  return chosen != nullptr && std::string_view(chosen) == "test";
}

std::unique_ptr<TranslationEngine> make_test_engine(TranslationHost& host) {
  return std::make_unique<TestEngine>(host);
}

}  // namespace shell::translation
