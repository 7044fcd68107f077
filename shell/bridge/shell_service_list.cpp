/*
 * Creates the services of a process and hands them to the router, which owns them from then on.
 * The common list takes its ready-made parts from the deps struct, while the updater has a
 * function of its own so that it can be added later. The process paths are worked out separately.
 */
#include "shell/bridge/shell_service_list.hpp"

#include <system_error>

#include "shell/services/app_info_service.hpp"
#include "shell/services/fs_service.hpp"
#include "shell/services/path_service.hpp"
#include "shell/services/store_service.hpp"
#include "shell/services/updater_service.hpp"

namespace shell {

void add_shell_services(ServiceRouter& router, ShellServiceDeps deps) {
  router.add(std::make_unique<shell_services::OpenerService>(deps.fs_scope, deps.launcher, deps.revealer));
  router.add(std::make_unique<shell_services::FsService>(deps.fs_scope));
  // deps was taken by value, so its owned services can be moved out; each is empty afterwards.
  router.add(std::move(deps.dialogs));
  router.add(std::make_unique<shell_services::StoreService>(deps.paths.data_root, deps.paths.data_root_error));
  router.add(std::make_unique<shell_services::PathService>(deps.paths));
  router.add(std::make_unique<shell_services::CredentialsService>(std::move(deps.credentials)));
  router.add(std::move(deps.windows));
  router.add(std::make_unique<AppInfoService>(resolve_server_url(command::process_environment())));
}

void add_updater_service(ServiceRouter& router) {
  router.add(std::make_unique<shell_services::UpdaterService>(
      shell_services::default_updater_options(command::process_environment())));
}

command::AppPaths resolve_process_paths() {
  std::error_code ec;
  // The error_code overload reports failure without throwing. A link to /opt/x/bin/app gives
  // /opt/x/bin; on failure dir stays empty.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::optional<std::filesystem::path> dir;
  if (!ec) dir = exe.parent_path();
  return command::resolve_app_paths(command::process_environment(), dir);
}

}  // namespace shell
