// The 25 commands of the embedding store and its maintenance fence.
#pragma once

namespace command {
class Registry;
}

namespace embeddings_commands {

// Adds the rows, in the order of the command table.
void register_commands(command::Registry& registry);

}  // namespace embeddings_commands
