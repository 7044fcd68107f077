/*
 * Keeps the table of subscribed pages and hands each event, as JSON text, to those whose label and
 * listening set match. Both ways of emitting write the payload to text once and meet in
 * deliver_text; emit runs the deliveries before it returns, while emit_all queues them. A payload
 * that can't be written is logged and reaches no page.
 */
#include "shell/bridge/event_hub.hpp"

#include <cstdio>
#include <utility>
#include <vector>

namespace shell {

std::uint64_t EventHub::add(std::string label, Subscription subscription, DeliverFn deliver) {
  // Ids start at 1 and count up without reuse, which leaves 0 free to mean no subscription.
  std::uint64_t id = next_id_++;
  subscribers_.emplace(id, Subscriber{std::move(label), subscription, std::move(deliver), {}});
  return id;
}

void EventHub::remove(std::uint64_t subscriber) { subscribers_.erase(subscriber); }

void EventHub::set_listening(std::uint64_t subscriber, const std::string& event, bool listening) {
  auto found = subscribers_.find(subscriber);
  // An id that is no longer in the table is ignored, so a late request from a removed page changes
  // nothing.
  if (found == subscribers_.end()) return;
  if (listening) {
    found->second.listening.insert(event);
  } else {
    found->second.listening.erase(event);
  }
}

void EventHub::clear_listening(std::uint64_t subscriber) {
  auto found = subscribers_.find(subscriber);
  if (found != subscribers_.end()) found->second.listening.clear();
}

void EventHub::emit(std::string_view event, const common::json::Value& payload,
                    const std::optional<std::string>& target) {
  auto text = common::json::dump(payload);
  if (!text.ok()) {
    std::fprintf(stderr, "[Bridge] event %.*s dropped: %s\n", static_cast<int>(event.size()), event.data(),
                 text.error().c_str());
    return;
  }
  deliver_text(std::string(event), text.value(), target);
}

void EventHub::emit_all(std::string_view event, const common::json::Value& payload) {
  auto text = common::json::dump(payload);
  if (!text.ok()) {
    std::fprintf(stderr, "[Bridge] event %.*s dropped: %s\n", static_cast<int>(event.size()), event.data(),
                 text.error().c_str());
    return;
  }
  // The name and text are owned by the task because the caller's view and payload may be gone when
  // it runs; the hub itself must still exist then.
  main_thread_.post([this, name = std::string(event), json = std::move(text).value()] {
    deliver_text(name, json, std::nullopt);
  });
}

void EventHub::deliver_text(const std::string& event, const std::string& payload_json,
                            const std::optional<std::string>& target) {
  // Deliveries are collected first: a delivery function may add or remove subscribers (a page
  // that closes its window on an event).
  std::vector<DeliverFn> deliveries;
  for (const auto& [id, subscriber] : subscribers_) {
    if (target && subscriber.label != *target) continue;
    if (subscriber.subscription == Subscription::listened &&
        subscriber.listening.find(event) == subscriber.listening.end()) {
      continue;
    }
    // The function is copied, so it stays callable if an earlier delivery removes its subscriber,
    // which then still gets this event.
    deliveries.push_back(subscriber.deliver);
  }
  for (const DeliverFn& deliver : deliveries) deliver(event, payload_json);
}

}  // namespace shell
