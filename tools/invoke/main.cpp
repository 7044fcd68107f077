// quorvantis-invoke: the real dispatcher and services in one process, for tests and tools.
//
//   quorvantis-invoke NAME 'JSON'   one call; prints {"ok": VALUE} or {"err": VALUE}
//   quorvantis-invoke               JSON lines {"cmd": NAME, "args": {...}, "label": "main"} on
//                                   standard input, one answer line each, in call order; a line
//                                   {"scheme", "method", "url", "headers": [[name, value], ...],
//                                   "label"} asks a media URL scheme instead and answers
//                                   {"ok": {"status", "headers", "bodyLength", "bodySha256"}}
//
// A line that also carries an "id" (a string or an integer) is not waited for: it is dispatched
// as the desktop bridge dispatches a page's call, so an asynchronous command runs as a task
// while the next lines are read, and its answer {"id": ID, "ok"|"err": VALUE} is written when it
// comes. A synchronous command still runs to completion before the next line is read, so
// synchronous commands keep their serial order. At the end of input the tool waits for every
// answer still owed.
//
// Where a display exists, `export_pdf_native` renders through the off-screen PDF renderer;
// without one it answers "off-screen PDF renderer unavailable: no display".
//
// Services live for the whole run, so a sequence of calls shares state. Events from the core
// are written to standard error as {"event": NAME, "payload": VALUE} lines. Exit status: 0 when
// every call succeeded, 1 when one answered an error, 2 on a usage error.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "command/static_config.hpp"
#include "common/json.hpp"
#include "common/process_limits.hpp"
#include "common/sha256.hpp"
#include "media/facet_media.hpp"
#include "media/facet_media_protocol.hpp"
#include "platform/fs_scope.hpp"
#include "platform/headless.hpp"
#ifdef QV_HAS_PDF_RENDERER
#include "platform/pdf_renderer.hpp"
#endif
#include "platform/url_launcher.hpp"
#include "platform/user_defaults_file.hpp"

namespace {

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

using common::json::Value;

app::CommandRequest make_request(std::string name, Value args, std::string label) {
  app::CommandRequest request;
  request.command = std::move(name);
  request.payload = std::move(args);
  request.caller = app::Caller{label, label};
  return request;
}

app::Answer call(app::Dispatcher& dispatcher, app::CommandRequest request) {
  std::promise<app::Answer> promise;
  auto future = promise.get_future();
  request.answer = [&promise](app::Answer answer) { promise.set_value(std::move(answer)); };
  dispatcher.dispatch_or_not_found(std::move(request));
  return future.get();
}

// Writes answer lines whole, from whichever thread delivers them, and remembers whether any
// answered an error; counts the answers still owed to lines with an id.
class AnswerLines {
 public:
  void print(const app::Answer& answer, const std::optional<Value>& id = std::nullopt) {
    std::string line = "{";
    if (id) line += "\"id\":" + common::json::dump(*id).value() + ",";
    line += std::string(answer.ok ? "\"ok\":" : "\"err\":") + answer.json + "}\n";
    std::lock_guard<std::mutex> guard(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (!answer.ok) failed_ = true;
  }

  // Dispatches a request without waiting; its answer is printed with `id` when it comes.
  void dispatch(app::Dispatcher& dispatcher, app::CommandRequest request, Value id) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++owed_;
    }
    request.answer = [this, id = std::move(id)](app::Answer answer) {
      print(answer, id);
      std::lock_guard<std::mutex> guard(mutex_);
      --owed_;
      settled_.notify_all();
    };
    dispatcher.dispatch_or_not_found(std::move(request));
  }

  // Waits until every dispatched request has been answered.
  void wait_for_owed() {
    std::unique_lock<std::mutex> guard(mutex_);
    settled_.wait(guard, [this] { return owed_ == 0; });
  }

  bool failed() {
    std::lock_guard<std::mutex> guard(mutex_);
    return failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  std::size_t owed_ = 0;  // guarded by mutex_
  bool failed_ = false;   // guarded by mutex_
};

app::Answer line_error(std::string_view message) {
  return app::Answer{false, common::json::dump(Value(std::string(message))).value()};
}

app::Answer scheme_call(app::Application& application, const common::json::Value& line);

// Reads one request line and answers it, at once or (with an id) when its command finishes.
void run_line(app::Application& application, AnswerLines& answers, const std::string& line) {
  app::Dispatcher& dispatcher = application.dispatcher();
  auto parsed = common::json::parse(line);
  if (!parsed.ok()) {
    answers.print(line_error("request line is not JSON: " + parsed.error()));
    return;
  }
  if (!parsed.value().is_object()) {
    answers.print(line_error("request line must be a JSON object with a string \"cmd\""));
    return;
  }
  Value& request_line = parsed.value();
  std::optional<Value> id;
  if (Value* given = common::json::find_last(request_line, "id")) {
    if (!given->is_string() && !given->is_number_integer()) {
      answers.print(line_error("request line \"id\" must be a string or an integer"));
      return;
    }
    id = std::move(*given);
  }
  const Value* cmd = common::json::find_last(request_line, "cmd");
  const Value* scheme = cmd == nullptr ? common::json::find_last(request_line, "scheme") : nullptr;
  if (scheme != nullptr && scheme->is_string()) {
    answers.print(scheme_call(application, request_line), id);
    return;
  }
  if (cmd == nullptr || !cmd->is_string()) {
    answers.print(line_error("request line must be a JSON object with a string \"cmd\""), id);
    return;
  }
  Value* args = common::json::find_last(request_line, "args");
  const Value* label = common::json::find_last(request_line, "label");
  // The arguments are moved, not copied, on their way to the handler.
  auto request = make_request(cmd->get<std::string>(), args != nullptr ? std::move(*args) : Value::object(),
                              label != nullptr && label->is_string() ? label->get<std::string>() : "main");
  if (id) {
    answers.dispatch(dispatcher, std::move(request), std::move(*id));
    return;
  }
  answers.print(call(dispatcher, std::move(request)));
}

// One request to a media URL scheme, answered as the web view would receive it (the body by its
// length and digest, so binary bodies stay out of the output).
app::Answer scheme_call(app::Application& application, const common::json::Value& line) {
  auto text = [&](std::string_view key, std::string fallback) {
    const common::json::Value* value = common::json::find_last(line, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
  };
  auto refuse = [](std::string message) {
    return app::Answer{false, common::json::dump(common::json::Value(std::move(message))).value()};
  };
  const std::string scheme = text("scheme", "");
  facet_media::ProtocolRequest request{text("method", "GET"), text("url", ""), {}};
  if (const common::json::Value* headers = common::json::find_last(line, "headers")) {
    if (!headers->is_array()) return refuse("scheme line \"headers\" must be an array of [name, value]");
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return refuse("scheme line \"headers\" must be an array of [name, value]");
      }
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  const auto& state = application.handle().services().facet_media();
  facet_media::ProtocolResponse response;
  if (scheme == "facet-thumbnail") {
    response = facet_media::respond_to_thumbnail_protocol(*state, text("label", "main"), request);
  } else if (scheme == "facet-media") {
    response = facet_media::respond_to_media_protocol(*state, text("label", "main"), request);
  } else {
    return refuse("unknown scheme " + scheme);
  }
  common::json::Value headers = common::json::Value::array();
  for (const auto& [name, value] : response.headers) headers.push_back({name, value});
  common::json::Value answer = {{"status", response.status},
                                {"headers", std::move(headers)},
                                {"bodyLength", response.body.size()},
                                {"bodySha256", common::sha256::hex_of(response.body)}};
  return app::Answer{true, common::json::dump(answer).value()};
}

}  // namespace

int main(int argc, char** argv) {
  common::raise_open_file_limit();
#ifdef QV_HAS_PDF_RENDERER
  // Where a display exists the PDF renderer runs on its own GTK thread; it outlives the core,
  // whose exports may still be waiting on it while the core shuts down.
  auto pdf_renderer = platform::pdf_renderer::RendererThread::start_if_display();
#endif
  auto paths = app::resolve_app_paths(app::process_environment(), executable_dir());
  platform::MemoryClipboard clipboard;
  platform::UserDefaultsFile user_defaults(paths.config_root);
  platform::SpawnUrlLauncher launcher(platform::default_url_launcher_program());
  // The same file-access scope as the desktop application, over the same folders, so every
  // command answers here as it would there.
  platform::FsScope fs_scope(paths);
  platform::StreamEventSink events(stderr);
  app::Application application(
      paths, app::Platform{&clipboard, &user_defaults, &launcher, &fs_scope, &events});

  if (argc == 2 || argc > 3) {
    std::fprintf(stderr, "usage: quorvantis-invoke [NAME 'JSON']\n");
    return 2;
  }
  if (argc == 3) {
    auto args = common::json::parse(argv[2]);
    if (!args.ok()) {
      std::fprintf(stderr, "quorvantis-invoke: arguments are not JSON: %s\n", args.error().c_str());
      return 2;
    }
    auto answer = call(application.dispatcher(), make_request(argv[1], std::move(args).value(), "main"));
    AnswerLines answers;
    answers.print(answer);
    return answer.ok ? 0 : 1;
  }

  AnswerLines answers;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    run_line(application, answers, line);
  }
  answers.wait_for_owed();
  return answers.failed() ? 1 : 0;
}
