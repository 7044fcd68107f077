import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSanctumRoots, setSanctumRoots } from '../../memory';
import { setAudioFiles } from './audioFiles';
import { setAudioAlert, useAudioStore } from './audioStore';
import { AudioBriefServicePersistence, setBriefPorts } from './briefClient';
import { brief_state_defaults } from './briefState';
import { fake_task_id, fakeRemote, memoryFiles, type ScriptedTask } from './briefTestSupport';

const vault = '/vault';
const settings = { apiKey: 'test-key', serverUrl: 'http://fake.test' };
const meta = { title: 'Q3 Review: costs', mode: 'deep', output_language: 'ja', duration_seconds: 3, script: '**Host:** Hi' };

let alerts: string[] = [];
let restore: (() => void)[] = [];

function setUp(task: ScriptedTask, notes: Record<string, string> = {}) {
  const files = memoryFiles(notes);
  const remote = fakeRemote(task);
  restore.push(setAudioFiles(files), setBriefPorts({ ...remote.ports, writeText: files.writeText }));
  return { files, remote };
}

beforeEach(() => {
  alerts = [];
  restore = [setAudioAlert((message) => alerts.push(message))];
  useAudioStore.setState({ ...brief_state_defaults, history: [], playlists: [], historyVault: vault });
  setSanctumRoots(['/vault/Private'], vault);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  for (const undo of restore.reverse()) undo();
  clearSanctumRoots();
  vi.useRealTimers();
});

describe('choosing notes', () => {
  it('refuses a sixth note and toggles a chosen one off', () => {
    const store = useAudioStore.getState();
    for (const name of ['a', 'b', 'c', 'd', 'e', 'f']) store.addFile(`${name}.md`);
    expect(useAudioStore.getState().selectedFiles).toEqual(['a.md', 'b.md', 'c.md', 'd.md', 'e.md']);
    expect(alerts).toEqual(['Maximum 5 files allowed.']);
    store.addFile('c.md');
    expect(useAudioStore.getState().selectedFiles).toEqual(['a.md', 'b.md', 'd.md', 'e.md']);
  });
});

describe('transmit', () => {
  const done: ScriptedTask = { frames: [{ type: 'done' }], polls: [], meta };
  const submitted = (remote: ReturnType<typeof fakeRemote>) =>
    remote.requests.find((r) => r.path.endsWith('submit-async'))?.body as { params: Record<string, unknown> };

  it('sends the shared note only and names the private one', async () => {
    const { remote } = setUp(done, { '/vault/Shared.md': 'shared text', '/vault/Private/Secret.md': 'secret' });
    useAudioStore.setState({ selectedFiles: ['Shared.md', 'Private/Secret.md'] });
    await useAudioStore.getState().transmit(vault, settings);
    expect(alerts).toEqual(['Private files were not included: Secret.md']);
    expect(submitted(remote).params.content).toBe('---\n\nshared text');
    expect(JSON.stringify(remote.requests)).not.toContain('secret');
  });

  it('sends a directive alone as the instruction without content', async () => {
    const { remote } = setUp(done);
    useAudioStore.setState({ inputText: '  Talk about costs  ', language: 'ja' });
    await useAudioStore.getState().transmit(vault, settings);
    expect(submitted(remote).params).toEqual({ instruction: 'Talk about costs', mode: 'deep', output_language: 'ja' });
    expect(submitted(remote)).not.toHaveProperty('nonce');
  });

  it.each([
    ['nothing chosen', {}, settings, 'Please enter a directive or select files.'],
    ['no key', { inputText: 'x' }, { serverUrl: 'http://fake.test' }, 'API Key not configured.'],
    ['only a private note', { selectedFiles: ['Private/Secret.md'] }, settings, 'Please enter a directive or select files.'],
  ])('with %s sends nothing', async (_name, state, given, alert) => {
    const { remote } = setUp(done, { '/vault/Private/Secret.md': 'secret' });
    useAudioStore.setState(state);
    await useAudioStore.getState().transmit(vault, given);
    expect(alerts.at(-1)).toBe(alert);
    expect(remote.requests).toEqual([]);
    expect(useAudioStore.getState().status).toBe('idle');
  });

  it('on success lists the brief first with its script and a one-line title, and writes both files', async () => {
    const { files } = setUp({ ...done, meta: { ...meta, title: 'Q3 Review:\ncosts' } });
    useAudioStore.setState({
      inputText: 'x',
      history: [
        { id: 'old', title: 'Old', duration: 0, date: '', filePath: 'a.mp3', scriptPath: '', mode: 'imported', lang: '', favorite: false, playlists: [] },
      ],
    });
    await useAudioStore.getState().transmit(vault, settings);
    const state = useAudioStore.getState();
    expect(state.status).toBe('ready');
    expect(state.history.map((item) => item.title)).toEqual(['Q3 Review: costs', 'Old']);
    const first = state.history[0];
    expect(first?.scriptPath).toBe(first?.filePath.replace(/\.mp3$/, '.md'));
    const stored = JSON.parse(files.files.get('/vault/QUORVANTIS_Audio/audio-history.json') as string) as { items: { title: string; audioUrl?: string }[] };
    expect(stored.items[0]?.title).toBe('Q3 Review: costs');
    expect(stored.items[0]).not.toHaveProperty('audioUrl');
    expect(JSON.parse(files.files.get('/vault/QUORVANTIS_Audio/audio-state.json') as string).status).toBe('ready');
  });

  it('on failure alerts, returns to idle and writes no audio', async () => {
    const { files } = setUp({ frames: [{ type: 'error', message: 'voice unavailable' }], polls: [] });
    useAudioStore.setState({ inputText: 'x' });
    await useAudioStore.getState().transmit(vault, settings);
    expect(alerts).toEqual(['Generation failed: voice unavailable']);
    expect(useAudioStore.getState().status).toBe('idle');
    expect([...files.files.keys()]).toEqual(['/vault/QUORVANTIS_Audio/audio-state.json']);
  });

  it('a cancel while generating returns to idle without an alert and cancels the task', async () => {
    const { remote } = setUp({ frames: ['drop'], polls: [{ status: 'running' }] });
    vi.useFakeTimers();
    useAudioStore.setState({ inputText: 'x' });
    const sending = useAudioStore.getState().transmit(vault, settings);
    await vi.advanceTimersByTimeAsync(0);
    expect(useAudioStore.getState().status).toBe('generating');
    await useAudioStore.getState().cancelBrief(vault, settings);
    await vi.advanceTimersByTimeAsync(0);
    await sending;
    expect(alerts).toEqual([]);
    expect(useAudioStore.getState().status).toBe('idle');
    expect(remote.requests.some((r) => r.method === 'POST' && r.path === `/api/task/${fake_task_id}/cancel`)).toBe(true);
  });
});

describe('picking up a brief on opening', () => {
  it('releases a "generating" form that has no pending task of this vault', async () => {
    setUp({ frames: [], polls: [] });
    useAudioStore.setState({ status: 'generating', generatingStartTime: Date.now() - 60_000 });
    await useAudioStore.getState().resumePendingBrief(vault, settings);
    expect(useAudioStore.getState().status).toBe('idle');
  });

  it('follows a pending task of this vault and saves it', async () => {
    const { files } = setUp({ frames: [{ type: 'done' }], polls: [{ status: 'running' }], meta });
    AudioBriefServicePersistence.save({ taskId: fake_task_id, vaultPath: vault, title: 'Earlier', submittedAt: new Date().toISOString() });
    const resuming = useAudioStore.getState().resumePendingBrief(vault, settings);
    expect(useAudioStore.getState().status).toBe('generating');
    await resuming;
    expect(useAudioStore.getState().status).toBe('ready');
    expect([...files.files.keys()].some((path) => /Q3_Review__costs_.*\.md$/.test(path))).toBe(true);
    expect(AudioBriefServicePersistence.load()).toBeNull();
  });
});
