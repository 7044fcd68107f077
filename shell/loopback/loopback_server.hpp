// The loopback test bridge: the same UI, bridge, media schemes and core as the desktop window,
// over HTTP on a loopback address, so browser tests drive the real UI against the real core
// (docs/bridge.md, "Transport: http").
//
// A window created through the bridge has its own token, announced with it (see
// loopback_services.hpp): with it the entry page, calls and events act as that window's label,
// and the dialog-answer route, which belongs to the test, refuses it.
//
// Routes (every one needs the run's token or a window's; a request without it gets 403 and no body, before
// anything else is looked at, so nothing about the routes leaks):
//   GET  /, /index.html and the other UI files   token in the query (then a cookie is set) or
//                                                the cookie; index.html gets
//                                                window.__QUORVANTIS_BRIDGE__ in its <head>
//   POST /__bridge/call                          header; the body is one bridge message, the
//                                                reply object is the response body
//   GET  /__bridge/events?token=&label=          query or cookie; a Server-Sent Events stream
//                                                (a created window's token names its label)
//   POST /__bridge/test/dialog {dialogId, value} header; answers a queued dialog
//   POST /__bridge/test/drop {type, paths, x, y, label?} header; emits "shell:file-drop" to the label
//   GET  /__scheme/<scheme>/<host>/<path>        cookie, query or header; the request
//                                                "<scheme>://<host>/<path>" for the scheme's
//                                                responder, whose response passes unchanged
// The Host header must name a loopback host and this port, which stops another site from
// reaching the server through a DNS name that resolves to 127.0.0.1.
//
// Everything runs on the thread that runs the io_context (the server's main thread); answers
// from the core and the blocking pool are posted back to it. A connection answers its requests
// in order, one at a time; an event stream keeps its connection to itself. A call whose body is
// large is read from JSON on the blocking pool, so the loop goes on serving other connections
// while a 60 MiB message is parsed.
//
// Any program on the machine can connect, so no peer may hold the server: a connection that
// idles, or sends a request too slowly, is closed after a bound (`LoopbackLimits`); past
// `max_connections` open at once, a new connection is answered 503 "too many connections" and
// closed; when the process runs out of descriptors, waiting connections are answered the same way
// through a descriptor held in reserve for it, and accepting pauses briefly instead of spinning,
// while the open connections go on being served.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "app/application.hpp"
#include "shell/content/asset_table.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/command_line.hpp"
#include "shell/bridge/event_hub.hpp"
#include "shell/loopback/http_request.hpp"
#include "shell/loopback/loopback_services.hpp"
#include "shell/bridge/main_thread.hpp"

namespace shell {

// The main thread of the loopback server: posts onto its io_context.
class AsioMainThread final : public MainThread {
 public:
  explicit AsioMainThread(asio::io_context& io) : io_(io) {}
  void post(std::function<void()> task) override;
  // After the loop has ended: later posts are dropped.
  void close();

 private:
  asio::io_context& io_;
  std::mutex mutex_;
  bool closed_ = false;  // guarded by mutex_
};

// "127.0.0.1:PORT", "localhost:PORT", "[::1]:PORT" (any 127.x.y.z), with this port exactly.
bool is_loopback_host(std::string_view host_header, std::uint16_t port);

// Places the bridge configuration script right after the page's <head> tag (after <html>, or
// first, when there is none), before any script of the page.
std::string inject_bridge_config(std::string_view html, std::string_view token, std::string_view label);

// The Cache-Control of a page file answered 200, by its path in the UI build ("assets/x-1a2b.js").
std::string_view cache_control_for_asset(std::string_view asset_path);

// "HTTP/1.1 <status> <reason>" with the headers, Content-Length and Connection, and the body.
std::string http_response_text(int status, const HeaderList& headers, std::string_view body, bool keep_alive);

// Bounds that keep idle, slow or too many peers from holding the server. Tests shorten them.
struct LoopbackLimits {
  // Connections open at once, event streams included; one more is answered 503 and closed.
  std::size_t max_connections = 256;
  // A kept-alive connection waiting for its next request's first byte.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // From a request's first byte to the end of its head.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // From the end of a request's head to the end of its body (64 MiB at most).
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  // Writing one response.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  // Call bodies above this are read from JSON on the blocking pool, not on the loop.
  std::size_t inline_call_bytes = 256 * 1024;
};

class LoopbackServer {
 public:
  struct Deps {
    asio::io_context& io;
    Bridge& bridge;
    EventHub& events;
    TestDialogService& dialogs;
    LoopbackWindows& windows;
    app::Application& application;
    MainThread& main_thread;
    AssetCatalog catalog;
    std::string token;
    LoopbackLimits limits;
  };

  explicit LoopbackServer(Deps deps);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and starts accepting. Answers the bound port. Error: why binding failed.
  [[nodiscard]] common::Result<std::uint16_t, std::string> listen(const ServeAddress& address);
  // Stops accepting and closes every connection; pending answers are dropped.
  void stop();

 private:
  class Session;

  void accept();
  // Out of descriptors: answers the waiting connections 503 through the reserve descriptor, then
  // accepts again after a pause.
  void shed_waiting_connections();
  void forget(Session* session);
  void handle(HttpRequest request, std::shared_ptr<Session> session);
  void serve_file(const HttpRequest& request, std::shared_ptr<Session> session);
  void serve_call(HttpRequest request, std::shared_ptr<Session> session);
  // The rest of a call once its message is read (main thread).
  void dispatch_call(const HttpRequest& request, common::Result<BridgeMessage, std::string> message,
                     std::shared_ptr<Session> session);
  void serve_dialog_answer(const HttpRequest& request, std::shared_ptr<Session> session);
  void serve_file_drop(const HttpRequest& request, std::shared_ptr<Session> session);
  void serve_events(const HttpRequest& request, std::shared_ptr<Session> session);
  void serve_scheme(const HttpRequest& request, std::string_view rest, std::shared_ptr<Session> session);
  // "main" for the run's token, a created window's label for its token, else none.
  std::optional<std::string> label_of(const HttpRequest& request, unsigned places) const;

  Deps deps_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_pause_;
  int reserve_fd_ = -1;  // /dev/null, given up for a moment to answer when descriptors run out
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  // Open connections; a connection waiting for a core answer is kept alive only by this list,
  // since the answer's path through worker threads holds it weakly.
  std::list<std::shared_ptr<Session>> sessions_;
  std::size_t serving_ = 0;   // sessions_ that are not refused; at most max_connections
  std::size_t refusing_ = 0;  // sessions_ draining after their 503
};

}  // namespace shell
