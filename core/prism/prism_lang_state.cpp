/*
 * Moves the deck-language record between a JSON argument, a JSON answer and three separate
 * user-defaults entries. Decoding is strict and stops at the first problem, while an empty
 * language passes through all four functions as a value of its own: null in JSON, and no write at
 * all in the defaults.
 */
#include "prism/prism_lang_state.hpp"

#include <utility>

#include "command/shell_commands.hpp"

namespace prism_lang_state {
namespace {

using common::json::Value;

// A null counts as present here, so it goes to `read_bool` and is not reported as missing.
common::Result<bool, std::string> required_flag(const Value& state, std::string_view key) {
  const Value* item = common::json::find_last(state, key);
  if (item == nullptr) return common::err("missing field `" + std::string(key) + "`");
  auto flag = common::json::read_bool(*item);
  if (!flag.ok()) return common::err("field `" + std::string(key) + "`: " + flag.error());
  return flag.value();
}

}  // namespace

common::Result<PrismLangState, std::string> decode_state(const Value& value) {
  if (!value.is_object()) return common::err(common::json::invalid_type(value, "a map"));
  // This check must come before the lookups, because `find_last` would quietly settle for one of
  // two equal keys.
  if (auto repeated = common::json::first_repeated_key(value)) {
    return common::err("duplicate field `" + *repeated + "`");
  }
  PrismLangState state;
  if (const Value* lang = common::json::find_last(value, "deckLang"); lang != nullptr && !lang->is_null()) {
    auto text = common::json::read_string(*lang);
    if (!text.ok()) return common::err("field `deckLang`: " + text.error());
    state.deck_lang = std::move(text).value();
  }
  auto user_override = required_flag(value, "userOverride");
  if (!user_override.ok()) return common::err(std::move(user_override).error());
  auto sync_dismissed = required_flag(value, "syncDismissed");
  if (!sync_dismissed.ok()) return common::err(std::move(sync_dismissed).error());
  state.user_override = user_override.value();
  state.sync_dismissed = sync_dismissed.value();
  return state;
}

Value encode_state(const PrismLangState& state) {
  Value out = Value::object();
  out["deckLang"] = state.deck_lang ? Value(*state.deck_lang) : Value(nullptr);
  out["userOverride"] = state.user_override;
  out["syncDismissed"] = state.sync_dismissed;
  return out;
}

PrismLangState read_state(command::UserDefaults& defaults) {
  return {.deck_lang = command::shell_commands::ns_user_defaults_get_string(defaults, deck_lang_key),
          .user_override = command::shell_commands::ns_user_defaults_get_bool(defaults, user_override_key),
          .sync_dismissed = command::shell_commands::ns_user_defaults_get_bool(defaults, sync_dismissed_key)};
}

void write_state(command::UserDefaults& defaults, const PrismLangState& state) {
  // Given no language and an override of true over a stored "fr", this leaves "fr" in place and
  // changes just the flags. A null `deckLang` therefore cannot clear the stored language.
  if (state.deck_lang)
    command::shell_commands::ns_user_defaults_set_string(defaults, deck_lang_key, *state.deck_lang);
  command::shell_commands::ns_user_defaults_set_bool(defaults, user_override_key, state.user_override);
  command::shell_commands::ns_user_defaults_set_bool(defaults, sync_dismissed_key, state.sync_dismissed);
}

}  // namespace prism_lang_state
