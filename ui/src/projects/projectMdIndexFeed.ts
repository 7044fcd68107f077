// Keeps one view's copy of the project Markdown index current: loads the vault's shared index,
// patches the notes the vault watcher reports (a burst of more than 200 is rebuilt instead),
// patches the notes whose membership changed at once, and rebuilds when the window comes back to
// the foreground after 5 s or more. Work that finishes after `stop` is dropped.

import { isQuorvantisInternalPath } from '../filetree';
import { vaultEventBus } from '../memory';
import { onProjectMembershipChanged } from './memberResolution';
import {
  empty_md_index,
  installProjectMdSnapshot,
  isSessionArchivePath,
  loadProjectMdIndex,
  PATCH_FALLBACK_THRESHOLD,
  patchProjectMdIndex,
  projectMdSnapshot,
  type ProjectMdIndex,
  shouldRefreshOnForeground,
} from './projectMdIndex';

const change_debounce_ms = 300;

export interface MdIndexFeedPorts {
  /** The Markdown notes of the manifest, absolute; null while the vault has no manifest. */
  notes(): readonly string[] | null;
  subscribeNotes(id: string, match: (path: string) => boolean, onEvent: (paths: readonly string[]) => void): () => void;
  subscribeMembership(listener: (paths: readonly string[]) => void): () => void;
  subscribeForeground(listener: () => void): () => void;
  now(): number;
}

export interface MdIndexState {
  readonly ready: boolean;
  readonly index: ProjectMdIndex;
}

const isNotePath = (path: string) => /\.(md|markdown)$/i.test(path) && !isQuorvantisInternalPath(path) && !isSessionArchivePath(path);

let feed_count = 0;

export class ProjectMdIndexFeed {
  private state_: MdIndexState = { ready: false, index: empty_md_index };
  private lastScan_: number | null = null;
  private live_ = false;
  private pending_: string[] = [];
  private timer_: ReturnType<typeof setTimeout> | null = null;
  private readonly stops_: (() => void)[] = [];
  private readonly id_ = `project-md-index-${++feed_count}`;

  constructor(
    private readonly vaultPath: string,
    private readonly ports: MdIndexFeedPorts,
    private readonly onChange: (state: MdIndexState) => void,
  ) {}

  state(): MdIndexState {
    return this.state_;
  }

  start(): void {
    this.live_ = true;
    this.stops_.push(
      this.ports.subscribeNotes(this.id_, isNotePath, (paths) => this.collect(paths)),
      this.ports.subscribeMembership((paths) => void this.patch(paths.filter(isNotePath))),
      this.ports.subscribeForeground(() => {
        if (shouldRefreshOnForeground(this.ports.now(), this.lastScan_)) void this.load(true);
      }),
    );
    void this.load(false);
  }

  stop(): void {
    this.live_ = false;
    if (this.timer_ !== null) clearTimeout(this.timer_);
    this.timer_ = null;
    for (const stop of this.stops_.splice(0)) stop();
  }

  refresh(): Promise<void> {
    this.lastScan_ = null;
    return this.load(true);
  }

  private set(state: MdIndexState): void {
    this.state_ = state;
    this.onChange(state);
  }

  private async load(force: boolean): Promise<void> {
    const notes = this.ports.notes();
    if (notes === null) return;
    try {
      const index = await loadProjectMdIndex(this.vaultPath, notes, { force });
      if (!this.live_) return;
      this.lastScan_ = projectMdSnapshot(this.vaultPath)?.scannedAt ?? this.ports.now();
      this.set({ ready: true, index });
    } catch (err) {
      console.warn('[QMC] project note index not built:', err);
    }
  }

  private collect(paths: readonly string[]): void {
    this.pending_.push(...paths);
    if (this.timer_ !== null) return;
    this.timer_ = setTimeout(() => {
      this.timer_ = null;
      const changed = this.pending_.splice(0);
      if (new Set(changed).size > PATCH_FALLBACK_THRESHOLD) void this.load(true);
      else void this.patch(changed);
    }, change_debounce_ms);
  }

  private async patch(paths: readonly string[]): Promise<void> {
    if (paths.length === 0 || !this.state_.ready) return;
    const index = await patchProjectMdIndex(this.state_.index, this.vaultPath, paths);
    if (!this.live_) return;
    const now = this.ports.now();
    installProjectMdSnapshot(this.vaultPath, this.ports.notes() ?? [], index, now);
    this.lastScan_ = now;
    this.set({ ready: true, index });
  }
}

/** The feed's ports over the vault event bus, the membership events and the window. */
export function pageMdIndexPorts(notes: () => readonly string[] | null): MdIndexFeedPorts {
  return {
    notes,
    subscribeNotes: (id, match, onEvent) => vaultEventBus.subscribe({ id, match, onEvent }),
    subscribeMembership: (listener) => onProjectMembershipChanged(listener),
    subscribeForeground(listener) {
      const onVisible = () => {
        if (document.visibilityState === 'visible') listener();
      };
      window.addEventListener('focus', listener);
      document.addEventListener('visibilitychange', onVisible);
      return () => {
        window.removeEventListener('focus', listener);
        document.removeEventListener('visibilitychange', onVisible);
      };
    },
    now: () => Date.now(),
  };
}
