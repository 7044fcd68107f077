import { describe, expect, it } from 'vitest';
import { buildMinutesNote, joinTranscripts, noteTimeText, recordingTitle } from './minutesNote';

const started = new Date(2026, 11, 14, 9, 15, 2).getTime();

describe('the Minutes note', () => {
  it('writes the quick-mode example exactly', () => {
    const title = recordingTitle('Quick note', started);
    expect(title).toBe('Quick note 20261214-091502');
    const text = buildMinutesNote({
      title,
      mode: 'quick',
      modeLabel: 'Quick note',
      startedAt: started,
      durationSec: 95.6,
      transcript: '  Hello there.\n',
      notes: [{ text: 'check budget', atSec: 75 }],
      notesHeading: 'Notes',
      archivePath: `Minutes/${title}.wav`,
    });
    expect(text).toBe(
      [
        '---',
        'title: Quick note 20261214-091502',
        '"quor:minutes_role": record',
        '"quor:minutes_status": draft',
        '"quor:minutes_mode": quick',
        '"quor:minutes_date": "2026-12-14 09:15"',
        '"quor:minutes_duration_sec": 96',
        '"quor:minutes_attendees": []',
        '"quor:original_file": "Minutes/Quick note 20261214-091502.wav"',
        '---',
        '',
        '## Quick note',
        '',
        'Hello there.',
        '',
        '## Notes',
        '',
        '- ▶ 01:15 — check budget',
        '',
      ].join('\n'),
    );
  });

  it('leaves out the archive key without an archive and ends after the transcript without notes', () => {
    const text = buildMinutesNote({
      title: 'Meeting 20261214-091502',
      mode: 'meeting',
      modeLabel: 'Meeting',
      startedAt: started,
      durationSec: 0.4,
      transcript: 'A\n\nB',
      notes: [],
      notesHeading: 'Notes',
      archivePath: null,
    });
    expect(text).not.toContain('quor:original_file');
    expect(text).toContain('"quor:minutes_duration_sec": 0\n"quor:minutes_attendees": []\n---\n');
    expect(text.endsWith('## Meeting\n\nA\n\nB\n')).toBe(true);
  });

  it.each([
    { at: 0, text: '00:00' },
    { at: 75, text: '01:15' },
    { at: 5999, text: '99:59' },
    { at: 6000, text: '100:00' },
    { at: 60_061, text: '1001:01' },
  ])('note at $at s reads $text', ({ at, text }) => {
    expect(noteTimeText(at)).toBe(text);
  });
});

describe('joining transcripts', () => {
  it.each([
    { texts: ['Hello.', ''], joined: 'Hello.' },
    { texts: ['A', 'B'], joined: 'A\n\nB' },
    { texts: ['  A ', '  ', '\nB\n'], joined: 'A\n\nB' },
    { texts: ['', ' '], joined: '' },
  ])('$texts → $joined', ({ texts, joined }) => {
    expect(joinTranscripts(texts)).toBe(joined);
  });
});
