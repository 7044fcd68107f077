/*
 * Implements a clipboard, a folder scope and an event sink without a desktop, each guarding its
 * state with its own mutex. The scope keeps the folders it was given in call order and answers
 * is_allowed from that list.
 */
#include "platform/headless.hpp"

namespace platform {

common::Result<void, std::string> MemoryClipboard::write_text(std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  text_.assign(text);
  return {};
}

std::string MemoryClipboard::text() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return text_;
}

void RecordingFsScope::allow_directory(const std::filesystem::path& folder, bool recursive) {
  std::lock_guard<std::mutex> guard(mutex_);
  allowed_.emplace_back(folder.lexically_normal(), recursive);
}

bool RecordingFsScope::is_allowed(const std::filesystem::path& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto normal = path.lexically_normal();
  for (const auto& [folder, recursive] : allowed_) {
    if (normal == folder) return true;
    // For folder "/v", the path "/v/a/b" gives "a/b", two components, so it needs `recursive`;
    // "/w" gives "../w" and is skipped. An empty result means no relative form exists.
    auto rel = normal.lexically_relative(folder);
    if (rel.empty() || *rel.begin() == "..") continue;
    if (recursive || std::distance(rel.begin(), rel.end()) == 1) return true;
  }
  return false;
}

std::vector<std::filesystem::path> RecordingFsScope::allowed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::filesystem::path> out;
  for (const auto& entry : allowed_) out.push_back(entry.first);
  return out;
}

void StreamEventSink::emit_all(std::string_view event, const common::json::Value& payload) {
  common::json::Value line = common::json::Value::object();
  line["event"] = std::string(event);
  line["payload"] = payload;
  auto text = common::json::dump(line);
  // An event that cannot be written as JSON is dropped without a line.
  if (!text.ok()) return;
  // One lock over print and flush keeps lines from different threads whole.
  std::lock_guard<std::mutex> guard(mutex_);
  std::fprintf(out_, "%s\n", text.value().c_str());
  std::fflush(out_);
}

}  // namespace platform
