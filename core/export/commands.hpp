// The command row of document export.
#pragma once

namespace command {
class Registry;
}

namespace export_commands {
void register_commands(command::Registry& registry);
}
