/*
 * Forks a child to run a callback and folds its wait status into one integer, and polls `/proc`
 * until a process is gone or a zombie.
 */
#include "support/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {

int run_in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  // A signal arriving in the parent interrupts the wait with EINTR, so only other errors give up.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool process_ended(const std::string& pid) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in("/proc/" + pid + "/stat");
    if (!in) return true;
    std::ostringstream stat;
    stat << in.rdbuf();
    // The state follows the command name, which is in parentheses and may hold any character.
    std::string text = stat.str();
    // Searching from the end copes with a name that holds `) `: in `7 (a) b) Z 1` the second match
    // is the right one, and `Z` sits two characters on.
    auto state = text.rfind(") ");
    if (state != std::string::npos && state + 2 < text.size() && text[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace test_support
