// The desktop window's start to an open vault, and its memory at rest, beside a bare WebKitGTK
// window in the same run. Each start is a fresh process in a throw-away home, on its own session
// bus (dbus-run-session), under one virtual display:
//   app:   `quorvantis` on a copy of tests/shell_app/smoke_vault, opened at start with
//          "Field Notes.md" in the editor (as the window's smoke runs set it up)
//   peer:  this program as a bare GtkWindow with one WebKitWebView (the default web context)
//          loading a page of one paragraph and a line of script
// and the two take turns, a start of each per round, so that a change in the machine's load weighs
// on both. Measured from the exec (this program's clock just before it starts the bus) to the
// marks the window prints (shell/window/start_marks.hpp; the peer prints the same ones): the main
// window mapped, the UI script running (its first message to the shell), the note painted (the
// vault's title and the note's first heading in the settled editor, the second frame after; the
// peer: its paragraph); medians over the rounds. Then, after IDLE seconds at rest, the proportional set size (smaps_rollup) of every
// process the start left running, found by a variable only this start's processes carry: the
// shell, its web and network processes and whatever else it woke (the bus, the keyring). Prints
// `uptime` before and after and every figure beside the peer's, with their ratio. It measures; it
// does not judge.
//
//   qv_bench_window_start [--smoke] [--runs N] [--idle-s S] [--app PATH]
// --smoke: one round, 1 s at rest. --app: another build of the shell. Without DISPLAY the program
// runs itself again under `xvfb-run -a`; with neither, it exits 77 (skipped).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* marker_name = "QUORVANTIS_WINDOW_BENCH_RUN";
constexpr const char* peer_flag = "--peer-window";
// In the smoke run's steps: the vault's title, and the note's first heading in the editor once
// it has settled.
constexpr const char* note_targets =
    "wait [data-testid=\"vault-title\"]\n"
    "wait [data-testid=\"editor-host\"][aria-busy=\"false\"] .cm-md-h2 | Measurements\n";
// A guard against a start that never paints, not a timing.
constexpr int start_limit_s = 180;

long long epoch_us_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void print_mark(const char* name, long long epoch_us) {
  std::printf("QUORVANTIS_MARK %s %lld\n", name, epoch_us);
  std::fflush(stdout);
}

// --- the peer: a bare WebKitGTK window ------------------------------------------------------------

constexpr const char* peer_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>peer</title></head>
<body><p>Measurements</p><script>
  var post = function (message) { window.webkit.messageHandlers.peer.postMessage(message); };
  post('ui-script');
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { post(performance.timeOrigin + performance.now()); });
    });
  });
</script></body></html>
)HTML";

void on_peer_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(value)) {
    print_mark("ui-script", epoch_us_now());
  } else if (jsc_value_is_number(value)) {
    print_mark("painted", std::llround(jsc_value_to_double(value) * 1000.0));
  }
}

gboolean on_peer_map(GtkWidget* widget, GdkEvent*, gpointer) {
  print_mark("window-mapped", epoch_us_now());
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_peer_map), nullptr);
  return FALSE;
}

int run_peer_window(int argc, char** argv) {
  print_mark("main", epoch_us_now());
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::peer", G_CALLBACK(&on_peer_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "peer");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "map-event", G_CALLBACK(&on_peer_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), peer_page, "about:blank");
  print_mark("window-shown", epoch_us_now());
  gtk_main();
  g_object_unref(content);
  return 0;
}

// --- one start ------------------------------------------------------------------------------------

struct ProcessMemory {
  std::string name;  // /proc/<pid>/comm
  double pss_mib = 0;
};

struct Start {
  std::map<std::string, double> mark_ms;  // name -> ms after the exec
  std::vector<ProcessMemory> memory;
  bool ok = false;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ids of the processes whose environment holds `entry` exactly.
std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& item : fs::directory_iterator("/proc", error)) {
    const std::string name = item.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = read_file(item.path() / "environ");
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = environment.find('\0', at);
      const std::string_view one(environment.data() + at,
                                 (end == std::string::npos ? environment.size() : end) - at);
      if (one == entry) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return found;
}

std::optional<ProcessMemory> memory_of(pid_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::string name = read_file(proc / "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  std::istringstream rollup(read_file(proc / "smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) != 0) continue;
    return ProcessMemory{name, std::atof(line.c_str() + 4) / 1024.0};
  }
  return std::nullopt;  // gone, or a kernel thread
}

// Ends the given processes, each by its id: a request first, then a kill for any still there.
void end_processes(const std::string& entry) {
  for (pid_t pid : processes_with(entry)) ::kill(pid, SIGTERM);
  for (int look = 0; look < 50 && !processes_with(entry).empty(); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (pid_t pid : processes_with(entry)) ::kill(pid, SIGKILL);
}

struct Plan {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // added to or replacing this program's
  fs::path root;
  int idle_s = 25;
};

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    merged[std::string(text.substr(0, text.find('=')))] = std::string(text);
  }
  // The start brings its own bus; an inherited one would keep what the start woke beyond it.
  merged.erase("DBUS_SESSION_BUS_ADDRESS");
  for (const std::string& text : extra) merged[text.substr(0, text.find('='))] = text;
  std::vector<std::string> out;
  for (auto& [key, text] : merged) out.push_back(text);
  return out;
}

// One start: exec, marks up to `painted`, IDLE seconds at rest, memory, end.
Start run_start(const Plan& plan, const std::string& marker) {
  Start start;
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return start;
  const std::vector<std::string> env = merged_environment(plan.env);
  std::vector<char*> args;
  for (const auto& arg : plan.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string err_path = (plan.root / "stderr").string();

  const long long exec_us = epoch_us_now();
  const pid_t pid = ::fork();
  if (pid < 0) return start;
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);

  std::string pending;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(start_limit_s);
  while (start.mark_ms.count("painted") == 0 && std::chrono::steady_clock::now() < limit) {
    pollfd watch{out_pipe[0], POLLIN, 0};
    if (::poll(&watch, 1, 500) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos; pending.erase(0, newline + 1)) {
      std::istringstream line(pending.substr(0, newline));
      std::string tag, name;
      long long at_us = 0;
      if (line >> tag >> name >> at_us && tag == "QUORVANTIS_MARK") {
        start.mark_ms[name] = static_cast<double>(at_us - exec_us) / 1000.0;
      }
    }
  }
  if (start.mark_ms.count("painted") != 0) {
    // Output after the marks (the page's console in some builds) must not block the window.
    ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    const auto rest_end = std::chrono::steady_clock::now() + std::chrono::seconds(plan.idle_s);
    while (std::chrono::steady_clock::now() < rest_end) {
      char buffer[4096];
      while (::read(out_pipe[0], buffer, sizeof buffer) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (pid_t one : processes_with(marker)) {
      if (auto memory = memory_of(one)) start.memory.push_back(*memory);
    }
    start.ok = true;
  }
  end_processes(marker);
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!start.ok) {
    std::fprintf(stderr, "a start did not paint within %d s (%s); its standard error ends:\n%s\n", start_limit_s,
                 plan.argv.back().c_str(), read_file(err_path).substr(0, 4000).c_str());
  }
  return start;
}

// A fresh home for one start; the app's also holds the vault and the settings that open it.
Plan plan_start(const fs::path& root, const std::vector<std::string>& command, bool with_vault,
                const std::string& marker, int idle_s) {
  fs::remove_all(root);
  for (const char* folder : {"home", "data", "cache", "config", "run"}) fs::create_directories(root / folder);
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  Plan plan;
  plan.root = root;
  plan.idle_s = idle_s;
  plan.argv = {"dbus-run-session", "--"};
  plan.argv.insert(plan.argv.end(), command.begin(), command.end());
  plan.env = {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
              "XDG_CACHE_HOME=" + (root / "cache").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
              "XDG_RUNTIME_DIR=" + (root / "run").string(),
              // A desktop session runs its accessibility bus already; a bus of its own per start
              // would weigh on both windows and tell nothing about either.
              "NO_AT_BRIDGE=1", "QUORVANTIS_URL_LAUNCHER=true",
              // The page's update check never leaves the machine: port 9 refuses at once.
              "QUORVANTIS_UPDATE_ENDPOINT=http://127.0.0.1:9",
              std::string("QUORVANTIS_START_MARKS=") + note_targets, marker};
  if (with_vault) {
    const fs::path vault = root / "Survey";
    fs::copy(QV_BENCH_SMOKE_VAULT, vault, fs::copy_options::recursive);
    const std::string note = (vault / "Field Notes.md").string();
    const fs::path data = root / "data" / "com.quorvantis.desktop";
    const fs::path config = root / "config" / "com.quorvantis.desktop";
    fs::create_directories(data);
    fs::create_directories(config);
    std::ofstream(data / "quorvantis-config.json")
        << "{\"vaultPath\":\"" << vault.string() << "\",\"theme\":\"light\",\"editorSession\":{\"openTabs\":[\""
        << note << "\"],\"activeFile\":\"" << note << "\"}}\n";
    std::ofstream(config / "user-defaults.json") << "{\"uiLocale\":\"en\"}\n";
  }
  return plan;
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string uptime() {
  std::string load = read_file("/proc/loadavg");
  return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

// The goal's sum: the window's own process and the web engine's.
bool is_window_process(const std::string& name, const std::string& shell_name) {
  return name == shell_name || name.rfind("WebKit", 0) == 0;
}

struct Summary {
  std::map<std::string, double> mark_ms;
  std::map<std::string, double> pss_mib;  // per process name, summed over its processes
  double window_mib = 0;
  double beside_mib = 0;
};

Summary summarize(const std::vector<Start>& starts, const std::string& shell_name) {
  std::map<std::string, std::vector<double>> marks, pss;
  std::vector<double> window, beside;
  for (const Start& start : starts) {
    for (const auto& [name, ms] : start.mark_ms) marks[name].push_back(ms);
    std::map<std::string, double> by_name;
    double in_window = 0, around = 0;
    for (const ProcessMemory& memory : start.memory) {
      by_name[memory.name] += memory.pss_mib;
      (is_window_process(memory.name, shell_name) ? in_window : around) += memory.pss_mib;
    }
    for (const auto& [name, mib] : by_name) pss[name].push_back(mib);
    window.push_back(in_window);
    beside.push_back(around);
  }
  Summary summary;
  for (auto& [name, values] : marks) summary.mark_ms[name] = median(values);
  for (auto& [name, values] : pss) summary.pss_mib[name] = median(values);
  summary.window_mib = median(window);
  summary.beside_mib = median(beside);
  return summary;
}

void print_row(const std::string& label, double app, double peer, const char* unit) {
  std::printf("%-52s %9.1f %s   peer %9.1f %s   ratio %6.2f\n", label.c_str(), app, unit, peer, unit,
              peer > 0 ? app / peer : NAN);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == peer_flag) return run_peer_window(argc, argv);
  int runs = 5;
  int idle_s = 25;
  std::string app = QV_BENCH_WINDOW_APP;
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    const std::string_view arg = argv[arg_idx];
    if (arg == "--smoke") {
      runs = 1;
      idle_s = 1;
    }
    if (arg == "--runs" && arg_idx + 1 < argc) runs = std::max(1, std::atoi(argv[++arg_idx]));
    if (arg == "--idle-s" && arg_idx + 1 < argc) idle_s = std::max(0, std::atoi(argv[++arg_idx]));
    if (arg == "--app" && arg_idx + 1 < argc) app = argv[++arg_idx];
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    // One display for the whole run, so that no start pays for a display server's.
    std::vector<char*> again = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1600x1000x24")};
    for (int arg_idx = 0; arg_idx < argc; ++arg_idx) again.push_back(argv[arg_idx]);
    again.push_back(nullptr);
    ::execvp("xvfb-run", again.data());
    std::printf("SKIP: no DISPLAY and no xvfb-run\n");
    return 77;
  }
  char root_template[] = "/tmp/qv-bench-window-XXXXXX";
  if (::mkdtemp(root_template) == nullptr) return 1;
  const fs::path root = root_template;
  const std::string self = fs::canonical("/proc/self/exe").string();

  std::printf("app: %s\npeer: a bare WebKitGTK window (%s %s) loading a one-paragraph page\n", app.c_str(),
              self.c_str(), peer_flag);
  std::printf(
      "vault: tests/shell_app/smoke_vault (\"Field Notes.md\" open); %d rounds, app and peer in turn, "
      "a fresh process and home each, median; memory after %d s at rest\n",
      runs, idle_s);
  std::printf("load before: %s\n", uptime().c_str());
  std::vector<Start> app_starts, peer_starts;
  bool failed = false;
  for (int run_idx = 0; run_idx < runs; ++run_idx) {
    const std::string app_marker =
        std::string(marker_name) + "=" + (root / ("app-" + std::to_string(run_idx))).string();
    Start one = run_start(plan_start(root / "app", {app}, true, app_marker, idle_s), app_marker);
    failed = failed || !one.ok;
    if (one.ok) app_starts.push_back(std::move(one));
    const std::string peer_marker =
        std::string(marker_name) + "=" + (root / ("peer-" + std::to_string(run_idx))).string();
    Start other = run_start(plan_start(root / "peer", {self, peer_flag}, false, peer_marker, idle_s), peer_marker);
    failed = failed || !other.ok;
    if (other.ok) peer_starts.push_back(std::move(other));
  }
  fs::remove_all(root);
  if (app_starts.empty() || peer_starts.empty()) return 1;

  const Summary mine = summarize(app_starts, fs::path(app).filename().string().substr(0, 15));
  const Summary peer = summarize(peer_starts, fs::path(self).filename().string().substr(0, 15));
  const std::pair<const char*, const char*> steps[] = {
      {"main", "exec -> the shell's entry"},
      {"window-shown", "exec -> main window asked to show"},
      {"window-mapped", "exec -> window mapped"},
      {"ui-script", "exec -> UI script running (first bridge message)"},
      {"painted", "exec -> note painted (title and note text)"},
  };
  for (const auto& [mark, label] : steps) {
    const auto in_app = mine.mark_ms.find(mark);
    const auto in_peer = peer.mark_ms.find(mark);
    if (in_app == mine.mark_ms.end() || in_peer == peer.mark_ms.end()) continue;
    print_row(label, in_app->second, in_peer->second, "ms ");
  }
  print_row("PSS after rest: window (shell + web engine)", mine.window_mib, peer.window_mib, "MiB");
  print_row("PSS after rest: beside it (bus, keyring, ...)", mine.beside_mib, peer.beside_mib, "MiB");
  for (const auto& [name, mib] : mine.pss_mib) std::printf("  app  %-16s %8.1f MiB\n", name.c_str(), mib);
  for (const auto& [name, mib] : peer.pss_mib) std::printf("  peer %-16s %8.1f MiB\n", name.c_str(), mib);
  std::printf("load after: %s\n", uptime().c_str());
  return failed ? 1 : 0;
}
