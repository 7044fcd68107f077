// What one start of the command tool costs, beside /bin/true in the same run: the wall and CPU
// time (user and system, the child's own) of
//   true:        /bin/true
//   test_ping:   quorvantis-invoke test_ping '{}'
//   1 MiB line:  quorvantis-invoke reading one `test_ping` line that carries 1 MiB of arguments
// each run RUNS times in turn, in a throw-away home. Reported per case: the median wall time, the
// mean CPU time, and both over those of /bin/true. It measures; it does not judge.
//
//   qv_bench_invoke_start [--smoke] [--runs N] [--tool PATH]
// --smoke: 3 runs; --tool: another build of the tool, to set two builds side by side.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double cpu_ms_of(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Runs `argv` with `input` on its standard input and its output discarded; false when it could
// not run or did not exit 0.
bool run_once(const std::vector<std::string>& argv, const std::string& input, Sample& sample) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(pipe_fds[0], STDIN_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
      ::dup2(::fileno(null), STDOUT_FILENO);
      ::dup2(::fileno(null), STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  for (std::size_t sent = 0; sent < input.size();) {
    const ssize_t put = ::write(pipe_fds[1], input.data() + sent, input.size() - sent);
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  sample.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  sample.cpu_ms = cpu_ms_of(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Case {
  const char* name;
  std::vector<std::string> argv;
  std::string input;
  std::vector<Sample> samples;
};

double median_wall(std::vector<Sample> samples) {
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.wall_ms < b.wall_ms; });
  return samples[samples.size() / 2].wall_ms;
}

double mean_cpu(const std::vector<Sample>& samples) {
  double total = 0;
  for (const Sample& sample : samples) total += sample.cpu_ms;
  return total / static_cast<double>(samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  std::string tool = QV_BENCH_INVOKE_TOOL;
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    const std::string_view arg = argv[arg_idx];
    if (arg == "--smoke") runs = 3;
    if (arg == "--runs" && arg_idx + 1 < argc) runs = std::max(1, std::atoi(argv[++arg_idx]));
    if (arg == "--tool" && arg_idx + 1 < argc) tool = argv[++arg_idx];
  }
  char home_template[] = "/tmp/qv-bench-invoke-XXXXXX";
  if (::mkdtemp(home_template) == nullptr) return 1;
  const fs::path root = home_template;
  for (const char* folder : {"home", "data", "cache", "config"}) fs::create_directories(root / folder);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  const std::string large_line =
      R"({"cmd":"test_ping","args":{"pad":")" + std::string(1024 * 1024, 'a') + "\"}}\n";
  std::vector<Case> cases = {
      {"true", {"/bin/true"}, "", {}},
      {"test_ping", {tool, "test_ping", "{}"}, "", {}},
      {"1 MiB line", {tool}, large_line, {}},
  };
  bool failed = false;
  // In turn, so a change in the machine's load touches every case alike.
  for (int run_idx = 0; run_idx < runs; ++run_idx) {
    for (Case& c : cases) {
      Sample sample;
      if (!run_once(c.argv, c.input, sample)) {
        std::fprintf(stderr, "%s did not run or exit 0\n", c.name);
        failed = true;
      }
      c.samples.push_back(sample);
    }
  }
  fs::remove_all(root);
  const double true_wall = median_wall(cases[0].samples);
  const double true_cpu = mean_cpu(cases[0].samples);
  std::printf("%-12s %14s %12s %14s %12s   (%d runs)\n", "case", "median wall ms", "x /bin/true", "mean CPU ms",
              "x /bin/true", runs);
  for (const Case& c : cases) {
    const double wall = median_wall(c.samples);
    const double cpu = mean_cpu(c.samples);
    std::printf("%-12s %14.2f %12.1f %14.2f %12.1f\n", c.name, wall, wall / true_wall, cpu,
                true_cpu > 0 ? cpu / true_cpu : 0.0);
  }
  return failed ? 1 : 0;
}
