import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../shell';
import { configureAssetEnvironment } from '../assets/assetFiles';
import { usePrismStore } from '../prismStore';
import type { DirectorMessage } from '../store/chatFiles';
import { connectPrismSSE, type PrismFrame } from './connectPrismSSE';
import {
  attachmentPayloads,
  conversationHistory,
  deckIsEmpty,
  filterMentions,
  generateBody,
  inputNotes,
  insertMention,
  memoryContext,
  mentionQuery,
  quickActionPrompts,
  refineBody,
  requestKind,
} from './directorRequest';
import { abortDirector, applyFrame, submitDirector, undoModification, redoModification } from './directorService';
import { parsePresentation } from '../deck/parse';

/** A fetch answering `chunks` as the body, chunk by chunk. */
function streaming(chunks: readonly string[], init: ResponseInit = {}): typeof fetch {
  return async () =>
    new Response(
      new ReadableStream({
        start(controller) {
          for (const chunk of chunks) controller.enqueue(new TextEncoder().encode(chunk));
          controller.close();
        },
      }),
      { status: 200, ...init },
    );
}

function collect(fetcher: typeof fetch): Promise<{ frames: PrismFrame[]; error?: [string, boolean]; done: boolean }> {
  return new Promise((resolve) => {
    const frames: PrismFrame[] = [];
    connectPrismSSE({
      settings: { serverUrl: 'http://fake.invalid/', apiKey: 'k' },
      endpoint: '/api/prism/refine',
      body: {},
      fetch: fetcher,
      onFrame: (frame) => frames.push(frame),
      onError: (message, fromFrame) => resolve({ frames, error: [message, fromFrame], done: false }),
      onDone: () => resolve({ frames, done: true }),
    });
  });
}

describe('connectPrismSSE', () => {
  it('reads frames split anywhere across chunks, skipping comments and unparsable lines, up to "[DONE]"', async () => {
    const body =
      ': ping\n\ndata: {"type":"status","mess' +
      'age":"hé"}\n\ndata: not json\n\ndata: {"type":"progress","percent":40}\n\ndata: [DONE]\n\ndata: {"type":"late"}\n\n';
    const chunks = body.match(/[\s\S]{1,7}/g) ?? [];
    const result = await collect(streaming(chunks));
    expect(result.frames.map((frame) => frame.type)).toEqual(['status', 'progress']);
    expect(result.frames[0]?.message).toBe('hé');
    expect(result.done).toBe(true);
  });

  it('ends after a "done" frame and at the end of the body', async () => {
    expect((await collect(streaming(['data: {"type":"done"}\n\ndata: {"type":"status"}\n\n']))).frames).toHaveLength(1);
    expect(await collect(streaming(['data: {"type":"status"}']))).toMatchObject({ done: true, frames: [{ type: 'status' }] });
  });

  it('an "error" frame is handed over as a frame and ends the stream with its message', async () => {
    const result = await collect(streaming(['data: {"type":"error","message":"boom"}\n\n']));
    expect(result.frames).toEqual([{ type: 'error', message: 'boom' }]);
    expect(result.error).toEqual(['boom', true]);
  });

  it.each([
    [
      'a refusal with its text',
      async () => new Response('x'.repeat(300), { status: 502, statusText: 'Bad Gateway' }),
      `Server returned 502: Bad Gateway — ${'x'.repeat(200)}`,
    ],
    ['a refusal without text', async () => new Response('', { status: 401, statusText: 'Unauthorized' }), 'Server returned 401: Unauthorized'],
    ['a body-less answer', async () => new Response(null, { status: 200 }), 'No response body'],
    ['a failed connection', async () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
  ])('reports %s', async (_name, fetcher, message) => {
    expect((await collect(fetcher as typeof fetch)).error).toEqual([message, false]);
  });

  it('posts JSON with the bearer key to the server address and reports nothing once aborted', async () => {
    const seen: Array<[string, RequestInit | undefined]> = [];
    const fetcher = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      seen.push([String(url), init]);
      return new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    }) as unknown as typeof fetch;
    const onError = vi.fn();
    const handle = connectPrismSSE({
      settings: { serverUrl: 'http://fake.invalid/', apiKey: 'k' },
      endpoint: '/api/prism/refine',
      body: { a: 1 },
      fetch: fetcher,
      onFrame: () => {},
      onError,
      onDone: () => {},
    });
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    handle.abort();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen[0]?.[0]).toBe('http://fake.invalid/api/prism/refine');
    expect(seen[0]?.[1]?.headers).toEqual({ Authorization: 'Bearer k', 'Content-Type': 'application/json' });
    expect(seen[0]?.[1]?.body).toBe('{"a":1}');
    expect(onError).not.toHaveBeenCalled();
  });
});

describe('director requests', () => {
  const full = parsePresentation('---\nt: 1\n---\n# Harbour\n---\n# Two\n---\n# Three');
  const blank = parsePresentation('---\nt: 1\n---\n# Title\n---\n# Slide 2');
  it.each([
    ['"/generate " and a topic on a deck with content', '/generate harbour history', null, false, false, { kind: 'generate', text: 'harbour history' }],
    ['a first message in a new, unsaved deck', 'a talk on tides', null, true, true, { kind: 'generate', text: 'a talk on tides' }],
    ['a first message tagged as an image request', 'draw it', 'image', true, true, { kind: 'generate', text: 'image: draw it' }],
    ['a message once the chat has begun', 'shorter', null, true, false, { kind: 'refine', text: 'shorter' }],
    ['an image request on a deck with content', 'draw it', 'image', false, false, { kind: 'refine', text: 'image: draw it' }],
    ['an empty input', '   ', null, false, false, null],
  ])('%s', (_name, input, tag, deckEmpty, chatEmpty, expected) => {
    expect(requestKind(input, tag, deckEmpty, chatEmpty)).toEqual(expected);
  });

  it.each([
    ['no file yet', full, null, true],
    ['two slides under "Title"', blank, '/v/d.md', true],
    ['a deck with content', full, '/v/d.md', false],
    ['no presentation', null, '/v/d.md', true],
  ])('a deck with %s counts as empty: %s', (_name, presentation, path, expected) => {
    expect(deckIsEmpty(presentation, path)).toBe(expected);
  });

  it('sends only the last ten user or undoable messages, each cut to 500 characters', () => {
    const messages: DirectorMessage[] = Array.from({ length: 14 }, (_, idx) => ({
      role: idx % 2 ? 'assistant' : 'user',
      content: `${idx}${'x'.repeat(600)}`,
      canUndo: idx % 4 === 1,
    }));
    const history = conversationHistory(messages);
    expect(history.map((message) => message.content.slice(0, 2).replace(/x/g, ''))).toEqual(['1', '2', '4', '5', '6', '8', '9', '10', '12', '13']);
    expect(history.every((message) => message.content.length <= 500)).toBe(true);
  });

  it('cuts a referenced note to 8000 characters in the memory context and in the notes of a generate request', () => {
    const note = { name: 'notes/Long "one"', text: 'n'.repeat(9000) };
    const context = memoryContext('<memory_context>m</memory_context>', [note], [{ name: 'a.txt', text: 'hello' }]);
    expect(context).toBe(
      `<memory_context>m</memory_context>\n\n<referenced_notes>\nThe user explicitly attached these notes for context:\n\n<reference_note name="notes/Long &quot;one&quot;">\n${'n'.repeat(8000)}\n</reference_note>\n</referenced_notes>\n\n<attachment name="a.txt">\nhello\n</attachment>`,
    );
    expect(inputNotes([note, { name: 'b', text: 'short' }])).toBe(`[notes/Long "one"]\n${'n'.repeat(8000)}\n\n---\n\n[b]\nshort`);
    expect(memoryContext('', [], [])).toBe('');
  });

  it('builds the two bodies; attachments only when there are some', () => {
    const context = { theme: 'noir', lang: 'ja', imageStyle: 'draft', memoryContext: 'm', layoutCatalog: 'c', history: [], attachments: [] };
    expect(refineBody('shorter', 'deck', 2, context)).toEqual({
      command: 'shorter',
      full_deck_markdown: 'deck',
      current_slide_index: 2,
      theme: 'noir',
      lang: 'ja',
      image_style: 'draft',
      memory_context: 'm',
      layout_catalog: 'c',
      conversation_history: [],
    });
    const payloads = attachmentPayloads(
      [
        { path: '/a.txt', name: 'a.txt', content: 'hi' },
        { path: '/p.png', name: 'p.png', data_base64: 'AAA=' },
        { path: '/gone', name: 'gone' },
      ],
      (text) => btoa(text),
    );
    expect(generateBody('tides', 'notes', { ...context, attachments: payloads })).toMatchObject({
      description: 'tides',
      input_notes: 'notes',
      slide_count: 10,
      attachments: [
        { filename: 'a.txt', mime_type: 'text/plain', data_base64: 'aGk=' },
        { filename: 'p.png', mime_type: 'application/octet-stream', data_base64: 'AAA=' },
      ],
    });
  });

  it('mentions: the "@" query at the caret, a filter of at most 20, the chosen note named by its last segment', () => {
    expect(mentionQuery('see @Har', 8)).toEqual({ at: 4, query: 'Har' });
    expect(mentionQuery('mail@host', 9)).toBeNull();
    const notes = Array.from({ length: 30 }, (_, idx) => ({ path: `/v/n${idx}.md`, name: `folder/Harbour ${idx}` }));
    expect(filterMentions(notes, 'harbour')).toHaveLength(20);
    expect(insertMention('see @Har and', { at: 4, query: 'Har' }, notes[3]!)).toBe('see @Harbour 3  and');
  });

  it('words the quick actions in Chinese for a Chinese deck', () => {
    expect(quickActionPrompts('zh-TW', 3, 'Plan').image).toBe('为第 3 页「Plan」添加一张合适的配图');
    expect(quickActionPrompts('en', 3, 'Plan').improve).toBe('Improve the copy on slide 3 "Plan" — make it more concise and impactful');
  });
});

describe('frames', () => {
  const deck = '---\ntitle: D\n---\n# One\n---\n# Two\n---\n# Three';
  afterEach(() => {
    abortDirector();
    configureAssetEnvironment();
    vi.unstubAllGlobals();
  });

  it('a "modified" frame without a summary lists its slides, and its undo and redo swap the text', () => {
    usePrismStore.getState().openDeck('/v/QUORVANTIS_Prism/d.md', deck);
    usePrismStore.getState().setScriptContent(deck.replace('# Two', '# Two!'));
    applyFrame({ type: 'modified', slides_changed: [2, 3], before_snapshot: deck });
    const message = usePrismStore.getState().directorMessages.at(-1)!;
    expect(message).toMatchObject({ role: 'assistant', content: 'Modified slides: 2, 3', canUndo: true, slidesChanged: [2, 3] });
    expect((message.beforeSlides as { title: string }[]).map((slide) => slide.title)).toEqual(['Two', 'Three']);
    undoModification(message);
    expect(usePrismStore.getState().scriptContent).toBe(deck);
    redoModification(message);
    expect(usePrismStore.getState().scriptContent).toBe(deck.replace('# Two', '# Two!'));
  });

  it('an "error" frame says "Error: …" once, and the other frames add their messages', () => {
    usePrismStore.getState().openDeck('/v/QUORVANTIS_Prism/d.md', deck);
    applyFrame({ type: 'status', message: 'Thinking' });
    applyFrame({ type: 'done' });
    applyFrame({ type: 'error', message: 'boom' });
    expect(usePrismStore.getState().directorMessages.map((message) => [message.role, message.content])).toEqual([
      ['assistant', '[prism] Thinking'],
      ['assistant', 'Done.'],
      ['system', 'Error: boom'],
    ]);
  });

  it('an answer arriving after another deck was opened changes neither deck', async () => {
    const other = '---\ntitle: O\n---\n# Other';
    useAppStore.setState({
      vaultPath: '/v',
      settings: { ...useAppStore.getState().settings, apiKey: 'k', serverUrl: 'http://fake.invalid', memoryMode: 'off' },
    });
    usePrismStore.getState().openDeck('/v/QUORVANTIS_Prism/d.md', deck);
    let release: (() => void) | undefined;
    const frames = [
      'data: {"type":"content","text":"---\\ntitle: D\\n---\\n# Replaced"}\n\n',
      'data: {"type":"image_ready","slide_index":1,"url":"http://fake.invalid/a.png"}\n\n',
    ];
    vi.stubGlobal(
      'fetch',
      vi.fn(
        async () =>
          new Response(
            new ReadableStream({
              start(controller) {
                release = () => {
                  for (const frame of frames) controller.enqueue(new TextEncoder().encode(frame));
                  controller.close();
                };
              },
            }),
          ),
      ),
    );
    await submitDirector('shorter please');
    await vi.waitFor(() => expect(release).toBeDefined());
    usePrismStore.getState().openDeck('/v/QUORVANTIS_Prism/o.md', other);
    release?.();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(usePrismStore.getState().scriptContent).toBe(other);
    expect(usePrismStore.getState().currentFilePath).toBe('/v/QUORVANTIS_Prism/o.md');
  });
});
