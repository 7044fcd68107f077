// @vitest-environment jsdom
// The generating view closed in the middle of a run: the run's frames still reach its session,
// so the view that comes back shows every page gated and the assembled deck is the one an open
// view would have got; a deck opened meanwhile keeps its text; a cancelled run's late answers
// reach nobody.

import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { generatedDeck, slideHtml } from '../../../../tests/support/fake-remote/prismGenerate.mjs';
import { useAppStore } from '../../shell';
import { usePrismStore, type GenerateConfig } from '../prismStore';
import { installMemoryFiles, type MemoryFiles } from '../testShell';
import { GeneratePreview } from './GeneratePreview';
import { cancelGeneration, useGenerateView } from './generationSession';
import { answer, deferred, type Deferred } from './testAnswers';
import { useDeckReadyNotice } from './wizardRun';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const slides = 4;
const title = 'Harbour launch';
const deck = generatedDeck(title, slides);
const slideTitle = (i: number) => (i === 1 ? title : `${title} — point ${i}`);
const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** A task stream the test writes into, frame by frame, and ends. */
function pushedStream() {
  const encoder = new TextEncoder();
  let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  let seq = 0;
  return {
    response: { ok: true, status: 200, headers: new Headers({ 'Content-Type': 'text/event-stream' }), body } as unknown as Response,
    push(...frames: object[]) {
      for (const frame of frames) controller?.enqueue(encoder.encode(`data: ${JSON.stringify({ seq: (seq += 1), ...frame })}\n\n`));
    },
    end: () => controller?.close(),
  };
}

const outline = [
  { type: 'status', agent: 'director', message: 'Planning the deck' },
  { type: 'content', md: deck },
];
const pageFrames = (i: number) => [
  { type: 'intent_ready', slide_index: i, layout_skill: 'hero', slide_type: 'content', render_path: 'generative' },
  { type: 'image_ready', slide_index: i, aux_name: `slide_${i}.png`, prompt: `Illustration for slide ${i}` },
  { type: 'html_ready', slide_index: i, aux_name: `slide_${i}.html` },
];
const allPages = () => Array.from({ length: slides }, (_, at) => pageFrames(at + 1)).flat();
const manifest = {
  title,
  slide_count: slides,
  deck_md_aux: 'deck.md',
  slides: Array.from({ length: slides }, (_, at) => ({ index: at + 1, html_aux: `slide_${at + 1}.html`, image_aux: `slide_${at + 1}.png`, source: 'ai' })),
};

/**
 * The service: every generation ("g1", "g2", …) streams what the test pushes and, once its stream
 * ends, polls "done"; an auxiliary file the test holds answers when released; slide 3's page has an
 * off-token colour that one repair clears.
 */
function installService() {
  const streams = new Map<string, ReturnType<typeof pushedStream>>();
  const held = new Map<string, Deferred<void>>();
  const asked: string[] = [];
  let generations = 0;
  let repairs = 0;
  const streamOf = (task: string) => {
    if (!streams.has(task)) streams.set(task, pushedStream());
    return streams.get(task)!;
  };
  vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
    const url = new URL(input);
    asked.push(url.pathname);
    if (url.pathname === '/api/task/submit-async') {
      const body = JSON.parse(String(init.body)) as { name: string };
      return answer({ task_id: body.name === 'prism.render_page' ? `r${(repairs += 1)}` : `g${(generations += 1)}`, status: 'pending' });
    }
    const [, task, what] = /^\/api\/task\/(\w+)\/(.+)$/.exec(url.pathname) ?? [];
    if (!task || !what) throw new Error(`no route ${url.pathname}`);
    if (task.startsWith('r')) return what === 'poll' ? answer({ status: 'done', history: [] }) : answer({ html: slideHtml(slideTitle(3), 3) });
    if (what === 'stream') return streamOf(task).response;
    if (what === 'poll') return answer({ status: 'done', history: [] });
    if (what === 'result-bytes') return answer(manifest);
    if (what === 'aux/deck.md') return answer(deck, 'text/markdown');
    const aux = /^aux\/slide_(\d+)\.(png|html)$/.exec(what);
    if (!aux) throw new Error(`no route ${url.pathname}`);
    await held.get(`${task}/${what}`)?.promise;
    const i = Number(aux[1]);
    return aux[2] === 'png' ? answer(png, 'image/png') : answer(slideHtml(slideTitle(i), i, i === 3), 'text/html');
  });
  return {
    stream: streamOf,
    asked,
    hold(task: string, aux: string) {
      const gate = deferred<void>();
      held.set(`${task}/aux/${aux}`, gate);
      return gate;
    },
  };
}

const flush = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
// Inside act, so the view's renders for what arrives meanwhile are part of the wait.
const until = (check: () => void) => act(() => vi.waitFor(check, { timeout: 5000 }));
const deckFiles = (files: MemoryFiles) => [...files.files.keys()].filter((path) => /^\/v\/QUORVANTIS_Prism\/Harbour_launch_.*\.md$/.test(path));

describe('the generating view closed while its run goes on', () => {
  let files: MemoryFiles;
  let host: HTMLDivElement;
  let root: Root | null = null;
  const created: string[] = [];

  const open = () =>
    act(() => {
      root = createRoot(host);
      root.render(createElement(GeneratePreview));
    });
  const close = () =>
    act(() => {
      root?.unmount();
      root = null;
    });
  const cards = () => [...host.querySelectorAll('[data-testid="prism-gen-card"]')];
  const start = async (config: GenerateConfig) => {
    usePrismStore.getState().startGenerating(config);
    await open();
    await flush();
  };

  beforeEach(() => {
    files = installMemoryFiles({}, { vaultPath: '/v' });
    vi.stubGlobal('localStorage', { getItem: () => null, setItem: () => undefined, removeItem: () => undefined });
    created.length = 0;
    URL.createObjectURL = () => {
      created.push(`blob:slide-${created.length + 1}`);
      return created[created.length - 1]!;
    };
    URL.revokeObjectURL = () => undefined;
    useAppStore.setState((state) => ({ vaultPath: '/v', settings: { ...state.settings, apiKey: 'key', serverUrl: 'http://service.test', uiLocale: 'en' } }));
    host = document.createElement('div');
    document.body.append(host);
  });
  afterEach(async () => {
    await close();
    cancelGeneration();
    host.remove();
    useDeckReadyNotice.setState({ path: null, title: '' });
    usePrismStore.setState({ view: 'home', generateConfig: null, generateSlots: [] });
    files.restore();
    vi.unstubAllGlobals();
  });

  it.each([
    ['stays open', false],
    ['is closed after the outline and opened again', true],
  ])('when the view %s, every page is gated and the same deck is assembled', async (_, closing) => {
    const service = installService();
    await start({ slideCount: slides, description: title, theme: 'obsidian' });
    service.stream('g1').push(...outline);
    await flush();
    if (closing) await close();
    service.stream('g1').push(...allPages(), { type: 'progress', message: `${slides} slides drafted` });
    await until(() => expect(Object.keys(useGenerateView.getState().acceptedHtml)).toHaveLength(slides));
    if (closing) await open();

    // Every card shows its generated page (slide 3 repaired) with its picture.
    const pages = cards().map((card) => card.querySelector('.prism-gen-title')?.textContent ?? null);
    expect(pages).toEqual([1, 2, 3, 4].map(slideTitle));
    expect(host.innerHTML).not.toContain('#FAFAFA');
    expect(usePrismStore.getState().generateSlots.map((slot) => slot.imageUrl)).toEqual(['blob:slide-1', 'blob:slide-2', 'blob:slide-3', 'blob:slide-4']);

    service.stream('g1').end();
    await until(() => expect(useGenerateView.getState().assembledPath).not.toBeNull());
    const [path] = deckFiles(files);
    const sidecar = JSON.parse(files.text(`${path}.render.json`)!) as {
      slides: Record<string, { index: number; html: string; gate?: { repairRounds: number } }>;
    };
    const entries = Object.values(sidecar.slides).sort((a, b) => a.index - b.index);
    expect(entries.map((entry) => [entry.index, entry.gate?.repairRounds])).toEqual([
      [1, 0],
      [2, 0],
      [3, 1],
      [4, 0],
    ]);
    expect(entries[2]!.html).not.toContain('#FAFAFA');
    expect(service.asked.filter((path) => path === '/api/task/submit-async')).toHaveLength(2);
  });

  it('leaves a deck opened meanwhile as it is: the outline and the written deck stay the run’s own', async () => {
    const other = '/v/QUORVANTIS_Prism/Other.md';
    const otherText = '---\ntitle: Other\n---\n\n# Mine\n';
    files.files.set(other, otherText);
    const service = installService();
    await start({ slideCount: slides, description: title, theme: 'obsidian' });
    await close();
    usePrismStore.getState().openDeck(other, otherText);
    service.stream('g1').push(...outline, ...allPages());
    await until(() => expect(Object.keys(useGenerateView.getState().acceptedHtml)).toHaveLength(slides));

    const store = usePrismStore.getState();
    expect([store.currentFilePath, store.scriptContent, store.isDirty]).toEqual([other, otherText, false]);
    expect(useGenerateView.getState().deckText).toBe(deck);

    service.stream('g1').end();
    await until(() => expect(useDeckReadyNotice.getState().path).not.toBeNull());
    expect(useDeckReadyNotice.getState().path).toBe(deckFiles(files)[0]);
    expect(files.text(other)).toBe(otherText);
    expect(usePrismStore.getState().scriptContent).toBe(otherText);
  });

  it('drops the late answers of a cancelled run instead of putting them on the next run', async () => {
    const service = installService();
    const picture = service.hold('g1', 'slide_1.png');
    const page = service.hold('g1', 'slide_1.html');
    await start({ slideCount: slides, description: title, theme: 'obsidian' });
    service.stream('g1').push(...outline, ...pageFrames(1));
    await until(() => expect(service.asked).toContain('/api/task/g1/aux/slide_1.html'));
    await act(() => cancelGeneration());
    await close();

    await start({ slideCount: slides, description: 'Second deck', theme: 'obsidian' });
    service.stream('g2').push(outline[0]!);
    await flush();
    picture.resolve();
    page.resolve();
    await flush();
    await flush();

    const view = useGenerateView.getState();
    expect(view.acceptedHtml).toEqual({});
    expect(view.log.map((entry) => entry.message).filter((line) => /Slide 1/.test(line))).toEqual([]);
    expect(usePrismStore.getState().generateSlots.map((slot) => [slot.status, slot.imageUrl])).toEqual(
      Array.from({ length: slides }, () => ['waiting', undefined]),
    );
    expect(created).toEqual([]);
  });
});
