// Test support: a stand-in for the shell's typed `invoke` built from one loose handler, so a test
// answers any command from a table without writing out every row's types.

import type { CommandName } from '../../shell';
import type { CoreInvoke } from './handlerEnvironment';

export function fakeCoreInvoke(handler: (cmd: CommandName, args: Record<string, unknown>) => Promise<unknown>): CoreInvoke {
  return ((cmd: CommandName, args?: Record<string, unknown>) => handler(cmd, args ?? {})) as CoreInvoke;
}
