/*
 * Checks how service calls are routed: by the grant of the calling window, by whether the service
 * is registered, and by the thread the service asks for. The fixture registers recording services
 * and turns the asynchronous reply into a blocking result. Tests then compare that result with
 * what the service recorded, so a refusal is checked both by its message and by the absence of a
 * recorded call.
 */
#include "shell/bridge/service_router.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "common/runtime.hpp"
#include "shell_test_support.hpp"

namespace {

using common::json::Value;

// When ok is false, value holds the error of the reply instead of its answer.
struct Outcome {
  bool ok = false;
  Value value;
};

class ServiceRouterTest : public ::testing::Test {
 protected:
  // Ownership of each service moves to the router, so the raw pointer is saved first; it stays
  // usable as long as router_ lives. Only "dialog" asks for the main thread.
  ServiceRouterTest() {
    for (const char* name : {"fs", "dialog", "updater", "process"}) {
      bool main_thread = std::string_view(name) == "dialog";
      auto service = std::make_unique<shell_test::RecordingService>(name, main_thread);
      services_[name] = service.get();
      router_.add(std::move(service));
    }
    router_.attach_blocking_pool(runtime_);
  }

  // Blocks until the reply arrives, which keeps the promise captured by reference alive for a
  // reply from a pool thread. The recording service stores its call before it replies, so calls()
  // already includes it when this returns.
  Outcome call(const std::string& label, const std::string& service, const std::string& op) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    router_.call(label, service, op, Value::object(), nullptr, [&promise](shell_services::ServiceReply reply) {
      promise.set_value(reply.ok() ? Outcome{true, reply.value()} : Outcome{false, reply.error()});
    });
    return future.get();
  }

  // Declared before router_ and therefore destroyed after it, since the router is given this
  // runtime for its blocking work.
  common::Runtime runtime_{common::RuntimeOptions{1, 2}};
  shell::ServiceRouter router_;
  std::map<std::string, shell_test::RecordingService*> services_;
};

// Grants: every window may use the services of grant A; updates and restart belong to "main".
struct GrantCase {
  const char* label;
  const char* window;
  const char* service;
  const char* op;
  const char* refusal;  // null when the service must be reached
};

// Refusals name service, operation and window label, and an unknown service such as "shell" gets
// the same wording as a forbidden one. "editorial" shows that a shared prefix is not enough, and
// "Main" that case matters.
const GrantCase grant_cases[] = {
    {"main reads files", "main", "fs", "readTextFile", nullptr},
    {"main opens a dialog", "main", "dialog", "open", nullptr},
    {"main checks for updates", "main", "updater", "check", nullptr},
    {"main restarts", "main", "process", "restart", nullptr},
    {"editor reads files", "editor-1", "fs", "readTextFile", nullptr},
    {"editor opens a dialog", "editor-1", "dialog", "ask", nullptr},
    {"audio window reads files", "audio-1700000000", "fs", "exists", nullptr},
    {"prism window opens a dialog", "prism-7", "dialog", "message", nullptr},
    {"editor may not update", "editor-1", "updater", "check", "updater.check not allowed for window editor-1"},
    {"editor may not restart", "editor-1", "process", "restart",
     "process.restart not allowed for window editor-1"},
    {"audio may not install updates", "audio-2", "updater", "downloadAndInstall",
     "updater.downloadAndInstall not allowed for window audio-2"},
    {"a label that only starts like a grant", "editorial", "fs", "exists",
     "fs.exists not allowed for window editorial"},
    {"a label with a different case", "Main", "fs", "exists", "fs.exists not allowed for window Main"},
    {"the empty label", "", "dialog", "ask", "dialog.ask not allowed for window "},
    {"a name that is no service", "main", "shell", "exec", "shell.exec not allowed for window main"},
};

TEST_F(ServiceRouterTest, ChecksTheGrantOfTheCallingWindow) {
  for (const GrantCase& c : grant_cases) {
    SCOPED_TRACE(c.label);
    // The count test comes first because operator[] on the map would insert a null pointer for
    // "shell", which the fixture never registers. The services live through the whole table, so
    // calls are compared with the number before this row.
    std::size_t calls_before = services_.count(c.service) ? services_[c.service]->calls().size() : 0;
    Outcome outcome = call(c.window, c.service, c.op);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(outcome.ok) << outcome.value.dump();
      EXPECT_EQ(outcome.value["service"], c.service);
      auto calls = services_[c.service]->calls();
      ASSERT_EQ(calls.size(), calls_before + 1);
      EXPECT_EQ(calls.back().op, c.op);
      EXPECT_EQ(calls.back().window_label, c.window);
    } else {
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.value, Value(c.refusal));
      if (services_.count(c.service)) {
        EXPECT_EQ(services_[c.service]->calls().size(), calls_before) << "a refused call reached the service";
      }
    }
  }
}

TEST_F(ServiceRouterTest, GrantedButUnregisteredServiceIsNotAvailable) {
  // "store" passes the grant check for an editor window but is not among the four registered
  // services, so the error differs from a refusal.
  Outcome outcome = call("editor-3", "store", "load");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, Value("store service is not available"));
  // The grant is checked first: a refusal does not reveal whether the service exists.
  EXPECT_EQ(call("editor-3", "updater", "check").value, Value("updater.check not allowed for window editor-3"));
}

TEST_F(ServiceRouterTest, MainThreadServicesRunInlineOthersOnTheBlockingPool) {
  call("main", "dialog", "ask");
  call("main", "fs", "exists");
  ASSERT_EQ(services_["dialog"]->calls().size(), 1u);
  ASSERT_EQ(services_["fs"]->calls().size(), 1u);
  // The test thread makes the call, so an inline service records this same thread id, while "fs"
  // must record another.
  EXPECT_EQ(services_["dialog"]->calls()[0].thread, std::this_thread::get_id());
  EXPECT_NE(services_["fs"]->calls()[0].thread, std::this_thread::get_id());
}

}  // namespace
