#include "shell/bridge/translation_bridge.hpp"

void quorvantis_system_translation_bootstrap() {}
