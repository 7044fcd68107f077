// One running core: its runtime, services, command table, handle and dispatcher, created in
// start-up order. The desktop shell, the loopback bridge and quorvantis-invoke each hold one.
#pragma once

#include <memory>

#include "command/app_handle.hpp"
#include "command/dispatcher.hpp"
#include "command/registry.hpp"
#include "command/services.hpp"
#include "common/runtime.hpp"

namespace app {

class Application {
 public:
  Application(AppPaths paths, Platform platform, common::RuntimeOptions runtime_options = {});
  // Joins every task and blocking job before the services they use are released.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  Dispatcher& dispatcher() { return dispatcher_; }
  AppHandle& handle() { return handle_; }
  const Registry& registry() const { return registry_; }
  common::Runtime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<common::Runtime> runtime_;
  Services services_;
  Registry registry_;
  AppHandle handle_;
  Dispatcher dispatcher_;
};

}  // namespace app
