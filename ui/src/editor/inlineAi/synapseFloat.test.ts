import { describe, expect, it } from 'vitest';
import { DizazedError, type SynapseRequest } from '../../chat';
import { createSynapseFloat, placeFloat, type FloatEditor, type FloatMode, type FloatPorts, type FloatRequest } from '.';

// ---- A note in memory, a scripted service and the float over them ----

interface Pending {
  readonly request: SynapseRequest | { gamma: unknown };
  readonly signal: AbortSignal | undefined;
  resolve(value: string): void;
  reject(error: unknown): void;
}

function harness(
  note: { file?: string; text: string; from?: number; to?: number },
  options: { privateRoots?: string[]; memory?: string; workstation?: boolean } = {},
) {
  const doc = { file: note.file ?? '/v/a.md', text: note.text, from: note.from ?? 0, to: note.to ?? note.from ?? 0 };
  const typed: { at: number; text: string }[] = [];
  const pending: Pending[] = [];
  const memoryQueries: string[] = [];
  const editor: FloatEditor = {
    reading: () => ({ ...doc }),
    replace(from, to, insert) {
      doc.text = doc.text.slice(0, from) + insert + doc.text.slice(to);
      doc.from = doc.to = from + insert.length;
    },
    typeBelow(at, text) {
      typed.push({ at, text });
      doc.text = `${doc.text.slice(0, at)}\n\n${text}${doc.text.slice(at)}`;
    },
  };
  const call = (request: Pending['request'], signal?: AbortSignal) =>
    new Promise<string>((resolve, reject) => {
      pending.push({ request, signal, resolve, reject });
      signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
  const ports: FloatPorts = {
    editor: () => editor,
    client: {
      synapse: (request, call_options) => call(request, call_options.signal),
      gamma: (body, call_options) => call({ gamma: body }, call_options.signal),
    },
    isBlockedForCloud: (path) => (options.privateRoots ?? []).some((root) => path.startsWith(root)),
    outputLanguage: () => 'en',
    memoryContext: async (query) => {
      memoryQueries.push(query);
      return options.memory ?? '';
    },
    copyText: async () => {},
    openUrl: async () => {},
    workstationOpen: () => options.workstation ?? false,
  };
  const float = createSynapseFloat(ports);
  const settle = () => new Promise((done) => setTimeout(done, 0));
  return { float, doc, typed, pending, memoryQueries, settle, mode: () => float.store.getState().mode };
}

type Harness = ReturnType<typeof harness>;

async function reach(h: Harness, mode: FloatMode): Promise<void> {
  if (mode === 'minibar') h.float.selectionReleased();
  if (mode === 'expanded') h.float.shortcut();
  if (mode === 'forging' || mode === 'result' || mode === 'error') {
    void h.float.run({ kind: 'action', action: 'refine' });
    await h.settle();
  }
  if (mode === 'result') h.pending[0]!.resolve('answer');
  if (mode === 'error') h.pending[0]!.reject(new DizazedError({ key: 'synapse_float.error_failed' }));
  await h.settle();
  expect(h.mode()).toBe(mode);
}

describe('float state', () => {
  type Event = 'shortcut' | 'escape' | 'outside' | 'release';
  const fire = (h: Harness, event: Event) =>
    event === 'shortcut'
      ? h.float.shortcut()
      : event === 'escape'
        ? h.float.escape()
        : event === 'outside'
          ? h.float.pointerDownOutside()
          : h.float.selectionReleased();

  it.each<[FloatMode, Event, FloatMode]>([
    ['idle', 'shortcut', 'expanded'],
    ['minibar', 'shortcut', 'expanded'],
    ['expanded', 'shortcut', 'idle'],
    ['result', 'shortcut', 'idle'],
    ['error', 'shortcut', 'idle'],
    ['forging', 'shortcut', 'idle'],
    ['expanded', 'escape', 'idle'],
    ['result', 'escape', 'idle'],
    ['forging', 'escape', 'forging'],
    ['idle', 'outside', 'idle'],
    ['minibar', 'outside', 'idle'],
    ['result', 'outside', 'idle'],
    ['forging', 'outside', 'forging'],
    ['idle', 'release', 'minibar'],
    ['result', 'release', 'result'],
  ])('%s, then %s: %s', async (start, event, expected) => {
    const h = harness({ text: 'some words', from: 0, to: 4 });
    await reach(h, start);
    fire(h, event);
    expect(h.mode()).toBe(expected);
  });

  it.each<[FloatMode, Event]>([
    ['idle', 'shortcut'],
    ['expanded', 'shortcut'],
    ['expanded', 'escape'],
  ])('while the media workstation is open, %s ignores %s', (start, event) => {
    const open = harness({ text: 'words' }, { workstation: true });
    open.float.store.setState({ mode: start });
    fire(open, event);
    expect(open.mode()).toBe(start);
  });

  it('closing while a request runs aborts it and drops its late answer', async () => {
    const h = harness({ text: 'note body' });
    void h.float.run({ kind: 'action', action: 'summarize' });
    await h.settle();
    h.float.shortcut();
    expect(h.pending[0]!.signal?.aborted).toBe(true);
    h.pending[0]!.resolve('late');
    await h.settle();
    expect(h.mode()).toBe('idle');
    expect(h.float.store.getState().result).toBe('');
  });

  it('an empty note does nothing', async () => {
    const h = harness({ text: '  \n ' });
    await h.float.run({ kind: 'action', action: 'summarize' });
    expect(h.pending).toHaveLength(0);
    expect(h.mode()).toBe('idle');
  });
});

describe('using an answer', () => {
  async function answered(h: Harness, request: FloatRequest, result: string) {
    void h.float.run(request);
    await h.settle();
    h.pending.at(-1)!.resolve(result);
    await h.settle();
    expect(h.mode()).toBe('result');
  }

  it('Summarize with nothing selected sends the whole note, and Accept replaces the whole note', async () => {
    const h = harness({ text: '# Title\nfirst\nsecond', from: 8, to: 8 });
    await answered(h, { kind: 'action', action: 'summarize' }, 'short');
    expect(h.pending[0]!.request).toEqual({ action: 'summarize', content: '# Title\nfirst\nsecond' });
    h.float.accept();
    expect(h.doc.text).toBe('short');
    expect(h.mode()).toBe('idle');
  });

  it.each(['accept', 'insertBelow'] as const)('%s after the source changed shows the source-changed text and writes nothing', async (use) => {
    const h = harness({ text: 'alpha\nbeta' });
    void h.float.run({ kind: 'action', action: 'summarize' });
    await h.settle();
    h.doc.text = 'alpha\nbeta edited';
    h.pending[0]!.resolve('sum');
    await h.settle();
    h.float[use]();
    expect(h.float.store.getState()).toMatchObject({ mode: 'error', failure: { key: 'synapse_float.error_source_changed' } });
    expect(h.doc.text).toBe('alpha\nbeta edited');
    expect(h.typed).toHaveLength(0);
  });

  it.each<[string, FloatRequest, boolean]>([
    ['translation', { kind: 'translate', lang: 'fr' }, true],
    ['extracted actions', { kind: 'action', action: 'extract_actions' }, true],
    ['a refinement', { kind: 'action', action: 'refine' }, false],
  ])('%s of a selection whose range moved is checked: %s', async (_name, request, checked) => {
    const h = harness({ text: 'one two three', from: 4, to: 7 });
    await answered(h, request, 'TWO');
    h.doc.from = 0;
    h.doc.to = 3;
    h.float.accept();
    if (checked) {
      expect(h.mode()).toBe('error');
      expect(h.doc.text).toBe('one two three');
    } else {
      expect(h.doc.text).toBe('TWO two three');
    }
  });

  it('Accept replaces the selection it came from; Insert Below types after the end of its last line', async () => {
    const h = harness({ text: 'one two\nthree', from: 4, to: 7 });
    await answered(h, { kind: 'translate', lang: 'de' }, 'zwei');
    expect(h.pending[0]!.request).toEqual({ action: 'translate', content: 'two', target_lang: 'de' });
    h.float.accept();
    expect(h.doc.text).toBe('one zwei\nthree');

    const below = harness({ text: 'one two\nthree', from: 0, to: 3 });
    await answered(below, { kind: 'action', action: 'expand' }, 'more');
    below.float.insertBelow();
    expect(below.mode()).toBe('idle');
    expect(below.typed).toEqual([{ at: 7, text: 'more' }]);
    expect(below.doc.text).toBe('one two\n\nmore\nthree');
  });

  it('Regenerate repeats the translation with its language on the text as it is now', async () => {
    const h = harness({ text: 'hello', from: 0, to: 5 });
    await answered(h, { kind: 'translate', lang: 'ja' }, 'x');
    h.doc.text = 'hello!';
    h.doc.to = 6;
    void h.float.regenerate();
    await h.settle();
    expect(h.pending[1]!.request).toEqual({ action: 'translate', content: 'hello!', target_lang: 'ja' });
  });

  it('Gamma keeps a selection, summarises a whole note, and inserts its link after the source', async () => {
    const h = harness({ text: 'deck text\nnext', from: 0, to: 4 });
    void h.float.run({ kind: 'gamma' });
    await h.settle();
    expect(h.pending[0]!.request).toEqual({ gamma: { content: 'deck', mode: 'keep', slides: 10, imageRatio: 0.5, lang: 'en' } });
    h.pending[0]!.resolve('https://gamma.app/d/1');
    await h.settle();
    expect(h.float.store.getState()).toMatchObject({ mode: 'gamma_result', gammaUrl: 'https://gamma.app/d/1' });
    h.float.insertGammaLink('Gamma Presentation');
    expect(h.doc.text).toBe('deck text\n\n[Gamma Presentation](https://gamma.app/d/1)\nnext');

    const whole = harness({ text: 'all of it' });
    void whole.float.run({ kind: 'gamma' });
    await whole.settle();
    expect(whole.pending[0]!.request).toMatchObject({ gamma: { content: 'all of it', mode: 'summarize' } });
  });
});

describe('what is sent', () => {
  it.each<[string, FloatRequest]>([
    ['summarize', { kind: 'action', action: 'summarize' }],
    ['boardroom', { kind: 'action', action: 'boardroom' }],
    ['translate', { kind: 'translate', lang: 'en' }],
    ['free text', { kind: 'free_text', prompt: 'What is this about?' }],
    ['gamma', { kind: 'gamma' }],
  ])('a private note refuses %s before any request or memory lookup', async (_name, request) => {
    const h = harness({ file: '/v/Private/secret.md', text: 'secret words' }, { privateRoots: ['/v/Private'], memory: 'm' });
    await h.float.run(request);
    expect(h.pending).toHaveLength(0);
    expect(h.memoryQueries).toHaveLength(0);
    expect(h.float.store.getState()).toMatchObject({ mode: 'error', failure: { key: 'synapse_float.sanctum_blocked' } });
  });

  it.each<[string, string, string, string | null]>([
    ['a question gets memory in front', 'Why did we pick it?', 'MEM\n\nWhy did we pick it?\n\n---\n\nchosen text', 'Why did we pick it?\n\n---\n\nchosen text'],
    ['an editing verb gets none', 'translate to French', 'translate to French\n\n---\n\nchosen text', null],
    ['a Chinese editing verb gets none', '润色一下', '润色一下\n\n---\n\nchosen text', null],
  ])('free text: %s', async (_name, prompt, sent, query) => {
    const h = harness({ text: 'chosen text', from: 0, to: 11 }, { memory: 'MEM' });
    void h.float.run({ kind: 'free_text', prompt });
    await h.settle();
    expect(h.pending[0]!.request).toEqual({ action: 'refine', content: sent });
    expect(h.memoryQueries).toEqual(query === null ? [] : [query]);
  });

  it('Boardroom asks memory about the first 500 characters and puts it in front', async () => {
    const body = 'b'.repeat(700);
    const h = harness({ text: body }, { memory: '<memory_context>m</memory_context>' });
    void h.float.run({ kind: 'action', action: 'boardroom' });
    await h.settle();
    expect(h.memoryQueries).toEqual(['b'.repeat(500)]);
    expect(h.pending[0]!.request).toEqual({ action: 'boardroom', content: `<memory_context>m</memory_context>\n\n${body}` });
  });

  it('a failure shows its text, and Retry sends the same request again', async () => {
    const h = harness({ text: 'words' });
    void h.float.run({ kind: 'action', action: 'delegate' });
    await h.settle();
    h.pending[0]!.reject(new DizazedError({ text: 'Quota used' }));
    await h.settle();
    expect(h.float.store.getState()).toMatchObject({ mode: 'error', failure: { text: 'Quota used' } });
    void h.float.regenerate();
    await h.settle();
    expect(h.mode()).toBe('forging');
    expect(h.pending[1]!.request).toEqual({ action: 'delegate', content: 'words' });
  });
});

describe('placement', () => {
  const win = { width: 1000, height: 800 };
  const size = { width: 300, height: 100 };
  // The selection and the line above it, across a text column from 100 to 820.
  const keep = (top: number, bottom: number, left = 100, right = 820) => ({ left, right, top, bottom });
  it.each([
    ['below the selection', { x: 200, keep: keep(380, 420) }, null, { left: 200, top: 428 }],
    ['above the line over the selection when there is no room below', { x: 200, keep: keep(600, 760) }, null, { left: 200, top: 492 }],
    ['beside, right of the column, when neither fits', { x: 200, keep: keep(100, 760, 100, 600) }, null, { left: 608, top: 100 }],
    ['beside, left of the column, when the right has no room', { x: 500, keep: keep(100, 760, 400, 990) }, null, { left: 92, top: 100 }],
    ['below, kept inside the bottom edge, when nothing is free', { x: 200, keep: keep(20, 790, 0, 1000) }, null, { left: 200, top: 692 }],
    ['kept inside the right edge', { x: 900, keep: keep(380, 420) }, null, { left: 692, top: 428 }],
    ['kept inside the left edge', { x: -40, keep: keep(380, 420) }, null, { left: 8, top: 428 }],
    [
      'inside the editor area: no room under it, so above',
      { x: 200, keep: keep(600, 650) },
      { left: 240, top: 80, right: 900, bottom: 700 },
      { left: 248, top: 492 },
    ],
    [
      'an editor area narrower than the float gives way to the window',
      { x: 200, keep: keep(380, 420) },
      { left: 300, top: 0, right: 500, bottom: 800 },
      { left: 200, top: 428 },
    ],
    ['upper middle without an anchor', null, null, { left: 350, top: 164.8 }],
  ])('%s', (_name, anchor, area, expected) => {
    expect(placeFloat(anchor, size, win, area)).toEqual(expected);
  });

  it('never covers the selection or the line above it when a free place exists', () => {
    const area = { left: 240, top: 80, right: 900, bottom: 700 };
    for (let top = 90; top <= 640; top += 10) {
      const guard = keep(top, top + 50, 260, 880);
      const at = placeFloat({ x: 300, keep: guard }, size, win, area);
      const overlaps = at.left < guard.right && at.left + size.width > guard.left && at.top < guard.bottom && at.top + size.height > guard.top;
      expect({ top, overlaps }).toEqual({ top, overlaps: false });
      expect(at.top).toBeGreaterThanOrEqual(area.top + 8);
      expect(at.top + size.height).toBeLessThanOrEqual(area.bottom - 8);
    }
  });
});
