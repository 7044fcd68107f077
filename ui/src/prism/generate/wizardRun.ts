// The hand-off of a wizard run: one generation per window, kept outside the views so the user
// can leave the generating view and come back. A re-mounted view re-attaches by starting the
// same config again; a superseded run's late callbacks reach nobody. When the deck is written,
// it is loaded into the store, unless the user has another deck open in the editor: that deck's
// pending autosave is written and the new deck is offered by a notice instead.

import { create } from 'zustand';
import { fsService } from '../../shell';
import { saveNow } from '../editor/deckSave';
import { usePrismStore, type GenerateConfig } from '../prismStore';
import { readRenderSidecar, rebuildPresentation } from '../render';
import { generatePrismDeckAsync, type GenerationCallbacks, type GenerationResult, type PollClock, type PrismCredentials } from './PrismTaskService';
import { notePendingConfig } from './pendingGeneration';

export interface WizardCredentials extends PrismCredentials {
  vaultPath: string;
  deckId: string;
  body: Record<string, unknown>;
  locale?: string;
  /** A task submitted before a reload, to follow instead of submitting again. */
  resumeTaskId?: string;
}

export type WizardCallbacks = GenerationCallbacks;

interface WizardRun {
  config: GenerateConfig;
  controller: AbortController;
  callbacks: WizardCallbacks;
  /** Set when another run or a cancel replaced this one; its ending alone does not set it. */
  superseded: boolean;
}

let active: WizardRun | null = null;
// Errors the task client already passed to onError, so the run's end does not report them twice.
const reported_errors = new WeakSet<Error>();
let test_clock: PollClock | undefined;

/** Tests run the poll loop on their own clock. */
export function setWizardPollClock(clock: PollClock | undefined): void {
  test_clock = clock;
}

/** The deck assembled while another deck was open, offered by the "Deck ready" notice. */
export const useDeckReadyNotice = create<{ path: string | null; title: string }>(() => ({ path: null, title: '' }));

const joinVault = (vaultPath: string, relative: string) => `${vaultPath.replace(/\/+$/, '')}/${relative}`;

/** Makes the written deck the store's current deck, with its sidecar when the text is still the one read. */
export async function loadAssembledDeck(path: string): Promise<void> {
  let text: string;
  try {
    text = await fsService.readTextFile(path);
  } catch (err) {
    console.warn('[Vovov] the generated deck could not be read:', err);
    usePrismStore.setState({ currentFilePath: path });
    return;
  }
  // The generating view stays until the user starts editing.
  const view = usePrismStore.getState().view;
  usePrismStore.getState().openDeck(path, text);
  usePrismStore.setState({ view });
  const sidecar = await readRenderSidecar(path);
  const state = usePrismStore.getState();
  if (sidecar && state.currentFilePath === path && state.scriptContent === text) {
    usePrismStore.setState({ renderSidecar: sidecar, presentation: rebuildPresentation(text, sidecar) });
  }
}

async function deliverAssembled(result: GenerationResult, vaultPath: string): Promise<void> {
  const path = joinVault(vaultPath, result.deckMdVaultPath);
  const state = usePrismStore.getState();
  if (state.view === 'editor' && state.currentFilePath && state.currentFilePath !== path) {
    await saveNow().catch(() => undefined);
    useDeckReadyNotice.setState({ path, title: result.manifest.title ?? '' });
    return;
  }
  await loadAssembledDeck(path);
}

export function startWizardGeneration(config: GenerateConfig, credentials: WizardCredentials, callbacks: WizardCallbacks): void {
  if (active && active.config === config) {
    active.callbacks = callbacks;
    return;
  }
  supersedeActive();
  const run: WizardRun = { config, controller: new AbortController(), callbacks, superseded: false };
  // An ended run stays the active one until another run or a cancel replaces it: a view that
  // comes back to its config re-attaches to it instead of submitting the task again.
  active = run;
  // The deck is delivered after the task client has returned, so a run that simply ended is
  // still the one its view waits for.
  const live = () => !run.superseded;
  const forward: WizardCallbacks = {
    onTaskIdReady: (id) => live() && run.callbacks.onTaskIdReady?.(id),
    onFrame: (frame) => live() && run.callbacks.onFrame?.(frame),
    onTaskState: (answer) => live() && run.callbacks.onTaskState?.(answer),
    onError: (error) => {
      reported_errors.add(error);
      if (live()) run.callbacks.onError?.(error);
    },
    onCancelled: () => live() && run.callbacks.onCancelled?.(),
    getGateOutcomes: () => run.callbacks.getGateOutcomes?.() ?? new Map(),
    onAssembled: (result) => {
      if (!live()) return;
      void deliverAssembled(result, credentials.vaultPath).then(() => live() && run.callbacks.onAssembled?.(result));
    },
  };
  notePendingConfig(config);
  void (async () => {
    try {
      // The desktop has no push notifications; the flag stays for the service's contract.
      const pushEnabled = false;
      await generatePrismDeckAsync({
        credentials: { apiKey: credentials.apiKey, serverUrl: credentials.serverUrl },
        vaultPath: credentials.vaultPath,
        deckId: credentials.deckId,
        params: credentials.body,
        callbacks: forward,
        signal: run.controller.signal,
        pushEnabled,
        locale: credentials.locale,
        clock: test_clock,
        ...(credentials.resumeTaskId ? { resume: { taskId: credentials.resumeTaskId } } : {}),
      });
    } catch (error) {
      const err = error instanceof Error ? error : new Error(String(error));
      // Failures already reported by the client reach onError there; an abort is not a failure.
      if (err.name !== 'AbortError' && live() && !/^task cancelled$/.test(err.message) && !reported_errors.has(err)) run.callbacks.onError?.(err);
    }
  })();
}

function supersedeActive(): void {
  if (!active) return;
  active.superseded = true;
  active.controller.abort();
  active = null;
}

export function cancelWizardGeneration(): void {
  supersedeActive();
  notePendingConfig(undefined);
}

/** The config of the current run, running or ended, until another run or a cancel replaces it. */
export function activeWizardConfig(): GenerateConfig | null {
  return active?.config ?? null;
}
