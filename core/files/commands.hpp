// Command rows of the vault file operations.
#pragma once

namespace command {
class Registry;
}

namespace files_commands {

// Adds every row of the vault file operations, as the command table gives them.
void register_commands(command::Registry& registry);

// The rows of each family of operations, each kept beside its operations.
void register_text_edit_commands(command::Registry& registry);  // append, patch
void register_reference_commands(command::Registry& registry);  // ref inspection, Markdown names, scope
void register_copy_commands(command::Registry& registry);       // copy
void register_structure_commands(command::Registry& registry);  // move, rename, folder creation

}  // namespace files_commands
