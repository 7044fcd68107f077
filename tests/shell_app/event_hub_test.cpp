/*
 * Checks which pages the hub delivers an event to, and when. A listened page gets the events it
 * has asked for, an every_event page need not ask, and a target label narrows both. In these tests
 * emit has delivered by the time it returns, while emit_all from another thread waits until the
 * main thread is pumped. Deliveries from all pages go into one list, so their order is compared
 * along with their content.
 */
#include "shell/bridge/event_hub.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shell/bridge/menu_handler.hpp"
#include "shell_test_support.hpp"

namespace {

using common::json::Value;

struct Delivery {
  // The test's own name for the receiver, not its label: in the first test the pages main and
  // stream both have the label main.
  std::string page;
  std::string event;
  std::string payload;
  bool operator==(const Delivery&) const = default;
};

class EventHubTest : public ::testing::Test {
 protected:
  std::uint64_t add(const std::string& page, const std::string& label, shell::Subscription subscription) {
    // page is captured by value because the callback outlives this call and its reference
    // parameter.
    return hub_.add(label, subscription, [this, page](std::string_view event, std::string_view payload) {
      deliveries_.push_back({page, std::string(event), std::string(payload)});
    });
  }

  shell_test::ManualMainThread main_thread_;
  shell::EventHub hub_{main_thread_};
  std::vector<Delivery> deliveries_;
};

TEST_F(EventHubTest, WindowsGetOnlyWhatTheyListenToStreamsGetEverything) {
  auto main_window = add("main", "main", shell::Subscription::listened);
  auto editor = add("editor", "editor-1", shell::Subscription::listened);
  add("stream", "main", shell::Subscription::every_event);
  hub_.set_listening(main_window, "fs:watch", true);
  hub_.set_listening(editor, "quorvantis:theme", true);

  hub_.emit("fs:watch", Value::object({{"watchId", 1}}));
  // Targeted at editor-1, so it passes the stream by, although that takes every event sent to its
  // own label.
  hub_.emit("quorvantis:theme", Value("dark"), std::string("editor-1"));
  hub_.emit("quorvantis:theme", Value("light"), std::string("main"));
  hub_.set_listening(main_window, "fs:watch", false);
  hub_.emit("fs:watch", Value(2));

  std::vector<Delivery> expected = {
      {"main", "fs:watch", R"({"watchId":1})"},
      {"stream", "fs:watch", R"({"watchId":1})"},
      {"editor", "quorvantis:theme", R"("dark")"},
      // "main" does not listen to the theme; the stream of label main gets it as targeted.
      {"stream", "quorvantis:theme", R"("light")"},
      {"stream", "fs:watch", "2"},
  };
  EXPECT_EQ(deliveries_, expected);
}

TEST_F(EventHubTest, ANewDocumentStartsWithoutSubscriptions) {
  auto page = add("main", "main", shell::Subscription::listened);
  hub_.set_listening(page, "a", true);
  // Drops the subscriptions but keeps the page registered; remove below forgets the page itself,
  // so even a new set_listening has no effect.
  hub_.clear_listening(page);
  hub_.emit("a", Value(nullptr));
  EXPECT_TRUE(deliveries_.empty());
  hub_.remove(page);
  hub_.set_listening(page, "a", true);  // a removed page is simply unknown
  hub_.emit("a", Value(nullptr));
  EXPECT_TRUE(deliveries_.empty());
}

TEST_F(EventHubTest, CoreEventsCrossToTheMainThreadInOrder) {
  auto page = add("main", "main", shell::Subscription::listened);
  hub_.set_listening(page, "local-model:progress", true);
  std::thread core([this] {
    for (int step = 0; step < 3; ++step) {
      hub_.emit_all("local-model:progress", Value::object({{"downloadedBytes", step}}));
    }
  });
  // Joined before the check, so all three emits have returned and an empty list means they are
  // waiting, not that the thread was slow.
  core.join();
  EXPECT_TRUE(deliveries_.empty()) << "nothing is delivered off the main thread";
  main_thread_.run_pending();
  // ASSERT, because the loop below indexes three deliveries.
  ASSERT_EQ(deliveries_.size(), 3u);
  for (int step = 0; step < 3; ++step) {
    EXPECT_EQ(deliveries_[step].payload, R"({"downloadedBytes":)" + std::to_string(step) + "}");
  }
}

TEST_F(EventHubTest, MenuItemCheckForUpdatesEmitsOneNullEvent) {
  auto page = add("main", "main", shell::Subscription::listened);
  hub_.set_listening(page, "menu:check-for-updates", true);
  // Near misses by a lost letter, a capital and a trailing blank: the id has to match exactly.
  for (const char* other : {"check_for_update", "Check_for_updates", "check_for_updates ", "", "about"}) {
    shell::handle_menu_item(other, hub_);
  }
  // Pumped before the check, or an event still in the queue would go unnoticed.
  main_thread_.run_pending();
  EXPECT_TRUE(deliveries_.empty()) << "other menu ids emit nothing";
  shell::handle_menu_item("check_for_updates", hub_);
  main_thread_.run_pending();
  std::vector<Delivery> expected = {{"main", "menu:check-for-updates", "null"}};
  EXPECT_EQ(deliveries_, expected);
}

}  // namespace
