// The removable chips of a recall's filters: which catalog text names each filter, with what.
// A time range is named by the user's own words for it, so it needs no text of its own.

import type { MessageKey } from '../../i18n';
import type { RecallFilterKey, RecallFilters, RecallModality } from './recallTypes';

export interface FilterChip {
  readonly key: RecallFilterKey;
  /** Null when `words` is shown as it stands. */
  readonly message: MessageKey | null;
  readonly params: Readonly<Record<string, string>>;
  readonly words: string;
}

const chip = (key: RecallFilterKey, message: MessageKey | null, params: Record<string, string> = {}, words = ''): FilterChip => ({
  key,
  message,
  params,
  words,
});

const percent = (value: number) => `${Math.round(value * 100)}%`;

export function filterChips(filters: RecallFilters): FilterChip[] {
  const chips: FilterChip[] = [];
  if (filters.time_range)
    chips.push(chip('time_range', null, {}, filters.time_range.label || `${filters.time_range.from.slice(0, 10)} – ${filters.time_range.to.slice(0, 10)}`));
  if (filters.domain_raw) chips.push(chip('domain_raw', 'recall.filter_domain', { name: filters.domain_raw }));
  if (filters.project_raw) chips.push(chip('project_raw', 'recall.filter_project', { name: filters.project_raw }));
  if (filters.artifact_type) chips.push(chip('artifact_type', filters.artifact_type === 'crystal' ? 'recall.filter_crystals' : 'recall.filter_everything'));
  const band = filters.confidence_band;
  if (band && (band.min !== undefined || band.max !== undefined)) {
    if (band.max === undefined) chips.push(chip('confidence_band', 'recall.filter_verified'));
    else if (band.min === undefined) chips.push(chip('confidence_band', 'recall.filter_unverified'));
    else chips.push(chip('confidence_band', 'recall.filter_confidence', { min: percent(band.min), max: percent(band.max) }));
  }
  if (filters.status_raw) {
    chips.push(
      filters.status_raw === 'archived'
        ? chip('status_raw', 'recall.filter_archived')
        : chip('status_raw', 'recall.filter_status', { name: filters.status_raw }),
    );
  }
  return chips;
}

export const modality_labels: Readonly<Record<RecallModality, MessageKey>> = {
  image: 'recall.modality_image',
  audio: 'recall.modality_audio',
  video: 'recall.modality_video',
  document: 'recall.modality_document',
};
