import { describe, expect, it, vi } from 'vitest';
import { parse, stringify } from 'yaml';
import { ensureAtlasBaseIndex } from './atlasBaseIndex';
import { parseRecordMarkdown, recordMarkdown } from './atlasFiles';
import { atlasConversation, changedManifest, messageManifestPath, readManifest, recordOwner, swapManifest, type AtlasConversation } from './atlasStore';
import { canonicalContextMessagesSha256, type ContextMessage } from './canonical';
import { conversationOf, memoryAtlasFiles, VAULT, type MemoryAtlasFiles } from './testSupport';

// The base index of a conversation is rebuilt after every save of its note, and the page keeps
// what it built last so that an append costs the appended part. Whatever it keeps, the files must
// be the bytes a build from nothing writes: another page, device or start of the app reads and
// compares them whole.

const SESSION = 'ctxs_0123456789abcdef0123456789abcdef';
const NAME = '20250101_093000.md';

const user = (content: string): ContextMessage => ({ role: 'user', content });
const assistant = (content: string): ContextMessage => ({ role: 'assistant', content });

// Texts whose terms and identifiers YAML must quote, escape or keep plain: keywords, numbers,
// indicators, quotes, colons, comments, wide and half-width forms, a line separator.
const awkward = [
  'true null ~ yes no 007 1e5 0x1F .5 +3 -4 12:30 and "a/b: c" (x/y #z) \'q\' ?q *star &amp !bang %pct @at `tick` [br] {c}',
  'Key: value - dash, ｶﾀｶﾅ は１２３です, 中文 and 한국어; see docs/area-1/plan-2.md and https://example.org/a?b=c#d',
  'sha256:' + 'ab'.repeat(32) + ' 123e4567-e89b-12d3-a456-426614174000 ("quoted/with \u2028 separator") 42% 300ms 8GB',
].join('\n');
// More terms and identifiers than a stub keeps.
const crowded = Array.from({ length: 200 }, (_unused, index) => `word${index} id_${index}.x`).join(' ');

type Step = { label: string; messages: ContextMessage[]; activeThrough?: number };

const opening = conversationOf(2);
const steps: Step[] = [
  { label: 'an empty history', messages: [] },
  { label: 'its first message', messages: [user('hello')] },
  { label: 'an answer YAML must quote', messages: [user('hello'), assistant(awkward)] },
  { label: 'a history from another note', messages: opening },
  { label: 'two appends after an indexed prefix of 2', messages: [...opening, user('more'), assistant(awkward)], activeThrough: 2 },
  { label: 'the last answer, past the prefix, replaced', messages: [...opening, user('more'), assistant('recovered answer')] },
  {
    label: 'a message with empty lists and one beyond the caps',
    messages: [...opening, user('more'), assistant('recovered answer'), user('a'), assistant(crowded)],
  },
];

const sourceChanged = 'Atlas source_changed: an existing Chat ordinal was edited or removed';

/** A record's front matter written again by another YAML writer: the same values in other bytes. */
function reformatted(text: string): string {
  const lines = text.split('\n');
  const front: unknown = parse(lines.slice(1, lines.indexOf('---', 1)).join('\n'));
  return `---\n${stringify(front, { indent: 4, indentSeq: false })}---\n`;
}

/** The older record form: the payload as JSON text beside its schema. */
function olderForm(text: string): string {
  const { schema, ...rest } = parseRecordMarkdown('message manifest', text)!;
  return `---\n${stringify({ schema, payload_json: JSON.stringify(rest), indexing: 'excluded', recall: 'excluded' }, { lineWidth: 0 })}---\n`;
}

/** The atlas files of a vault, by path relative to the vault. */
function atlasFiles(files: MemoryAtlasFiles): Record<string, string> {
  return Object.fromEntries([...files.files].filter(([path]) => path.includes('/context-atlas/')).sort(([a], [b]) => (a < b ? -1 : 1)));
}

/** `ensureAtlasBaseIndex` of a page that has seen nothing: the modules loaded anew. */
async function wholeBuild(files: MemoryAtlasFiles, messages: ContextMessage[]): Promise<string | null> {
  vi.resetModules();
  const base = await import('./atlasBaseIndex');
  const store = await import('./atlasStore');
  return base.ensureAtlasBaseIndex(await store.atlasConversation(files, VAULT, NAME), SESSION, messages).then(
    () => null,
    (error: Error) => error.message,
  );
}

async function activate(conv: AtlasConversation, messages: ContextMessage[], through: number) {
  const stored = (await readManifest(conv))!;
  const change = {
    status: 'active' as const,
    indexed_through_ordinal: through,
    indexed_prefix_sha256: await canonicalContextMessagesSha256(messages.slice(0, through)),
    committed_receipt_ref: 'billing_rcpt:x',
  };
  await swapManifest(conv, stored, changedManifest(stored.manifest, change));
}

/** The message manifest as the record writer puts any record, its whole YAML at once. */
function wholeRecordText(conv: AtlasConversation, text: string): string {
  const payload = parseRecordMarkdown('message manifest', text)!;
  const owner = recordOwner(conv, SESSION, payload.indexed_through_ordinal as number, payload.indexed_prefix_sha256 as string);
  return recordMarkdown('message manifest', payload, owner, conv.createdAt);
}

describe('the base index after appends', () => {
  it('writes at every step the bytes a build from nothing writes', async () => {
    const files = memoryAtlasFiles();
    const conv = await atlasConversation(files, VAULT, NAME);
    let previous: ContextMessage[] = [];
    for (const step of steps) {
      if (step.activeThrough !== undefined) await activate(conv, previous, step.activeThrough);
      const before = memoryAtlasFiles(Object.fromEntries(files.files));
      await ensureAtlasBaseIndex(conv, SESSION, step.messages);
      expect(await wholeBuild(before, step.messages), step.label).toBeNull();
      expect(atlasFiles(files), step.label).toEqual(atlasFiles(before));
      const text = files.files.get(messageManifestPath(conv))!;
      expect(text, step.label).toBe(wholeRecordText(conv, text));
      previous = step.messages;
    }
    expect((await readManifest(conv))!.manifest).toMatchObject({ status: 'active', indexed_through_ordinal: 2 });
  });

  // Without file identities the file is read once, just before the rename; with them, never
  // while it is still the file this page published.
  it.each([
    ['with file identities', true, 4, ['claim-H.md', 'message-manifest.md'], 0],
    ['without file identities', false, 4, ['claim-H.md', 'message-manifest.md'], 1],
    ['with file identities, nothing appended', true, 3, [], 0],
    ['without file identities, nothing appended', false, 3, [], 1],
  ])('the page that built the index, %s', async (_label, identities, count, published, manifestReads) => {
    const files = memoryAtlasFiles({}, { identities });
    const conv = await atlasConversation(files, VAULT, NAME);
    await ensureAtlasBaseIndex(conv, SESSION, conversationOf(3));
    files.published.length = 0;
    const reads: string[] = [];
    const readFile = files.readFile;
    files.readFile = (path) => (reads.push(path), readFile(path));
    await ensureAtlasBaseIndex(conv, SESSION, conversationOf(count));
    expect(files.published.map((path) => path.slice(path.lastIndexOf('/') + 1).replace(/[0-9a-f]{64}/, 'H'))).toEqual(published);
    expect(reads.filter((path) => path === messageManifestPath(conv))).toHaveLength(manifestReads);
  });
});

// The stored file as another writer may have left it: valid records in other bytes, or not.
const variants: Array<[string, (text: string) => string, string | null]> = [
  ['the same bytes', (text) => text, null],
  ['its stubs in another YAML layout', reformatted, null],
  ['the older form with its payload as JSON text', olderForm, null],
  ['an indexed message with another content hash', (text) => text.replace(/content_sha256: [0-9a-f]{64}/, `content_sha256: ${'0'.repeat(64)}`), sourceChanged],
  ['an indexed stub missing', (text) => text.replace(/\n {4}- [\s\S]*?(?=\n {4}- )/, ''), sourceChanged],
  ['no record at all', () => 'not a record', sourceChanged],
];

describe.each([
  ['a page that has not built it', wholeBuild],
  [
    'the page that built it',
    async (files: MemoryAtlasFiles, messages: ContextMessage[]) =>
      ensureAtlasBaseIndex(await atlasConversation(files, VAULT, NAME), SESSION, messages).then(
        () => null,
        (error: Error) => error.message,
      ),
  ],
])('a stored message manifest read by %s', (_page, build) => {
  const history = [...opening, user('more'), assistant(awkward)];

  // Another writer's file, even of the very length of the one this page published, is read.
  describe.each([
    ['one message more', [...history, user('one more')]],
    ['no message more', history],
  ])('with %s', (_more, next) => {
    it.each(variants)('%s', async (_label, variant, error) => {
      const files = memoryAtlasFiles();
      const conv = await atlasConversation(files, VAULT, NAME);
      await ensureAtlasBaseIndex(conv, SESSION, history);
      await activate(conv, history, 3);
      const path = messageManifestPath(conv);
      files.files.set(path, variant(files.files.get(path)!));
      const reference = memoryAtlasFiles(Object.fromEntries(files.files));
      expect(await build(files, next)).toBe(error);
      if (error === null) {
        expect(await wholeBuild(reference, next)).toBeNull();
        expect(atlasFiles(files)).toEqual(atlasFiles(reference));
      } else {
        expect((await readManifest(conv))!.manifest.status).toBe('source_changed');
      }
    });
  });
});
