// The debounce-and-batch core of the vault watcher. File events arrive in bursts (an editor
// saving, a sync client writing a folder), and the consumers (indexes, embedding) are costly
// per call, so each path must first settle and settled paths travel together.
//
//   notify(paths)  each path (re)starts its own debounce timer
//   debounce fires the path joins the pending batch (once); the first path to join an empty
//                  batch starts the batch timer
//   flush()        (the batch timer, or a caller) hands the pending paths to `dispatch` in
//                  first-joined order and empties the batch; an empty batch does nothing
//   dispose()      stops every timer, empties the batch, ignores later notifications
//
// So a path that keeps changing is dispatched 2,500 ms after its last change, in a batch sent
// at most 5,000 ms after the first path of that batch settled.

export const default_debounce_ms = 2500;
export const default_batch_window_ms = 5000;

export interface VaultWatcherCoreOptions {
  readonly debounceMs?: number;
  readonly batchWindowMs?: number;
  readonly dispatch: (paths: string[]) => void | Promise<void>;
}

export class VaultWatcherCore {
  private readonly debounceMs_: number;
  private readonly batchWindowMs_: number;
  private readonly dispatch_: VaultWatcherCoreOptions['dispatch'];
  private readonly debounces_ = new Map<string, ReturnType<typeof setTimeout>>();
  /** Insertion order is first-joined order. */
  private readonly pending_ = new Set<string>();
  private batchTimer_: ReturnType<typeof setTimeout> | null = null;
  private disposed_ = false;

  constructor(options: VaultWatcherCoreOptions) {
    this.debounceMs_ = options.debounceMs ?? default_debounce_ms;
    this.batchWindowMs_ = options.batchWindowMs ?? default_batch_window_ms;
    this.dispatch_ = options.dispatch;
  }

  notify(paths: readonly string[]): void {
    if (this.disposed_) return;
    for (const path of paths) {
      const running = this.debounces_.get(path);
      if (running !== undefined) clearTimeout(running);
      this.debounces_.set(
        path,
        setTimeout(() => this.settle(path), this.debounceMs_),
      );
    }
  }

  private settle(path: string): void {
    this.debounces_.delete(path);
    if (this.pending_.has(path)) return;
    this.pending_.add(path);
    if (this.pending_.size === 1 && this.batchTimer_ === null) {
      this.batchTimer_ = setTimeout(() => this.flush(), this.batchWindowMs_);
    }
  }

  flush(): void {
    if (this.batchTimer_ !== null) clearTimeout(this.batchTimer_);
    this.batchTimer_ = null;
    if (this.pending_.size === 0) return;
    const batch = [...this.pending_];
    this.pending_.clear();
    try {
      const result = this.dispatch_(batch);
      if (result instanceof Promise) result.catch((err) => console.error('[VaultWatcher] dispatch threw:', err));
    } catch (err) {
      console.error('[VaultWatcher] dispatch threw:', err);
    }
  }

  dispose(): void {
    this.disposed_ = true;
    for (const timer of this.debounces_.values()) clearTimeout(timer);
    this.debounces_.clear();
    if (this.batchTimer_ !== null) clearTimeout(this.batchTimer_);
    this.batchTimer_ = null;
    this.pending_.clear();
  }
}
