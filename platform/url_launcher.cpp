/*
 * Starts the launcher by a double fork and learns from a pipe whether exec worked. open_url forks
 * a child, which forks again and exits; the grandchild execs the program or, if that fails, writes
 * its errno into the pipe. The parent reaps the child, then reads: a whole int means failure, end
 * of file means the exec went through.
 */
#include "platform/url_launcher.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/process_limits.hpp"

namespace platform {
namespace {

// Runs in the grandchild: standard streams to /dev/null, then exec; on failure report errno.
[[noreturn]] void exec_launcher(const std::string& program, const std::string& url, int report_fd) {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  common::restore_open_file_limit_for_child();
  ::execvp(program.c_str(), argv.data());
  int failure = errno;
  ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::string default_url_launcher_program() {
  const char* custom = std::getenv("QUORVANTIS_URL_LAUNCHER");
  if (custom != nullptr && *custom != '\0') return custom;
  return "xdg-open";
}

common::Result<void, std::string> SpawnUrlLauncher::open_url(std::string_view url_view) {
  std::string url(url_view);
  int fds[2];
  // A successful exec closes the grandchild's write end, which ends the read below; without
  // O_CLOEXEC that read would last as long as the launcher.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return common::err("failed to start " + program_ + ": " + std::strerror(errno));
  }
  pid_t child = ::fork();
  if (child < 0) {
    // Saved first, since close may overwrite errno.
    int failure = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return common::err("failed to start " + program_ + ": " + std::strerror(failure));
  }
  if (child == 0) {
    ::close(fds[0]);
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int failure = errno;
      ssize_t ignored = ::write(fds[1], &failure, sizeof failure);
      (void)ignored;
      ::_exit(127);
    }
    if (grandchild == 0) exec_launcher(program_, url, fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reaping the child leaves no zombie, and it exits right after its own fork, so this wait is
  // short.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(fds[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    return common::err("failed to start " + program_ + ": " + std::strerror(failure));
  }
  return {};
}

}  // namespace platform
