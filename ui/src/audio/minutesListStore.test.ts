import { describe, expect, it } from 'vitest';
import { classifyMinutesRole, minutesEntryFrom } from './minutesFrontMatter';
import { createMinutesListStore, type MinutesListFiles } from './minutesListStore';

const note = (lines: string[]) => `---\n${lines.join('\n')}\n---\nbody\n`;
const mtime = new Date(2026, 0, 2, 3, 4).getTime();

describe('list entries from front matter', () => {
  it.each([
    {
      name: 'a written note',
      text: note([
        'title: Quick note 20261214-091502',
        '"quor:minutes_mode": quick',
        '"quor:minutes_date": "2026-12-14 09:15"',
        '"quor:minutes_duration_sec": 96',
        '"quor:minutes_attendees": [Ana, Bo]',
      ]),
      want: {
        title: 'Quick note 20261214-091502',
        mode: 'quick',
        durationSec: 96,
        status: 'draft',
        speakerCount: 2,
        timestamp: new Date(2026, 11, 14, 9, 15).getTime(),
      },
    },
    {
      name: 'pending wins over sealed',
      text: note(['"quor:minutes_status": sealed', '"quor:minutes_pending": true']),
      want: { status: 'transcribing', title: 'a', timestamp: mtime },
    },
    { name: 'sealed', text: note(['"quor:minutes_status": sealed']), want: { status: 'sealed' } },
    {
      name: 'values outside their sets',
      text: note([
        'title: "  "',
        '"quor:minutes_mode": interview',
        '"quor:minutes_duration_sec": -1',
        '"quor:minutes_attendees": [1, 2]',
        '"quor:minutes_status": final',
      ]),
      want: { title: 'a', mode: null, durationSec: null, speakerCount: 0, status: 'draft' },
    },
    { name: 'another date text', text: note(['"quor:minutes_date": "2026-03-01T10:00:00Z"']), want: { timestamp: Date.UTC(2026, 2, 1, 10) } },
    { name: 'an unreadable date', text: note(['"quor:minutes_date": "soon"']), want: { timestamp: mtime } },
    { name: 'no front matter', text: 'just text', want: { title: 'a', status: 'draft', timestamp: mtime } },
  ])('$name', ({ text, want }) => {
    expect(minutesEntryFrom('/v/Minutes/a.MD', text, mtime)).toMatchObject({ fileName: 'a.MD', ...want });
  });

  it('has no timestamp without a date or a modification time', () => {
    expect(minutesEntryFrom('/v/Minutes/a.md', 'x', null).timestamp).toBeNull();
  });

  it.each([
    { role: 'record', want: 'record' },
    { role: 'extract', want: 'extract' },
    { role: 'summary', want: null },
  ])('role $role → $want', ({ role, want }) => {
    expect(classifyMinutesRole(note([`"quor:minutes_role": ${role}`]))).toBe(want);
  });

  it.each([
    ['no front matter', '"quor:minutes_role": record\n'],
    ['the key only in the body', '---\ntitle: x\n---\n"quor:minutes_role": record\n'],
    ['an unreadable block', '---\n"quor:minutes_role": [record\n---\n'],
  ])('%s has no role', (_label, text) => {
    expect(classifyMinutesRole(text)).toBeNull();
  });
});

function folder(names: Record<string, string | Error>, options: { missing?: boolean; listError?: Error } = {}) {
  const gates: (() => void)[] = [];
  let hold = false;
  const files: MinutesListFiles = {
    exists: async () => !options.missing,
    listFileNames: async () => {
      if (hold) await new Promise<void>((resolve) => gates.push(resolve));
      if (options.listError) throw options.listError;
      return Object.keys(names);
    },
    readText: async (path) => {
      const value = names[path.slice(path.lastIndexOf('/') + 1)]!;
      if (value instanceof Error) throw value;
      return value;
    },
    mtimeMs: async () => mtime,
  };
  return { files, holdListing: () => (hold = true), release: () => gates.shift()?.() };
}

describe('loading the Minutes folder', () => {
  it('reads .md files of any case in name order and skips unreadable ones', async () => {
    const f = folder({ 'b.md': note(['title: B']), 'a.MD': note(['title: A']), 'c.md': new Error('EACCES'), 'd.wav': 'x' });
    const store = createMinutesListStore(f.files, () => mtime);
    await store.getState().load('/v/');
    expect(store.getState().status).toBe('ready');
    expect(store.getState().entries.map((e) => e.filePath)).toEqual(['/v/Minutes/a.MD', '/v/Minutes/b.md']);
    expect(store.getState().stats).toEqual({ today: 2, pending: 2, total: 2 });
  });

  it.each([
    { name: 'no vault', vault: null, options: {}, status: 'idle', error: null },
    { name: 'no Minutes folder', vault: '/v', options: { missing: true }, status: 'ready', error: null },
    { name: 'a listing failure', vault: '/v', options: { listError: new Error('EIO') }, status: 'error', error: 'EIO' },
    { name: 'a failure without a message', vault: '/v', options: { listError: new Error('') }, status: 'error', error: 'Minutes folder unavailable' },
  ])('$name → $status', async ({ vault, options, status, error }) => {
    const store = createMinutesListStore(folder({}, options).files);
    await store.getState().load(vault);
    expect(store.getState()).toMatchObject({ status, entries: [], errorMessage: error });
  });

  it('keeps only the newest of overlapping loads', async () => {
    const slow = folder({ 'old.md': 'x' });
    const store = createMinutesListStore({
      ...slow.files,
      listFileNames: async (path) => (path.startsWith('/old') ? slow.files.listFileNames(path) : ['new.md']),
      readText: async () => 'x',
    });
    slow.holdListing();
    const first = store.getState().load('/old');
    await store.getState().load('/new');
    slow.release();
    await first;
    expect(store.getState().vaultPath).toBe('/new');
    expect(store.getState().entries.map((e) => e.fileName)).toEqual(['new.md']);
  });
});
