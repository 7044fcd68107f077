import { describe, expect, it } from 'vitest';
import type { ManifestEntry } from '../../shell';
import { embeddingPercent, navigationHits, tagHits } from './resultLists';
import { squareCrop, thumbnailPixelRatio, videoSeekTime } from './thumbnails';

const entry = (relativePath: string, isDir = false): ManifestEntry => {
  const nameWithExt = relativePath.split('/').pop()!;
  const dot = nameWithExt.lastIndexOf('.');
  return {
    path: `/v/${relativePath}`,
    relativePath,
    name: isDir || dot < 0 ? nameWithExt : nameWithExt.slice(0, dot),
    nameWithExt,
    ext: isDir || dot < 0 ? '' : nameWithExt.slice(dot + 1).toLowerCase(),
    isDir,
  };
};

describe('navigationHits', () => {
  // The search panel's matcher stands in here as "every entry, in manifest order".
  const manifest = [
    entry('Reports', true),
    entry('notes/Q3 Report.pdf'),
    entry('report.pdf'),
    entry('Report draft.md'),
    entry('old/the report.md'),
    ...Array.from({ length: 6 }, (_, i) => entry(`report-${i}.md`)),
  ];
  const ports = { navHits: (all: readonly ManifestEntry[]) => [...all] };

  it.each([
    ['a name with an extension: files whose name contains it', 'REPORT.PDF', ['/v/notes/Q3 Report.pdf', '/v/report.pdf']],
    [
      'a bare name: files whose name starts with it, at most five',
      ' report ',
      ['/v/report.pdf', '/v/Report draft.md', '/v/report-0.md', '/v/report-1.md', '/v/report-2.md'],
    ],
    ['blank words', '  ', []],
  ])('%s', (_name, query, paths) => {
    expect(navigationHits(ports, manifest, query).map((e) => e.path)).toEqual(paths);
  });
});

describe('tagHits', () => {
  it('keeps at most thirty files', () => {
    const many = Array.from({ length: 40 }, (_, i) => entry(`n${i}.md`));
    expect(tagHits({ tagMatches: () => many }, many, '#sea')).toHaveLength(30);
  });
});

describe('embeddingPercent', () => {
  const ports = { progressPercent: (current: number, total: number) => Math.min(99, Math.floor((current / total) * 100)) };
  it.each([
    ['a running pass', { current: 3, total: 8, running: true }, 37],
    ['a pass that is over', { current: 8, total: 8, running: false }, null],
    ['a pass with nothing to do', { current: 0, total: 0, running: true }, null],
    ['no pass', null, null],
    ['something else', 'running', null],
  ])('%s', (_name, progress, percent) => {
    expect(embeddingPercent(ports, progress)).toBe(percent);
  });
});

describe('thumbnail geometry', () => {
  it.each([
    [10, 0.1],
    [0.12, 0.06],
    [Number.NaN, 0],
    [0, 0],
  ])('a video of %s s is seeked to %s s', (duration, at) => {
    expect(videoSeekTime(duration)).toBe(at);
  });

  it.each([
    [1920, 1080, { x: 420, y: 0, side: 1080 }],
    [600, 800, { x: 0, y: 100, side: 600 }],
  ])('the centred square of %sx%s', (width, height, crop) => {
    expect(squareCrop(width, height)).toEqual(crop);
  });

  it.each([
    [1, 1],
    [1.5, 1.5],
    [3, 2],
    [0, 1],
  ])('a screen of pixel ratio %s draws at %s', (ratio, drawn) => {
    expect(thumbnailPixelRatio(ratio)).toBe(drawn);
  });
});
