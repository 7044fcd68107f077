#include "shell/loopback/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/bridge/serial_executor.hpp"
#include "shell/bridge/service_router.hpp"
#include "shell/loopback/bridge_token.hpp"
#include "support/test_app.hpp"

namespace {

struct HostCase {
  const char* host;
  bool admitted;
};

const HostCase host_cases[] = {
    {"127.0.0.1:4000", true}, {"127.9.9.9:4000", true},     {"localhost:4000", true},
    {"LocalHost:4000", true}, {"[::1]:4000", true},         {"127.0.0.1:4001", false},
    {"127.0.0.1", false},     {"evil.example:4000", false}, {"localhost.evil.example:4000", false},
    {"10.0.0.1:4000", false}, {"::1:4000", false},          {"", false},
};

TEST(LoopbackServer, HostHeaderMustNameThisLoopbackPort) {
  for (const HostCase& c : host_cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(shell::is_loopback_host(c.host, 4000), c.admitted);
  }
}

struct InjectCase {
  const char* label;
  const char* html;
  const char* expected;
};

#define QV_SCRIPT \
  R"(<script>window.__QUORVANTIS_BRIDGE__={"transport":"http","token":"ab","label":"main"};</script>)"
const InjectCase inject_cases[] = {
    {"after <head>", "<!doctype html><html><head><script src=a.js></script></head></html>",
     "<!doctype html><html><head>" QV_SCRIPT "<script src=a.js></script></head></html>"},
    {"head with attributes and capitals", "<HTML><HEAD lang=en><title>t</title></HEAD>",
     "<HTML><HEAD lang=en>" QV_SCRIPT "<title>t</title></HEAD>"},
    {"not fooled by <header>", "<html><header></header><head></head>",
     "<html><header></header><head>" QV_SCRIPT "</head>"},
    {"no head: after <html>", "<html lang=en><body></body></html>",
     "<html lang=en>" QV_SCRIPT "<body></body></html>"},
    {"neither: first", "<p>x</p>", QV_SCRIPT "<p>x</p>"},
};
#undef QV_SCRIPT

TEST(LoopbackServer, BridgeConfigGoesBeforeThePageScripts) {
  for (const InjectCase& c : inject_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell::inject_bridge_config(c.html, "ab", "main"), c.expected);
  }
}

TEST(LoopbackServer, OnlyContentNamedFilesAreKeptByTheBrowser) {
  struct CacheCase {
    const char* path;
    const char* expected;
  };
  const CacheCase cases[] = {
      {"assets/index-BqU0Ontv.js", "public, max-age=31536000, immutable"},
      {"assets/fonts/KaTeX_Main-Regular-B22Nviop.woff2", "public, max-age=31536000, immutable"},
      {"index.html", "no-cache"},
      {"quorvantis_logo_dark.png", "no-cache"},
      {"assetsx/a.js", "no-cache"},
      {"assets/../index.html", "no-cache"},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::cache_control_for_asset(c.path), c.expected);
  }
}

TEST(LoopbackServer, ResponsesAreFramedByTheServerAlone) {
  std::string text = shell::http_response_text(
      206, {{"Content-Range", "bytes 0-1/10"}, {"Content-Length", "999"}, {"Transfer-Encoding", "chunked"}}, "ab",
      true);
  EXPECT_EQ(text,
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/10\r\nContent-Length: 2\r\n"
            "Connection: keep-alive\r\n\r\nab");
  EXPECT_EQ(shell::http_response_text(403, {}, "", false),
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// --- the server at work ------------------------------------------------------------------------

using namespace std::chrono_literals;

// A loopback server on a real core, its loop on a thread of its own; the test is its clients.
class ServerRig {
 public:
  explicit ServerRig(shell::LoopbackLimits limits)
      : bridge_(app_.application->dispatcher(), executor_, router_, events_, main_thread_),
        server_(shell::LoopbackServer::Deps{io_, bridge_, events_, dialogs_, windows_, *app_.application,
                                            main_thread_, shell::AssetCatalog{}, token, limits}) {
    router_.attach_blocking_pool(app_.application->runtime());
    auto port = server_.listen(shell::ServeAddress{"127.0.0.1", 0});
    EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error());
    port_ = port.ok() ? port.value() : 0;
    loop_ = std::thread([this] { io_.run(); });
  }

  ~ServerRig() {
    asio::post(io_, [this] {
      server_.stop();
      io_.stop();
    });
    loop_.join();
    main_thread_.close();
    executor_.shutdown();
  }

  std::uint16_t port() const { return port_; }
  const std::string token = shell::new_bridge_token();

 private:
  asio::io_context io_;
  shell::AsioMainThread main_thread_{io_};
  shell::EventHub events_{main_thread_};
  shell::LoopbackWindows windows_;
  shell::ServiceRouter router_;
  shell::TestDialogService dialogs_{events_};
  test_support::TestApp app_;
  shell::SerialExecutor executor_;
  shell::Bridge bridge_;
  shell::LoopbackServer server_;
  std::uint16_t port_ = 0;
  std::thread loop_;
};

// A client connection. Reads wait at most a minute, only as a guard against a hang.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval guard{300, 0};  // only against a hang: a loaded sanitized server can take minutes
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    port_ = port;
  }
  // Connects the socket made by the constructor (which may precede the connection by a while).
  Client& connect() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
    return *this;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put <= 0) {
        ADD_FAILURE() << "send failed: " << errno;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  // One response, head and body (framed by its Content-Length); empty when the server closed the
  // connection first.
  std::string response() {
    for (;;) {
      const std::size_t head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t field = buffer_.find("Content-Length: ");
        if (field != std::string::npos && field < head_end) length = std::stoul(buffer_.substr(field + 16));
        if (buffer_.size() >= head_end + 4 + length) {
          std::string out = buffer_.substr(0, head_end + 4 + length);
          buffer_.erase(0, out.size());
          return out;
        }
      }
      if (!receive()) return "";
    }
  }

  // True once the server has closed the connection, with nothing more sent.
  bool closed_by_server() { return response().empty() && buffer_.empty(); }

  // Waits until every byte sent has been read by the server: none left in this socket's send
  // queue, none in the server side's receive queue (the kernel's table of TCP sockets).
  void wait_until_read_by_server() {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    char needle[64];
    std::snprintf(needle, sizeof needle, ":%04X 0100007F:%04X ", port_, ntohs(local.sin_port));
    for (;;) {
      int unsent = 0;
      ::ioctl(fd_, SIOCOUTQ, &unsent);
      if (unsent == 0 && server_receive_queue(needle) == 0) return;
      std::this_thread::yield();
    }
  }

 private:
  bool receive() {
    char block[64 * 1024];
    const ssize_t got = ::recv(fd_, block, sizeof block, 0);
    if (got <= 0) return false;
    buffer_.append(block, static_cast<std::size_t>(got));
    return true;
  }

  // The receive queue of the server's socket whose /proc/net/tcp line holds `needle` (its local
  // port and its peer), or -1 while no such line is listed.
  static long server_receive_queue(const char* needle) {
    std::FILE* table = std::fopen("/proc/net/tcp", "r");
    if (table == nullptr) return -1;
    long queued = -1;
    char line[512];
    while (std::fgets(line, sizeof line, table) != nullptr) {
      const char* at = std::strstr(line, needle);
      if (at == nullptr) continue;
      unsigned long tx = 0;
      unsigned long rx = 0;
      // "... st tx_queue:rx_queue ..." follows the two addresses.
      if (std::sscanf(at + std::strlen(needle), "%*x %lx:%lx", &tx, &rx) == 2) queued = static_cast<long>(rx);
    }
    std::fclose(table);
    return queued;
  }

  int fd_;
  std::uint16_t port_ = 0;
  std::string buffer_;
};

std::string call_request(const ServerRig& rig, std::string_view body, bool close = false) {
  return "POST /__bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig.port()) +
         "\r\nX-Quorvantis-Token: " + rig.token + "\r\nContent-Length: " + std::to_string(body.size()) +
         (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + std::string(body);
}

constexpr std::string_view ping = R"({"kind":"invoke","cmd":"test_ping","args":{}})";
constexpr std::string_view pong_reply = R"({"ok":true,"value":"pong"})";

bool answered_pong(const std::string& response) {
  return response.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && response.ends_with(pong_reply);
}

// A 60 MiB call is read from JSON off the loop (seconds, in a sanitized build): calls that
// arrive once the server has read all of it, on other connections, are answered before it is.
TEST(LoopbackServer, SmallCallsAreAnsweredWhileALargeCallIsParsed) {
  ServerRig rig(shell::LoopbackLimits{});
  const std::string large = std::string(R"({"kind":"invoke","cmd":"test_ping","args":{"pad":")") +
                            std::string(60 * 1024 * 1024, 'a') + "\"}}";
  std::mutex mutex;
  std::vector<std::string> answered;  // guarded by mutex, in the order the answers came
  std::latch large_sent(1);
  std::thread large_caller([&] {
    Client client(rig.port());
    client.connect().send(call_request(rig, large));
    client.wait_until_read_by_server();
    large_sent.count_down();
    const bool pong = answered_pong(client.response());
    std::lock_guard<std::mutex> guard(mutex);
    answered.push_back(pong ? "large" : "large failed");
  });
  large_sent.wait();
  for (int call_idx = 0; call_idx < 3; ++call_idx) {
    Client client(rig.port());
    client.connect().send(call_request(rig, ping));
    const bool pong = answered_pong(client.response());
    std::lock_guard<std::mutex> guard(mutex);
    answered.push_back(pong ? "small" : "small failed");
  }
  large_caller.join();
  EXPECT_EQ(answered, (std::vector<std::string>{"small", "small", "small", "large"}));
}

// Each wait has its own bound; a request given up is answered 408, a connection that asked
// nothing is just closed.
TEST(LoopbackServer, IdleAndSlowConnectionsAreClosedAfterTheirBounds) {
  shell::LoopbackLimits limits;
  limits.idle_timeout = 200ms;
  limits.head_timeout = 200ms;
  limits.body_timeout = 200ms;
  ServerRig rig(limits);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(rig.port()) + "\r\n";
  struct Case {
    const char* name;
    std::string sent;
    const char* status;  // of the one response before the close; null for none
  };
  const Case cases[] = {
      {"nothing sent", "", nullptr},
      {"a call answered, then nothing", call_request(rig, ping), "HTTP/1.1 200 OK"},
      {"the head cut short", "POST /__bridge/call HTTP/1.1\r\n" + host + "X-Quor", "HTTP/1.1 408 Request Timeout"},
      {"the body cut short", "POST /__bridge/call HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n{\"kind\"",
       "HTTP/1.1 408 Request Timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(rig.port());
    client.connect().send(c.sent);
    if (c.status != nullptr) {
      const std::string response = client.response();
      EXPECT_EQ(response.substr(0, response.find("\r\n")), c.status);
    }
    EXPECT_TRUE(client.closed_by_server());
  }
}

TEST(LoopbackServer, ConnectionsPastTheCapAreRefusedWhileTheOthersAreServed) {
  shell::LoopbackLimits limits;
  limits.max_connections = 2;
  ServerRig rig(limits);
  Client first(rig.port());
  Client second(rig.port());
  // Answered, so both are counted before the next one comes.
  first.connect().send(call_request(rig, ping));
  EXPECT_TRUE(answered_pong(first.response()));
  second.connect().send(call_request(rig, ping));
  EXPECT_TRUE(answered_pong(second.response()));

  Client third(rig.port());
  third.connect().send(call_request(rig, ping));
  const std::string refused = third.response();
  EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(refused.ends_with("too many connections"));
  EXPECT_TRUE(third.closed_by_server());

  second.send(call_request(rig, ping));
  EXPECT_TRUE(answered_pong(second.response()));
  // Once a connection has closed, its place is free again.
  first.send(call_request(rig, ping, /*close=*/true));
  EXPECT_TRUE(answered_pong(first.response()));
  EXPECT_TRUE(first.closed_by_server());
  Client fourth(rig.port());
  fourth.connect().send(call_request(rig, ping));
  EXPECT_TRUE(answered_pong(fourth.response()));
}

// With no descriptor left, a connection that waits is answered 503 instead of hanging, the
// open ones go on, and new ones are served once descriptors are free again.
TEST(LoopbackServer, RunningOutOfDescriptorsRefusesNewConnectionsAndKeepsServing) {
  ServerRig rig(shell::LoopbackLimits{});
  Client open(rig.port());
  open.connect().send(call_request(rig, ping));
  ASSERT_TRUE(answered_pong(open.response()));
  Client waiting(rig.port());  // its socket made while descriptors remain

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  std::vector<int> fillers;
  {
    // A low soft limit keeps the filling short; every descriptor below it is then taken.
    rlimit lowered = original;
    lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    fillers.push_back(base);
    for (int fd = ::dup(base); fd >= 0; fd = ::dup(base)) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
  }
  waiting.connect().send(call_request(rig, ping));
  const std::string refused = waiting.response();
  open.send(call_request(rig, ping));
  const std::string still_open = open.response();
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

  EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(refused.ends_with("too many connections"));
  EXPECT_TRUE(answered_pong(still_open));
  Client later(rig.port());
  later.connect().send(call_request(rig, ping));
  EXPECT_TRUE(answered_pong(later.response()));
}

}  // namespace
