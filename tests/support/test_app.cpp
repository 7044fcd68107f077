#include "support/test_app.hpp"

#include <future>

namespace test_support {

common::Result<void, std::string> FakeLauncher::open_url(std::string_view url) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (fail_with) return common::err(*fail_with);
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> FakeLauncher::opened() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return opened_;
}

void RecordingEvents::emit_all(std::string_view event, const common::json::Value& payload) {
  std::lock_guard<std::mutex> guard(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, common::json::Value>> RecordingEvents::events() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

command::AppPaths test_paths(const std::filesystem::path& root) {
  std::string base = root.string();
  // Names outside this list count as unset, so the lookup itself never reads the process's real
  // environment.
  auto env = [base](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return base + "/home";
    if (name == "XDG_DATA_HOME") return base + "/data";
    if (name == "XDG_CACHE_HOME") return base + "/cache";
    if (name == "XDG_CONFIG_HOME") return base + "/config";
    if (name == "QUORVANTIS_RESOURCE_DIR") return std::string(QV_TEST_RESOURCE_DIR);
    return std::nullopt;
  };
  return command::resolve_app_paths(env, std::nullopt);
}

// `root` is declared before `paths`, which is derived from it. `application` is declared last and
// so destroyed first, while the objects it was given pointers to still exist.
TestApp::TestApp() : paths(test_paths(root.path())) {
  user_defaults = std::make_unique<platform::UserDefaultsFile>(paths.config_root);
  application = std::make_unique<app::Application>(
      paths, command::Platform{&clipboard, user_defaults.get(), &launcher, &fs_scope, &events});
}

command::Answer TestApp::call(const std::string& name, const std::string& args_json, const std::string& label) {
  auto args = common::json::parse(args_json);
  QV_ASSERT(args.ok(), "test arguments are JSON");
  std::promise<command::Answer> promise;
  auto future = promise.get_future();
  command::CommandRequest request;
  request.command = name;
  request.payload = std::move(args).value();
  request.caller = command::Caller{label, label};
  // The callback can hold `promise` by reference because `get` below keeps this frame alive until
  // the answer is set.
  request.answer = [&promise](command::Answer answer) { promise.set_value(std::move(answer)); };
  application->dispatcher().dispatch_or_not_found(std::move(request));
  return future.get();
}

common::json::Value TestApp::value_of(const command::Answer& answer) const {
  return common::json::parse(answer.json).value();
}

}  // namespace test_support
