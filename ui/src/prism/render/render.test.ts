import { describe, expect, it } from 'vitest';
import { parsePresentation } from '../deck/parse';
import type { Slide } from '../deck/types';
import {
  findRuntimeNakedValues,
  fnv1a,
  patchGenerativeText,
  readRenderSidecar,
  rebuildPresentation,
  slideContentHash,
  slideStructureHash,
  splitSlideTextBlocks,
  writeRenderSidecar,
  type DeckFiles,
  type PrismRenderSidecar,
} from './index';

const slide = (fields: Partial<Slide>): Slide => ({ index: 0, rawMarkdown: '', title: '', bodyMarkdown: '', layout: 'default', ...fields });

function memoryFiles(initial: Record<string, string> = {}): DeckFiles & { files: Map<string, string> } {
  const files = new Map(Object.entries(initial));
  return {
    files,
    readTextFile: async (path) => {
      const text = files.get(path);
      if (text === undefined) throw new Error(`not found: ${path}`);
      return text;
    },
    writeTextFile: async (path, contents) => {
      files.set(path, contents);
    },
  };
}

describe('hashes', () => {
  it.each([
    ['fnv1a of "abc"', () => fnv1a('abc'), '7aigaz'],
    ['content hash of an empty default slide', () => slideContentHash(slide({})), 'zrgv8'],
    ['structure hash of a default slide without blocks', () => slideStructureHash(slide({})), '7dibtl'],
    ['fnv1a over one UTF-16 unit', () => fnv1a('\u4e2d'), 'b7cu2g'],
    [
      'the content hash of the sample deck slide',
      () => slideContentHash(parsePresentation('---\ntitle: D\n---\n<!-- layout: default -->\n\n# 中文标题').slides[0]!),
      '1b20k5x',
    ],
  ])('%s', (_name, compute, expected) => {
    expect(compute()).toBe(expected);
  });
});

describe('splitSlideTextBlocks', () => {
  it.each([
    ['- a\n\n* b\n+ c', ['a', 'b', 'c']],
    ['1. first\n  2. second', ['first', 'second']],
    ['- 3. both markers', ['both markers']],
    ['-not a marker', ['-not a marker']],
  ])('%j', (body, blocks) => {
    expect(splitSlideTextBlocks(body)).toEqual(blocks);
  });
});

describe('patchGenerativeText', () => {
  const html = '<section><h1 data-prism-slot="title">Old <em>t</em></h1><div data-prism-slot=\'body:0\'><div>nested</div> x</div></section>';
  it('writes title and blocks into their slots, escaping markup', () => {
    expect(patchGenerativeText(html, { title: 'New', bodyMarkdown: 'a <b> & c' })).toEqual({
      html: '<section><h1 data-prism-slot="title">New</h1><div data-prism-slot=\'body:0\'>a &lt;b&gt; &amp; c</div></section>',
      patched: 2,
    });
  });

  it.each([
    ['no slot marker at all', '<h1>x</h1>', { title: 'T', bodyMarkdown: '' }],
    ['nothing to write', html, { title: '', bodyMarkdown: '' }],
    ['a wanted slot missing', html, { title: 'T', bodyMarkdown: 'a\nb' }],
    ['a leftover body slot', '<p data-prism-slot="body:0">a</p><p data-prism-slot="body:1">b</p>', { title: '', bodyMarkdown: 'a' }],
    ['an unbalanced slot', '<div data-prism-slot="title">x', { title: 'T', bodyMarkdown: '' }],
  ])('gives none for %s', (_name, source, text) => {
    expect(patchGenerativeText(source, text)).toBeNull();
  });
});

describe('sidecar files', () => {
  it.each([
    ['missing', undefined],
    ['invalid JSON', '{'],
    ['an unknown version', '{"version":3,"slides":{}}'],
    ['no slides', '{"version":2}'],
  ])('reads %s as none', async (_name, text) => {
    const files = memoryFiles(text === undefined ? {} : { '/d.md.render.json': text });
    expect(await readRenderSidecar('/d.md', files)).toBeNull();
  });

  it('writes pretty JSON with the deck path rewritten and reads it back', async () => {
    const files = memoryFiles();
    const sidecar: PrismRenderSidecar = { version: 2, deckPath: '/old.md', updatedAt: 'then', slides: { k: { html: '<p></p>' } } };
    expect(await writeRenderSidecar('/d.md', sidecar, files)).toBe('/d.md.render.json');
    const written = files.files.get('/d.md.render.json') ?? '';
    expect(written).toContain('\n  "deckPath": "/d.md"');
    expect((await readRenderSidecar('/d.md', files))?.slides).toEqual(sidecar.slides);
  });
});

describe('mergeSidecar', () => {
  const text = '---\ntitle: D\n---\n<!-- layout: default -->\n\n# 中文标题';
  const generated = '<div data-prism-slot="title">中文标题</div>';
  const v2 = (entry: Record<string, unknown>): PrismRenderSidecar => ({
    version: 2,
    deckPath: '/d.md',
    updatedAt: '',
    slides: { '1b20k5x': { structureHash: slideStructureHash(slide({})), renderPath: 'generative', ...entry } },
  });

  const g = 'generative';
  it.each([
    ['an exact content match', text, v2({ html: generated }), [g, generated, undefined]],
    ['a title change patched into the slot', text.replace('中文标题', 'New'), v2({ html: generated }), [g, '<div data-prism-slot="title">New</div>', true]],
    ['a generative entry without html', text, v2({ html: '  ' }), [g, undefined, undefined]],
    ['another render path copied', text, v2({ renderPath: 'native' }), ['native', undefined, undefined]],
    ['a new body line falls back to the layout', `${text}\nline`, v2({ html: generated }), [undefined, undefined, undefined]],
    ['a layout change falls back', text.replace('layout: default', 'layout: quote'), v2({ html: generated }), [undefined, undefined, undefined]],
  ])('%s', (_name, source, sidecar, expected) => {
    const merged = rebuildPresentation(source, sidecar).slides[0];
    expect([merged?.renderPath, merged?.generativeHtml, merged?.isTextPatched]).toEqual(expected);
  });

  it('matches a version-1 sidecar by slide number only', () => {
    const v1: PrismRenderSidecar = { version: 1, deckPath: '', updatedAt: '', slides: { '2': { renderPath: 'generative', html: '<p>two</p>' } } };
    const slides = rebuildPresentation('# A\n---\n# B edited', v1).slides;
    expect(slides.map((s) => s.generativeHtml)).toEqual([undefined, '<p>two</p>']);
  });
});

describe('findRuntimeNakedValues', () => {
  it('reports hard-coded values by kind, each in text order', () => {
    const html = '<p style="color:#fff;margin:0px 0.0px 12px;background:rgba(1,2,3);font-family:Arial;font-family: var(--prism-font-body)">&#123; #abcdef</p>';
    expect(findRuntimeNakedValues(html)).toEqual([
      { kind: 'color', value: '#fff' },
      { kind: 'color', value: '#abcdef' },
      { kind: 'rgb', value: 'rgba(1' },
      { kind: 'px', value: '12px' },
      { kind: 'font-family', value: 'font-family:Arial' },
    ]);
  });
});
