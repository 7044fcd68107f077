// A second core in its own process: quorvantis-invoke over the same folders as a TestApp, for
// the cases where exclusion must hold between processes, not only between threads.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace settings_test {

// The parent's environment with every folder redirected into `root` as TestApp does.
inline std::vector<std::string> redirected_environment(const std::filesystem::path& root) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) vars[text.substr(0, equals)] = text.substr(equals + 1);
  }
  vars["HOME"] = (root / "home").string();
  vars["XDG_DATA_HOME"] = (root / "data").string();
  vars["XDG_CACHE_HOME"] = (root / "cache").string();
  vars["XDG_CONFIG_HOME"] = (root / "config").string();
  vars["QUORVANTIS_RESOURCE_DIR"] = QV_TEST_RESOURCE_DIR;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

class InvokeProcess {
 public:
  // With no call given, the tool reads request lines until its standard input closes.
  explicit InvokeProcess(const std::filesystem::path& root, std::vector<std::string> call = {}) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> args = {QV_INVOKE_TOOL};
    args.insert(args.end(), call.begin(), call.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = redirected_environment(root);
    std::vector<char*> envp;
    for (auto& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, QV_INVOKE_TOOL, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
  }
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;
  ~InvokeProcess() { finish(); }

  bool started() const { return pid_ > 0; }

  // Sends one request line and waits for its answer line.
  std::string request(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    return read_line();
  }

  std::string read_line() {
    std::string line;
    char c = 0;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // Closes standard input and waits for the process to end; its exit status.
  int finish() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    int status = -1;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// One call of `name` in its own process; the answer line ({"ok":...} or {"err":...}).
inline std::string invoke_once(const std::filesystem::path& root, const std::string& name,
                               const std::string& args_json) {
  InvokeProcess process(root, {name, args_json});
  std::string line = process.read_line();
  process.finish();
  return line;
}

}  // namespace settings_test
