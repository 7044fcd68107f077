/*
 * Keeps preferences as one JSON object on disk, with nothing cached between calls. The setters and
 * remove go through change, which holds the mutex and then the file lock while it reads, rebuilds
 * and writes the document; the getters take the mutex alone and look their key up in a fresh read.
 * Failures are only logged to stderr, so a caller of a setter is not told.
 */
#include "platform/user_defaults_file.hpp"

#include <cstdio>
#include <cstring>

#include "common/control_file.hpp"
#include "common/durable_write.hpp"
#include "common/file_lock.hpp"
#include "common/ids.hpp"

namespace platform {
namespace {

// 4 << 20 is 4,194,304 bytes, or 4 MiB.
constexpr std::size_t max_document_bytes = 4 << 20;

}  // namespace

UserDefaultsFile::UserDefaultsFile(std::filesystem::path folder)
    : folder_(std::move(folder)), file_(folder_ / "user-defaults.json") {}

// Callers hold mutex_, which is not recursive, so this must not lock it again. A getter can also
// reach the rename below.
std::optional<common::json::Value> UserDefaultsFile::read_document() {
  auto text = common::control_file::read(file_, max_document_bytes);
  if (!text.ok()) {
    if (text.error().kind == common::control_file::ReadErrorKind::not_found) {
      return common::json::Value::object();
    }
    std::fprintf(stderr, "[UserDefaults] cannot read %s\n", text.error().message.c_str());
    return std::nullopt;
  }
  auto doc = common::json::parse(text.value());
  if (!doc.ok() || !doc.value().is_object()) {
    // The millisecond stamp tells damaged copies apart, and the no-replace rename keeps an earlier
    // copy if two names still collide.
    std::filesystem::path aside = file_;
    aside += ".damaged-" + std::to_string(common::time::unix_millis_now());
    if (auto moved = common::durable::rename_no_replace(file_, aside); !moved.ok()) {
      std::fprintf(stderr, "[UserDefaults] damaged preferences %s could not be set aside: %s\n", file_.c_str(),
                   std::strerror(moved.error()));
      return std::nullopt;
    }
    std::fprintf(stderr, "[UserDefaults] damaged preferences set aside as %s\n", aside.c_str());
    return common::json::Value::object();
  }
  return std::move(doc).value();
}

void UserDefaultsFile::change(std::string_view key, const std::optional<common::json::Value>& value) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::error_code ec;
  // The lock file lives in this folder, so the folder comes before the lock; the error_code
  // overload reports failure without throwing.
  std::filesystem::create_directories(folder_, ec);
  auto lock = common::FileLock::acquire(folder_ / ".user-defaults.lock", common::LockWait::block);
  if (!lock.ok()) {
    std::fprintf(stderr, "[UserDefaults] cannot lock preferences: %s\n", lock.error().message.c_str());
    return;
  }
  std::optional<common::json::Value> doc = read_document();
  if (!doc) {
    std::fprintf(stderr, "[UserDefaults] preferences left unchanged; %.*s not stored\n",
                 static_cast<int>(key.size()), key.data());
    return;
  }
  // Keep one entry per key, also when a hand-edited document repeated one.
  common::json::Value next = common::json::Value::object();
  // Set at the first match even when removing, so later repeats of the key are dropped too:
  // setting a to 9 in {"a":1,"b":2,"a":3} stores a as 9 once, and removing a leaves only b.
  bool placed = false;
  for (const auto& [k, v] : doc->items()) {
    if (k == key) {
      if (value && !placed) next[std::string(key)] = *value;
      placed = true;
      continue;
    }
    if (!next.contains(k)) next[k] = v;
  }
  // Reached with a value only when the document did not hold the key yet.
  if (value && !placed) next[std::string(key)] = *value;
  auto text = common::json::dump_pretty(next);
  if (!text.ok()) {
    std::fprintf(stderr, "[UserDefaults] cannot encode preferences: %s\n", text.error().c_str());
    return;
  }
  common::durable::WriteOptions options;
  options.mode = 0600;
  auto written = common::durable::write_file(file_, text.value(), options);
  if (!written.ok()) {
    std::fprintf(stderr, "[UserDefaults] cannot write preferences: %s\n", written.error().message.c_str());
  }
}

std::optional<std::string> UserDefaultsFile::get_string(std::string_view key) {
  std::lock_guard<std::mutex> guard(mutex_);
  const common::json::Value doc = read_document().value_or(common::json::Value::object());
  const auto* value = common::json::find_last(doc, key);
  // A value of another type counts as absent and is not converted.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void UserDefaultsFile::set_string(std::string_view key, std::string_view value) {
  change(key, common::json::Value(std::string(value)));
}

// False also stands for a missing key, a non-boolean value or an unreadable document.
bool UserDefaultsFile::get_bool(std::string_view key) {
  std::lock_guard<std::mutex> guard(mutex_);
  const common::json::Value doc = read_document().value_or(common::json::Value::object());
  const auto* value = common::json::find_last(doc, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

void UserDefaultsFile::set_bool(std::string_view key, bool value) { change(key, common::json::Value(value)); }

void UserDefaultsFile::remove(std::string_view key) { change(key, std::nullopt); }

}  // namespace platform
