import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { translatorFor } from '../i18n';
import { MinutesArchiveView } from './MinutesArchiveView';
import { useAppStore } from '../shell';
import { MinutesSeal, SealMark } from './MinutesSeal';
import { openFinishedRecord, RecordingTabView } from './RecordingTabHost';
import { freshSession, MINUTES_RECORDING_TAB, type RecordingSession } from './recordingStore';

const session = (changes: Partial<RecordingSession>): RecordingSession => ({
  ...freshSession({ id: 's1', mode: 'quick', startedAt: 0, elapsedSec: 75.9, segments: [], notes: [], closed: false }, 'recording'),
  ...changes,
});

const t = translatorFor('en');
const tab = (value: RecordingSession | null) => renderToStaticMarkup(createElement(RecordingTabView, { session: value, t }));

describe('the recording tab', () => {
  it.each([
    {
      name: 'a known error key',
      error: 'minutes.err_no_model',
      text: 'Transcription incomplete — No transcription model yet — download one under Settings · Local models. The original audio is kept whole on this device. Nothing is lost.',
    },
    { name: 'a core message', error: 'asr: 音频文件不存在: /nope.wav', text: 'Transcription incomplete — asr: 音频文件不存在: /nope.wav. The original audio' },
  ])('explains $name and offers a retry', ({ error, text }) => {
    const html = tab(session({ state: 'error', error, transcribeProgress: { pct: 50, segDone: 1, segTotal: 2 } }));
    expect(html).toContain(text);
    expect(html).toContain('Retry later');
    expect(html).toContain('Segments 1 / ~2');
  });

  it.each([
    { state: 'recording' as const, shows: 'End → keep record', hides: 'Transcribe' },
    { state: 'paused' as const, shows: 'Paused', hides: 'Retry later' },
    { state: 'transcribing' as const, shows: 'on-device · whisper.cpp', hides: 'End → keep record' },
  ])('shows the right view while $state', ({ state, shows, hides }) => {
    const html = tab(session({ state }));
    expect(html).toContain(shows);
    expect(html).not.toContain(hides);
  });

  it('offers a new recording without a session', () => {
    expect(tab(null)).toContain('New recording');
    expect(tab(session({ state: 'done' }))).toContain('New recording');
  });

  it('marks every step done and offers the record once the note is written', () => {
    const html = tab(
      session({ state: 'done', archivePath: '/v/Minutes/Quick note 20261214-091502.md', transcribeProgress: { pct: 100, segDone: 2, segTotal: 2 } }),
    );
    expect(html).toContain('Open record');
    expect(html).not.toContain('Run in background');
    expect(html.match(/data-step="done"/g)).toHaveLength(2);
    expect(tab(session({ state: 'sealing' }))).toContain('Run in background');
  });

  it('opens the note and closes the recording tab', () => {
    useAppStore.setState({ openTabs: ['/v/a.md', MINUTES_RECORDING_TAB], activeFile: MINUTES_RECORDING_TAB });
    openFinishedRecord('/v/Minutes/Talk.md');
    const app = useAppStore.getState();
    expect(app.openTabs).toEqual(['/v/a.md', '/v/Minutes/Talk.md']);
    expect(app.activeFile).toBe('/v/Minutes/Talk.md');
  });
});

describe('the seal', () => {
  const seal = (size: 'stamp' | 'mini' | 'inline', mark: string, latin: boolean) => renderToStaticMarkup(createElement(SealMark, { size, mark, latin }));
  it.each([
    { size: 'stamp' as const, mark: 'FINAL', latin: true, box: 62, tilt: 3, texts: ['FINAL'] },
    { size: 'mini' as const, mark: 'RES.', latin: true, box: 26, tilt: -2, texts: ['RES.'] },
    { size: 'stamp' as const, mark: '定稿', latin: false, box: 62, tilt: 3, texts: ['定', '稿'] },
    { size: 'mini' as const, mark: '決', latin: false, box: 26, tilt: -2, texts: ['決'] },
    { size: 'inline' as const, mark: 'FINAL', latin: true, box: 14, tilt: 0, texts: [] },
  ])('$size $mark: a $box px box tilted $tilt°', ({ size, mark, latin, box, tilt, texts }) => {
    const html = seal(size, mark, latin);
    expect(html).toContain(`width="${box}"`);
    expect(html).toContain(`rotate(${tilt}deg)`);
    expect(html).toContain(`data-seal="${latin ? 'latin' : 'cjk'}"`);
    expect(html).toContain(`aria-label="${mark}"`);
    expect([...html.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((m) => m[1])).toEqual(texts);
  });

  it('sets the full mark beside the inline drawing', () => {
    const html = renderToStaticMarkup(createElement(MinutesSeal, { size: 'inline' }));
    expect(html).toMatch(/^<span class="minutes-seal-badge"><svg[^>]*aria-label="FINAL"[\s\S]*<\/svg>FINAL<\/span>$/);
  });
});

describe('the record view', () => {
  it('shows kicker, title, draft badge, rows and the sections', () => {
    const content = [
      '---',
      'title: Quick note 20261214-091502',
      '"quor:minutes_role": record',
      '"quor:minutes_status": draft',
      '"quor:minutes_date": "2026-12-14 09:15"',
      '"quor:minutes_attendees": [Ana, Bo]',
      '---',
      '',
      '## Quick note',
      '',
      'Hello.',
      '',
    ].join('\n');
    const html = renderToStaticMarkup(createElement(MinutesArchiveView, { filePath: '/v/Minutes/x.md', content }));
    for (const part of [
      'VOZEVEDI — KEPT RECORD',
      '<h1>Quick note 20261214-091502</h1>',
      'DRAFT',
      '2026-12-14 09:15',
      'Ana · Bo',
      '<h2>Quick note</h2>',
      'Hello.',
    ])
      expect(html).toContain(part);
  });

  it('falls back to the file name and stamps a sealed note', () => {
    const html = renderToStaticMarkup(
      createElement(MinutesArchiveView, { filePath: '/v/Minutes/Old talk.md', content: '---\n"quor:minutes_status": sealed\n---\nbody' }),
    );
    expect(html).toContain('<h1>Old talk</h1>');
    expect(html).toContain('FINAL');
    expect(html).not.toContain('Attendees');
  });
});
