// Files dragged from the operating system onto a window, as the page sees them: the event
// "shell:file-drop" {type "enter" | "over" | "drop" | "leave", paths, x, y}. The window turns
// GTK's drag signals into it; the loopback test bridge builds it from a test's request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace shell {

inline constexpr std::string_view file_drop_event = "shell:file-drop";

// The event payload, keys in the page's order.
common::json::Value file_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x,
                                      double y);

// A test's drop request {type, paths, x, y}: the type is required, paths are absolute strings
// (default none), x and y numbers (default 0). Error: the first mismatch.
[[nodiscard]] common::Result<common::json::Value, std::string> read_test_file_drop(
    const common::json::Value& body);

}  // namespace shell
