import { describe, expect, it } from 'vitest';
import type { DirEntry } from '../shell';
import { projectVaultReferences, reference_scan_limit, type VaultReferencePort } from './vaultReferenceProjection';

const vault = '/vault';

/** A file's text, a symbolic link, or a file whose read fails. */
type FakeEntry = string | { readonly symlink: true } | { readonly readError: string };

interface FakeVault {
  /** Vault-relative paths; a path ending in "/" is an empty folder, parent folders come by themselves. */
  readonly files: Record<string, FakeEntry>;
  /** Raw listing entries appended to a folder (vault-relative, "" for the root). */
  readonly extra?: Record<string, readonly DirEntry[]>;
  readonly listError?: string;
}

function fakePort({ files, extra = {}, listError }: FakeVault): VaultReferencePort {
  const relOf = (abs: string) => (abs === vault ? '' : abs.slice(vault.length + 1));
  return {
    async exists(abs) {
      const rel = relOf(abs);
      return Object.keys(files).some((key) => key === rel || key.startsWith(`${rel}/`));
    },
    async readDir(abs) {
      if (listError !== undefined) throw listError;
      const rel = relOf(abs);
      const prefix = rel === '' ? '' : `${rel}/`;
      const entries = new Map<string, DirEntry>();
      for (const [key, value] of Object.entries(files)) {
        if (!key.startsWith(prefix)) continue;
        const rest = key.slice(prefix.length);
        const name = rest.split('/')[0] as string;
        if (name === '') continue;
        const folder = rest.includes('/');
        const symlink = !folder && typeof value === 'object' && 'symlink' in value;
        entries.set(name, { name, isFile: !folder && !symlink, isDirectory: folder, isSymlink: symlink });
      }
      // The shell lists a folder sorted by name.
      return [...[...entries.values()].sort((a, b) => (a.name < b.name ? -1 : 1)), ...(extra[rel] ?? [])];
    },
    async readTextFile(abs) {
      const value = files[relOf(abs)];
      if (typeof value === 'string') return value;
      if (value !== undefined && 'readError' in value) throw `readTextFile failed for ${abs}: ${value.readError}`;
      throw `readTextFile failed for ${abs}: No such file or directory`;
    },
  };
}

const complete = (count: number) => ({ complete: true, count });
const incomplete = (reason: string) => ({ complete: false, reason });
const file = (name: string): DirEntry => ({ name, isFile: true, isDirectory: false, isSymlink: false });

const ledger = [
  '---',
  'id: proj-1',
  'title: Media',
  'members:',
  '  files:',
  '    - path: media/t.png',
  '      content_hash: 0000000000000000000000000000000000000000000000000000000000000000',
  '    - media/other.png',
  'provenance:',
  '  media/t.png:',
  '    by: you',
  '    via: pick',
  '  media/other.png:',
  '    by: you',
  '    via: pick',
  '---',
  '',
].join('\n');

describe('projectVaultReferences', () => {
  it.each<{ name: string; vault: FakeVault; target: string; expected: object }>([
    {
      name: 'a folder target: files inside and the folder itself count, a sibling sharing its name start does not',
      vault: {
        files: { 'index.md': '[a](docs/a.md) [[docs/b]] [f](docs) [s](docs-old/c.md) [[docs-old/c]]', 'docs/a.md': '', 'docs/b.md': '', 'docs-old/c.md': '' },
      },
      target: 'docs',
      expected: complete(3),
    },
    {
      name: 'a base name shared by the target and another note',
      vault: { files: { 'a/x.md': '', 'b/x.md': '', 'n.md': 'See [[x]].' } },
      target: 'a/x.md',
      expected: incomplete('目标相关 basename 引用存在歧义：x（a/x.md、b/x.md）'),
    },
    {
      name: 'a base name shared by two notes elsewhere',
      vault: { files: { 'a/x.md': '', 'b/x.md': '', 'c.md': '', 'n.md': '[[x]] and [[c]]' } },
      target: 'c.md',
      expected: complete(1),
    },
    {
      name: 'a note linking the target twice',
      vault: { files: { 't.md': '', 'n.md': '[[t]] and again [[t|the same]]' } },
      target: 't.md',
      expected: complete(2),
    },
    {
      name: 'an embed counts like a link',
      vault: { files: { 'pic.png': '', 'n.md': '![[pic.png]]\n\n![shown](pic.png)' } },
      target: 'pic.png',
      expected: complete(2),
    },
    {
      name: 'plain links relative to the note, from the vault root and up a folder',
      vault: { files: { 'notes/t.md': '', 'notes/n.md': '[t](t.md) [r](/notes/t.md)', 'other/m.md': '[u](../notes/t.md) [x](t.md)' } },
      target: 'notes/t.md',
      expected: complete(3),
    },
    {
      name: 'percent-encoded and angle-bracketed values',
      vault: { files: { 'my note.md': '', 'n.md': '[a](my%20note.md) [b](<my note.md>) [[my%20note]]' } },
      target: 'my note.md',
      expected: complete(3),
    },
    {
      name: '"|", "#" and "?" cut the value',
      vault: { files: { 't.md': '', 'n.md': '[[t#Heading]] [[t|alias]] [[t?x]] [q](t.md?x=1) [h](t.md#part)' } },
      target: 't.md',
      expected: complete(5),
    },
    {
      name: 'external addresses and headings of the same note are never counted',
      vault: { files: { 't.md': '', 'n.md': '[w](https://example.com/t.md) [m](mailto:t.md@example.com) [h](#t) [[#t]] <https://example.com/t.md>' } },
      target: 't.md',
      expected: complete(0),
    },
    {
      name: 'a reference-style link counts through its definition',
      vault: { files: { 't.md': '', 'n.md': 'Read [this][r].\n\n[r]: t.md\n' } },
      target: 't.md',
      expected: complete(1),
    },
    {
      name: 'crystal connection lists of the front matter',
      vault: { files: { 't.md': '', 'c.md': '---\nconnections:\n  - t\n  - "[[t]]"\nquor:connections: [t]\n---\nBody.\n' } },
      target: 't.md',
      expected: complete(3),
    },
    {
      name: 'a ledger listing the target as a member and in its provenance',
      vault: { files: { 'media/t.png': '', 'media/other.png': '', '.quorvantis/projects/proj-1.yaml': ledger } },
      target: 'media/t.png',
      expected: complete(2),
    },
    {
      name: 'a ledger member inside a folder target',
      vault: { files: { 'media/t.png': '', '.quorvantis/projects/proj-1.yaml': ledger } },
      target: 'media',
      expected: complete(4),
    },
    {
      name: 'a name given in another Unicode form',
      vault: { files: { 'caf\u00e9.md': '', 'n.md': '[[cafe\u0301]] [x](cafe%CC%81.md)' } },
      target: 'cafe\u0301.md',
      expected: complete(2),
    },
    {
      name: 'a symbolic link deep in the visible vault',
      vault: { files: { 't.md': '', 'deep/er/link': { symlink: true } } },
      target: 't.md',
      expected: incomplete('严格引用扫描拒绝符号链接：deep/er/link'),
    },
    {
      name: 'hidden folders are not walked',
      vault: { files: { 't.md': '', 'n.md': '[[t]]', '.trash/old.md': '[[t]] [[t]]', '.obsidian/plugins': { symlink: true } } },
      target: 't.md',
      expected: complete(1),
    },
    {
      name: 'a nameless entry at the root',
      vault: { files: { 't.md': '' }, extra: { '': [file('')] } },
      target: 't.md',
      expected: incomplete('目录 . 含无名条目'),
    },
    {
      name: 'a nameless entry in a folder',
      vault: { files: { 't.md': '', 'sub/a.md': '' }, extra: { sub: [{ isFile: true, isDirectory: false, isSymlink: false } as unknown as DirEntry] } },
      target: 't.md',
      expected: incomplete('目录 sub 含无名条目'),
    },
    {
      name: 'an entry whose name does not normalise',
      vault: { files: { 't.md': '', 'sub/a.md': '' }, extra: { sub: [file('a\\b.md')] } },
      target: 't.md',
      expected: incomplete('目录 sub 含非法条目'),
    },
    {
      name: 'a note that cannot be read',
      vault: { files: { 't.md': '', 'notes/n.md': { readError: 'Permission denied' } } },
      target: 't.md',
      expected: incomplete('readTextFile failed for notes/n.md: Permission denied'),
    },
    {
      name: 'a folder that cannot be listed',
      vault: { files: { 't.md': '' }, listError: `readDir failed for ${vault}: Permission denied` },
      target: 't.md',
      expected: incomplete('readDir failed for .: Permission denied'),
    },
  ])('$name', async ({ vault: fake, target, expected }) => {
    expect(await projectVaultReferences(vault, target, fakePort(fake))).toEqual(expected);
  });

  it('front matter that is not YAML stops the scan, naming the note', async () => {
    const answer = await projectVaultReferences(vault, 't.md', fakePort({ files: { 't.md': '', 'n.md': '---\ntitle: a: b\n---\n[[t]]\n' } }));
    expect(answer.complete).toBe(false);
    expect(answer.complete === false && answer.reason).toMatch(/^n\.md: \S/);
  });

  it.each([
    { name: 'exactly the limit', entries: reference_scan_limit, expected: complete(1) },
    { name: 'one entry beyond it', entries: reference_scan_limit + 1, expected: incomplete('Vault 条目超过严格扫描上限 100000') },
  ])('the entry limit: $name', async ({ entries, expected }) => {
    // The note and its target are two of the entries; hidden ones are not counted.
    const many = Array.from({ length: entries - 2 }, (_, index) => file(`f${index}.png`));
    const port = fakePort({ files: { 'n.md': '[[t]]', 't.md': '', '.quorvantis/vault.json': '{}' }, extra: { '': many } });
    expect(await projectVaultReferences(vault, 't.md', port)).toEqual(expected);
  });

  it.each(['', '.', '/', '..', '../t.md', 'a/../..'])('the invalid target %j', async (target) => {
    expect(await projectVaultReferences(vault, target, fakePort({ files: { 't.md': '' } }))).toEqual(incomplete('引用检查目标路径无效'));
  });

  it('a vault path of separators alone is invalid; trailing separators are dropped', async () => {
    const port = fakePort({ files: { 't.md': '', 'n.md': '[[t]]' } });
    expect(await projectVaultReferences('/', 't.md', port)).toEqual(incomplete('引用检查目标路径无效'));
    expect(await projectVaultReferences(`${vault}/\\`, 't.md', port)).toEqual(complete(1));
  });

  it('a host path that only starts like the vault is left as it is', async () => {
    const port = fakePort({ files: { 't.md': '' }, listError: 'readDir failed for /vaultage/x: gone' });
    expect(await projectVaultReferences(vault, 't.md', port)).toEqual(incomplete('readDir failed for /vaultage/x: gone'));
  });
});
