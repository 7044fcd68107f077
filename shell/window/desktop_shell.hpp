// The desktop application: GTK windows with WebKitGTK web views over the core.
//
// Start-up, in this order (each step only registers; nothing opens a vault, an index, a
// watcher or a connection until a page asks):
//   1. the toolkit and the shared web context (its storage under the application folders);
//   2. the URL schemes "facet-thumbnail" then "facet-media" (and the application scheme);
//   3. the shell services: file access, dialogs, windows, app (shell_service_list.hpp);
//   4. the core (app::Application) with its thirteen long-lived services;
//   5. the dispatcher behind the serial executor and the bridge;
//   6. the menu handler; 7. the set-up hook; 8. the static configuration and embedded files;
//   9. the window "main" (title "QUORVANTIS", 1400 × 900, at least 900 × 600, resizable), the
//      set-up hook once on the main thread as the loop starts, then the loop.
// Set-up hook: the translation bridge, the updater service, the process-restart service, the
// application menu; a failing step ends start-up with its cause.
//
// Teardown when the loop ends (Quit, or the last window closed): the main-thread queue is
// closed, the serial executor and the core's threads are joined, then windows, services and the
// web context go. A restart requested by the page re-executes the program after that.
#pragma once

namespace shell {

// `argv` is the process's own, for a restart. Exit status: 0, or 1 when start-up failed.
int run_desktop(int argc, char** argv);

}  // namespace shell
