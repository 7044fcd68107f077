// A loopback HTTP server that answers each request with scripted bytes, so a test decides the
// status line, the headers, how much of the body arrives, and whether the connection stalls or
// closes early. It keeps every request's head for the test to inspect.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scripted_http {

struct Reply {
  std::string bytes;   // written as they are: status line, headers, blank line, body
  bool stall = false;  // after the bytes, keep the connection open without sending more
};

class Server {
 public:
  using Script = std::function<Reply(const std::string& request_head)>;

  explicit Server(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(conn, buf, sizeof buf, 0);
        if (got <= 0) break;
        head.append(buf, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      const Reply reply = script_(head);
      std::size_t sent = 0;
      while (sent < reply.bytes.size()) {
        const ssize_t put = ::send(conn, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      if (reply.stall) {
        // Waits for the client to give up (it closes the connection) or for the server to stop.
        std::thread watcher([conn] {
          char byte;
          while (::recv(conn, &byte, 1, 0) > 0) {
          }
        });
        watcher.join();
      }
      ::close(conn);
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;              // guarded by mutex_
  std::vector<std::string> requests_;  // guarded by mutex_
};

inline std::string response(int status, const std::string& reason, const std::vector<std::string>& headers,
                            const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n";
  for (const std::string& header : headers) out += header + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace scripted_http
