import { describe, expect, it, vi } from 'vitest';
import { installFakeShell, type CrystalIndexEntry, type ManifestEntry } from '../../shell';
import { basenameCountsOf, resolveDerivedCrystals } from './derivedCrystals';

const row = (file_path: string) => ({ file_path }) as CrystalIndexEntry;
const file = (path: string): ManifestEntry => {
  const nameWithExt = path.slice(path.lastIndexOf('/') + 1);
  const dot = nameWithExt.lastIndexOf('.');
  return {
    path,
    relativePath: path.slice(3),
    name: dot > 0 ? nameWithExt.slice(0, dot) : nameWithExt,
    nameWithExt,
    ext: dot > 0 ? nameWithExt.slice(dot + 1) : '',
    isDir: false,
  };
};

describe('crystals distilled from members', () => {
  const manifest = [file('/v/Notes/a.md'), file('/v/Notes/b.md'), file('/v/Deep/c.md'), file('/v/Deep/d.md'), file('/v/Other/d.md'), file('/v/top.md')];
  const origins: Record<string, string[]> = {
    'Notes/a': ['/v/QUORVANTIS/crystals/a1.md', '/v/Notes/b.md'],
    'Notes/b.md': ['/v/QUORVANTIS/crystals/b1.md', '/v/QUORVANTIS/crystals/a1.md'],
    c: ['/v/QUORVANTIS/crystals/c1.md'],
    d: ['/v/QUORVANTIS/crystals/never.md'],
  };

  it('looks each member up by its path, its path with ".md", then its unique bare name, and leaves the members out', async () => {
    const asked: string[] = [];
    const lookup = vi.fn(async (origin: string) => {
      asked.push(origin);
      return (origins[origin] ?? []).map(row);
    });
    const found = await resolveDerivedCrystals(
      { vaultPath: '/v/', relPaths: ['Notes/a.md', 'Notes/b.md', 'Deep/c.md', 'Deep/d.md', 'top.md'], basenameCounts: basenameCountsOf(manifest) },
      lookup,
    );
    expect(found).toEqual({
      paths: ['/v/QUORVANTIS/crystals/a1.md', '/v/QUORVANTIS/crystals/b1.md', '/v/QUORVANTIS/crystals/c1.md'],
      originsWithCrystals: 3,
      byForm: { rel: 1, 'rel+md': 1, basename: 1 },
    });
    // "d" names two files and "top" lies in no folder: neither is asked by its bare name.
    expect(asked.filter((origin) => origin === 'd' || origin === 'top')).toEqual(['top']);
  });

  it('finds nothing for no members, and counts a failed lookup as none', async () => {
    const lookup = vi.fn(async () => {
      throw new Error('Crystal index not opened');
    });
    expect(await resolveDerivedCrystals({ vaultPath: '/v', relPaths: [], basenameCounts: new Map() }, lookup)).toEqual({
      paths: [],
      originsWithCrystals: 0,
      byForm: {},
    });
    expect(lookup).not.toHaveBeenCalled();
    expect(await resolveDerivedCrystals({ vaultPath: '/v', relPaths: ['a.md'], basenameCounts: new Map() }, lookup)).toEqual({
      paths: [],
      originsWithCrystals: 0,
      byForm: {},
    });
  });

  it('asks the index a batch of origins per form, not one call per file', async () => {
    const shell = installFakeShell({
      commands: { crystal_index_by_origin_batch: ({ originPaths }) => originPaths.map((origin) => (origins[origin] ?? []).map(row)) },
    });
    try {
      const relPaths = [...Array.from({ length: 1200 }, (_, i) => `Bulk/f${i}.bin`), 'Notes/a.md', 'Notes/b.md', 'Deep/c.md'];
      const found = await resolveDerivedCrystals({ vaultPath: '/v', relPaths, basenameCounts: basenameCountsOf(manifest) });
      expect(found.paths).toEqual(['/v/QUORVANTIS/crystals/a1.md', '/v/QUORVANTIS/crystals/b1.md', '/v/QUORVANTIS/crystals/c1.md']);
      // 1,203 files by path in batches of 500, then the two notes still open with ".md", then the one
      // bare name that names a single file.
      expect(shell.invocations('crystal_index_by_origin_batch').map((call) => call.originPaths.length)).toEqual([500, 500, 203, 2, 1]);
    } finally {
      shell.restore();
    }
  });

  it('keeps at most 16 lookups in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const lookup = async () => {
      most = Math.max(most, ++inFlight);
      await new Promise((done) => setTimeout(done, 1));
      inFlight--;
      return [];
    };
    await resolveDerivedCrystals({ vaultPath: '/v', relPaths: Array.from({ length: 40 }, (_, i) => `n${i}.md`), basenameCounts: new Map() }, lookup);
    expect(most).toBe(16);
  });
});
