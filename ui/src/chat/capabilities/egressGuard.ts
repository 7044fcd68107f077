// The cloud egress guard: content of private folders is never read for sending. Every path that
// feeds text or bytes to the remote service passes here first; a blocked answer carries at most
// the file's name.

import { fsService } from '../../shell';
import { isSanctumPath, type VaultNamespace } from '../../memory';

export interface EgressPorts {
  readonly isPrivate: (path: string) => boolean;
  readonly readText: (path: string) => Promise<string>;
  readonly readBytes: (path: string) => Promise<Uint8Array>;
}

const default_ports: EgressPorts = {
  isPrivate: isSanctumPath,
  readText: (path) => fsService.readTextFile(path),
  readBytes: (path) => fsService.readFile(path),
};

export type CloudRead<T extends 'content' | 'bytes'> =
  | { readonly blocked: true; readonly name: string }
  | ({ readonly blocked: false; readonly namespace: 'master' } & (T extends 'content' ? { content: string } : { bytes: Uint8Array }));

function lastSegment(path: string): string {
  const trimmed = path.replace(/\\/g, '/').replace(/\/+$/, '');
  const name = trimmed.slice(trimmed.lastIndexOf('/') + 1);
  return name === '' ? path : name;
}

export function createEgressGuard(ports: EgressPorts = default_ports) {
  const isBlockedForCloud = (path: string): boolean => ports.isPrivate(path);
  return {
    isBlockedForCloud,
    async readTextForCloud(path: string): Promise<CloudRead<'content'>> {
      if (isBlockedForCloud(path)) return { blocked: true, name: lastSegment(path) };
      return { blocked: false, content: await ports.readText(path), namespace: 'master' };
    },
    async readBytesForCloud(path: string): Promise<CloudRead<'bytes'>> {
      if (isBlockedForCloud(path)) return { blocked: true, name: lastSegment(path) };
      return { blocked: false, bytes: await ports.readBytes(path), namespace: 'master' };
    },
    vaultContextFor(path: string): { namespace: VaultNamespace } {
      return { namespace: ports.isPrivate(path) ? 'sanctum' : 'master' };
    },
  };
}

export type EgressGuard = ReturnType<typeof createEgressGuard>;

const default_guard = createEgressGuard();
export const isBlockedForCloud = default_guard.isBlockedForCloud;
export const readTextForCloud = default_guard.readTextForCloud;
export const readBytesForCloud = default_guard.readBytesForCloud;
export const vaultContextFor = default_guard.vaultContextFor;
