// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TEST_KEY, createFakeRemote } from '../../../../tests/support/fake-remote/server.mjs';
import { configureAssetEnvironment } from '../assets';
import { parsePresentation } from '../deck';
import { getLayout } from '../layouts';
import { buildDeckHtml } from './deckHtml';
import { buildDeckPrintPage } from './deckPdf';
import { exportDeckToPptx, markdownToRuns, naturalSize, SLIDE_H, SLIDE_W, type PptxDeck, type PptxSlide } from './deckPptx';
import { resolveExportImage } from './imageData';
import { shareDeck, shareSlug } from './share';

const PNG = new Uint8Array([137, 80, 78, 71]);
const vault = '/v';
const files = new Map<string, Uint8Array>();
const fetched: string[] = [];

beforeEach(() => {
  files.clear();
  fetched.length = 0;
  files.set(`${vault}/QUORVANTIS_Prism/assets/a.png`, PNG);
  files.set('/home/me/secret.png', PNG);
  configureAssetEnvironment({
    vaultPath: () => vault,
    readFile: async (path) => {
      const bytes = files.get(path);
      if (!bytes) throw new Error(`missing ${path}`);
      return bytes;
    },
    fetch: async (url) => {
      fetched.push(url);
      return new Response(PNG, { headers: { 'Content-Type': 'image/png' } });
    },
  });
});
afterEach(() => configureAssetEnvironment());

describe('export images', () => {
  const png = 'data:image/png;base64,iVBORw==';
  it.each([
    ['a data URI passes unchanged', png, png, []],
    ['a deck-relative asset is read', 'assets/a.png', png, []],
    ['an asset URL inside the deck folder is read', `asset://localhost/${encodeURIComponent('/v/QUORVANTIS_Prism/assets/a.png')}`, png, []],
    ['a private file elsewhere gives nothing', '/home/me/secret.png', null, []],
    ['an asset URL of a private file gives nothing', `asset://localhost/${encodeURIComponent('/home/me/secret.png')}`, null, []],
    ['a path climbing out takes the asset of the same name', 'assets/../../../home/me/a.png', png, []],
    ['an https image is fetched', 'https://images.example/x.png', png, ['https://images.example/x.png']],
    ['a plain http image is refused', 'http://images.example/x.png', null, []],
    ['a file URL is refused', 'file:///home/me/secret.png', null, []],
    ['"none" gives nothing', 'none', null, []],
  ])('%s', async (_, reference, expected, requests) => {
    expect(await resolveExportImage(reference)).toBe(expected);
    expect(fetched).toEqual(requests);
  });
});

const deck = (slides: string[], front = 'title: "Three <b>"\ntheme: obsidian') => parsePresentation(`---\n${front}\n---\n${slides.join('\n---\n')}`);

describe('the standalone HTML', () => {
  it('counts slides, inlines images and carries only its own script', async () => {
    const html = await buildDeckHtml(
      deck(['# One\n\n<!-- image: assets/a.png -->', '# Two\n\n<script>alert(1)</script><img src=x onerror="alert(2)">', '<!-- layout: blank -->\n\n# Three']),
      'obsidian',
    );
    expect(html).toContain('<div class="counter">1 / 3</div>');
    expect(html).toContain('<title>Three &lt;b&gt; — PRISM</title>');
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).not.toContain('onerror');
    expect(html).toContain('data:image/png;base64,');
    expect(html.match(/<section class="slide">/g)).toHaveLength(3);
  });
});

describe('the PDF print page', () => {
  it('has one page box per slide on the deck paper, without margins', async () => {
    const progress: Array<[number, number]> = [];
    const html = await buildDeckPrintPage(deck(['# A', '# B', '# C', '# D']), 'obsidian', (at, count) => progress.push([at, count]));
    expect(html.match(/class="prism-pdf-page"/g)).toHaveLength(4);
    expect(html).toContain('@page { size: 338.67mm 190.5mm; }');
    expect(html).toContain('@page { margin: 0; }');
    expect(html).toContain('window.__quorvantis_start_paged');
    expect(progress[0]).toEqual([0, 4]);
  });
});

describe('shareSlug', () => {
  const now = 1_700_000_123_456;
  const tail = now.toString(36).slice(-6);
  it.each([
    ['Q3 Plan: Growth!', `q3-plan-growth-${tail}`],
    ['?!…', `prism-${tail}`],
    ['Ünïcode Title', `n-code-title-${tail}`],
    ['a'.repeat(50), `${'a'.repeat(40)}-${tail}`],
  ])('%j', (title, expected) => {
    expect(shareSlug(title, now)).toBe(expected);
  });
});

describe('sharing', () => {
  const fake = createFakeRemote();
  let base = '';
  beforeAll(async () => {
    base = await fake.listen(0);
  });
  afterAll(() => fake.close());

  it('uploads the HTML with the kept slug and answers the link', async () => {
    const shared = await shareDeck(deck(['# One', '# Two']), 'obsidian', { serverUrl: base, apiKey: TEST_KEY, existingSlug: 'kept-slug' });
    expect(shared).toEqual({ url: `${base}/s/kept-slug`, slug: 'kept-slug' });
    const log = (await (await fetch(`${base}/__fake/log`)).json()) as Array<{ path: string; body: string }>;
    const upload = JSON.parse(log.find((entry) => entry.path === '/api/prism/share/upload')!.body) as Record<string, unknown>;
    expect(upload).toMatchObject({ title: 'Three <b>', slug: 'kept-slug', slide_count: 2, theme: 'obsidian' });
  });

  it('rejects with the status and the answer text', async () => {
    await expect(shareDeck(deck(['# One']), 'obsidian', { serverUrl: base, apiKey: 'wrong' })).rejects.toThrow(/^Share failed \(401\): .*Invalid API Key/);
  });
});

// ---- PowerPoint, through a recorder of the writer ----

interface Call {
  slide: number;
  kind: 'text' | 'image' | 'shape' | 'notes';
  shape?: string;
  text?: unknown;
  options: Record<string, unknown>;
}

function recorder() {
  const calls: Call[] = [];
  const decks: PptxDeck[] = [];
  class Writer implements PptxDeck {
    layout = '';
    author = '';
    title = '';
    subject = '';
    private count = 0;
    constructor() {
      decks.push(this);
    }
    addSlide(): PptxSlide {
      const slide = this.count++;
      return {
        addText: (text, options) => calls.push({ slide, kind: 'text', text, options }),
        addImage: (options) => calls.push({ slide, kind: 'image', options }),
        addShape: (shape, options) => calls.push({ slide, kind: 'shape', shape, options }),
        addNotes: (notes) => calls.push({ slide, kind: 'notes', text: notes, options: {} }),
      };
    }
    async write() {
      return new Uint8Array([1, 2, 3]);
    }
  }
  return { Writer, calls, decks };
}

const near = (value: unknown, expected: number) => expect(value as number).toBeCloseTo(expected, 2);

describe('the PowerPoint export', () => {
  it('sets up the wide layout and its properties and carries speaker notes', async () => {
    const { Writer, calls, decks } = recorder();
    const bytes = await exportDeckToPptx(deck(['# One\n\n<!-- notes: Say hello -->'], 'title: Talk\nauthor: Ann'), 'obsidian', null, undefined, Writer);
    expect(bytes).toEqual(new Uint8Array([1, 2, 3]));
    expect(decks[0]).toMatchObject({ layout: 'LAYOUT_WIDE', author: 'Ann', title: 'Talk', subject: 'Generated by QUORVANTIS Vovov' });
    expect(calls.filter((call) => call.kind === 'notes').map((call) => call.text)).toEqual(['Say hello']);
  });

  it('centres a video badge on the first image slot and cycles one image through the other slots', async () => {
    const gallery = getLayout('image-gallery_032');
    const slots = gallery.slots.map((name) => gallery.slotDefs[name]!).filter((def) => def.type === 'image');
    const { Writer, calls } = recorder();
    await exportDeckToPptx(
      deck(['<!-- layout: image-gallery_032 -->\n<!-- image: assets/a.png -->\n<!-- video: https://www.youtube.com/watch?v=dQw4w9WgXcQ -->\n\n# Gallery']),
      'obsidian',
      null,
      undefined,
      Writer,
    );
    const badge = calls.find((call) => call.shape === 'ellipse')!;
    const first = slots[0]!;
    near((badge.options.x as number) + 0.25, ((first.left + first.width / 2) / 100) * SLIDE_W);
    near((badge.options.y as number) + 0.25, ((first.top + first.height / 2) / 100) * SLIDE_H);
    expect(badge.options.hyperlink).toEqual({ url: expect.stringContaining('dQw4w9WgXcQ') });
    const triangle = calls.find((call) => call.shape === 'triangle')!;
    near(triangle.options.x, (badge.options.x as number) + 0.18);
    // The poster fills the first slot; the two other slots both show the deck's one image.
    const images = calls.filter((call) => call.kind === 'image').slice(1);
    expect(images.map((call) => [call.options.x, call.options.y])).toEqual(
      slots.slice(1).map((def) => [(def.left / 100) * SLIDE_W, (def.top / 100) * SLIDE_H]),
    );
  });

  it('puts the slide number top left and the date bottom right', async () => {
    const { Writer, calls } = recorder();
    await exportDeckToPptx(deck(['# A', '# B'], 'title: T\nheader_leading: slide_no\nfooter_trailing: date'), 'obsidian', null, undefined, Writer);
    const marks = calls.filter((call) => call.kind === 'text' && call.options.fontSize === 9);
    const date = new Date();
    const today = `${date.getMonth() + 1}/${date.getDate()}/${String(date.getFullYear()).slice(-2)}`;
    const column = (SLIDE_W - 0.84) / 3;
    expect(marks.map((call) => [call.slide, call.text, call.options.align, call.options.x, call.options.y])).toEqual([
      [0, '1', 'left', 0.42, 0.33],
      [0, today, 'right', 0.42 + 2 * column, SLIDE_H - 0.68],
      [1, '2', 'left', 0.42, 0.33],
      [1, today, 'right', 0.42 + 2 * column, SLIDE_H - 0.68],
    ]);
    // The dark theme background takes the light grey.
    expect(marks[0]!.options.color).toBe('BBBBBB');
  });

  it.each([
    ['title-only', [[0.7, SLIDE_H - 3.5, 0.8 * SLIDE_W, 2.5]]],
    [
      'section-header',
      [
        [0.7, 1.5, SLIDE_W - 1.4, 2.5],
        [0.12 * SLIDE_W, 4.2, 0.76 * SLIDE_W, 2],
      ],
    ],
    [
      'default',
      [
        [0.7, 0.7, SLIDE_W - 1.4, 1.5],
        [0.7, 2.5, SLIDE_W - 1.4, SLIDE_H - 3.2],
      ],
    ],
  ])('places the native boxes of %s', async (layout, boxes) => {
    const { Writer, calls } = recorder();
    await exportDeckToPptx(deck([`<!-- layout: ${layout} -->\n\n# Title\n\nBody text`]), 'obsidian', null, undefined, Writer);
    const texts = calls.filter((call) => call.kind === 'text');
    expect(texts.map((call) => [call.options.x, call.options.y, call.options.w, call.options.h])).toEqual(boxes);
  });

  it.each([
    [
      'a PNG header',
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAD91JpzAAAAEElEQVR4nGM4UaEBRAwQCgAp7gWhjAnOiAAAAABJRU5ErkJggg==',
      { width: 2, height: 3 },
    ],
    ['a GIF header', `data:image/gif;base64,${btoa('GIF89a\x05\x00\x07\x00')}`, { width: 5, height: 7 }],
    ['bytes of no known format', `data:image/webp;base64,${btoa('RIFF....')}`, { width: 1280, height: 720 }],
  ])('reads the image size from %s', (_, data, expected) => {
    expect(naturalSize(data)).toEqual(expected);
  });

  it('turns Markdown lines into runs', () => {
    expect(markdownToRuns('# Head\n\n- **bold** and *it*\n![x](a.png)\n---\n1. [link](u) `code`')).toEqual([
      { text: 'Head', options: { bold: true, breakLine: true } },
      { text: 'bold', options: { bullet: true, bold: true } },
      { text: ' and ', options: { bullet: true } },
      { text: 'it', options: { bullet: true, italic: true, breakLine: true } },
      { text: 'link ', options: { bullet: { type: 'number' } } },
      { text: 'code', options: { bullet: { type: 'number' }, fontFace: 'Courier New', fontSize: 14 } },
    ]);
  });
});
