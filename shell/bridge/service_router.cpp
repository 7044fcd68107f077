/*
 * Keeps the registered services by name and forwards each page call to one of them. A call passes
 * the grant check, then the lookup, and then runs either inline or as a job on the blocking pool.
 * Refusals are answered through the same callback the service would use, so the caller has one
 * path for results. The pool must be attached before the first call to a service that does not
 * need the main thread.
 */
#include "shell/bridge/service_router.hpp"

#include <utility>

#include "command/static_config.hpp"
#include "common/result.hpp"

namespace shell {
namespace {

shell_services::ServiceReply error_reply(std::string text) {
  return common::err(common::json::Value(std::move(text)));
}

}  // namespace

std::string service_not_allowed(std::string_view service, std::string_view op, std::string_view label) {
  return std::string(service) + "." + std::string(op) + " not allowed for window " + std::string(label);
}

std::string service_not_available(std::string_view service) {
  return std::string(service) + " service is not available";
}

void ServiceRouter::add(std::unique_ptr<shell_services::ShellService> service) {
  QV_ASSERT(service != nullptr, "a registered service must exist");
  // Copied out first, because the next statement gives the service away.
  std::string name(service->name());
  bool inserted = services_.emplace(name, std::move(service)).second;
  QV_ASSERT(inserted, "each shell service is registered once");
  (void)inserted;
}

// The map's std::less<> lets a string_view be looked up without building a std::string.
bool ServiceRouter::has(std::string_view name) const { return services_.find(name) != services_.end(); }

void ServiceRouter::call(const std::string& window_label, const std::string& service, const std::string& op,
                         common::json::Value args, command::EventSink* events, shell_services::ReplyFn done) {
  if (!command::config::is_service_granted(window_label, service)) {
    done(error_reply(service_not_allowed(service, op, window_label)));
    return;
  }
  auto found = services_.find(service);
  if (found == services_.end()) {
    done(error_reply(service_not_available(service)));
    return;
  }
  shell_services::ShellService* target = found->second.get();
  shell_services::CallContext context{window_label, events};
  if (target->needs_main_thread()) {
    // Runs before call returns, so a slow service here would hold up the event loop.
    target->call(op, args, context, std::move(done));
    return;
  }
  QV_ASSERT(runtime_ != nullptr, "the blocking pool is attached before pages can call");
  // Services outlive the runtime (the core is torn down first), so the job may hold the pointer.
  auto handle = runtime_->spawn_blocking([target, op, args = std::move(args), context, done]() mutable {
    target->call(op, args, context, std::move(done));
  });
  (void)handle;  // not awaited: the service answers through `done`; the pool is joined at exit
}

}  // namespace shell
