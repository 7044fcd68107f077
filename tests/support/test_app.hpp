// A whole core for tests: real dispatcher, registry and services, every folder redirected into a
// temporary directory, and platform stand-ins that record what the core asked of them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "common/json.hpp"
#include "platform/headless.hpp"
#include "platform/user_defaults_file.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class FakeLauncher final : public command::UrlLauncher {
 public:
  common::Result<void, std::string> open_url(std::string_view url) override;
  std::vector<std::string> opened() const;
  std::optional<std::string> fail_with;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

class RecordingEvents final : public command::EventSink {
 public:
  void emit_all(std::string_view event, const common::json::Value& payload) override;
  std::vector<std::pair<std::string, common::json::Value>> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, common::json::Value>> events_;
};

// Folders of a test home: <root>/home, <root>/data, <root>/cache, <root>/config and the
// project's own resources.
command::AppPaths test_paths(const std::filesystem::path& root);

class TestApp {
 public:
  TestApp();

  // Calls a command and waits for its answer, as a page would.
  command::Answer call(const std::string& name, const std::string& args_json, const std::string& label = "main");
  // The answer's JSON value (success or error).
  common::json::Value value_of(const command::Answer& answer) const;

  TempDir root;
  command::AppPaths paths;
  platform::MemoryClipboard clipboard;
  std::unique_ptr<platform::UserDefaultsFile> user_defaults;
  FakeLauncher launcher;
  platform::RecordingFsScope fs_scope;
  RecordingEvents events;
  std::unique_ptr<app::Application> application;
};

}  // namespace test_support
