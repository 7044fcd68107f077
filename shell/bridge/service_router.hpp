// Routes a page's call of a shell service (docs/bridge.md, kind "service") to the service,
// after the capability grant of the calling window allows it.
//
// Order of checks, each answering the page on failure:
//   1. the grant: "<service>.<op> not allowed for window <label>" when no grant for the label
//      lists the service (a name that is no service at all is refused the same way, so a page
//      learns nothing about what exists from a refusal);
//   2. the service: "<service> service is not available" when it is granted but not registered
//      in this process (not built yet, or not offered by this transport).
// A service that needs the main thread is called there; every other one on a job of the
// blocking pool, so a large file never stalls painting. Services answer exactly once, from any
// thread; the router does not wait for them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/runtime.hpp"
#include "shell/services/shell_service.hpp"

namespace shell {

class ServiceRouter {
 public:
  ServiceRouter() = default;
  ServiceRouter(const ServiceRouter&) = delete;
  ServiceRouter& operator=(const ServiceRouter&) = delete;

  // Registration happens before the event loop runs (and, for the services the set-up hook adds,
  // on the main thread before the first page message). A second service of one name is a
  // programmer error.
  void add(std::unique_ptr<shell_services::ShellService> service);
  bool has(std::string_view name) const;

  // The blocking pool for services that do not need the main thread; set once the core exists.
  void attach_blocking_pool(common::Runtime& runtime) { runtime_ = &runtime; }

  // On the main thread (main-thread services are called inline). `done` is called exactly once,
  // from any thread. The arguments are taken, not copied: a page's file write may carry tens of
  // MiB, and a copy here would hold the main thread.
  void call(const std::string& window_label, const std::string& service, const std::string& op,
            common::json::Value args, command::EventSink* events, shell_services::ReplyFn done);

 private:
  common::Runtime* runtime_ = nullptr;
  std::map<std::string, std::unique_ptr<shell_services::ShellService>, std::less<>> services_;
};

// "<service>.<op> not allowed for window <label>"
std::string service_not_allowed(std::string_view service, std::string_view op, std::string_view label);
// "<service> service is not available"
std::string service_not_available(std::string_view service);

}  // namespace shell
