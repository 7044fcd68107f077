import { describe, expect, it } from 'vitest';
import {
  listProjectSessions,
  moveProjectSessionMembership,
  parseSessionHistoryEpoch,
  parseSessionProjects,
  parseSessionScope,
  renameProjectSession,
  rewriteSessionProjects,
  sessionHistoryEpochForLoad,
  toggleProjectSessionPin,
  yamlQuote,
  yamlUnquote,
  type SessionFilePort,
} from './projectSessions';

const p1 = 'proj-11111111-1111-4111-8111-111111111111';
const p2 = 'proj-22222222-2222-4222-8222-222222222222';
const body = '\n## User\nHi\n\n## Assistant\nHello.\n\n## User\nAnd?\n';
const note = (frontMatter: string) => `---\n${frontMatter}\n---\n${body}`;
const history = '/v/QUORVANTIS/history';

function disk(files: Record<string, string>) {
  const map = new Map(Object.entries(files).map(([name, text]) => [`${history}/${name}`, text]));
  const port: SessionFilePort = {
    readFile: async (path) => {
      const text = map.get(path);
      if (text === undefined) throw new Error(`no file ${path}`);
      return text;
    },
    writeFile: async (path, text) => void map.set(path, text),
    removeFile: async (path) => void map.delete(path),
  };
  return { map, port, text: (name: string) => map.get(`${history}/${name}`)! };
}

describe('reading the project lines', () => {
  it.each([
    ['an inline list, one id single-quoted, one no id', `user:projects: ['${p1}', ${p2}, proj-short]`, [p1, p2]],
    ['a block list with a quoted id and a repeat', `title: "x"\nuser:projects:\n  - "${p1}"\n  - ${p1}\n  - ${p2}\nmode: auto`, [p1, p2]],
    ['no list', 'title: "x"', []],
  ])('%s', (_label, frontMatter, ids) => {
    expect(parseSessionProjects(frontMatter)).toEqual(ids);
  });

  it.each([
    ['project_scope: all', 'all'],
    ["project_scope: 'all'", 'all'],
    ['project_scope: everything', 'only'],
    ['', 'only'],
  ])('%j reads as scope %s', (frontMatter, scope) => {
    expect(parseSessionScope(frontMatter)).toBe(scope);
  });

  it.each([
    ['project_history_epoch: 2', 3, 2],
    ['project_history_epoch: 9', 3, 3],
    ['project_history_epoch: 99999999999999999999', 3, 0],
    ['project_history_epoch: -1', 3, 0],
    ['', 3, 0],
  ])('%j over %i messages is epoch %i', (frontMatter, count, epoch) => {
    expect(parseSessionHistoryEpoch(frontMatter, count)).toBe(epoch);
  });

  it('takes a bound conversation without an epoch line as bound with everything it held', () => {
    expect(sessionHistoryEpochForLoad(`user:projects:\n  - ${p1}`, 4, true, 'only')).toBe(4);
    expect(sessionHistoryEpochForLoad(`user:projects:\n  - ${p1}`, 4, true, 'all')).toBe(0);
    expect(sessionHistoryEpochForLoad('project_history_epoch: 1', 4, true, 'only')).toBe(1);
  });

  it('quotes titles with backslash escapes and reads both quote styles back', () => {
    expect(yamlQuote('a "b" \\ c')).toBe('"a \\"b\\" \\\\ c"');
    expect(yamlUnquote(yamlQuote('a "b" \\ c'))).toBe('a "b" \\ c');
    expect(yamlUnquote("'it''s'")).toBe("it's");
  });
});

describe('rewriting the project lines', () => {
  it('replaces an inline and a block list with one block, keeping the other keys and the body', () => {
    const text = note(`title: "x"\nuser:projects: [${p2}]\nmode: auto\nuser:projects:\n  - ${p2}\nproject_scope: all\n\n`);
    expect(rewriteSessionProjects(text, [p1], 'only', 3)).toBe(note(`title: "x"\nmode: auto\nuser:projects:\n  - ${p1}\nproject_history_epoch: 3`));
  });

  it.each([
    ['scope "all" writes no epoch', [p1], 'all' as const, `title: "x"\nuser:projects:\n  - ${p1}\nproject_scope: all`],
    ['scope "only" writes the epoch', [p1], 'only' as const, `title: "x"\nuser:projects:\n  - ${p1}\nproject_history_epoch: 2`],
    ['no project writes none of the lines', [], 'all' as const, 'title: "x"'],
  ])('%s', (_label, ids, scope, frontMatter) => {
    const text = note(`title: "x"\nuser:projects:\n  - ${p2}\nproject_scope: all\nproject_history_epoch: 5`);
    expect(rewriteSessionProjects(text, ids, scope, 2)).toBe(note(frontMatter));
  });

  it('leaves a note without front matter as it is', () => {
    expect(rewriteSessionProjects(`# Plain${body}`, [p1], 'only')).toBe(`# Plain${body}`);
  });
});

describe('conversation actions', () => {
  it('lists the conversations of a project, pinned first, then newest, titles and times from the note or its name', async () => {
    const files = {
      '20260101_080000.md': `---\nuser:projects:\n  - ${p1}\n---\n${body}`,
      'b.md': note(`created: 2026-02-01T00:00:00Z\ntitle: "Later"\nuser:projects: [${p1}]`),
      'c.md': note(`created: 2025-01-01T00:00:00Z\ntitle: 'Pinned'\npinned: TRUE\nuser:projects:\n  - ${p1}`),
      'other.md': note(`title: "Other"\nuser:projects:\n  - ${p2}`),
      'plain.md': '# no front matter\n',
      'notes.txt': note(`user:projects:\n  - ${p1}`),
    };
    const { port } = disk(files);
    const sessions = await listProjectSessions('/v/', p1, {
      listNames: async () => Object.keys(files),
      readFile: port.readFile,
    });
    expect(sessions.map((session) => [session.filename, session.title, session.created, session.messageCount, session.pinned])).toEqual([
      ['c.md', 'Pinned', '2025-01-01T00:00:00Z', 3, true],
      ['b.md', 'Later', '2026-02-01T00:00:00Z', 3, false],
      ['20260101_080000.md', '20260101_080000', '2026-01-01T08:00:00', 3, false],
    ]);
    expect(await listProjectSessions(null, p1, { listNames: async () => Object.keys(files), readFile: port.readFile })).toEqual([]);
  });

  it('pins and unpins, giving back the front matter it started with', async () => {
    const start = note('title: "x"\nmode: auto');
    const { port, text } = disk({ 'a.md': start });
    expect(await toggleProjectSessionPin('/v', 'a.md', port, new Date('2026-03-01T00:00:00Z'))).toBe(true);
    expect(text('a.md')).toBe(note('title: "x"\nmode: auto\npinned: true\npinnedAt: 2026-03-01T00:00:00.000Z'));
    expect(await toggleProjectSessionPin('/v', 'a.md', port)).toBe(false);
    expect(text('a.md')).toBe(start);
  });

  it('renames by hand, so the chat no longer titles it', async () => {
    const { port, text } = disk({ 'a.md': note('title: "Old"\nmode: auto') });
    await renameProjectSession('/v', 'a.md', '  New "one"  ', port);
    expect(text('a.md')).toBe(note('title: "New \\"one\\""\nmode: auto\ntitle_manual: true'));
    await expect(renameProjectSession('/v', 'a.md', '   ', port)).rejects.toThrow('session-title-empty');
  });

  it.each([
    ['pinning', (port: SessionFilePort) => toggleProjectSessionPin('/v', 'plain.md', port)],
    ['renaming', (port: SessionFilePort) => renameProjectSession('/v', 'plain.md', 'T', port)],
  ])('%s a note without front matter fails and writes nothing', async (_label, action) => {
    const { port, text } = disk({ 'plain.md': '# no front matter\n' });
    await expect(action(port)).rejects.toThrow('session-frontmatter-missing');
    expect(text('plain.md')).toBe('# no front matter\n');
  });

  it('moves to a project it already belongs to, leaving one copy and the history so far as its epoch', async () => {
    const { port, text } = disk({ 'a.md': note(`title: "x"\nuser:projects:\n  - ${p1}\n  - ${p2}\nproject_history_epoch: 0`) });
    expect(await moveProjectSessionMembership('/v', 'a.md', p1, p2, port)).toEqual([p2]);
    expect(text('a.md')).toBe(note(`title: "x"\nuser:projects:\n  - ${p2}\nproject_history_epoch: 3`));
  });

  it('removes the last project with its scope and epoch lines, and refuses a project it does not hold', async () => {
    const { port, text } = disk({ 'a.md': note(`title: "x"\nuser:projects:\n  - ${p1}\nproject_scope: all\nproject_history_epoch: 2`) });
    await expect(moveProjectSessionMembership('/v', 'a.md', p2, null, port)).rejects.toThrow('session-project-membership-stale');
    expect(await moveProjectSessionMembership('/v', 'a.md', p1, null, port)).toEqual([]);
    expect(text('a.md')).toBe(note('title: "x"'));
  });
});
