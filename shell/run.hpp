// The application entry: reads the command line and runs the desktop window or the loopback
// test bridge until it ends.
#pragma once

namespace shell {

// Exit status: 0 on a normal end, 1 when start-up failed, 2 on a usage error.
int run(int argc, char** argv);

}  // namespace shell
