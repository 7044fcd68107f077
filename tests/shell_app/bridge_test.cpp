/*
 * Follows page messages from parsed JSON to reply text: invoke runs a command, service calls a
 * registered service, and emit, listen and unlisten go to the event hub. The fixture's send hands
 * one message to the bridge under a window label and pumps the main thread until the reply
 * callback has run. Events delivered to the page labelled main are collected apart from the
 * replies, so both can be compared. The fs service records its calls, and a dialog is answered
 * only when a test does so, which lets a test look at the time in between.
 */
#include "shell/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "shell/loopback/loopback_services.hpp"
#include "shell_test_support.hpp"
#include "support/test_app.hpp"

namespace {

using common::json::Value;

// One page-side message through the real dispatcher, router and event hub.
class BridgeTest : public ::testing::Test {
 protected:
  // The raw pointers are taken before the services are moved into the router, and are good only
  // while it keeps them. Only fs and dialog are registered, which the updater row of the reply
  // table depends on.
  BridgeTest() {
    auto files = std::make_unique<shell_test::RecordingService>("fs", false);
    files_ = files.get();
    router_.add(std::move(files));
    auto dialogs = std::make_unique<shell::TestDialogService>(events_);
    dialogs_ = dialogs.get();
    router_.add(std::move(dialogs));
    router_.attach_blocking_pool(app_.application->runtime());
    page_ = events_.add("main", shell::Subscription::listened,
                        [this](std::string_view event, std::string_view payload) {
                          // Stored as name, blank and payload text, such as quorvantis:sync
                          // {"a":2}. The text is copied because the views need not outlive the
                          // callback.
                          page_events_.push_back(std::string(event) + " " + std::string(payload));
                        });
  }
  // A destructor's body runs before its members are destroyed, so the executor is shut down while
  // the bridge, router and hub still exist.
  ~BridgeTest() override { executor_.shutdown(); }

  // The reply text, once it has come back to the main thread.
  std::string send(const std::string& message_json, const std::string& label = "main") {
    auto message = shell::read_bridge_message(common::json::parse(message_json).value());
    // EXPECT, because gtest's ASSERT macros need a function returning void. The message is used
    // either way, so callers have to pass a well-formed one.
    EXPECT_TRUE(message.ok());
    std::optional<std::string> reply;
    // Only the label main has a page in the hub. Other labels go with page id 0, which will do for
    // messages that do not touch subscriptions.
    bridge_.handle(shell::PageRef{label, label == "main" ? page_ : 0}, std::move(message).value(),
                   [&reply](std::string text) { reply = std::move(text); });
    EXPECT_TRUE(main_thread_.run_until([&] { return reply.has_value(); })) << "no reply for " << message_json;
    // A missing reply has already been reported above; the empty text just lets the test go on.
    return reply.value_or("");
  }

  // Declaration order is the shell's: the services outlive the core whose threads call them.
  shell_test::ManualMainThread main_thread_;
  shell::EventHub events_{main_thread_};
  shell::ServiceRouter router_;
  test_support::TestApp app_;
  shell::SerialExecutor executor_;
  // Declared after the five objects it is built from, so it is destroyed before them.
  shell::Bridge bridge_{app_.application->dispatcher(), executor_, router_, events_, main_thread_};
  shell_test::RecordingService* files_ = nullptr;
  shell::TestDialogService* dialogs_ = nullptr;
  std::uint64_t page_ = 0;
  std::vector<std::string> page_events_;
};

struct ReplyCase {
  const char* label;
  const char* window;
  const char* message;
  // Compared as text, so the order of the keys and the wording of errors count too.
  const char* reply;
};

// The two updater rows tell two refusals apart: editor-1 is stopped because it lacks the grant,
// while main has the grant and then finds no such service registered.
const ReplyCase reply_cases[] = {
    {"a command", "main", R"({"kind":"invoke","cmd":"test_ping","args":{}})", R"({"ok":true,"value":"pong"})"},
    {"a command from a detached window", "editor-1", R"({"kind":"invoke","cmd":"test_ping","args":{}})",
     R"({"ok":true,"value":"pong"})"},
    {"an unknown command", "main", R"({"kind":"invoke","cmd":"nope_cmd","args":{}})",
     R"({"ok":false,"error":"Command nope_cmd not found"})"},
    {"a name that differs in case", "main", R"({"kind":"invoke","cmd":"Test_ping","args":{}})",
     R"({"ok":false,"error":"Command Test_ping not found"})"},
    {"an argument error", "main", R"({"kind":"invoke","cmd":"set_ui_locale","args":{}})",
     R"({"ok":false,"error":"invalid args `locale` for command `set_ui_locale`: command set_ui_locale missing required key locale"})"},
    {"a granted service", "editor-1", R"({"kind":"service","service":"fs","op":"exists","args":{"path":"/"}})",
     R"({"ok":true,"value":{"service":"fs","op":"exists"}})"},
    {"a service the window is not granted", "editor-1", R"({"kind":"service","service":"updater","op":"check"})",
     R"({"ok":false,"error":"updater.check not allowed for window editor-1"})"},
    {"a granted service that is not registered", "main", R"({"kind":"service","service":"updater","op":"check"})",
     R"({"ok":false,"error":"updater service is not available"})"},
    {"an event", "main", R"({"kind":"emit","event":"x","payload":1})", R"({"ok":true,"value":null})"},
    {"a listen", "main", R"({"kind":"listen","event":"x"})", R"({"ok":true,"value":null})"},
};

// All rows share one fixture. The row that listens stands last, so its subscription cannot affect
// another row.
TEST_F(BridgeTest, EveryMessageGetsItsReply) {
  for (const ReplyCase& c : reply_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(send(c.message, c.window), c.reply);
  }
}

// The locale set from audio-9 is read back from main, so it is not kept per window. The fs call
// then shows that the service is handed the label the message came with.
TEST_F(BridgeTest, CommandsRunOnTheExecutorWithTheCallingWindowsLabel) {
  EXPECT_EQ(send(R"({"kind":"invoke","cmd":"set_ui_locale","args":{"locale":"ja"}})", "audio-9"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(send(R"({"kind":"invoke","cmd":"get_ui_locale","args":{}})"), R"({"ok":true,"value":"ja"})");
  // ASSERT, because calls().back() below needs a recorded call.
  ASSERT_EQ(send(R"({"kind":"service","service":"fs","op":"stat","args":{}})", "prism-2"),
            R"({"ok":true,"value":{"service":"fs","op":"stat"}})");
  EXPECT_EQ(files_->calls().back().window_label, "prism-2");
}

// Of the four untargeted or targeted emits only the second arrives: the first comes before the
// listen, the third is for editor-1 and the fourth follows the unlisten. Their payloads differ, so
// the one delivery can be told from the rest.
TEST_F(BridgeTest, ListenAndEmitReachThePage) {
  send(R"({"kind":"emit","event":"quorvantis:sync","payload":{"a":1}})");
  EXPECT_TRUE(page_events_.empty()) << "the page did not listen yet";
  send(R"({"kind":"listen","event":"quorvantis:sync"})");
  send(R"({"kind":"emit","event":"quorvantis:sync","payload":{"a":2}})");
  send(R"({"kind":"emit","event":"quorvantis:sync","payload":3,"target":"editor-1"})");
  send(R"({"kind":"unlisten","event":"quorvantis:sync"})");
  send(R"({"kind":"emit","event":"quorvantis:sync","payload":4})");
  EXPECT_EQ(page_events_, std::vector<std::string>{R"(quorvantis:sync {"a":2})"});
}

// Calls the bridge directly, since send would wait for a reply that cannot come before the dialog
// is answered.
TEST_F(BridgeTest, TestDialogsWaitForTheTestsAnswer) {
  // Without this subscription the page would not be told of the dialog, and the check of its id
  // and options below would find no event.
  events_.set_listening(page_, "test:dialog", true);
  auto message = shell::read_bridge_message(
      common::json::parse(R"({"kind":"service","service":"dialog","op":"ask","args":{"message":"Delete?"}})")
          .value());
  std::optional<std::string> reply;
  bridge_.handle(shell::PageRef{"main", page_}, std::move(message).value(),
                 [&reply](std::string text) { reply = std::move(text); });
  main_thread_.run_pending();
  EXPECT_FALSE(reply.has_value()) << "a dialog waits for its answer";
  ASSERT_EQ(page_events_.size(), 1u);
  EXPECT_EQ(page_events_[0], R"(test:dialog {"dialogId":1,"kind":"ask","options":{"message":"Delete?"}})");

  // The only dialog has id 1. Refusing an answer to 2 must leave it pending, or the next answer
  // would fail.
  EXPECT_FALSE(dialogs_->answer(2, Value(true)).ok());
  ASSERT_TRUE(dialogs_->answer(1, Value(true)).ok());
  EXPECT_TRUE(main_thread_.run_until([&] { return reply.has_value(); }));
  EXPECT_EQ(reply, R"({"ok":true,"value":true})");
  // An answer uses the dialog up, so a second one for the same id is refused even though the first
  // succeeded.
  auto again = dialogs_->answer(1, Value(false));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "dialog 1 is not pending");
}

}  // namespace
