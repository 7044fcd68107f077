// The command rows of the note indexes: full-text, crystal index and change baseline.
#pragma once

namespace command {
class Registry;
}

namespace indexes_commands {

// Adds the eighteen rows of the note indexes.
void register_commands(command::Registry& registry);

}  // namespace indexes_commands
