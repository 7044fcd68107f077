import { describe, expect, it } from 'vitest';
import {
  deleteHistoryNote,
  duplicateHistoryNote,
  historyNotePath,
  listHistoryNotes,
  loadHistoryNote,
  renameHistoryNote,
  saveHistoryNote,
  writeProjectBinding,
  type HistoryFiles,
} from './historyFiles';
import { splitNote } from './historyNote';
import type { ChatMessage } from './messageTypes';

const VAULT = '/v';
const SESSION = 'ctxs_00112233445566778899aabbccddeeff';

function memoryFiles(): HistoryFiles & { files: Map<string, string>; writes: string[] } {
  const files = new Map<string, string>();
  const writes: string[] = [];
  return {
    files,
    writes,
    async readFile(path) {
      const text = files.get(path);
      if (text === undefined) throw new Error(`missing ${path}`);
      return text;
    },
    async writeFile(path, text) {
      writes.push(path);
      files.set(path, text);
    },
    async listFiles(folder) {
      return [...files.keys()].filter((path) => path.startsWith(`${folder}/`) && !path.slice(folder.length + 1).includes('/'));
    },
    async exists(path) {
      return files.has(path);
    },
  };
}

const exchange: ChatMessage[] = [
  { id: '1', role: 'user', content: 'Hi' },
  { id: '2', role: 'assistant', content: 'Hello!' },
];
const at = new Date(2026, 11, 15, 9, 5, 7);

describe('saving history notes', () => {
  it('writes created, title, mode and context_session_id in order, and suffixes a second note of the same second', async () => {
    const fs = memoryFiles();
    const first = await saveHistoryNote(fs, VAULT, { messages: exchange, filename: null, title: 'Hi', mode: 'auto', contextSessionId: SESSION, now: at });
    const second = await saveHistoryNote(fs, VAULT, { messages: exchange, filename: null, title: 'Hi', mode: 'auto', contextSessionId: null, now: at });
    expect(first?.filename).toBe('20261215_090507.md');
    expect(second?.filename).toBe('20261215_090507_001.md');
    expect(second?.contextSessionId).toMatch(/^ctxs_[0-9a-f]{32}$/);
    const note = fs.files.get(historyNotePath(VAULT, '20261215_090507.md')) ?? '';
    expect(splitNote(note).frontMatter?.map((line) => line.split(':')[0])).toEqual(['created', 'title', 'mode', 'context_session_id']);
    expect((await loadHistoryNote(fs, VAULT, '20261215_090507.md')).messages.map((m) => m.content)).toEqual(['Hi', 'Hello!']);
  });

  it('writes nothing for an empty or still-streaming conversation', async () => {
    const fs = memoryFiles();
    const streaming: ChatMessage[] = [{ id: 'a', role: 'assistant', content: 'par', isStreaming: true }];
    for (const messages of [[], streaming]) {
      expect(await saveHistoryNote(fs, VAULT, { messages, filename: null, title: 't', mode: 'auto', contextSessionId: null })).toBeNull();
    }
    expect(fs.writes).toEqual([]);
  });

  it('keeps created and hand-added keys on a later save, and remembers a manual title', async () => {
    const fs = memoryFiles();
    const saved = await saveHistoryNote(fs, VAULT, { messages: exchange, filename: null, title: 'Hi', mode: 'auto', contextSessionId: null, now: at });
    const path = historyNotePath(VAULT, saved?.filename ?? '');
    await renameHistoryNote(fs, VAULT, saved?.filename ?? '', 'Mine');
    fs.files.set(path, (fs.files.get(path) ?? '').replace('---\n\n', 'tags: [x]\n---\n\n'));
    const before = splitNote(fs.files.get(path) ?? '').frontMatter ?? [];
    await saveHistoryNote(fs, VAULT, {
      messages: [...exchange, { id: '3', role: 'user', content: 'More' }],
      filename: saved?.filename ?? null,
      title: 'Auto title',
      mode: 'omni',
      contextSessionId: saved?.contextSessionId ?? null,
    });
    const after = splitNote(fs.files.get(path) ?? '').frontMatter ?? [];
    expect(after).toEqual(before.map((line) => (line.startsWith('title:') ? 'title: "Auto title"' : line.startsWith('mode:') ? 'mode: omni' : line)));
    const loaded = await loadHistoryNote(fs, VAULT, saved?.filename ?? '');
    expect(loaded).toMatchObject({ title: 'Auto title', titleManual: true, mode: 'omni' });
    expect(loaded.messages).toHaveLength(3);
  });

  it.each([
    ['an empty created line', `---\ncreated:\ncontext_session_id: "${SESSION}"\n---\n`, SESSION, 'immutable created identity'],
    ['a dropped context id without a requested one', '---\ncreated: 2026-01-01T00:00:00Z\n---\n', null, 'migrate before saving'],
  ])('never rewrites a note with %s', async (_label, note, requested, message) => {
    const fs = memoryFiles();
    fs.files.set(historyNotePath(VAULT, 'n.md'), note);
    await expect(saveHistoryNote(fs, VAULT, { messages: exchange, filename: 'n.md', title: 't', mode: 'auto', contextSessionId: requested })).rejects.toThrow(
      message,
    );
    expect(fs.files.get(historyNotePath(VAULT, 'n.md'))).toBe(note);
  });

  it('appends a requested id to a note that lost it', async () => {
    const fs = memoryFiles();
    fs.files.set(historyNotePath(VAULT, 'n.md'), '---\ncreated: 2026-01-01T00:00:00Z\n---\n');
    await saveHistoryNote(fs, VAULT, { messages: exchange, filename: 'n.md', title: 't', mode: 'auto', contextSessionId: SESSION });
    expect((await loadHistoryNote(fs, VAULT, 'n.md')).contextSessionId).toBe(SESSION);
  });
});

describe('history drawer operations', () => {
  it('duplicates with a fresh identity and lists only notes', async () => {
    const fs = memoryFiles();
    const saved = await saveHistoryNote(fs, VAULT, { messages: exchange, filename: null, title: 'Trip', mode: 'shadow', contextSessionId: SESSION, now: at });
    fs.files.set(`${VAULT}/QUORVANTIS/history/readme.txt`, 'not a note');
    const copy = await duplicateHistoryNote(fs, VAULT, saved?.filename ?? '', new Date(2026, 11, 16, 0, 0, 0));
    const list = await listHistoryNotes(fs, VAULT);
    expect(list.map((entry) => [entry.filename, entry.title, entry.mode, entry.messageCount])).toEqual([
      [copy, 'Trip (copy)', 'shadow', 2],
      ['20261215_090507.md', 'Trip', 'shadow', 2],
    ]);
    expect(list[0]?.contextSessionId).not.toBe(SESSION);
  });
});

describe('deleting and binding notes', () => {
  it("empties, removes and retires the conversation's atlas", async () => {
    const fs = memoryFiles();
    const saved = await saveHistoryNote(fs, VAULT, { messages: exchange, filename: null, title: 't', mode: 'auto', contextSessionId: SESSION, now: at });
    const path = historyNotePath(VAULT, saved?.filename ?? '');
    const calls: string[] = [];
    await deleteHistoryNote(
      fs,
      {
        remove: async (p) => void calls.push(`remove ${p === path}:${fs.files.get(p)?.length}`),
        retireContextAtlas: async (id, reason) => void calls.push(`${id} ${reason}`),
      },
      VAULT,
      saved?.filename ?? '',
    );
    expect(calls).toEqual([`${SESSION} conversation_deleted`, 'remove true:0']);
  });

  it.each([
    [
      'into a project with scope only',
      { project: 'proj-0a1b2c3d-0000-4000-8000-00000000000a', scope: 'only', epoch: 4 },
      ['user:projects:', '  - proj-0a1b2c3d-0000-4000-8000-00000000000a', 'project_history_epoch: 4'],
    ],
    [
      'into a project with scope all',
      { project: 'proj-0a1b2c3d-0000-4000-8000-00000000000a', scope: 'all', epoch: 0 },
      ['user:projects:', '  - proj-0a1b2c3d-0000-4000-8000-00000000000a', 'project_scope: all'],
    ],
    ['out of every project', { project: null, scope: 'only', epoch: 0 }, []],
  ] as const)('moves %s, replacing the old binding', async (_label, binding, tail) => {
    const fs = memoryFiles();
    const note = `---\ncreated: x\nuser:projects:\n  - proj-old\nproject_history_epoch: 2\nmode: auto\n---\n\n## User\nq\n`;
    fs.files.set(historyNotePath(VAULT, 'n.md'), note);
    await writeProjectBinding(fs, VAULT, 'n.md', binding);
    expect(splitNote(fs.files.get(historyNotePath(VAULT, 'n.md')) ?? '').frontMatter).toEqual(['created: x', 'mode: auto', ...tail]);
  });
});
