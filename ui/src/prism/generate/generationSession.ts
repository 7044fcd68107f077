// What the generating view shows of a run: the deck text so far, per-slide intents, HTML and
// gate outcomes, the director log, and the ready flag. One session per window, like the run it
// follows; the view attaches to it and stays thin. Frames turn into cards and log lines here,
// whether the view is open or not, so a view that comes back finds every page gated and the
// assembly gets the same verdicts; each page's HTML is gated once.

import { create } from 'zustand';
import type { MessageKey } from '../../i18n';
import { buildLayoutCatalog } from '../layouts';
import { parsePresentation, type Presentation } from '../deck';
import { usePrismStore, type GenerateConfig, type GenerateSlot } from '../prismStore';
import { mergeSidecar, readRenderSidecar } from '../render';
import { buildThemeTokens } from '../surface';
import { resolveOutputLang } from '../store/deckText';
import {
  cancelPrismTask,
  fetchPrismAux,
  renderPrismPageAsync,
  repairEventId,
  type PrismCredentials,
  type PrismTaskFrame,
  type GateOutcomes,
} from './PrismTaskService';
import { mergeGenerativePreviews, runSlideQualityGate, type GateOutcome, type PageIntent } from './qualityGate';
import { clearPendingGeneration } from './pendingGeneration';
import { cancelWizardGeneration, startWizardGeneration } from './wizardRun';

export interface LogEntry {
  agent: string;
  message: string;
}

interface SlideIntent {
  layout_skill?: string;
  slide_type?: string;
  render_path?: string;
}

export interface GenerateViewState {
  config: GenerateConfig | null;
  taskId: string | null;
  deckText: string;
  renderPaths: Record<number, string>;
  intents: Record<number, SlideIntent>;
  acceptedHtml: Record<number, string>;
  log: LogEntry[];
  ready: boolean;
  assembledPath: string | null;
  sidecarSlides: Presentation | null;
  saving: { done: number; total: number } | null;
}

const initial = (): GenerateViewState => ({
  config: null,
  taskId: null,
  deckText: '',
  renderPaths: {},
  intents: {},
  acceptedHtml: {},
  log: [],
  ready: false,
  assembledPath: null,
  sidecarSlides: null,
  saving: null,
});

export const useGenerateView = create<GenerateViewState>(() => initial());

export type Translate = (key: MessageKey, values?: Record<string, string | number>) => string;

/** Everything the session takes from its surroundings; the view passes the app's. */
export interface SessionEnvironment {
  credentials: PrismCredentials;
  vaultPath: string;
  uiLocale: string;
  t: Translate;
  createObjectUrl(bytes: Uint8Array, type: string): string;
  revokeObjectUrl(url: string): void;
}

let environment: SessionEnvironment | null = null;
let full_html = new Map<number, string>();
let gated = new Set<number>();
let outcomes = new Map<number, GateOutcome>();
// Page fetches, checks and repairs under way. The assembly waits for all of them: a page whose
// repair is still running would otherwise reach the sidecar as its raw HTML, or not at all.
let page_work = new Set<Promise<void>>();
let object_urls: string[] = [];
let deck_id = '';
// The run the session follows; replaced by a fresh run and by a cancel. Work that began for an
// older run (a fetch, a gate) finds another token when it ends and writes nothing.
let run_token: object = {};

const addLog = (agent: string, message: string) => useGenerateView.setState((state) => ({ log: [...state.log, { agent, message }] }));

/** Whether the store shows this session's run: its cards and its script are then the run's own. */
const storeShowsRun = () => {
  const store = usePrismStore.getState();
  const { config } = useGenerateView.getState();
  return config !== null && store.generateConfig === config;
};

const setSlots = (slots: GenerateSlot[] | ((slots: GenerateSlot[]) => GenerateSlot[])) => {
  if (storeShowsRun()) usePrismStore.getState().setGenerateSlots(slots);
};

// The store's script is the open deck's once the user has opened one meanwhile (the editor or
// a flow's link): the outline goes there only while the store is on the generating view.
const setRunScript = (text: string) => {
  if (storeShowsRun() && usePrismStore.getState().view === 'generating') usePrismStore.getState().setScriptContent(text);
};

/** The request body of the task, from the create dialog's config. */
export function generationBody(config: GenerateConfig, uiLocale: string): Record<string, unknown> {
  const text = (key: string) => (typeof config[key] === 'string' ? (config[key] as string) : '');
  return {
    description: text('description'),
    input_notes: text('inputContent'),
    content_mode: text('contentMode') || 'deep_generate',
    theme: config.theme,
    slide_count: config.slideCount,
    image_style: config.imageStyle,
    lang: resolveOutputLang(typeof config.lang === 'string' ? config.lang : null, uiLocale),
    layout_catalog: buildLayoutCatalog(),
    memory_context: '',
    enable_generative: true,
  };
}

const themeOf = (config: GenerateConfig | null) => (typeof config?.theme === 'string' && config.theme !== '' ? config.theme : 'obsidian');

function onContent(frame: PrismTaskFrame): void {
  const md = typeof frame.md === 'string' ? frame.md : '';
  if (md === '') return;
  useGenerateView.setState({ deckText: md });
  setRunScript(md);
  const { config } = useGenerateView.getState();
  const slides = parsePresentation(md).slides;
  const noImages = config?.imageStyle === 'none';
  setSlots((slots) =>
    slots.map((slot) => {
      const slide = slides[slot.index];
      if (!slide) return slot;
      const wantsImage = !noImages && Boolean(slide.image || slide.imagePrompt);
      return { ...slot, status: wantsImage ? 'generating_image' : 'complete', title: slide.title, hasImage: wantsImage };
    }),
  );
}

async function onImageReady(frame: PrismTaskFrame): Promise<void> {
  const env = environment;
  const token = run_token;
  const { taskId } = useGenerateView.getState();
  if (!env) return;
  let url = '';
  if (typeof frame.aux_name === 'string' && taskId) {
    try {
      const aux = await fetchPrismAux(env.credentials, taskId, frame.aux_name, true);
      if (token !== run_token) return;
      url = env.createObjectUrl(aux.bytes, aux.contentType || 'image/png');
      object_urls.push(url);
    } catch {
      url = '';
    }
  }
  if (token !== run_token) return;
  const index = (frame.slide_index ?? 0) - 1;
  setSlots((slots) => slots.map((slot) => (slot.index === index ? { ...slot, status: 'complete', imageUrl: url, imagePrompt: frame.prompt } : slot)));
  addLog('visual', env.t('prism.generating_sse_image_ready', { n: frame.slide_index ?? 0 }));
}

async function gatePage(page: number, html: string): Promise<void> {
  const env = environment;
  const { config, taskId, deckText, intents } = useGenerateView.getState();
  if (!env || gated.has(page)) return;
  gated.add(page);
  const token = run_token;
  const slide = parsePresentation(deckText).slides[page - 1];
  const intent = intents[page] ?? {};
  const pageIntent: PageIntent = {
    index: page,
    title: slide?.title ?? '',
    layout: intent.layout_skill ?? slide?.layout ?? 'default',
    key_points: [],
    image_direction: null,
    image_count: 0,
    data_source: '',
    render_path: intent.render_path ?? 'generative',
  };
  const theme = themeOf(config);
  const regenerate = taskId
    ? async (errors: unknown[], round: number) => {
        const answer = await renderPrismPageAsync(env.credentials, {
          deck_task_id: taskId,
          page_intent: {
            index: page,
            layout_skill: intent.layout_skill,
            slide_type: intent.slide_type,
            copy_title: slide?.title ?? '',
            copy_body: slide?.bodyMarkdown ?? '',
            copy_md: slide?.rawMarkdown ?? '',
          },
          theme,
          output_language: config?.lang,
          fix_feedback: errors,
          repair_event_id: repairEventId(taskId, page, round),
        });
        return typeof answer.html === 'string' ? answer.html : null;
      }
    : undefined;
  const outcome = await runSlideQualityGate({ html, tokens: buildThemeTokens(theme), intent: pageIntent, page, regenerate });
  // The verdict belongs to its run even when the view was left meanwhile; a superseded run's is dropped.
  if (token !== run_token) return;
  outcomes.set(page, outcome);
  for (const message of outcome.messages) addLog('director', `⚠️ ${message}`);
  if (outcome.accepted && outcome.html) useGenerateView.setState((state) => ({ acceptedHtml: { ...state.acceptedHtml, [page]: outcome.html as string } }));
}

async function onHtmlReady(frame: PrismTaskFrame): Promise<void> {
  const env = environment;
  const { taskId } = useGenerateView.getState();
  const page = frame.slide_index ?? 0;
  if (!env || !taskId || typeof frame.aux_name !== 'string' || page < 1) return;
  const token = run_token;
  let html: string;
  try {
    html = new TextDecoder().decode((await fetchPrismAux(env.credentials, taskId, frame.aux_name, true)).bytes);
  } catch {
    return;
  }
  if (token !== run_token) return;
  full_html.set(page, html);
  addLog('director', `✨ Slide ${page} generative HTML ready`);
  await gatePage(page, html);
}

function onFrame(frame: PrismTaskFrame): void {
  if (!environment) return;
  const t = environment.t;
  switch (frame.type) {
    case 'content':
      onContent(frame);
      break;
    case 'image_ready':
      void onImageReady(frame);
      break;
    case 'intent_ready': {
      const page = frame.slide_index ?? 0;
      useGenerateView.setState((state) => ({
        renderPaths: frame.render_path ? { ...state.renderPaths, [page]: frame.render_path } : state.renderPaths,
        intents: { ...state.intents, [page]: { layout_skill: frame.layout_skill, slide_type: frame.slide_type, render_path: frame.render_path } },
      }));
      break;
    }
    case 'html_ready':
      trackPageWork(onHtmlReady(frame));
      break;
    case 'status':
      if (frame.message) addLog(frame.agent || 'director', frame.message);
      if (frame.agent === 'copy') setSlots((slots) => slots.map((slot) => (slot.status === 'waiting' ? { ...slot, status: 'writing' } : slot)));
      break;
    case 'progress':
      if (frame.message) addLog('visual', frame.message);
      break;
    case 'done':
      useGenerateView.setState({ ready: true });
      addLog('director', `✅ ${frame.summary || t('prism.generating_sse_complete')}`);
      break;
    case 'error':
      addLog('director', `❌ ${frame.message ?? ''}`);
      break;
    default:
      break;
  }
}

// Also while the view is away: the run is still this session's (a superseded or cancelled run
// never gets here), and the view shows the written deck when it comes back.
async function onAssembled(deckMdVaultPath: string): Promise<void> {
  const env = environment;
  const token = run_token;
  if (!env) return;
  const path = `${env.vaultPath.replace(/\/+$/, '')}/${deckMdVaultPath}`;
  const sidecar = await readRenderSidecar(path);
  if (token !== run_token) return;
  const store = usePrismStore.getState();
  const text = store.currentFilePath === path ? store.scriptContent : useGenerateView.getState().deckText;
  const slides = parsePresentation(text).slides;
  setSlots((slots) => slots.map((slot) => ({ ...slot, status: 'complete', title: slides[slot.index]?.title ?? slot.title })));
  useGenerateView.setState({ assembledPath: path, deckText: text, ready: true, sidecarSlides: mergeSidecar(parsePresentation(text), sidecar) });
  addLog('director', `✅ ${env.t('prism.generating_sse_complete')}`);
}

function trackPageWork(work: Promise<void>): void {
  const pending = page_work;
  const settled = work.catch((error: unknown) => console.warn('[Vovov] a generated page could not be checked:', error));
  pending.add(settled);
  void settled.then(() => pending.delete(settled));
}

/** The run's verdicts once every page check and repair under way (and any they start) has ended. */
async function settledGateOutcomes(): Promise<GateOutcomes> {
  const pending = page_work;
  const verdicts = outcomes;
  while (pending.size > 0) await Promise.all([...pending]);
  return verdicts;
}

/**
 * Starts the run of `config`, or re-attaches a view to it when it is already running. A config that
 * carries `resumeTaskId` (a reload found its pending record) follows that task instead of
 * submitting a new one.
 */
export function attachGeneration(config: GenerateConfig, env: SessionEnvironment): void {
  environment = env;
  const fresh = useGenerateView.getState().config !== config;
  if (fresh) {
    releaseObjectUrls();
    run_token = {};
    full_html = new Map();
    gated = new Set();
    outcomes = new Map();
    page_work = new Set();
    useGenerateView.setState({ ...initial(), config });
    deck_id = typeof config.deckId === 'string' ? config.deckId : `wizard_${Date.now()}`;
    addLog('director', env.t('prism.generating_sse_connecting'));
  }
  const resumeTaskId = typeof config.resumeTaskId === 'string' ? config.resumeTaskId : undefined;
  const token = run_token;
  const live = () => token === run_token;
  startWizardGeneration(
    config,
    {
      ...env.credentials,
      vaultPath: env.vaultPath,
      deckId: deck_id,
      body: generationBody(config, env.uiLocale),
      locale: env.uiLocale || 'en',
      ...(resumeTaskId ? { resumeTaskId } : {}),
    },
    {
      onTaskIdReady: (taskId) => live() && useGenerateView.setState({ taskId }),
      getGateOutcomes: settledGateOutcomes,
      onFrame: (frame) => live() && onFrame(frame),
      onError: (error) => live() && addLog('director', `❌ ${env.t('prism.generating_sse_connection_error', { err: error.message })}`),
      onAssembled: (result) => live() && void onAssembled(result.deckMdVaultPath),
      onCancelled: () => live() && addLog('director', '❌ task cancelled'),
    },
  );
}

function releaseObjectUrls(): void {
  for (const url of object_urls) environment?.revokeObjectUrl(url);
  object_urls = [];
}

// Leaving the view does not touch the session: the run goes on, its frames are still taken and
// its pages gated, and the cards keep their pictures until the run is handed over or cancelled.

/** The run handed to the editor: its card pictures are no longer shown anywhere. */
export function endGenerationView(): void {
  releaseObjectUrls();
}

/** Stops the run, tells the service, and forgets the pending record. */
export function cancelGeneration(): void {
  const { taskId } = useGenerateView.getState();
  const env = environment;
  cancelWizardGeneration();
  clearPendingGeneration();
  // Late fetches and verdicts of the cancelled run find another token and are dropped.
  run_token = {};
  outcomes = new Map();
  page_work = new Set();
  if (taskId && env) void cancelPrismTask(env.credentials, taskId);
  releaseObjectUrls();
  useGenerateView.setState(initial());
  usePrismStore.getState().cancelGenerating();
}

/** The preview deck: the text so far (with the sidecar after assembly), accepted HTML and render paths. */
export function previewPresentation(state: GenerateViewState): Presentation {
  const base = state.sidecarSlides ?? parsePresentation(state.deckText);
  const paths = new Map(Object.entries(state.renderPaths).map(([page, path]) => [Number(page), path]));
  const accepted = new Map(Object.entries(state.acceptedHtml).map(([page, html]) => [Number(page), html]));
  return mergeGenerativePreviews(base, paths, accepted, new Map());
}
