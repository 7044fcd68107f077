#include "shell/loopback/loopback_services.hpp"

#include <gtest/gtest.h>

#include "shell_test_support.hpp"

namespace {

using common::json::Value;

struct Answer {
  bool ok = false;
  Value value;
};

Answer call(shell_services::ShellService& service, const char* op, const char* label = "main") {
  Answer out;
  service.call(op, Value::object(), shell_services::CallContext{label, nullptr},
               [&out](shell_services::ServiceReply reply) {
                 out = reply.ok() ? Answer{true, reply.value()} : Answer{false, reply.error()};
               });
  return out;
}

TEST(LoopbackServices, TheHeadlessWindowIsMain) {
  shell::HeadlessWindowService windows;
  struct Case {
    const char* op;
    bool ok;
    Value value;
  } cases[] = {
      {"list", true, Value::array({"main"})},
      {"current", true, Value("main")},
      {"setTitle", true, Value(nullptr)},
      {"setFocus", true, Value(nullptr)},
      {"create", false, Value("window.create is not available in the loopback bridge")},
      {"close", false, Value("window.close is not available in the loopback bridge")},
      {"maximize", false, Value("unknown operation `window.maximize`")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Answer answer = call(windows, c.op);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
  }
}

TEST(LoopbackServices, AnUnknownDialogIsRefusedWithoutAnnouncement) {
  shell_test::ManualMainThread main_thread;
  shell::EventHub events(main_thread);
  int announced = 0;
  events.add("test", shell::Subscription::every_event, [&](std::string_view, std::string_view) { ++announced; });
  shell::TestDialogService dialogs(events);
  Answer answer = call(dialogs, "prompt");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Value("unknown operation `dialog.prompt`"));
  EXPECT_EQ(announced, 0);
  call(dialogs, "save");
  EXPECT_EQ(announced, 1);
}

}  // namespace
