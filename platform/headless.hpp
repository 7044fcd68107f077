// Platform stand-ins for processes without a desktop session (the command tool, tests): a
// clipboard held in memory, a file-access scope that records what the core widened, and an event
// sink that writes each event as one JSON line to a stream of the caller's choosing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "command/platform.hpp"

namespace platform {

class MemoryClipboard final : public command::Clipboard {
 public:
  common::Result<void, std::string> write_text(std::string_view text) override;
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;  // guarded by mutex_
};

class RecordingFsScope final : public command::FsScope {
 public:
  void allow_directory(const std::filesystem::path& folder, bool recursive) override;
  bool is_allowed(const std::filesystem::path& path) const override;
  std::vector<std::filesystem::path> allowed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::filesystem::path, bool>> allowed_;  // guarded by mutex_
};

class StreamEventSink final : public command::EventSink {
 public:
  explicit StreamEventSink(std::FILE* out) : out_(out) {}
  void emit_all(std::string_view event, const common::json::Value& payload) override;

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace platform
