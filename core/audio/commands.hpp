// The audio and speech-recognition command rows.
#pragma once

#include "command/registry.hpp"

namespace audio_commands {

void register_commands(command::Registry& registry);

}  // namespace audio_commands
