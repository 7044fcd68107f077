// Command rows of the vault file operations.
#pragma once

namespace app {
class Registry;
}

namespace files_commands {

// Adds the rows of the vault file operations that are finished, as the command table gives them.
void register_commands(app::Registry& registry);

}  // namespace files_commands
