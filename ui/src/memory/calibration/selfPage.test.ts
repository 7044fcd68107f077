import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CrystalGate } from '../crystalGate';
import { parseInjectable } from '../isotopes/isotopeTraits';
import { memoryTraitFiles } from '../isotopes/testFiles';
import { clearSanctumRoots, setSanctumRoots } from '../sanctumSet';
import { configureSelfPage, deleteTrait, loadSelfPage, muteTrait, undoDelete, undo_window_ms } from './selfPageService';
import { useSelfPageStore } from './selfPageStore';
import { checkIsotopeId, groupTraits, resolveTraitSource, sourceCandidates, traitRow, type PendingChange, type TraitRow } from './selfRules';
import { deleteTraitFiles, restoreTraitFiles, setTraitMuted, type SelfFiles } from './selfTraitFiles';

const vault = '/vaults/Mind';
const folder = `${vault}/.quorvantis/isotopes`;

function trait(
  fields: { id: string; kind?: string; tier?: string; confidence: number; parents: number; origin?: string; muted?: boolean },
  statement = `${fields.id} statement`,
) {
  const parents = Array.from({ length: fields.parents }, (_, n) => `ev-${n + 1}`);
  return [
    '---',
    `id: ${fields.id}`,
    `isotope:trait_type: ${fields.kind ?? 'tone'}`,
    `isotope:tier: ${fields.tier ?? 'A'}`,
    `confidence: ${fields.confidence}`,
    `quor:origin_source: "${fields.origin ?? `[[${vault}/Journal/day.md]]`}"`,
    ...(fields.muted ? ['isotope:muted: true'] : []),
    'lineage:',
    '  parent_ids:',
    ...parents.map((id) => `    - ${id}`),
    '---',
    '## Isotope',
    statement,
    '',
  ].join('\n');
}

/** The trait services' memory files with bytes, removal and step failures on top. */
function selfFiles(initial: Record<string, string | Uint8Array> = {}) {
  const text = memoryTraitFiles();
  const bytes = new Map<string, Uint8Array>();
  const failing = new Map<string, string>();
  const encoder = new TextEncoder();
  for (const [path, value] of Object.entries(initial)) bytes.set(path, typeof value === 'string' ? encoder.encode(value) : value);
  const fail = (step: string, path: string) => {
    if (failing.get(step) === path) throw new Error(`${step} failed: ${path}`);
  };
  const files: SelfFiles = {
    exists: async (path) => bytes.has(path) || [...bytes.keys()].some((key) => key.startsWith(`${path}/`)),
    readText: async (path) => {
      fail('readText', path);
      const found = bytes.get(path);
      if (!found) throw new Error(`no such file: ${path}`);
      return new TextDecoder().decode(found);
    },
    writeText: async (path, value) => {
      fail('write', path);
      bytes.set(path, encoder.encode(value));
    },
    mkdir: text.mkdir,
    fileNames: async (dir) =>
      [...bytes.keys()].filter((key) => key.startsWith(`${dir}/`) && !key.slice(dir.length + 1).includes('/')).map((key) => key.slice(dir.length + 1)),
    readBytes: async (path) => {
      fail('readBytes', path);
      const found = bytes.get(path);
      if (!found) throw new Error(`no such file: ${path}`);
      return found.slice();
    },
    writeBytes: async (path, value) => {
      fail('write', path);
      bytes.set(path, value.slice());
    },
    remove: async (path) => {
      fail('remove', path);
      bytes.delete(path);
    },
  };
  return { files, bytes, failing, text: (path: string) => (bytes.has(path) ? new TextDecoder().decode(bytes.get(path)) : undefined) };
}

const accept = vi.fn<CrystalGate>(async () => ({ ok: true }));

beforeEach(() => {
  setSanctumRoots([`${vault}/Private`], vault);
  accept.mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  configureSelfPage();
  clearSanctumRoots();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const row = (
  id: string,
  fields: Omit<Parameters<typeof trait>[0], 'id'>,
  source = { sourcePath: null, sourceLabel: null, isPrivateSource: false, rawOrigin: '' },
): TraitRow => traitRow({ ...parseInjectable(trait({ id, ...fields }), 0)!, id }, source);

describe('grouping', () => {
  const rows = [
    row('iso-0000000b', { tier: 'B', confidence: 0.4, parents: 1, kind: 'value_orientation' }),
    row('iso-0000000a', { tier: 'A', confidence: 0.65, parents: 2, kind: 'thinking_pattern' }),
    row('iso-000000a1', { confidence: 0.85, parents: 3, kind: 'tone' }),
    row('iso-000000a2', { confidence: 0.95, parents: 4, kind: 'tone' }),
    row('iso-000000b1', { tier: 'B', confidence: 0.9, parents: 5, kind: 'value_orientation' }),
    row('iso-00000091', { confidence: 0.9, parents: 3, kind: 'judgment_habit', origin: `[[${vault}/Private/secret.md]]` }),
    row('iso-000000e1', { confidence: 0.95, parents: 4, kind: 'expression_style', muted: true }),
  ];
  const ids = (list: readonly TraitRow[]) => list.map((entry) => entry.trait.id);

  it('puts each trait where it stands', () => {
    const groups = groupTraits(rows, {}, 'en');
    expect(groups.facets.map((facet) => [facet.kind, facet.tier, ids(facet.rows)])).toEqual([
      ['tone', 'A', ['iso-000000a2', 'iso-000000a1']],
      ['value_orientation', 'B', ['iso-000000b1']],
    ]);
    // Confident, but from a private folder: the injection leaves it out.
    expect(ids(groups.ready)).toEqual(['iso-00000091']);
    // Tier A with two confirmations needs one more; tier B with one needs four more.
    expect(ids(groups.forming)).toEqual(['iso-0000000a']);
    expect(ids(groups.accumulating)).toEqual(['iso-0000000b']);
    expect(ids(groups.muted)).toEqual(['iso-000000e1']);
    expect(groups.total).toBe(7);
  });

  it.each<[string, Record<string, PendingChange>, (groups: ReturnType<typeof groupTraits>) => unknown, unknown]>([
    [
      'a mute made on the page',
      { 'iso-000000a2': { muted: true } },
      (g) => [ids(g.facets[0]!.rows), ids(g.muted)],
      [['iso-000000a1'], ['iso-000000a2', 'iso-000000e1']],
    ],
    [
      'an unmute made on the page',
      { 'iso-000000e1': { muted: false } },
      (g) => [g.facets.map((f) => f.kind), ids(g.muted)],
      [['tone', 'expression_style', 'value_orientation'], []],
    ],
    ['a deletion made on the page', { 'iso-0000000b': { deleted: true } }, (g) => [ids(g.accumulating), g.total], [[], 6]],
  ])('applies %s over the list', (_name, pending, pick, expected) => expect(pick(groupTraits(rows, pending, 'en'))).toEqual(expected));
});

describe('the source of a trait', () => {
  it('is looked for moved onto the vault, as written, then under ever fewer of its leading folders', () => {
    expect(sourceCandidates(vault, '/Users/old/Other/Journal/day.md')).toEqual([
      '/Users/old/Other/Journal/day.md',
      `${vault}/old/Other/Journal/day.md`,
      `${vault}/Other/Journal/day.md`,
      `${vault}/Journal/day.md`,
      `${vault}/day.md`,
    ]);
    expect(sourceCandidates(vault, '/Users/old/Mind/Journal/day.md').slice(0, 2)).toEqual([`${vault}/Journal/day.md`, '/Users/old/Mind/Journal/day.md']);
  });

  it.each([
    [
      'the first candidate that exists',
      '[[/Users/old/Other/Journal/day.md]]',
      [`${vault}/Journal/day.md`, `${vault}/day.md`],
      { sourcePath: `${vault}/Journal/day.md`, sourceLabel: 'day.md', isPrivateSource: false },
    ],
    ['no longer in the vault', '/Users/old/gone.md', [], { sourcePath: null, sourceLabel: 'gone.md', isPrivateSource: false }],
    ['hidden when private', `[[${vault}/Private/secret.md]]`, [`${vault}/Private/secret.md`], { sourcePath: null, sourceLabel: null, isPrivateSource: true }],
    [
      'hidden when private once moved onto the vault',
      '/Users/old/Mind/Private/secret.md',
      [`${vault}/Private/secret.md`],
      { sourcePath: null, sourceLabel: null, isPrivateSource: true },
    ],
    ['none without an origin', '  ', [], { sourcePath: null, sourceLabel: null, isPrivateSource: false }],
  ])('is %s', async (_name, origin, existing, expected) => {
    const present = new Set(existing);
    expect(await resolveTraitSource(vault, origin, async (path) => present.has(path))).toEqual({ ...expected, rawOrigin: origin });
  });
});

describe('trait ids', () => {
  it.each(['iso-0a1b2c3d', 'iso-0a1b-2c3d-4e5f', 'iso-ABCDEF12'])('accepts %s', (id) => expect(() => checkIsotopeId(id)).not.toThrow());
  it.each(['iso-tone-1', 'iso-0a1b2c3', '../iso-0a1b2c3d', 'iso-0a1b2c3d/../../x', 'tone-0a1b2c3d'])('refuses %s', (id) =>
    expect(() => checkIsotopeId(id)).toThrow(`invalid isotope id: ${id}`),
  );
});

describe('muting a trait file', () => {
  const md = `${folder}/iso-0a1b2c3d.md`;

  it('writes isotope:muted once the validator accepts the new text, and unmuting removes the key', async () => {
    const { files, text } = selfFiles({ [md]: trait({ id: 'iso-0a1b2c3d', confidence: 0.85, parents: 3 }) });
    expect(await setTraitMuted(vault, 'iso-0a1b2c3d', true, files, accept)).toBe('written');
    expect(accept).toHaveBeenCalledWith(text(md));
    expect(parseInjectable(text(md)!, 0)).toMatchObject({ muted: true, statement: 'iso-0a1b2c3d statement', confidence: 0.85, resonanceCount: 3 });
    expect(await setTraitMuted(vault, 'iso-0a1b2c3d', false, files, accept)).toBe('written');
    expect(text(md)).not.toContain('isotope:muted');
  });

  it.each([
    ['from a private folder never reaches the validator', { origin: `[[${vault}/Private/secret.md]]` }, true, 'ISOTOPE_PRIVATE_ORIGIN'],
    ['already muted writes nothing', { muted: true }, true, 'noop'],
    ['already unmuted writes nothing', {}, false, 'noop'],
  ])('a trait %s', async (_name, fields, muted, outcome) => {
    const before = trait({ id: 'iso-0a1b2c3d', confidence: 0.85, parents: 3, ...fields });
    const { files, text } = selfFiles({ [md]: before });
    const run = setTraitMuted(vault, 'iso-0a1b2c3d', muted, files, accept);
    if (outcome === 'noop') await expect(run).resolves.toBe('noop');
    else await expect(run).rejects.toThrow(outcome);
    expect(accept).not.toHaveBeenCalled();
    expect(text(md)).toBe(before);
  });

  it.each([
    ['the trait cannot be read', 'readText', false],
    ['the new text cannot be written', 'write', true],
  ])('fails and leaves the file as it was when %s', async (_name, step, validated) => {
    const before = trait({ id: 'iso-0a1b2c3d', confidence: 0.85, parents: 3 });
    const { files, text, failing } = selfFiles({ [md]: before });
    failing.set(step, md);
    await expect(setTraitMuted(vault, 'iso-0a1b2c3d', true, files, accept)).rejects.toThrow(`${step} failed`);
    expect(accept).toHaveBeenCalledTimes(validated ? 1 : 0);
    expect(text(md)).toBe(before);
  });

  it('a refusal of the validator writes nothing', async () => {
    const before = trait({ id: 'iso-0a1b2c3d', confidence: 0.85, parents: 3 });
    const { files, text } = selfFiles({ [md]: before });
    await expect(
      setTraitMuted(vault, 'iso-0a1b2c3d', true, files, async () => ({ ok: false, error: 'Canonical validator rejected the crystal.' })),
    ).rejects.toThrow('ISOTOPE_FORMAT_LEGACY');
    expect(console.error).toHaveBeenCalledWith('[MirrorSelf] validator refused the muted trait:', 'iso-0a1b2c3d', 'Canonical validator rejected the crystal.');
    expect(text(md)).toBe(before);
  });
});

describe('deleting a trait file and undoing it', () => {
  const md = `${folder}/iso-0a1b2c3d.md`;
  const vec = `${folder}/iso-0a1b2c3d.vec`;
  // Bytes the shell's text reading would not give back unchanged.
  const odd = new Uint8Array([0x2d, 0x2d, 0x2d, 0x0a, 0xff, 0xfe, 0x0a, 0x2d, 0x2d, 0x2d, 0x0a]);

  it.each([
    ['with its vector', { [md]: odd, [vec]: '[0.6,0.8]' }],
    ['without a vector, which stays missing', { [md]: odd }],
  ])('puts back both files byte for byte, %s', async (_name, initial) => {
    const { files, bytes } = selfFiles(initial);
    const before = new Map([...bytes].map(([path, value]) => [path, value.slice()]));
    const snapshot = await deleteTraitFiles(vault, 'iso-0a1b2c3d', files);
    expect([...bytes.keys()]).toEqual([]);
    await restoreTraitFiles(vault, snapshot, files);
    expect(bytes).toEqual(before);
  });

  it.each([
    ['the trait cannot be read', 'readBytes', md, [md, vec]],
    ['its vector exists but cannot be read', 'readBytes', vec, [md, vec]],
    ['the trait cannot be removed', 'remove', md, [md, vec]],
  ])('deletes nothing when %s', async (_name, step, path, left) => {
    const { files, bytes, failing } = selfFiles({ [md]: 'trait', [vec]: '[1]' });
    failing.set(step, path);
    await expect(deleteTraitFiles(vault, 'iso-0a1b2c3d', files)).rejects.toThrow(`${step} failed`);
    expect([...bytes.keys()]).toEqual(left);
  });

  it('deletes the trait even when its vector will not go', async () => {
    const { files, bytes, failing } = selfFiles({ [md]: 'trait', [vec]: '[1]' });
    failing.set('remove', vec);
    await expect(deleteTraitFiles(vault, 'iso-0a1b2c3d', files)).resolves.toMatchObject({ id: 'iso-0a1b2c3d' });
    expect([...bytes.keys()]).toEqual([vec]);
  });

  it('an undo whose vector cannot be written leaves the trait deleted', async () => {
    const { files, bytes, failing } = selfFiles({ [md]: 'trait', [vec]: '[1]' });
    const snapshot = await deleteTraitFiles(vault, 'iso-0a1b2c3d', files);
    failing.set('write', vec);
    await expect(restoreTraitFiles(vault, snapshot, files)).rejects.toThrow('write failed');
    expect([...bytes.keys()]).toEqual([]);
  });
});

describe('the page', () => {
  const ids = ['iso-0a1b2c3d', 'iso-1a1b2c3d'];
  const paths = (id: string) => ({ md: `${folder}/${id}.md`, vec: `${folder}/${id}.vec` });

  function setUp(gate: CrystalGate = accept) {
    const fake = selfFiles({
      [paths(ids[0]!).md]: trait({ id: ids[0]!, confidence: 0.85, parents: 3 }),
      [paths(ids[0]!).vec]: '[0.6,0.8]',
      [paths(ids[1]!).md]: trait({ id: ids[1]!, tier: 'B', confidence: 0.4, parents: 1, kind: 'value_orientation' }),
      [paths(ids[1]!).vec]: '[1,0]',
      [`${vault}/Journal/day.md`]: 'day',
    });
    const reloadPool = vi.fn(async () => {});
    configureSelfPage({ files: fake.files, exists: fake.files.exists, gate: () => gate, reloadPool });
    return { ...fake, reloadPool };
  }
  const state = () => useSelfPageStore.getState();
  const muted = () =>
    state()
      .rows.filter((entry) => entry.trait.muted)
      .map((entry) => entry.trait.id);

  it('lists every trait with its source, named after its file', async () => {
    setUp();
    await loadSelfPage(vault);
    expect(state().phase).toBe('ready');
    expect(state().rows.map((entry) => [entry.trait.id, entry.source.sourceLabel, entry.toInjectable])).toEqual([
      [ids[0], 'day.md', 0],
      [ids[1], 'day.md', 4],
    ]);
  });

  it('shows a mute at once, writes it, reloads the pool and reads the page again', async () => {
    const { reloadPool, text } = setUp();
    await loadSelfPage(vault);
    const running = muteTrait(ids[0]!, true);
    expect(state()).toMatchObject({ busyId: ids[0], pending: { [ids[0]!]: { muted: true } } });
    await running;
    expect(text(paths(ids[0]!).md)).toContain('isotope:muted: true');
    expect(reloadPool).toHaveBeenCalledWith(vault);
    expect(state()).toMatchObject({ busyId: null, pending: {}, message: null });
    expect(muted()).toEqual([ids[0]]);
  });

  it('takes back a refused mute and says so; a private origin says why instead', async () => {
    const { text } = setUp(async () => ({ ok: false, error: 'Crystal validation failed (500).' }));
    await loadSelfPage(vault);
    const before = text(paths(ids[0]!).md);
    await muteTrait(ids[0]!, true);
    expect(state()).toMatchObject({ busyId: null, pending: {}, message: { kind: 'save_failed' } });
    expect(text(paths(ids[0]!).md)).toBe(before);
    expect(console.error).toHaveBeenCalledWith('[MirrorSelf] mute failed:', ids[0], 'ISOTOPE_FORMAT_LEGACY');
  });

  it('runs one action at a time', async () => {
    const { text } = setUp();
    await loadSelfPage(vault);
    const first = muteTrait(ids[0]!, true);
    await muteTrait(ids[1]!, true);
    await deleteTrait(ids[1]!, 'second');
    await first;
    expect(text(paths(ids[1]!).md)).not.toContain('isotope:muted');
    expect(text(paths(ids[1]!).vec)).toBe('[1,0]');
  });

  it('offers undo for five seconds after a delete, then reads the page again', async () => {
    vi.useFakeTimers();
    const { bytes, reloadPool } = setUp();
    await loadSelfPage(vault);
    await deleteTrait(ids[0]!, 'first');
    expect(bytes.has(paths(ids[0]!).md) || bytes.has(paths(ids[0]!).vec)).toBe(false);
    expect(reloadPool).toHaveBeenCalledTimes(1);
    expect(state()).toMatchObject({ undo: { id: ids[0], label: 'first' }, pending: { [ids[0]!]: { deleted: true } } });
    expect(state().rows).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(undo_window_ms - 1);
    expect(state().undo).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(state()).toMatchObject({ undo: null, pending: {} });
    expect(state().rows.map((entry) => entry.trait.id)).toEqual([ids[1]]);
    await undoDelete();
    expect(bytes.has(paths(ids[0]!).md)).toBe(false);
  });

  it('an undo within the window restores both files and the trait; a failed one keeps it deleted', async () => {
    vi.useFakeTimers();
    const { bytes, failing, text } = setUp();
    await loadSelfPage(vault);
    const before = [text(paths(ids[0]!).md), text(paths(ids[0]!).vec)];
    await deleteTrait(ids[0]!, 'first');
    failing.set('write', paths(ids[0]!).md);
    await undoDelete();
    expect(state()).toMatchObject({ message: { kind: 'save_failed' }, pending: { [ids[0]!]: { deleted: true } }, undo: { id: ids[0] } });
    expect(bytes.has(paths(ids[0]!).md)).toBe(false);
    failing.clear();
    await vi.advanceTimersByTimeAsync(2_000);
    await undoDelete();
    expect([text(paths(ids[0]!).md), text(paths(ids[0]!).vec)]).toEqual(before);
    expect(state()).toMatchObject({ undo: null, pending: {}, busyId: null });
    expect(state().rows.map((entry) => entry.trait.id)).toEqual(ids);
  });

  it('a delete that fails shows the trait again and says so', async () => {
    const { bytes, failing } = setUp();
    await loadSelfPage(vault);
    failing.set('remove', paths(ids[0]!).md);
    await deleteTrait(ids[0]!, 'first');
    expect(state()).toMatchObject({ undo: null, pending: {}, message: { kind: 'save_failed' } });
    expect(bytes.has(paths(ids[0]!).md) && bytes.has(paths(ids[0]!).vec)).toBe(true);
    expect(console.error).toHaveBeenCalledWith('[MirrorSelf] delete failed:', ids[0], `remove failed: ${paths(ids[0]!).md}`);
  });
});
