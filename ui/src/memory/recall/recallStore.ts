// The conversational recall of the Radiza Devu: a question in plain language is planned (rules,
// then the model's slots), recalled from the vault with its crystal filters, and answered by the
// view that suits the hits, a synthesis included when the words ask for one. Pinned views are
// listed, opened, pinned and deleted here too.
//
// Every action that recalls takes a new sequence number, and every answer that arrives carries
// the number it was asked under: an answer to an older question is dropped, so a slow recall can
// never overwrite the one the user asked last. A synthesis also takes its own number, so a
// regeneration asked twice keeps only the last answer.
//
// Nothing here throws into a view: a failure ends in the error phase with its diagnostic code,
// or in the absence of a synthesis.

import { create } from 'zustand';
import { useAppStore, type RecallHit } from '../../shell';
import { createAndSaveView, deleteView as deleteViewFile, listViews, saveView } from './pinnedViews';
import { visibleHits } from './recallHits';
import { recallPorts, type RecallPorts } from './recallPorts';
import { routeRecall, type RecallRoute } from './recallRoute';
import { forgetRecallCaches, hasRemoteSettings, pageSynthesis, recallHits, recallSettings } from './recallService';
import {
  default_recall_profiles,
  type PinnedView,
  type RecallDiagnosticCode,
  type RecallFilterKey,
  type RecallFilters,
  type RecallModality,
  type RecallPhase,
  type SynthesisKind,
} from './recallTypes';
import type { Synthesis } from './synthesisClient';

export interface SynthesisSlot {
  /** idle: none asked; loading; ready: `value` holds it; none: none came (the view falls back). */
  readonly status: 'idle' | 'loading' | 'ready' | 'none';
  readonly kind: SynthesisKind | null;
  readonly value: Synthesis | null;
}

export interface RecallData {
  readonly seq: number;
  readonly query: string;
  readonly filters: RecallFilters;
  readonly modality: RecallModality | null;
  readonly profiles: readonly string[];
  /** Every hit of the last recall; the views show `shownHits` of them. */
  readonly hits: readonly RecallHit[];
  readonly phase: RecallPhase;
  readonly diagnosticCode: RecallDiagnosticCode | null;
  /** The view chosen for the shown hits, once a recall is done. */
  readonly route: RecallRoute | null;
  readonly synthesis: SynthesisSlot;
  /** The pinned view the question came from, until it is changed. */
  readonly viewId: string | null;
  readonly views: readonly PinnedView[];
}

export interface RecallActions {
  submit(query: string): Promise<void>;
  removeFilter(key: RecallFilterKey): Promise<void>;
  clearModality(): Promise<void>;
  loadView(view: PinnedView): Promise<void>;
  reset(): void;
  regenerateSynthesis(): Promise<void>;
  loadViews(): Promise<void>;
  pinView(title?: string): Promise<void>;
  deleteView(id: string): Promise<void>;
}

const no_synthesis: SynthesisSlot = { status: 'idle', kind: null, value: null };

export function initialRecallData(): Omit<RecallData, 'seq' | 'views'> {
  return {
    query: '',
    filters: {},
    modality: null,
    profiles: default_recall_profiles,
    hits: [],
    phase: 'idle',
    diagnosticCode: null,
    route: null,
    synthesis: no_synthesis,
    viewId: null,
  };
}

const agent_codes: readonly RecallDiagnosticCode[] = ['settings_missing', 'backend_rejected', 'sse_parse_failed', 'transport_failed'];

function diagnosticOf(error: unknown): RecallDiagnosticCode {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  return agent_codes.find((known) => known === code) ?? 'recall_failed';
}

function describe(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

/** The hits the views show: the chosen modality's bucket. */
export function shownHits(data: Pick<RecallData, 'hits' | 'modality'>, ports: Pick<RecallPorts, 'bucketOf'> | null = recallPorts()): RecallHit[] {
  return ports === null ? [...data.hits] : visibleHits(data.hits, data.modality, ports.bucketOf);
}

function parseSynthesis(json: string | undefined): Synthesis | null {
  if (json === undefined) return null;
  try {
    const value: unknown = JSON.parse(json);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Synthesis) : null;
  } catch {
    return null;
  }
}

let synthesis_seq = 0;

export const useRecallStore = create<RecallData & RecallActions>()((set, get) => {
  const current = (seq: number) => get().seq === seq;

  const fail = (seq: number, code: RecallDiagnosticCode, error: unknown) => {
    if (!current(seq)) return;
    console.warn('[ConversationalRecall] recall failed:', `${code}: ${describe(error)}`);
    set({ phase: 'error', hits: [], route: null, diagnosticCode: code, synthesis: no_synthesis });
  };

  async function synthesize(seq: number, regenerate: boolean): Promise<void> {
    const { route, query } = get();
    if (!current(seq) || route?.view !== 'synthesis' || route.synthesisKind === null) return;
    const kind = route.synthesisKind;
    const mine = ++synthesis_seq;
    set({ synthesis: { status: 'loading', kind, value: null } });
    const value = await pageSynthesis.synthesize({ kind, query, hits: shownHits(get()), regenerate });
    if (!current(seq) || mine !== synthesis_seq) return;
    set({ synthesis: value === null ? { status: 'none', kind, value: null } : { status: 'ready', kind, value } });
  }

  /** Chooses the view for the shown hits and asks for the synthesis it needs, unless one was seeded. */
  async function settle(seq: number): Promise<void> {
    const ports = recallPorts();
    const state = get();
    if (!current(seq) || ports === null) return;
    const route = routeRecall(shownHits(state, ports), state.query, { modality: state.modality, filters: state.filters }, ports.bucketOf);
    const seeded = state.synthesis.status === 'ready' && state.synthesis.kind === route.synthesisKind;
    set({ phase: 'done', route, ...(seeded ? {} : { synthesis: no_synthesis }) });
    if (route.view === 'synthesis' && !seeded) await synthesize(seq, false);
  }

  /** Recalls the question as the state holds it now. */
  async function recall(seq: number): Promise<void> {
    const ports = recallPorts();
    const vaultPath = useAppStore.getState().vaultPath;
    const settings = recallSettings();
    if (ports === null || vaultPath === null) return fail(seq, 'recall_failed', ports === null ? 'recall views not wired' : 'no vault open');
    set({ phase: 'recalling', route: null });
    const { query, profiles, filters } = get();
    let hits: RecallHit[];
    try {
      hits = await recallHits(ports, { query, profiles, filters }, vaultPath, settings);
    } catch (error) {
      return fail(seq, 'recall_failed', error);
    }
    if (!current(seq)) return;
    set({ hits });
    await settle(seq);
  }

  const next = () => {
    const seq = get().seq + 1;
    set({ seq });
    return seq;
  };

  return {
    seq: 0,
    ...initialRecallData(),
    views: [],

    async submit(query) {
      const trimmed = query.trim();
      if (trimmed === '') return;
      const seq = next();
      set({ ...initialRecallData(), query: trimmed });
      const settings = recallSettings();
      if (!hasRemoteSettings(settings)) return fail(seq, 'settings_missing', 'no API key or server address');
      const ports = recallPorts();
      if (ports === null) return fail(seq, 'recall_failed', 'recall views not wired');
      set({ phase: 'compiling' });
      let plan: Awaited<ReturnType<RecallPorts['compile']>>;
      try {
        plan = await ports.compile(trimmed, { settings });
      } catch (error) {
        return fail(seq, diagnosticOf(error), error);
      }
      if (!current(seq)) return;
      set({ filters: plan.filters, modality: plan.modality_hint ?? null, profiles: plan.profiles.length > 0 ? plan.profiles : default_recall_profiles });
      await recall(seq);
    },

    async removeFilter(key) {
      const { query, filters } = get();
      if (query === '' || filters[key] === undefined) return;
      const seq = next();
      const { [key]: _removed, ...rest } = filters;
      set({ filters: rest, viewId: null, synthesis: no_synthesis });
      await recall(seq);
    },

    async clearModality() {
      const { query, modality, profiles } = get();
      if (query === '' || modality === null) return;
      const seq = next();
      const others = profiles.length !== 1 || profiles[0] !== default_recall_profiles[0];
      set({ modality: null, viewId: null, synthesis: no_synthesis, ...(others ? { profiles: default_recall_profiles } : {}) });
      if (others) await recall(seq);
      else if (get().phase === 'done') await settle(seq);
    },

    async loadView(view) {
      const seq = next();
      const stored = view.synthesisKind !== undefined ? parseSynthesis(view.synthesis_json) : null;
      set({
        ...initialRecallData(),
        query: view.query,
        filters: view.filters,
        modality: view.modality ?? null,
        profiles: view.profiles.length > 0 ? view.profiles : default_recall_profiles,
        viewId: view.id,
        synthesis: stored !== null ? { status: 'ready', kind: view.synthesisKind!, value: stored } : no_synthesis,
      });
      await recall(seq);
    },

    reset() {
      next();
      synthesis_seq++;
      set(initialRecallData());
    },

    async regenerateSynthesis() {
      const seq = get().seq;
      await synthesize(seq, true);
      const { synthesis, viewId, views } = get();
      const view = views.find((known) => known.id === viewId);
      const vaultPath = useAppStore.getState().vaultPath;
      if (!current(seq) || synthesis.status !== 'ready' || view === undefined || vaultPath === null) return;
      // The pinned view keeps the synthesis the user asked for anew.
      const updated: PinnedView = {
        ...view,
        synthesisKind: synthesis.kind!,
        synthesis_json: JSON.stringify(synthesis.value),
        updated_at: new Date().toISOString(),
      };
      await saveView(vaultPath, updated).catch((error: unknown) => console.warn('[ConversationalRecall] view save failed:', describe(error)));
      await get().loadViews();
    },

    async loadViews() {
      const vaultPath = useAppStore.getState().vaultPath;
      if (vaultPath === null) return set({ views: [] });
      const views = await listViews(vaultPath);
      if (useAppStore.getState().vaultPath === vaultPath) set({ views });
    },

    async pinView(title) {
      const vaultPath = useAppStore.getState().vaultPath;
      const { query, filters, modality, profiles, synthesis, route } = get();
      if (vaultPath === null) return;
      const kind = route?.view === 'synthesis' && synthesis.status === 'ready' ? synthesis.kind : null;
      try {
        const view = await createAndSaveView(vaultPath, {
          title,
          query,
          filters,
          modality,
          profiles,
          synthesisKind: kind,
          synthesis: kind !== null ? synthesis.value : null,
        });
        if (view !== null && get().query === query) set({ viewId: view.id });
      } catch (error) {
        console.warn('[ConversationalRecall] view save failed:', describe(error));
      }
      await get().loadViews();
    },

    async deleteView(id) {
      const vaultPath = useAppStore.getState().vaultPath;
      if (vaultPath === null) return;
      await deleteViewFile(vaultPath, id).catch((error: unknown) => console.warn('[ConversationalRecall] view delete failed:', describe(error)));
      if (get().viewId === id) set({ viewId: null });
      await get().loadViews();
    },
  };
});

/** Clears the recall of the previous vault: its question, hits, views and every kept answer. */
export function resetRecall(): void {
  useRecallStore.getState().reset();
  useRecallStore.setState({ views: [] });
  forgetRecallCaches();
}
