// Which web-view messages may reach the bridge: only those of the top frame of one of our
// windows, while that window shows a page of the application origin.
//
// WebKit exposes the message handler to every frame of a page, iframes included, and tells the
// shell neither the frame nor its origin. So the bridge script, injected into the top frame
// only, wraps the handler's postMessage in that frame and prefixes every message with the
// window's secret nonce and a key naming the page load:
//
//     <nonce> ":" <page key> ":" <message JSON>
//
// A frame that does not run the bridge script (an iframe, sandboxed or not) cannot know the
// nonce, since it cannot reach the top frame's script; a page of another origin that somehow
// became the top document is refused by its URI. The page key changes with every document, so
// the shell can tell a reloaded page from the one that sent a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view app_origin_prefix = "quorvantis://app/";

// True for a URI of the application origin: scheme "quorvantis", host exactly "app".
bool is_app_page_uri(std::string_view uri);

// 32 lower-case hex digits from the system's random source.
std::string new_bridge_nonce();

struct PageMessage {
  std::string page_key;   // 1..32 lower-case hex digits chosen by the page's bridge script
  std::string_view json;  // the message text, a view into the raw message
};

// The message when it comes from the bridge script of the page at `page_uri` (the web view's
// current URI); none when the origin, the nonce or the framing is wrong.
std::optional<PageMessage> accept_page_message(std::string_view page_uri, std::string_view nonce,
                                               std::string_view raw);

}  // namespace shell
