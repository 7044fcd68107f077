// The audio and speech-recognition command rows.
#pragma once

#include "command/registry.hpp"

namespace audio_commands {

void register_commands(app::Registry& registry);

}  // namespace audio_commands
