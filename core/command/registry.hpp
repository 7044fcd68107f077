// The command table: every named command the dispatcher serves.
//
// Each subsystem adds its own rows from its `register_commands`; `app::build_registry` calls those
// functions in one explicit list, in build order. The table is fixed once built. Lookup is the
// exact bytewise match the page relies on: names are grouped by byte length, so an unknown name
// costs one length test and at most a few in-place comparisons, without copying or allocating.
#pragma once

#include <array>
#include <deque>
#include <string_view>
#include <vector>

#include "command/command.hpp"

namespace command {

class Registry {
 public:
  static constexpr std::size_t min_name_bytes = 5;
  static constexpr std::size_t max_name_bytes = 49;

  // Adds a row. A name outside 5..49 bytes of [a-z0-9_], a name already present, a row without
  // handler or a repeated payload key is a programmer error (asserted).
  void add(CommandEntry entry);

  const CommandEntry* find(std::string_view name) const;
  // Every row, in registration order.
  std::vector<const CommandEntry*> entries() const;

 private:
  std::deque<CommandEntry> rows_;  // stable addresses for the length buckets
  std::array<std::vector<const CommandEntry*>, max_name_bytes + 1> by_length_{};
};

}  // namespace command
