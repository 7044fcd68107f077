// The shell's credentials service ("credentials"): secrets such as the user's API key, kept in
// the platform's credential store, addressed by (service, account).
//
// The store is a backend interface: libsecret's Secret Service in the application (the
// desktop's keyring), a map in memory for tests and for processes without a keyring. Secrets
// never appear in a log line or an error text; error texts carry the backend's reason only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_services {

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // None when no secret is stored for the item.
  virtual common::Result<std::optional<std::string>, std::string> get(std::string_view service,
                                                                      std::string_view account) = 0;
  // Stores or replaces the item's secret.
  virtual common::Result<void, std::string> set(std::string_view service, std::string_view account,
                                                std::string_view secret) = 0;
  // True when something was removed.
  virtual common::Result<bool, std::string> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service over D-Bus (GNOME Keyring, KWallet's bridge, KeePassXC), in the default
// collection, with the attributes "service" and "account" of the schema
// "com.quorvantis.desktop.Credential". Calls block until the keyring answers (it may ask the
// user to unlock it), so they belong on a blocking job.
class LibsecretBackend final : public CredentialBackend {
 public:
  common::Result<std::optional<std::string>, std::string> get(std::string_view service,
                                                              std::string_view account) override;
  common::Result<void, std::string> set(std::string_view service, std::string_view account,
                                        std::string_view secret) override;
  common::Result<bool, std::string> remove(std::string_view service, std::string_view account) override;
};

class MemoryCredentialBackend final : public CredentialBackend {
 public:
  common::Result<std::optional<std::string>, std::string> get(std::string_view service,
                                                              std::string_view account) override;
  common::Result<void, std::string> set(std::string_view service, std::string_view account,
                                        std::string_view secret) override;
  common::Result<bool, std::string> remove(std::string_view service, std::string_view account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;  // guarded by mutex_
};

class CredentialsService final : public ShellService {
 public:
  explicit CredentialsService(std::unique_ptr<CredentialBackend> backend);

  std::string_view name() const override { return "credentials"; }
  void call(std::string_view op, const common::json::Value& args, const CallContext& context,
            ReplyFn done) override;

 private:
  std::unique_ptr<CredentialBackend> backend_;
};

}  // namespace shell_services
