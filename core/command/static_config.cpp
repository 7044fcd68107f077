/*
 * Supplies the built-in policy text, path and URL patterns, and capability grants, and answers
 * whether a window may use a service. The tables are function-local statics, built on first use
 * and then shared, so the returned views and references stay valid while the program runs. The
 * service check walks the grants, matches the window label against their patterns, and refuses
 * whatever no grant lists.
 */
#include "command/static_config.hpp"

#include <string>

namespace command::config {

std::string_view content_security_policy() {
  // "asset:" and "ipc:" stand for the local web origins of the asset protocol and the command
  // channel; the shell serves pages from its own application scheme, which 'self' covers.
  static const std::string policy =
      "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob: asset: https: http:; "
      "script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: data: asset: https: http:; "
      "worker-src 'self' blob: data:; "
      "child-src 'self' blob: data:; "
      "frame-src " +
      std::string(presentation_origin) + " https://*." +
      std::string(presentation_origin.substr(std::string_view("https://").size())) +
      " https: http:; "
      "img-src 'self' data: blob: asset: facet-thumbnail: https: http:; "
      "media-src 'self' data: blob: asset: facet-media: https: http:; "
      "connect-src 'self' ipc: asset: https: http: ws: wss:; "
      "font-src 'self' data: https: http:";
  return policy;
}

const std::vector<std::string_view>& fs_scope_patterns() {
  static const std::vector<std::string_view> patterns = {"$HOME",
                                                         "$HOME/**",
                                                         "$DESKTOP",
                                                         "$DESKTOP/**",
                                                         "$DOCUMENT",
                                                         "$DOCUMENT/**",
                                                         "$APPDATA",
                                                         "$APPDATA/**",
                                                         "/**",
                                                         "/**/.quorvantis/**",
                                                         "/**/.quorvantis_sys/**"};
  return patterns;
}

const std::vector<std::string_view>& opener_default_patterns() {
  static const std::vector<std::string_view> patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  return patterns;
}

const std::vector<std::string_view>& opener_grant_patterns() {
  static const std::vector<std::string_view> patterns = {"https://*", "http://*", "file://*"};
  return patterns;
}

const std::vector<Grant>& capability_grants() {
  // Grants add up: "main" matches both entries and so also gets "process" and "updater", while a
  // label such as "editor-1" matches only the first.
  static const std::vector<Grant> grants = {
      {.window_labels = {"main", "editor-*", "audio-*", "prism-*"},
       .services = {"app", "event", "dialog", "fs", "image", "menu", "opener", "path", "resources", "store",
                    "tray", "webview", "window", "credentials"}},
      {.window_labels = {"main"}, .services = {"process", "updater"}},
  };
  return grants;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Only a trailing star is special. "editor-*" matches "editor-7" and also "editor-" itself; a
  // shorter label such as "edit" fails because substr just returns what there is. The empty check
  // must come first, as back() needs a character.
  if (!pattern.empty() && pattern.back() == '*') {
    std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    return label.substr(0, prefix.size()) == prefix;
  }
  return pattern == label;
}

bool is_service_granted(std::string_view window_label, std::string_view service) {
  for (const Grant& grant : capability_grants()) {
    bool label_ok = false;
    for (auto pattern : grant.window_labels) label_ok = label_ok || label_matches(pattern, window_label);
    // A label match without the service does not end the search: for "main" and "updater" the
    // first grant matches the label but lacks the service, and the second one grants it.
    if (!label_ok) continue;
    for (auto granted : grant.services) {
      if (granted == service) return true;
    }
  }
  return false;
}

}  // namespace command::config
