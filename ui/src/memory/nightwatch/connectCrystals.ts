// Links two crystals: each lists the other's note name under `quor:connections`. Both new
// notes pass the service's canonical validator before either is written, so a refusal of the
// second never leaves a one-sided link behind.

import { frontMatterRecordForRewrite, splitFrontMatter } from '../../shell';
import { isSanctumPath } from '../sanctumSet';
import { renderNote, type ShellCoreAdapter } from '../crystallize/ShellCoreAdapter';

export type CrystalValidator = (markdown: string) => Promise<{ ok: boolean; error?: string }>;

export type ConnectOutcome = { readonly status: 'connected'; readonly written: readonly string[] } | { readonly status: 'noop' };

const noteName = (path: string) => (path.split('/').pop() ?? '').replace(/\.md$/i, '');

async function withConnection(adapter: ShellCoreAdapter, path: string, name: string): Promise<string | null> {
  const { block, body } = splitFrontMatter(await adapter.read(path));
  const data = { ...frontMatterRecordForRewrite(block) };
  const raw = data['quor:connections'];
  const list = Array.isArray(raw) ? raw.filter((item): item is string => typeof item === 'string' && item.trim() !== '') : [];
  if (list.includes(name)) return null;
  data['quor:connections'] = [...list, name];
  return renderNote(data, body);
}

/** `a` and `b` are vault-relative. Rejects with the first rule that fails. */
export async function connectCrystals(adapter: ShellCoreAdapter, a: string, b: string, validate: CrystalValidator): Promise<ConnectOutcome> {
  if (!a || !b) throw new Error('connectCrystals requires both paths');
  if (a === b) throw new Error('A crystal cannot connect to itself');
  if (isSanctumPath(`${adapter.vaultPath}/${a}`) || isSanctumPath(`${adapter.vaultPath}/${b}`)) {
    throw new Error('Sanctum crystals cannot be connected — their content must not leave the device');
  }
  const planned: Array<{ path: string; text: string }> = [];
  for (const [path, other] of [
    [a, b],
    [b, a],
  ] as const) {
    const text = await withConnection(adapter, path, noteName(other));
    if (text !== null) planned.push({ path, text });
  }
  for (const note of planned) {
    const verdict = await validate(note.text);
    if (!verdict.ok) {
      console.warn('[connectCrystals] canonical validator rejected write:', note.path, verdict.error ?? '');
      throw new Error('CRYSTAL_FORMAT_LEGACY');
    }
  }
  for (const note of planned) await adapter.modify(note.path, note.text);
  return planned.length > 0 ? { status: 'connected', written: planned.map((note) => note.path) } : { status: 'noop' };
}
