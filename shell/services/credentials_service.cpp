/*
 * Stores, reads and deletes secrets for the page through a backend that can be the desktop keyring
 * or a map in memory. The service checks the operation and the item's names first, then makes one
 * backend call and turns its result into one reply. Both backends address a secret by the pair of
 * service and account and report a missing item as an ordinary result, so an error means the store
 * itself failed.
 */
#include "shell/services/credentials_service.hpp"

#include <libsecret/secret.h>

#include "shell/services/service_support.hpp"

namespace shell_services {
namespace {

using support::ArgReader;
using support::reply_error;
using support::reply_null;
using support::reply_value;

// The schema is static because libsecret is handed a pointer to it at each call. The entry with a
// null name ends the attribute list, and SECRET_SCHEMA_NONE makes the schema name part of the
// match, so items of other programs with the same attributes are not found.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"com.quorvantis.desktop.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes over the error: the message is copied before g_clear_error frees it and sets the caller's
// pointer to null. The fallback serves a failure that left no error object.
std::string take_error(GError*& error, std::string_view fallback) {
  std::string message = error != nullptr ? error->message : std::string(fallback);
  g_clear_error(&error);
  return message;
}

}  // namespace

common::Result<std::optional<std::string>, std::string> LibsecretBackend::get(std::string_view service,
                                                                              std::string_view account) {
  // libsecret takes C strings, and a string_view need not end in a NUL, so each name is copied
  // first. The nullptr at the end of the call closes the attribute list.
  const std::string service_text(service);
  const std::string account_text(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                              service_text.c_str(), "account", account_text.c_str(), nullptr);
  // A null secret can mean failure or no such item, so the error has to be looked at before the
  // pointer.
  if (error != nullptr) return common::err(take_error(error, "lookup failed"));
  if (secret == nullptr) return std::optional<std::string>();
  std::optional<std::string> out(secret);
  secret_password_free(secret);  // wipes the keyring's copy
  return out;
}

common::Result<void, std::string> LibsecretBackend::set(std::string_view service, std::string_view account,
                                                        std::string_view secret) {
  const std::string service_text(service);
  const std::string account_text(account);
  const std::string secret_text(secret);
  // Shown to the user by keyring tools; service mail and account work give "Quorvantis: mail
  // (work)". Lookups use the attributes, not this text.
  const std::string label = "Quorvantis: " + service_text + " (" + account_text + ")";
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               secret_text.c_str(), nullptr, &error, "service",
                                               service_text.c_str(), "account", account_text.c_str(), nullptr);
  if (!stored) return common::err(take_error(error, "store failed"));
  return {};
}

common::Result<bool, std::string> LibsecretBackend::remove(std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                                                service_text.c_str(), "account", account_text.c_str(), nullptr);
  if (error != nullptr) return common::err(take_error(error, "clear failed"));
  // FALSE without an error means nothing matched, which callers get as false.
  return removed != FALSE;
}

common::Result<std::optional<std::string>, std::string> MemoryCredentialBackend::get(std::string_view service,
                                                                                     std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = secrets_.find({std::string(service), std::string(account)});
  if (found == secrets_.end()) return std::optional<std::string>();
  // Copied out while the lock is held, so a later set does not change the text the caller has.
  return std::optional<std::string>(found->second);
}

common::Result<void, std::string> MemoryCredentialBackend::set(std::string_view service, std::string_view account,
                                                               std::string_view secret) {
  std::lock_guard<std::mutex> guard(mutex_);
  secrets_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

common::Result<bool, std::string> MemoryCredentialBackend::remove(std::string_view service,
                                                                  std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  return secrets_.erase({std::string(service), std::string(account)}) > 0;
}

CredentialsService::CredentialsService(std::unique_ptr<CredentialBackend> backend)
    : backend_(std::move(backend)) {}

void CredentialsService::call(std::string_view op, const common::json::Value& args, const CallContext&,
                              ReplyFn done) {
  // Settled before the arguments are read, so past the get and delete branches below the operation
  // can only be set.
  if (op != "get" && op != "set" && op != "delete") {
    return done(reply_error(support::unknown_operation(name(), op)));
  }
  ArgReader reader(name(), op, args);
  auto service = reader.string("service");
  if (!service.ok()) return done(reply_error(service.error()));
  auto account = reader.string("account");
  if (!account.ok()) return done(reply_error(account.error()));
  for (const auto& [key, value] :
       {std::pair{"service", &service.value()}, std::pair{"account", &account.value()}}) {
    // The keyring's attributes are C strings: an empty or NUL-holding name could not be found
    // again as written.
    if (value->empty() || value->find('\0') != std::string::npos) {
      return done(reply_error("invalid args `" + std::string(key) + "` for `" + reader.op_name() +
                              "`: must be a non-empty text without NUL characters"));
    }
  }
  auto failed = [&](const std::string& why) { return reply_error(reader.op_name() + " failed: " + why); };

  if (op == "get") {
    auto secret = backend_->get(service.value(), account.value());
    if (!secret.ok()) return done(failed(secret.error()));
    // A missing item answers null, while a stored empty secret answers an empty text, so the page
    // can tell them apart.
    return done(secret.value() ? reply_value(*secret.value()) : reply_null());
  }
  if (op == "delete") {
    auto removed = backend_->remove(service.value(), account.value());
    return done(removed.ok() ? reply_value(removed.value()) : failed(removed.error()));
  }
  // Read by hand: the common readers describe a mistyped value in their error, and a secret
  // must not travel back in an error text.
  auto raw_secret = reader.any("secret");
  if (!raw_secret.ok()) return done(reply_error(raw_secret.error()));
  if (!raw_secret.value().is_string()) {
    return done(reply_error("invalid args `secret` for `credentials.set`: expected a string"));
  }
  const std::string secret = raw_secret.value().get<std::string>();
  // The keyring backend passes the secret on as a C string: a NUL after two characters would keep
  // just those two.
  if (secret.find('\0') != std::string::npos) {
    return done(reply_error("invalid args `secret` for `credentials.set`: must not hold NUL characters"));
  }
  auto stored = backend_->set(service.value(), account.value(), secret);
  done(stored.ok() ? reply_null() : failed(stored.error()));
}

}  // namespace shell_services
