// Delivers events to pages: the windows of the desktop shell and the event streams of the
// loopback server.
//
// Every page is a subscriber with its window label and a delivery function. A window page gets
// an event only while it listens to that name (docs/bridge.md, `listen`/`unlisten`); its
// listening set is cleared when a new document replaces the page. An event stream of the
// loopback server is itself the subscription and gets every event.
//
// Subscribers are touched only on the main thread; `emit_all` may be called from any thread
// (the core emits from command threads) and posts the delivery to the main thread, so events
// reach each page in the order they were emitted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "command/platform.hpp"
#include "common/json.hpp"
#include "shell/bridge/main_thread.hpp"

namespace shell {

// Receives one event: its name and its payload as JSON text.
using DeliverFn = std::function<void(std::string_view event, std::string_view payload_json)>;

enum class Subscription {
  listened,    // only names the page listens to
  every_event  // everything (an event stream)
};

class EventHub final : public command::EventSink {
 public:
  explicit EventHub(MainThread& main_thread) : main_thread_(main_thread) {}

  // Main thread only, like every method below except emit_all.
  std::uint64_t add(std::string label, Subscription subscription, DeliverFn deliver);
  void remove(std::uint64_t subscriber);
  void set_listening(std::uint64_t subscriber, const std::string& event, bool listening);
  void clear_listening(std::uint64_t subscriber);

  // To every subscriber, or to those whose label is `target`.
  void emit(std::string_view event, const common::json::Value& payload,
            const std::optional<std::string>& target = std::nullopt);

  // command::EventSink, from any thread.
  void emit_all(std::string_view event, const common::json::Value& payload) override;

 private:
  struct Subscriber {
    std::string label;
    Subscription subscription = Subscription::listened;
    DeliverFn deliver;
    std::set<std::string, std::less<>> listening;
  };

  void deliver_text(const std::string& event, const std::string& payload_json,
                    const std::optional<std::string>& target);

  MainThread& main_thread_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Subscriber> subscribers_;
};

}  // namespace shell
