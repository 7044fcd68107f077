import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { PersonaService } from '../persona';

const fs = vi.hoisted(() => ({
  exists: vi.fn(async () => false),
  mkdir: vi.fn(async () => undefined),
  writeTextFile: vi.fn(async () => undefined),
  rename: vi.fn(async () => undefined),
  copyFile: vi.fn(async () => undefined),
}));
const invoke = vi.hoisted(() => vi.fn(async () => ({ path: 'Notes/a.md', disposition: 'replaced', revision: 'sha256:', bytes_written: 5 })));
vi.mock('../shell', async (original) => ({ ...(await original<typeof import('../shell')>()), fsService: fs, invoke }));
vi.mock('../sidebar', async (original) => ({
  ...(await original<typeof import('../sidebar')>()),
  resolveVaultMarkdownName: vi.fn(async (_vault: string, name: string) => ({ resolved_name: name })),
}));

const { copyDroppedFiles, renameFromTab, saveDocumentText, textRevision } = await import('./documentActions');
const { dropAllowedByPersonaGuard, renameThroughPersonaGuard, writeThroughPersonaGuard } = await import('./personaGuard');

const prompts = '/v/QUORVANTIS/system-prompts';
const ok = { ok: true, status: 'committed' } as const;
function guardOf(active: boolean, answer: Awaited<ReturnType<PersonaService['writePersonaContent']>> = ok) {
  const service = { writePersonaContent: vi.fn(async () => answer), renamePersona: vi.fn(async () => answer) };
  return { active: () => active, service };
}

beforeEach(() => {
  vi.clearAllMocks();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('persona guard', () => {
  it('leaves every path to the generic writer while the persona feature is off', async () => {
    const guard = guardOf(false);
    expect(await writeThroughPersonaGuard('/v', `${prompts}/A.md`, 'x', guard)).toBe('ordinary');
    expect(await renameThroughPersonaGuard('/v', `${prompts}/A.md`, `${prompts}/B.md`, guard)).toBe('ordinary');
    expect(dropAllowedByPersonaGuard('/v', prompts, 'directory', guard)).toBe(true);
    expect(guard.service.writePersonaContent).not.toHaveBeenCalled();
  });

  it.each([
    ['a persona file', `${prompts}/Coach.md`, 'persona', null],
    ['an ordinary note', '/v/Notes/a.md', 'ordinary', null],
    ['the persona folder itself', prompts, null, 'Persona authority paths cannot be written through the generic file writer.'],
    ['a file below a persona subfolder', `${prompts}/old/Coach.md`, null, 'Persona authority paths cannot be written through the generic file writer.'],
  ])('writes %s as its place demands', async (_label, path, road, refusal) => {
    const guard = guardOf(true);
    const write = writeThroughPersonaGuard('/v', path, 'text', guard);
    if (refusal) await expect(write).rejects.toThrow(refusal);
    else expect(await write).toBe(road);
    expect(guard.service.writePersonaContent.mock.calls).toEqual(road === 'persona' ? [['/v', 'Coach', 'text']] : []);
  });

  it('reports the service refusal of a persona write', async () => {
    await expect(
      writeThroughPersonaGuard(
        '/v',
        `${prompts}/Coach.md`,
        't',
        guardOf(true, { ok: false, error: 'vault-context-stale', retryable: true, durable: 'unchanged' }),
      ),
    ).rejects.toThrow('vault-context-stale');
  });

  it.each([
    ['within the persona folder', `${prompts}/Coach.md`, `${prompts}/Mentor.md`, null],
    ['out of the persona folder', `${prompts}/Coach.md`, '/v/Coach.md', 'Persona must stay in its authority folder.'],
    ['of another authority path', `${prompts}/old/a.md`, `${prompts}/old/b.md`, 'Persona authority paths cannot be renamed through the generic file writer.'],
  ])('a rename %s', async (_label, from, to, refusal) => {
    const guard = guardOf(true);
    const rename = renameThroughPersonaGuard('/v', from, to, guard);
    if (refusal) await expect(rename).rejects.toThrow(refusal);
    else expect(await rename).toBe('persona');
    expect(guard.service.renamePersona.mock.calls).toEqual(refusal ? [] : [['/v', 'Coach', 'Mentor']]);
  });
});

describe('the editor behind the guard', () => {
  it('saves a persona file through the service and nothing through the core', async () => {
    const guard = guardOf(true);
    expect(await saveDocumentText('/v', `${prompts}/Coach.md`, 'Be brief.', 'Be.', guard)).toEqual({ kind: 'written' });
    expect(guard.service.writePersonaContent).toHaveBeenCalledWith('/v', 'Coach', 'Be brief.');
    expect(invoke).not.toHaveBeenCalled();
    expect(await saveDocumentText('/v', '/v/Notes/a.md', 'plain', 'old', guard)).toEqual({ kind: 'written' });
    expect(invoke).toHaveBeenCalledWith('vault_save_document_for_ui', {
      request: { path: 'Notes/a.md', content: 'plain', expected_revision: await textRevision('old') },
      vaultPath: '/v',
    });
    expect(fs.writeTextFile).not.toHaveBeenCalled();
  });

  it('renames a persona tab through the service, and refuses one that leaves the folder', async () => {
    const guard = guardOf(true);
    expect(await renameFromTab('/v', `${prompts}/Coach.md`, 'Mentor.md', guard)).toEqual({ ok: true, path: `${prompts}/Mentor.md` });
    expect(guard.service.renamePersona).toHaveBeenCalledWith('/v', 'Coach', 'Mentor');
    expect(await renameFromTab('/v', `${prompts}/old/a.md`, 'b.md', guard)).toEqual({ ok: false, reason: 'failed' });
    expect(fs.rename).not.toHaveBeenCalled();
  });

  it.each([
    ['beside a persona file', `${prompts}/Coach.md`, ['/tmp/photo.png'], prompts, 'directory'],
    ['named like the persona container, at the vault root', '/v/Start.md', ['/tmp/QUORVANTIS'], '/v/QUORVANTIS', 'path'],
  ])('refuses a drop %s', async (_label, document, sources, refused, what) => {
    expect(await copyDroppedFiles('/v', document, sources, guardOf(true))).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith(`[Editor] External drop refused for Persona authority ${what}:`, refused);
    expect(fs.copyFile).not.toHaveBeenCalled();
    expect(fs.mkdir).not.toHaveBeenCalled();
  });

  it('copies a drop beside an ordinary note', async () => {
    expect(await copyDroppedFiles('/v', '/v/Start.md', ['/tmp/photo.png'], guardOf(true))).toEqual(['![[photo.png]]\n']);
    expect(fs.copyFile).toHaveBeenCalledWith('/tmp/photo.png', '/v/assets/photo.png');
  });
});
