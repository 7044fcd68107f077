import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AudioBriefServicePersistence, generateAudioBrief, pending_params_key, pending_task_key, resumeAudioBrief, setBriefPorts } from './briefClient';
import { audioFormatFor, audioTimeStamp, briefFileNames, oneLineTitle, safeAudioTitle, scriptFileText } from './briefNames';
import { briefStateText, brief_state_defaults, parseBriefState } from './briefState';
import { fake_task_id, fakeRemote, type ScriptedTask } from './briefTestSupport';

const settings = { apiKey: 'test-key', serverUrl: 'http://fake.test' };
const vault = '/vault';
const at = new Date('2026-12-14T09:15:02.123Z');

describe('names of saved briefs', () => {
  it.each([
    ['Q3 Review: costs', 'Q3_Review__costs'],
    ['会议纪要 2026', '会议纪要_2026'],
    // A character outside the BMP is two code units, so two "_".
    ['a😀b', 'a__b'],
    ['ＡＢＣ', '___'],
    ['x'.repeat(40), 'x'.repeat(30)],
    ['😀'.repeat(20), '_'.repeat(30)],
    ['', ''],
  ])('%j → %j', (title, safe) => {
    expect(safeAudioTitle(title)).toBe(safe);
  });

  it.each([
    ['audio/mpeg', 'mp3'],
    ['audio/mpeg; charset=binary', 'mp3'],
    ['audio/wav', 'wav'],
    ['AUDIO/WAV', 'wav'],
    ['application/octet-stream', 'bin'],
    [null, 'bin'],
  ] as const)('content type %j is saved as %s', (type, format) => {
    expect(audioFormatFor(type)).toBe(format);
  });

  it('gives the audio and its script one stem', () => {
    expect(audioTimeStamp(at)).toBe('2026-12-14T09-15-02-123Z');
    expect(briefFileNames('Q3 Review: costs', 'mp3', at)).toEqual({
      audio: 'Q3_Review__costs_2026-12-14T09-15-02-123Z.mp3',
      script: 'Q3_Review__costs_2026-12-14T09-15-02-123Z.md',
    });
  });

  it('keeps the title on one front-matter line and escapes its quotes', () => {
    const text = scriptFileText({
      mode: 'deep',
      lang: 'ja',
      title: 'Line one\nmode: roast "quoted"',
      durationSeconds: 12,
      audioPath: 'QUORVANTIS_Audio/x.mp3',
      date: 'today',
      script: '**Host:** Hello',
    });
    expect(text).toBe(
      '---\nmode: deep\nlang: ja\ntitle: Line one mode: roast \\"quoted\\"\nduration: 12\naudio: QUORVANTIS_Audio/x.mp3\ndate: today\n---\n**Host:** Hello',
    );
    expect(text.split('\n').filter((line) => line.startsWith('mode:'))).toEqual(['mode: deep']);
    expect(oneLineTitle('a\r\nb\rc\u2028d')).toBe('a b c d');
  });
});

describe('the brief state file', () => {
  const now = Date.parse('2026-12-17T09:00:00Z');
  it.each([
    ['generating 20 minutes ago', { status: 'generating', generatingStartTime: now - 20 * 60_000 }, 'idle', null],
    ['generating 10 minutes ago', { status: 'generating', generatingStartTime: now - 10 * 60_000 }, 'generating', now - 10 * 60_000],
    ['generating without a start', { status: 'generating' }, 'idle', null],
    ['ready', { status: 'ready' }, 'ready', null],
    ['an unknown status', { status: 'paused' }, 'idle', null],
  ])('%s loads as %s', (_name, stored, status, start) => {
    const state = parseBriefState(JSON.stringify(stored), now);
    expect(state.status).toBe(status);
    expect(state.generatingStartTime).toBe(start);
  });

  it('fills missing fields with the defaults and writes every field back', () => {
    const state = parseBriefState('{"language":"ja","selectedFiles":["a.md",3]}', now);
    expect(state).toEqual({ ...brief_state_defaults, language: 'ja', selectedFiles: ['a.md'] });
    expect(Object.keys(JSON.parse(briefStateText(state)))).toEqual([
      'selectedFiles',
      'language',
      'protocol',
      'inputText',
      'status',
      'generatingStartTime',
      'currentTitle',
      'currentDuration',
    ]);
  });
});

const meta = { title: 'Q3 Review: costs', mode: 'deep', output_language: 'ja', duration_seconds: 3, script: '**Host:** Hi\n**Guest:** Hello' };
const progress = (n: number) => ({ status: 'running', progress: { step_n: n, total_steps: 3 } });

describe('generating a brief', () => {
  let restore: () => void = () => {};
  afterEach(() => {
    restore();
    vi.useRealTimers();
  });

  function run(task: ScriptedTask) {
    const fake = fakeRemote(task);
    restore = setBriefPorts(fake.ports);
    return fake;
  }

  it('saves the audio and its script, reports both and clears the pending task', async () => {
    const fake = run({ frames: [{ type: 'progress' }, { type: 'progress' }, { type: 'done' }], polls: [progress(1), progress(2)], meta });
    const answer = await generateAudioBrief(settings, vault, { instruction: 'Talk', mode: 'deep', output_language: 'ja' }, {}, undefined, false, 'ja');
    const submit = fake.requests[0];
    expect(submit?.body).toEqual({ name: 'audio.brief', params: { instruction: 'Talk', mode: 'deep', output_language: 'ja' }, locale: 'ja' });
    expect(answer.vaultFilePath).toMatch(/^QUORVANTIS_Audio\/Q3_Review__costs_\d.*\.mp3$/);
    expect(answer.scriptVaultPath).toBe(answer.vaultFilePath.replace(/\.mp3$/, '.md'));
    const script = fake.written.get(`${vault}/${answer.scriptVaultPath}`) as string;
    expect(script).toContain(`\naudio: ${answer.vaultFilePath}\n`);
    expect(script.endsWith('---\n**Host:** Hi\n**Guest:** Hello')).toBe(true);
    expect(fake.reports.map((r) => r.patch.current_activity).filter(Boolean)).toEqual([
      'Preparing the audio brief',
      'Producing step 1 of 3',
      'Producing step 2 of 3',
    ]);
    const last = fake.reports.at(-1);
    expect(last?.runId).toBe(`task:${fake_task_id}`);
    expect(last?.patch.result_summary).toBe('Audio and transcript completed');
    expect(last?.patch.artifacts).toEqual([
      { kind: 'audio', label: 'Q3 Review: costs', path: answer.vaultFilePath },
      { kind: 'document', label: 'Q3 Review: costs transcript', path: answer.scriptVaultPath },
    ]);
    expect(fake.storage.size).toBe(0);
  });

  it('polls every 3 s after the stream breaks and still saves', async () => {
    vi.useFakeTimers();
    const fake = run({
      frames: [{ type: 'progress' }, { type: 'progress' }, 'drop'],
      polls: [progress(1), progress(2), progress(2), { status: 'done' }],
      meta,
    });
    const done = generateAudioBrief(settings, vault, { content: 'Note', mode: 'deep', output_language: 'en' });
    const polls = () => fake.requests.filter((r) => r.path.endsWith('/poll')).length;
    await vi.advanceTimersByTimeAsync(0);
    expect(polls()).toBe(2);
    await vi.advanceTimersByTimeAsync(2999);
    expect(polls()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls()).toBe(3);
    await vi.advanceTimersByTimeAsync(3000);
    const answer = await done;
    expect(polls()).toBe(4);
    expect(fake.written.has(`${vault}/${answer.vaultFilePath}`)).toBe(true);
  });

  it('a cancel while the service is taking the task still cancels that task once its id arrives', async () => {
    const fake = run({ frames: [{ type: 'done' }], polls: [progress(1)] });
    let answerSubmit: () => void = () => {};
    const taken = new Promise<void>((resolve) => (answerSubmit = resolve));
    const fetchFake = fake.ports.fetch;
    restore = setBriefPorts({
      ...fake.ports,
      fetch: async (url, init) => {
        if (String(url).endsWith('/api/task/submit-async')) await taken;
        return fetchFake(url, init);
      },
    });
    const controller = new AbortController();
    const done = generateAudioBrief(settings, vault, { content: 'Note', mode: 'deep', output_language: 'en' }, {}, controller.signal);
    const outcome = expect(done).rejects.toThrow('audio.brief cancelled while it was being submitted');
    controller.abort('by the user');
    await outcome;
    expect(fake.requests.map((r) => r.path)).toEqual([]);
    answerSubmit();
    await vi.waitFor(() => expect(fake.requests.map((r) => r.path)).toEqual(['/api/task/submit-async', `/api/task/${fake_task_id}/cancel`]));
    // Nothing is left for a reloaded page to resume, and nothing was written.
    expect(fake.storage.size).toBe(0);
    expect(fake.written.size).toBe(0);
  });

  it('fails the poll loop at once when the 30-minute signal fires', async () => {
    vi.useFakeTimers();
    run({ frames: ['drop'], polls: [progress(1)] });
    const controller = new AbortController();
    const done = generateAudioBrief(settings, vault, { content: 'Note', mode: 'deep', output_language: 'en' }, {}, controller.signal);
    const outcome = expect(done).rejects.toThrow('audio.brief poll cancelled (signal aborted)');
    await vi.advanceTimersByTimeAsync(7000);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    await outcome;
  });

  it('gives up 30 minutes after polling began', async () => {
    vi.useFakeTimers();
    run({ frames: ['drop'], polls: [progress(1)] });
    const done = generateAudioBrief(settings, vault, { content: 'Note', mode: 'deep', output_language: 'en' });
    const outcome = expect(done).rejects.toThrow(/^audio\.brief poll timeout \(30min, last stream err: network error\)$/);
    await vi.advanceTimersByTimeAsync(30 * 60_000 + 3000);
    await outcome;
  });

  it.each([
    ['an error frame with a message', [{ type: 'error', message: 'voice unavailable' }], [], 'voice unavailable'],
    ['an error frame with only an error', [{ type: 'error', error: 'E_VOICE' }], [], 'E_VOICE'],
    ['a bare error frame', [{ type: 'error' }], [], 'audio.brief failed'],
    ['a cancelled frame', [{ type: 'cancelled' }], [], 'audio.brief task cancelled'],
    ['a failed record after a break', ['drop'], [{ status: 'failed', error_message: 'no voice' }], 'no voice'],
    ['a failed record without a message', ['drop'], [{ status: 'failed' }], 'audio.brief failed'],
  ] as const)('%s fails with %j and writes nothing', async (_name, frames, polls, message) => {
    vi.useFakeTimers();
    const fake = run({ frames: [...frames], polls: [...polls] });
    const onError = vi.fn();
    const done = generateAudioBrief(settings, vault, { content: 'Note', mode: 'deep', output_language: 'en' }, { onError });
    const outcome = expect(done).rejects.toThrow(message);
    await vi.advanceTimersByTimeAsync(3000);
    await outcome;
    expect(fake.written.size).toBe(0);
    expect(fake.storage.size).toBe(0);
    expect(fake.requests.some((r) => r.path.endsWith('/result-bytes'))).toBe(false);
  });

  it.each([['a JSON message', 402, { message: 'quota exceeded' }, 'quota exceeded']])(
    'a refused submit with %s fails with it',
    async (_name, status, _body, message) => {
      run({ frames: [], polls: [], submitStatus: status });
      await expect(generateAudioBrief(settings, vault, { content: 'x', mode: 'deep', output_language: 'en' })).rejects.toThrow(message);
    },
  );

  it('saves the audio without a script when meta.json is missing', async () => {
    const fake = run({ frames: [{ type: 'done' }], polls: [], meta: null, resultType: 'audio/wav' });
    const answer = await generateAudioBrief(settings, vault, { instruction: '  Weekly plan ', mode: 'deep', output_language: 'en' });
    expect(answer.vaultFilePath).toMatch(/^QUORVANTIS_Audio\/Weekly_plan_.*\.wav$/);
    expect(answer.scriptVaultPath).toBeNull();
    expect(fake.reports.at(-1)?.patch.result_summary).toBe('Audio completed');
  });
});

describe('resuming a brief', () => {
  let restore: () => void = () => {};
  afterEach(() => restore());
  const pending = { taskId: fake_task_id, vaultPath: vault, title: 'Earlier brief', submittedAt: '2026-12-17T08:59:00Z' };

  it.each([
    ['a running task, followed to its end', [progress(1), progress(2)], [{ type: 'progress' }, { type: 'done' }], 'saved'],
    ['a task done meanwhile', [{ status: 'done' }], [], 'saved'],
    ['a task failed meanwhile', [{ status: 'failed' }], [], 'audio.brief task failed (resume detected)'],
    ['a task cancelled meanwhile', [{ status: 'cancelled' }], [], 'cancelled'],
  ] as const)('%s', async (_name, polls, frames, expected) => {
    const fake = fakeRemote({ frames: [...frames], polls: [...polls], meta: { script: 'x' } });
    restore = setBriefPorts(fake.ports);
    AudioBriefServicePersistence.save(pending);
    expect(fake.storage.get(pending_task_key)).toBe(fake_task_id);
    const errors: string[] = [];
    let cancelled = false;
    const answer = await resumeAudioBrief(settings, pending, { onError: (e) => errors.push(e.message), onCancelled: () => (cancelled = true) });
    expect(fake.reports[0]?.patch.current_activity).toBe('Reconnecting to the audio brief');
    if (expected === 'saved') {
      expect(answer?.vaultFilePath).toMatch(/^QUORVANTIS_Audio\/Earlier_brief_/);
    } else {
      expect(answer).toBeNull();
      if (expected === 'cancelled') expect(cancelled).toBe(true);
      else expect(errors).toEqual([expected]);
    }
    expect(fake.storage.has(pending_params_key)).toBe(false);
  });

  it('reads no pending task whose two keys disagree', () => {
    const fake = fakeRemote({ frames: [], polls: [] });
    restore = setBriefPorts(fake.ports);
    fake.storage.set(pending_task_key, 'other');
    fake.storage.set(pending_params_key, JSON.stringify(pending));
    expect(AudioBriefServicePersistence.load()).toBeNull();
  });
});

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
