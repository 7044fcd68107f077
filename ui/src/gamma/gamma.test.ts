import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TEST_KEY, createFakeRemote } from '../../../tests/support/fake-remote/server.mjs';
import { installMemoryFiles, type MemoryFiles } from '../prism/testing';
import {
  configureGammaEnvironment,
  gamma_defaults,
  gammaTitle,
  isAllowedGammaLink,
  outputLanguageFor,
  safeVaultRelative,
  useGammaStore,
  type GammaHistoryEntry,
} from './gammaStore';

const fake = createFakeRemote();
let base = '';
let files: MemoryFiles;
const alerts: string[] = [];
const vault = '/v';

beforeAll(async () => {
  base = await fake.listen(0);
});
afterAll(() => fake.close());
beforeEach(async () => {
  await fetch(`${base}/__fake/reset`, { method: 'POST' });
  alerts.length = 0;
  configureGammaEnvironment({ alert: (message) => void alerts.push(message), sleep: async () => undefined });
  files = installMemoryFiles({ '/v/notes/a.md': '# Alpha\n\nText of a.', '/v/notes/b.md': 'B', '/v/c.md': 'C', '/v/d.md': 'D' });
  useGammaStore.setState({ ...gamma_defaults(), history: [], isForging: false });
});
afterEach(() => {
  files.restore();
  configureGammaEnvironment();
});

const queue = (forge: unknown) =>
  fetch(`${base}/__fake/gamma`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ forge }) });
const credentials = (outputLanguage = 'auto') => ({ apiKey: TEST_KEY, serverUrl: base, outputLanguage });
const forgeBodies = async () =>
  ((await (await fetch(`${base}/__fake/log`)).json()) as Array<{ path: string; body: string }>)
    .filter((entry) => entry.path === '/gamma/forge')
    .map((entry) => JSON.parse(entry.body) as Record<string, unknown>);

describe('titles and languages', () => {
  it.each([
    ['an instruction without its marks', '# Launch @team', '', 'Launch team'],
    ['the first heading when there is no instruction', '', '### a\n# Alpha deck\n', 'Alpha deck'],
    ['the fallback', '  ', 'no heading', 'Untitled Presentation'],
    ['a 50-character instruction cut to 37 and "..."', 'x'.repeat(50), '', `${'x'.repeat(37)}...`],
    ['exactly 40 characters kept whole', 'y'.repeat(40), '', 'y'.repeat(40)],
  ])('%s', (_, instruction, content, expected) => {
    expect(gammaTitle(instruction, content)).toBe(expected);
  });

  it.each([
    ['auto', 'cn'],
    ['', 'cn'],
    ['ja', 'ja'],
  ])('the output language %j is sent as %j', (language, sent) => {
    expect(outputLanguageFor(language)).toBe(sent);
  });
});

describe('links and paths', () => {
  it.each([
    ['https://gamma.app/docs/x', true],
    ['http://127.0.0.1:5000/deck', true],
    ['http://localhost/deck', true],
    ['http://gamma.app/docs/x', false],
    ['javascript:alert(1)', false],
    ['data:text/html,<script>1</script>', false],
    ['', false],
  ])('the link %j is taken: %s', (link, allowed) => {
    expect(isAllowedGammaLink(link)).toBe(allowed);
  });

  it.each([
    ['notes/a.md', 'notes/a.md'],
    ['./notes/a.md', 'notes/a.md'],
    ['/etc/passwd', null],
    ['../outside.md', null],
    ['notes/../../x.md', null],
    ['C:/x.md', null],
  ])('the state file path %j reads as %j', (path, expected) => {
    expect(safeVaultRelative(path)).toBe(expected);
  });
});

describe('the form', () => {
  it('refuses a fourth file and keeps three', () => {
    const store = useGammaStore.getState();
    for (const file of ['notes/a.md', 'notes/b.md', 'c.md', 'd.md']) store.addFile(file);
    expect(useGammaStore.getState().selectedFiles).toEqual(['notes/a.md', 'notes/b.md', 'c.md']);
    expect(alerts).toEqual(['Maximum 3 files allowed.']);
    useGammaStore.getState().addFile('c.md');
    expect(useGammaStore.getState().selectedFiles).toEqual(['notes/a.md', 'notes/b.md']);
  });

  it.each([
    ['no instruction and no files', '', '', 'Please describe your vision or add context files.'],
    ['no key', 'A deck', '', 'API Key not configured.'],
  ])('with %s it only alerts', async (_, instruction, apiKey, alert) => {
    useGammaStore.setState({ instruction });
    await useGammaStore.getState().forge(vault, { ...credentials(), apiKey });
    expect(alerts).toEqual([alert]);
    expect(await forgeBodies()).toEqual([]);
  });
});

describe('forging', () => {
  it('sends the notes and settings, shows the deck and records it first in a history of at most 30', async () => {
    const old: GammaHistoryEntry[] = Array.from({ length: 30 }, (_, n) => ({
      id: `old-${n}`,
      title: `Old ${n}`,
      slides: 8,
      date: 'Jan 1',
      gammaUrl: 'https://g.example/o',
      embedUrl: 'https://g.example/o',
      mode: 'deep',
    }));
    useGammaStore.setState({
      history: old,
      selectedFiles: ['notes/a.md', '../secret.md'],
      instruction: '',
      slidesValue: 12,
      ratioValue: 30,
      selectedMode: 'summarize',
    });
    await queue('success');
    await useGammaStore.getState().forge(vault, credentials('auto'));
    const [body] = await forgeBodies();
    expect(body).toEqual({ content: '### a\n# Alpha\n\nText of a.', slides: 12, imageRatio: 0.3, mode: 'summarize', output_language: 'cn' });
    const state = useGammaStore.getState();
    expect(state.embedUrl).toMatch(new RegExp(`^${base}/__fake/gamma/embed/`));
    expect(state.history).toHaveLength(30);
    expect(state.history[0]).toMatchObject({ title: 'Alpha', slides: 12, mode: 'summarize' });
    expect(state.history.at(-1)!.id).toBe('old-28');
    expect(JSON.parse(files.text('/v/QUORVANTIS_Gamma/gamma-history.json')!)).toHaveLength(30);
    expect(JSON.parse(files.text('/v/QUORVANTIS_Gamma/gamma-state.json')!)).toMatchObject({
      slidesValue: 12,
      currentEmbedUrl: state.embedUrl,
      selectedMode: 'summarize',
    });
    expect(alerts).toEqual([]);
  });

  it.each([
    ['a link that is not https', { gamma_url: 'javascript:alert(1)', embed_url: 'javascript:alert(1)' }, ['Forge failed: invalid link']],
    ['"failed" while polling', 'failed-poll', ['Generation taking longer than expected. Polling...', 'Forge failed: Generation failed on server']],
  ])('%s ends in the alert', async (_, knob, expected) => {
    useGammaStore.setState({ instruction: 'A deck' });
    await queue(knob);
    await useGammaStore.getState().forge(vault, credentials());
    expect(alerts).toEqual(expected);
    expect(useGammaStore.getState()).toMatchObject({ isForging: false, gammaUrl: '', history: [] });
  });

  it('shows a deck found by polling without adding it to the history', async () => {
    useGammaStore.setState({ instruction: 'A deck' });
    await queue('timeout');
    await useGammaStore.getState().forge(vault, credentials());
    expect(useGammaStore.getState().gammaUrl).toMatch(new RegExp(`^${base}/__fake/gamma/deck/`));
    expect(useGammaStore.getState().history).toEqual([]);
  });
});

describe('the vault files', () => {
  it('reads the state with defaults, dropping unsafe paths and links', async () => {
    files.files.set(
      '/v/QUORVANTIS_Gamma/gamma-state.json',
      JSON.stringify({
        selectedFiles: ['notes/a.md', '/etc/passwd', '../x.md'],
        inputText: 'Hi',
        currentGammaUrl: 'https://g.example/d',
        currentEmbedUrl: 'javascript:x',
      }),
    );
    await useGammaStore.getState().loadStateFromVault(vault);
    expect(useGammaStore.getState()).toMatchObject({
      selectedFiles: ['notes/a.md'],
      instruction: 'Hi',
      slidesValue: 10,
      ratioValue: 50,
      selectedMode: 'deep',
      gammaUrl: 'https://g.example/d',
      embedUrl: 'https://g.example/d',
    });
  });
});
