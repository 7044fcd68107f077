// The vault switch transaction: the one road by which the open vault changes.
//
// Competing switches are settled by request ids: `beginVaultSwitchRequest` makes a new id the
// active one, and every step of an older switch sees after each await that it is no longer
// current and ends as "superseded". The store keeps the old vault, tree and active file until
// the commit step, so nothing outside sees a half-switched vault.
//
// Invariants:
//   1. The stored `vaultPath` never names a vault the store did not commit: a save that lost its
//      race writes the committed path back; a prepared participant step that fails or is
//      superseded is compensated, which restores the path stored before.
//   2. Settings writes run one at a time in call order (the persistence chain); participant
//      transactions likewise (the rebind chain). A chain step starts after the previous one
//      settled, whatever its result.
//   3. `executeVaultSwitch` never throws; every ending is an outcome and one timing line.

import {
  createChain,
  invoke,
  readSelectedVaultPathAnchor,
  replaceSelectedVaultPath,
  saveVaultPath,
  persistVaultRelocation,
  samePath,
  fsService,
  useAppStore,
  type AppSettings,
  type TreeNode,
  type VaultPathAnchor,
} from '../shell';
import { buildFileTreeWithExpansionState } from '../filetree';
import { mainSettingsVaultParticipant } from '../settings';

export type VaultSwitchPhase = 'authorizing' | 'restoring_tree' | 'persisting';

export interface VaultSwitchOutcome {
  readonly requestId: number;
  readonly outcome: 'success' | 'failed' | 'superseded';
  readonly error?: unknown;
}

export interface AtomicSnapshot {
  readonly vaultPath: string | null;
  readonly fileTree: readonly TreeNode[];
  readonly activeFile: string | null;
  readonly settings: AppSettings;
}

export interface VaultSwitchRuntime {
  buildTree(path: string): Promise<readonly TreeNode[]>;
  savePath(path: string): Promise<void>;
  getCommittedPath(): string | null;
  commit(path: string, tree: readonly TreeNode[], options: { clearActiveFile: boolean }): void;
  readPathAnchor(): Promise<VaultPathAnchor>;
  replacePath(path: string | null): Promise<void>;
  captureAtomicState(): AtomicSnapshot;
  commitAtomic(path: string, tree: readonly TreeNode[], settingsPatch: Partial<AppSettings>, options: { clearActiveFile: boolean }): void;
  restoreAtomic(snapshot: AtomicSnapshot): void;
}

export type ParticipantPrepare =
  | { readonly ok: true; readonly status: 'prepared'; readonly token: unknown }
  | { readonly ok: true; readonly status: 'inactive' | 'superseded' }
  | { readonly ok: false; readonly error: unknown };

export interface ParticipantAnswer {
  readonly ok: boolean;
  readonly status?: string;
  readonly error?: unknown;
}

/** The settings runtime's side of a switch (its vault context). */
export interface SettingsParticipant {
  prepare(vaultPath: string, requestId: number): Promise<ParticipantPrepare>;
  commit(token: unknown, apply: (settingsPatch: Partial<AppSettings>) => void): Promise<ParticipantAnswer>;
  abort(token: unknown): Promise<ParticipantAnswer>;
  finalizeAbort(token: unknown, result: 'clean' | 'failed'): Promise<ParticipantAnswer>;
}

export interface VaultSwitchOptions {
  readonly requestId: number;
  readonly vaultPath: string;
  readonly vaultKind?: string;
  readonly authorize?: () => Promise<void>;
  readonly allowEmptyTreeOnError?: boolean;
  readonly clearActiveFileOnCommit?: boolean;
  readonly onPhase?: (phase: VaultSwitchPhase) => void;
  readonly onTreeRestoreError?: (error: unknown) => void;
  readonly runtime?: VaultSwitchRuntime;
  /** Undefined: the settings runtime's main participant when rebinding is active; null: none. */
  readonly settingsParticipant?: SettingsParticipant | null;
}

export const switch_messages = {
  not_applied: 'Vault path persistence was not applied',
  anchor_unavailable: 'Selected Vault path anchor is unavailable',
  participant_inactive: 'Active Settings participant became inactive',
  superseded_poisoned: 'Superseded Vault compensation was poisoned',
  path_poisoned: 'Vault path compensation was poisoned',
  commit_poisoned: 'Vault commit compensation was poisoned',
  unavailable: 'Vault is unavailable',
} as const;

// ---- request ids --------------------------------------------------------------------------

let lastRequestId = 0;
let activeRequestId: number | null = null;

export function beginVaultSwitchRequest(): number {
  lastRequestId += 1;
  activeRequestId = lastRequestId;
  return lastRequestId;
}

export function isCurrentVaultSwitchRequest(id: number): boolean {
  return activeRequestId === id;
}

export function completeVaultSwitchRequest(id: number): boolean {
  if (activeRequestId !== id) return false;
  activeRequestId = null;
  return true;
}

export function cancelActiveVaultSwitch(): void {
  activeRequestId = null;
}

export function isVaultSwitchPending(): boolean {
  return activeRequestId !== null;
}

// ---- serialising chains -------------------------------------------------------------------

const persistenceChain = createChain();
const rebindChain = createChain();

// ---- the store's runtime ------------------------------------------------------------------

export const storeSwitchRuntime: VaultSwitchRuntime = {
  buildTree: (path) => buildFileTreeWithExpansionState(path),
  savePath: (path) => saveVaultPath(path),
  getCommittedPath: () => useAppStore.getState().vaultPath,
  commit(path, tree, { clearActiveFile }) {
    const store = useAppStore.getState();
    store.setFileTree(tree);
    store.setVaultPath(path);
    if (clearActiveFile) store.setActiveFile(null);
  },
  readPathAnchor: () => readSelectedVaultPathAnchor(),
  replacePath: (path) => replaceSelectedVaultPath(path),
  captureAtomicState() {
    const { vaultPath, fileTree, activeFile, settings } = useAppStore.getState();
    return Object.freeze({ vaultPath, fileTree, activeFile, settings });
  },
  commitAtomic(path, tree, settingsPatch, { clearActiveFile }) {
    useAppStore.setState((s) => ({
      vaultPath: path,
      fileTree: tree,
      ...(clearActiveFile ? { activeFile: null } : {}),
      settings: { ...s.settings, ...settingsPatch },
    }));
  },
  restoreAtomic(snapshot) {
    useAppStore.setState({
      vaultPath: snapshot.vaultPath,
      fileTree: snapshot.fileTree,
      activeFile: snapshot.activeFile,
      settings: snapshot.settings,
    });
  },
};

/**
 * The settings runtime's main participant while its vault-context rebinding is active. The
 * shipped configuration builds without rebinding, so there is none.
 */
export function mainSettingsParticipant(): SettingsParticipant | null {
  return mainSettingsVaultParticipant();
}

// ---- the transaction ----------------------------------------------------------------------

class Superseded {
  constructor(readonly error?: unknown) {}
}

function countTree(nodes: readonly TreeNode[]): { nodes: number; expanded: number } {
  let total = 0;
  let expanded = 0;
  const walk = (level: readonly TreeNode[]) => {
    for (const node of level) {
      total += 1;
      if (node.isExpanded) expanded += 1;
      if (node.children && node.children.length > 0) walk(node.children);
    }
  };
  walk(nodes);
  return { nodes: total, expanded };
}

const messageError = (message: string) => new Error(message);

/** Runs all four steps and answers whether every one of them succeeded. */
async function compensatePreparedVault(
  runtime: VaultSwitchRuntime,
  participant: SettingsParticipant,
  token: unknown,
  snapshot: AtomicSnapshot,
  anchor: string | null,
): Promise<boolean> {
  let clean = true;
  try {
    runtime.restoreAtomic(snapshot);
  } catch {
    clean = false;
  }
  try {
    const aborted = await participant.abort(token);
    if (!aborted.ok || aborted.status !== 'restored-awaiting-finalize') clean = false;
  } catch {
    clean = false;
  }
  try {
    await runtime.replacePath(anchor);
  } catch {
    clean = false;
  }
  try {
    const finalized = await participant.finalizeAbort(token, clean ? 'clean' : 'failed');
    if (!finalized.ok || finalized.status !== 'aborted') clean = false;
  } catch {
    clean = false;
  }
  return clean;
}

export async function executeVaultSwitch(options: VaultSwitchOptions): Promise<VaultSwitchOutcome> {
  const { requestId, vaultPath } = options;
  const runtime = options.runtime ?? storeSwitchRuntime;
  const participant = options.settingsParticipant === undefined ? mainSettingsParticipant() : options.settingsParticipant;
  const clearActiveFile = options.clearActiveFileOnCommit ?? true;
  const times = { authority: 0, tree: 0, persist: 0, commit: 0 };
  const started = performance.now();
  let tree: readonly TreeNode[] = [];
  let logged = false;

  const current = () => isCurrentVaultSwitchRequest(requestId);
  const check = () => {
    if (!current()) throw new Superseded();
  };
  const timed = async <T>(field: keyof typeof times, step: () => Promise<T> | T): Promise<T> => {
    const at = performance.now();
    try {
      return await step();
    } finally {
      times[field] = performance.now() - at;
    }
  };
  const logTiming = (outcome: VaultSwitchOutcome['outcome']) => {
    if (logged) return;
    logged = true;
    const counts = countTree(tree);
    console.info(
      `[VaultSwitch] outcome=${outcome} kind=${options.vaultKind ?? 'local_or_external'}` +
        ` authority_ms=${Math.round(times.authority)} tree_ms=${Math.round(times.tree)}` +
        ` persist_ms=${Math.round(times.persist)} commit_ms=${Math.round(times.commit)}` +
        ` total_ms=${Math.round(performance.now() - started)} nodes=${counts.nodes} expanded_dirs=${counts.expanded}`,
    );
  };

  try {
    options.onPhase?.('authorizing');
    if (options.authorize) await timed('authority', options.authorize);
    check();

    options.onPhase?.('restoring_tree');
    try {
      tree = await timed('tree', () => runtime.buildTree(vaultPath));
    } catch (err) {
      if (!options.allowEmptyTreeOnError) throw err;
      options.onTreeRestoreError?.(err);
      tree = [];
    }
    check();

    options.onPhase?.('persisting');
    if (participant === null) {
      const applied = await persistenceChain(() =>
        timed('persist', async () => {
          if (!current()) return false;
          await runtime.savePath(vaultPath);
          if (current()) return true;
          // Lost the race while saving: the file must name what the store committed.
          const committed = runtime.getCommittedPath();
          if (committed !== null && committed !== vaultPath) await runtime.savePath(committed);
          return false;
        }),
      );
      if (!applied) {
        check();
        throw messageError(switch_messages.not_applied);
      }
      check();
      await timed('commit', () => runtime.commit(vaultPath, tree, { clearActiveFile }));
    } else {
      const result = await rebindChain(() => rebindWithParticipant(participant));
      if (result === 'superseded') throw new Superseded();
    }

    logTiming('success');
    completeVaultSwitchRequest(requestId);
    return { requestId, outcome: 'success' };
  } catch (err) {
    const superseded = err instanceof Superseded;
    const error = superseded ? err.error : err;
    if (!superseded && current()) {
      logTiming('failed');
      completeVaultSwitchRequest(requestId);
      return { requestId, outcome: 'failed', error };
    }
    logTiming('superseded');
    return error === undefined ? { requestId, outcome: 'superseded' } : { requestId, outcome: 'superseded', error };
  }

  async function rebindWithParticipant(party: SettingsParticipant): Promise<'committed' | 'superseded'> {
    if (!current()) return 'superseded';
    const anchorRead = await runtime.readPathAnchor();
    if (!anchorRead.ok) throw messageError(switch_messages.anchor_unavailable);
    const anchor = anchorRead.value;
    const snapshot = runtime.captureAtomicState();

    const prepared = await party.prepare(vaultPath, requestId);
    if (!prepared.ok) throw prepared.error;
    if (prepared.status === 'inactive') throw messageError(switch_messages.participant_inactive);
    if (prepared.status !== 'prepared') return 'superseded';
    const token = prepared.token;
    const compensate = () => compensatePreparedVault(runtime, party, token, snapshot, anchor);
    const supersededNow = async (): Promise<'superseded'> => {
      if (!(await compensate())) throw messageError(switch_messages.superseded_poisoned);
      return 'superseded';
    };

    if (!current()) return supersededNow();
    try {
      await timed('persist', () => runtime.replacePath(vaultPath));
    } catch (err) {
      if (!(await compensate())) throw messageError(switch_messages.path_poisoned);
      throw err;
    }
    if (!current()) return supersededNow();

    let answer: ParticipantAnswer;
    try {
      answer = await timed('commit', () => party.commit(token, (patch) => runtime.commitAtomic(vaultPath, tree, patch, { clearActiveFile })));
    } catch (err) {
      if (!(await compensate())) throw messageError(switch_messages.commit_poisoned);
      throw err;
    }
    if (!answer.ok || answer.status !== 'committed') {
      if (!(await compensate())) throw messageError(switch_messages.commit_poisoned);
      throw answer;
    }
    return 'committed';
  }
}

// ---- the desktop switch -------------------------------------------------------------------

export function startDesktopVaultSwitch(path: string): { requestId: number; execution: Promise<VaultSwitchOutcome> } {
  const requestId = beginVaultSwitchRequest();
  const execution = (async (): Promise<VaultSwitchOutcome> => {
    let resolved = path;
    try {
      const answer = await invoke('resolve_vault_bookmark', { path });
      if (typeof answer === 'string' && answer !== '') resolved = answer;
      if (!samePath(resolved, path)) {
        const list = await persistVaultRelocation(path, resolved);
        useAppStore.getState().setVaultList(list);
        console.info('[VaultLibrary] Vault relocated:', path, resolved);
      }
    } catch (error) {
      if (isCurrentVaultSwitchRequest(requestId)) cancelActiveVaultSwitch();
      return { requestId, outcome: 'failed', error };
    }
    if (!isCurrentVaultSwitchRequest(requestId)) return { requestId, outcome: 'superseded' };
    return executeVaultSwitch({
      requestId,
      vaultPath: resolved,
      clearActiveFileOnCommit: false,
      authorize: async () => {
        if (!(await fsService.exists(resolved))) throw messageError(switch_messages.unavailable);
      },
    });
  })();
  return { requestId, execution };
}
