/*
 * Calls the headless window service and the test dialog service directly, with no HTTP connection
 * in between. The helpers turn a service's reply callback into a returned value, and the label
 * passed with a call says which window it comes from. Window tests share a `LoopbackWindows`
 * registry between the service and the checks, so a created window can be looked up by the token
 * in its page address. Announcements are observed through a subscription to the event hub; the
 * creation test runs the pending main-thread work before reading them.
 */
#include "shell/loopback/loopback_services.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/loopback/bridge_token.hpp"
#include "shell_test_support.hpp"

namespace {

using common::json::Value;

// `value` holds the result when `ok` is true and the error otherwise, so both kinds of outcome
// compare through one field.
struct Answer {
  bool ok = false;
  Value value;
};

// The reply is written into the local `out`, so this suits operations that answer before
// `service.call` returns. Without an answer by then, the result reads as `ok == false` with a
// default value.
Answer call_with(shell_services::ShellService& service, const char* op, Value args, const char* label = "main") {
  Answer out;
  service.call(op, args, shell_services::CallContext{label, nullptr}, [&out](shell_services::ServiceReply reply) {
    out = reply.ok() ? Answer{true, reply.value()} : Answer{false, reply.error()};
  });
  return out;
}

Answer call(shell_services::ShellService& service, const char* op, const char* label = "main") {
  return call_with(service, op, Value::object(), label);
}

TEST(LoopbackServices, TheHeadlessWindowIsMain) {
  shell_test::ManualMainThread main_thread;
  shell::EventHub events(main_thread);
  shell::LoopbackWindows created;
  shell::HeadlessWindowService windows(events, created);
  struct Case {
    const char* op;
    bool ok;
    Value value;
  } cases[] = {
      {"list", true, Value::array({"main"})},
      {"current", true, Value("main")},
      {"setTitle", true, Value(nullptr)},
      {"setFocus", true, Value(nullptr)},
      {"setTheme", false, Value("invalid args `mode` for `window.setTheme`: missing required key `mode`")},
      {"create", false, Value("invalid args `label` for `window.create`: missing required key `label`")},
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

TEST(LoopbackServices, ACreatedWindowIsAnnouncedWithItsOwnTokenAndListedUntilClosed) {
  shell_test::ManualMainThread main_thread;
  shell::EventHub events(main_thread);
  std::vector<std::pair<std::string, std::string>> announced;
  events.add("test", shell::Subscription::every_event,
             [&](std::string_view name, std::string_view text) { announced.emplace_back(name, text); });
  shell::LoopbackWindows created;
  shell::HeadlessWindowService windows(events, created);
  Value args = Value::object();
  args["label"] = "editor-1700000000000";
  args["url"] = "index.html?mode=editor&file=%2Fv%2Fa.md";
  args["title"] = "a.md — QUORVANTIS";
  args["width"] = 1000;
  args["height"] = 750;
  args["minWidth"] = 600;
  args["minHeight"] = 400;
  Answer answer = call_with(windows, "create", args);
  ASSERT_TRUE(answer.ok) << answer.value;
  // Runs the queued main-thread work, so that the announcement has reached the subscriber before
  // it is counted.
  main_thread.run_pending();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].first, "test:window");
  auto event = common::json::parse(announced[0].second);
  ASSERT_TRUE(event.ok());
  const Value& payload = event.value();
  EXPECT_EQ(payload["label"], Value("editor-1700000000000"));
  EXPECT_EQ(payload["url"], Value("index.html?mode=editor&file=%2Fv%2Fa.md"));
  EXPECT_EQ(payload["title"], Value("a.md — QUORVANTIS"));
  EXPECT_EQ(payload["width"], Value(1000));
  EXPECT_EQ(payload["minHeight"], Value(400));
  // `centered` was not among the arguments; true is what the service fills in when no position is
  // given.
  EXPECT_EQ(payload["centered"], Value(true));
  std::string page_url = payload["pageUrl"].get<std::string>();
  const std::string prefix = "/index.html?mode=editor&file=%2Fv%2Fa.md&token=";
  // The token is appended to the window's own query and differs from run to run, so only the part
  // before it is compared.
  ASSERT_EQ(page_url.substr(0, prefix.size()), prefix);

  shell::HttpRequest request;
  // Keeps what follows the `?`, as the query of a page request would be. The registry must lead
  // from the token in it back to the window's label.
  request.query = page_url.substr(page_url.find('?') + 1);
  EXPECT_EQ(created.label_for_request(request, shell::token_in_query),
            std::optional<std::string>("editor-1700000000000"));
  request.query = "token=" + std::string(64, '0');
  EXPECT_EQ(created.label_for_request(request, shell::token_in_query), std::nullopt);

  EXPECT_EQ(call(windows, "list").value, Value::array({"main", "editor-1700000000000"}));
  // The same arguments succeeded before; now the label belongs to an open window, so a second
  // creation is refused.
  EXPECT_FALSE(call_with(windows, "create", args).ok);
  // The window to close is named by the caller's label, not by an argument. The list shrinks from
  // two entries to `main` alone.
  EXPECT_TRUE(call(windows, "close", "editor-1700000000000").ok);
  EXPECT_EQ(call(windows, "list").value, Value::array({"main"}));
}

TEST(LoopbackServices, ACreateRequestIsCheckedAsOnTheDesktop) {
  shell_test::ManualMainThread main_thread;
  shell::EventHub events(main_thread);
  shell::LoopbackWindows created;
  shell::HeadlessWindowService windows(events, created);
  struct Case {
    const char* name;
    const char* label;
    const char* url;
    int width;
    int min_width;
    const char* error;
  } cases[] = {
      {"not a detached label", "main", "index.html", 1000, 600,
       "window label must be editor-, audio- or prism- followed by letters, digits, - or _"},
      {"another origin", "editor-1", "https://example.com/", 1000, 600, "window url must be on quorvantis://app/"},
      {"a minimum above the size", "editor-2", "index.html", 500, 600,
       "window minimum size must not exceed its size"},
      {"a minimum below the floor", "editor-3", "index.html", 1000, 100,
       "invalid args `minWidth` for `window.create`: must be a whole number from 200 to 16384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value args = Value::object();
    args["label"] = c.label;
    args["url"] = c.url;
    args["width"] = c.width;
    args["minWidth"] = c.min_width;
    Answer answer = call_with(windows, "create", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Value(c.error));
  }
  // None of the refused requests may leave an entry in the registry.
  EXPECT_EQ(call(windows, "list").value, Value::array({"main"}));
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
  // Shows that the subscription does count dialogs, so the 0 above means that nothing was
  // announced. The answer itself is not looked at.
  call(dialogs, "save");
  EXPECT_EQ(announced, 1);
}

}  // namespace
