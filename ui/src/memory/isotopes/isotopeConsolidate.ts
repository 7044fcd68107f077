// Consolidation of a delivered batch of traits into the vault's trait files: a trait that
// resonates with one of its kind confirms it (its lineage and log grow, its confidence climbs
// the tier table); any other becomes a new pair of files.

import { stringify } from 'yaml';
import { samePath, useAppStore } from '../../shell';
import {
  confineIsotopePaths,
  findResonance,
  injectable_confidence,
  isRecord,
  isTier,
  isotope_folder,
  tierConfidence,
  traitFrontMatter,
  type IsotopeTier,
  type StoredTrait,
} from './isotopeTraits';
import { joinVault, shell_trait_files, type TraitFiles } from './traitFiles';

export const isotope_injectable_event = 'quorvantis:isotope-injectable';

export interface IsotopeInjectableDetail {
  readonly id: string;
  readonly trait_type: string;
  readonly tier: IsotopeTier;
  readonly confidence: number;
  readonly count: number;
}

/** One item of a consumer result's `intent_payload.isotopes`. */
export interface DeliveredIsotope {
  readonly path?: unknown;
  readonly vec_path?: unknown;
  readonly markdown?: unknown;
  readonly embedding?: unknown;
}

export interface ConsolidateOptions {
  readonly files?: TraitFiles;
  readonly isCurrent?: () => boolean;
  readonly now?: () => Date;
  readonly announce?: (detail: IsotopeInjectableDetail) => void;
}

export interface ConsolidateOutcome {
  readonly written: number;
  readonly merged: number;
  readonly skipped: number;
}

interface LoadedTrait extends StoredTrait {
  readonly mdPath: string;
}

function numbers(value: unknown): number[] | null {
  if (!Array.isArray(value) || value.length === 0 || !value.every((entry) => typeof entry === 'number' && Number.isFinite(entry))) return null;
  return value as number[];
}

async function loadTraits(vaultPath: string, files: TraitFiles): Promise<LoadedTrait[]> {
  const folder = joinVault(vaultPath, isotope_folder);
  const traits: LoadedTrait[] = [];
  for (const name of await files.fileNames(folder)) {
    if (!name.endsWith('.md')) continue;
    const id = name.slice(0, -3);
    try {
      const parsed = traitFrontMatter(await files.readText(`${folder}/${name}`));
      const kind = parsed?.record['isotope:trait_type'];
      const tier = parsed?.record['isotope:tier'];
      if (typeof kind !== 'string' || !isTier(tier)) continue;
      const vector = numbers(JSON.parse(await files.readText(`${folder}/${id}.vec`)));
      if (vector) traits.push({ id, kind, tier, vector, mdPath: `${folder}/${name}` });
    } catch {
      // an unreadable or half-written pair is not a trait
    }
  }
  return traits;
}

const traitText = (record: Record<string, unknown>, body: string) => `---\n${stringify(record, { lineWidth: 0 })}---\n${body}`;

export async function consolidateIsotopeBatch(
  vaultPath: string,
  items: readonly DeliveredIsotope[] | null | undefined,
  options: ConsolidateOptions = {},
): Promise<ConsolidateOutcome> {
  const outcome = { written: 0, merged: 0, skipped: 0 };
  if (!items || items.length === 0) return outcome;
  const files = options.files ?? shell_trait_files;
  const isCurrent = options.isCurrent ?? (() => samePath(useAppStore.getState().vaultPath ?? '', vaultPath));
  const now = options.now ?? (() => new Date());
  const announce = options.announce ?? ((detail) => window.dispatchEvent(new CustomEvent(isotope_injectable_event, { detail })));
  await files.mkdir(joinVault(vaultPath, isotope_folder));
  const traits = await loadTraits(vaultPath, files);

  for (const item of items) {
    if (!isCurrent()) break;
    try {
      const paths = confineIsotopePaths(item.path, item.vec_path);
      if (!paths) throw new Error('trait paths lie outside .quorvantis/isotopes');
      if (typeof item.markdown !== 'string') throw new Error('trait has no markdown');
      const parsed = traitFrontMatter(item.markdown);
      const kind = parsed?.record['isotope:trait_type'];
      const lineage = isRecord(parsed?.record.lineage) ? parsed.record.lineage : {};
      const parentId = Array.isArray(lineage.parent_ids) ? lineage.parent_ids[0] : undefined;
      if (!parsed || typeof kind !== 'string' || (typeof parentId !== 'string' && typeof parentId !== 'number')) {
        outcome.skipped += 1;
        continue;
      }
      const log = parsed.record['isotope:resonance_log'];
      const logEntry = Array.isArray(log) ? log[0] : undefined;
      const vector = numbers(item.embedding) ?? [];
      const match = findResonance(traits, kind, vector);
      if (match) {
        const current = traitFrontMatter(await files.readText(match.mdPath));
        if (!current) throw new Error(`resonating trait ${match.id} has no readable front matter`);
        const record = current.record;
        const ownLineage = isRecord(record.lineage) ? record.lineage : {};
        const parents = Array.isArray(ownLineage.parent_ids) ? [...ownLineage.parent_ids] : [];
        if (!parents.includes(parentId)) parents.push(parentId);
        record.lineage = { ...ownLineage, parent_ids: parents };
        const ownLog = Array.isArray(record['isotope:resonance_log']) ? [...(record['isotope:resonance_log'] as unknown[])] : [];
        if (logEntry !== undefined && !ownLog.some((entry) => isRecord(entry) && entry.event_id === parentId)) ownLog.push(logEntry);
        record['isotope:resonance_log'] = ownLog;
        const previous = typeof record.confidence === 'number' ? record.confidence : 0.4;
        const confidence = tierConfidence(match.tier, parents.length);
        record.confidence = confidence;
        record.updated_at = now().toISOString();
        await files.writeText(match.mdPath, traitText(record, current.body));
        outcome.merged += 1;
        if (previous < injectable_confidence && confidence >= injectable_confidence) {
          announce({ id: match.id, trait_type: kind, tier: match.tier, confidence, count: parents.length });
        }
        continue;
      }
      await files.writeText(joinVault(vaultPath, paths.md), item.markdown);
      await files.writeText(joinVault(vaultPath, paths.vec), JSON.stringify(vector));
      outcome.written += 1;
      const tier = parsed.record['isotope:tier'];
      if (isTier(tier)) traits.push({ id: paths.id, kind, tier, vector, mdPath: joinVault(vaultPath, paths.md) });
      // A trait delivered already confident enough is injectable from now on, as one that climbed there.
      const confidence = parsed.record.confidence;
      if (isTier(tier) && typeof confidence === 'number' && confidence >= injectable_confidence) {
        announce({ id: paths.id, trait_type: kind, tier, confidence, count: Array.isArray(lineage.parent_ids) ? lineage.parent_ids.length : 1 });
      }
    } catch (error) {
      outcome.skipped += 1;
      console.warn('[IsotopeConsolidate] isotope failed:', typeof item.path === 'string' ? item.path : '(no path)', error);
    }
  }
  return outcome;
}
