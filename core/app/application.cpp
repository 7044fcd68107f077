/*
 * Wires a core together in member declaration order, so what the handle and dispatcher receive
 * already exists.
 */
#include "app/application.hpp"

#include "app/build_registry.hpp"
#include "vault/sanctum_registry.hpp"

namespace app {

Application::Application(command::AppPaths paths, command::Platform platform,
                         common::RuntimeOptions runtime_options)
    : runtime_(std::make_unique<common::Runtime>(runtime_options)),
      services_(),
      registry_(build_registry()),
      handle_(std::move(paths), services_, *runtime_, platform, &sanctum_registry::lies_in_private_folder),
      dispatcher_(registry_, handle_) {}

// The body runs before any member is destroyed, so services_ still exists during the shutdown.
Application::~Application() { runtime_->shutdown(); }

}  // namespace app
