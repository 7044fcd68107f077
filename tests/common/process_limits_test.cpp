/*
 * Checks that the soft limit on open files is raised to the hard limit and later put back. Each
 * test body runs in a forked child, which sets its own starting limit, calls the functions and
 * reads the limit again with getrlimit. The result returns to the parent as an exit status, where
 * 0 means success.
 */
#include "common/process_limits.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a forked child so the test process keeps its own limits; the child's exit
// status is the number of failed checks.
int in_child(int (*body)()) {
  pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, which could otherwise
  // print pending output twice.
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives 100, so a crash cannot pass for zero failures.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(OpenFileLimit, RaisedToTheHardLimitAndGivenBackToChildren) {
  EXPECT_EQ(in_child([] {
              struct rlimit limit {};
              ::getrlimit(RLIMIT_NOFILE, &limit);
              if (limit.rlim_max < 64) return 0;  // nothing to raise on such a system
              const rlim_t start = 32;
              limit.rlim_cur = start;
              if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
              int failures = 0;
              common::raise_open_file_limit();
              struct rlimit now {};
              ::getrlimit(RLIMIT_NOFILE, &now);
              failures += now.rlim_cur == limit.rlim_max ? 0 : 1;
              // The value expected back is 32, the soft limit in force just before the raise.
              common::restore_open_file_limit_for_child();
              ::getrlimit(RLIMIT_NOFILE, &now);
              failures += now.rlim_cur == start ? 0 : 1;
              return failures;
            }),
            0);
}

TEST(OpenFileLimit, AlreadyAtTheHardLimitNothingChangesOrIsRestored) {
  EXPECT_EQ(in_child([] {
              struct rlimit limit {};
              ::getrlimit(RLIMIT_NOFILE, &limit);
              // With soft and hard limits equal there is nothing to raise, and the restore must
              // not lower the limit to some unrelated value.
              limit.rlim_cur = limit.rlim_max;
              if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
              common::raise_open_file_limit();
              common::restore_open_file_limit_for_child();
              struct rlimit now {};
              ::getrlimit(RLIMIT_NOFILE, &now);
              return now.rlim_cur == limit.rlim_max ? 0 : 1;
            }),
            0);
}

}  // namespace
