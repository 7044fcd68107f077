// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSanctumRoots, setSanctumRoots } from '../sanctumSet';
import { consolidateIsotopeBatch, type IsotopeInjectableDetail } from './isotopeConsolidate';
import { batchOrigin, createIsotopeDrain } from './isotopeDrain';
import {
  buildIsotopeInjection,
  confineIsotopePaths,
  cosineSimilarity,
  findResonance,
  injectionLanguage,
  parseInjectable,
  resonancesToInjectable,
  selectInjectedIsotopes,
  tierConfidence,
  type InjectableIsotope,
} from './isotopeTraits';
import { memoryTraitFiles } from './testFiles';
import { getInjectablePool, getIsotopeInjection, isotopePoolSettled, resetIsotopePool, runIsotopeInjectionPool } from './isotopePool';
import { isotope_injectable_event } from './isotopeConsolidate';
import { useAppStore } from '../../shell';

const vault = '/vaults/Mind';
const folder = `${vault}/.quorvantis/isotopes`;

function trait(
  fields: { id: string; kind?: string; tier?: string; confidence?: number; parents?: string[]; origin?: string; muted?: boolean },
  statement = 'Prefers short answers.',
): string {
  const lines = ['---', `id: ${fields.id}`, `isotope:trait_type: ${fields.kind ?? 'tone'}`, `isotope:tier: ${fields.tier ?? 'A'}`];
  if (fields.confidence !== undefined) lines.push(`confidence: ${fields.confidence}`);
  lines.push(`quor:origin_source: "${fields.origin ?? '[[Mind/Journal/day.md]]'}"`);
  if (fields.muted) lines.push('isotope:muted: true');
  lines.push('isotope:resonance_log:', `  - event_id: ${(fields.parents ?? ['ev-1'])[0]}`, '    ts: 2026-03-01T10:00:00Z');
  lines.push('lineage:', '  parent_ids:', ...(fields.parents ?? ['ev-1']).map((id) => `    - ${id}`));
  lines.push('---', '## Isotope of tone', statement, '> *signal*: wrote "keep it brief" three times', '');
  return lines.join('\n');
}

function record(traitType: string, tier: 'A' | 'B', confidence: number, statement = `${traitType} ${confidence}`): InjectableIsotope {
  return parseInjectable(trait({ id: statement, kind: traitType, tier, confidence }, statement), 0)!;
}

beforeEach(() => setSanctumRoots([`${vault}/Private`], vault));
afterEach(() => clearSanctumRoots());

describe('confidence tiers', () => {
  it.each([
    ['A', 1, 0.4],
    ['A', 2, 0.65],
    ['A', 3, 0.85],
    ['A', 4, 0.95],
    ['A', 9, 0.95],
    ['B', 0, 0.4],
    ['B', 5, 0.85],
    ['B', 6, 0.95],
  ] as const)('tier %s with %i confirmations is %d', (tier, count, expected) => {
    expect(tierConfidence(tier, count)).toBe(expected);
  });

  it.each([
    ['A', 1, 2],
    ['B', 1, 4],
    ['A', 3, 0],
    ['B', 6, 0],
  ] as const)('tier %s at %i needs %i more confirmations', (tier, count, expected) => {
    expect(resonancesToInjectable(tier, count)).toBe(expected);
  });
});

describe('resonance', () => {
  const traits = [
    { id: 'a', kind: 'tone', tier: 'A' as const, vector: [1, 0, 0] },
    { id: 'b', kind: 'tone', tier: 'A' as const, vector: [1, 0, 0] },
    { id: 'c', kind: 'value_orientation', tier: 'B' as const, vector: [0, 1, 0] },
  ];
  it.each([
    ['the first of two equal matches', 'tone', [1, 0.1, 0], 'a'],
    ['never across kinds, whatever the vectors', 'judgment_habit', [1, 0, 0], null],
    ['below the threshold', 'value_orientation', [0.7, 0.5, 0], null],
    ['a zero vector', 'tone', [0, 0, 0], null],
  ])('%s', (_name, kind, vector, expected) => {
    expect(findResonance(traits, kind as string, vector as number[])?.id ?? null).toBe(expected);
  });

  it('cosine runs over the shorter vector and is 0 for a zero norm', () => {
    expect(cosineSimilarity([1, 0], [1, 0, 5])).toBe(1);
    expect(cosineSimilarity([0, 0], [1, 1])).toBe(0);
  });
});

describe('service-given trait paths', () => {
  it.each([
    ['.quorvantis/isotopes/iso-1.md', '.quorvantis/isotopes/iso-1.vec', 'iso-1'],
    ['.quorvantis_sys/isotopes/iso-2.md', '.quorvantis_sys/isotopes/iso-2.vec', 'iso-2'],
    ['.quorvantis/isotopes/../../Notes/a.md', '.quorvantis/isotopes/a.vec', null],
    ['Notes/a.md', '.quorvantis/isotopes/a.vec', null],
    ['.quorvantis/isotopes/sub/a.md', '.quorvantis/isotopes/sub/a.vec', null],
    ['.quorvantis/isotopes/a.md', '.quorvantis/isotopes/b.vec', null],
    ['.quorvantis/isotopes/a.vec', '.quorvantis/isotopes/a.md', null],
    ['/etc/isotopes/a.md', '/etc/isotopes/a.vec', null],
    ['.quorvantis/isotopes/...md', '.quorvantis/isotopes/...vec', null],
  ])('%s + %s', (path, vecPath, id) => {
    expect(confineIsotopePaths(path, vecPath)?.id ?? null).toBe(id);
  });
});

describe('parsing an injectable trait', () => {
  it('reads statement, signal and lineage', () => {
    const parsed = parseInjectable(trait({ id: 'iso-1', confidence: 0.85, parents: ['ev-1', 'ev-2'] }))!;
    expect(parsed).toMatchObject({
      id: 'iso-1',
      traitType: 'tone',
      tier: 'A',
      confidence: 0.85,
      statement: 'Prefers short answers.',
      signal: 'wrote "keep it brief" three times',
      resonanceCount: 2,
      lastResonanceAt: '2026-03-01T10:00:00Z',
      muted: false,
    });
  });

  it.each([
    ['below the minimum', trait({ id: 'x', confidence: 0.65 })],
    ['without a confidence', trait({ id: 'x' })],
    ['with another tier', trait({ id: 'x', tier: 'C', confidence: 0.9 })],
    ['with an empty statement', trait({ id: 'x', confidence: 0.9 }, '')],
    ['without front matter', 'Prefers short answers.'],
  ])('none %s', (_name, text) => {
    expect(parseInjectable(text)).toBeNull();
  });
});

describe('the injection', () => {
  it('takes the best of each kind in turn, tier A groups first', () => {
    const picked = selectInjectedIsotopes([record('tone', 'A', 0.85), record('value_orientation', 'B', 0.9), record('tone', 'A', 0.95)]);
    expect(picked.map((entry) => [entry.traitType, entry.confidence])).toEqual([
      ['tone', 0.95],
      ['value_orientation', 0.9],
      ['tone', 0.85],
    ]);
  });

  it('leaves out muted traits and traits whose origin is private', () => {
    const muted = parseInjectable(trait({ id: 'm', confidence: 0.9, muted: true }))!;
    const secret = parseInjectable(trait({ id: 's', confidence: 0.9, origin: `[[${vault}/Private/diary.md]]` }))!;
    expect(buildIsotopeInjection([muted, secret])).toBe('');
  });

  it('writes the English header and labelled lines', () => {
    const text = buildIsotopeInjection([record('tone', 'A', 0.85, 'Prefers short answers.'), record('odd_kind', 'A', 0.9, 'Thinks in lists.')]);
    const [heading, , ...lines] = text.split('\n');
    expect(heading).toBe('## About the user (tendencies — to understand & accompany them better)');
    expect(lines).toEqual(['- [odd_kind] Thinks in lists.', '- [Tone] Prefers short answers.']);
  });

  it.each([
    ['ja-JP', '- 【トーン】Prefers short answers.'],
    ['zh_Hant', '- 【語氣】Prefers short answers.'],
    ['zh-hk', '- 【語氣】Prefers short answers.'],
    ['zh', '- 【语气】Prefers short answers.'],
    ['ko', '- 【어조】Prefers short answers.'],
  ])('in %s', (language, line) => {
    expect(
      buildIsotopeInjection([record('tone', 'A', 0.85, 'Prefers short answers.')], { outputLanguage: language })
        .split('\n')
        .pop(),
    ).toBe(line);
  });

  it('keeps within maxChars, but always takes the first line', () => {
    const long = record('tone', 'A', 0.95, 'x'.repeat(900));
    const second = record('judgment_habit', 'A', 0.9, 'Weighs both sides.');
    expect(
      buildIsotopeInjection([long, second])
        .split('\n')
        .filter((line) => line.startsWith('- ')),
    ).toHaveLength(1);
    expect(buildIsotopeInjection([second], { maxChars: 1 })).toContain('- [Judgment] Weighs both sides.');
    expect(
      buildIsotopeInjection([record('tone', 'A', 0.9), second], { topN: 1 })
        .split('\n')
        .filter((line) => line.startsWith('- ')),
    ).toHaveLength(1);
  });

  it('reads the output language as the chat sends it', () => {
    expect(['en-US', '', 'fr', 'zh-Hans-CN', 'zh-MO'].map(injectionLanguage)).toEqual(['en', 'en', 'en', 'zh-CN', 'zh-TW']);
  });
});

describe('consolidating a batch', () => {
  const item = (id: string, parent: string, embedding: number[], fields: { kind?: string; confidence?: number } = {}) => ({
    path: `.quorvantis_sys/isotopes/${id}.md`,
    vec_path: `.quorvantis_sys/isotopes/${id}.vec`,
    markdown: trait({ id, kind: fields.kind ?? 'tone', confidence: fields.confidence ?? 0.4, parents: [parent] }),
    embedding,
  });
  const now = () => new Date('2026-04-01T08:00:00Z');

  it('writes a new trait and confirms it from a later item of the same batch', async () => {
    const files = memoryTraitFiles();
    const announced: IsotopeInjectableDetail[] = [];
    const outcome = await consolidateIsotopeBatch(
      vault,
      [item('iso-1', 'ev-1', [1, 0]), item('iso-2', 'ev-2', [0.99, 0.05]), item('iso-3', 'ev-3', [1, 0.02])],
      {
        files,
        isCurrent: () => true,
        now,
        announce: (detail) => announced.push(detail),
      },
    );
    expect(outcome).toEqual({ written: 1, merged: 2, skipped: 0 });
    expect([...files.files.keys()].sort()).toEqual([`${folder}/iso-1.md`, `${folder}/iso-1.vec`]);
    const merged = parseInjectable(files.files.get(`${folder}/iso-1.md`)!, 0)!;
    expect(merged).toMatchObject({ confidence: 0.85, resonanceCount: 3, updatedAt: '2026-04-01T08:00:00.000Z', statement: 'Prefers short answers.' });
    expect(files.files.get(`${folder}/iso-1.md`)).toContain('## Isotope of tone\nPrefers short answers.\n> *signal*');
    expect(announced).toEqual([{ id: 'iso-1', trait_type: 'tone', tier: 'A', confidence: 0.85, count: 3 }]);
  });

  it('counts a repeated source event once', async () => {
    const files = memoryTraitFiles({ [`${folder}/iso-1.md`]: trait({ id: 'iso-1', confidence: 0.4, parents: ['ev-1'] }), [`${folder}/iso-1.vec`]: '[1,0]' });
    await consolidateIsotopeBatch(vault, [item('iso-9', 'ev-1', [1, 0])], { files, isCurrent: () => true, now, announce: () => {} });
    const text = files.files.get(`${folder}/iso-1.md`)!;
    expect(parseInjectable(text, 0)).toMatchObject({ confidence: 0.4, resonanceCount: 1 });
    expect(text.match(/event_id/g)).toHaveLength(1);
  });

  it('skips an item whose paths leave the traits folder and goes on with the next', async () => {
    const files = memoryTraitFiles();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const escaping = { ...item('x', 'ev-1', [1, 0]), path: 'Notes/x.md', vec_path: '.quorvantis/isotopes/x.vec' };
    const outcome = await consolidateIsotopeBatch(vault, [escaping, item('iso-2', 'ev-2', [0, 1], { kind: 'judgment_habit', confidence: 0.85 })], {
      files,
      isCurrent: () => true,
      announce: () => {},
    });
    expect(outcome).toEqual({ written: 1, merged: 0, skipped: 1 });
    expect([...files.files.keys()].sort()).toEqual([`${folder}/iso-2.md`, `${folder}/iso-2.vec`]);
    expect(warn).toHaveBeenCalledWith('[IsotopeConsolidate] isotope failed:', 'Notes/x.md', expect.any(Error));
  });

  it('stops when the vault is no longer open', async () => {
    const files = memoryTraitFiles();
    let open = true;
    const outcome = await consolidateIsotopeBatch(vault, [item('iso-1', 'ev-1', [1, 0]), item('iso-2', 'ev-2', [0, 1], { kind: 'judgment_habit' })], {
      files: { ...files, writeText: async (path, text) => ((open = false), files.writeText(path, text)) },
      isCurrent: () => open,
      announce: () => {},
    });
    expect(outcome.written).toBe(1);
  });
});

describe('the drain', () => {
  const result = (id: string, origin: string | null) => ({
    result_id: id,
    intent_payload: {
      isotopes:
        origin === null
          ? []
          : [{ path: '.quorvantis/isotopes/a.md', vec_path: '.quorvantis/isotopes/a.vec', markdown: trait({ id: 'a', origin }), embedding: [1] }],
    },
  });

  function drainWith(results: unknown[], consolidate: (items: unknown) => Promise<unknown> = async () => undefined) {
    const calls: string[] = [];
    const drain = createIsotopeDrain({
      vaultPath: () => vault,
      settings: () => ({ serverUrl: 'https://svc.test/', apiKey: 'k' }),
      consolidate: (_vault, items) => consolidate(items),
      fetch: async (url, init) => {
        calls.push(`${init?.method ?? 'GET'} ${url}`);
        return new Response(JSON.stringify(url.includes('/pending') ? { results } : { ok: true }), { status: 200 });
      },
    });
    return { drain, calls };
  }

  it('acknowledges a batch after it was consolidated, and an empty one at once', async () => {
    const { drain, calls } = drainWith([result('r1', '[[/vaults/Mind/Journal/day.md]]'), result('r2', null)]);
    vi.spyOn(console, 'info').mockImplementation(() => {});
    await drain.drainOnce();
    expect(calls).toEqual([
      'GET https://svc.test/api/consumer-result/pending?consumer_type=isotope',
      'POST https://svc.test/api/consumer-result/r1/ack',
      'POST https://svc.test/api/consumer-result/r2/ack',
    ]);
  });

  it.each([
    ['from another vault', [result('r1', '[[Other/Journal/day.md]]')], async () => undefined],
    [
      'whose consolidation failed',
      [result('r1', '/vaults/Mind/day.md')],
      async () => {
        throw new Error('disk full');
      },
    ],
  ])('leaves a batch %s on the server', async (_name, results, consolidate) => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { drain, calls } = drainWith(results, consolidate);
    await drain.drainOnce();
    expect(calls.filter((call) => call.startsWith('POST'))).toEqual([]);
  });

  it('reads the origin without its wikilink brackets', () => {
    expect(batchOrigin(result('r', '[[Mind/a.md]]').intent_payload.isotopes)).toBe('Mind/a.md');
  });
});

describe('the injection pool', () => {
  afterEach(() => {
    resetIsotopePool();
    useAppStore.getState().setVaultPath(null);
  });

  it('serves the open vault only, and takes in a trait that became injectable before the next turn', async () => {
    const files = memoryTraitFiles({
      [`${folder}/iso-1.md`]: trait({ id: 'iso-1', confidence: 0.85 }),
      [`${folder}/iso-2.md`]: trait({ id: 'iso-2', kind: 'judgment_habit', confidence: 0.65 }, 'Weighs both sides.'),
    });
    resetIsotopePool(files);
    useAppStore.getState().setVaultPath(vault);
    await runIsotopeInjectionPool(vault);
    expect(getInjectablePool(vault).map((entry) => entry.id)).toEqual(['iso-1']);
    expect(getInjectablePool('/vaults/Other')).toEqual([]);

    files.files.set(`${folder}/iso-2.md`, trait({ id: 'iso-2', kind: 'judgment_habit', confidence: 0.85 }, 'Weighs both sides.'));
    window.dispatchEvent(new CustomEvent(isotope_injectable_event, { detail: { id: 'iso-2' } }));
    await isotopePoolSettled();
    expect(getIsotopeInjection(vault)).toContain('- [Judgment] Weighs both sides.');
  });
});
