// The command rows of vault identity, private folders and projects.
#pragma once

namespace command {
class Registry;
}

namespace vault_commands {

// Adds the sixteen rows of this subsystem, in table order.
void register_commands(command::Registry& registry);

}  // namespace vault_commands
