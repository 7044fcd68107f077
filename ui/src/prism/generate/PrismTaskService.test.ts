// The deck generation client against the fake service, on an in-memory vault.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { TEST_KEY, createFakeRemote } from '../../../../tests/support/fake-remote/server.mjs';
import { parsePresentation } from '../deck';
import { installMemoryFiles, type MemoryFiles } from '../testShell';
import {
  auxImageExtension,
  generatePrismDeckAsync,
  generatedDeckPath,
  renderPrismPageAsync,
  repairEventId,
  type GateOutcomes,
  type PollClock,
  type PrismTaskFrame,
} from './PrismTaskService';
import { PENDING_PARAMS_KEY, PENDING_TASK_KEY } from './pendingGeneration';
import { cancelWizardGeneration, setWizardPollClock, startWizardGeneration, type WizardCallbacks } from './wizardRun';

const fake = createFakeRemote();
let base = '';
let files: MemoryFiles;
const vault = '/v';

const control = async (route: string, body: unknown = {}) => {
  const response = await fetch(`${base}/__fake/${route}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return response.json();
};
const fakeLog = async () =>
  (await (await fetch(`${base}/__fake/log`)).json()) as Array<{ method: string; path: string; query: Record<string, string>; body: string }>;

const storage = new Map<string, string>();
beforeAll(async () => {
  base = await fake.listen(0);
  vi.stubGlobal('localStorage', {
    getItem: (key: string) => storage.get(key) ?? null,
    setItem: (key: string, value: string) => void storage.set(key, value),
    removeItem: (key: string) => void storage.delete(key),
  });
});
afterAll(() => fake.close());
beforeEach(async () => {
  await control('reset');
  storage.clear();
  files = installMemoryFiles({});
});
afterEach(() => files.restore());

const credentials = () => ({ apiKey: TEST_KEY, serverUrl: base });
const params = (slides = 4, description = 'Harbour launch') => ({ description, slide_count: slides, theme: 'obsidian' });

function run(options: { slides?: number; outcomes?: GateOutcomes; clock?: PollClock; signal?: AbortSignal } = {}) {
  const frames: PrismTaskFrame[] = [];
  const errors: string[] = [];
  const result = generatePrismDeckAsync({
    credentials: credentials(),
    vaultPath: vault,
    deckId: 'wizard_1',
    params: params(options.slides),
    callbacks: { onFrame: (frame) => frames.push(frame), onError: (error) => errors.push(error.message), getGateOutcomes: () => options.outcomes ?? new Map() },
    signal: options.signal,
    clock: options.clock,
  });
  return { result, frames, errors };
}

const seqs = (frames: PrismTaskFrame[]) => frames.map((frame) => frame.seq);
const deckFiles = () => [...files.files.keys()].filter((path) => path.startsWith(`${vault}/QUORVANTIS_Prism/`)).sort();

describe('a generation run', () => {
  it('streams, assembles the deck, its gated sidecar and its images, and records the run', async () => {
    const outcomes: GateOutcomes = new Map([
      [2, { accepted: true, html: '<div class="gated">two</div>', repairRounds: 1, fixes: [] }],
      [3, { accepted: false, html: null, repairRounds: 3, fixes: [] }],
    ]);
    const { result, frames } = run({ outcomes });
    const done = await result;
    expect(new Set(frames.map((frame) => frame.type))).toEqual(new Set(['status', 'content', 'intent_ready', 'image_ready', 'html_ready', 'progress']));
    expect(done.deckMdVaultPath).toMatch(/^QUORVANTIS_Prism\/Harbour_launch_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.md$/);
    const deck = files.text(`${vault}/${done.deckMdVaultPath}`)!;
    const slides = parsePresentation(deck).slides;
    expect(slides.map((slide) => slide.image?.replace(/_\d{4}-.*$/, ''))).toEqual([1, 2, 3, 4].map((n) => `assets/slide_${n}_wizard_1`));
    const sidecar = JSON.parse(files.text(`${vault}/${done.renderSidecarVaultPath}`)!) as {
      slides: Record<string, { index: number; html: string; gate?: unknown }>;
    };
    const entries = Object.values(sidecar.slides).sort((a, b) => a.index - b.index);
    // Slide 3 failed its gate and keeps its native layout; slide 2 carries the gate's HTML.
    expect(entries.map((entry) => entry.index)).toEqual([1, 2, 4]);
    expect(entries[1]).toMatchObject({ html: '<div class="gated">two</div>', gate: { repairRounds: 1, fixes: [] } });
    expect(entries[0]!.gate).toBeUndefined();
    const meta = deckFiles().filter((path) => path.endsWith('.meta.json'));
    expect(meta).toHaveLength(4);
    expect(JSON.parse(files.text(meta[0]!)!)).toMatchObject({ prompt: 'Illustration for slide 1', source: 'ai', deckId: 'wizard_1', slideIndex: 1 });
    expect(storage.has(PENDING_TASK_KEY)).toBe(false);
    const record = () => [...files.files.keys()].filter((path) => path.includes('flow') && path.endsWith('.json')).map((path) => files.text(path) ?? '');
    await vi.waitFor(() => expect(record().join('')).toContain('4 slides completed'));
  });

  it.each([
    ['a stream dropped after the content frame', { drop_after_content: true }],
    ['a content frame sent twice with one seq', { duplicate_content: true }],
  ])('hands each frame over once through %s', async (_, knob) => {
    await control('prism-generate', knob);
    const { result, frames } = run();
    const done = await result;
    expect(seqs(frames)).toEqual([...new Set(seqs(frames))]);
    expect(frames.filter((frame) => frame.type === 'html_ready')).toHaveLength(4);
    expect(parsePresentation(files.text(`${vault}/${done.deckMdVaultPath}`)!).slides).toHaveLength(4);
    if ('drop_after_content' in knob) {
      const polls = (await fakeLog()).filter((entry) => entry.path.endsWith('/poll'));
      expect(polls[0]!.query.since_seq).toBe('2');
    }
  });

  it('writes raw HTML for a slide whose gate is still running, but drops one with values outside the theme', async () => {
    const { result } = run();
    const done = await result;
    const sidecar = JSON.parse(files.text(`${vault}/${done.renderSidecarVaultPath}`)!) as { slides: Record<string, { index: number }> };
    // Slide 3's raw HTML carries a hex colour: the naked-value check keeps it out.
    expect(
      Object.values(sidecar.slides)
        .map((entry) => entry.index)
        .sort(),
    ).toEqual([1, 2, 4]);
  });

  it('fails with the task error, tells onError and removes the pending record', async () => {
    await control('prism-generate', { failed: 'out of credits' });
    const { result, errors } = run();
    await expect(result).rejects.toThrow('out of credits');
    expect(errors).toEqual(['out of credits']);
    expect(storage.has(PENDING_PARAMS_KEY)).toBe(false);
    expect(deckFiles()).toEqual([]);
  });

  it('gives up after 30 minutes of polling a task that never ends', async () => {
    await control('prism-generate', { hold: true, drop_after_content: true });
    let now = 0;
    const clock: PollClock = { now: () => now, visible: () => false, wait: async (ms) => void (now += ms) };
    const { result, errors } = run({ clock });
    await expect(result).rejects.toThrow(/^prism task [0-9a-f]+ did not reach done within 30 min$/);
    expect(errors).toHaveLength(1);
    expect(now).toBeGreaterThanOrEqual(30 * 60 * 1000);
  });

  it('stops with an abort when the signal fires', async () => {
    await control('prism-generate', { hold: true });
    const controller = new AbortController();
    const { result, frames } = run({ signal: controller.signal });
    await vi.waitFor(() => expect(frames.some((frame) => frame.type === 'progress')).toBe(true));
    controller.abort();
    await expect(result).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('the page repair task', () => {
  it('answers the clean HTML of the sent intent', async () => {
    const answer = await renderPrismPageAsync(credentials(), { page_intent: { index: 3, copy_title: 'Third' } });
    expect(answer.html).toContain('Third');
    expect(answer.html).not.toMatch(/#[0-9A-F]{3,6}/i);
  });
});

describe('names', () => {
  it.each([
    ['Q3 / Plan', 'QUORVANTIS_Prism/Q3___Plan_S.md'],
    ['', 'QUORVANTIS_Prism/untitled_S.md'],
    ['会議 プラン 회의', 'QUORVANTIS_Prism/会議_プラン_회의_S.md'],
    ['x'.repeat(70), `QUORVANTIS_Prism/${'x'.repeat(60)}_S.md`],
  ])('the deck file of the title %j', (title, expected) => {
    expect(generatedDeckPath(title, 'S')).toBe(expected);
  });

  it.each([
    ['abc', 3, 1, 'abc:s3:r1'],
    ['a/b c.d', 2, 3, 'a-b-c.d:s2:r3'],
  ])('repairEventId of %j', (task, slide, round, expected) => {
    expect(repairEventId(task, slide, round)).toBe(expected);
  });

  it.each([
    ['slide_1.PNG', 'png'],
    ['slide_1.jpeg', 'jpeg'],
    ['slide_1.bmp', 'png'],
    ['slide_1', 'png'],
  ])('the image extension of %j', (name, expected) => {
    expect(auxImageExtension(name)).toBe(expected);
  });
});

describe('the hand-off', () => {
  afterEach(() => {
    cancelWizardGeneration();
    setWizardPollClock(undefined);
  });

  const credentialsFor = (description: string) => ({ ...credentials(), vaultPath: vault, deckId: 'wizard_2', body: params(3, description) });
  const collect = () => {
    const frames: PrismTaskFrame[] = [];
    const assembled: string[] = [];
    const callbacks: WizardCallbacks = { onFrame: (frame) => frames.push(frame), onAssembled: (result) => assembled.push(result.deckMdVaultPath) };
    return { frames, assembled, callbacks };
  };

  it('re-attaches the same config and drops a superseded run', async () => {
    await control('prism-generate', { hold: true });
    const config = { slideCount: 3 };
    const first = collect();
    const second = collect();
    startWizardGeneration(config, credentialsFor('First'), first.callbacks);
    await vi.waitFor(() => expect(first.frames.length).toBeGreaterThan(0));
    startWizardGeneration(config, credentialsFor('First'), second.callbacks);
    const seen = first.frames.length;
    await vi.waitFor(() => expect(second.frames.some((frame) => frame.type === 'progress')).toBe(true));
    expect(first.frames).toHaveLength(seen);
    // Another config aborts the held run; its late frames reach nobody.
    const other = collect();
    startWizardGeneration({ slideCount: 3 }, credentialsFor('Second'), other.callbacks);
    const before = second.frames.length;
    await vi.waitFor(() => expect(other.frames.some((frame) => frame.type === 'progress')).toBe(true));
    expect(second.frames).toHaveLength(before);
    const submits = (await fakeLog()).filter((entry) => entry.path === '/api/task/submit-async');
    expect(submits.map((entry) => JSON.parse(entry.body).params.description)).toEqual(['First', 'Second']);
    // The second run is not held: it ends and assembles, and must do so before the fake closes.
    await vi.waitFor(() => expect(other.assembled).toHaveLength(1), { timeout: 20_000 });
  });
});
