/*
 * Hands URLs and local paths to the desktop once they pass their scope: wildcard patterns for
 * URLs, the file-access scope for paths and file URLs. OpenerService::call checks first and acts
 * last, and answers `done` once on each route before it returns. Launcher and revealer are called
 * in place, so the calling thread waits for them, the file manager's D-Bus answer included. A
 * failed reveal falls back to opening the folder.
 */
#include "shell/services/opener_service.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "command/static_config.hpp"
#include "shell/services/service_support.hpp"

namespace shell_services {
namespace {

using support::ArgReader;
using support::reply_error;
using support::reply_null;

// "*" matches any run of characters, "/" included: "https://*" admits every https URL.
bool url_matches(std::string_view pattern, std::string_view url) {
  std::size_t p = 0;
  std::size_t u = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_u = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_u = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      u = ++star_u;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The URL is used up here, so whatever is left of the pattern may only be stars. "mailto:*"
  // therefore admits a bare "mailto:".
  return p == pattern.size();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path a file URL names ("file:///p" or "file://localhost/p", percent-decoded, query
// and fragment dropped); none for another host or a broken escape.
std::optional<std::string> local_path_of_file_url(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("file://").size());
  // Ten characters are compared but nine removed, so the slash stays as the start of the path:
  // "localhost/p" becomes "/p".
  if (rest.substr(0, 10) == "localhost/") rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t pos = 0; pos < rest.size(); ++pos) {
    if (rest[pos] != '%') {
      path += rest[pos];
      continue;
    }
    if (pos + 2 >= rest.size()) return std::nullopt;
    int high = hex_value(rest[pos + 1]);
    int low = hex_value(rest[pos + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each escape is decoded once and its result is not scanned again: "%2541" gives "%41", not
    // "A".
    path += static_cast<char>(high * 16 + low);
    pos += 2;
  }
  return path;
}

}  // namespace

bool is_url_in_opener_scope(std::string_view url) {
  // The two lists add up: a match in either is enough, and neither can take away what the other
  // admits.
  for (auto pattern : command::config::opener_default_patterns()) {
    if (url_matches(pattern, url)) return true;
  }
  for (auto pattern : command::config::opener_grant_patterns()) {
    if (url_matches(pattern, url)) return true;
  }
  return false;
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

common::Result<void, std::string> FileManagerRevealer::show_items(const std::vector<std::string>& uris) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string why = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    return common::err("no session bus: " + why);
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  // "(ass)" is a string array followed by one string. g_variant_new ends the builder and the call
  // takes over the floating tuple, so neither is released here.
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
                                                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                 "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
  // Released before the answer is looked at, so both outcomes give back the reference from
  // g_bus_get_sync.
  g_object_unref(bus);
  if (answer == nullptr) {
    std::string why = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return common::err(why);
  }
  g_variant_unref(answer);
  return {};
}

OpenerService::OpenerService(const platform::FsScope& scope, command::UrlLauncher& launcher,
                             ItemRevealer& revealer)
    : scope_(scope), launcher_(launcher), revealer_(revealer) {}

void OpenerService::call(std::string_view op, const common::json::Value& args, const CallContext&, ReplyFn done) {
  ArgReader reader(name(), op, args);
  // Prefixes a failure with the operation, as in "opener.openPath failed: <why>". Refused
  // arguments and scope errors are sent without this prefix.
  auto failed = [&](const std::string& why) { return reply_error(reader.op_name() + " failed: " + why); };

  if (op == "openUrl") {
    auto url = reader.string("url");
    if (!url.ok()) return done(reply_error(url.error()));
    if (!is_url_in_opener_scope(url.value())) {
      return done(reply_error("URL not allowed by the opener scope: " + url.value()));
    }
    // A file URL opens a local file like openPath does, so the file-access scope bounds it too.
    if (url.value().rfind("file://", 0) == 0) {
      auto local = local_path_of_file_url(url.value());
      // Another host or a broken escape leaves no path to check, so it is refused with the same
      // text as a URL no pattern admits.
      if (!local) return done(reply_error("URL not allowed by the opener scope: " + url.value()));
      auto allowed = scope_.check(*local);
      if (!allowed.ok()) return done(reply_error(allowed.error()));
    }
    auto opened = launcher_.open_url(url.value());
    return done(opened.ok() ? reply_null() : failed(opened.error()));
  }
  // Past this point only the two path operations remain, and they share the scope check and the
  // existence check.
  if (op != "openPath" && op != "revealItemInDir") {
    return done(reply_error(support::unknown_operation(name(), op)));
  }

  auto raw = reader.string("path");
  if (!raw.ok()) return done(reply_error(raw.error()));
  auto path = scope_.check(raw.value());
  if (!path.ok()) return done(reply_error(path.error()));
  struct stat info {};
  // Only existence matters; `info` is not read. stat follows symbolic links, so a link whose
  // target is gone fails here with the system's reason.
  if (::stat(path.value().c_str(), &info) != 0) {
    return done(failed(path.value().string() + ": " + support::errno_text(errno)));
  }
  if (op == "openPath") {
    auto opened = launcher_.open_url(path.value().string());
    return done(opened.ok() ? reply_null() : failed(opened.error()));
  }

  auto shown = revealer_.show_items({file_uri(path.value())});
  if (shown.ok()) return done(reply_null());
  // Without a file manager on the bus, the folder itself is the next best thing.
  const std::filesystem::path folder = path.value().has_parent_path() ? path.value().parent_path() : path.value();
  std::fprintf(stderr, "[Opener] the file manager could not show %s (%s); opening its folder\n",
               path.value().c_str(), shown.error().c_str());
  // The reveal's own error goes to stderr only. The reply reports the fallback, so the page sees
  // success once the folder opens.
  auto opened = launcher_.open_url(folder.string());
  done(opened.ok() ? reply_null() : failed(opened.error()));
}

}  // namespace shell_services
