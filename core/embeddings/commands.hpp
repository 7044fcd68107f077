// The 25 commands of the embedding store and its maintenance fence.
#pragma once

namespace app {
class Registry;
}

namespace embeddings_commands {

// Adds the rows, in the order of the command table.
void register_commands(app::Registry& registry);

}  // namespace embeddings_commands
