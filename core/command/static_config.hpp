// The configuration built into the application: product, windows, content-security policy,
// scopes, capability grants and update feed. The desktop shell reads it; nothing reads a
// configuration file at start.
#pragma once

#include <string_view>
#include <vector>

namespace command::config {

inline constexpr std::string_view product_name = "QUORVANTIS";
inline constexpr std::string_view display_name = "Quorvantis";
inline constexpr std::string_view version = "1.0.1";
// Names the per-user application folders.
inline constexpr std::string_view app_identifier = "com.quorvantis.desktop";

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view page;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

inline constexpr WindowConfig main_window{.label = "main",
                                          .title = "QUORVANTIS",
                                          .page = "index.html",
                                          .width = 1400,
                                          .height = 900,
                                          .min_width = 900,
                                          .min_height = 600};

// The outside presentation service the presentation panel frames (a deployment setting).
inline constexpr std::string_view presentation_origin = "https://gamma.app";

// The content-security policy text applied to every page the shell serves.
std::string_view content_security_policy();

// File-access scope: globs in which "*" and "**" never match a path component that begins with
// "." unless the pattern writes the dot. "$HOME", "$DESKTOP", "$DOCUMENT" and "$APPDATA" are
// filled by the shell.
const std::vector<std::string_view>& fs_scope_patterns();

// URL patterns the opener accepts.
const std::vector<std::string_view>& opener_default_patterns();
const std::vector<std::string_view>& opener_grant_patterns();

// Capability grants: which shell-service operations a window label may call.
struct Grant {
  std::vector<std::string_view> window_labels;  // "main", "editor-*" (a trailing * matches any rest)
  std::vector<std::string_view> services;       // service names of the bridge ("fs", "dialog", ...)
};
const std::vector<Grant>& capability_grants();
bool label_matches(std::string_view pattern, std::string_view label);
// True when a grant for this window label lists the service.
bool is_service_granted(std::string_view window_label, std::string_view service);

// Update feed: the manifest path on the update host and the minisign public key that every
// package must be signed with: the Base64 of the whole public-key file text (its untrusted
// comment line and its key line), key id 1B1A9F69D060904C.
inline constexpr std::string_view update_endpoint =
    "https://updates.quorvantis.app/{{target}}/{{arch}}/latest.json";
inline constexpr std::string_view update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUIxQTlGNjlEMDYwOTA0QwpSV1JNa0dEUWFaOGFHMy91"
    "TkdlUUhmaExNMlc0bXlTMXZaRHBtM2xBcnBJc2VSMVNCRlVNOUFFTgo=";

}  // namespace command::config
