// A conversation moving into and out of projects, and its memory scope: what the note says after,
// and the epoch that keeps earlier messages out of later turns.
import { describe, expect, it } from 'vitest';
import type { ConversationBinding } from './chatStore';
import { historyNotePath, loadHistoryNote, saveHistoryNote, writeProjectBinding, type HistoryFiles } from './historyFiles';
import { splitNote } from './historyNote';
import type { ChatMessage } from './messageTypes';
import { attachPendingConfirmation, replacedTargetOf } from './pendingConfirmation';
import { bindingOfNote, changeConversationScope, moveConversationToProject, type BindingPorts } from './projectBinding';
import { listProjectChoices } from './projectChoices';

const VAULT = '/v';
const SESSION = 'ctxs_00112233445566778899aabbccddeeff';
const PROJECT = 'proj-6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f';
const OTHER = 'proj-00000000-0000-4000-8000-000000000000';

function memoryFiles(): HistoryFiles & { files: Map<string, string> } {
  const files = new Map<string, string>();
  return {
    files,
    readFile: async (path) => files.get(path) ?? Promise.reject(new Error(`missing ${path}`)),
    writeFile: async (path, text) => void files.set(path, text),
    listFiles: async (folder) => [...files.keys()].filter((path) => path.startsWith(`${folder}/`)),
    exists: async (path) => files.has(path),
  };
}

const said: ChatMessage[] = [
  { id: '1', role: 'user', content: 'One' },
  { id: '2', role: 'assistant', content: 'Two' },
  { id: '3', role: 'user', content: '   ' },
  { id: '4', role: 'system', content: 'note' },
  { id: '5', role: 'user', content: 'Three' },
];

async function savedNote(binding?: ConversationBinding) {
  const fs = memoryFiles();
  const saved = await saveHistoryNote(fs, VAULT, {
    messages: said,
    filename: null,
    title: 'Plans',
    mode: 'auto',
    contextSessionId: SESSION,
    now: new Date(2026, 2, 1, 9, 0, 0),
    ...(binding ? { binding } : {}),
  });
  return { fs, filename: saved!.filename, frontMatter: () => splitNote(fs.files.get(historyNotePath(VAULT, saved!.filename))!).frontMatter! };
}

function ports(fs: HistoryFiles, answer = true) {
  const asked: Array<[string, string]> = [];
  const applied: ConversationBinding[] = [];
  const binding: BindingPorts = {
    confirm: async (title, body) => (asked.push([title, body]), answer),
    writeBinding: (filename, next) => writeProjectBinding(fs, VAULT, filename, next),
    apply: (next) => void applied.push(next),
  };
  return { asked, applied, binding };
}

const texts = { title: 'Move this conversation?', body: 'This conversation will belong to “Harbour” from now on.' };

describe('moving a conversation to a project', () => {
  it.each([
    [
      'into a project, scope "only"',
      { project: null, scope: 'only', epoch: 0 },
      PROJECT,
      { project: PROJECT, scope: 'only', epoch: 3 },
      ['user:projects:', `  - ${PROJECT}`, 'project_history_epoch: 3'],
    ],
    [
      'into a project, scope "all"',
      { project: OTHER, scope: 'all', epoch: 0 },
      PROJECT,
      { project: PROJECT, scope: 'all', epoch: 0 },
      ['user:projects:', `  - ${PROJECT}`, 'project_scope: all'],
    ],
    ['out of every project', { project: PROJECT, scope: 'only', epoch: 1 }, null, { project: null, scope: 'only', epoch: 0 }, []],
  ] as const)('%s asks first, then rewrites the project keys', async (_name, before, target, after, lines) => {
    const note = await savedNote(before.project ? before : undefined);
    const p = ports(note.fs);
    const change = await moveConversationToProject({ messages: said, filename: note.filename, binding: before }, target, texts, p.binding);
    expect(change).toBe('changed');
    expect(p.asked).toEqual([[texts.title, texts.body]]);
    expect(p.applied).toEqual([after]);
    expect(note.frontMatter().slice(4)).toEqual(lines);
    expect(
      note
        .frontMatter()
        .slice(0, 4)
        .map((line) => line.split(':')[0]),
    ).toEqual(['created', 'title', 'mode', 'context_session_id']);
  });

  it('a conversation without its note or without anything said only takes the project, without asking', async () => {
    const fs = memoryFiles();
    const p = ports(fs);
    const unbound = { project: null, scope: 'only' as const, epoch: 0 };
    expect(await moveConversationToProject({ messages: [], filename: null, binding: unbound }, PROJECT, texts, p.binding)).toBe('changed');
    expect(await moveConversationToProject({ messages: [said[2]!], filename: 'x.md', binding: unbound }, PROJECT, texts, p.binding)).toBe('changed');
    expect(p.asked).toEqual([]);
    expect(p.applied).toEqual([
      { project: PROJECT, scope: 'only', epoch: 0 },
      { project: PROJECT, scope: 'only', epoch: 0 },
    ]);
    expect(fs.files.size).toBe(0);
  });

  it('declining the question changes nothing, on disk or on screen', async () => {
    const note = await savedNote();
    const before = note.fs.files.get(historyNotePath(VAULT, note.filename));
    const p = ports(note.fs, false);
    expect(
      await moveConversationToProject(
        { messages: said, filename: note.filename, binding: { project: null, scope: 'only', epoch: 0 } },
        PROJECT,
        texts,
        p.binding,
      ),
    ).toBe('cancelled');
    expect(p.applied).toEqual([]);
    expect(note.fs.files.get(historyNotePath(VAULT, note.filename))).toBe(before);
  });

  it.each([
    ['a project id that would end its line', `${PROJECT}\ntitle: "taken"`, 'project id is invalid'],
    ['a note without front matter', PROJECT, 'existing chat history frontmatter is missing'],
  ])('%s is refused and nothing changes', async (name, project, message) => {
    const note = await savedNote();
    const path = historyNotePath(VAULT, note.filename);
    if (name.includes('front matter')) note.fs.files.set(path, '## User\nOne\n');
    const before = note.fs.files.get(path);
    const p = ports(note.fs);
    await expect(
      moveConversationToProject({ messages: said, filename: note.filename, binding: { project: null, scope: 'only', epoch: 0 } }, project, texts, p.binding),
    ).rejects.toThrow(message);
    expect(p.applied).toEqual([]);
    expect(note.fs.files.get(path)).toBe(before);
  });
});

describe('changing the scope', () => {
  it.each([
    ['to "all"', 'only', 'all', 0, ['project_scope: all']],
    ['back to "only"', 'all', 'only', 3, ['project_history_epoch: 3']],
  ] as const)('%s', async (_name, from, to, epoch, lines) => {
    const note = await savedNote({ project: PROJECT, scope: from, epoch: 0 });
    const p = ports(note.fs);
    expect(
      await changeConversationScope({ messages: said, filename: note.filename, binding: { project: PROJECT, scope: from, epoch: 0 } }, to, p.binding),
    ).toBe('changed');
    expect(p.applied).toEqual([{ project: PROJECT, scope: to, epoch }]);
    expect(note.frontMatter().slice(-1)).toEqual(lines);
  });
});

describe('the binding a note gives when loaded', () => {
  it.each([
    ['no project', [], 5, { project: null, scope: 'only', epoch: 0 }],
    ['a project with its epoch', ['user:projects:', `  - ${PROJECT}`, 'project_history_epoch: 2'], 5, { project: PROJECT, scope: 'only', epoch: 2 }],
    [
      'an epoch past the messages, clamped',
      ['user:projects:', `  - ${PROJECT}`, 'project_history_epoch: 40'],
      5,
      { project: PROJECT, scope: 'only', epoch: 5 },
    ],
    ['"only" without an epoch line hides all so far', [`user:projects: [${PROJECT}]`], 5, { project: PROJECT, scope: 'only', epoch: 5 }],
    ['scope "all"', ['user:projects:', `  - ${PROJECT}`, 'project_scope: all', 'project_history_epoch: 2'], 5, { project: PROJECT, scope: 'all', epoch: 0 }],
  ])('%s', (_name, lines, count, expected) => {
    expect(bindingOfNote(lines, count)).toEqual(expected);
  });

  it('a new note saved in a project carries its keys, and loads back with them', async () => {
    const note = await savedNote({ project: PROJECT, scope: 'only', epoch: 0 });
    expect(note.frontMatter().slice(4)).toEqual(['user:projects:', `  - ${PROJECT}`, 'project_history_epoch: 0']);
    expect(await loadHistoryNote(note.fs, VAULT, note.filename)).toMatchObject({ project: PROJECT, projectScope: 'only', historyEpoch: 0 });
  });
});

describe('a waiting card brought back with its note', () => {
  const run = { run_id: 'r1', awaiting: { call_id: 'w1', arguments: { path: 'a.md', operation: 'replace_existing' } } };

  it('lands on the last answer, or on a new empty answer after a user message', () => {
    const answered = attachPendingConfirmation(said.slice(0, 2), run, 12);
    expect(answered).toHaveLength(2);
    expect(answered[1]!.pendingConfirm).toEqual({ run_id: 'r1', settled: null, awaiting: run.awaiting, replacedChars: 12 });
    const asked = attachPendingConfirmation(said.slice(0, 1), run);
    expect(asked[1]).toMatchObject({ role: 'assistant', content: '', pendingConfirm: { run_id: 'r1', settled: null } });
    expect(replacedTargetOf(run.awaiting)).toBe('a.md');
    expect(replacedTargetOf({ arguments: { path: 'a.md', operation: 'create_new' } })).toBeNull();
  });
});

describe('the project menu', () => {
  it('counts each project’s files and its stamped notes, not the conversations in it', async () => {
    const entry = (relativePath: string) => ({
      path: `${VAULT}/${relativePath}`,
      relativePath,
      name: '',
      nameWithExt: '',
      ext: relativePath.split('.').pop()!,
      isDir: false,
    });
    const notes: Record<string, string> = {
      [`${VAULT}/a.md`]: `---\nuser:projects:\n  - ${PROJECT}\n---\nA`,
      [`${VAULT}/b.md`]: `---\nuser:projects: [${PROJECT}, ${OTHER}]\n---\nB`,
      [`${VAULT}/QUORVANTIS/history/c.md`]: `---\nuser:projects:\n  - ${PROJECT}\n---\n`,
    };
    const choices = await listProjectChoices(VAULT, [entry('a.md'), entry('b.md'), entry('QUORVANTIS/history/c.md'), entry('x.png')], {
      listProjects: async () => [
        { id: PROJECT, title: 'Harbour', members: { files: [{ path: 'x.png' }] } },
        { id: OTHER, title: 'Other', members: { files: [] } },
      ],
      readText: async (path) => notes[path] ?? Promise.reject(new Error('binary')),
    });
    expect(choices).toEqual([
      { id: PROJECT, title: 'Harbour', members: 3 },
      { id: OTHER, title: 'Other', members: 1 },
    ]);
  });
});
