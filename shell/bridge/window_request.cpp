/*
 * Checks the arguments of window calls and turns them into typed values before a window is
 * touched. read_window_request reads the texts first, then the sizes, and then applies the label
 * and url rules; the first failure ends it with a message for the page. The label and url checks
 * can also be called alone, and no state is shared.
 */
#include "shell/bridge/window_request.hpp"

#include <array>

#include "shell/bridge/bridge_origin.hpp"
#include "shell/services/service_support.hpp"

namespace shell {
namespace {

using common::json::Value;
using shell_services::support::ArgReader;

constexpr std::array<std::string_view, 3> detached_prefixes = {"editor-", "audio-", "prism-"};
constexpr std::size_t max_label_suffix = 64;
constexpr int min_window_side = 200;
constexpr int max_window_side = 16384;

// A window size argument: absent takes the default; otherwise a whole number in range (sizes
// come from JavaScript numbers, so 800.0 counts as 800).
common::Result<int, std::string> read_side(const ArgReader& args, const Value& raw, std::string_view key,
                                           int fallback) {
  const Value* value = common::json::find_last(raw, key);
  // The fallback skips the range check below, which is how a minimum size can default to 0
  // although 200 is the least a caller may pass.
  if (value == nullptr || value->is_null()) return fallback;
  std::string prefix = "invalid args `" + std::string(key) + "` for `" + args.op_name() + "`: ";
  if (!value->is_number()) return common::err(prefix + common::json::invalid_type(*value, "a number"));
  double side = value->get<double>();
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // range is tested before the cast, because casting a double that does not fit an int is
  // undefined. 800.5 casts to 800, differs from it and is refused.
  if (!(side >= min_window_side && side <= max_window_side) ||
      side != static_cast<double>(static_cast<int>(side))) {
    return common::err(prefix + "must be a whole number from " + std::to_string(min_window_side) + " to " +
                       std::to_string(max_window_side));
  }
  return static_cast<int>(side);
}

}  // namespace

bool is_detached_window_label(std::string_view label) {
  for (std::string_view prefix : detached_prefixes) {
    // substr shortens itself to the label's end, so a label shorter than the prefix simply
    // compares unequal.
    if (label.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = label.substr(prefix.size());
    // The limit counts only what follows the prefix: "editor-" alone is refused, and "editor-"
    // with 64 characters passes.
    if (rest.empty() || rest.size() > max_label_suffix) return false;
    for (char c : rest) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    return true;
  }
  return false;
}

common::Result<std::string, std::string> resolve_window_url(std::string_view url) {
  if (is_app_page_uri(url)) return std::string(url);
  // A relative reference may not name a scheme or a host of its own.
  if (url.find("://") != std::string_view::npos || url.substr(0, 2) == "//" ||
      url.find(':') < url.find_first_of("/?#")) {
    // A colon counts as a scheme only before the first slash, question mark or hash. "mailto:x" is
    // refused, since a missing delimiter gives npos, the largest value, while "page?t=1:2" passes.
    // "://" is refused wherever it stands, even in a query.
    return common::err("window url must be on " + std::string(app_origin_prefix));
  }
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  // Leading slashes are gone by now, so "/page" and "page" give the same address, and an empty url
  // gives the bare prefix. The unsigned cast lets bytes from 0x80 up pass, which a signed char
  // would make negative and so less than 0x20.
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == '\\') {
      return common::err(std::string("window url holds a character that needs escaping"));
    }
  }
  return std::string(app_origin_prefix) + std::string(url);
}

common::Result<ThemeMode, std::string> read_theme_mode(const Value& args) {
  ArgReader reader("window", "setTheme", args);
  auto mode = reader.string("mode");
  if (!mode.ok()) return common::err(mode.error());
  if (mode.value() == "light") return ThemeMode::light;
  if (mode.value() == "dark") return ThemeMode::dark;
  if (mode.value() == "system") return ThemeMode::system;
  return common::err(std::string("invalid args `mode` for `window.setTheme`: must be light, dark or system"));
}

common::Result<WindowRequest, std::string> read_window_request(const Value& args) {
  ArgReader reader("window", "create", args);
  WindowRequest request;
  auto label = reader.string("label");
  if (!label.ok()) return common::err(label.error());
  auto url = reader.string("url");
  if (!url.ok()) return common::err(url.error());
  auto title = reader.optional_string("title");
  if (!title.ok()) return common::err(title.error());
  struct Side {
    std::string_view key;
    int fallback;
    int* into;
  };
  // Each row points at the request field it fills, and the row order decides which bad size is
  // reported first.
  const Side sides[] = {{"width", default_window_width, &request.width},
                        {"height", default_window_height, &request.height},
                        {"minWidth", 0, &request.min_width},
                        {"minHeight", 0, &request.min_height}};
  for (const Side& side : sides) {
    auto value = read_side(reader, args, side.key, side.fallback);
    if (!value.ok()) return common::err(value.error());
    *side.into = value.value();
  }
  // Compared after the defaults are filled in, so a minWidth above the default width is refused
  // when width is absent.
  if (request.min_width > request.width || request.min_height > request.height) {
    return common::err(std::string("window minimum size must not exceed its size"));
  }
  if (!is_detached_window_label(label.value())) {
    return common::err(
        std::string("window label must be editor-, audio- or prism- followed by letters, digits, - or _"));
  }
  auto resolved = resolve_window_url(url.value());
  if (!resolved.ok()) return common::err(resolved.error());
  request.label = label.value();
  request.url = resolved.value();
  // Cuts by length alone, so both ways out of resolve_window_url must give an address that begins
  // with the prefix.
  request.relative_url = request.url.substr(app_origin_prefix.size());
  request.title = title.value();
  return request;
}

}  // namespace shell
