/*
 * Connects a page's translation requests to an engine and sends the answers back as script calls.
 * The bootstrap looks for a web view on a timer, and once one is found it makes an engine, wraps
 * it in a coordinator and gives both to the host. The coordinator holds one request at a time and
 * keeps the session of the last language pair for reuse. The host pointer and the started flag are
 * process-wide, so set_host has to come before the bootstrap.
 */
#include "shell/bridge/translation_bridge.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/bridge/apertium_engine.hpp"

#ifdef QV_TRANSLATION_TEST_ENGINE
#include "shell/bridge/translation_test_engine.hpp"
#endif

namespace shell::translation {
namespace {

// Looks fall at 0, 250, 500 ms and so on up to 9750 ms; the not-found line follows one interval
// later, at 10 s.
constexpr int max_looks = 40;
constexpr std::chrono::milliseconds look_interval{250};

constexpr const char* log_installed = "[QUORVANTIS] SystemTranslationBridge installed";
constexpr const char* log_unavailable =
    "[QUORVANTIS] SystemTranslationBridge: Apertium unavailable on this system";
constexpr const char* log_not_found = "[QUORVANTIS] SystemTranslationBridge: WKWebView not found";

constexpr const char* busy_message = "System translation is already processing a request";

void log_line(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

// The result points into the body, so it is valid only while the body lives unchanged. A missing
// member and one of another type both give null.
const std::string* text_member(const common::json::Value& body, std::string_view key) {
  const common::json::Value* value = common::json::find_last(body, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

TranslationHost* g_host = nullptr;
bool g_bootstrap_started = false;

// One look for the web view; schedules the next until the last has passed.
void look_for_web_view(int looks_done) {
  TranslationHost* host = g_host;
  if (host != nullptr && host->find_web_view()) {
    // Made only after a web view is found, so a process that never shows one starts no engine.
    std::unique_ptr<TranslationEngine> engine = make_engine(*host);
    if (engine == nullptr) {
      log_line(log_unavailable);
      return;
    }
    // The coordinator keeps a reference to the engine object. Moving the unique_ptr below leaves
    // that object where it is, so the reference holds as long as the host keeps the engine alive
    // for the coordinator.
    auto coordinator = std::make_unique<TranslationCoordinator>(
        *engine, [host](const std::string& request_id, const common::json::Value& payload) {
          // A reply that cannot be encoded is dropped, and the page hears nothing for that
          // request.
          if (auto script = reply_script(request_id, payload)) host->evaluate(*script);
        });
    host->install(std::move(coordinator), std::move(engine));
    log_line(log_installed);
    return;
  }
  // Without windows in this process there is nothing to wait for.
  if (host == nullptr || looks_done + 1 >= max_looks) {
    if (host == nullptr) {
      log_line(log_not_found);
      return;
    }
    host->after(look_interval, [] { log_line(log_not_found); });
    return;
  }
  host->after(look_interval, [looks_done] { look_for_web_view(looks_done + 1); });
}

}  // namespace

std::optional<TranslationRequest> read_request(const common::json::Value& body) {
  if (!body.is_object()) return std::nullopt;
  const std::string* action = text_member(body, "action");
  const std::string* request_id = text_member(body, "requestId");
  const std::string* source = text_member(body, "sourceLanguage");
  const std::string* target = text_member(body, "targetLanguage");
  const common::json::Value* texts = common::json::find_last(body, "texts");
  if (action == nullptr || *action != "translate" || request_id == nullptr || source == nullptr ||
      target == nullptr || texts == nullptr || !texts->is_array()) {
    return std::nullopt;
  }
  TranslationRequest request{*request_id, {}, *source, *target};
  for (const auto& text : *texts) {
    // One text of the wrong type refuses the whole request, so translations can be matched to
    // texts by position. An empty list is accepted.
    if (!text.is_string()) return std::nullopt;
    request.texts.push_back(text.get<std::string>());
  }
  return request;
}

std::optional<std::string> reply_script(std::string_view request_id, const common::json::Value& payload) {
  auto id_json = common::json::dump(common::json::Value(std::string(request_id)));
  auto payload_json = common::json::dump(payload);
  if (!id_json.ok() || !payload_json.ok() || !payload.is_object()) return std::nullopt;
  // Both arguments are JSON text, so quotes in an id arrive escaped and cannot end the literal
  // early. The && makes the script do nothing on a page that has not defined the callback.
  return "window.__quorvantisTranslationCallback && window.__quorvantisTranslationCallback(" + id_json.value() +
         ", " + payload_json.value() + ")";
}

TranslationCoordinator::TranslationCoordinator(TranslationEngine& engine, SendReply send)
    : engine_(engine), send_(std::move(send)) {}

void TranslationCoordinator::submit(TranslationRequest request) {
  // The refusal carries the new request's id and leaves the pending one untouched.
  if (pending_.has_value()) {
    common::json::Value busy = common::json::Value::object();
    busy["ok"] = false;
    busy["code"] = "busy";
    busy["error"] = busy_message;
    send_(request.request_id, busy);
    return;
  }
  // The NUL keeps pairs apart that would join to the same text: "a" with "bc" and "ab" with "c"
  // would both be "abc".
  std::string pair = request.source_language + '\0' + request.target_language;
  if (session_ == nullptr || pair != configured_pair_) {
    configured_pair_ = std::move(pair);
    session_ = engine_.open_session(request.source_language, request.target_language);
  }
  // Stored before translate is called, because the session gets a reference to the stored texts
  // and the completion needs the stored id.
  pending_ = std::move(request);
  session_->translate(pending_->texts, [this, alive = std::weak_ptr<bool>(alive_)](TranslationOutcome outcome) {
    // Destroying the coordinator releases alive_, so a late completion stops here before it uses
    // this.
    if (alive.expired()) return;
    finish(std::move(outcome));
  });
}

void TranslationCoordinator::finish(TranslationOutcome outcome) {
  // A completion with nothing pending is ignored, so a request gets one reply at most.
  if (!pending_.has_value()) return;
  // The id is taken and the slot cleared before sending, so a submit made from within send_ is
  // accepted and not answered "busy".
  std::string request_id = std::move(pending_->request_id);
  pending_.reset();
  common::json::Value payload = common::json::Value::object();
  if (outcome.ok()) {
    payload["ok"] = true;
    payload["translations"] = std::move(outcome).value();
  } else {
    payload["ok"] = false;
    payload["code"] = "translation_failed";
    payload["error"] = std::move(outcome).error();
  }
  send_(request_id, payload);
}

void set_host(TranslationHost* host) { g_host = host; }

std::unique_ptr<TranslationEngine> make_engine(TranslationHost& host) {
#ifdef QV_TRANSLATION_TEST_ENGINE
  if (test_engine_chosen()) return make_test_engine(host);
#endif
  const char* chosen = std::getenv("QUORVANTIS_TRANSLATION_ENGINE");
  if (chosen != nullptr && std::string_view(chosen) == "none") return nullptr;
  return make_apertium_engine(host);
}

}  // namespace shell::translation

void quorvantis_system_translation_bootstrap() {
  using namespace shell::translation;
  // The flag is never reset, so a bootstrap that found no web view or engine is not tried again.
  if (g_bootstrap_started) return;
  g_bootstrap_started = true;
  // The looks run on later turns of the loop, so the set-up hook goes on at once.
  if (g_host == nullptr) {
    // With no host this only logs that no web view was found, and schedules nothing.
    look_for_web_view(0);
    return;
  }
  g_host->after(std::chrono::milliseconds(0), [] { look_for_web_view(0); });
}
