// What the core needs of the platform, as small interfaces.
//
// The core never includes GTK, WebKit, GIO or libsecret headers: the desktop shell and the tools
// fill these interfaces (platform/ holds the Linux implementations), and tests use fakes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace command {

// The system clipboard's plain-text slot.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Clears the clipboard, then sets the text. An error leaves the clipboard empty.
  virtual common::Result<void, std::string> write_text(std::string_view text) = 0;
};

// The application's user-defaults domain: small typed preferences that outlive the process.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // None when the key is absent or holds something other than a string.
  virtual std::optional<std::string> get_string(std::string_view key) = 0;
  virtual void set_string(std::string_view key, std::string_view value) = 0;
  // False when the key is absent or holds something other than a boolean.
  virtual bool get_bool(std::string_view key) = 0;
  virtual void set_bool(std::string_view key, bool value) = 0;
  virtual void remove(std::string_view key) = 0;
};

// Hands a URL to the user's default handler. Returns once the handler has been started; an
// error text says why it could not be started.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual common::Result<void, std::string> open_url(std::string_view url) = 0;
};

// The shell's file-access scope, which the core may widen for folders the user chose.
class FsScope {
 public:
  virtual ~FsScope() = default;
  virtual void allow_directory(const std::filesystem::path& folder, bool recursive) = 0;
  virtual bool is_allowed(const std::filesystem::path& path) const = 0;
};

// Events from the core to the pages.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Emits to every window. A failure to deliver is dropped.
  virtual void emit_all(std::string_view event, const common::json::Value& payload) = 0;
};

}  // namespace command
