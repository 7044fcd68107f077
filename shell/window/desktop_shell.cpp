#include "shell/window/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/application.hpp"
#include "command/static_config.hpp"
#include "export/pdf_export.hpp"
#include "platform/pdf_renderer.hpp"
#include "platform/url_launcher.hpp"
#include "platform/user_defaults_file.hpp"
#include "shell/window/app_icon.hpp"
#include "shell/window/app_menu.hpp"
#include "shell/content/asset_table.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/bridge_origin.hpp"
#include "shell/window/dialog_service.hpp"
#include "shell/bridge/event_hub.hpp"
#include "shell/window/gtk_clipboard.hpp"
#include "shell/window/gtk_main_thread.hpp"
#include "shell/bridge/menu_handler.hpp"
#include "shell/window/process_service.hpp"
#include "shell/bridge/serial_executor.hpp"
#include "shell/bridge/service_router.hpp"
#include "shell/bridge/shell_service_list.hpp"
#include "shell/window/smoke_probe.hpp"
#include "shell/window/start_marks.hpp"
#include "shell/window/translation_host.hpp"
#include "shell/bridge/translation_bridge.hpp"
#include "shell/window/webkit_schemes.hpp"
#include "shell/window/window_manager.hpp"
#include "shell/window/window_service.hpp"

namespace shell {
namespace {

// The page the main window opens: index.html, or with QUORVANTIS_TEST_PAGES=1 the test page
// named by QUORVANTIS_START_PAGE (a path below quorvantis://app/).
std::string main_page_url(const AssetCatalog& catalog) {
  std::string url = std::string(app_origin_prefix) + std::string(command::config::main_window.page);
  const char* start_page = std::getenv("QUORVANTIS_START_PAGE");
  if (!catalog.test_pages.empty() && start_page != nullptr && *start_page != '\0') {
    url = std::string(app_origin_prefix) + start_page;
  }
  return url;
}

WebKitWebContext* new_web_context(const command::AppPaths& paths) {
  // Page storage (local storage, caches) lives with the application's own folders, which tests
  // redirect through the environment like every other folder.
  std::string data_dir = (paths.data_root.empty() ? paths.cache_root : paths.data_root / "webkit").string();
  std::string cache_dir = (paths.cache_root / "webkit").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // One page of our own whose files come from inside the executable: nothing is gained by keeping
  // pages gone back from or a memory cache of what was fetched, as a browser does.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_object_unref(data);
  return context;
}

// The start of a page and the core's first work on a vault free much of what they allocate, on
// many threads, and glibc keeps those free pages in its arenas for the next allocation, so the
// shell would sit idle holding them. After a burst of bridge traffic, the first period that is
// nearly quiet (a poll or two from the page) hands them back once.
class IdleTrim {
 public:
  explicit IdleTrim(const WindowManager& windows)
      : windows_(windows), source_(g_timeout_add_seconds(period_s, &IdleTrim::tick, this)) {}
  ~IdleTrim() { g_source_remove(source_); }
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

 private:
  static constexpr guint period_s = 10;
  static constexpr std::uint64_t quiet_messages = 4;

  static gboolean tick(gpointer data) {
    auto* self = static_cast<IdleTrim*>(data);
    const std::uint64_t seen = self->windows_.messages_received();
    const std::uint64_t during = seen - self->last_seen_;
    self->last_seen_ = seen;
    if (during > quiet_messages) {
      self->pending_ = true;
    } else if (self->pending_) {
      malloc_trim(0);
      self->pending_ = false;
    }
    return G_SOURCE_CONTINUE;
  }

  const WindowManager& windows_;
  guint source_;
  std::uint64_t last_seen_ = 0;
  bool pending_ = false;  // traffic since the last trim
};

// The set-up hook; the first failing step ends start-up with its error.
common::Result<void, std::string> setup_application(ServiceRouter& router, WindowManager& windows,
                                                    std::function<void()> request_restart, MenuActions menu) {
  quorvantis_system_translation_bootstrap();
  add_updater_service(router);
  router.add(std::make_unique<ProcessService>(std::move(request_restart)));
  windows.install_menu(
      [menu](GtkWindow* window, WebKitWebView* view) { return build_menu_bar(window, view, menu); });
  return {};
}

}  // namespace

int run_desktop(int argc, char** argv) {
  const char* marks_text = std::getenv(start_marks_env);
  const bool marking = marks_text != nullptr && std::getenv(smoke_screenshot_env) == nullptr;
  if (marking) print_start_mark("main");
  std::vector<std::string> original_args(argv, argv + argc);
  gtk_init(&argc, &argv);
  install_default_window_icon();
  command::AppPaths paths = resolve_process_paths();
  AssetCatalog catalog = process_asset_catalog();
  const char* smoke_path = std::getenv(smoke_screenshot_env);

  // The GTK main loop below is the renderer's main thread.
  pdf_export::install_renderer(&platform::pdf_renderer::render);

  int exit_status = 0;
  bool restart = false;
  WebKitWebContext* context = new_web_context(paths);
  {
    // Declaration order is teardown order in reverse: whatever posts to the main thread or
    // calls a service is gone before they are.
    GtkMainThread main_thread;
    EventHub events(main_thread);
    WindowManager windows(context, events, smoke_path != nullptr);
    // Destroyed before the windows: it only watches their web views.
    GtkTranslationHost translation_host;
    translation::set_host(&translation_host);

    WebKitSchemes schemes(context, main_thread, windows, catalog);
    schemes.register_media_schemes();
    schemes.register_app_scheme();

    auto quit = [&exit_status](int status) {
      exit_status = status;
      gtk_main_quit();
    };
    MenuActions menu{[&events](std::string_view id) { handle_menu_item(id, events); }, [&quit] { quit(0); }};
    auto request_restart = [&restart, &quit] {
      restart = true;
      quit(0);
    };

    std::unique_ptr<SmokeProbe> probe;
    if (smoke_path != nullptr && *smoke_path != '\0') {
      const char* steps_text = std::getenv(smoke_steps_env);
      auto steps = parse_smoke_steps(steps_text != nullptr ? steps_text : "");
      if (!steps.ok()) {
        std::fprintf(stderr, "[Smoke] %s\n", steps.error().c_str());
        return 1;
      }
      probe = std::make_unique<SmokeProbe>(smoke_path, std::move(steps).value(), windows, quit);
      windows.set_observer(probe.get());
      probe->start();
    }
    std::unique_ptr<StartMarks> marks;
    if (marking) {
      auto targets = parse_mark_targets(marks_text);
      if (!targets.ok()) {
        std::fprintf(stderr, "[StartMarks] %s\n", targets.error().c_str());
        return 1;
      }
      marks = std::make_unique<StartMarks>(windows);
      windows.add_probe_script(start_marks_page_script(targets.value()));
      windows.set_observer(marks.get());
    }
    windows.set_on_last_window_closed([&quit] { quit(0); });

    const command::config::WindowConfig& config = command::config::main_window;
    // The window opens before the core is assembled, and its web process starts meanwhile: the
    // page's first message is handled only once the loop runs, when the bridge is in place.
    auto created = windows.create(WindowOptions{std::string(config.label), main_page_url(catalog),
                                                std::string(config.title), config.width, config.height,
                                                config.min_width, config.min_height, /*centered=*/false});
    if (!created.ok()) {
      std::fprintf(stderr, "[Shell] cannot open the main window: %s\n", created.error().c_str());
      return 1;
    }
    gdk_display_flush(gdk_display_get_default());
    if (marks) {
      print_start_mark("window-shown");
      marks->watch(windows.gtk_window(config.label));
    }

    platform::FsScope fs_scope(paths);
    platform::SpawnUrlLauncher launcher(platform::default_url_launcher_program());
    shell_services::FileManagerRevealer revealer;
    ServiceRouter router;
    add_shell_services(router, ShellServiceDeps{paths, fs_scope, launcher, revealer,
                                                std::make_unique<shell_services::LibsecretBackend>(),
                                                std::make_unique<GtkDialogService>(windows),
                                                std::make_unique<GtkWindowService>(windows)});

    GtkTextClipboard clipboard(main_thread);
    platform::UserDefaultsFile user_defaults(paths.config_root);
    app::Application application(paths,
                                 command::Platform{&clipboard, &user_defaults, &launcher, &fs_scope, &events});
    router.attach_blocking_pool(application.runtime());
    schemes.attach_core(application);

    SerialExecutor executor;
    Bridge bridge(application.dispatcher(), executor, router, events, main_thread);
    windows.set_bridge(&bridge);
    IdleTrim idle_trim(windows);

    struct Setup {
      ServiceRouter& router;
      WindowManager& windows;
      std::function<void()> request_restart;
      MenuActions menu;
      int& exit_status;
    } setup{router, windows, request_restart, menu, exit_status};
    // Runs as the loop starts, before any page message can be handled.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* hook = static_cast<Setup*>(data);
          auto done = setup_application(hook->router, hook->windows, hook->request_restart, hook->menu);
          if (!done.ok()) {
            std::fprintf(stderr, "[Shell] set-up failed: %s\n", done.error().c_str());
            hook->exit_status = 1;
            gtk_main_quit();
          }
          return G_SOURCE_REMOVE;
        },
        &setup, nullptr);

    gtk_main();
    translation::set_host(nullptr);

    main_thread.close();
    executor.shutdown();
    windows.set_observer(nullptr);
  }
  g_object_unref(context);

  if (restart) {
    std::vector<char*> args;
    for (std::string& arg : original_args) args.push_back(arg.data());
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    std::perror("[Shell] restart failed");
    return 1;
  }
  return exit_status;
}

}  // namespace shell
