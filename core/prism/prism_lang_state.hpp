// The deck language: the output language of generated decks, kept in the user defaults with two
// flags, whether the user chose it and whether the user dismissed following the interface
// language. Every window reads it at start and writes each change back; the last writer wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/platform.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace prism_lang_state {

inline constexpr std::string_view deck_lang_key = "prismDeckLang";
inline constexpr std::string_view user_override_key = "prismLangUserOverride";
inline constexpr std::string_view sync_dismissed_key = "prismLangSyncDismissed";

struct PrismLangState {
  std::optional<std::string> deck_lang;  // none: leave the stored language as it is
  bool user_override = false;
  bool sync_dismissed = false;

  bool operator==(const PrismLangState&) const = default;
};

// The `state` argument: `userOverride` and `syncDismissed` required booleans, `deckLang` a text,
// null or absent; any other key ignored. A key given twice is refused in every case, as is a
// value of the wrong type, each with the reason naming its field.
common::Result<PrismLangState, std::string> decode_state(const common::json::Value& value);

// {deckLang: text or null, userOverride, syncDismissed}.
common::json::Value encode_state(const PrismLangState& state);

// What is stored: the language when there is one, each flag false when absent.
PrismLangState read_state(command::UserDefaults& defaults);

// Stores the language only when given, then the override flag, then the dismissal flag.
void write_state(command::UserDefaults& defaults, const PrismLangState& state);

}  // namespace prism_lang_state
