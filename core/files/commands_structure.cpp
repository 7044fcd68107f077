#include "files/commands.hpp"

namespace files_commands {

void register_structure_commands(app::Registry&) {}

}  // namespace files_commands
