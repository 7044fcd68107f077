// The shell's update service ("updater"): checks the update feed and installs a signed package
// over the running executable. Granted to the main window only (the bridge enforces that).
//
// check fetches the manifest at the feed's endpoint ("{{target}}" = "linux", "{{arch}}" =
// "x86_64" or "aarch64"): {version, notes, pub_date, platforms: {"linux-<arch>": {signature,
// url}}}. A version newer than ours (semantic-version order) answers {available, version,
// notes, date} and becomes the pending update; anything else answers null (HTTP 204 too).
// downloadAndInstall downloads the pending update's package, emitting "updater:progress"
// {downloaded, total} (total null when the server gives no length), verifies its minisign
// signature against the built-in key (the manifest's `signature` is the Base64 of the whole
// signature file), and only then replaces the executable by a durable write next to it and a
// rename over it. A package that fails verification never touches the disk.
//
// Error texts are worded for the page's classification of update errors: signature problems
// contain "signature", network failures "network error", server answers "HTTP <status>", a
// full disk the system's "No space left on device".
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/paths.hpp"
#include "common/poison_mutex.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_services {

struct UpdaterOptions {
  std::string endpoint;         // manifest URL with "{{target}}" and "{{arch}}" placeholders
  std::string public_key;       // Base64 of the minisign public-key file text
  std::string current_version;  // the running version, semantic
  std::string target = "linux";
  std::string arch;                  // "x86_64" or "aarch64"
  std::filesystem::path executable;  // the file a package replaces
  std::size_t max_manifest_bytes = std::size_t{1} << 20;
  std::size_t max_package_bytes = std::size_t{512} << 20;
};

// The processor name of the feed for this build: "x86_64" or "aarch64".
std::string_view host_arch();

// From the static configuration and the running executable. QUORVANTIS_UPDATE_ENDPOINT, when
// set, replaces the endpoint: as given when it holds "{{target}}", else as the base URL in
// front of the manifest path "/{{target}}/{{arch}}/latest.json".
UpdaterOptions default_updater_options(const command::EnvLookup& env);

// Semantic-version order ("1.2.3", "1.2.3-rc.1", "+build" ignored, a leading "v" allowed):
// negative, zero or positive as `a` is older, equal or newer; none when either is not a
// version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

class UpdaterService final : public ShellService {
 public:
  explicit UpdaterService(UpdaterOptions options);

  std::string_view name() const override { return "updater"; }
  void call(std::string_view op, const common::json::Value& args, const CallContext& context,
            ReplyFn done) override;

 private:
  struct Pending {
    std::string version;
    std::string url;
    std::string signature;  // Base64 of the signature file text
  };

  ServiceReply check();
  ServiceReply download_and_install(const CallContext& context);

  const UpdaterOptions options_;
  mutable common::PoisonMutex mutex_;
  std::optional<Pending> pending_;  // guarded by mutex_; set by a check that found an update
  std::atomic<bool> installing_{false};
};

}  // namespace shell_services
