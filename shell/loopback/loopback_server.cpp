#include "shell/loopback/loopback_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <deque>
#include <utility>

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "command/services.hpp"
#include "command/static_config.hpp"
#include "shell/bridge/bridge_message.hpp"
#include "shell/bridge/file_drop.hpp"
#include "shell/content/media_schemes.hpp"
#include "shell/loopback/bridge_token.hpp"

namespace shell {
namespace {

using common::json::Value;

constexpr std::string_view scheme_prefix = "/__scheme/";
// An event stream whose reader has stopped reading is cut off here instead of growing forever.
constexpr std::size_t max_stream_backlog_bytes = 8 * 1024 * 1024;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 128) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Headers of a framed response are ours: a responder's own framing would contradict them.
bool is_framing_header(std::string_view name) {
  return header_name_equals(name, "Content-Length") || header_name_equals(name, "Transfer-Encoding") ||
         header_name_equals(name, "Connection") || header_name_equals(name, "Keep-Alive");
}

bool accepts_gzip(const HttpRequest& request) {
  const std::string* accepted = request.header("Accept-Encoding");
  return accepted != nullptr && accepted->find("gzip") != std::string::npos;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The offset right after an opening tag `<name ...>` (case-insensitive), or npos.
std::size_t after_open_tag(std::string_view lower_html, std::string_view name) {
  std::string needle = "<" + std::string(name);
  std::size_t at = 0;
  while ((at = lower_html.find(needle, at)) != std::string_view::npos) {
    std::size_t next = at + needle.size();
    if (next < lower_html.size() &&
        (lower_html[next] == '>' || lower_html[next] == ' ' || lower_html[next] == '\t' ||
         lower_html[next] == '\n' || lower_html[next] == '\r')) {
      std::size_t close = lower_html.find('>', next);
      return close == std::string_view::npos ? std::string_view::npos : close + 1;
    }
    at = next;
  }
  return std::string_view::npos;
}

}  // namespace

// --- main thread -------------------------------------------------------------------------------

void AsioMainThread::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      asio::post(io_, std::move(task));
      return;
    }
  }
  task = nullptr;
}

void AsioMainThread::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

// --- helpers -----------------------------------------------------------------------------------

bool is_loopback_host(std::string_view host_header, std::uint16_t port) {
  std::size_t colon = host_header.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = host_header.substr(0, colon);
  std::string_view port_text = host_header.substr(colon + 1);
  std::uint16_t given = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), given);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || given != port) {
    return false;
  }
  if (header_name_equals(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;
  }
  std::error_code parse_error;
  auto address = asio::ip::make_address(std::string(host), parse_error);
  return !parse_error && address.is_loopback();
}

std::string_view cache_control_for_asset(std::string_view asset_path) {
  // The UI build names every file under assets/ by a hash of its content, so a name never changes
  // meaning: the browser keeps it, and the compiled code of its scripts, without asking again. The
  // page and the files named as they are (logos) are asked for each time, so a new build shows.
  bool hashed = asset_path.starts_with("assets/") && asset_path.find("..") == std::string_view::npos;
  return hashed ? "public, max-age=31536000, immutable" : "no-cache";
}

std::string inject_bridge_config(std::string_view html, std::string_view token, std::string_view label) {
  Value config = Value::object();
  config["transport"] = "http";
  config["token"] = std::string(token);
  config["label"] = std::string(label);
  // Token and label are hex and label characters, so the JSON holds nothing that could end the
  // script element early.
  std::string script = "<script>window.__QUORVANTIS_BRIDGE__=" + common::json::dump(config).value() + ";</script>";
  std::string lower = lower_ascii(html);
  std::size_t at = after_open_tag(lower, "head");
  if (at == std::string_view::npos) at = after_open_tag(lower, "html");
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(html.size() + script.size());
  out.append(html.substr(0, at));
  out.append(script);
  out.append(html.substr(at));
  return out;
}

std::string http_response_text(int status, const HeaderList& headers, std::string_view body, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  for (const auto& [name, value] : headers) {
    if (is_framing_header(name)) continue;
    out += name + ": " + value + "\r\n";
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

// --- one connection ----------------------------------------------------------------------------

// States: reading (waiting for the next request) -> answering (one request out, reading paused
// so answers keep request order) -> reading, or closed; or -> streaming (an event stream: input
// is read only to notice the client leaving) -> closed; or refused (over the connection cap: one
// 503, then input is drained until the client leaves) -> closed.
//
// Deadlines (`arm`): while reading, the connection is closed when no request starts within
// `idle` (silently: nothing was asked), or answered 408 and closed when a started request's head
// is not complete within `head`, or its body within `body` of the head; writing one response has
// `write`. No deadline runs while the core answers a request, nor on an event stream, whose
// backlog bound cuts off a reader that stopped reading.
class LoopbackServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::ip::tcp::socket socket, LoopbackServer& server, EventHub& events)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), server_(server), events_(events) {}

  void start() { pump(); }

  // Over the cap: one clear answer, then the connection drains until the client has read it and
  // left (closing at once would reset the connection and could lose the answer).
  void refuse() {
    refused_ = true;
    answering_ = true;
    respond(http_response_text(503, {{"Content-Type", "text/plain; charset=utf-8"}, {"Retry-After", "1"}},
                               "too many connections", false),
            false);
  }

  bool refused() const { return refused_; }

  // The answer of the request being served; reading resumes once it is written.
  void respond(std::string text, bool keep_alive) {
    if (closed_) return;
    arm(Wait::write);
    write(std::move(text), [self = shared_from_this(), keep_alive] {
      self->arm(Wait::none);
      if (self->refused_) {
        self->drain();
        return;
      }
      self->answering_ = false;
      if (!keep_alive) {
        self->close();
        return;
      }
      self->pump();
    });
  }

  // Turns the connection into an event stream after `head` (the response head).
  void start_stream(std::string head, const std::string& label) {
    if (closed_) return;
    arm(Wait::none);
    streaming_ = true;
    answering_ = false;
    std::weak_ptr<Session> weak = shared_from_this();
    subscriber_ = events_.add(label, Subscription::every_event,
                              [weak](std::string_view event, std::string_view payload_json) {
                                if (auto self = weak.lock()) self->push_event(event, payload_json);
                              });
    write(std::move(head), nullptr);
    read();
  }

  // Main thread only; idempotent. Touches the event hub and the server, so the destructor (which
  // may run while the io_context is torn down) does not have to.
  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    if (subscriber_ != 0) events_.remove(subscriber_);
    subscriber_ = 0;
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // A text still queued keeps its continuation, which holds this session: dropped, or a
    // connection closed in the middle of an answer would keep itself alive for good. The texts
    // stay until the session goes, as an aborted write may still name its buffer.
    for (Outgoing& waiting : outbox_) waiting.after = nullptr;
    server_.forget(this);
  }

 private:
  enum class Wait { none, idle, head, body, write };

  // Starts the deadline of `wait`, replacing the one running; none stops it.
  void arm(Wait wait) {
    wait_ = wait;
    ++deadline_epoch_;
    const LoopbackLimits& limits = server_.deps_.limits;
    std::chrono::milliseconds bound{};
    switch (wait) {
      case Wait::none: timer_.cancel(); return;
      case Wait::idle: bound = limits.idle_timeout; break;
      case Wait::head: bound = limits.head_timeout; break;
      case Wait::body: bound = limits.body_timeout; break;
      case Wait::write: bound = limits.write_timeout; break;
    }
    timer_.expires_after(bound);
    timer_.async_wait([self = shared_from_this(), epoch = deadline_epoch_](std::error_code ec) {
      // A deadline replaced after it had already fired is stale.
      if (ec || self->closed_ || epoch != self->deadline_epoch_) return;
      self->missed_deadline();
    });
  }

  void missed_deadline() {
    if (wait_ == Wait::head || wait_ == Wait::body) {
      answering_ = true;  // no more reading: the request is given up
      respond(http_response_text(408, {{"Content-Type", "text/plain; charset=utf-8"}}, "request timed out", false),
              false);
      return;
    }
    close();
  }

  // The deadline for where the request being read stands.
  void watch_request() {
    const Wait wanted = reader_.has_head() ? Wait::body : reader_.started() ? Wait::head : Wait::idle;
    if (wanted != wait_) arm(wanted);
  }

  void push_event(std::string_view event, std::string_view payload_json) {
    if (closed_ || !streaming_) return;
    if (backlog_bytes_ > max_stream_backlog_bytes) {
      std::fputs("[LoopbackBridge] event stream closed: its reader fell behind\n", stderr);
      close();
      return;
    }
    std::string line = "data: {\"event\":" + common::json::dump(Value(std::string(event))).value() +
                       ",\"payload\":" + std::string(payload_json) + "}\n\n";
    write(std::move(line), nullptr);
  }

  // After the refusal: no more sending, input read and dropped until the client leaves, within
  // one more `write` bound.
  void drain() {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    arm(Wait::write);
    read();
  }

  void read() {
    if (reading_ || closed_) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](std::error_code ec, std::size_t n) {
      self->reading_ = false;
      if (ec) {
        self->close();
        return;
      }
      if (self->streaming_ || self->refused_) {
        self->read();
        return;
      }
      self->reader_.feed(std::string_view(self->buffer_.data(), n));
      self->pump();
    });
  }

  void pump() {
    if (closed_ || answering_ || streaming_) return;
    auto state = reader_.advance();
    if (state == HttpRequestReader::State::need_more) {
      watch_request();
      read();
      return;
    }
    arm(Wait::none);
    answering_ = true;
    if (state == HttpRequestReader::State::failed) {
      respond(http_response_text(reader_.error().status, {{"Content-Type", "text/plain; charset=utf-8"}},
                                 reader_.error().reason, false),
              false);
      return;
    }
    server_.handle(reader_.take(), shared_from_this());
  }

  void write(std::string text, std::function<void()> after) {
    backlog_bytes_ += text.size();
    outbox_.push_back({std::move(text), std::move(after)});
    if (!writing_) write_next();
  }

  void write_next() {
    if (closed_ || outbox_.empty()) return;
    writing_ = true;
    asio::async_write(socket_, asio::buffer(outbox_.front().text),
                      [self = shared_from_this()](std::error_code ec, std::size_t) {
                        self->writing_ = false;
                        if (ec) {
                          self->close();
                          return;
                        }
                        Outgoing done = std::move(self->outbox_.front());
                        self->outbox_.pop_front();
                        self->backlog_bytes_ -= done.text.size();
                        if (done.after) done.after();
                        self->write_next();
                      });
  }

  struct Outgoing {
    std::string text;
    std::function<void()> after;  // runs once the text is written
  };

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  LoopbackServer& server_;
  EventHub& events_;
  HttpRequestReader reader_;
  std::array<char, 16 * 1024> buffer_{};
  std::deque<Outgoing> outbox_;
  std::size_t backlog_bytes_ = 0;
  std::uint64_t subscriber_ = 0;
  Wait wait_ = Wait::none;
  std::uint64_t deadline_epoch_ = 0;  // raised by every `arm`, so a stale expiry is ignored
  bool reading_ = false;
  bool writing_ = false;
  bool answering_ = false;
  bool streaming_ = false;
  bool refused_ = false;
  bool closed_ = false;
};

// --- server ------------------------------------------------------------------------------------

LoopbackServer::LoopbackServer(Deps deps)
    : deps_(std::move(deps)),
      acceptor_(deps_.io),
      accept_pause_(deps_.io),
      reserve_fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

LoopbackServer::~LoopbackServer() {
  stop();
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
}

common::Result<std::uint16_t, std::string> LoopbackServer::listen(const ServeAddress& address) {
  std::error_code ec;
  auto ip = asio::ip::make_address(address.host, ec);
  if (ec || !ip.is_loopback()) return common::err(std::string("not a loopback address: ") + address.host);
  asio::ip::tcp::endpoint endpoint(ip, address.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return common::err("cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " +
                       ec.message());
  port_ = acceptor_.local_endpoint().port();
  accept();
  return port_;
}

void LoopbackServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  std::error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
  std::list<std::shared_ptr<Session>> open = std::move(sessions_);
  sessions_.clear();
  for (auto& session : open) session->close();
}

void LoopbackServer::forget(Session* session) {
  const std::size_t before = sessions_.size();
  sessions_.remove_if([session](const std::shared_ptr<Session>& held) { return held.get() == session; });
  if (sessions_.size() == before) return;  // already forgotten (stop() emptied the list)
  if (session->refused()) {
    --refusing_;
  } else {
    --serving_;
  }
}

void LoopbackServer::accept() {
  acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (stopped_) return;
    if (ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      // The waiting connection stays queued, so accepting again at once would fail again at
      // once, forever: answer what waits, then pause.
      shed_waiting_connections();
      return;
    }
    if (!ec) {
      auto session = std::make_shared<Session>(std::move(socket), *this, deps_.events);
      sessions_.push_back(session);
      if (serving_ < deps_.limits.max_connections) {
        ++serving_;
        session->start();
      } else if (refusing_ < deps_.limits.max_connections) {
        ++refusing_;
        session->refuse();
      } else {
        sessions_.pop_back();
        session->close();
      }
    }
    accept();
  });
}

void LoopbackServer::shed_waiting_connections() {
  static constexpr std::string_view refusal =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 1\r\n"
      "Content-Length: 20\r\nConnection: close\r\n\r\ntoo many connections";
  if (reserve_fd_ >= 0) {
    ::close(reserve_fd_);
    reserve_fd_ = -1;
    // Each accepted connection takes the one free descriptor and gives it back when it closes.
    // The listener is made non-blocking, so the loop ends when no connection waits.
    const int listener = acceptor_.native_handle();
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      // A fresh socket's send buffer takes the whole answer; it is best effort all the same.
      [[maybe_unused]] const ssize_t sent = ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  accept_pause_.expires_after(std::chrono::milliseconds(100));
  accept_pause_.async_wait([this](std::error_code ec) {
    if (ec || stopped_) return;
    accept();
  });
}

std::optional<std::string> LoopbackServer::label_of(const HttpRequest& request, unsigned places) const {
  if (request_carries_token(request, deps_.token, places)) return std::string("main");
  return deps_.windows.label_for_request(request, places);
}

void LoopbackServer::handle(HttpRequest request, std::shared_ptr<Session> session) {
  bool keep_alive = request.keep_alive();
  auto plain = [&](int status, std::string_view body) {
    session->respond(
        http_response_text(status,
                           body.empty() ? HeaderList{} : HeaderList{{"Content-Type", "text/plain; charset=utf-8"}},
                           body, keep_alive),
        keep_alive);
  };
  const std::string* host = request.header("Host");
  if (host == nullptr || !is_loopback_host(*host, port_)) return plain(403, "");

  const std::string& path = request.path;
  if (path == "/__bridge/call") {
    if (!label_of(request, token_in_header)) return plain(403, "");
    if (request.method != "POST") return plain(405, "method not allowed");
    return serve_call(std::move(request), session);
  }
  if (path == "/__bridge/test/dialog") {
    if (!request_carries_token(request, deps_.token, token_in_header)) return plain(403, "");
    if (request.method != "POST") return plain(405, "method not allowed");
    return serve_dialog_answer(request, session);
  }
  if (path == "/__bridge/test/drop") {
    if (!request_carries_token(request, deps_.token, token_in_header)) return plain(403, "");
    if (request.method != "POST") return plain(405, "method not allowed");
    return serve_file_drop(request, session);
  }
  if (path == "/__bridge/events") {
    if (!label_of(request, token_in_query | token_in_cookie)) return plain(403, "");
    if (request.method != "GET") return plain(405, "method not allowed");
    return serve_events(request, session);
  }
  if (path.compare(0, scheme_prefix.size(), scheme_prefix) == 0) {
    if (!label_of(request, token_in_cookie | token_in_query | token_in_header)) {
      return plain(403, "");
    }
    return serve_scheme(request, std::string_view(path).substr(scheme_prefix.size()), session);
  }
  if (!label_of(request, token_in_query | token_in_cookie | token_in_header)) return plain(403, "");
  if (request.method != "GET" && request.method != "HEAD") return plain(405, "method not allowed");
  serve_file(request, session);
}

void LoopbackServer::serve_file(const HttpRequest& request, std::shared_ptr<Session> session) {
  bool keep_alive = request.keep_alive();
  bool head_only = request.method == "HEAD";
  auto path = asset_path_from_url_path(request.path);
  const EmbeddedAsset* asset = resolve_asset(deps_.catalog, request.path);
  HeaderList headers;
  std::string body;
  int status = 200;
  if (asset != nullptr && path && *path != "index.html" && accepts_gzip(request)) {
    // Served as stored: the browser inflates it, the server does no work per request.
    headers = {{"Content-Type", std::string(asset->mime_type)},
               {"Content-Encoding", "gzip"},
               {"Content-Security-Policy", std::string(command::config::content_security_policy())}};
    body = std::string(asset->gzip_bytes());
  } else {
    AppResponse response = respond_to_app_request(deps_.catalog, request.path);
    status = response.status;
    headers = std::move(response.headers);
    body = std::move(response.body);
    if (status == 200 && path && *path == "index.html") {
      // The page opened with a created window's token is that window; any other is "main".
      auto window = deps_.windows.label_for_request(request, token_in_query);
      auto token = window ? query_value(request.query, token_query_key) : std::nullopt;
      body = inject_bridge_config(body, token ? *token : deps_.token, window ? *window : "main");
    }
  }
  headers.emplace_back("Cache-Control", status == 200 && path ? cache_control_for_asset(*path) : "no-cache");
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The page's later requests (files, media) cannot carry the token themselves.
  if (request_carries_token(request, deps_.token, token_in_query)) {
    headers.emplace_back("Set-Cookie", token_cookie_header_value(deps_.token));
  } else if (auto window = deps_.windows.label_for_request(request, token_in_query)) {
    headers.emplace_back("Set-Cookie", token_cookie_header_value(*query_value(request.query, token_query_key)));
  }
  std::string text = http_response_text(status, headers, body, keep_alive);
  if (head_only) text.resize(text.size() - body.size());
  session->respond(std::move(text), keep_alive);
}

namespace {

// A call's body as a bridge message; the error is the reply's error text.
common::Result<BridgeMessage, std::string> read_call_body(std::string_view body) {
  auto parsed = common::json::parse(body);
  if (!parsed.ok()) return common::err("invalid bridge message: not JSON: " + parsed.error());
  return read_bridge_message(std::move(parsed).value());
}

}  // namespace

void LoopbackServer::serve_call(HttpRequest request, std::shared_ptr<Session> session) {
  if (request.body.size() <= deps_.limits.inline_call_bytes) {
    auto message = read_call_body(request.body);
    return dispatch_call(request, std::move(message), std::move(session));
  }
  // Parsing 60 MiB takes seconds; on the loop it would hold every other connection that long.
  // The job owns the request; the session is held weakly, as on every path through the pool.
  std::weak_ptr<Session> weak = session;
  MainThread& main_thread = deps_.main_thread;
  auto job = deps_.application.runtime().spawn_blocking(
      [this, request = std::move(request), weak, &main_thread]() mutable {
        auto message = read_call_body(request.body);
        request.body = std::string();
        main_thread.post([this, request = std::move(request), message = std::move(message), weak]() mutable {
          auto live = weak.lock();
          if (!live || stopped_) return;
          dispatch_call(request, std::move(message), std::move(live));
        });
      });
  (void)job;  // not awaited: the rest is posted back; the pool is joined at exit
}

void LoopbackServer::dispatch_call(const HttpRequest& request, common::Result<BridgeMessage, std::string> message,
                                   std::shared_ptr<Session> session) {
  bool keep_alive = request.keep_alive();
  // Weak: the reply function travels through worker threads and may be dropped there.
  std::weak_ptr<Session> weak = session;
  auto answer = [weak, keep_alive](int status, std::string reply) {
    auto live = weak.lock();
    if (!live) return;
    live->respond(http_response_text(status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                                     reply, keep_alive),
                  keep_alive);
  };
  if (!message.ok()) return answer(400, reply_text(false, Value(message.error())));
  std::string label = label_of(request, token_in_header).value_or("main");
  deps_.bridge.handle(PageRef{label, 0}, std::move(message).value(),
                      [answer](std::string reply) { answer(200, std::move(reply)); });
}

void LoopbackServer::serve_dialog_answer(const HttpRequest& request, std::shared_ptr<Session> session) {
  bool keep_alive = request.keep_alive();
  auto answer = [&](int status, std::string reply) {
    session->respond(http_response_text(status, {{"Content-Type", "application/json"}}, reply, keep_alive),
                     keep_alive);
  };
  auto parsed = common::json::parse(request.body);
  const Value* id = parsed.ok() ? common::json::find_last(parsed.value(), "dialogId") : nullptr;
  const Value* value = parsed.ok() ? common::json::find_last(parsed.value(), "value") : nullptr;
  if (id == nullptr || !id->is_number_unsigned()) {
    return answer(400, reply_text(false, Value("dialog answer needs a numeric dialogId")));
  }
  auto answered = deps_.dialogs.answer(id->get<std::uint64_t>(), value != nullptr ? *value : Value(nullptr));
  if (!answered.ok()) return answer(200, reply_text(false, Value(answered.error())));
  answer(200, reply_text(true, Value(nullptr)));
}

// A test stands in for the window's drag signals: the event reaches the pages of one label
// ("main" unless the request names another), as a drag over that window would.
void LoopbackServer::serve_file_drop(const HttpRequest& request, std::shared_ptr<Session> session) {
  bool keep_alive = request.keep_alive();
  auto answer = [&](int status, std::string reply) {
    session->respond(http_response_text(status, {{"Content-Type", "application/json"}}, reply, keep_alive),
                     keep_alive);
  };
  auto parsed = common::json::parse(request.body);
  if (!parsed.ok()) return answer(400, reply_text(false, Value("drop request is not JSON: " + parsed.error())));
  auto payload = read_test_file_drop(parsed.value());
  if (!payload.ok()) return answer(400, reply_text(false, Value(payload.error())));
  std::string label = "main";
  if (const Value* named = common::json::find_last(parsed.value(), "label"); named != nullptr) {
    if (!named->is_string() || !is_label(named->get<std::string>())) {
      return answer(400, reply_text(false, Value("drop label is not a window label")));
    }
    label = named->get<std::string>();
  }
  deps_.events.emit(file_drop_event, payload.value(), label);
  answer(200, reply_text(true, Value(nullptr)));
}

void LoopbackServer::serve_events(const HttpRequest& request, std::shared_ptr<Session> session) {
  // A created window's token decides its label; only the run's own token may name one.
  std::string label;
  if (auto window = deps_.windows.label_for_request(request, token_in_query)) {
    label = *window;
  } else if (request_carries_token(request, deps_.token, token_in_query | token_in_cookie)) {
    label = query_value(request.query, "label").value_or("main");
  } else {
    label = deps_.windows.label_for_request(request, token_in_cookie).value_or("main");
  }
  if (!is_label(label)) {
    bool keep_alive = request.keep_alive();
    session->respond(
        http_response_text(400, {{"Content-Type", "text/plain; charset=utf-8"}}, "invalid label", keep_alive),
        keep_alive);
    return;
  }
  // No Content-Length: the stream ends when either side closes the connection. The comment line
  // lets a reader see at once that it is connected.
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: connected\n\n";
  session->start_stream(std::move(head), label);
}

void LoopbackServer::serve_scheme(const HttpRequest& request, std::string_view rest,
                                  std::shared_ptr<Session> session) {
  bool keep_alive = request.keep_alive();
  std::size_t slash = rest.find('/');
  std::string_view scheme_name = rest.substr(0, slash);
  const MediaScheme* scheme = find_media_scheme(scheme_name);
  if (scheme == nullptr) {
    session->respond(
        http_response_text(404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found", keep_alive),
        keep_alive);
    return;
  }
  SchemeRequest scheme_request;
  scheme_request.method = request.method;
  // "<scheme>/<host>/<path>" stands for "<scheme>://<host>/<path>": the host is among what the
  // responder checks ("lease" for thumbnails, "localhost" for videos), so it is kept as given.
  const std::string_view host_and_path = slash == std::string_view::npos ? std::string_view()
                                                                         : rest.substr(slash + 1);
  const std::size_t host_end = host_and_path.find('/');
  scheme_request.url =
      std::string(scheme->name) + "://" + std::string(host_and_path.substr(0, host_end)) + "/" +
      std::string(host_end == std::string_view::npos ? std::string_view() : host_and_path.substr(host_end + 1));
  // The token may ride in the query; like the cookie it is not the responder's.
  std::string query;
  for (std::size_t start = 0; start <= request.query.size() && !request.query.empty();) {
    std::size_t end = request.query.find('&', start);
    if (end == std::string::npos) end = request.query.size();
    const std::string_view pair = std::string_view(request.query).substr(start, end - start);
    if (!pair.empty() && pair.substr(0, pair.find('=')) != token_query_key) {
      query += (query.empty() ? "" : "&") + std::string(pair);
    }
    start = end + 1;
  }
  if (!query.empty()) scheme_request.url += "?" + query;
  for (const auto& [name, value] : request.headers) {
    // The token is the bridge's business, not the responder's.
    if (header_name_equals(name, "Cookie") || header_name_equals(name, token_header)) continue;
    scheme_request.headers.emplace_back(name, value);
  }
  scheme_request.webview_label = "main";
  auto state = deps_.application.handle().services().facet_media();
  SchemeResponder respond = scheme->respond;
  MainThread& main_thread = deps_.main_thread;
  bool head_only = request.method == "HEAD";
  std::weak_ptr<Session> weak = session;
  auto job = deps_.application.runtime().spawn_blocking(
      [state, respond, scheme_request, weak, keep_alive, head_only, &main_thread]() {
        SchemeResponse response = respond(state, scheme_request);
        std::string text = http_response_text(response.status, response.headers, response.body, keep_alive);
        if (head_only) text.resize(text.size() - response.body.size());
        main_thread.post([weak, text = std::move(text), keep_alive]() mutable {
          if (auto live = weak.lock()) live->respond(std::move(text), keep_alive);
        });
      });
  (void)job;  // not awaited: the answer is posted back; the pool is joined at exit
}

}  // namespace shell
