// The generation transaction against the real core (quorvantis-invoke in line mode): the media
// commands answer as the coordinator expects, a blocked generated folder ends in a persisted
// recoverable failure, and recovery commits once it is cleared; discovery and reference wires
// hash through the same commands.
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { dirname } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createTempVault, startCoreHost, type CoreHost, type TempVault } from '../../../../tests/support/core-invoke/host.mjs';
import { fake_acceptance, fakeResultMeta } from '../create/facetCreateFixtures';
import { parseFacetAsset, sampleFacetAsset } from '../records';
import { FacetVaultRepository, type FacetCorePortFace, type FacetFilePortFace } from '../repository';
import { FacetTransactionCoordinator } from '.';

let core: CoreHost;
let vault: TempVault;

beforeAll(async () => {
  core = startCoreHost();
  vault = createTempVault({});
  // The media opener reads the vault's identity but never claims it; building an index does.
  await core.invoke('search_build_index', { vaultPath: vault.path });
});
afterAll(async () => {
  await core.close();
  vault.remove();
});

/** The core port's contract over the line-mode host: one session, added to every file command. */
function corePort(): FacetCorePortFace {
  let session: string | null = null;
  const withSession = <T>(name: string, args: Record<string, unknown>) => {
    if (session === null) return Promise.reject(new Error('FACET_VAULT_AUTHORITY_UNAVAILABLE'));
    return core.invoke(name, { ...args, authoritySessionId: session }) as Promise<T>;
  };
  return {
    openVaultAuthority: async (args) => {
      const answer = (await core.invoke('facet_vault_authority_open', args)) as { authoritySessionId: string };
      session = answer.authoritySessionId;
      return answer;
    },
    revokeVaultAuthority: async () => {
      const held = session;
      session = null;
      return held === null ? false : core.invoke('facet_vault_authority_revoke', { authoritySessionId: held });
    },
    observeFile: (args) => withSession('facet_observe_file', args),
    sha256File: (args) => withSession('facet_sha256_file', args),
    sha256FileCancellable: ({ signal: _signal, ...args }) => withSession('facet_sha256_file_cancellable', args),
    atomicReplaceText: (args) => withSession('facet_atomic_replace_text', args),
    atomicReplaceTextBatch: (args) => withSession('facet_atomic_replace_text_batch', args),
    commitMediaExclusive: (args) => withSession('facet_commit_media_exclusive', args),
  };
}

const filePort: FacetFilePortFace = {
  exists: async (path) => existsSync(path),
  mkdir: async (path) => void mkdirSync(path, { recursive: true }),
  readText: async (path) => readFileSync(path, 'utf8'),
  readBytes: async (path) => new Uint8Array(readFileSync(path)),
  writeBytes: async (path, bytes) => {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, bytes);
  },
  listFiles: async (folder) =>
    existsSync(folder)
      ? readdirSync(folder)
          .map((name) => `${folder}/${name}`)
          .sort()
      : [],
};

const bytes = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 9, 9, 9]);

async function stagedRun(coordinator: FacetTransactionCoordinator) {
  const allocated = await coordinator.allocate({ prompt: 'a fox', reference: null, retryNonce: null });
  const accepted = await coordinator.acceptTask(allocated.run, allocated.transaction, 'task_1', fake_acceptance);
  return coordinator.stageResult(accepted.run, accepted.transaction, await fakeResultMeta(bytes), bytes);
}

describe('generation transaction on the real core', () => {
  it('commits through the core, and again under a fresh name when the final one holds other bytes', async () => {
    const repository = new FacetVaultRepository(vault.path, corePort(), filePort, { log: () => {}, isPrivatePath: () => false });
    const coordinator = new FacetTransactionCoordinator(repository);
    const staged = await stagedRun(coordinator);
    const { run, asset, transaction } = await coordinator.commit(staged.run, staged.transaction);
    expect(transaction.phase).toBe('committed');
    expect(new Uint8Array(readFileSync(`${vault.path}/${run.output.vault_relative_path}`))).toEqual(bytes);
    expect(existsSync(`${vault.path}/${staged.transaction.staging_media_path}`)).toBe(false);
    expect(parseFacetAsset(readFileSync(`${vault.path}/.quorvantis/facet/assets/${asset.asset_id}.md`, 'utf8')).origin).toBe('generated');

    const second = await stagedRun(coordinator);
    writeFileSync(`${vault.path}/${second.transaction.final_media_path}`, 'someone else');
    const conflicted = await coordinator.commit(second.run, second.transaction);
    expect(conflicted.transaction.final_media_path).not.toBe(second.transaction.final_media_path);
    expect(new Uint8Array(readFileSync(`${vault.path}/${conflicted.transaction.final_media_path}`))).toEqual(bytes);
    await repository.revokeVaultAuthority();
  });

  it('resumes a commit the blocked generated folder stopped, once the folder is free', async () => {
    rmSync(`${vault.path}/QUORVANTIS`, { recursive: true, force: true });
    mkdirSync(`${vault.path}/QUORVANTIS/Varaz`, { recursive: true });
    writeFileSync(`${vault.path}/QUORVANTIS/Varaz/Generated`, 'in the way');
    const repository = new FacetVaultRepository(vault.path, corePort(), filePort, { log: () => {}, isPrivatePath: () => false });
    const coordinator = new FacetTransactionCoordinator(repository);
    const staged = await stagedRun(coordinator);
    const failure = await coordinator.commit(staged.run, staged.transaction).catch((error: unknown) => error);
    expect(String(failure)).not.toContain('FINAL_PATH_CONFLICT');
    await coordinator.persistFailure(
      staged.run,
      (await repository.readTransaction(staged.run.run_id))!,
      {
        code: 'RECOVERY_REQUIRED',
        message: String(failure),
        stage: 'commit',
        retryable: true,
      },
      true,
    );
    rmSync(`${vault.path}/QUORVANTIS/Varaz/Generated`);

    const restarted = new FacetTransactionCoordinator(
      new FacetVaultRepository(vault.path, corePort(), filePort, { log: () => {}, isPrivatePath: () => false }),
    );
    expect(await restarted.recover(staged.run.run_id)).toMatchObject({ action: 'resume_media_commit' });
    const journal = await repository.readTransaction(staged.run.run_id);
    expect(journal?.phase).toBe('committed');
    expect(new Uint8Array(readFileSync(`${vault.path}/${journal?.final_media_path}`))).toEqual(bytes);
  });

  it('discovers a file through the core hash, follows it when moved and hands it out as a reference', async () => {
    const repository = new FacetVaultRepository(vault.path, corePort(), filePort, { log: () => {}, isPrivatePath: () => false });
    mkdirSync(`${vault.path}/pics`, { recursive: true });
    writeFileSync(`${vault.path}/pics/cat.png`, bytes);
    const found = await repository.discover({ vaultRelativePath: 'pics/cat.png', mimeType: 'image/png' });
    expect(found.asset.content).toEqual({ fingerprint: `sha256:${(await fakeResultMeta(bytes)).sha256}`, byte_length: bytes.length, mime_type: 'image/png' });
    mkdirSync(`${vault.path}/moved`, { recursive: true });
    writeFileSync(`${vault.path}/moved/cat.png`, bytes);
    rmSync(`${vault.path}/pics/cat.png`);
    const moved = await repository.discover({ vaultRelativePath: 'moved/cat.png', mimeType: 'image/png' });
    expect(moved).toMatchObject({ deduplicated: true, asset: { asset_id: found.asset.asset_id } });
    const wire = await repository.resolveReferenceWire(found.asset.asset_id);
    expect(Buffer.from(wire.data_base64, 'base64')).toEqual(Buffer.from(bytes));
    await repository.revokeVaultAuthority();
  });

  it('writes discovery records in one batch, as single writes would, a failing record failing alone', async () => {
    const repository = new FacetVaultRepository(vault.path, corePort(), filePort, { log: () => {}, isPrivatePath: () => false });
    const [first, blocked, last] = [1, 2, 3].map((n) => sampleFacetAsset({ asset_id: `fac_asset_0b6c4c1e-2f0e-4c53-9a1d-00000000000${n}` }));
    const recordPath = (id: string) => `${vault.path}/.quorvantis/facet/assets/${id}.md`;
    mkdirSync(recordPath(blocked!.asset_id), { recursive: true });
    const outcomes = await repository.writeAssets([first!, blocked!, last!]);
    expect(outcomes.map((outcome) => outcome.ok)).toEqual([true, false, true]);
    expect(String((outcomes[1] as { error: unknown }).error)).toMatch(/^atomic replace .*\.facet-[0-9a-f-]+\.tmp -> /);
    const batched = readFileSync(recordPath(last!.asset_id), 'utf8');
    await repository.writeAsset(last!);
    expect(readFileSync(recordPath(last!.asset_id), 'utf8')).toBe(batched);
    expect(parseFacetAsset(readFileSync(recordPath(first!.asset_id), 'utf8'))).toEqual(first);
    expect(readdirSync(`${vault.path}/.quorvantis/facet/assets`).filter((name) => name.endsWith('.tmp'))).toEqual([]);
    await repository.revokeVaultAuthority();
  });
});
