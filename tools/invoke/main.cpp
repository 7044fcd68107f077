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
// Standard output carries the answer lines and nothing else: whatever else the core or a library
// writes there (the index's "[SearchEngine] Index built" line, say) goes to standard error, so a
// reader of the answers never meets a log line. A request line that is not JSON, whatever bytes
// it holds, is answered with an error (valid UTF-8) and the next line is read.
//
// The tool starts lean, since tests start it thousands of times: the PDF renderer (GTK, WebKit)
// and the native media unit (libvips, FFmpeg) are plug-ins opened by the first command that
// needs them, as is libcurl (with the TLS and HTTP libraries it brings) for the model downloads;
// the core's pools start with their first job, and a call that is waited for (one call, or a
// line without an id) runs on the main thread, asynchronous commands included, so it is
// answered by the main thread alone.
//
// Services live for the whole run, so a sequence of calls shares state. Events from the core
// are written to standard error as {"event": NAME, "payload": VALUE} lines. Exit status: 0 when
// every call succeeded, 1 when one answered an error, 2 on a usage error.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "command/static_config.hpp"
#include "common/json.hpp"
#include "common/process_limits.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"
#include "media/facet_media.hpp"
#include "media/facet_media_protocol.hpp"
#include "platform/fs_scope.hpp"
#include "platform/headless.hpp"
#ifdef QV_HAS_PDF_RENDERER
#include "platform/pdf_renderer_plugin.hpp"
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

command::CommandRequest make_request(std::string name, Value args, std::string label) {
  command::CommandRequest request;
  request.command = std::move(name);
  request.payload = std::move(args);
  request.caller = command::Caller{label, label};
  return request;
}

// A call waited for: the command runs on this thread, asynchronous or not, so a one-shot
// transcription starts no pool of its own.
command::Answer call(command::Dispatcher& dispatcher, command::CommandRequest request) {
  std::optional<command::Answer> answered;
  request.answer = [&answered](command::Answer answer) { answered = std::move(answer); };
  dispatcher.run_here_or_not_found(std::move(request));
  return std::move(answered).value();
}

// Writes answer lines whole to `out`, from whichever thread delivers them, and remembers whether
// any answered an error; counts the answers still owed to lines with an id.
class AnswerLines {
 public:
  explicit AnswerLines(std::FILE* out) : out_(out) {}

  void print(const command::Answer& answer, const std::optional<Value>& id = std::nullopt) {
    std::string line = "{";
    if (id) line += "\"id\":" + common::json::dump(*id).value() + ",";
    line += std::string(answer.ok ? "\"ok\":" : "\"err\":") + answer.json + "}\n";
    std::lock_guard<std::mutex> guard(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    if (!answer.ok) failed_ = true;
  }

  // Dispatches a request without waiting; its answer is printed with `id` when it comes.
  void dispatch(command::Dispatcher& dispatcher, command::CommandRequest request, Value id) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++owed_;
    }
    request.answer = [this, id = std::move(id)](command::Answer answer) {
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
  std::FILE* const out_;
  std::mutex mutex_;
  std::condition_variable settled_;
  std::size_t owed_ = 0;  // guarded by mutex_
  bool failed_ = false;   // guarded by mutex_
};

// The tool's own error answers. A message may quote the input, so bad bytes are replaced
// rather than left to make the answer unwritable.
command::Answer line_error(std::string_view message) {
  return command::Answer{false, common::json::dump(Value(common::utf8::lossy_utf8(message))).value()};
}

// The lines of a descriptor, read in blocks: a line is handed out as soon as its line break has
// arrived, without waiting for the block to fill, so a caller that writes one line and waits for
// its answer is answered. The last line may lack its line break. A read error ends the input
// as its end does.
class InputLines {
 public:
  explicit InputLines(int fd) : fd_(fd) {}

  // The next line without its "\n"; false at the end of the input.
  bool next(std::string& line) {
    for (;;) {
      const std::size_t newline = buffer_.find('\n', scanned_);
      if (newline != std::string::npos) {
        line.assign(buffer_, start_, newline - start_);
        start_ = scanned_ = newline + 1;
        return true;
      }
      scanned_ = buffer_.size();
      if (ended_) {
        if (start_ == buffer_.size()) return false;
        line.assign(buffer_, start_, std::string::npos);
        start_ = scanned_ = buffer_.size();
        return true;
      }
      fill();
    }
  }

 private:
  void fill() {
    // Lines already handed out go first, so the buffer holds at most one line and one block.
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    char block[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = true;
        return;
      }
      buffer_.append(block, static_cast<std::size_t>(got));
      return;
    }
  }

  const int fd_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line break past start_
  bool ended_ = false;
};

command::Answer scheme_call(app::Application& application, const common::json::Value& line);

// Reads one request line and answers it, at once or (with an id) when its command finishes.
void run_line(app::Application& application, AnswerLines& answers, const std::string& line) {
  command::Dispatcher& dispatcher = application.dispatcher();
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
command::Answer scheme_call(app::Application& application, const common::json::Value& line) {
  auto text = [&](std::string_view key, std::string fallback) {
    const common::json::Value* value = common::json::find_last(line, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
  };
  auto refuse = [](std::string message) {
    return command::Answer{false, common::json::dump(common::json::Value(std::move(message))).value()};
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
  return command::Answer{true, common::json::dump(answer).value()};
}

// Moves standard output aside for the answers and points descriptor 1 at standard error, so
// anything else written to standard output lands there. Answers the stream of the answers.
std::FILE* take_standard_output_for_answers() {
  const int answers = ::dup(STDOUT_FILENO);
  if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return stdout;
  std::FILE* out = ::fdopen(answers, "w");
  return out != nullptr ? out : stdout;
}

}  // namespace

int main(int argc, char** argv) {
  common::raise_open_file_limit();
  std::FILE* const answer_stream = take_standard_output_for_answers();
#ifdef QV_HAS_PDF_RENDERER
  // The PDF renderer's GTK thread starts with the first export (where a display exists); it
  // outlives the core, whose exports may still be waiting on it while the core shuts down.
  platform::pdf_renderer_plugin::OnDemandRenderer pdf_renderer;
#endif
  auto paths = command::resolve_app_paths(command::process_environment(), executable_dir());
  platform::MemoryClipboard clipboard;
  platform::UserDefaultsFile user_defaults(paths.config_root);
  platform::SpawnUrlLauncher launcher(platform::default_url_launcher_program());
  // The same file-access scope as the desktop application, over the same folders, so every
  // command answers here as it would there.
  platform::FsScope fs_scope(paths);
  platform::StreamEventSink events(stderr);
  app::Application application(paths,
                               command::Platform{&clipboard, &user_defaults, &launcher, &fs_scope, &events});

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
    AnswerLines answers(answer_stream);
    answers.print(answer);
    return answer.ok ? 0 : 1;
  }

  AnswerLines answers(answer_stream);
  InputLines input(STDIN_FILENO);
  std::string line;
  while (input.next(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    run_line(application, answers, line);
  }
  answers.wait_for_owed();
  return answers.failed() ? 1 : 0;
}
