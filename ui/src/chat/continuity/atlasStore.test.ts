import { describe, expect, it } from 'vitest';
import { atomicWriteNew, compareAndSwap, compareAndSwapDerivedFile, parseRecordMarkdown, recordMarkdown, swapDerivedFileFromKnown } from './atlasFiles';
import { ensureAtlasBaseIndex } from './atlasBaseIndex';
import {
  atlasConversation,
  changedManifest,
  ensureContextSessionIdentity,
  latestAtlasRetirementReason,
  readManifest,
  rebuildAtlasFromCurrentHistory,
  resolveAtlasHistoryConflict,
  retireAtlas,
  setAtlasAuthorization,
  setAtlasContinuityPolicy,
  swapManifest,
  type AtlasConversation,
} from './atlasStore';
import { AUTHORIZATION, conversationOf, memoryAtlasFiles, noteOf, notePath, VAULT, type MemoryAtlasFiles } from './testSupport';
import type { ContextMessage } from './canonical';
import { exactIdentifiers } from './atlasMessages';

const SESSION = 'ctxs_0123456789abcdef0123456789abcdef';
const NAME = '20250101_093000.md';

async function fresh(messages: ContextMessage[] = conversationOf(4), files: MemoryAtlasFiles = memoryAtlasFiles(), name = NAME) {
  const conv = await atlasConversation(files, VAULT, name);
  await ensureAtlasBaseIndex(conv, SESSION, messages);
  return { files, conv };
}

/** Marks the manifest as active over `through` messages, as an activation would. */
async function activate(conv: AtlasConversation, messages: ContextMessage[], through: number) {
  const stored = (await readManifest(conv))!;
  const { canonicalContextMessagesSha256 } = await import('./canonical');
  await swapManifest(
    conv,
    stored,
    changedManifest(stored.manifest, {
      status: 'active',
      indexed_through_ordinal: through,
      indexed_prefix_sha256: await canonicalContextMessagesSha256(messages.slice(0, through)),
      committed_receipt_ref: 'billing_rcpt:x',
    }),
  );
}

describe('the base index', () => {
  it('a first opening writes manifest, message manifest and claim; its clock starts one millisecond after creation', async () => {
    const { files, conv } = await fresh();
    const manifest = (await readManifest(conv))!.manifest;
    expect(manifest).toMatchObject({
      revision: 1,
      status: 'base_only',
      indexed_through_ordinal: 0,
      context_continuity_policy: 'ask',
      updated_at: '2025-01-01T09:30:00.001Z',
    });
    expect([...files.files.keys()].map((path) => path.slice(path.indexOf('context-atlas/') + 14).replace(/[0-9a-f]{64}/g, 'H')).sort()).toEqual([
      'H/manifest.md',
      'H/message-manifest.md',
      'session-claims/H/claim-H.md',
    ]);
  });

  it('opening the same unchanged conversation again writes no file', async () => {
    const messages = conversationOf(4);
    const { files, conv } = await fresh(messages);
    files.published.length = 0;
    await ensureAtlasBaseIndex(conv, SESSION, messages);
    expect(files.published).toEqual([]);
  });

  it('messages added after the indexed prefix keep an active status; an edit inside it freezes the atlas', async () => {
    const messages = conversationOf(10);
    const { conv } = await fresh(messages);
    await activate(conv, messages, 10);
    const longer = [...messages, ...conversationOf(2, 'later')];
    expect((await ensureAtlasBaseIndex(conv, SESSION, longer)).manifest.status).toBe('active');
    const edited = longer.map((message, index) => (index === 6 ? { ...message, content: 'changed' } : message));
    await expect(ensureAtlasBaseIndex(conv, SESSION, edited)).rejects.toThrow('Atlas source_changed: an existing Chat ordinal was edited or removed');
    expect((await readManifest(conv))!.manifest.status).toBe('source_changed');
    await expect(ensureAtlasBaseIndex(conv, SESSION, edited)).rejects.toThrow('Atlas source_changed: an indexed semantic ordinal was edited or removed');
  });

  it('messages that mention absolute home paths are indexed without those paths, turn after turn', async () => {
    const messages: ContextMessage[] = [
      { role: 'user', content: 'Summarise the log (see /home/ana/logs/run.txt) and "/Users/ana/x.md"' },
      { role: 'assistant', content: 'The file at C:\\Users\\ana\\a.md is not in the vault.' },
    ];
    const { files, conv } = await fresh(messages);
    const longer = [...messages, { role: 'user' as const, content: 'and (notes/a.md)?' }];
    const { messageManifest } = await ensureAtlasBaseIndex(conv, SESSION, longer);
    expect(messageManifest.messages.map((stub) => stub.exact_identifiers)).toEqual([
      ['Summarise', 'the', 'log', 'see', 'home', 'ana', 'logs', 'run.txt', 'and', 'Users', 'x.md'],
      ['The', 'file', 'at', 'C:', 'Users', 'ana', 'a.md', 'is', 'not', 'in', 'the', 'vault.'],
      ['notes/a.md', 'and', 'notes', 'a.md'],
    ]);
    for (const text of files.files.values()) expect(text).not.toMatch(/\/home\/|\/Users\/|\\Users\\/);
  });

  it('a stored index of messages naming host paths reads back with the identifiers the messages give', async () => {
    const messages: ContextMessage[] = [
      { role: 'user', content: 'see it (see /home/alice/x) and "/Volumes/Data/a.md"' },
      { role: 'assistant', content: 'Not (C:\\Users\\bob\\a/b.md) but (~/notes/a.md), (../shared/plan.md) and https://example.com/home/alice/x' },
      { role: 'user', content: 'the vault has (home/alice/x.md)' },
    ];
    const { files } = await fresh(messages);
    const stored = [...files.files.entries()].find(([path]) => path.endsWith('/message-manifest.md'))![1];
    const read = parseRecordMarkdown('message manifest', stored) as { messages: { exact_identifiers: string[] }[] };
    expect(read.messages.map((stub) => stub.exact_identifiers)).toEqual(messages.map((message) => exactIdentifiers(message.content)));
    expect(read.messages[2]!.exact_identifiers).toContain('home/alice/x.md');
  });

  it('a manifest of another session refuses the note', async () => {
    const { conv } = await fresh();
    await expect(ensureAtlasBaseIndex(conv, 'ctxs_ffffffffffffffffffffffffffffffff', conversationOf(4))).rejects.toThrow(
      'Atlas context_session_id conflicts with the Chat owner',
    );
  });

  it('a rebuild of a source-changed atlas starts again from base_only, its old revision retired', async () => {
    const messages = conversationOf(4);
    const { conv } = await fresh(messages);
    await activate(conv, messages, 4);
    const edited = [{ ...messages[0]!, content: 'edited' }, ...messages.slice(1)];
    await expect(ensureAtlasBaseIndex(conv, SESSION, edited)).rejects.toThrow('source_changed');
    const frozen = (await readManifest(conv))!.manifest;
    const rebuilt = await rebuildAtlasFromCurrentHistory(conv, SESSION, edited);
    expect(rebuilt).toMatchObject({
      status: 'base_only',
      indexed_through_ordinal: 0,
      segment_ids: [],
      committed_receipt_ref: null,
      revision: frozen.revision + 1,
    });
    expect(await latestAtlasRetirementReason(conv)).toBe('source_changed');
    expect((await ensureAtlasBaseIndex(conv, SESSION, edited)).manifest.status).toBe('base_only');
    await expect(rebuildAtlasFromCurrentHistory(conv, SESSION, edited)).rejects.toThrow('Only a source_changed Atlas can be explicitly rebuilt');
  });
});

describe('two notes that claim one session', () => {
  it('freezes both atlases; the one the user picks is rebuilt, the other stays in conflict', async () => {
    const files = memoryAtlasFiles();
    const original = conversationOf(4);
    const copied = [...original.slice(0, 3), { role: 'assistant' as const, content: 'another ending' }];
    const a = await fresh(original, files, '20250101_093000.md');
    const b = await atlasConversation(files, VAULT, '20250102_100000.md');
    await expect(ensureAtlasBaseIndex(b, SESSION, copied)).rejects.toThrow('Atlas history_conflict: choose one visible Chat history as the canonical owner');
    expect((await readManifest(a.conv))!.manifest.status).toBe('conflict');
    expect((await readManifest(b))!.manifest.status).toBe('conflict');
    await expect(ensureAtlasBaseIndex(a.conv, SESSION, original)).rejects.toThrow(
      'Atlas history_conflict: choose one visible Chat history as the canonical owner',
    );

    const resolved = await resolveAtlasHistoryConflict(b, SESSION, copied);
    expect(resolved.status).toBe('base_only');
    expect((await readManifest(a.conv))!.manifest.status).toBe('conflict');
    expect((await ensureAtlasBaseIndex(b, SESSION, copied)).manifest.status).toBe('base_only');
    await expect(ensureAtlasBaseIndex(a.conv, SESSION, original)).rejects.toThrow('Atlas history_conflict: this Chat history is not the canonical owner');
    await expect(setAtlasContinuityPolicy(a.conv, 'recent_only')).rejects.toThrow('Atlas conflict must be resolved before its continuity policy can change');
  });

  it('notes that still hold the same history share the session without conflict', async () => {
    const files = memoryAtlasFiles();
    const messages = conversationOf(2);
    await fresh(messages, files, '20250101_093000.md');
    const copy = await atlasConversation(files, VAULT, '20250102_100000.md');
    expect((await ensureAtlasBaseIndex(copy, SESSION, messages)).manifest.status).toBe('base_only');
  });
});

describe('policy, authorization and retirement', () => {
  it('keeps the authorization only with the "atlas" policy, and writes nothing for an unchanged one', async () => {
    const { files, conv } = await fresh();
    await setAtlasContinuityPolicy(conv, 'atlas');
    expect((await setAtlasAuthorization(conv, AUTHORIZATION)).authorization).toEqual(AUTHORIZATION);
    files.published.length = 0;
    await setAtlasContinuityPolicy(conv, 'atlas');
    expect(files.published).toEqual([]);
    expect(await setAtlasContinuityPolicy(conv, 'recent_only')).toMatchObject({ context_continuity_policy: 'recent_only', authorization: null });
  });

  it.each([
    ['an unknown policy', (conv: AtlasConversation) => setAtlasContinuityPolicy(conv, 'always'), 'Atlas continuity policy is invalid'],
    [
      'a scope without its price revision',
      (conv: AtlasConversation) => setAtlasAuthorization(conv, { ...AUTHORIZATION, unit_price_revision: '' }),
      'Atlas authorization scope is invalid',
    ],
    [
      'a negative limit',
      (conv: AtlasConversation) => setAtlasAuthorization(conv, { ...AUTHORIZATION, rolling_30d_cp_limit: -1 }),
      'Atlas authorization scope is invalid',
    ],
  ])('refuses %s', async (_label, act, message) => {
    const { conv } = await fresh();
    await expect(act(conv)).rejects.toThrow(message);
  });

  it('a policy needs a base index', async () => {
    const conv = await atlasConversation(memoryAtlasFiles(), VAULT, NAME);
    await expect(setAtlasContinuityPolicy(conv, 'ask')).rejects.toThrow('Atlas base index does not exist');
  });

  it('a deleted conversation retires its atlas once per revision', async () => {
    const { conv } = await fresh();
    await retireAtlas(conv, 'conversation_deleted');
    expect((await readManifest(conv))!.manifest.status).toBe('retired');
    expect(await latestAtlasRetirementReason(conv)).toBe('conversation_deleted');
    await retireAtlas(await atlasConversation(memoryAtlasFiles(), VAULT, NAME), 'conversation_deleted');
  });
});

describe('write disciplines', () => {
  it('an append-only record takes the same text again and refuses other text', async () => {
    const files = memoryAtlasFiles();
    await atomicWriteNew(files, '/v/segments/s.md', 'one');
    await atomicWriteNew(files, '/v/segments/s.md', 'one');
    await expect(atomicWriteNew(files, '/v/segments/s.md', 'two')).rejects.toThrow('append-only Atlas record changed: /v/segments/s.md');
    expect(files.files.get('/v/segments/s.md')).toBe('one');
  });

  it('a record that appears between the temporary write and its rename is a race, and no temporary file stays', async () => {
    const files = memoryAtlasFiles();
    files.writeFile = async (path, text) => {
      files.files.set(path, text);
      if (path.includes('.tmp-')) files.files.set('/v/r.md', 'theirs');
    };
    await expect(atomicWriteNew(files, '/v/r.md', 'mine')).rejects.toThrow('append-only Atlas record raced: /v/r.md');
    expect([...files.files.keys()]).toEqual(['/v/r.md']);
  });

  it('a diverged manifest is not overwritten: the divergence is recorded and the manifest put in conflict', async () => {
    const { files, conv } = await fresh();
    const stored = (await readManifest(conv))!;
    const theirs = changedManifest(stored.manifest, { context_continuity_policy: 'recent_only' });
    await swapManifest(conv, stored, theirs);
    await expect(swapManifest(conv, stored, changedManifest(stored.manifest, { context_continuity_policy: 'atlas' }))).rejects.toThrow(
      'Atlas manifest compare-and-swap conflict isolated',
    );
    const after = (await readManifest(conv))!.manifest;
    expect(after).toMatchObject({ status: 'conflict', context_continuity_policy: 'recent_only', revision: theirs.revision + 1 });
    const records = [...files.files.keys()].filter((path) => /\/conflicts\/manifest-[0-9a-f]{64}\.json$/.test(path));
    expect(records).toHaveLength(1);
    expect(JSON.parse(files.files.get(records[0]!)!)).toMatchObject({ kind: 'manifest_divergence', detected_at: nextMs(theirs.updated_at) });
  });

  it('a manifest replaced while the new text is being written is a race: isolated, never overwritten', async () => {
    const { files, conv } = await fresh();
    const stored = (await readManifest(conv))!;
    const write = files.writeFile;
    files.writeFile = async (path, text) => {
      await write(path, text);
      if (path.includes('manifest.md.tmp-')) files.files.set(`${conv.root}/manifest.md`, stored.text.replace('base_only', 'activation_ready'));
    };
    await expect(
      compareAndSwap(files, `${conv.root}/manifest.md`, stored.text, 'next', { rewriteAsConflict: async () => null, updatedAtOf: () => null }),
    ).rejects.toThrow('Atlas manifest compare-and-swap race isolated');
    expect(files.files.get(`${conv.root}/manifest.md`)).toContain('activation_ready');
  });

  it('a derived file changed by another page meanwhile is left as that page wrote it', async () => {
    const files = memoryAtlasFiles({ '/v/d.md': 'old' });
    files.beforeRename = () => void files.files.set('/v/d.md', 'theirs');
    files.writeFile = async (path, text) => {
      files.files.set(path, text);
      if (path.includes('.tmp-')) files.files.set('/v/d.md', 'theirs');
    };
    await expect(compareAndSwapDerivedFile(files, '/v/d.md', 'old', 'mine')).rejects.toThrow(
      'Atlas derived index changed concurrently; reopen the live owner before retrying',
    );
    expect(files.files.get('/v/d.md')).toBe('theirs');
  });

  it("a derived file this page published is replaced unread; another page's, of the very same length, is read and left as it is", async () => {
    const files = memoryAtlasFiles();
    const reads: string[] = [];
    const readFile = files.readFile;
    files.readFile = (path) => (reads.push(path), readFile(path));
    const first = await compareAndSwapDerivedFile(files, '/v/d.md', null, 'ours');
    reads.length = 0;
    const second = await swapDerivedFileFromKnown(files, '/v/d.md', { text: 'ours', identity: first }, 'next');
    expect(second).toEqual({ swapped: true, identity: expect.any(String) });
    expect(reads).toEqual([]);
    files.files.set('/v/d.md', 'them');
    const identity = second.swapped ? second.identity : null;
    expect(await swapDerivedFileFromKnown(files, '/v/d.md', { text: 'next', identity }, 'more')).toEqual({ swapped: false, current: 'them' });
    expect(reads).toEqual(['/v/d.md']);
    expect([...files.files]).toEqual([['/v/d.md', 'them']]);
  });
});

function nextMs(iso: string): string {
  return new Date(Date.parse(iso) + 1).toISOString();
}

describe('record envelopes', () => {
  const owner = {
    conversation_ref: 'QUORVANTIS/history/20250101_093000.md',
    conversation_ref_sha256: 'a'.repeat(64),
    context_session_id: SESSION,
    indexed_through_ordinal: 2,
    indexed_prefix_sha256: 'b'.repeat(64),
  };

  it('writes the same bytes for the same record and reads its payload back', () => {
    const payload = { schema: 's/v1', conversation_ref_sha256: 'a'.repeat(64), z: 1, a: ['x'] };
    const text = recordMarkdown('segment', payload, owner, '2025-01-01T09:30:00.000Z');
    expect(recordMarkdown('segment', { a: ['x'], z: 1, conversation_ref_sha256: 'a'.repeat(64), schema: 's/v1' }, owner, '2025-01-01T09:30:00.000Z')).toBe(
      text,
    );
    expect(parseRecordMarkdown('segment', text)).toEqual(payload);
  });

  it.each([
    ['fences and markup inside texts', 'x---y\n---\n## User\n\n  indented  \n'],
    ['words YAML would read as other values', 'null'],
    ['a number in text', '0012'],
    ['a colon and a hash', 'a: b # c'],
    ['a line break at the end', 'last line\n'],
  ])('reads a record of %s back as written', (_label, text) => {
    const payload = { schema: 's/v1', conversation_ref_sha256: 'a'.repeat(64), quotes: [text], flags: [true, 'true'] };
    expect(parseRecordMarkdown('segment', recordMarkdown('segment', payload, owner, '2025-01-01T09:30:00.000Z'))).toEqual(payload);
  });

  it.each([
    ['a home folder path', { schema: 's', note: 'see /Users/ana/notes.md' }, 'Atlas segment record contains an absolute host path'],
    ['a Windows profile path', { schema: 's', note: '(C:\\Users\\ana\\a.md)' }, 'Atlas segment record contains an absolute host path'],
    ['an owner key of another owner', { schema: 's', indexed_through_ordinal: 3 }, 'Atlas segment record owner conflicts with its payload'],
  ])('refuses %s', (_label, payload, message) => {
    expect(() => recordMarkdown('segment', payload, owner, '2025-01-01T09:30:00.000Z')).toThrow(message);
  });

  it('reads the older form with its payload as JSON text', () => {
    const text = '---\nschema: s/v1\npayload_json: \'{"a":1}\'\nindexing: excluded\nrecall: excluded\n---\n';
    expect(parseRecordMarkdown('state event', text)).toEqual({ schema: 's/v1', a: 1 });
  });

  it.each([
    ['a body', (text: string) => `${text}body`],
    ['a NUL character', (text: string) => text.replace('excluded', 'excl\0uded')],
    ['an indexed record', (text: string) => text.replace('indexing: excluded', 'indexing: included')],
  ])('takes a record with %s for none', (_label, spoil) => {
    const text = recordMarkdown('segment', { schema: 's', conversation_ref_sha256: 'a'.repeat(64) }, owner, '2025-01-01T09:30:00.000Z');
    expect(parseRecordMarkdown('segment', spoil(text))).toBeNull();
  });
});

describe("the note's session identity", () => {
  it.each([
    ['a JSON string', `"${SESSION}"`, SESSION],
    ['a single-quoted value', `'${SESSION}'`, SESSION],
    ['a bare value', SESSION, SESSION],
  ])('reads %s', async (_label, raw, id) => {
    const files = memoryAtlasFiles({ [notePath(NAME)]: `---\ncontext_session_id: ${raw}\n---\n\n## User\nq\n` });
    expect(await ensureContextSessionIdentity(files, VAULT, NAME)).toBe(id);
  });

  it('writes a missing id into the front matter and keeps the body', async () => {
    const files = memoryAtlasFiles({ [notePath(NAME)]: '---\ncreated: x\n---\n\n## User\nq\n' });
    const id = await ensureContextSessionIdentity(files, VAULT, NAME, SESSION);
    expect(id).toBe(SESSION);
    expect(files.files.get(notePath(NAME))).toBe(`---\ncreated: x\ncontext_session_id: "${SESSION}"\n---\n\n## User\nq\n`);
  });

  it.each([
    ['an invalid id', `---\ncontext_session_id: "ctxs_nope"\n---\n`, undefined, 'Existing Chat context_session_id is invalid'],
    [
      'another preferred id',
      noteOf([], SESSION),
      'ctxs_ffffffffffffffffffffffffffffffff',
      'Preferred context_session_id conflicts with the existing Chat owner',
    ],
    ['an invalid preferred id', '---\ncreated: x\n---\n', 'ctxs_x', 'Preferred context_session_id is invalid'],
    ['no front matter', '## User\nq\n', undefined, 'Chat history frontmatter is missing'],
  ])('refuses %s', async (_label, note, preferred, message) => {
    const files = memoryAtlasFiles({ [notePath(NAME)]: note });
    await expect(ensureContextSessionIdentity(files, VAULT, NAME, preferred)).rejects.toThrow(message);
  });
});
