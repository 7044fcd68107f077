// The user-defaults domain on Linux: one small JSON document of typed preferences.
//
// Every read looks at the file afresh and every change is a read-modify-write under an advisory
// lock (waits), published by a durable write, so the desktop shell and a command tool started
// beside it never lose each other's changes. A document that cannot be read as a JSON object is
// set aside under a ".damaged" name with a log line instead of being overwritten; a document that
// cannot be read at all (too large, not a regular file, a read error), or a damaged one that could
// not be set aside, is left as it is and the change is refused with a log line, since writing the
// one changed key over it would drop every other preference.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "command/platform.hpp"
#include "common/json.hpp"

namespace platform {

class UserDefaultsFile final : public command::UserDefaults {
 public:
  // `folder` is created on first write; the document is "<folder>/user-defaults.json".
  explicit UserDefaultsFile(std::filesystem::path folder);

  std::optional<std::string> get_string(std::string_view key) override;
  void set_string(std::string_view key, std::string_view value) override;
  bool get_bool(std::string_view key) override;
  void set_bool(std::string_view key, bool value) override;
  void remove(std::string_view key) override;

 private:
  // The document as it stands, or nothing when it must not be written over (see above). Readers
  // take nothing as an empty document.
  std::optional<common::json::Value> read_document();
  void change(std::string_view key, const std::optional<common::json::Value>& value);

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::mutex mutex_;  // orders this process's changes; the file lock orders processes
};

}  // namespace platform
