/*
 * Binds three named commands to their handlers: one reads the prism language state from the app's
 * user defaults, one writes it there, and one only answers null. The handlers share no state in
 * memory, so a write reaches a later read through the user defaults alone.
 */
#include "prism/commands.hpp"

#include "command/app_handle.hpp"
#include "prism/prism_lang_state.hpp"

namespace prism_commands {
namespace {

command::Reply get_prism_lang_state_handler(command::Call& call) {
  return prism_lang_state::encode_state(prism_lang_state::read_state(call.app().user_defaults()));
}

command::Reply set_prism_lang_state_handler(command::Call& call) {
  // The name "state" and this type must match the parameter declared in register_commands, whose
  // decoder yields the record fetched here.
  prism_lang_state::write_state(call.app().user_defaults(), call.get<prism_lang_state::PrismLangState>("state"));
  // The stored state is not echoed; a caller that wants it asks get_prism_lang_state.
  return command::reply_null();
}

// The touch variant locks its orientation here; a desktop window has nothing to lock.
command::Reply prism_lock_landscape_handler(command::Call&) { return command::reply_null(); }

}  // namespace

void register_commands(command::Registry& registry) {
  using command::CommandMode;
  using command::Required;
  registry.add(
      {.name = "get_prism_lang_state", .mode = CommandMode::sync, .handler = &get_prism_lang_state_handler});
  registry.add({.name = "prism_lock_landscape",
                .mode = CommandMode::async,
                .params = {{"landscape", &command::arg::boolean, Required::yes}},
                .handler = &prism_lock_landscape_handler});
  registry.add(
      {.name = "set_prism_lang_state",
       .mode = CommandMode::sync,
       .params = {{"state",
                   &command::arg::record<prism_lang_state::PrismLangState, &prism_lang_state::decode_state>,
                   Required::yes}},
       .handler = &set_prism_lang_state_handler});
}

}  // namespace prism_commands
