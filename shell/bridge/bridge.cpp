/*
 * Sorts a page message by its variant alternative and passes it to the command dispatcher, the
 * service router or the event hub. Command and service answers become reply text where they arrive
 * and are then posted to the main thread, while emit and listen reply before handle returns. The
 * callbacks keep plain pointers to the dispatcher, hub and main thread, which must outlive queued
 * work.
 */
#include "shell/bridge/bridge.hpp"

#include <utility>
#include <variant>

namespace shell {

void Bridge::handle(const PageRef& page, BridgeMessage message, ReplyTextFn reply) {
  if (auto* invoke = std::get_if<InvokeMessage>(&message)) {
    command::CommandRequest request;
    request.command = std::move(invoke->cmd);
    request.payload = std::move(invoke->args);
    request.caller = command::Caller{page.label, page.label};
    request.answer = [main = &main_thread_, reply](command::Answer answer) {
      main->post([reply, text = reply_text(answer)] { reply(text); });
    };
    // The lambda is mutable because dispatching moves the request out of its capture.
    executor_.post([dispatcher = &dispatcher_, request = std::move(request)]() mutable {
      dispatcher->dispatch_or_not_found(std::move(request));
    });
    return;
  }
  if (auto* service = std::get_if<ServiceMessage>(&message)) {
    router_.call(page.label, service->service, service->op, std::move(service->args), &events_,
                 [main = &main_thread_, reply](shell_services::ServiceReply answer) {
                   std::string text = answer.ok() ? reply_text(true, answer.value())
                                                  : reply_text(false, answer.error());
                   main->post([reply, text = std::move(text)] { reply(text); });
                 });
    return;
  }
  if (auto* emit = std::get_if<EmitMessage>(&message)) {
    events_.emit(emit->event, emit->payload, emit->target);
    reply(reply_text(true, common::json::Value(nullptr)));
    return;
  }
  // The other three alternatives have returned by now, so a new one needs its own branch above.
  const auto& listen = std::get<ListenMessage>(message);
  if (page.subscriber != 0) events_.set_listening(page.subscriber, listen.event, listen.listen);
  reply(reply_text(true, common::json::Value(nullptr)));
}

}  // namespace shell
