// The rows of the media library's foundation commands and the privacy status.
#pragma once

namespace command {
class Registry;
}

namespace media_commands {

void register_commands(command::Registry& registry);

}  // namespace media_commands
