#include "files/commands.hpp"

namespace files_commands {

void register_copy_commands(app::Registry&) {}

}  // namespace files_commands
