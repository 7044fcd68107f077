// The command row of document export.
#pragma once

namespace app {
class Registry;
}

namespace export_commands {
void register_commands(app::Registry& registry);
}
