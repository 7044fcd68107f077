// Runs one program to its end as a child process, feeding it a text and collecting what it
// writes, for engines the shell drives through their command line.
//
// The program is named by its absolute path and gets its arguments as a list: no shell and no
// PATH search stand between the caller and the exec, so nothing in an argument can become a
// command. The child leads a process group of its own, so a program that is itself a pipeline
// of processes is stopped as a whole: on a time-out, a cancel or an answer past the size limit
// every process in the group gets SIGKILL, and once the child has ended the group is swept of
// any process it left behind. Its descriptors above standard error are closed at the exec and it
// gets the original open-file limit and default signal handling back.
//
// The call blocks its thread until the child is reaped: run it on a worker, never on the main
// thread. `ChildCancel` interrupts it from another thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace shell::child_run {

struct ChildCall {
  // argv[0] is the program's absolute path; the list is passed to it as it is.
  std::vector<std::string> argv;
  // Written to standard input, which is closed afterwards. The program may stop reading early.
  std::string input;
  // From the start to the reaping; past it the group is killed.
  std::chrono::milliseconds time_limit{60000};
  // Bytes of standard output kept at the most; past it the group is killed.
  std::size_t output_limit = 16 * 1024 * 1024;
};

struct ChildEnd {
  enum class How {
    exited,            // `code` is the exit status
    signalled,         // `code` is the signal that ended it
    timed_out,         // the time limit passed first
    cancelled,         // `ChildCancel::fire` came first
    output_too_large,  // more than `output_limit` bytes of standard output
  };
  How how = How::exited;
  int code = 0;
  std::string output;  // standard output, complete only when the child exited or was signalled
  std::string errors;  // the last 4 KiB of standard error at the most
};

// A one-shot signal from another thread to a running `run_child`. Safe to fire at any time,
// from any thread, more than once.
class ChildCancel {
 public:
  ChildCancel();
  void fire() noexcept;
  bool fired() const noexcept;
  int fd() const noexcept { return event_.get(); }

 private:
  common::UniqueFd event_;
};

// Errors only when the child could not be started: "<program>: <why>".
[[nodiscard]] common::Result<ChildEnd, std::string> run_child(const ChildCall& call, const ChildCancel* cancel);

}  // namespace shell::child_run
