// A small HTTP/1.1 server for tests, on 127.0.0.1 and a port the kernel picks. One thread
// answers one request per connection from a table of routes (404 for anything else) and
// records the paths asked for; it stops and joins when the server is destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace shell_services::testing_support {

class LocalHttpServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    bool send_length = true;  // false: no Content-Length, the body ends when the connection does
  };

  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path) const;
  void route(const std::string& path, Response response);
  std::vector<std::string> requested() const;

 private:
  void serve();
  void answer(int connection);

  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Response> routes_;  // guarded by mutex_
  std::vector<std::string> requested_;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace shell_services::testing_support
