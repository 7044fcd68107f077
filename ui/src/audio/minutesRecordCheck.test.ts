import { describe, expect, it } from 'vitest';
import { followMinutesRecord, type MinutesRecordCheck, type MinutesRecordFiles } from './minutesRecordCheck';

const record = '---\ntitle: Talk\n"quor:minutes_role": record\n"quor:minutes_status": draft\n---\n\n## Quick note\n\nhello\n';
const extract = '---\n"quor:minutes_role": extract\n---\nbody\n';
const plain = '# Plan\n\n"quor:minutes_role": record\n';

/** Files whose reads wait until the test answers them, with the watcher's callback exposed. */
function heldFiles() {
  const reads: { path: string; answer: (text: string | Error) => void }[] = [];
  let changed: (() => void) | null = null;
  let stopped = false;
  const files: MinutesRecordFiles = {
    readText: (path) => new Promise((resolve, reject) => reads.push({ path, answer: (v) => (v instanceof Error ? reject(v) : resolve(v)) })),
    watch: (_path, onChange) => {
      changed = onChange;
      return () => {
        stopped = true;
      };
    },
  };
  return { files, reads, change: () => changed?.(), isStopped: () => stopped };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

/** A record note followed until its first read has landed. */
async function shownRecord() {
  const held = heldFiles();
  const checks: MinutesRecordCheck[] = [];
  const stop = followMinutesRecord('/v/Minutes/Talk.md', held.files, (c) => checks.push(c));
  held.reads[0]!.answer(record);
  await settle();
  return { held, checks, stop };
}

describe('whether a document tab is a Minutes record', () => {
  it.each<[string, string | Error, MinutesRecordCheck['kind']]>([
    ['a record note', record, 'record'],
    ['an extract note', extract, 'document'],
    ['the key outside the front matter', plain, 'document'],
    ['an unreadable file', new Error('EACCES'), 'document'],
  ])('%s → %s', async (_label, content, want) => {
    const held = heldFiles();
    const checks: MinutesRecordCheck[] = [];
    followMinutesRecord('/v/Minutes/Talk.md', held.files, (c) => checks.push(c));
    held.reads[0]!.answer(content);
    await settle();
    expect(checks.map((c) => c.kind)).toEqual([want]);
    if (want === 'record') expect(checks[0]).toEqual({ kind: 'record', text: record });
  });

  it('never reads a file that is not Markdown', () => {
    const held = heldFiles();
    const checks: MinutesRecordCheck[] = [];
    followMinutesRecord('/v/Minutes/take.wav', held.files, (c) => checks.push(c));
    expect(held.reads).toHaveLength(0);
    expect(checks).toEqual([{ kind: 'document' }]);
  });

  it('follows a rewrite of a shown record, and an older read never lands over a newer one', async () => {
    const { held, checks } = await shownRecord();
    held.change();
    held.change();
    const rewritten = record.replace('hello', 'hello again');
    held.reads[2]!.answer(rewritten);
    held.reads[1]!.answer(plain);
    await settle();
    expect(checks).toEqual([
      { kind: 'record', text: record },
      { kind: 'record', text: rewritten },
    ]);
  });

  it('stops following a record that is rewritten as a plain note', async () => {
    const { held, checks } = await shownRecord();
    held.change();
    held.reads[1]!.answer(plain);
    await settle();
    expect(checks.map((c) => c.kind)).toEqual(['record', 'document']);
    expect(held.isStopped()).toBe(true);
  });

  it('never watches a note shown in the text editor', async () => {
    const held = heldFiles();
    followMinutesRecord('/v/Plan.md', held.files, () => {});
    held.reads[0]!.answer(plain);
    await settle();
    held.change();
    expect(held.reads).toHaveLength(1);
  });

  it('drops what arrives after the tab moved on and stops watching', async () => {
    const { held, checks, stop } = await shownRecord();
    held.change();
    stop();
    held.reads[1]!.answer(plain);
    await settle();
    expect(checks.map((c) => c.kind)).toEqual(['record']);
    expect(held.isStopped()).toBe(true);
  });
});
