import { describe, expect, it } from 'vitest';
import {
  boundedFacetViewerSeek,
  buildMosaicRows,
  facetShortId,
  formatFacetSize,
  mosaicRowNavigationTarget,
  mosaicTargetPerRow,
  mosaicTileWidth,
  nextViewerZoom,
  actualSizeRefusal,
  viewerImageBucket,
  viewerVideoFailureCode,
  viewerZoomReadout,
} from './mosaicRules';

const square = (id: string) => ({ assetId: id, width: 100, height: 100 });

describe('justified mosaic', () => {
  it('lays out three squares in a 920-pixel library as 240 x 240 tiles', () => {
    const rows = buildMosaicRows([square('a'), square('b'), square('c')], mosaicTargetPerRow(920), 920);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ height: 240, contentHeight: 240, contentWidth: 736 });
    expect([0, 1, 2].map((i) => mosaicTileWidth(rows[0]!, i))).toEqual([240, 240, 240]);
  });

  it('gives an asset without a size a square slot', () => {
    const rows = buildMosaicRows(
      [
        { assetId: 'a', width: null, height: null },
        { assetId: 'b', width: 200, height: 100 },
      ],
      2,
      600,
    );
    expect(rows[0]!.fractions[0]! * 3).toBeCloseTo(1);
  });

  it.each([
    ['ArrowDown from the middle of a row lands on the nearest centre below', 1, 'ArrowDown', 4],
    ['ArrowUp from the second row', 4, 'ArrowUp', 1],
    ['ArrowDown from the last row stays', 6, 'ArrowDown', 6],
    ['ArrowLeft at the first tile stays', 0, 'ArrowLeft', 0],
    ['ArrowRight at the last tile stays', 6, 'ArrowRight', 6],
  ])('%s', (_name, index, key, target) => {
    const rows = buildMosaicRows(
      Array.from({ length: 7 }, (_, i) => square(`a${i}`)),
      mosaicTargetPerRow(920),
      920,
    );
    expect(rows.map((row) => row.assets.length)).toEqual([3, 3, 1]);
    expect(mosaicRowNavigationTarget(rows, index, key)).toBe(target);
  });
});

describe('viewer rules', () => {
  it.each([
    ['fit at 0.37, out', 'fit', 1, 0.37, -1, 0.12],
    ['zoomed at 0.12, out again', 'zoomed', 0.12, 0.37, -1, 0.1],
    ['1:1, in', 'actual_size', 1, 0.37, 1, 1.25],
    ['8, in', 'zoomed', 8, 1, 1, 8],
  ] as const)('zoom %s', (_name, mode, zoom, fit, direction, next) => expect(nextViewerZoom(mode, zoom, fit, direction)).toBe(next));

  it('reads out Fit or a whole percentage', () => {
    expect([viewerZoomReadout('fit', 1), viewerZoomReadout('actual_size', 3), viewerZoomReadout('zoomed', 1.25)]).toEqual([null, '100%', '125%']);
  });

  it.each([
    [5000, 3000, 'exceeds'],
    [null, 3000, 'unknown'],
    [4096, 100, null],
  ])('1:1 for %s x %s: %s', (width, height, refusal) => expect(actualSizeRefusal({ width, height })).toBe(refusal));

  it.each([
    ['portrait in fit on a 2x display', 'fit', 1, { width: 1200, height: 1800 }, { width: 600, height: 900 }, 2, 2048],
    ['a huge stage is capped at 4096', 'fit', 1, { width: 1, height: 1 }, { width: 3000, height: 2000 }, 2, 4096],
    ['1:1 of a 300 pixel image', 'actual_size', 1, { width: 300, height: 200 }, { width: 1000, height: 800 }, 1, 512],
  ] as const)('bucket: %s', (_name, mode, zoom, asset, stage, dpr, bucket) => expect(viewerImageBucket(mode, zoom, asset, stage, dpr)).toBe(bucket));

  it.each([
    [99, 60, 60],
    [-3, 60, 0],
    [12, null, 0],
    [Number.NaN, 60, 0],
  ])('seek to %s in %s s goes to %s', (position, duration, expected) => expect(boundedFacetViewerSeek(position, duration)).toBe(expected));

  it('names media error 4 as an unsupported source', () => expect(viewerVideoFailureCode(4)).toBe('FACET_MEDIA_VIDEO_SOURCE_NOT_SUPPORTED'));

  it.each([
    ['fac_asset_0d3f2c1a-5b6e-4c7d-8e9f-0a1b2c3d4e5f', '0d3f2c1a…4e5f'],
    ['fac_run_short', 'short'],
  ])('short id of %s', (id, short) => expect(facetShortId(id)).toBe(short));

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [10 * 1024 * 1024, '10 MB'],
  ])('size %s reads %s', (bytes, text) => expect(formatFacetSize(bytes)).toBe(text));
});
