// The rows of the media library's foundation commands and the privacy status.
#pragma once

namespace app {
class Registry;
}

namespace media_commands {

void register_commands(app::Registry& registry);

}  // namespace media_commands
