#include "shell/bridge/child_run.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/process_limits.hpp"

namespace shell::child_run {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_chunk = 64 * 1024;
constexpr std::size_t kept_errors = 4 * 1024;
// How often the wait for the child's end looks again once its output has closed.
constexpr int end_poll_ms = 10;

std::string failure(const std::string& program, int error) { return program + ": " + std::strerror(error); }

// A pipe whose ends are never standard descriptors: when the parent runs with one of 0, 1 or 2
// closed, a new pipe can land there, and the child's dup2 onto the same number would keep its
// close-on-exec flag and lose the stream.
bool make_pipe(common::UniqueFd& read_end, common::UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int& fd : fds) {
    if (fd > STDERR_FILENO) continue;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    fd = moved;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return read_end.valid() && write_end.valid();
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(char* const* argv, int in_fd, int out_fd, int err_fd, int report_fd) {
  ::setpgid(0, 0);
  common::restore_open_file_limit_for_child();
  // Ignored signals stay ignored across exec, and the caller's thread blocks SIGPIPE: a pipeline
  // whose reader went away must end the way it would from a terminal.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
    int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  // Whatever the application holds open (sockets, databases, the display) stays out of the child.
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit limit {};
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_max, 65536) : 1024;
    for (rlim_t fd = STDERR_FILENO + 1; fd < last; ++fd) {
      if (static_cast<int>(fd) != report_fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
  }
  ::execv(argv[0], argv);
  int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Blocks SIGPIPE on the calling thread for the call's lifetime, so writing to a child that
// stopped reading answers EPIPE instead of ending the application; a SIGPIPE raised meanwhile
// is taken off before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
        sigismember(&previous_, SIGPIPE) == 0) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const struct timespec now {};
      while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t previous_{};
};

int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Reads what is there; false once the stream has ended (or failed).
bool drain(common::UniqueFd& fd, std::string& into) {
  char buffer[read_chunk];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();
    return false;
  }
}

}  // namespace

ChildCancel::ChildCancel() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ChildCancel::fire() noexcept {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(event_.get(), &one, sizeof one);
  (void)ignored;
}

bool ChildCancel::fired() const noexcept {
  struct pollfd look {
    event_.get(), POLLIN, 0
  };
  return ::poll(&look, 1, 0) == 1 && (look.revents & POLLIN) != 0;
}

common::Result<ChildEnd, std::string> run_child(const ChildCall& call, const ChildCancel* cancel) {
  const std::string program = call.argv.empty() ? std::string("(no program)") : call.argv.front();
  if (call.argv.empty() || program.front() != '/') return common::err(program + ": not an absolute path");
  const Clock::time_point deadline = Clock::now() + call.time_limit;
  SigpipeBlock sigpipe_block;

  common::UniqueFd in_read, in_write, out_read, out_write, err_read, err_write, report_read, report_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write) ||
      !make_pipe(report_read, report_write)) {
    return common::err(failure(program, errno));
  }
  std::vector<char*> argv;
  argv.reserve(call.argv.size() + 1);
  for (const auto& arg : call.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return common::err(failure(program, errno));
  if (pid == 0) exec_child(argv.data(), in_read.get(), out_write.get(), err_write.get(), report_write.get());
  // Also from this side, so the group exists before any kill below, whichever runs first.
  ::setpgid(pid, pid);
  in_read.reset();
  out_write.reset();
  err_write.reset();
  report_write.reset();

  int exec_error = 0;
  ssize_t reported;
  do {
    reported = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (reported < 0 && errno == EINTR);
  if (reported == static_cast<ssize_t>(sizeof exec_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return common::err(failure(program, exec_error));
  }

  ChildEnd end;
  bool stopped = false;  // the group was killed: `end.how` says why
  auto stop = [&](ChildEnd::How why) {
    if (stopped) return;
    stopped = true;
    end.how = why;
    ::kill(-pid, SIGKILL);
  };

  std::size_t written = 0;
  if (call.input.empty()) in_write.reset();
  set_nonblocking(out_read.get());
  set_nonblocking(err_read.get());
  if (in_write.valid()) set_nonblocking(in_write.get());
  std::string errors;
  while (!stopped && (out_read.valid() || err_read.valid())) {
    if (Clock::now() >= deadline) {
      stop(ChildEnd::How::timed_out);
      break;
    }
    struct pollfd watched[4];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1, in_slot = -1, cancel_slot = -1;
    if (out_read.valid()) watched[out_slot = static_cast<int>(count++)] = {out_read.get(), POLLIN, 0};
    if (err_read.valid()) watched[err_slot = static_cast<int>(count++)] = {err_read.get(), POLLIN, 0};
    if (in_write.valid()) watched[in_slot = static_cast<int>(count++)] = {in_write.get(), POLLOUT, 0};
    if (cancel != nullptr) watched[cancel_slot = static_cast<int>(count++)] = {cancel->fd(), POLLIN, 0};
    int ready = ::poll(watched, count, ms_until(deadline));
    if (ready < 0 && errno != EINTR) {
      stop(ChildEnd::How::timed_out);
      break;
    }
    if (ready <= 0) continue;
    if (cancel_slot >= 0 && watched[cancel_slot].revents != 0) {
      stop(ChildEnd::How::cancelled);
      break;
    }
    if (in_slot >= 0 && watched[in_slot].revents != 0) {
      std::size_t rest = call.input.size() - written;
      ssize_t sent = ::write(in_write.get(), call.input.data() + written, std::min(rest, read_chunk));
      if (sent > 0) written += static_cast<std::size_t>(sent);
      // A program that closed its input early is no failure here: its exit says how it went.
      if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == call.input.size()) in_write.reset();
    }
    if (out_slot >= 0 && watched[out_slot].revents != 0) {
      drain(out_read, end.output);
      if (end.output.size() > call.output_limit) {
        stop(ChildEnd::How::output_too_large);
        break;
      }
    }
    if (err_slot >= 0 && watched[err_slot].revents != 0) {
      drain(err_read, errors);
      if (errors.size() > kept_errors) errors.erase(0, errors.size() - kept_errors);
    }
  }
  in_write.reset();
  out_read.reset();
  err_read.reset();

  // The output has closed (or the group was killed); the child may still be running. It is not
  // reaped yet, so its process group cannot have been handed to another process meanwhile.
  for (;;) {
    siginfo_t info{};
    int looked = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == pid) break;
    if (looked < 0 && errno != EINTR) break;
    if (Clock::now() >= deadline) stop(ChildEnd::How::timed_out);
    if (cancel != nullptr && cancel->fired()) stop(ChildEnd::How::cancelled);
    struct pollfd look {
      cancel != nullptr ? cancel->fd() : -1, POLLIN, 0
    };
    ::poll(&look, 1, end_poll_ms);
  }
  // Whatever the child left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.errors = std::move(errors);
  if (stopped) return end;
  if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::signalled;
    end.code = WTERMSIG(status);
  } else {
    end.how = ChildEnd::How::exited;
    end.code = WEXITSTATUS(status);
  }
  return end;
}

}  // namespace shell::child_run
