// Which shell services a process offers, in registration order. Both transports register the
// same list and differ only where a display or a user is needed: the desktop window brings GTK
// dialogs and windows and the desktop keyring, the loopback bridge dialogs the test answers, one
// headless window and credentials kept in memory (a test never touches a real keyring). The
// process-restart service is the desktop's alone and, like the updater, is registered by the
// set-up hook.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "command/paths.hpp"
#include "command/platform.hpp"
#include "shell/bridge/service_router.hpp"
#include "shell/services/credentials_service.hpp"
#include "platform/fs_scope.hpp"
#include "shell/services/opener_service.hpp"
#include "shell/services/shell_service.hpp"

namespace shell {

struct ShellServiceDeps {
  const command::AppPaths& paths;
  // These three must outlive the router.
  const platform::FsScope& fs_scope;
  command::UrlLauncher& launcher;
  shell_services::ItemRevealer& revealer;
  std::unique_ptr<shell_services::CredentialBackend> credentials;
  std::unique_ptr<shell_services::ShellService> dialogs;
  std::unique_ptr<shell_services::ShellService> windows;
};

// opener, fs, dialog, store (the start-up order), then path, credentials, window, app.
void add_shell_services(ServiceRouter& router, ShellServiceDeps deps);

// Set-up hook, step 2: the updater with the built-in feed (QUORVANTIS_UPDATE_ENDPOINT replaces
// it, which tests use to keep every request on the machine).
void add_updater_service(ServiceRouter& router);

// The folders of this process: the environment's, with resources beside the executable.
command::AppPaths resolve_process_paths();

}  // namespace shell
