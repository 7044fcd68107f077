import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../conversation';
import { artifactStateOf, artifactViewOf, inlineQualityOf } from './artifactStatus';
import { formatDuration, pdfPageCount } from './AttachmentCards';
import { effortFallbackOf, effortTrackPosition, nextMemoryMode, nextPersonaName, personaRowLabel } from './controls';
import { cutForEdit, editableMessageId, editDraftOf, prepareAnswerInsert, quoteIntoDraft, SINGLE_INSERT_LIMIT_BYTES } from './messageActions';
import { adjacentQuestion, nearestOrdinal, railCounter, railDensity, railEntries, railPosition, railPreviewText, railShown } from './ordinalRail';

const msg = (id: string, role: ChatMessage['role'], content = id, extra: Partial<ChatMessage> = {}): ChatMessage => ({ id, role, content, ...extra });

describe('insert limit', () => {
  // The appended text is "\n\n" + answer + "\n": three bytes around the answer.
  it.each([
    { answer: 'a'.repeat(SINGLE_INSERT_LIMIT_BYTES - 3), ok: true },
    { answer: 'a'.repeat(SINGLE_INSERT_LIMIT_BYTES - 2), ok: false },
    // Bytes, not characters: "é" is two bytes.
    { answer: 'é'.repeat((SINGLE_INSERT_LIMIT_BYTES - 3) / 2 + 1), ok: false },
    { answer: `  ${'a'.repeat(SINGLE_INSERT_LIMIT_BYTES - 3)}\n\n`, ok: true },
  ])('an answer of $answer.length characters: $ok', ({ answer, ok }) => {
    const prepared = prepareAnswerInsert(answer);
    expect(prepared.ok).toBe(ok);
    if (prepared.ok) {
      expect(new TextEncoder().encode(prepared.text).length).toBe(SINGLE_INSERT_LIMIT_BYTES);
      expect(prepared.text).toBe(`\n\n${answer.trim()}\n`);
    }
  });
});

describe('rail formulas', () => {
  it.each([
    { ordinal: 1, count: 1, percent: 50 },
    { ordinal: 1, count: 5, percent: 2 },
    { ordinal: 5, count: 5, percent: 98 },
    { ordinal: 3, count: 5, percent: 50 },
    { ordinal: 2, count: 3, percent: 50 },
  ])('message $ordinal of $count sits at $percent%', ({ ordinal, count, percent }) => {
    expect(railPosition(ordinal, count)).toBeCloseTo(percent, 10);
  });

  it.each([
    { height: 80, count: 10, density: 'full' },
    { height: 79, count: 10, density: 'merged' },
    { height: 40, count: 10, density: 'merged' },
    { height: 39, count: 10, density: 'questions' },
  ])('$height px for $count messages is $density', ({ height, count, density }) => {
    expect(railDensity(height, count)).toBe(density);
  });

  it.each([
    { index: 0, count: 1, percent: 50 },
    { index: 0, count: 5, percent: 6 },
    { index: 4, count: 5, percent: 94 },
    { index: 1, count: 3, percent: 50 },
  ])('effort $index of $count sits at $percent%', ({ index, count, percent }) => {
    expect(effortTrackPosition(index, count)).toBeCloseTo(percent, 10);
  });

  const conversation = [msg('u1', 'user'), msg('s', 'system'), msg('a1', 'assistant'), msg('u2', 'user'), msg('a2', 'assistant'), msg('u3', 'user')];

  it('counts only user and assistant messages and appears with the fourth question', () => {
    expect(railEntries(conversation).map((entry) => [entry.message.id, entry.ordinal])).toEqual([
      ['u1', 1],
      ['a1', 2],
      ['u2', 3],
      ['a2', 4],
      ['u3', 5],
    ]);
    expect(railShown(conversation)).toBe(false);
    expect(railShown([...conversation, msg('a3', 'assistant')])).toBe(false);
    expect(railShown([...conversation, msg('u4', 'user')])).toBe(true);
  });

  it.each([
    { percent: 26, density: 'full', picked: 'a1' },
    // Halfway between ordinals 1 (2%) and 2 (26%): the earlier wins.
    { percent: 14, density: 'full', picked: 'u1' },
    { percent: 26, density: 'questions', picked: 'u1' },
    { percent: 40, density: 'questions', picked: 'u2' },
    { percent: 99, density: 'merged', picked: 'u3' },
  ])('pointing at $percent% in $density picks $picked', ({ percent, density, picked }) => {
    expect(nearestOrdinal(railEntries(conversation), percent, density as never)?.message.id).toBe(picked);
  });

  it('jumps between questions and words the preview', () => {
    const entries = railEntries(conversation);
    expect(adjacentQuestion(entries, 1, 1)?.message.id).toBe('u2');
    expect(adjacentQuestion(entries, 4, -1)?.message.id).toBe('u2');
    expect(adjacentQuestion(entries, 5, 1)).toBeNull();
    expect(railCounter(3, 12)).toBe('03 / 12');
    expect(railCounter(104, 120)).toBe('104 / 120');
    expect(railPreviewText('## Plan\n- **bold** and `code` with [a link](http://x) and [[Crystal_A|alias]]')).toBe('Plan bold and code with a link and alias');
    const long = railPreviewText('字'.repeat(200));
    expect(Array.from(long)).toHaveLength(181);
    expect(long.endsWith('…')).toBe(true);
  });
});

describe('message actions', () => {
  it.each([
    { content: '![p.png](assets/img_1.jpg)\n[🎙 Voice](assets/audio_1.webm)\n[a.md](a.md)\n[▸docs, ▸more]\nwhat now?', draft: 'what now?' },
    { content: 'line one\nsee [this](http://x) inline\n<!-- quorvantis:unsent sanctum:1 -->', draft: 'line one\nsee [this](http://x) inline' },
  ])('the edit draft of a message drops its reference lines', ({ content, draft }) => {
    expect(editDraftOf(content)).toBe(draft);
  });

  it('an edit cuts the edited message and everything after it; only the last question is editable, never while streaming', () => {
    const messages = [msg('u1', 'user'), msg('a1', 'assistant'), msg('u2', 'user'), msg('a2', 'assistant')];
    expect(cutForEdit(messages, 'u2').map((m) => m.id)).toEqual(['u1', 'a1']);
    expect(editableMessageId(messages)).toBe('u2');
    expect(editableMessageId([...messages.slice(0, 3), msg('a2', 'assistant', '', { isStreaming: true })])).toBeNull();
  });

  it.each([
    { draft: '', answer: 'one\ntwo', next: '> one\n> two' },
    { draft: 'my words  \n', answer: 'one\n\nthree\n', next: 'my words\n\n> one\n> \n> three' },
  ])('quoting into $draft', ({ draft, answer, next }) => {
    expect(quoteIntoDraft(draft, answer)).toBe(next);
  });

  it('a model without the current effort falls back to its default; memory mode cycles', () => {
    expect(effortFallbackOf('grok-4.5', 'xhigh')).toEqual({ label: 'Grok 4.5', effort: 'High' });
    expect(effortFallbackOf('claude-opus-5', 'none')).toEqual({ label: 'Claude Opus 5', effort: 'High' });
    expect(effortFallbackOf('gpt-5.6-sol', 'none')).toBeNull();
    expect(['always', 'smart', 'off', 'weird'].map(nextMemoryMode)).toEqual(['smart', 'off', 'always', 'always']);
  });
});

describe('artifact cards', () => {
  it.each([
    { record: { path: 'notes/a.md', kind: 'document' }, kind: 'markdown', label: 'a.md' },
    { record: { path: 'site/index.HTML', kind: 'document' }, kind: 'html', label: 'index.HTML' },
    { record: { path: 'decks/q3.json', kind: 'deck', label: 'Q3 review' }, kind: 'deck', label: 'Q3 review' },
    { record: { path: 'a/voice.m4a', kind: 'audio' }, kind: 'audio', label: 'voice.m4a' },
    { record: { path: 'a/p.png', kind: 'image' }, kind: 'image', label: 'p.png' },
    { record: { path: 'a/data.csv', kind: 'other' }, kind: 'file', label: 'data.csv' },
  ])('$record.path is a $kind card', ({ record, kind, label }) => {
    expect(artifactViewOf(record)).toEqual({ path: record.path, kind, label });
  });

  it('reads the verdict the turn kept on the card record', () => {
    const record = {
      kind: 'document',
      label: 'page.html',
      path: 'site/page.html',
      html_quality_status: 'fail',
      html_quality_issues: ['320px · light · console_error · x', 3],
      html_external_domains: ['cdn.example.com'],
    };
    expect(inlineQualityOf(record)).toEqual({
      quality_status: 'fail',
      quality_issues: ['320px · light · console_error · x'],
      external_domains: ['cdn.example.com'],
    });
    expect(artifactStateOf('html', inlineQualityOf(record))).toBe('blocking');
    expect(inlineQualityOf({ path: 'a.md' })).toBeNull();
  });

  it('shows nothing for a record without a path', () => {
    expect([null, 'x', { path: '' }, { kind: 'image' }].map(artifactViewOf)).toEqual([null, null, null, null]);
  });

  it.each([
    { kind: 'markdown', stored: null, state: 'ready' },
    { kind: 'html', stored: null, state: 'checking' },
    { kind: 'html', stored: { quality_status: 'checking' }, state: 'checking' },
    { kind: 'html', stored: { quality_status: 'pass' }, state: 'pass' },
    { kind: 'html', stored: { quality_status: 'review_required' }, state: 'review' },
    { kind: 'html', stored: { quality_status: 'review_required', external_domains: ['cdn.example.com'] }, state: 'consent' },
    { kind: 'html', stored: { quality_status: 'fail', quality_issues: ['320px · light · console_error · ReferenceError: x'] }, state: 'blocking' },
    { kind: 'html', stored: { quality_status: 'fail', quality_issues: ['320px · dark · touch_target · small button'] }, state: 'refinement' },
    { kind: 'html', stored: { quality_status: 'error' }, state: 'error' },
  ] as const)('an $kind file stored as $stored.quality_status is $state', ({ kind, stored, state }) => {
    expect(artifactStateOf(kind, stored)).toBe(state);
  });
});

describe('attachment card details', () => {
  const bytes = (text: string) => new TextEncoder().encode(text);
  it.each([
    { pdf: '<< /Type /Pages /Kids [3 0 R 4 0 R] >> << /Type /Page >> << /Type/Page /Parent 2 0 R >>', pages: 2 },
    { pdf: '<< /Type /Catalog >> << /Type /Pages >>', pages: null },
    { pdf: '', pages: null },
  ])('$pages pages', ({ pdf, pages }) => {
    expect(pdfPageCount(bytes(pdf))).toBe(pages);
  });

  it.each([
    { seconds: 0, shown: '0′00″' },
    { seconds: 75.9, shown: '1′15″' },
    { seconds: 3599, shown: '59′59″' },
    { seconds: 3600, shown: '1:00:00' },
    { seconds: 3725, shown: '1:02:05' },
  ])('$seconds s reads $shown', ({ seconds, shown }) => {
    expect(formatDuration(seconds)).toBe(shown);
  });
});

describe('persona row', () => {
  it.each([
    { names: ['A', 'B', 'C'], active: 'C', next: 'A' },
    { names: ['A', 'B', 'C'], active: 'A', next: 'B' },
    { names: ['A', 'B'], active: 'Gone', next: 'A' },
    { names: [], active: 'A', next: null },
  ])('after $active in $names comes $next', ({ names, active, next }) => {
    expect(nextPersonaName(names, active)).toBe(next);
  });

  it.each([
    { authority: 'legacy', active: 'The Architect', label: { kind: 'name', name: 'The Architect' } },
    { authority: 'ready', active: '', label: { kind: 'default' } },
    { authority: 'poisoned', active: 'The Architect', label: { kind: 'unavailable' } },
    { authority: 'unbound', active: '', label: { kind: 'unavailable' } },
  ])('$authority with $active', ({ authority, active, label }) => {
    expect(personaRowLabel(authority, active)).toEqual(label);
  });
});
