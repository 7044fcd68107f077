// Memory services of the open vault: what other features may import.
// A stand-in for the vault event bus until it lands: it remembers its vault and its subscribers
// and delivers nothing.

export interface VaultEventSubscriber {
  readonly id: string;
  readonly match: (path: string) => boolean;
  readonly onEvent: (paths: readonly string[]) => void;
}

const subscribers = new Map<string, VaultEventSubscriber>();
let currentVault: string | null = null;

export const vaultEventBus = {
  setVault(vaultPath: string | null): void {
    currentVault = vaultPath;
  },
  vault(): string | null {
    return currentVault;
  },
  subscribe(subscriber: VaultEventSubscriber): () => void {
    subscribers.set(subscriber.id, subscriber);
    return () => {
      if (subscribers.get(subscriber.id) === subscriber) subscribers.delete(subscriber.id);
    };
  },
};
