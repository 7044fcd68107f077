// For tests: crystal index rows and cards with defaults, so a case names only what it is about.

import type { CrystalIndexEntry } from '../../shell';
import { mapCrystalEntry, type CrystalCard } from './crystalCards';

export function crystalRow(fields: Partial<CrystalIndexEntry> & { file_path: string }): CrystalIndexEntry {
  return {
    revision_marker: 'sha256:0000000000000000',
    crystal_type: 'crystal',
    status: 'active',
    confidence: 0.5,
    domain: [],
    connections: [],
    quor_id: '',
    lineage_parents: [],
    title: '',
    created_at: '',
    updated_at: '',
    lineage_source: '',
    original_file: '',
    origin_source: '',
    ...fields,
  };
}

export function crystalCard(path: string, fields: Partial<CrystalCard> = {}): CrystalCard {
  return { ...mapCrystalEntry(crystalRow({ file_path: path })), ...fields };
}
