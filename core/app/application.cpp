#include "app/application.hpp"

namespace app {

Application::Application(AppPaths paths, Platform platform, common::RuntimeOptions runtime_options)
    : runtime_(std::make_unique<common::Runtime>(runtime_options)),
      services_(),
      registry_(build_registry()),
      handle_(std::move(paths), services_, *runtime_, platform),
      dispatcher_(registry_, handle_) {}

Application::~Application() { runtime_->shutdown(); }

}  // namespace app
