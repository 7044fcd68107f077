// The loopback test bridge as a whole process: `quorvantis --serve 127.0.0.1:PORT`.
//
// Start-up mirrors the desktop window without GTK: shell services (dialogs answered by the
// test, one headless window "main"), the core, the serial executor and the bridge, then the
// server. Once it listens it prints exactly one line to standard output,
//     QUORVANTIS_SERVE http://127.0.0.1:<port>/?token=<token>
// and serves until SIGTERM or SIGINT, then stops accepting, drops unanswered requests and joins
// every thread before it returns.
#pragma once

#include "shell/command_line.hpp"

namespace shell {

// Exit status: 0 after a signal, 1 when the server could not listen.
int serve(const ServeAddress& address);

}  // namespace shell
