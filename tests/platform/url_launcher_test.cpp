#include "platform/url_launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A launcher that records its argument, then blocks until the test releases it: if open_url
// waited for the launcher, the call would never return.
TEST(SpawnUrlLauncher, ReturnsOnceStartedWithoutWaitingForTheHandler) {
  test_support::TempDir dir;
  fs::path fifo = dir / "release";
  fs::path out = dir / "argument";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  fs::path script = dir / "launcher.sh";
  test_support::write_file(
      script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + out.string() + "'\ncat '" + fifo.string() + "' > /dev/null\n");
  fs::permissions(script, fs::perms::owner_all);

  platform::SpawnUrlLauncher launcher(script.string());
  auto opened = launcher.open_url("https://example.com/?q=a b");
  ASSERT_TRUE(opened.ok()) << opened.error();

  // Reading the pipe waits until the launcher, running on its own, has written its argument.
  EXPECT_EQ(test_support::read_file(out), "https://example.com/?q=a b");
  int release = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(release, 0);
  ::close(release);
}

TEST(SpawnUrlLauncher, ALauncherThatCannotStartIsReported) {
  platform::SpawnUrlLauncher launcher("/nonexistent/quorvantis-launcher");
  auto opened = launcher.open_url("https://example.com");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "failed to start /nonexistent/quorvantis-launcher: No such file or directory");
}

}  // namespace
