/*
 * Fills one initially empty registry by passing it through the register function of each subsystem
 * in turn, then hands the finished table to the caller.
 */
#include "app/build_registry.hpp"

#include "audio/commands.hpp"
#include "command/shell_commands.hpp"
#include "cfp/commands.hpp"
#include "embeddings/commands.hpp"
#include "export/commands.hpp"
#include "files/commands.hpp"
#include "indexes/commands.hpp"
#include "media/commands.hpp"
#include "prism/commands.hpp"
#include "settings/commands.hpp"
#include "vault/commands.hpp"

namespace app {

command::Registry build_registry() {
  command::Registry registry;
  // In build order of the subsystems; each adds only its own rows.
  command::shell_commands::register_commands(registry);
  // A subsystem whose call is missing from this sequence contributes no rows to the returned
  // table.
  vault_commands::register_commands(registry);
  files_commands::register_commands(registry);
  indexes_commands::register_commands(registry);
  embeddings_commands::register_commands(registry);
  settings_commands::register_commands(registry);
  cfp_commands::register_commands(registry);
  media_commands::register_commands(registry);
  audio_commands::register_commands(registry);
  export_commands::register_commands(registry);
  prism_commands::register_commands(registry);
  // Application initialises registry_ from this result before it constructs dispatcher_ with that
  // member.
  return registry;
}

}  // namespace app
