/*
 * Stores the command rows in a deque and finds them through buckets of pointers indexed by name
 * length. A row is checked against those already present before it is stored, so the buckets hold
 * no name twice where asserts are active.
 */
#include "command/registry.hpp"

#include <algorithm>

namespace command {
namespace {

[[maybe_unused]] bool is_command_name(std::string_view name) {
  if (name.size() < Registry::min_name_bytes || name.size() > Registry::max_name_bytes) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

void Registry::add(CommandEntry entry) {
  QV_ASSERT(is_command_name(entry.name), "command names are 5 to 49 bytes of [a-z0-9_]");
  QV_ASSERT(find(entry.name) == nullptr, "command names are unique");
  QV_ASSERT(entry.handler != nullptr, "every row has a handler");
  for (std::size_t i = 0; i < entry.params.size(); ++i) {
    QV_ASSERT(entry.params[i].reader != nullptr, "every payload parameter has a reader");
    for (std::size_t j = 0; j < i; ++j) {
      QV_ASSERT(entry.params[i].key != entry.params[j].key, "payload keys are unique per row");
    }
  }
  rows_.push_back(std::move(entry));
  // The name is taken from the stored row because entry has just been moved from. Appending to a
  // deque leaves earlier rows in place, so pointers already in the buckets stay valid.
  by_length_[rows_.back().name.size()].push_back(&rows_.back());
}

const CommandEntry* Registry::find(std::string_view name) const {
  // This test also guards the array index: the last bucket is 49, so a 60-byte name must return
  // here.
  if (name.size() < min_name_bytes || name.size() > max_name_bytes) return nullptr;
  for (const CommandEntry* row : by_length_[name.size()]) {
    if (row->name == name) return row;
  }
  return nullptr;
}

std::vector<const CommandEntry*> Registry::entries() const {
  std::vector<const CommandEntry*> out;
  out.reserve(rows_.size());
  for (const auto& row : rows_) out.push_back(&row);
  return out;
}

}  // namespace command
