// The credentials service: its answers and argument errors over the in-memory backend, and one
// round trip through libsecret against a real keyring in a private D-Bus session.
#include "shell/services/credentials_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service_test_support.hpp"
#include "support/temp_dir.hpp"

namespace shell_services {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using testing_support::call_value;
using testing_support::describe;
using testing_support::error_text;

// Fails each call with a fixed message, so a test can check how the service words a backend error.
// None of the messages holds an argument.
class FailingBackend final : public CredentialBackend {
 public:
  common::Result<std::optional<std::string>, std::string> get(std::string_view, std::string_view) override {
    return common::err(std::string("Cannot autolaunch D-Bus without X11 $DISPLAY"));
  }
  common::Result<void, std::string> set(std::string_view, std::string_view, std::string_view) override {
    return common::err(std::string("Cannot create an item in a locked collection"));
  }
  common::Result<bool, std::string> remove(std::string_view, std::string_view) override {
    return common::err(std::string("No such secret collection"));
  }
};

TEST(CredentialsService, StoresReplacesAndDeletesPerItem) {
  CredentialsService service(std::make_unique<MemoryCredentialBackend>());
  const Value key = {{"service", "com.quorvantis.desktop"}, {"account", "api-key"}};
  const Value other_account = {{"service", "com.quorvantis.desktop"}, {"account", "other"}};
  const Value other_service = {{"service", "elsewhere"}, {"account", "api-key"}};
  auto with_secret = [](Value args, const char* secret) {
    args["secret"] = secret;
    return args;
  };
  struct Step {
    const char* name;
    const char* op;
    Value args;
    Value expected;
  };
  // The steps run in order on one service and build on each other. A null answer to get means
  // nothing is stored, which differs from a stored empty secret. delete answers whether there was
  // something to remove, so its repeat gives false. The "elsewhere" item has the same account name
  // as key and would be lost if items were told apart by account alone.
  const Step steps[] = {
      {"nothing yet", "get", key, nullptr},
      {"store", "set", with_secret(key, "sk-1"), nullptr},
      {"store elsewhere", "set", with_secret(other_service, "sk-x"), nullptr},
      {"read", "get", key, "sk-1"},
      {"same service, other account", "get", other_account, nullptr},
      {"replace", "set", with_secret(key, "sk-2"), nullptr},
      {"read the replacement", "get", key, "sk-2"},
      {"an empty secret is a secret", "set", with_secret(other_account, ""), nullptr},
      {"read the empty secret", "get", other_account, ""},
      {"delete", "delete", key, true},
      {"gone", "get", key, nullptr},
      {"delete again", "delete", key, false},
      {"the other service kept its secret", "get", other_service, "sk-x"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto reply = call_value(service, step.op, step.args);
    // Fatal, because a failed reply has no value to compare and later steps depend on this one.
    ASSERT_TRUE(reply.ok()) << describe(reply);
    EXPECT_EQ(reply.value(), step.expected);
  }
}

TEST(CredentialsService, ErrorsNeverCarryTheSecret) {
  CredentialsService service(std::make_unique<MemoryCredentialBackend>());
  struct Case {
    const char* name;
    const char* op;
    std::string args;
    std::string expected;
  };
  // Whole messages are compared, so a leaked value fails its row: the expected errors name the
  // key, but not 271828 or the text around the NUL.
  const Case cases[] = {
      {"service missing", "get", R"({"account": "a"})",
       "invalid args `service` for `credentials.get`: missing required key `service`"},
      {"account empty", "delete", R"({"service": "s", "account": ""})",
       "invalid args `account` for `credentials.delete`: must be a non-empty text without NUL characters"},
      {"service with NUL", "get", R"({"service": "s\u0000t", "account": "a"})",
       "invalid args `service` for `credentials.get`: must be a non-empty text without NUL characters"},
      {"secret missing", "set", R"({"service": "s", "account": "a"})",
       "invalid args `secret` for `credentials.set`: missing required key `secret`"},
      {"secret not a text", "set", R"({"service": "s", "account": "a", "secret": 271828})",
       "invalid args `secret` for `credentials.set`: expected a string"},
      {"secret with NUL", "set", R"({"service": "s", "account": "a", "secret": "sk\u0000tail"})",
       "invalid args `secret` for `credentials.set`: must not hold NUL characters"},
      {"unknown operation", "list", "{}", "unknown operation `credentials.list`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(testing_support::call(service, c.op, c.args)), c.expected);
  }

  CredentialsService failing(std::make_unique<FailingBackend>());
  // The secret goes to get and delete too, where it has no use, so all three errors are checked
  // for it. Each must be just the operation and the backend's message.
  const Value item = {{"service", "s"}, {"account", "a"}, {"secret", "sk-secret"}};
  EXPECT_EQ(error_text(call_value(failing, "get", item)),
            "credentials.get failed: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(error_text(call_value(failing, "set", item)),
            "credentials.set failed: Cannot create an item in a locked collection");
  EXPECT_EQ(error_text(call_value(failing, "delete", item)),
            "credentials.delete failed: No such secret collection");
}

// Children of this process, from /proc (orphans come here while it is a subreaper).
std::vector<pid_t> children_of_self() {
  std::vector<pid_t> pids;
  // The kernel lists children under the thread that started them, so each task has to be read. A
  // list that cannot be opened adds no ids.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    pid_t pid = 0;
    while (in >> pid) pids.push_back(pid);
  }
  return pids;
}

// Waits for one child within the failure guard; ends it by its id when it outlives the bound.
// Answers its wait status, or -1 when it had to be killed.
int reap(pid_t pid) {
  // A pidfd becomes readable when the process ends, which gives the wait a time limit that waitpid
  // itself lacks.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool exited = true;
  if (pidfd >= 0) {
    pollfd ready = {pidfd, POLLIN, 0};
    const int guard_ms = static_cast<int>(std::chrono::milliseconds(testing_support::failure_guard).count());
    exited = ::poll(&ready, 1, guard_ms) == 1;
    ::close(pidfd);
  }
  if (!exited) ::kill(pid, SIGKILL);
  int status = 0;
  // Needed after a kill as well, to collect the zombie. A signal that interrupts the wait only
  // restarts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exited ? status : -1;
}

std::string find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Empty means not found, which the libsecret test turns into a skip.
  return "";
}

TEST(CredentialsService, LibsecretRoundTripInAPrivateSession) {
  const std::string session = find_program("dbus-run-session");
  const std::string keyring = find_program("gnome-keyring-daemon");
  if (session.empty() || keyring.empty()) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  test_support::TempDir root;
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  const std::string log_path = (root / "session.log").string();

  // The script is fixed text; the password reaches the daemon on its standard input.
  const char* script =
      "printf '%s' \"$QV_KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
      " && exec \"$0\"";
  // The last item becomes $0 of the script, so exec "$0" replaces the shell with the probe. The
  // probe's exit code thus becomes the one dbus-run-session passes on.
  std::vector<std::string> argv_text = {session, "--", "/bin/sh", "-c", script, QV_CREDENTIALS_PROBE};
  const char* path = std::getenv("PATH");
  // The child's complete environment, not an addition to the inherited one. The caller's bus
  // address and home stay out, and the keyring lands in the temporary folder.
  std::vector<std::string> env_text = {
      std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + (root / "home").string(),
      "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
      "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
      "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(),
      "QV_KEYRING_PASSWORD=test-keyring-password",
  };
  // Has to come before envp is filled: envp points into these strings, and a later push_back could
  // move them.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env_text.push_back(std::string("ASAN_OPTIONS=") + asan);
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The keyring daemon detaches itself; as a subreaper this process inherits it and can make
  // sure it is gone before the test ends. Children it had before (an earlier test's bus watcher,
  // which lives as long as this process) are not the session's and are left alone.
  const std::vector<pid_t> earlier_children = children_of_self();
  // Set before the spawn, so a process orphaned at any point of the session is handed to this one.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so stdout already leads to the log when stderr
  // is copied from it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, session.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = spawned == 0 ? reap(child) : -1;
  // What the session left behind (its bus, the keyring) ends with it; wait for each by its id.
  bool leftovers_ended = true;
  for (pid_t orphan : children_of_self()) {
    if (std::find(earlier_children.begin(), earlier_children.end(), orphan) != earlier_children.end()) continue;
    // reap stands on the left so that it runs for each orphan. The other way round, one failure
    // would short-circuit the rest and leave them unreaped.
    leftovers_ended = reap(orphan) != -1 && leftovers_ended;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);

  // Checked only after the cleanup, since a failed ASSERT returns at once and would leave the
  // subreaper setting on.
  ASSERT_EQ(spawned, 0) << "could not start dbus-run-session";
  EXPECT_TRUE(leftovers_ended) << "a process of the session had to be killed";
  // The -1 for a killed probe fails here too: its low seven bits are all set, which does not count
  // as a normal exit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe failed (status " << status << "):\n"
                                                             << test_support::read_file(log_path);
}

}  // namespace
}  // namespace shell_services
