// The command table of the whole core, assembled from every subsystem's rows.
#pragma once

#include "command/registry.hpp"

namespace app {

// The registry of every subsystem built so far.
command::Registry build_registry();

}  // namespace app
