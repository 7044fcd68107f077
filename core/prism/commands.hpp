// The deck-language command rows.
#pragma once

#include "command/registry.hpp"

namespace prism_commands {

void register_commands(command::Registry& registry);

}  // namespace prism_commands
