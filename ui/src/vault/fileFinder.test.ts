import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type DirEntry } from '../shell';
import { clearFileListCache, findFileInVault } from './fileFinder';

// A vault as a list of file paths; folders are implied by them.
function fakeDisk(files: string[], unreadable: string[] = []) {
  const folders = new Set<string>();
  for (const file of files) {
    const parts = file.split('/');
    for (let idx = 2; idx < parts.length; idx++) folders.add(parts.slice(0, idx).join('/'));
  }
  const readDir = ({ path }: { path: string }): DirEntry[] => {
    if (unreadable.includes(path) || !folders.has(path)) throw `read_dir "${path}": Permission denied`;
    const names = new Map<string, boolean>();
    for (const entry of [...files, ...folders]) {
      if (!entry.startsWith(`${path}/`)) continue;
      const rest = entry.slice(path.length + 1);
      if (!rest.includes('/')) names.set(rest, folders.has(entry));
    }
    return [...names].map(([name, isDirectory]) => ({ name, isFile: !isDirectory, isDirectory, isSymlink: false }));
  };
  return installFakeShell({
    services: { fs: { exists: ({ path }) => files.includes(path) || folders.has(path), readDir } },
  });
}

let shell: ReturnType<typeof fakeDisk> | null = null;
const use = (files: string[], unreadable: string[] = []) => {
  shell = fakeDisk(files, unreadable);
  return shell;
};

beforeEach(() => clearFileListCache());
afterEach(() => {
  shell?.restore();
  shell = null;
});

describe('findFileInVault', () => {
  const vault = ['/v/Notes/a.md', '/v/Notes/assets/diagram.png', '/v/assets/diagram.png', '/v/diagram.png', '/v/Media/Trips/photo.png', '/v/.trash/Photo.PNG'];

  it.each([
    ['beside the current note', 'diagram.png', '/v/Notes/a.md', '/v/Notes/assets/diagram.png'],
    ['at the vault root without a current note', 'diagram.png', undefined, '/v/diagram.png'],
    ['anywhere by name, ignoring case, skipping dot folders', 'Photo.PNG', '/v/Notes/a.md', '/v/Media/Trips/photo.png'],
    ['nowhere', 'missing.png', undefined, null],
  ])('finds a file %s', async (_name, name, current, expected) => {
    use(vault);
    await expect(findFileInVault(name, '/v', current)).resolves.toBe(expected);
  });

  it('prefers the current folder itself over its assets folder', async () => {
    use(['/v/Notes/a.md', '/v/Notes/x.png', '/v/Notes/assets/x.png']);
    await expect(findFileInVault('x.png', '/v', '/v/Notes/a.md')).resolves.toBe('/v/Notes/x.png');
  });

  it('lists the vault once per vault and again after the cache is cleared', async () => {
    const disk = use(vault);
    const listings = () => disk.requests.filter((r) => r.kind === 'service' && r.op === 'readDir' && r.args.path === '/v').length;
    await findFileInVault('photo.png', '/v');
    await findFileInVault('PHOTO.png', '/v');
    expect(listings()).toBe(1);
    clearFileListCache();
    await findFileInVault('photo.png', '/v');
    expect(listings()).toBe(2);
  });

  it('skips an unreadable folder but answers null when the vault itself cannot be listed', async () => {
    use(['/v/Locked/photo.png', '/v/Open/photo.png'], ['/v/Locked']);
    await expect(findFileInVault('photo.png', '/v')).resolves.toBe('/v/Open/photo.png');
    clearFileListCache();
    shell?.restore();
    use(['/v/Open/photo.png'], ['/v']);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(findFileInVault('photo.png', '/v')).resolves.toBeNull();
    expect(error).toHaveBeenCalled();
  });
});
