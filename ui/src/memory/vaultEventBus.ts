// The vault event bus: one recursive file watcher on the open vault, its changed paths fanned
// out to subscribers in subscription order. A generation counter discards a watcher whose
// registration completes after the vault has changed again, so at most one watcher stays
// registered and it always belongs to the current vault.

import { fsService, type FsWatchEvent } from '../shell';

export interface VaultEventSubscriber {
  readonly id: string;
  readonly match: (path: string) => boolean;
  readonly onEvent: (paths: readonly string[]) => void;
  /**
   * A rename the watcher saw whole, old and new path together (a move within the vault), when
   * `match` accepts either. It comes before the same paths reach `onEvent`.
   */
  readonly onMove?: (from: string, to: string) => void;
}

/** Starts a recursive watch of `vaultPath`; answers the function that stops it. */
export type VaultWatchStarter = (vaultPath: string, onEvent: (event: FsWatchEvent) => void) => Promise<() => Promise<void>>;

const shell_watch: VaultWatchStarter = (vaultPath, onEvent) => fsService.watch([vaultPath], { recursive: true }, onEvent);

export class VaultEventBus {
  private readonly subscribers = new Map<string, VaultEventSubscriber>();
  private currentVault: string | null = null;
  private generation = 0;
  private stopWatcher: (() => Promise<void>) | null = null;

  constructor(private readonly startWatch: VaultWatchStarter = shell_watch) {}

  vault(): string | null {
    return this.currentVault;
  }

  setVault(vaultPath: string | null): void {
    if (vaultPath === this.currentVault) return;
    this.teardown();
    this.currentVault = vaultPath;
    if (vaultPath === null) return;

    this.generation += 1;
    const generation = this.generation;
    console.info('[VaultEventBus] Setting up single watcher for:', vaultPath);
    this.startWatch(vaultPath, (event) => this.deliver(event.paths, event.kind)).then(
      (stop) => {
        if (generation !== this.generation) {
          void stop().catch(() => {});
          return;
        }
        this.stopWatcher = stop;
        console.info('[VaultEventBus] Watcher registered successfully');
      },
      (err) => console.error('[VaultEventBus] Watcher registration FAILED:', err),
    );
  }

  /** Removes the entry only while the same subscriber object is registered under its id. */
  subscribe(subscriber: VaultEventSubscriber): () => void {
    this.subscribers.set(subscriber.id, subscriber);
    return () => {
      if (this.subscribers.get(subscriber.id) === subscriber) this.subscribers.delete(subscriber.id);
    };
  }

  /** Hands each subscriber the paths its `match` accepts; one subscriber's throw spares the rest. */
  deliver(paths: readonly string[] | undefined, kind?: FsWatchEvent['kind']): void {
    if (paths === undefined || paths.length === 0) return;
    // The watcher reports a rename it saw whole as one event of the old and the new path.
    if (kind === 'rename' && paths.length === 2) this.deliverMove(paths[0]!, paths[1]!);
    for (const subscriber of [...this.subscribers.values()]) {
      const accepted = paths.filter((path) => subscriber.match(path));
      if (accepted.length === 0) continue;
      try {
        subscriber.onEvent(accepted);
      } catch (err) {
        console.error(`[VaultEventBus] subscriber "${subscriber.id}" onEvent threw:`, err);
      }
    }
  }

  private deliverMove(from: string, to: string): void {
    for (const subscriber of [...this.subscribers.values()]) {
      if (!subscriber.onMove || !(subscriber.match(from) || subscriber.match(to))) continue;
      try {
        subscriber.onMove(from, to);
      } catch (err) {
        console.error(`[VaultEventBus] subscriber "${subscriber.id}" onMove threw:`, err);
      }
    }
  }

  private teardown(): void {
    this.generation += 1;
    const stop = this.stopWatcher;
    this.stopWatcher = null;
    if (stop === null) return;
    console.info('[VaultEventBus] Cleaning up watcher');
    void stop().catch((err) => console.error('[VaultEventBus] Watcher cleanup failed:', err));
  }
}

export const vaultEventBus = new VaultEventBus();
