// What the shell does with one page message, whichever transport carried it.
//
// - invoke: a CommandRequest for the dispatcher, run on the serial executor (never on the main
//   thread); the answer comes back to the main thread as the reply.
// - service: the service router, which checks the calling window's grant first.
// - emit: an event to every page, or to the pages of the target window.
// - listen / unlisten: the page's event subscription, when its transport has one per page.
// Each message gets exactly one reply, on the main thread, unless the shell stops first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "command/dispatcher.hpp"
#include "shell/bridge/bridge_message.hpp"
#include "shell/bridge/event_hub.hpp"
#include "shell/bridge/main_thread.hpp"
#include "shell/bridge/serial_executor.hpp"
#include "shell/bridge/service_router.hpp"

namespace shell {

// The page that sent a message.
struct PageRef {
  std::string label;             // its window label
  std::uint64_t subscriber = 0;  // its event subscription; 0 when the transport has none per page
};

// Takes the reply JSON text; runs on the main thread.
using ReplyTextFn = std::function<void(std::string)>;

class Bridge {
 public:
  Bridge(command::Dispatcher& dispatcher, SerialExecutor& executor, ServiceRouter& router, EventHub& events,
         MainThread& main_thread)
      : dispatcher_(dispatcher),
        executor_(executor),
        router_(router),
        events_(events),
        main_thread_(main_thread) {}

  // Main thread only.
  void handle(const PageRef& page, BridgeMessage message, ReplyTextFn reply);

 private:
  command::Dispatcher& dispatcher_;
  SerialExecutor& executor_;
  ServiceRouter& router_;
  EventHub& events_;
  MainThread& main_thread_;
};

}  // namespace shell
