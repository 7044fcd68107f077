import { describe, expect, it } from 'vitest';
import { isAiSystemGenerated, isClippedContent, isPrismChatJson, originInVault, prepSourceContent, serializePrismChat } from './contentRules';

describe('isAiSystemGenerated', () => {
  it.each([
    ['/v/QUORVANTIS/crystals/Crystal_a.md', true],
    ['/v/QUORVANTIS/system-prompts/The Architect.md', true],
    ['C:\\v\\QUORVANTIS_Audio\\brief.mp3', true],
    ['/v/QUORVANTIS_Prism/deck.md', true],
    ['/v/Zevur Ovid/capture.md', true],
    ['/v/QUORVANTIS/welcome.md', false],
    ['/v/Notes/QUORVANTIS_Audio.md', false],
    ['QUORVANTIS/crystals/a.md', false],
  ])('%s → %s', (path, expected) => {
    expect(isAiSystemGenerated(path)).toBe(expected);
  });
});

describe('originInVault', () => {
  it.each([
    ['an origin inside the vault folder', '/Users/a/Work/Notes/a.md', '/Users/a/Work', true],
    ['a vault path with a trailing slash and backslashes', 'C:\\Users\\a\\Work\\a.md', 'C:\\Users\\a\\Work\\', true],
    ['another folder of the same prefix', '/Users/a/Workshop/a.md', '/Users/a/Work', false],
    ['an unknown origin', '', '/Users/a/Work', true],
    ['an unknown vault', '/x/a.md', '', true],
  ])('%s', (_name, origin, vault, expected) => {
    expect(originInVault(origin, vault)).toBe(expected);
  });
});

describe('isClippedContent', () => {
  it.each([
    ['a web source', '---\ntitle: A\nsource: https://example.org/a\n---\nbody', true],
    ['a quoted source, any case of scheme', "---\nsource: 'HTTP://example.org'\n---\n", true],
    ['a double-quoted source', '---\r\nsource: "https://x.y"\r\n---\r\n', true],
    ['a local source', '---\nsource: file:///a.pdf\n---\n', false],
    ['a source in the body, not the front matter', '# A\nsource: https://x.y\n', false],
    ['front matter not at the start', '\n---\nsource: https://x.y\n---\n', false],
    ['an indented source of a nested record', '---\nmeta:\n  source: https://x.y\n---\n', false],
    ['no front matter', 'plain text', false],
  ])('%s', (_name, text, expected) => {
    expect(isClippedContent(text)).toBe(expected);
  });
});

describe('presentation chats', () => {
  const chat = JSON.stringify({
    directorMessages: [
      { role: 'user', content: '  Make it shorter.  ' },
      { role: 'director', content: 'Done: three slides.' },
      { role: 'user', content: '   ' },
      { role: 'user', content: 42 },
      null,
      { role: 'system', content: 'Saved.' },
    ],
  });

  it('serialises the conversation as one block per spoken message', () => {
    expect(serializePrismChat(chat)).toBe('## User\nMake it shorter.\n\n## Assistant\nDone: three slides.\n\n## Assistant\nSaved.');
  });

  it.each([
    ['invalid JSON', '{'],
    ['no message list', '{"directorMessages": {}}'],
    ['JSON null', 'null'],
  ])('answers the empty text for %s', (_name, text) => {
    expect(serializePrismChat(text)).toBe('');
  });

  it.each([
    ['/v/QUORVANTIS_Prism/chat/deck-1.json', true],
    ['C:\\v\\QUORVANTIS_Prism\\chat\\deck-1.json', true],
    ['/v/QUORVANTIS_Prism/chat/deck-1.md', false],
    ['/v/QUORVANTIS_Prism/deck-1.json', false],
  ])('isPrismChatJson(%s) → %s', (path, expected) => {
    expect(isPrismChatJson(path)).toBe(expected);
  });

  it('prepSourceContent reads a presentation chat as its conversation and other files as they are', () => {
    expect(prepSourceContent('/v/QUORVANTIS_Prism/chat/d.json', chat)).toBe(serializePrismChat(chat));
    expect(prepSourceContent('/v/Notes/d.json', chat)).toBe(chat);
  });
});
