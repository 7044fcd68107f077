#include "files/commands.hpp"

namespace files_commands {

void register_reference_commands(app::Registry&) {}

}  // namespace files_commands
