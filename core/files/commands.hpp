// Command rows of the vault file operations.
#pragma once

namespace app {
class Registry;
}

namespace files_commands {

// Adds every row of the vault file operations, as the command table gives them.
void register_commands(app::Registry& registry);

// The rows of each family of operations, each kept beside its operations.
void register_text_edit_commands(app::Registry& registry);   // append, patch
void register_reference_commands(app::Registry& registry);   // ref inspection, Markdown names, scope
void register_copy_commands(app::Registry& registry);        // copy
void register_structure_commands(app::Registry& registry);   // move, rename, folder creation

}  // namespace files_commands
