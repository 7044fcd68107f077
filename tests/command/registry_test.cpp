/*
 * Compares the registry the application builds with a table of expected commands kept in
 * command_table.inc. The table is checked first for its own size, unique names and number of
 * synchronous rows; then each registered entry must agree with its row. Lookup by name is tested
 * with exact names and with close variants.
 */
#include "command/registry.hpp"

#include "app/build_registry.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

using command::CommandMode;
using S = command::Service;

struct TableRow {
  const char* name;
  CommandMode mode;
  std::vector<std::string> keys;  // "key?" marks an optional key
  std::vector<S> services;
};

// The included fragment supplies the initializers of the rows. The static is built on first use,
// so the references handed out stay valid for the whole run.
const std::vector<TableRow>& command_table() {
  static const std::vector<TableRow> table = {
#include "command_table.inc"
  };
  return table;
}

// Writes an entry's parameters in the table's "key?" notation. Order is kept, so swapped
// parameters count as a mismatch.
std::vector<std::string> keys_of(const command::CommandEntry& entry) {
  std::vector<std::string> keys;
  for (const auto& param : entry.params) {
    keys.push_back(std::string(param.key) + (param.required == command::Required::no ? "?" : ""));
  }
  return keys;
}

TEST(CommandTable, TheTableItselfIsWhatThePageExpects) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 135u);
  std::set<std::string> names;
  std::size_t sync_count = 0;
  for (const auto& row : table) {
    // insert reports false for a name already present, which catches duplicate rows.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    sync_count += row.mode == CommandMode::sync ? 1 : 0;
  }
  // asr_spike_transcribe keeps its arguments and answers but is asynchronous here, so a
  // transcription holds neither the GTK thread nor the synchronous commands' executor.
  EXPECT_EQ(sync_count, 77u);
}

// Strict in one direction only: a registered command without a row fails, while a row without a
// command is just printed.
TEST(CommandTable, EveryRegisteredRowMatchesTheTable) {
  command::Registry registry = app::build_registry();
  std::set<std::string> registered;
  for (const command::CommandEntry* entry : registry.entries()) {
    SCOPED_TRACE(std::string(entry->name));
    registered.insert(std::string(entry->name));
    const TableRow* row = nullptr;
    for (const auto& candidate : command_table()) {
      if (candidate.name == entry->name) row = &candidate;
    }
    ASSERT_NE(row, nullptr) << "registered command is not in the table";
    EXPECT_EQ(entry->mode, row->mode);
    EXPECT_EQ(keys_of(*entry), row->keys);
    EXPECT_EQ(entry->services, row->services);
  }
  std::vector<std::string> missing;
  for (const auto& row : command_table()) {
    if (!registered.count(row.name)) missing.emplace_back(row.name);
  }
  // Subsystems register as they land; this lists those still to come.
  std::string list;
  for (const auto& name : missing) list += " " + name;
  std::cout << "[CommandTable] " << registered.size() << " of " << command_table().size()
            << " commands registered; not yet:" << list << "\n";
}

TEST(CommandTable, ShellCommandsAreRegistered) {
  command::Registry registry = app::build_registry();
  for (const char* name : {"copy_welcome_bundle", "get_ui_locale", "greet", "haptic_feedback", "open_external",
                           "pick_folder_ios", "set_ui_locale", "test_ping", "write_clipboard_text"}) {
    EXPECT_NE(registry.find(name), nullptr) << name;
  }
}

TEST(CommandTable, EveryRegisteredNameIsFoundAndItsNeighboursAreNot) {
  command::Registry registry = app::build_registry();
  for (const command::CommandEntry* entry : registry.entries()) {
    std::string name(entry->name);
    SCOPED_TRACE(name);
    // Pointer equality: find must return the very entry that entries() lists, not an equal copy.
    EXPECT_EQ(registry.find(name), entry);
    std::string changed = name;
    // Picks a letter that differs from the last one, so greet becomes greex and a name ending in x
    // ends in y.
    changed.back() = changed.back() == 'x' ? 'y' : 'x';
    EXPECT_EQ(registry.find(changed), nullptr);
    EXPECT_EQ(registry.find(name + "s"), nullptr);
    EXPECT_EQ(registry.find(name.substr(0, name.size() - 1)), nullptr);
    std::string upper = name;
    // Plain ASCII arithmetic that relies on names starting with a lowercase letter: 'g' becomes
    // 'G'.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(registry.find(upper), nullptr);
  }
}

}  // namespace
