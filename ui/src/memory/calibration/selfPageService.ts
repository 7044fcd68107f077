// What the SELF page does: read every trait of the open vault, mute or unmute one through the
// canonical validator, delete one with a short undo, and open a trait's source note. One action
// runs at a time; each shows its effect at once and takes it back when it fails. After every
// change the injection pool is read again, so the next reply already follows it.

import { fsService, useAppStore } from '../../shell';
import { buildValidateCrystalClient, type CrystalGate } from '../crystalGate';
import { runIsotopeInjectionPool } from '../isotopes';
import { isotope_folder, parseInjectable } from '../isotopes/isotopeTraits';
import { joinVault } from '../isotopes/traitFiles';
import { private_origin_error, resolveTraitSource, traitRow, type TraitRow } from './selfRules';
import { useSelfPageStore } from './selfPageStore';
import { deleteTraitFiles, restoreTraitFiles, setTraitMuted, shell_self_files, type SelfFiles, type TraitSnapshot } from './selfTraitFiles';

export const undo_window_ms = 5_000;

export interface SelfPagePorts {
  readonly files: SelfFiles;
  /** Whether a source candidate (an absolute path) exists. */
  readonly exists: (path: string) => Promise<boolean>;
  readonly gate: () => CrystalGate;
  readonly reloadPool: (vaultPath: string) => Promise<void>;
}

const shell_ports: SelfPagePorts = {
  files: shell_self_files,
  exists: (path) => fsService.exists(path),
  gate: () => {
    const { serverUrl, apiKey } = useAppStore.getState().settings;
    return buildValidateCrystalClient(serverUrl, apiKey);
  },
  reloadPool: runIsotopeInjectionPool,
};

let ports: SelfPagePorts = shell_ports;
let loadSeq = 0;
let undoWindow: { vaultPath: string; snapshot: TraitSnapshot; deadline: number; timer: ReturnType<typeof setTimeout> } | null = null;

const store = () => useSelfPageStore.getState();

async function readTraitRows(vaultPath: string): Promise<TraitRow[]> {
  const folder = joinVault(vaultPath, isotope_folder);
  const names = (await ports.files.fileNames(folder)).filter((name) => name.endsWith('.md')).sort();
  const rows: TraitRow[] = [];
  for (const name of names) {
    let text: string;
    try {
      text = await ports.files.readText(`${folder}/${name}`);
    } catch {
      continue; // an unreadable trait is left out, as the pool leaves it out
    }
    const record = parseInjectable(text, 0);
    if (!record) continue;
    rows.push(traitRow({ ...record, id: name.slice(0, -3) }, await resolveTraitSource(vaultPath, record.originSource, ports.exists)));
  }
  return rows;
}

function closeUndoWindow(): void {
  if (undoWindow !== null) clearTimeout(undoWindow.timer);
  undoWindow = null;
}

/** Reads the vault's traits; a newer read or another vault's wins over this one. */
export async function loadSelfPage(vaultPath: string): Promise<void> {
  const seq = ++loadSeq;
  if (undoWindow !== null && undoWindow.vaultPath !== vaultPath) closeUndoWindow();
  store().loadStarted(vaultPath);
  try {
    const rows = await readTraitRows(vaultPath);
    if (seq === loadSeq) store().loaded(vaultPath, rows);
  } catch (err) {
    console.error('[MirrorSelf] traits could not be read:', err);
    if (seq === loadSeq) store().loadFailed(vaultPath);
  }
}

/** The page without a vault. */
export function clearSelfPage(): void {
  loadSeq += 1;
  closeUndoWindow();
  store().clear();
}

// The change is on disk by now: a pool that cannot be read again is said, not undone.
async function reloadPool(vaultPath: string): Promise<void> {
  try {
    await ports.reloadPool(vaultPath);
  } catch (err) {
    console.error('[MirrorSelf] injection pool reload failed:', err);
  }
}

export async function muteTrait(id: string, muted: boolean): Promise<void> {
  const { vaultPath, busyId } = store();
  if (vaultPath === null || busyId !== null) return;
  store().actionStarted(id, { muted });
  try {
    if ((await setTraitMuted(vaultPath, id, muted, ports.files, ports.gate())) === 'written') await reloadPool(vaultPath);
  } catch (err) {
    const privateOrigin = err instanceof Error && err.message === private_origin_error;
    console.error('[MirrorSelf] mute failed:', id, err instanceof Error ? err.message : err);
    store().actionFailed(privateOrigin ? { kind: 'private_origin', id } : { kind: 'save_failed' }, id);
    return;
  }
  await loadSelfPage(vaultPath);
  store().actionFinished();
}

function expireUndo(): void {
  const offer = undoWindow;
  undoWindow = null;
  store().undoWithdrawn();
  if (offer !== null) void loadSelfPage(offer.vaultPath);
}

export async function deleteTrait(id: string, label: string): Promise<void> {
  const { vaultPath, busyId } = store();
  if (vaultPath === null || busyId !== null) return;
  // An earlier deletion can no longer be undone; its trait stays hidden until the next read.
  closeUndoWindow();
  store().undoWithdrawn();
  store().actionStarted(id, { deleted: true });
  let snapshot: TraitSnapshot;
  try {
    snapshot = await deleteTraitFiles(vaultPath, id, ports.files);
  } catch (err) {
    console.error('[MirrorSelf] delete failed:', id, err instanceof Error ? err.message : err);
    store().actionFailed({ kind: 'save_failed' }, id);
    return;
  }
  await reloadPool(vaultPath);
  undoWindow = { vaultPath, snapshot, deadline: Date.now() + undo_window_ms, timer: setTimeout(expireUndo, undo_window_ms) };
  store().undoOffered(id, label);
  store().actionFinished();
}

export async function undoDelete(): Promise<void> {
  const offer = undoWindow;
  if (offer === null || store().busyId !== null) return;
  clearTimeout(offer.timer);
  store().actionStarted(offer.snapshot.id, null);
  try {
    await restoreTraitFiles(offer.vaultPath, offer.snapshot, ports.files);
  } catch (err) {
    console.error('[MirrorSelf] undo failed:', offer.snapshot.id, err instanceof Error ? err.message : err);
    // The trait stays deleted; the rest of the window is still there for another try.
    offer.timer = setTimeout(expireUndo, Math.max(0, offer.deadline - Date.now()));
    store().actionFailed({ kind: 'save_failed' }, null);
    return;
  }
  undoWindow = null;
  store().undoWithdrawn();
  await reloadPool(offer.vaultPath);
  await loadSelfPage(offer.vaultPath);
  store().actionFinished();
}

/** Opens a trait's source note as a tab and shows it. */
export function openTraitSource(path: string): void {
  const app = useAppStore.getState();
  app.openTab(path);
  app.setActiveFile(path);
}

/** Tests: other files, validator and pool; no read, timer or undo left over. */
export function configureSelfPage(next: Partial<SelfPagePorts> = {}): void {
  clearSelfPage();
  ports = { ...shell_ports, ...next };
}
