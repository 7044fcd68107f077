// The application handle commands receive: folders, services, runtime, events and platform.
#pragma once

#include <filesystem>
#include <string>

#include "command/paths.hpp"
#include "command/platform.hpp"
#include "command/vault_root.hpp"
#include "common/result.hpp"

namespace common {
class Runtime;
}

namespace command {

class Services;

struct Platform {
  Clipboard* clipboard = nullptr;
  UserDefaults* user_defaults = nullptr;
  UrlLauncher* url_launcher = nullptr;
  FsScope* fs_scope = nullptr;
  EventSink* events = nullptr;
};

class AppHandle {
 public:
  AppHandle(AppPaths paths, Services& services, common::Runtime& runtime, Platform platform,
            PrivateFolderTest private_folders = nullptr)
      : paths_(std::move(paths)),
        services_(services),
        runtime_(runtime),
        platform_(platform),
        private_folders_(private_folders) {}

  const AppPaths& paths() const { return paths_; }
  Services& services() const { return services_; }
  common::Runtime& runtime() const { return runtime_; }
  Clipboard& clipboard() const { return *platform_.clipboard; }
  UserDefaults& user_defaults() const { return *platform_.user_defaults; }
  UrlLauncher& url_launcher() const { return *platform_.url_launcher; }
  FsScope& fs_scope() const { return *platform_.fs_scope; }
  EventSink& events() const { return *platform_.events; }
  // The vault subsystem's test of private folders, for the folder arguments of every command.
  PrivateFolderTest private_folders() const { return private_folders_; }

 private:
  AppPaths paths_;
  Services& services_;
  common::Runtime& runtime_;
  Platform platform_;
  PrivateFolderTest private_folders_;
};

// The application-data folder, or "Failed to resolve Application Support directory: {}". The
// folder is not created here; its users create what they need below it.
common::Result<std::filesystem::path, std::string> app_data_root(const AppHandle& app);

}  // namespace command
