/*
 * Turns one known menu item id into an event for every window, with no state.
 */
#include "shell/bridge/menu_handler.hpp"

#include "common/json.hpp"

namespace shell {

void handle_menu_item(std::string_view id, command::EventSink& events) {
  if (id != check_for_updates_item) return;
  events.emit_all(check_for_updates_event, common::json::Value(nullptr));
}

}  // namespace shell
