// The runtime of the open vault, created and replaced as the vault or the settings that reach
// the remote service change. Every replacement raises the epoch, so views of an older runtime
// can tell its events apart and remount.

import { FacetRuntime, type FacetRuntimeConfig, type FacetRuntimeSettings } from './FacetRuntime';

type Listener = () => void;

export class FacetRuntimeManagerImpl {
  private runtime: FacetRuntime | null = null;
  private switches = 0;
  private readonly listeners = new Set<Listener>();

  get current(): FacetRuntime | null {
    return this.runtime;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  switchVault(config: Omit<FacetRuntimeConfig, 'epoch'> | null): FacetRuntime | null {
    this.runtime?.dispose();
    this.runtime = null;
    this.switches += 1;
    if (config) this.runtime = new FacetRuntime({ ...config, epoch: this.switches });
    for (const listener of [...this.listeners]) listener();
    return this.runtime;
  }
}

export const FacetRuntimeManager = new FacetRuntimeManagerImpl();

let runtimeKey: string | null = null;

export interface FacetShellRuntimeRequest {
  readonly vaultPath: string;
  readonly shell: 'desktop';
  readonly settings: FacetRuntimeSettings;
}

/** Reuses the runtime while vault, shell, server address and key are unchanged. */
export function acquireFacetShellRuntime(request: FacetShellRuntimeRequest): FacetRuntime | null {
  const key = [request.vaultPath, request.shell, request.settings.serverUrl ?? '', request.settings.apiKey ?? ''].join('\u0000');
  if (key === runtimeKey && FacetRuntimeManager.current) return FacetRuntimeManager.current;
  runtimeKey = key;
  return FacetRuntimeManager.switchVault({ vaultRoot: request.vaultPath, shell: request.shell, settings: request.settings });
}

export function releaseFacetShellRuntime(): void {
  runtimeKey = null;
  FacetRuntimeManager.switchVault(null);
}

export function acquireFacetShellRuntimeMediaSurface(runtime: FacetRuntime, kind: 'workstation' | 'editor_quick_viewer' | 'editor_full_viewer') {
  return runtime.surfaces.acquire(kind);
}

export function suspendFacetShellRuntimeMediaSession(runtime: FacetRuntime): Promise<void> {
  return runtime.suspendWorkstationMediaSession();
}
