// The command rows of settings maintenance and personas.
#pragma once

namespace command {
class Registry;
}

namespace settings_commands {

// Adds the eleven rows: the four maintenance journal commands (synchronous), the five persona
// commands and the two legacy claim commands (asynchronous).
void register_commands(command::Registry& registry);

}  // namespace settings_commands
