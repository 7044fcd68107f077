// The system translation bridge: the page's channel to an on-device translation service.
//
// The page posts {action "translate", requestId, texts, sourceLanguage, targetLanguage} to the
// message handler "quorvantisTranslation" and hears back through
// window.__quorvantisTranslationCallback(requestId, payload). One request is processed at a
// time: a second one while the first is pending is answered "busy" at once, never queued.
//
// On Linux the on-device engine is Apertium (apertium_engine.hpp). The bootstrap finds the main
// web view and installs the handler when the engine's program is there; without it, it logs so
// and installs nothing, and the page then finds no handler and falls back by itself. A language
// pair the engine lacks is answered "translation_failed" per request, as a system service
// answers a pair it cannot prepare. The coordinator stands behind `TranslationEngine`, so the
// channel does not depend on the engine. QUORVANTIS_TRANSLATION_ENGINE=none chooses no engine;
// a deterministic test engine exists only in builds configured with QV_TRANSLATION_TEST_ENGINE,
// chosen by QUORVANTIS_TRANSLATION_ENGINE=test.
//
// Everything here runs on the main thread: the bootstrap, the handler, the coordinator and the
// engine's completions (an engine may work on threads of its own and post its answers back).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace shell::translation {

struct TranslationRequest {
  std::string request_id;
  std::vector<std::string> texts;
  std::string source_language;
  std::string target_language;
};

// The request in a message body; none unless every field is present with its type, `action`
// is "translate" and every text is a text.
std::optional<TranslationRequest> read_request(const common::json::Value& body);

// The page call delivering one reply; none when either part cannot be encoded.
std::optional<std::string> reply_script(std::string_view request_id, const common::json::Value& payload);

// The translations in the order of the texts, or the failure's description.
using TranslationOutcome = common::Result<std::vector<std::string>, std::string>;

// One language pair, prepared once and reused for later requests of the same pair.
class TranslationSession {
 public:
  virtual ~TranslationSession() = default;
  // Prepares the pair if needed, then translates the texts one after another. `done` runs
  // exactly once, on the main thread, never inside this call.
  virtual void translate(const std::vector<std::string>& texts, std::function<void(TranslationOutcome)> done) = 0;
};

class TranslationEngine {
 public:
  virtual ~TranslationEngine() = default;
  virtual std::unique_ptr<TranslationSession> open_session(std::string_view source_language,
                                                           std::string_view target_language) = 0;
};

// Single flight over one engine; replies go through `send` (request id, payload).
class TranslationCoordinator {
 public:
  using SendReply = std::function<void(const std::string& request_id, const common::json::Value& payload)>;
  TranslationCoordinator(TranslationEngine& engine, SendReply send);

  void submit(TranslationRequest request);
  bool has_pending() const { return pending_.has_value(); }

 private:
  void finish(TranslationOutcome outcome);

  TranslationEngine& engine_;
  SendReply send_;
  std::optional<TranslationRequest> pending_;
  std::string configured_pair_;  // source, NUL, target of `session_`
  std::unique_ptr<TranslationSession> session_;
  // Completions of a session check this is still the coordinator that asked.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What the bootstrap needs of the toolkit: the windows' web views, a timer and the handler.
class TranslationHost {
 public:
  virtual ~TranslationHost() = default;
  // True when a web view exists in one of the application's windows (the first found, in
  // window order, becomes the bridge's web view).
  virtual bool find_web_view() = 0;
  // Runs `task` on the main thread after `delay` (zero: on a later turn of the loop). Main thread.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `task` on the main thread on a later turn of the loop; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Registers the handler "quorvantisTranslation" on the found web view and feeds its messages
  // to `coordinator`, which the host then owns.
  virtual void install(std::unique_ptr<TranslationCoordinator> coordinator,
                       std::unique_ptr<TranslationEngine> engine) = 0;
  // Evaluates a reply in the found web view when it still exists.
  virtual void evaluate(const std::string& script) = 0;
};

// The toolkit's host for this process; none in processes without windows (the loopback
// bridge), where the bootstrap then finds no web view. Set before the set-up hook runs.
void set_host(TranslationHost* host);

// The engine of this process: Apertium when it is installed, unless another choice was made.
std::unique_ptr<TranslationEngine> make_engine(TranslationHost& host);

}  // namespace shell::translation

// Starts the bridge's bootstrap once; later calls do nothing. Main thread; returns at once.
void quorvantis_system_translation_bootstrap();
