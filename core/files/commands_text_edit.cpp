#include "files/commands.hpp"

namespace files_commands {

void register_text_edit_commands(app::Registry&) {}

}  // namespace files_commands
