import { describe, expect, it } from 'vitest';
import { formatProjectContext, getVaultContextBlock, type ManifestEntry } from './contextBlocks';

function file(relativePath: string): ManifestEntry {
  const name = relativePath.split('/').pop() ?? relativePath;
  return { isDir: false, relativePath, name, ext: name.includes('.') ? (name.split('.').pop() ?? '') : '' };
}
function folder(relativePath: string): ManifestEntry {
  return { isDir: true, relativePath, name: relativePath.split('/').pop() ?? relativePath, ext: '' };
}

describe('vault context block', () => {
  it('is empty without a manifest', () => {
    expect(getVaultContextBlock([])).toBe('');
    expect(getVaultContextBlock(null)).toBe('');
  });

  it('counts, samples newest-last notes in reverse and caps the deck list', () => {
    const decks = Array.from({ length: 12 }, (_, i) => file(`QUORVANTIS_Prism/d${i}.md`));
    const manifest: ManifestEntry[] = [
      folder('Work'),
      folder('Areas'),
      folder('Work/Old'),
      file('Work/a.md'),
      file('b.md'),
      ...decks,
      file('QUORVANTIS_Prism/d0/assets/x.md'),
      file('QUORVANTIS/crystals/c1.md'),
      file('QUORVANTIS_Audio/talk.mp3'),
      file('QUORVANTIS_Audio/notes.txt'),
      file('QUORVANTIS/history/h.md'),
    ];
    expect(getVaultContextBlock(manifest).split('\n')).toEqual([
      '<vault_context>',
      'Vault: 19 files, 3 folders, 17 Markdown notes.',
      'Top-level folders: Areas, Work',
      'User notes (sample): b.md, Work/a.md',
      'Vovov decks (12): d0.md, d1.md, d2.md, d3.md, d4.md, d5.md, d6.md, d7.md...',
      'Memory crystals: 1',
      'Vedev udozis: 1',
      '</vault_context>',
    ]);
  });

  it.each([
    [0, 0, 7],
    [2, 1, 9],
  ])('project block with %i missing and %i withheld members', (missing, withheld, lineCount) => {
    const block = formatProjectContext({
      projectId: 'proj-1',
      title: '  ',
      namedDocuments: 3,
      attachments: 1,
      derivedDocuments: 2,
      missingMembers: missing,
      withheldPrivateMembers: withheld,
    });
    const lines = block.split('\n');
    expect(lines).toHaveLength(lineCount);
    expect(lines[1]).toBe('Active project: proj-1 (proj-1).');
  });
});
