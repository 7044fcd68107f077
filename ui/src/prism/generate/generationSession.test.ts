// The generating view's session over an in-memory service whose answers the test releases: the
// deck is assembled only once every page check and repair under way has ended.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { generatedDeck, slideHtml } from '../../../../tests/support/fake-remote/prismGenerate.mjs';
import { installMemoryFiles, type MemoryFiles } from '../testShell';
import { usePrismStore } from '../prismStore';
import { attachGeneration, cancelGeneration, useGenerateView, type SessionEnvironment } from './generationSession';
import { answer, deferred } from './testAnswers';

const vault = '/v';
const slides = 4;
const title = 'Harbour launch';
const deck = generatedDeck(title, slides);
const slideTitle = (i: number) => (i === 1 ? title : `${title} — point ${i}`);

/** A stream that carries the frames up to the outline and then breaks, as a dropped connection does. */
function brokenStream(frames: unknown[]): Response {
  const encoder = new TextEncoder();
  const left = [...frames];
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      const frame = left.shift();
      if (frame) controller.enqueue(encoder.encode(`data: ${JSON.stringify(frame)}\n\n`));
      else controller.error(new TypeError('terminated'));
    },
  });
  return { ok: true, status: 200, headers: new Headers({ 'Content-Type': 'text/event-stream' }), body } as unknown as Response;
}

const generation = 'a1';
const repair = 'b2';
const outline = [
  { seq: 1, type: 'status', agent: 'director', message: 'Planning the deck' },
  { seq: 2, type: 'content', md: deck },
];
const rest = [
  ...Array.from({ length: slides }, (_, at) => at + 1).flatMap((i) => [
    { type: 'intent_ready', slide_index: i, layout_skill: 'hero', slide_type: 'content', render_path: 'generative' },
    { type: 'image_ready', slide_index: i, aux_name: `slide_${i}.png`, prompt: `Illustration for slide ${i}` },
    { type: 'html_ready', slide_index: i, aux_name: `slide_${i}.html` },
  ]),
  { type: 'progress', message: `${slides} slides drafted` },
  { type: 'done' },
].map((frame, at) => ({ seq: at + 3, ...frame }));
const manifest = {
  title,
  slide_count: slides,
  deck_md_aux: 'deck.md',
  slides: Array.from({ length: slides }, (_, at) => ({
    index: at + 1,
    html_aux: `slide_${at + 1}.html`,
    image_aux: `slide_${at + 1}.png`,
    source: 'ai',
    prompt: `Illustration for slide ${at + 1}`,
  })),
};
const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** The service: the generation's stream breaks after the outline; the repair's poll waits for the test. */
function installService() {
  const requests: Array<{ method: string; path: string; query: URLSearchParams }> = [];
  const repairPoll = deferred<unknown>();
  vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
    const url = new URL(input);
    const method = init.method ?? 'GET';
    requests.push({ method, path: url.pathname, query: url.searchParams });
    const route = /^\/api\/task\/(\w+)\/(.+)$/.exec(url.pathname);
    if (url.pathname === '/api/task/submit-async') {
      const body = JSON.parse(String(init.body)) as { name: string };
      return answer({ task_id: body.name === 'prism.render_page' ? repair : generation, status: 'pending' });
    }
    if (!route) throw new Error(`no route ${method} ${url.pathname}`);
    const [, task, what] = route;
    if (task === generation && what === 'stream') return brokenStream(outline);
    if (task === generation && what === 'poll') {
      const since = Number(url.searchParams.get('since_seq') ?? '0');
      return answer({ status: 'done', history: rest.filter((frame) => frame.seq > since), progress: { step_n: slides, total_steps: slides } });
    }
    if (task === generation && what === 'result-bytes') return answer(manifest);
    if (task === generation && what === 'aux/deck.md') return answer(deck, 'text/markdown');
    const aux = /^aux\/slide_(\d+)\.(png|html)$/.exec(what ?? '');
    if (task === generation && aux) {
      const i = Number(aux[1]);
      return aux[2] === 'png' ? answer(png, 'image/png') : answer(slideHtml(slideTitle(i), i, i === 3), 'text/html');
    }
    if (task === repair && what === 'poll') return answer(await repairPoll.promise);
    if (task === repair && what === 'result-bytes') return answer({ html: slideHtml(slideTitle(3), 3) });
    throw new Error(`no route ${method} ${url.pathname}`);
  });
  const of = (task: string, what: string) => requests.filter((request) => request.path === `/api/task/${task}/${what}`);
  return { requests, of, releaseRepair: () => repairPoll.resolve({ status: 'done', history: [] }) };
}

const environment = (): SessionEnvironment => ({
  credentials: { apiKey: 'key', serverUrl: 'http://service.test' },
  vaultPath: vault,
  uiLocale: 'en',
  t: (key, values) => `${key}${values ? ` ${JSON.stringify(values)}` : ''}`,
  createObjectUrl: () => 'blob:slide',
  revokeObjectUrl: () => undefined,
});

const drained = () => new Promise<void>((resolve) => setImmediate(resolve));
const deckFiles = (files: MemoryFiles) => [...files.files.keys()].filter((path) => /^\/v\/QUORVANTIS_Prism\/Harbour_launch_.*\.md$/.test(path));

describe('the generating session', () => {
  let files: MemoryFiles;
  beforeEach(() => {
    files = installMemoryFiles({});
    vi.stubGlobal('localStorage', { getItem: () => null, setItem: () => undefined, removeItem: () => undefined });
  });
  afterEach(() => {
    cancelGeneration();
    files.restore();
    vi.unstubAllGlobals();
  });

  /**
   * Starts a run and answers once its repair is waiting: the poll after the break has answered
   * every remaining frame and "done" at once, and slide 3's off-token colour went to repair.
   */
  async function startHeldRun() {
    const service = installService();
    const config = { slideCount: slides, description: title, theme: 'obsidian' };
    usePrismStore.getState().startGenerating(config);
    attachGeneration(config, environment());
    await vi.waitFor(() => expect(service.of(repair, 'poll')).toHaveLength(1));
    return { service, config };
  }

  it('assembles a deck whose stream broke after the outline only once the running repair has ended', async () => {
    const { service } = await startHeldRun();
    await drained();
    expect(service.of(generation, 'result-bytes')).toEqual([]);
    expect(deckFiles(files)).toEqual([]);

    service.releaseRepair();
    await vi.waitFor(() => expect(useGenerateView.getState().assembledPath).not.toBeNull());
    const [path] = deckFiles(files);
    // The view holds the written deck, image lines included, for "Start Editing" to open.
    expect(useGenerateView.getState().deckText).toBe(files.text(path!));
    expect(useGenerateView.getState().deckText).toContain('<!-- image: assets/slide_3_');
    const sidecar = JSON.parse(files.text(`${path}.render.json`)!) as {
      slides: Record<string, { index: number; html: string; gate?: { repairRounds: number } }>;
    };
    const entries = Object.values(sidecar.slides).sort((a, b) => a.index - b.index);
    expect(entries.map((entry) => entry.index)).toEqual([1, 2, 3, 4]);
    expect(entries[2]!.gate?.repairRounds).toBe(1);
    expect(entries[2]!.html).not.toContain('#FAFAFA');
    expect(useGenerateView.getState().log.map((entry) => entry.message)).toContain('⚠️ Slide 3: 修复回合 1 后过闸 ✅');
    // Each poll went to its own task: the generation's from after the outline, the repair's from the start.
    expect(service.of(generation, 'poll').map((request) => request.query.get('since_seq'))).toEqual(['2']);
    expect(service.of(repair, 'poll').map((request) => request.query.get('since_seq') ?? '0')).toEqual(['0']);
  });

  it('shows a run that ended while the view was away when the view comes back, without submitting it again', async () => {
    // The view away: nothing attaches until it comes back.
    const { service, config } = await startHeldRun();
    service.releaseRepair();
    await vi.waitFor(() => expect(useGenerateView.getState().assembledPath).not.toBeNull());

    attachGeneration(config, environment());
    await drained();
    const submits = service.requests.filter((request) => request.path === '/api/task/submit-async');
    // One generation and one repair.
    expect(submits).toHaveLength(2);
    expect(deckFiles(files)).toHaveLength(1);
    expect(useGenerateView.getState().assembledPath).toBe(deckFiles(files)[0]);
  });
});
