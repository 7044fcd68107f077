// Runs part of a test in a forked child so it can die for real (`_exit` from a test hook, the
// way a killed process stops) while the parent inspects what is left on disk.
#pragma once

#include <functional>
#include <string>

namespace test_support {

// The child's exit status, or 128 + signal number when a signal ended it. The child never returns
// into the test framework: it leaves with `_exit(0)` when `body` returns.
int run_in_child(const std::function<void()>& body);

// True once process `pid` has ended: gone, or a zombie its parent has not reaped yet. False when it
// still runs after a generous bound, which guards against a hang and measures nothing.
bool process_ended(const std::string& pid);

// The status a test hook uses for "the process was killed here".
inline constexpr int killed_status = 86;

}  // namespace test_support
