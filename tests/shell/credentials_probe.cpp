// Round-trips secrets through the credentials service on the real libsecret backend. Started
// by credentials_service_test inside a private D-Bus session with its own unlocked keyring;
// exits 0 when every step held, else 1 after one line per failed step. Secret values are never
// printed.
//   qv_credentials_probe --store SERVICE ACCOUNT   stores the secret read from standard input
//                                                  instead (the window smoke runs seed their
//                                                  keyring with the test service's key so)
#include <cstdio>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "shell/services/credentials_service.hpp"

namespace {

using common::json::Value;
using shell_services::CredentialsService;
using shell_services::ServiceReply;

ServiceReply call(CredentialsService& service, std::string_view op, const Value& args) {
  std::promise<ServiceReply> promise;
  auto answer = promise.get_future();
  service.call(op, args, {}, [&promise](ServiceReply reply) { promise.set_value(std::move(reply)); });
  return answer.get();
}

int store(CredentialsService& service, const char* item_service, const char* account) {
  std::string secret{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  ServiceReply reply = call(service, "set", {{"service", item_service}, {"account", account}, {"secret", secret}});
  if (reply.ok()) return 0;
  std::fprintf(stderr, "[probe] store: error %s\n", reply.error().dump().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CredentialsService service(std::make_unique<shell_services::LibsecretBackend>());
  if (argc == 4 && std::string_view(argv[1]) == "--store") return store(service, argv[2], argv[3]);
  const Value item = {{"service", "com.quorvantis.desktop"}, {"account", "api-key"}};
  const Value other = {{"service", "com.quorvantis.desktop"}, {"account", "other"}};
  auto with_secret = [](Value args, const char* secret) {
    args["secret"] = secret;
    return args;
  };
  struct Step {
    const char* name;
    const char* op;
    Value args;
    Value expected;
  };
  const Step steps[] = {
      {"nothing stored yet", "get", item, nullptr},
      {"store", "set", with_secret(item, "sk-first \xe2\x9c\x93"), nullptr},
      {"read back", "get", item, "sk-first \xe2\x9c\x93"},
      {"replace", "set", with_secret(item, "sk-second"), nullptr},
      {"read the replacement", "get", item, "sk-second"},
      {"another account is separate", "get", other, nullptr},
      {"delete", "delete", item, true},
      {"gone after delete", "get", item, nullptr},
      {"delete again", "delete", item, false},
  };
  int failures = 0;
  for (const auto& step : steps) {
    ServiceReply reply = call(service, step.op, step.args);
    if (!reply.ok()) {
      std::fprintf(stderr, "[probe] %s: error %s\n", step.name, reply.error().dump().c_str());
      ++failures;
    } else if (reply.value() != step.expected) {
      std::fprintf(stderr, "[probe] %s: unexpected answer\n", step.name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
