import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialAppData, useAppStore, type ManifestEntry } from '../shell';
import { createFakeVaultFs, installVaultShell, type FakeVaultFs } from './fakeVaultFs';
import { publishManifest } from './FileTreeService';
import { buildManifest, buildManifestWithTags, enrichManifestWithTags } from './manifest';
import { extractMergedTags } from './noteTags';

// Every vault of this file has its own root: the pass remembers tags by path for the page's life.
let vaultCount = 0;
let root: string;
let vault: FakeVaultFs;
let shell: ReturnType<typeof installVaultShell>;
let reads: string[];
let failing: Set<string>;

function install(handlers: Partial<FakeVaultFs['handlers']> = {}) {
  shell?.restore();
  shell = installVaultShell(vault, {
    services: {
      fs: {
        ...vault.handlers,
        readTextFile: (args: { path: string }) => {
          reads.push(args.path);
          if (failing.delete(args.path)) throw `EIO: ${args.path}`;
          return vault.handlers.readTextFile!(args);
        },
        ...handlers,
      },
    },
  });
}

beforeEach(() => {
  root = `/v${++vaultCount}`;
  vault = createFakeVaultFs();
  reads = [];
  failing = new Set();
  install();
  useAppStore.setState(initialAppData());
});
afterEach(() => shell.restore());

const tagsByName = (manifest: readonly ManifestEntry[]) =>
  Object.fromEntries(manifest.filter((entry) => entry.ext === 'md').map((entry) => [entry.relativePath, entry.tags]));

/** What a pass that reads every note afresh finds. */
async function freshTags(manifest: readonly ManifestEntry[]) {
  const notes = manifest.filter((entry) => entry.ext === 'md');
  return Object.fromEntries(await Promise.all(notes.map(async (entry) => [entry.relativePath, await extractMergedTags(entry.path)] as const)));
}

describe('the tag pass after a rescan', () => {
  beforeEach(() => {
    vault.file(`${root}/a.md`, '---\ntags: [Harbour]\n---\nbody #tide');
    vault.file(`${root}/b.md`, '#storm');
    vault.file(`${root}/sub/c.md`, 'no tags');
    vault.file(`${root}/photo.png`, 'png');
  });

  it.each([
    ['one note edited', () => vault.file(`${root}/b.md`, '#storm #gale'), ['b.md'], { 'a.md': ['harbour', 'tide'], 'b.md': ['storm', 'gale'], 'sub/c.md': [] }],
    [
      'rewritten with the same length',
      () => vault.file(`${root}/b.md`, '#strom'),
      ['b.md'],
      { 'a.md': ['harbour', 'tide'], 'b.md': ['strom'], 'sub/c.md': [] },
    ],
    [
      'a note added',
      () => vault.file(`${root}/sub/d.md`, '#new'),
      ['sub/d.md'],
      { 'a.md': ['harbour', 'tide'], 'b.md': ['storm'], 'sub/c.md': [], 'sub/d.md': ['new'] },
    ],
    ['a note removed', () => vault.entries.delete(`${root}/b.md`), [], { 'a.md': ['harbour', 'tide'], 'sub/c.md': [] }],
    ['nothing changed', () => undefined, [], { 'a.md': ['harbour', 'tide'], 'b.md': ['storm'], 'sub/c.md': [] }],
  ])('%s: reads only what changed, and finds what a full read finds', async (_name, change, reread, expected) => {
    await buildManifestWithTags(root);
    reads = [];
    change();
    const manifest = await buildManifestWithTags(root);
    expect(reads).toEqual(reread.map((relative) => `${root}/${relative}`));
    expect(tagsByName(manifest)).toEqual(expected);
    expect(tagsByName(manifest)).toEqual(await freshTags(manifest));
  });

  it.each([
    [
      'a note of a listing without size and time',
      () =>
        install({
          readDir: async (args: { path: string }) =>
            (await vault.handlers.readDir!(args)).map(({ name, isFile, isDirectory, isSymlink }) => ({ name, isFile, isDirectory, isSymlink })),
        }),
      ['storm'],
    ],
    ['a note whose last read failed', () => failing.add(`${root}/b.md`), []],
  ])('%s is read again on the next pass', async (_name, setUp, firstTags) => {
    setUp();
    const first = await buildManifestWithTags(root);
    reads = [];
    const second = await buildManifestWithTags(root);
    expect(reads).toContain(`${root}/b.md`);
    expect(tagsByName(first)['b.md']).toEqual(firstTags);
    expect(tagsByName(second)['b.md']).toEqual(['storm']);
  });

  it("a link to a note is read every time: its own time says nothing of the note's", async () => {
    vault.link(`${root}/linked.md`, `${root}/b.md`);
    // Listed as the shell lists a link to a file: neither file nor folder.
    install({
      readDir: async (args: { path: string }) =>
        (await vault.handlers.readDir!(args)).map((entry) => (entry.isSymlink ? { ...entry, isDirectory: false, size: 8, mtimeMs: 1 } : entry)),
    });
    await buildManifestWithTags(root);
    vault.file(`${root}/b.md`, '#moved');
    reads = [];
    const manifest = await buildManifestWithTags(root);
    expect(reads.sort()).toEqual([`${root}/b.md`, `${root}/linked.md`]);
    expect(tagsByName(manifest)['linked.md']).toEqual(['moved']);
  });

  it('two passes over the same walk share each read', async () => {
    const walked = await buildManifest(root);
    const [one, two] = await Promise.all([enrichManifestWithTags(walked), enrichManifestWithTags(walked)]);
    expect(reads.sort()).toEqual([`${root}/a.md`, `${root}/b.md`, `${root}/sub/c.md`]);
    expect(tagsByName(one)).toEqual(tagsByName(two));
  });
});

describe('the pace of the tag pass', () => {
  it('waits before each read, never for a note it already knows, and keeps at most four reads running', async () => {
    for (let n = 0; n < 10; n += 1) vault.file(`${root}/n${n}.md`, `#t${n}`);
    let running = 0;
    let most = 0;
    install({
      readTextFile: async (args: { path: string }) => {
        running += 1;
        most = Math.max(most, running);
        await new Promise((done) => setTimeout(done, 1));
        running -= 1;
        return vault.handlers.readTextFile!(args);
      },
    });
    let waits = 0;
    const beforeRead = async () => void (waits += 1);
    const first = await buildManifestWithTags(root, { beforeRead });
    expect(waits).toBe(10);
    expect(most).toBe(4);
    vault.file(`${root}/n3.md`, '#changed');
    waits = 0;
    const second = await buildManifestWithTags(root, { beforeRead });
    expect(waits).toBe(1);
    expect(tagsByName(first)['n3.md']).toEqual(['t3']);
    expect(tagsByName(second)['n3.md']).toEqual(['changed']);
  });
});

describe('publishing a manifest', () => {
  it("a slow tag pass of an earlier walk does not replace a later walk's entries", async () => {
    vault.file(`${root}/a.md`, '#a');
    useAppStore.setState({ vaultPath: root });
    const early = await buildManifest(root);
    expect(publishManifest(root, early)).toBe(true);
    vault.file(`${root}/b.md`, '#b');
    const later = await buildManifestWithTags(root);
    expect(publishManifest(root, later)).toBe(true);
    expect(publishManifest(root, await enrichManifestWithTags(early))).toBe(false);
    expect(useAppStore.getState().fileManifest.map((entry) => entry.relativePath)).toEqual(['a.md', 'b.md']);
  });

  it('the tags of a walk replace its own untagged entries, and another vault starts afresh', async () => {
    const other = `${root}-other`;
    vault.file(`${other}/x.md`, '#x');
    vault.file(`${root}/a.md`, '#a');
    const otherWalk = await buildManifest(other);
    useAppStore.setState({ vaultPath: root });
    const walked = await buildManifest(root);
    expect(publishManifest(root, walked)).toBe(true);
    expect(publishManifest(root, await enrichManifestWithTags(walked))).toBe(true);
    expect(useAppStore.getState().fileManifest[0]!.tags).toEqual(['a']);
    useAppStore.setState({ vaultPath: other });
    expect(publishManifest(root, walked)).toBe(false);
    expect(publishManifest(other, otherWalk)).toBe(true);
    expect(useAppStore.getState().fileManifest.map((entry) => entry.path)).toEqual([`${other}/x.md`]);
  });
});
