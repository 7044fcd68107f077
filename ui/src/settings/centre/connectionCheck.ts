// The API key check of the Connection section. A key is checked 800 ms after the last change,
// so typing sends one check for the last text only; a key the server refuses is never stored
// and the key stored before stays. The check never reports an error: every failure is offline.

export type ConnectionStatus = 'online' | 'validating' | 'offline';

export type FetchLike = (
  url: string,
  init: { method: string; headers: Record<string, string> },
) => Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>;

export const key_check_delay_ms = 800;

/** POSTs to "<server>/check_key" with the key as bearer token; true only for an accepting answer. */
export async function checkApiKey(serverUrl: string, key: string, fetchImpl: FetchLike): Promise<boolean> {
  try {
    const answer = await fetchImpl(`${serverUrl}/check_key`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
    });
    if (!answer.ok) return false;
    const body = (await answer.json()) as Record<string, unknown> | null;
    if (typeof body !== 'object' || body === null) return false;
    return body.status === 'valid' || body.status === 'success' || body.valid === true;
  } catch {
    return false;
  }
}

export interface ConnectionCheckPorts {
  readonly serverUrl: () => string;
  readonly fetch: FetchLike;
  /** Stores an accepted (or cleared) key in the record and the credential store. */
  readonly storeKey: (key: string) => Promise<void>;
  readonly onStatus: (status: ConnectionStatus) => void;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
  readonly clearTimer?: (timer: unknown) => void;
}

export class ConnectionCheck {
  private timer: unknown = null;
  /** Raised by every change, so a check that was overtaken drops its answer. */
  private generation = 0;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(private readonly ports: ConnectionCheckPorts) {
    this.setTimer = ports.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = ports.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  }

  /** The section opened: a stored key is checked once, no key is offline at once. */
  open(storedKey: string): void {
    if (storedKey.trim() === '') {
      this.ports.onStatus('offline');
      return;
    }
    this.ports.onStatus('validating');
    void this.run(storedKey, ++this.generation, false);
  }

  change(input: string): void {
    this.cancel();
    const generation = ++this.generation;
    if (input.trim() === '') {
      this.ports.onStatus('offline');
      void this.ports.storeKey('').catch((error) => console.error('[Settings] Failed to clear the API key:', error));
      return;
    }
    this.ports.onStatus('validating');
    this.timer = this.setTimer(() => {
      this.timer = null;
      void this.run(input, generation, true);
    }, key_check_delay_ms);
  }

  cancel(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }

  close(): void {
    this.cancel();
    this.generation += 1;
  }

  private async run(key: string, generation: number, store: boolean): Promise<void> {
    const accepted = await checkApiKey(this.ports.serverUrl(), key, this.ports.fetch);
    if (generation !== this.generation) return;
    if (accepted && store) {
      try {
        await this.ports.storeKey(key);
      } catch (error) {
        console.error('[Settings] Failed to store the API key:', error);
        if (generation === this.generation) this.ports.onStatus('offline');
        return;
      }
    }
    if (generation === this.generation) this.ports.onStatus(accepted ? 'online' : 'offline');
  }
}
