import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deleteThroughPersonaGuard,
  duplicateThroughPersonaGuard,
  externalDropFolderAllowed,
  newFileThroughPersonaGuard,
  persona_tree_messages as m,
  renameThroughTreePersonaGuard,
  requireOrdinaryPaths,
  type TreePersonaGuard,
} from './personaTreeGuard';

const prompts = '/v/QUORVANTIS/system-prompts';
const committed = { ok: true, status: 'committed' } as const;

function guardOf(active = true, answer: Awaited<ReturnType<TreePersonaGuard['service']['createPersona']>> = committed) {
  const service = {
    createPersona: vi.fn(async () => answer),
    duplicatePersona: vi.fn(async () => answer),
    renamePersona: vi.fn(async () => answer),
    deletePersona: vi.fn(async () => answer),
  };
  return { active: () => active, service };
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('file tree near the persona folder', () => {
  it.each<[string, (g: TreePersonaGuard) => Promise<unknown>, unknown, [keyof TreePersonaGuard['service'], unknown[]] | null]>([
    [
      'a new note in the persona folder creates an empty persona',
      (g) => newFileThroughPersonaGuard('/v', `${prompts}/Untitled.md`, g),
      'persona',
      ['createPersona', ['/v', 'Untitled', '']],
    ],
    ['a new note elsewhere is the generic writer’s', (g) => newFileThroughPersonaGuard('/v', '/v/Notes/Untitled.md', g), 'ordinary', null],
    [
      'duplicating a persona into another persona name',
      (g) => duplicateThroughPersonaGuard('/v', `${prompts}/A.md`, `${prompts}/A 1.md`, false, g),
      'persona',
      ['duplicatePersona', ['/v', 'A', 'A 1']],
    ],
    ['renaming a persona', (g) => renameThroughTreePersonaGuard('/v', `${prompts}/A.md`, `${prompts}/B.md`, g), 'persona', ['renamePersona', ['/v', 'A', 'B']]],
    ['deleting a persona', (g) => deleteThroughPersonaGuard('/v', `${prompts}/A.md`, g), 'persona', ['deletePersona', ['/v', 'A']]],
    ['deleting an ordinary note', (g) => deleteThroughPersonaGuard('/v', '/v/a.md', g), 'ordinary', null],
  ])('%s', async (_label, run, road, call) => {
    const guard = guardOf();
    expect(await run(guard)).toBe(road);
    if (call) expect(guard.service[call[0]]).toHaveBeenCalledWith(...call[1]);
    else for (const fn of Object.values(guard.service)) expect(fn).not.toHaveBeenCalled();
  });

  it.each<[string, (g: TreePersonaGuard) => unknown, string]>([
    ['a new file in a subfolder of the persona folder', (g) => newFileThroughPersonaGuard('/v', `${prompts}/old/x.md`, g), m.new_file],
    ['a folder inside the persona folder', (g) => requireOrdinaryPaths('/v', [prompts], m.new_folder, g), m.new_folder],
    ['moving a note into the persona folder', (g) => requireOrdinaryPaths('/v', ['/v/a.md', `${prompts}/a.md`], m.move, g), m.move],
    ['moving a persona out', (g) => requireOrdinaryPaths('/v', [`${prompts}/A.md`, '/v/A.md'], m.move, g), m.move],
    ['duplicating the persona folder', (g) => duplicateThroughPersonaGuard('/v', prompts, prompts, true, g), m.duplicate_folder],
    [
      'duplicating a persona to a name the rule refuses',
      (g) => duplicateThroughPersonaGuard('/v', `${prompts}/A.md`, `${prompts}/CON.md`, false, g),
      m.duplicate_file,
    ],
    ['renaming a persona out of its folder', (g) => renameThroughTreePersonaGuard('/v', `${prompts}/A.md`, '/v/A.md', g), m.rename_target],
    ['renaming the persona folder', (g) => renameThroughTreePersonaGuard('/v', prompts, '/v/QUORVANTIS/prompts', g), m.rename],
    ['deleting the persona folder', (g) => deleteThroughPersonaGuard('/v', prompts, g), m.delete],
    ['a drop that would write into the persona folder', (g) => requireOrdinaryPaths('/v', [`${prompts}/x.png`], m.drop_write, g), m.drop_write],
  ])('refuses %s', async (_label, run, message) => {
    const guard = guardOf();
    await expect(Promise.resolve().then(() => run(guard))).rejects.toThrow(message);
    for (const fn of Object.values(guard.service)) expect(fn).not.toHaveBeenCalled();
  });

  it('a failed persona operation raises its code', async () => {
    const guard = guardOf(true, { ok: false, error: 'last-persona-delete-forbidden', retryable: false, durable: 'unchanged' });
    await expect(deleteThroughPersonaGuard('/v', `${prompts}/A.md`, guard)).rejects.toThrow('last-persona-delete-forbidden');
  });

  it('refuses outside drops on the persona folder with a warning', () => {
    expect(externalDropFolderAllowed('/v', prompts, guardOf())).toBe(false);
    expect(console.warn).toHaveBeenCalledWith(m.drop_target, prompts);
    expect(externalDropFolderAllowed('/v', '/v/Notes', guardOf())).toBe(true);
  });

  it('leaves every path to the generic writer while the vertical is off', async () => {
    const guard = guardOf(false);
    expect(await deleteThroughPersonaGuard('/v', `${prompts}/A.md`, guard)).toBe('ordinary');
    expect(await renameThroughTreePersonaGuard('/v', prompts, '/v/x', guard)).toBe('ordinary');
    expect(() => requireOrdinaryPaths('/v', [prompts], m.move, guard)).not.toThrow();
    expect(externalDropFolderAllowed('/v', prompts, guard)).toBe(true);
    for (const fn of Object.values(guard.service)) expect(fn).not.toHaveBeenCalled();
  });
});
