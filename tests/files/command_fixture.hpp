// A vault inside a running test application, for the vault file commands through the real
// dispatcher: request arguments, answers and the error records they must equal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "command/services.hpp"
#include "common/json.hpp"
#include "support/test_app.hpp"
#include "vault/sanctum.hpp"

namespace files_test {

inline common::json::Value error_record(const char* code, const char* message) {
  common::json::Value out = common::json::Value::object();
  out["error_code"] = code;
  out["message"] = message;
  return out;
}

// The keys of an answer object in the order they were written.
inline std::vector<std::string> keys_of(const common::json::Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The private-folder roots are not loaded until a test says so: the commands refuse until then.
struct CommandVault {
  test_support::TestApp app;
  std::filesystem::path path = app.paths.home / "Vaults" / "Notes";
  CommandVault() { std::filesystem::create_directories(path); }
  sanctum::CfpSanctumState& sanctum() { return app.application->handle().services().cfp_sanctum(); }
  void load_roots(std::vector<std::string> roots = {}) { sanctum().replace(path.string(), roots); }
  std::string args(const std::string& request, const std::filesystem::path& vault) const {
    return R"({"request":)" + request + R"(,"vaultPath":)" +
           common::json::dump(common::json::Value(vault.string())).value() + "}";
  }
  std::string args(const std::string& request) const { return args(request, path); }
  std::pair<bool, common::json::Value> call(const std::string& name, const std::string& args_json) {
    auto answer = app.call(name, args_json);
    return {answer.ok, app.value_of(answer)};
  }
  common::json::Value ok(const std::string& name, const std::string& args_json) {
    auto answer = app.call(name, args_json);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return app.value_of(answer);
  }
  common::json::Value error(const std::string& name, const std::string& args_json) {
    auto answer = app.call(name, args_json);
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    return app.value_of(answer);
  }
};

}  // namespace files_test
