// The deck-language command rows.
#pragma once

#include "command/registry.hpp"

namespace prism_commands {

void register_commands(app::Registry& registry);

}  // namespace prism_commands
