// What a chosen custom menu item does, apart from the toolkit that shows the menu.
#pragma once

#include <string_view>

#include "command/platform.hpp"

namespace shell {

inline constexpr std::string_view check_for_updates_item = "check_for_updates";
inline constexpr std::string_view check_for_updates_event = "menu:check-for-updates";

// "check_for_updates" emits "menu:check-for-updates" with a null payload to every window; any
// other id does nothing.
void handle_menu_item(std::string_view id, command::EventSink& events);

}  // namespace shell
