import { describe, expect, it } from 'vitest';
import { canonicalContextMessagesSha256, canonicalJson, canonicalValue, sha256Text } from './canonical';
import {
  conversationCreatedAt,
  conversationRefFor,
  exactIdentifiers,
  nextLogicalTimestamp,
  normalizedTerms,
  parseContextMessagesFromHistoryMarkdown,
} from './atlasMessages';
import { atlasConversation, buildMessageManifest } from './atlasStore';
import { continuityMessages } from './continuitySession';
import { golden, memoryAtlasFiles, VAULT } from './testSupport';

describe('the golden conversation', () => {
  it('its note gives the golden messages, without reasoning, step marker and routing comment', () => {
    expect(parseContextMessagesFromHistoryMarkdown(golden.note_text)).toEqual(golden.messages);
  });

  it('its base index has the golden stubs, hashes and prefix', async () => {
    const conv = await atlasConversation(memoryAtlasFiles(), VAULT, golden.chat_filename);
    expect(conv.conversationRefSha256).toBe(golden.conversation_ref_sha256);
    expect(await buildMessageManifest(conv, golden.context_session_id, golden.messages)).toEqual(golden.message_manifest);
    expect(await canonicalContextMessagesSha256([])).toBe(golden.empty_messages_sha256);
  });
});

describe('conversation identity', () => {
  it.each([
    ['20250101_093000.md', '2025-01-01T09:30:00.000Z'],
    ['20250101_093000_001.md', '2025-01-01T09:30:00.000Z'],
    ['chat 20261231_235959 copy.md', '2026-12-31T23:59:59.000Z'],
  ])('%s was created at %s (read as UTC)', (name, created) => {
    expect(conversationCreatedAt(conversationRefFor(name))).toBe(created);
  });

  it.each(['notes.md', '20251301_093000.md', '2025010_093000.md'])('%s carries no creation identity', (name) => {
    expect(() => conversationCreatedAt(conversationRefFor(name))).toThrow('Atlas conversation_ref does not carry its canonical creation identity');
  });

  it.each(['a/b.md', 'a\\b.md', 'a\0.md', 'note.txt', '.md', ''])('%j is no conversation file name', (name) => {
    expect(() => conversationRefFor(name)).toThrow('context conversation filename is invalid');
  });

  it('the logical clock ticks one millisecond from the creation time', () => {
    expect(nextLogicalTimestamp('2025-01-01T09:30:00.000Z')).toBe('2025-01-01T09:30:00.001Z');
    expect(nextLogicalTimestamp('2025-01-01T09:30:00.999Z')).toBe('2025-01-01T09:30:01.000Z');
  });
});

describe('reading messages from a note', () => {
  it.each([
    [
      'a marker quoted inside an answer stays text',
      '## Assistant\nSee `<!-- quorvantis:decision:v1 e30= -->` here.',
      'See `<!-- quorvantis:decision:v1 e30= -->` here.',
    ],
    ['a decision marker line goes whole', '## Assistant\nPick one.\n<!-- quorvantis:decision:v1 e30= -->', 'Pick one.'],
    ['an older narrative marker goes too', '## Assistant\nRead it.\n\n<!-- quorvantis:narrative:v1 W10= -->', 'Read it.'],
    ['a reasoning block in comment form goes', '## Assistant\n<!-- thinking:start -->\nhidden\n<!-- thinking:end -->\nShown.', 'Shown.'],
    ['an unterminated reasoning block is text', '## Assistant\n:::thinking\nstill here', ':::thinking\nstill here'],
    ['a user section keeps its comments', '## User\nq <!-- routed: x -->', 'q <!-- routed: x -->'],
    ['line breaks and zero-width spaces are normalised', '\ufeff## User\r\nab\u200bc\r\n', 'abc'],
  ])('%s', (_label, note, content) => {
    expect(parseContextMessagesFromHistoryMarkdown(note).map((message) => message.content)).toEqual([content]);
  });

  it('drops empty sections and counts what is left', () => {
    expect(parseContextMessagesFromHistoryMarkdown('## User\n\n## Assistant\n<!-- routed: x -->\n## User\nq')).toEqual([{ role: 'user', content: 'q' }]);
  });

  it.each([
    ['an unrecovered last answer', '## User\nq\n\n## Assistant\nRecovering this response…\n', 1],
    ['an unrecovered answer in Korean', '## User\nq\n\n## Assistant\n이 답변을 복구하고 있어요…\n', 1],
    ['an answer that only mentions recovery', '## User\nq\n\n## Assistant\nRecovering this response… done\n', 2],
  ])('continuity leaves out %s', (_label, body, count) => {
    expect(continuityMessages(`---\ncreated: x\n---\n\n${body}`)).toHaveLength(count);
  });

  it('a project conversation of scope "only" continues after its epoch; scope "all" keeps everything', () => {
    const body = '## User\nold\n\n## Assistant\nold answer\n\n## User\nnew\n';
    expect(continuityMessages(`---\nuser:projects:\n  - p\nproject_history_epoch: 2\n---\n\n${body}`)).toEqual([{ role: 'user', content: 'new' }]);
    expect(continuityMessages(`---\nuser:projects:\n  - p\nproject_scope: all\nproject_history_epoch: 2\n---\n\n${body}`)).toHaveLength(3);
  });
});

describe('what a message is indexed by', () => {
  it.each([
    [
      'URLs, bracketed then quoted paths, then names and numbers of the whole text',
      'see "a/b.md" (c/d) at https://x.io/p?q=1',
      ['https://x.io/p?q=1', 'c/d', 'a/b.md', 'see', 'b.md', 'at', 'https:', 'x.io', '1'],
    ],
    ['a path after an opening bracket', 'moved (notes/a.md)', ['notes/a.md', 'moved', 'notes', 'a.md']],
    ['a path needs its last segment', 'into archive/ and out', ['into', 'archive', 'and', 'out']],
    ['a UUID of another version digit is no UUID', 'id 550e8400-e29b-61d4-a716-446655440000', ['id', '446655440000']],
    ['hex of 32 digits is a hash, of 31 it is not', `${'a'.repeat(32)} ${'b'.repeat(31)}`, ['a'.repeat(32), 'b'.repeat(31)]],
    ['hex of 65 digits is no hash', `1${'f'.repeat(64)}`, []],
    ['numbers with units, not inside words', 'took 250ms, 3.5s, +4%, 2GB, 12token v2', ['took', 'v2', '250ms', '3.5s', '+4%', '2GB', '12token']],
    ['identifiers keep dots and colons', 'run a.b:c-d then _x', ['run', 'a.b:c-d', 'then', '_x']],
    ['an identifier of 129 characters is no identifier', `z${'y'.repeat(128)}`, []],
    // The cut counts code points: 200 emoji are 400 UTF-16 units and stay whole.
    ['a quoted path is cut at 256 code points', `"b/${'x'.repeat(300)}"`, [`b/${'x'.repeat(254)}`]],
    ['a quoted path of 202 code points in 402 units stays whole', `"a/${'\u{1F600}'.repeat(200)}"`, [`a/${'\u{1F600}'.repeat(200)}`]],
  ])('%s', (_label, text, identifiers) => {
    expect(exactIdentifiers(text)).toEqual(identifiers);
  });

  // Atlas records refuse a text holding an absolute home-folder or volume path, so such a candidate
  // is left out while relative, home-relative and vault references stay.
  it.each([
    ['a home path in prose, in brackets', 'see it (see /home/alice/x)', ['see', 'it', 'home', 'alice']],
    ['a quoted volume path', 'open "/Volumes/Data/a.md" now', ['open', 'Volumes', 'Data', 'a.md', 'now']],
    ['a Windows profile path beside a slash', '(C:\\Users\\bob\\a/b.md)', ['C:', 'Users', 'bob', 'b.md']],
    ['a path from the home folder', 'read (~/notes/a.md)', ['~/notes/a.md', 'read', 'notes', 'a.md']],
    ['a path up one folder', 'read (../shared/plan.md)', ['../shared/plan.md', 'read', 'shared', 'plan.md']],
    [
      'a URL whose path names a home folder',
      'at https://example.com/home/alice/x',
      ['https://example.com/home/alice/x', 'at', 'https:', 'example.com', 'home', 'alice'],
    ],
    [
      'a vault folder literally named like a home folder',
      'moved (home/alice/x.md) and Users/ana/b.md',
      ['home/alice/x.md', 'Users/ana/b.md', 'moved', 'home', 'alice', 'x.md', 'and', 'Users', 'ana', 'b.md'],
    ],
  ])('host paths: %s', (_label, text, identifiers) => {
    expect(exactIdentifiers(text)).toEqual(identifiers);
  });

  it('keeps the first 64 distinct identifiers', () => {
    const text = Array.from({ length: 70 }, (_unused, index) => `w${index}`).join(' ');
    const found = exactIdentifiers(`${text} w0`);
    expect(found).toHaveLength(64);
    expect(found.at(-1)).toBe('w63');
  });

  it.each([
    // A dotted capital I lowers to "i" and a combining dot, which is no letter: the run breaks there.
    ['compatibility forms fold and letters lower', 'Ｆｉｌｅ İstanbul', ['file', 'stanbul']],
    ['a run longer than 64 yields pieces of 64 and its rest', 'x'.repeat(150), ['x'.repeat(64), 'x'.repeat(22)]],
    ['single characters are no terms', 'a b cd', ['cd']],
  ])('terms: %s', (_label, text, terms) => {
    expect(normalizedTerms(text)).toEqual(terms);
  });

  it('keeps the first 128 distinct terms', () => {
    expect(normalizedTerms(Array.from({ length: 140 }, (_unused, index) => `t${index}`).join(' '))).toHaveLength(128);
  });
});

describe('canonical JSON', () => {
  it('sorts keys by UTF-16 code unit, recursively, and keeps array order', async () => {
    expect(canonicalJson({ b: 1, a: [{ z: true, y: null }], B: 'x', é: 2 })).toBe('{"B":"x","a":[{"y":null,"z":true}],"b":1,"é":2}');
    expect(await sha256Text('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
  });

  it.each([
    ['NaN', Number.NaN],
    ['undefined', undefined],
    ['a date', new Date(0)],
  ])('refuses %s', (_label, value) => {
    expect(() => canonicalValue({ value })).toThrow();
  });
});
