import { afterEach, describe, expect, it } from 'vitest';
import { parse } from 'yaml';
import { splitFrontMatter } from '../../../shell';
import type { CrystalGate } from '../../crystalGate';
import {
  archiveCrystal,
  birthBaseline,
  calculateConfidence,
  configureConfidenceValidator,
  confidenceBand,
  normalizeConfidenceLog,
  previewConfidenceUpdate,
  readConfidenceState,
  restoreCrystal,
  rounded,
  setCrystalDomain,
  updateConfidence,
  type ConfidenceFiles,
} from './UpdateConfidence';

const note = (front: string) => `---\nid: crys-1\n${front}\n---\n# Harbour\n\nThe tide turns. ^p1\n`;

function vault(initial: Record<string, string>) {
  const files = new Map(Object.entries(initial));
  const adapter: ConfidenceFiles = {
    read: async (path) => {
      const text = files.get(path);
      if (text === undefined) throw new Error(`no such file: ${path}`);
      return text;
    },
    modify: async (path, text) => {
      files.set(path, text);
    },
  };
  return { files, adapter };
}

function gate(verdict: { ok: boolean; error?: string } = { ok: true }) {
  const seen: string[] = [];
  const validator: CrystalGate = async (markdown) => {
    seen.push(markdown);
    return verdict;
  };
  configureConfidenceValidator(validator);
  return seen;
}

const front = (text: string) => parse(splitFrontMatter(text).block!) as Record<string, unknown>;

afterEach(() => configureConfidenceValidator(null));

describe('rounded', () => {
  it.each([
    [0.1 + 0.2, 0.3],
    [0.845, 0.85],
    [0.5 + 0.15, 0.65],
    [0.8049999, 0.8],
  ])('%s → %s', (value, expected) => {
    expect(rounded(value)).toBe(expected);
  });
});

describe('endorsements of a crystal born at 0.5', () => {
  it('rise 0.65, 0.75, 0.81, 0.84, 0.85, then answer cap_reached; the note keeps its body and its log', async () => {
    const { files, adapter } = vault({ 'c/a.md': note('confidence: 0.5') });
    gate();
    const seen: unknown[] = [];
    for (let step = 0; step < 6; step += 1) {
      const answer = await updateConfidence(adapter, 'c/a.md', 'endorse', { from: 'detail' });
      seen.push(answer.status === 'noop' ? answer.reason : answer.to);
    }
    expect(seen).toEqual([0.65, 0.75, 0.81, 0.84, 0.85, 'cap_reached']);
    const written = files.get('c/a.md')!;
    expect(splitFrontMatter(written).body).toBe('# Harbour\n\nThe tide turns. ^p1\n');
    const data = front(written);
    expect(data.confidence).toBe(0.85);
    const log = data['quor:confidence_log'] as Record<string, unknown>[];
    expect(log).toHaveLength(5);
    expect(Object.keys(log[0]!)).toEqual(['type', 'at', 'from', 'birth']);
    expect(log[0]).toMatchObject({ type: 'endorse', from: 'detail', birth: 0.5 });
    expect(log.slice(1).every((signal) => !('birth' in signal))).toBe(true);
    expect(data.updated_at).toBe(log[4]!.at);
  });

  it('two endorsements asked at once run one after the other', async () => {
    const { adapter } = vault({ 'c/a.md': note('confidence: 0.5') });
    gate();
    const answers = await Promise.all([
      updateConfidence(adapter, 'c/a.md', 'endorse', { from: 'detail' }),
      updateConfidence(adapter, 'c/a.md', 'endorse', { from: 'inbox' }),
    ]);
    expect(answers.map((answer) => [answer.from, answer.to])).toEqual([
      [0.5, 0.65],
      [0.65, 0.75],
    ]);
  });
});

describe('caps and proven signals', () => {
  it('a crystal born at 0.8 is capped at 0.85 by its first endorsement, then cap_reached', async () => {
    const { adapter } = vault({ 'a.md': note('confidence: 0.8') });
    gate();
    expect(await updateConfidence(adapter, 'a.md', 'endorse', { from: 'detail' })).toMatchObject({ status: 'updated', from: 0.8, to: 0.85, band: 'endorsed' });
    expect(await updateConfidence(adapter, 'a.md', 'endorse', { from: 'detail' })).toMatchObject({ status: 'noop', reason: 'cap_reached', to: 0.85 });
  });

  it('a proven signal after the endorsements lifts the cap to 0.95; the same ref again is a duplicate', async () => {
    const { adapter } = vault({ 'a.md': note('confidence: 0.8') });
    gate();
    await updateConfidence(adapter, 'a.md', 'endorse', { from: 'detail' });
    expect(await updateConfidence(adapter, 'a.md', 'proven', { from: 'chat', ref: 'turn-1' })).toMatchObject({
      status: 'updated',
      from: 0.85,
      to: 0.95,
      band: 'earned',
    });
    expect(await updateConfidence(adapter, 'a.md', 'proven', { from: 'chat', ref: 'turn-1' })).toMatchObject({ status: 'noop', reason: 'duplicate_ref' });
    expect(await updateConfidence(adapter, 'a.md', 'proven', { from: 'chat', ref: 'turn-2' })).toMatchObject({ status: 'noop', reason: 'cap_reached' });
  });

  it.each([
    ['from the detail', { from: 'detail' as const, ref: 'x' }],
    ['without a ref', { from: 'chat' as const }],
  ])('refuses a proven signal %s', async (_name, options) => {
    const { adapter } = vault({ 'a.md': note('confidence: 0.5') });
    gate();
    await expect(updateConfidence(adapter, 'a.md', 'proven', options)).rejects.toThrow('A proven signal requires from=chat and a stable ref');
  });
});

describe('what is refused, leaving the note as it was', () => {
  it.each([
    ['a confidence above 1', 'confidence: 1.2', 'Invalid crystal confidence: 1.2'],
    ['a missing confidence', 'title: t', 'Invalid crystal confidence: undefined'],
    ['a quoted confidence', 'confidence: "0.5"', 'Invalid crystal confidence: 0.5'],
  ])('%s', async (_name, fields, message) => {
    const original = note(fields);
    const { files, adapter } = vault({ 'a.md': original });
    const seen = gate();
    await expect(updateConfidence(adapter, 'a.md', 'endorse', { from: 'detail' })).rejects.toThrow(message);
    await expect(archiveCrystal(adapter, 'a.md')).rejects.toThrow(message);
    await expect(readConfidenceState(adapter, 'a.md')).rejects.toThrow(message);
    expect(() => previewConfidenceUpdate(front(original).confidence, [], 'endorse')).toThrow(message);
    expect(files.get('a.md')).toBe(original);
    expect(seen).toEqual([]);
  });

  it('every rewrite without a gate', async () => {
    const original = note('confidence: 0.5\ntype: crystal');
    const { files, adapter } = vault({ 'a.md': original });
    for (const run of [
      () => updateConfidence(adapter, 'a.md', 'endorse', { from: 'detail' }),
      () => setCrystalDomain(adapter, 'a.md', ['ai']),
      () => archiveCrystal(adapter, 'a.md'),
      () => restoreCrystal(adapter, 'a.md'),
    ]) {
      await expect(run()).rejects.toThrow('Confidence validator is not configured');
    }
    expect(files.get('a.md')).toBe(original);
  });

  it.each([
    [
      'with its reason',
      { ok: false, error: 'Crystal validation authorization failed.' },
      'Canonical crystal validation rejected write: Crystal validation authorization failed.',
    ],
    ['without one', { ok: false }, 'Canonical crystal validation rejected write: unknown error'],
  ])('a gate refusal %s', async (_name, verdict, message) => {
    const original = note('confidence: 0.5\ntype: crystal');
    const { files, adapter } = vault({ 'a.md': original });
    const seen = gate(verdict);
    await expect(updateConfidence(adapter, 'a.md', 'endorse', { from: 'detail' })).rejects.toThrow(message);
    await expect(setCrystalDomain(adapter, 'a.md', ['ai'])).rejects.toThrow(message);
    await expect(archiveCrystal(adapter, 'a.md')).rejects.toThrow(message);
    await expect(restoreCrystal(adapter, 'a.md')).rejects.toThrow(message);
    expect(files.get('a.md')).toBe(original);
    expect(seen).toHaveLength(4);
  });
});

describe('the other rewrites', () => {
  it('submit exactly the text they write', async () => {
    const { files, adapter } = vault({ 'a.md': note('type: crystal\nstatus: active\nconfidence: 0.7') });
    const seen = gate();
    expect(await setCrystalDomain(adapter, 'a.md', [' ai ', '', 'sea', 'ai'])).toEqual({ domain: ['ai', 'sea'] });
    expect(front(files.get('a.md')!).domain).toEqual(['ai', 'sea']);
    expect(await archiveCrystal(adapter, 'a.md')).toEqual({ confidence: 0.7 });
    expect(front(files.get('a.md')!).status).toBe('archived');
    expect(await restoreCrystal(adapter, 'a.md')).toEqual({ status: 'crystallized' });
    expect(front(files.get('a.md')!).status).toBe('crystallized');
    expect(seen[2]).toBe(files.get('a.md'));
  });

  it('restore a kind other than crystal as raw', async () => {
    const { adapter } = vault({ 'a.md': note('type: capture\nstatus: archived\nconfidence: 0.7') });
    gate();
    expect(await restoreCrystal(adapter, 'a.md')).toEqual({ status: 'raw' });
  });
});

describe('the log', () => {
  it('drops signals that break the rules, and the baseline is derived again', async () => {
    const raw = [
      { type: 'endorse', at: '2026-01-01T00:00:00Z', from: 'email', birth: 0.5 },
      { type: 'endorse', from: 'detail' },
      { type: 'endorse', at: '', from: 'detail' },
      { type: 'like', at: '2026-01-02T00:00:00Z', from: 'detail' },
      { type: 'proven', at: '2026-01-03T00:00:00Z', from: 'chat', ref: 7 },
      'endorse',
      { from: 'detail', at: '2026-01-04T00:00:00Z', type: 'endorse', extra: 1 },
      { type: 'proven', at: '2026-01-05T00:00:00Z', from: 'chat', ref: 'turn-9' },
    ];
    const log = normalizeConfidenceLog(raw);
    expect(log).toEqual([
      { type: 'endorse', at: '2026-01-04T00:00:00Z', from: 'detail' },
      { type: 'proven', at: '2026-01-05T00:00:00Z', from: 'chat', ref: 'turn-9' },
    ]);
    expect(Object.keys(log[0]!)).toEqual(['type', 'at', 'from']);
    // 0.9 now, less one endorsement (0.15) and one proven signal (0.05)
    expect(birthBaseline(0.9, log)).toBe(0.7);
    expect(calculateConfidence(0.7, log)).toBe(0.9);
    expect(confidenceBand(log)).toBe('earned');
    expect(normalizeConfidenceLog('not a list')).toEqual([]);
  });

  it('reads the state of a note with a cleaned log', async () => {
    const { adapter } = vault({
      'a.md': note(
        'confidence: 0.65\nquor:confidence_log:\n  - type: endorse\n    at: 2026-01-01T00:00:00Z\n    from: detail\n    birth: 0.5\n  - type: endorse\n    from: email',
      ),
    });
    expect(await readConfidenceState(adapter, 'a.md')).toEqual({
      confidence: 0.65,
      log: [{ type: 'endorse', at: '2026-01-01T00:00:00Z', from: 'detail', birth: 0.5 }],
      band: 'endorsed',
    });
  });

  it('previews from the birth, whatever the stored value', () => {
    const log = normalizeConfidenceLog([{ type: 'endorse', at: 'x', from: 'detail', birth: 0.5 }]);
    expect(previewConfidenceUpdate(0.65, log, 'endorse')).toBe(0.75);
    expect(previewConfidenceUpdate(0.5, [], 'proven')).toBe(0.55);
  });
});
