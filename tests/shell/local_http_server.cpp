/*
 * Serves canned HTTP responses on the loopback address from one background thread. The constructor
 * binds and listens before starting the thread, so a URL can be used as soon as the object exists.
 * The thread polls the listening socket together with an eventfd and answers connections one after
 * another, sharing the route table and the request log with callers under one mutex. The
 * destructor signals the eventfd, joins the thread, and only then closes the descriptors the
 * thread was polling.
 */
#include "local_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace shell_services::testing_support {
namespace {

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default SIGPIPE would
    // end the test process.
    ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // the client went away
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

LocalHttpServer::LocalHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port; getsockname() then overwrites address with the real
  // one.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because serve() reads both descriptors.
  thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  std::uint64_t one = 1;
  // Makes stop_fd_ readable, which wakes a poll() that has no timeout.
  ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string LocalHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LocalHttpServer::route(const std::string& path, Response response) {
  std::lock_guard<std::mutex> guard(mutex_);
  routes_[path] = std::move(response);
}

std::vector<std::string> LocalHttpServer::requested() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requested_;
}

void LocalHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a stop request wins over a waiting connection.
    if (fds[1].revents != 0) return;
    int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void LocalHttpServer::answer(int connection) {
  std::string request;
  char chunk[4096];
  // Stops at the blank line that ends the headers; a request body is not waited for.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    request.append(chunk, static_cast<std::size_t>(got));
  }
  // "GET /path HTTP/1.1"
  const std::size_t first_space = request.find(' ');
  const std::size_t second_space = request.find(' ', first_space + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this is substr(4, 2), "/a".
  const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
  Response response{404, "not found", true};
  {
    std::lock_guard<std::mutex> guard(mutex_);
    requested_.push_back(path);
    auto found = routes_.find(path);
    // Copied under the lock, so a slow client does not hold up route() or requested() during the
    // sends.
    if (found != routes_.end()) response = found->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
  if (response.send_length) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  write_all(connection, head);
  if (response.status != 204) write_all(connection, response.body);
}

}  // namespace shell_services::testing_support
