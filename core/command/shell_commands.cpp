/*
 * Registers nine shell commands and holds the handlers that answer them. A handler takes its
 * arguments from the call, acts through the app's user defaults, URL launcher or clipboard where
 * it needs them, and turns a failed step into an error reply. The longest path is the welcome
 * bundle: the command finds the bundle folder among the app's resources, then runs a recursive
 * copy through the runtime into the vault. Several platform calls have thin wrappers here, and
 * text goes through one NUL check before it is stored or put on the clipboard.
 */
#include "command/shell_commands.hpp"

#include <cstdio>
#include <system_error>
#include <vector>

#include "command/app_handle.hpp"
#include "command/registry.hpp"
#include "common/runtime.hpp"

namespace command::shell_commands {
namespace {

namespace fs = std::filesystem;
using common::err;

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// rfind with position 0 tests only the start of the name, so it works as a prefix check:
// "._photo.png" is skipped while "a._b" is kept. The match is on a single file name, not on a
// path.
bool is_skipped_name(const std::string& name) { return name == ".DS_Store" || name.rfind("._", 0) == 0; }

command::Reply test_ping_handler(command::Call&) { return common::json::Value(ping_token); }

command::Reply greet_handler(command::Call& call) {
  return common::json::Value("Hello, " + call.get<std::string>("name") + "! Welcome to Quorvantis.");
}

command::Reply get_ui_locale_handler(command::Call& call) {
  auto locale = ns_user_defaults_get_string(call.app().user_defaults(), ui_locale_key);
  // An absent preference is answered with null rather than an empty string, so the caller can tell
  // "never stored" from a stored empty text.
  if (!locale) return command::reply_null();
  return common::json::Value(*locale);
}

command::Reply set_ui_locale_handler(command::Call& call) {
  // The setter runs the locale through ns_string_from_utf8, so a value holding a NUL byte is
  // stored as the empty text and the command still answers null.
  ns_user_defaults_set_string(call.app().user_defaults(), ui_locale_key, call.get<std::string>("locale"));
  return command::reply_null();
}

command::Reply open_external_handler(command::Call& call) {
  const auto& url = call.get<std::string>("url");
  // The URL test has to come before the launcher call: it is the only thing in this handler that
  // keeps other schemes, such as file or mailto, from being opened.
  if (!is_external_url(url)) {
    return command::reply_error("open_external only opens absolute http or https URLs");
  }
  auto opened = call.app().url_launcher().open_url(url);
  if (!opened.ok()) return command::reply_error(opened.error());
  return command::reply_null();
}

command::Reply write_clipboard_text_handler(command::Call& call) {
  // Text with an embedded NUL reaches the clipboard as the empty text: "a", NUL, "b" writes "",
  // not "a". That replaces the clipboard's text without an error reply.
  auto written = call.app().clipboard().write_text(ns_string_from_utf8(call.get<std::string>("text")));
  if (!written.ok()) return command::reply_error("NSPasteboard rejected text");
  return command::reply_null();
}

// Answers true when the bundle was copied and false when the target was already there; both are
// successes. Errors from the lookup, the worker and the copy all arrive as one string.
command::Reply copy_welcome_bundle_handler(command::Call& call) {
  auto copied = copy_welcome_bundle(call.app(), call.get<std::string>("vaultPath"));
  if (!copied.ok()) return command::reply_error(copied.error());
  return common::json::Value(copied.value());
}

// Shared by haptic_feedback and pick_folder_ios, which are registered so that a call to them gets
// a null reply instead of an action.
command::Reply null_handler(command::Call&) { return command::reply_null(); }

}  // namespace

std::string ns_string_from_utf8(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::string();
  return std::string(text);
}

std::optional<std::string> ns_user_defaults_get_string(command::UserDefaults& defaults, std::string_view key) {
  return defaults.get_string(key);
}

void ns_user_defaults_set_string(command::UserDefaults& defaults, std::string_view key, std::string_view value) {
  defaults.set_string(key, ns_string_from_utf8(value));
}

bool ns_user_defaults_get_bool(command::UserDefaults& defaults, std::string_view key) {
  return defaults.get_bool(key);
}

void ns_user_defaults_set_bool(command::UserDefaults& defaults, std::string_view key, bool value) {
  defaults.set_bool(key, value);
}

// Tries the candidates in order and returns the first directory, so the nested "resources"
// location wins when both exist. Without a resource folder there are no candidates, and the error
// ends right after "Tried:" and its newline.
common::Result<fs::path, std::string> resolve_welcome_bundle_dir(const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> candidates;
  if (resource_dir) {
    candidates.push_back(*resource_dir / "resources" / "welcome-bundle");
    candidates.push_back(*resource_dir / "welcome-bundle");
  }
  std::string tried;
  for (const auto& candidate : candidates) {
    // The error_code overload keeps is_directory from throwing; a candidate that cannot be
    // inspected counts as not being a folder and is listed as tried.
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
    if (!tried.empty()) tried += "\n";
    tried += candidate.string();
  }
  return err("Welcome bundle not found. Tried:\n" + tried);
}

// Works depth first: each subfolder is copied by a nested call that creates its own target folder,
// and an error from any depth is passed up unchanged. Empty folders are therefore created too.
common::Result<void, std::string> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return err("Source is not a directory: " + quoted(source));
  // A target that already exists as a folder is no error here, which lets the copy merge into it.
  fs::create_directories(target, ec);
  if (ec) return err("mkdir " + quoted(target) + ": " + ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return err("read_dir " + quoted(source) + ": " + ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return err("dir entry: " + ec.message());
    const fs::path& from = it->path();
    std::string name = from.filename().string();
    if (is_skipped_name(name)) continue;
    // The type check has its own error code so that it cannot disturb the one the loop's increment
    // reports through. When the type cannot be read, the entry is treated as a file and copy_file
    // reports the failure.
    std::error_code kind_ec;
    if (fs::is_directory(from, kind_ec)) {
      auto copied = copy_dir_recursive(from, target / name);
      if (!copied.ok()) return copied;
      continue;
    }
    fs::path to = target / name;
    std::error_code copy_ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) return err("copy " + quoted(from) + " → " + quoted(to) + ": " + copy_ec.message());
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops. Without
  // this check after the loop, a listing cut short would pass for a complete copy.
  if (ec) return err("dir entry: " + ec.message());
  return {};
}

bool is_external_url(std::string_view url) {
  std::string_view rest;
  if (url.rfind("https://", 0) == 0) {
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else {
    return false;
  }
  // A host is required, and control characters or blanks never belong in a URL handed on.
  if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return false;
  // Bytes are read as unsigned char because a signed char would make UTF-8 bytes from 0x80 up
  // negative, and the test against 0x20 would then refuse them.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

common::Result<bool, std::string> copy_welcome_bundle(const command::AppHandle& app,
                                                      const std::string& vault_path) {
  fs::path target = fs::path(vault_path) / "QUORVANTIS";
  std::error_code ec;
  // Anything at the target path, even a plain file, counts as already present and ends the call
  // with false, so a user's own changes there are not overwritten.
  if (fs::exists(target, ec)) {
    log_line("[WelcomeBundle] QUORVANTIS/ already exists, skipping copy");
    return false;
  }
  const auto& resource_dir = app.paths().resource_dir;
  // Only logged, not returned: the lookup that follows fails by itself with no candidates and
  // supplies the error.
  if (!resource_dir) log_line("[WelcomeBundle] resource_dir unavailable: no resource folder is known");
  auto bundle = resolve_welcome_bundle_dir(resource_dir);
  if (!bundle.ok()) {
    log_line("[WelcomeBundle] " + bundle.error());
    return err(bundle.error());
  }
  log_line("[WelcomeBundle] Copying " + quoted(bundle.value()) + " → " + quoted(target));
  fs::path source = bundle.value();
  // The lambda captures both paths by value, so the job owns its copies and does not depend on
  // this function's locals.
  auto job = app.runtime().run_blocking([source, target] { return copy_dir_recursive(source, target); });
  // The result has two layers: the outer one tells whether the job ran, the inner one whether the
  // copy succeeded. The outer must be checked first, since the inner exists only when it is ok.
  if (!job.ok()) return err("spawn error: " + job.error().message);
  if (!job.value().ok()) return err(job.value().error());
  log_line("[WelcomeBundle] Copy complete");
  return true;
}

// The parameter names given here must match the strings the handlers pass to call.get; renaming
// one means changing both.
void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  using command::Service;
  registry.add({.name = "copy_welcome_bundle",
                .mode = CommandMode::async,
                // A new vault's folder may not exist yet: the copy makes it.
                .params = {command::vault_root_param("vaultPath", nullptr, command::FolderRule::new_vault_root)},
                .services = {Service::app_handle},
                .handler = &copy_welcome_bundle_handler,
                .worker_error = "spawn error: "});
  registry.add({.name = "get_ui_locale", .mode = CommandMode::sync, .handler = &get_ui_locale_handler});
  registry.add({.name = "greet",
                .mode = CommandMode::sync,
                .params = {{"name", &command::arg::string, Required::yes}},
                .handler = &greet_handler});
  registry.add({.name = "haptic_feedback",
                .mode = CommandMode::async,
                .params = {{"style", &command::arg::i32, Required::no}},
                .handler = &null_handler});
  registry.add({.name = "open_external",
                .mode = CommandMode::sync,
                .params = {{"url", &command::arg::string, Required::yes}},
                .handler = &open_external_handler});
  registry.add({.name = "pick_folder_ios",
                .mode = CommandMode::async,
                .services = {Service::app_handle},
                .handler = &null_handler});
  registry.add({.name = "set_ui_locale",
                .mode = CommandMode::sync,
                .params = {{"locale", &command::arg::string, Required::yes}},
                .handler = &set_ui_locale_handler});
  registry.add({.name = "test_ping", .mode = CommandMode::sync, .handler = &test_ping_handler});
  registry.add({.name = "write_clipboard_text",
                .mode = CommandMode::sync,
                .params = {{"text", &command::arg::string, Required::yes}},
                .handler = &write_clipboard_text_handler});
}

}  // namespace command::shell_commands
