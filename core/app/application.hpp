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
  Application(command::AppPaths paths, command::Platform platform, common::RuntimeOptions runtime_options = {});
  // Joins every task and blocking job before the services they use are released.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  command::Dispatcher& dispatcher() { return dispatcher_; }
  command::AppHandle& handle() { return handle_; }
  const command::Registry& registry() const { return registry_; }
  common::Runtime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<common::Runtime> runtime_;
  command::Services services_;
  command::Registry registry_;
  command::AppHandle handle_;
  command::Dispatcher dispatcher_;
};

}  // namespace app
