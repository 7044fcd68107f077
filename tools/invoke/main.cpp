// quorvantis-invoke: the real dispatcher and services in one process, for tests and tools.
//
//   quorvantis-invoke NAME 'JSON'   one call; prints {"ok": VALUE} or {"err": VALUE}
//   quorvantis-invoke               JSON lines {"cmd": NAME, "args": {...}, "label": "main"} on
//                                   standard input, one answer line each, in call order; a line
//                                   {"scheme", "method", "url", "headers": [[name, value], ...],
//                                   "label"} asks a media URL scheme instead and answers
//                                   {"ok": {"status", "headers", "bodyLength", "bodySha256"}}
//
// Services live for the whole run, so a sequence of calls shares state. Events from the core
// are written to standard error as {"event": NAME, "payload": VALUE} lines. Exit status: 0 when
// every call succeeded, 1 when one answered an error, 2 on a usage error.
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "app/application.hpp"
#include "command/static_config.hpp"
#include "common/json.hpp"
#include "common/sha256.hpp"
#include "media/facet_media.hpp"
#include "media/facet_media_protocol.hpp"
#include "platform/fs_scope.hpp"
#include "platform/headless.hpp"
#include "platform/url_launcher.hpp"
#include "platform/user_defaults_file.hpp"

namespace {

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

app::Answer call(app::Dispatcher& dispatcher, std::string name, common::json::Value args,
                 std::string label) {
  std::promise<app::Answer> promise;
  auto future = promise.get_future();
  app::CommandRequest request;
  request.command = std::move(name);
  request.payload = std::move(args);
  request.caller = app::Caller{label, label};
  request.answer = [&promise](app::Answer answer) { promise.set_value(std::move(answer)); };
  dispatcher.dispatch_or_not_found(std::move(request));
  return future.get();
}

void print(const app::Answer& answer) {
  std::string line = std::string(answer.ok ? "{\"ok\":" : "{\"err\":") + answer.json + "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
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
    auto answer = call(application.dispatcher(), argv[1], std::move(args).value(), "main");
    print(answer);
    return answer.ok ? 0 : 1;
  }

  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = common::json::parse(line);
    const common::json::Value* cmd = parsed.ok() ? common::json::find_last(parsed.value(), "cmd") : nullptr;
    const common::json::Value* scheme =
        parsed.ok() && cmd == nullptr ? common::json::find_last(parsed.value(), "scheme") : nullptr;
    if (scheme != nullptr && scheme->is_string()) {
      auto answer = scheme_call(application, parsed.value());
      print(answer);
      if (!answer.ok) status = 1;
      continue;
    }
    if (cmd == nullptr || !cmd->is_string()) {
      print(app::Answer{false, common::json::dump(common::json::Value(
                                   "request line must be a JSON object with a string \"cmd\""))
                                   .value()});
      status = 1;
      continue;
    }
    const common::json::Value* args = common::json::find_last(parsed.value(), "args");
    const common::json::Value* label = common::json::find_last(parsed.value(), "label");
    auto answer = call(application.dispatcher(), cmd->get<std::string>(),
                       args != nullptr ? *args : common::json::Value::object(),
                       label != nullptr && label->is_string() ? label->get<std::string>() : "main");
    print(answer);
    if (!answer.ok) status = 1;
  }
  return status;
}
