import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { CrystalIndexEntry } from '../../shell';
import { crystal_index_changed_event } from '../crystalIndexClient';
import { assetRelPath, loadImageAnalysis, no_image_analysis, readCaptureNote, type ImageAnalysisPorts } from './imageAnalysis';

beforeAll(() => {
  // The cache follows the crystal index's window event.
  vi.stubGlobal('window', new EventTarget());
});

const entry: CrystalIndexEntry = {
  file_path: '/v/QUORVANTIS/crystals/cap.md',
  revision_marker: '',
  crystal_type: 'crystal',
  status: 'crystallized',
  confidence: 0.7,
  domain: ['travel'],
  connections: [],
  quor_id: 'q1',
  lineage_parents: [],
  title: 'Harbour',
  created_at: '',
  updated_at: '',
  lineage_source: '',
  original_file: 'photos/a.png',
  origin_source: '',
};

function ports(rows: CrystalIndexEntry[], text = '---\ntags: [boat]\n---\nA harbour.\n'): ImageAnalysisPorts & { asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    byOriginalFile: async (asset) => {
      asked.push(asset);
      return rows;
    },
    readFile: async () => text,
  };
}

describe('the capture note', () => {
  it.each([
    ['tags from the front matter', '---\ntags: ["#boat", " sea ", ""]\n---\nText #ignored\n', ['boat', 'sea'], 'Text #ignored'],
    [
      'hashtags when the front matter has none, up to the first stop',
      '![[img.png]]\n\nA harbour at dawn.\n\n\n\n## Tags\n#boat #sea，#sea\n![alt](x.png)\n',
      ['boat', 'sea'],
      'A harbour at dawn.',
    ],
    ['tag headings in other scripts', '# 语义标签\n#船\n\n### 標籤\nText', ['船'], 'Text'],
    ['at most twelve tags', Array.from({ length: 14 }, (_, i) => `#t${i}`).join(' '), Array.from({ length: 12 }, (_, i) => `t${i}`), ''],
  ])('%s', (_label, text, tags, analysis) => {
    const read = readCaptureNote(text);
    expect(read.tags).toEqual(tags);
    expect(read.analysis).toBe(analysis);
  });
});

describe('the analysis of a media file', () => {
  it.each([
    ['/v/photos/a.png', '/v/', 'photos/a.png'],
    ['./photos/a.png', '/v', 'photos/a.png'],
    ['C:\\v\\a.png', 'C:/v', 'a.png'],
    ['/elsewhere/a.png', '/v', null],
    ['/v', '/v', null],
    ['  ', '/v', null],
  ])('%j in %j is asked as %j', (path, vault, relative) => {
    expect(assetRelPath(path, vault)).toBe(relative);
  });

  it('reads the first capture of the file', async () => {
    const core = ports([entry, { ...entry, title: 'Second' }]);
    expect(await loadImageAnalysis('/v1/photos/a.png', '/v1', core)).toEqual({
      found: true,
      capturePath: '/v/QUORVANTIS/crystals/cap.md',
      title: 'Harbour',
      status: 'crystallized',
      domain: ['travel'],
      tags: ['boat'],
      analysis: 'A harbour.',
      confidence: 0.7,
    });
    expect(core.asked).toEqual(['photos/a.png']);
  });

  it('answers nothing for a file outside the vault without asking the index', async () => {
    const core = ports([entry]);
    expect(await loadImageAnalysis('/elsewhere/a.png', '/v2', core)).toEqual(no_image_analysis);
    expect(core.asked).toEqual([]);
  });

  it("keeps an empty answer only until the vault's crystal index changes", async () => {
    const empty = ports([]);
    expect((await loadImageAnalysis('a.png', '/v3', empty)).found).toBe(false);
    expect((await loadImageAnalysis('a.png', '/v3', ports([entry]))).found).toBe(false);
    window.dispatchEvent(new CustomEvent(crystal_index_changed_event, { detail: { vaultPath: '/v4' } }));
    expect((await loadImageAnalysis('a.png', '/v3', ports([entry]))).found).toBe(false);
    window.dispatchEvent(new CustomEvent(crystal_index_changed_event, { detail: { vaultPath: '/v3' } }));
    expect((await loadImageAnalysis('a.png', '/v3', ports([entry]))).found).toBe(true);
  });
});
