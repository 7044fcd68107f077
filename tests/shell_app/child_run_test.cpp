// Running a program as a child: what it is given and what comes back, how it can end, and that
// nothing it starts outlives the call. Each case's program is a small shell script written here.
#include "shell/bridge/child_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using shell::child_run::ChildCall;
using shell::child_run::ChildCancel;
using shell::child_run::ChildEnd;
using namespace std::chrono_literals;

// A script at `dir/name` running `body` under /bin/sh.
std::string script(const test_support::TempDir& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

struct EndCase {
  const char* label;
  std::string body;
  std::string input;
  std::size_t output_limit;
  ChildEnd::How how;
  int code;
  std::optional<std::string> output;  // checked when given
  std::string errors;
};

TEST(ChildRun, EndsAsTheProgramDid) {
  test_support::TempDir dir;
  const std::string four_mib(4 * 1024 * 1024, 'x');
  const std::vector<EndCase> cases = {
      {"answers its input", "exec cat", std::string("one\0two\n", 8), 1024, ChildEnd::How::exited, 0,
       std::string("one\0two\n", 8), ""},
      {"nothing to read", "cat; echo done", "", 1024, ChildEnd::How::exited, 0, std::string("done\n"), ""},
      {"fails with a reason", "echo 'Error: Mode eng-spa does not exist.' >&2; exit 3", "", 1024,
       ChildEnd::How::exited, 3, std::string(), "Error: Mode eng-spa does not exist.\n"},
      // Writing the rest into a pipe nobody reads must not end the caller with SIGPIPE.
      {"stops reading at once", "exit 0", four_mib, 1024, ChildEnd::How::exited, 0, std::string(), ""},
      {"killed", "kill -9 $$", "", 1024, ChildEnd::How::signalled, SIGKILL, std::nullopt, ""},
      {"floods its output", "exec yes", "", 64 * 1024, ChildEnd::How::output_too_large, 0, std::nullopt, ""},
      {"never ends", "exec sleep 600", "", 1024, ChildEnd::How::timed_out, 0, std::nullopt, ""},
      {"closes its output and lingers", "exec >&- 2>&-; exec sleep 600", "", 1024, ChildEnd::How::timed_out, 0,
       std::nullopt, ""},
  };
  for (std::size_t case_idx = 0; case_idx < cases.size(); ++case_idx) {
    const auto& row = cases[case_idx];
    SCOPED_TRACE(row.label);
    ChildCall call;
    call.argv = {script(dir, "case" + std::to_string(case_idx), row.body)};
    call.input = row.input;
    call.output_limit = row.output_limit;
    // Only the rows that must run out of time get a short limit: on a loaded machine starting a
    // shell alone can take seconds, and the others must end as their program did.
    call.time_limit = row.how == ChildEnd::How::timed_out ? 2s : 60s;
    auto end = shell::child_run::run_child(call, nullptr);
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_EQ(end.value().how, row.how);
    EXPECT_EQ(end.value().code, row.code);
    if (row.output) {
      EXPECT_EQ(end.value().output, *row.output);
    }
    EXPECT_EQ(end.value().errors, row.errors);
  }
}

TEST(ChildRun, ArgumentsReachTheProgramAsTheyAre) {
  test_support::TempDir dir;
  ChildCall call;
  const std::string touched = (dir / "touched").string();
  call.argv = {script(dir, "args", "printf '%s|' \"$@\""),
               "eng-spa; touch " + touched,
               "$(touch " + touched + ")",
               "*",
               "",
               "a b"};
  auto end = shell::child_run::run_child(call, nullptr);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(end.value().output, "eng-spa; touch " + touched + "|$(touch " + touched + ")|*||a b|");
  EXPECT_FALSE(std::filesystem::exists(touched));
}

TEST(ChildRun, AProgramThatCannotStartIsAnError) {
  struct StartCase {
    const char* label;
    std::vector<std::string> argv;
    std::string error;
  };
  const std::vector<StartCase> cases = {
      {"missing", {"/nonexistent/apertium", "-l"}, "/nonexistent/apertium: No such file or directory"},
      {"found only through PATH", {"apertium"}, "apertium: not an absolute path"},
      {"no program", {}, "(no program): not an absolute path"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    ChildCall call;
    call.argv = row.argv;
    auto end = shell::child_run::run_child(call, nullptr);
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), row.error);
  }
}

TEST(ChildRun, TheChildGetsNoDescriptorOfTheCaller) {
  test_support::TempDir dir;
  // Inheritable, as a descriptor opened without O_CLOEXEC elsewhere in the application would be.
  int held = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(held, 0);
  ChildCall call;
  call.argv = {script(
      dir, "fds", "if [ -e /proc/self/fd/" + std::to_string(held) + " ]; then echo open; else echo closed; fi")};
  auto end = shell::child_run::run_child(call, nullptr);
  ::close(held);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(end.value().output, "closed\n");
}

TEST(ChildRun, WhatTheChildLeftRunningIsKilled) {
  test_support::TempDir dir;
  ChildCall call;
  // The straggler holds none of the child's streams, so the run ends with the child.
  call.argv = {script(dir, "straggler", "sleep 600 </dev/null >/dev/null 2>&1 &\necho $!")};
  auto end = shell::child_run::run_child(call, nullptr);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(end.value().how, ChildEnd::How::exited);
  std::string pid = end.value().output.substr(0, end.value().output.find('\n'));
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(test_support::process_ended(pid)) << "process " << pid << " outlived the run";
}

TEST(ChildRun, ACancelFromAnotherThreadStopsTheWholeGroup) {
  test_support::TempDir dir;
  const auto pid_file = dir / "pid";
  ChildCall call;
  // A pipeline, as apertium is: the shell waits on a grandchild.
  call.argv = {script(dir, "pipeline", "sleep 600 | cat &\necho $! > '" + pid_file.string() + "'\nwait")};
  call.time_limit = 600s;
  ChildCancel cancel;
  std::thread canceller([&] {
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    cancel.fire();
  });
  auto end = shell::child_run::run_child(call, &cancel);
  canceller.join();
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(end.value().how, ChildEnd::How::cancelled);
  std::string pid = test_support::read_file(pid_file);
  pid = pid.substr(0, pid.find('\n'));
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(test_support::process_ended(pid)) << "process " << pid << " outlived the cancel";
}

}  // namespace
