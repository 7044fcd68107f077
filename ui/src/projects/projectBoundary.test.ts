import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { clearSanctumRoots, setSanctumRoots } from '../memory';
import { useAppStore, type CrystalIndexEntry, type ManifestEntry } from '../shell';
import { installProjectVault, type FakeProjectVault } from './fakeProjectVault';
import { fingerprintProjectMember } from './memberResolution';
import { createProject, saveProject } from './projectLedger';
import { resolveProjectCapability } from './projectBoundary';
import { resetProjectMdIndexCache } from './projectMdIndex';

const id = 'proj-1';
let vault: FakeProjectVault;
const note = (path: string): ManifestEntry => ({
  path: `/v/${path}`,
  relativePath: path,
  name: path.slice(path.lastIndexOf('/') + 1).replace(/\.md$/, ''),
  nameWithExt: path.slice(path.lastIndexOf('/') + 1),
  ext: 'md',
  isDir: false,
});

beforeEach(() => {
  resetProjectMdIndexCache();
  vault = installProjectVault('/v', {
    crystal_index_by_origin_batch: ({ originPaths }) =>
      originPaths.map((originPath) => (originPath === 'Trip/plan' ? [{ file_path: '/v/QUORVANTIS/crystals/ferry.md' } as CrystalIndexEntry] : [])),
  });
  setSanctumRoots(['/v/Private'], '/v');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vault.shell.restore();
  clearSanctumRoots();
});

it('answers the project with its notes, files, distilled crystals, missing and private members', async () => {
  const stamp = `---\nuser:projects:\n  - ${id}\n---\nText\n`;
  vault.write('Trip/plan.md', stamp);
  vault.write('Private/diary.md', stamp);
  vault.write('Trip/map.png', 'PNG');
  useAppStore.setState({ vaultPath: '/v', fileManifest: [note('Trip/plan.md'), note('Private/diary.md')] });
  const map = await fingerprintProjectMember('/v', 'Trip/map.png');
  const project = createProject({
    id,
    title: 'Trip',
    now: 't0',
    members: [{ path: 'Trip/map.png', content_hash: map.content_hash, observation: map.observation }, 'gone.png'],
  });
  await saveProject('/v', project);

  expect(await resolveProjectCapability('/v', id)).toEqual({
    project_id: id,
    title: 'Trip',
    filters: {},
    members: { md: ['Trip/plan.md'], files: ['Trip/map.png'], derived_md: ['QUORVANTIS/crystals/ferry.md'] },
    missing: ['gone.png'],
    blocked_private: 1,
    counts: { documents: 1, attachments: 1 },
  });
  expect(await resolveProjectCapability('/v', 'proj-none')).toBeNull();
});
