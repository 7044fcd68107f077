#include "shell/loopback/serve.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <asio/signal_set.hpp>

#include "app/application.hpp"
#include "platform/headless.hpp"
#include "platform/pdf_renderer.hpp"
#include "platform/url_launcher.hpp"
#include "platform/user_defaults_file.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/event_hub.hpp"
#include "shell/bridge/serial_executor.hpp"
#include "shell/bridge/service_router.hpp"
#include "shell/bridge/shell_service_list.hpp"
#include "shell/bridge/translation_bridge.hpp"
#include "shell/content/disk_assets.hpp"
#include "shell/loopback/bridge_token.hpp"
#include "shell/loopback/loopback_server.hpp"
#include "shell/loopback/loopback_services.hpp"

namespace shell {

int serve(const ServeAddress& address) {
  command::AppPaths paths = resolve_process_paths();
  // The loop here is Asio's, so where a display exists the PDF renderer gets its own GTK thread;
  // it outlives the core, whose exports may still wait on it during shutdown.
  auto pdf_renderer = platform::pdf_renderer::RendererThread::start_if_display();

  // Declaration order is teardown order in reverse: the io_context outlives everything that
  // posts to it, and the core (whose threads call the services and post answers) goes before
  // the services and the event hub.
  asio::io_context io;
  AsioMainThread main_thread(io);
  EventHub events(main_thread);
  LoopbackWindows loopback_windows;

  platform::FsScope fs_scope(paths);
  platform::SpawnUrlLauncher launcher(platform::default_url_launcher_program());
  shell_services::FileManagerRevealer revealer;
  ServiceRouter router;
  auto dialogs = std::make_unique<TestDialogService>(events);
  TestDialogService& dialog_service = *dialogs;
  add_shell_services(
      router, ShellServiceDeps{paths, fs_scope, launcher, revealer,
                               std::make_unique<shell_services::MemoryCredentialBackend>(), std::move(dialogs),
                               std::make_unique<HeadlessWindowService>(events, loopback_windows)});

  platform::MemoryClipboard clipboard;
  platform::UserDefaultsFile user_defaults(paths.config_root);
  app::Application application(paths,
                               command::Platform{&clipboard, &user_defaults, &launcher, &fs_scope, &events});
  router.attach_blocking_pool(application.runtime());

  SerialExecutor executor;
  Bridge bridge(application.dispatcher(), executor, router, events, main_thread);

  quorvantis_system_translation_bootstrap();
  add_updater_service(router);

  // A UI folder named in the environment replaces the embedded UI (the test pages stay as they are).
  AssetCatalog catalog = process_asset_catalog();
  std::unique_ptr<DiskAssetTable> disk_ui;
  if (const char* ui_dir = std::getenv("QUORVANTIS_SERVE_UI_DIR"); ui_dir != nullptr && *ui_dir != '\0') {
    auto loaded = DiskAssetTable::load(ui_dir);
    if (!loaded.ok()) {
      std::fprintf(stderr, "[LoopbackBridge] QUORVANTIS_SERVE_UI_DIR: %s\n", loaded.error().c_str());
      return 1;
    }
    disk_ui = std::move(loaded).value();
    catalog.ui = disk_ui->assets();
  }

  std::string token = new_bridge_token();
  LoopbackServer server(LoopbackServer::Deps{io, bridge, events, dialog_service, loopback_windows, application,
                                             main_thread, catalog, token, LoopbackLimits{}});
  auto port = server.listen(address);
  if (!port.ok()) {
    std::fprintf(stderr, "[LoopbackBridge] %s\n", port.error().c_str());
    return 1;
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& ec, int) {
    if (ec) return;
    server.stop();
    io.stop();
  });
  std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  std::printf("QUORVANTIS_SERVE http://%s:%u/?token=%s\n", host.c_str(), static_cast<unsigned>(port.value()),
              token.c_str());
  std::fflush(stdout);

  io.run();

  main_thread.close();
  executor.shutdown();
  return 0;
}

}  // namespace shell
