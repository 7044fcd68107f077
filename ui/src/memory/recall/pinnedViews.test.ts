import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell } from '../../shell';
import { memoryFs } from '../fakeVaultFiles';
import { createAndSaveView, deleteView, listViews, parseView, renderView, saveView } from './pinnedViews';
import type { PinnedView } from './recallTypes';

const folder = '/v/.quorvantis/views';
const file = (lines: string[]) => `---\n${lines.join('\n')}\n---\n`;

describe('parseView', () => {
  it('fills the defaults: title from the query, no filters, the default profile, updated as created', () => {
    expect(parseView(file(['id: view-1', 'query: harbour', 'created_at: 2026-01-01T00:00:00.000Z']))).toEqual({
      id: 'view-1',
      title: 'harbour',
      query: 'harbour',
      filters: {},
      profiles: ['default_search'],
      created_at: '2026-01-01T00:00:00.000Z',
      updated_at: '2026-01-01T00:00:00.000Z',
    });
  });

  it('reads every field it knows and drops the ones of the wrong type', () => {
    const view = parseView(
      file([
        'id: view-a_B-9',
        'title: Harbour',
        'query: harbour photos',
        'filters:',
        '  time_range: { from: "2026-01-01", to: "2026-01-31", label: last month }',
        '  domain_raw: Sea',
        '  artifact_type: everything',
        '  confidence_band: { min: 0.8, max: high }',
        '  unknown: 1',
        'modality: image',
        'profiles: [search_images, 7]',
        'synthesisKind: digest',
        `synthesis_json: '{"summary":"s"}'`,
        'created_at: a',
        'updated_at: b',
      ]),
    );
    expect(view).toEqual({
      id: 'view-a_B-9',
      title: 'Harbour',
      query: 'harbour photos',
      filters: { time_range: { from: '2026-01-01', to: '2026-01-31', label: 'last month' }, domain_raw: 'Sea', confidence_band: { min: 0.8 } },
      modality: 'image',
      profiles: ['search_images'],
      synthesisKind: 'digest',
      synthesis_json: '{"summary":"s"}',
      created_at: 'a',
      updated_at: 'b',
    });
  });

  it.each([
    ['an id without the view- form', file(['id: 1234', 'query: q'])],
    ['an id that climbs out of the folder', file(['id: view-../../notes', 'query: q'])],
    ['an empty id', file(['id: view-', 'query: q'])],
    ['no query', file(['id: view-1'])],
    ['a query that is not text', file(['id: view-1', 'query: [a, b]'])],
    ['no front matter', 'id: view-1\nquery: q\n'],
    ['front matter that is not YAML', file(['id: view-1', 'query: "unclosed'])],
    ['a list', file(['- view-1'])],
  ])('is not a view with %s', (_name, text) => {
    expect(parseView(text)).toBeNull();
  });
});

describe('the views folder', () => {
  let fs: ReturnType<typeof memoryFs>;
  let shell: ReturnType<typeof installFakeShell>;
  beforeEach(() => {
    fs = memoryFs();
    shell = installFakeShell({ services: { fs: fs.handlers } });
  });
  afterEach(() => shell.restore());

  const view = (id: string, updated: string): PinnedView => ({
    id,
    title: id,
    query: `q ${id}`,
    filters: {},
    profiles: ['default_search'],
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: updated,
  });

  it('saves a view as front matter with an empty body and reads it back', async () => {
    const pinned: PinnedView = {
      ...view('view-x', '2026-01-02T00:00:00.000Z'),
      modality: 'audio',
      synthesisKind: 'evolution',
      synthesis_json: '{"stages":[]}',
    };
    await saveView('/v', pinned);
    expect(fs.files.get(`${folder}/view-x.yaml`)).toBe(
      [
        '---',
        'id: view-x',
        'title: view-x',
        'query: q view-x',
        'filters: {}',
        'modality: audio',
        'profiles:',
        '  - default_search',
        'synthesisKind: evolution',
        `synthesis_json: '{"stages":[]}'`,
        'created_at: 2026-01-01T00:00:00.000Z',
        'updated_at: 2026-01-02T00:00:00.000Z',
        '---',
        '',
      ].join('\n'),
    );
    expect(await listViews('/v')).toEqual([pinned]);
  });

  it('lists the newest update first and skips what is not a view', async () => {
    await saveView('/v', view('view-old', '2026-01-01T00:00:00.000Z'));
    await saveView('/v', view('view-new', '2026-03-01T00:00:00.000Z'));
    await saveView('/v', view('view-mid', '2026-02-01T00:00:00.000Z'));
    fs.files.set(`${folder}/broken.yaml`, file(['id: nope', 'query: q']));
    fs.files.set(`${folder}/notes.md`, renderView(view('view-md', '2027-01-01T00:00:00.000Z')));
    expect((await listViews('/v')).map((v) => v.id)).toEqual(['view-new', 'view-mid', 'view-old']);
  });

  it('lists nothing for a vault without the folder', async () => {
    expect(await listViews('/empty')).toEqual([]);
  });

  it('deletes a view by id and refuses an id of the wrong form', async () => {
    await saveView('/v', view('view-a', '2026-01-01T00:00:00.000Z'));
    fs.files.set('/v/notes.yaml', 'kept');
    await deleteView('/v', 'view-a');
    await deleteView('/v', 'view-never');
    await expect(deleteView('/v', '../../notes')).rejects.toThrow('not a view id: ../../notes');
    await expect(saveView('/v', view('../notes', 'x'))).rejects.toThrow('not a view id: ../notes');
    expect([...fs.files.keys()]).toEqual(['/v/notes.yaml']);
  });

  it('creates a view with a new id, the question as title cut to 200 characters, and its synthesis', async () => {
    const now = new Date('2026-04-01T08:00:00.000Z');
    const long = `  ${'h'.repeat(230)} `;
    const created = await createAndSaveView(
      '/v',
      { query: long, filters: { status_raw: 'archived' }, modality: null, profiles: [], synthesisKind: 'digest', synthesis: { summary: 'S [1]' } },
      now,
    );
    expect(created).toEqual({
      id: expect.stringMatching(/^view-[0-9a-f-]{36}$/),
      title: 'h'.repeat(200),
      query: 'h'.repeat(230),
      filters: { status_raw: 'archived' },
      profiles: ['default_search'],
      synthesisKind: 'digest',
      synthesis_json: '{"summary":"S [1]"}',
      created_at: '2026-04-01T08:00:00.000Z',
      updated_at: '2026-04-01T08:00:00.000Z',
    });
    expect(await listViews('/v')).toEqual([created]);
  });

  it('saves nothing for a question that is blank after trimming', async () => {
    const draft = { query: ' \n ', filters: {}, modality: null, profiles: [], synthesisKind: null, synthesis: null };
    expect(await createAndSaveView('/v', draft)).toBeNull();
    expect(fs.files.size).toBe(0);
  });
});
