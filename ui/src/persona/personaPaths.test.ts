import { describe, expect, it } from 'vitest';
import { classifyPersonaVaultPath } from './personaPaths';

describe('persona path kinds', () => {
  it.each([
    ['/v/Notes/a.md', { kind: 'ordinary' }],
    ['/v/QUORVANTIS', { kind: 'authority-container' }],
    ['/v/QUORVANTIS/history/chat.md', { kind: 'ordinary' }],
    ['/v/QUORVANTIS/system-prompts', { kind: 'authority-root' }],
    ['/v//QUORVANTIS\\system-prompts/', { kind: 'authority-root' }],
    ['/v/QUORVANTIS/system-prompts/The Architect.md', { kind: 'resource', name: 'The Architect' }],
    ['/v/QUORVANTIS/system-prompts/CON.md', { kind: 'authority-subtree' }],
    ['/v/QUORVANTIS/system-prompts/notes.txt', { kind: 'authority-subtree' }],
    ['/v/QUORVANTIS/system-prompts/old/Editor.md', { kind: 'authority-subtree' }],
    ['/elsewhere/QUORVANTIS/system-prompts/X.md', { kind: 'ordinary' }],
    ['/v2/QUORVANTIS/system-prompts/X.md', { kind: 'ordinary' }],
  ])('%s', (path, kind) => {
    expect(classifyPersonaVaultPath('/v/', path)).toEqual(kind);
  });
});
