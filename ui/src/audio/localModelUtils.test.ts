import { describe, expect, it } from 'vitest';
import { chooseActiveModelId, formatModelSize, modelIdToTier, pickTranscriptionModel, type LocalModelInfo } from './localModelUtils';

function row(id: string, installed: boolean, recommended = id === 'whisper-large-v3-turbo'): LocalModelInfo {
  return {
    id,
    family: 'transcription',
    label: id,
    sizeBytes: 1,
    installed,
    installedBytes: installed ? 1 : null,
    partialBytes: null,
    desktopOnly: false,
    recommended,
  };
}

describe('model sizes', () => {
  it.each([
    { bytes: 1_624_555_275, text: '1.6 GB' },
    { bytes: 487_601_967, text: '488 MB' },
    { bytes: 999_999_999, text: '1000 MB' },
    { bytes: 1e9, text: '1.0 GB' },
    { bytes: 12_400_000_000, text: '12 GB' },
    { bytes: 0, text: '—' },
    { bytes: -5, text: '—' },
    { bytes: Number.POSITIVE_INFINITY, text: '—' },
    { bytes: Number.NaN, text: '—' },
  ])('$bytes → $text', ({ bytes, text }) => {
    expect(formatModelSize(bytes)).toBe(text);
  });
});

describe('tiers', () => {
  it.each([
    { id: 'whisper-small', tier: 'small' },
    { id: 'whisper-large-v3-turbo', tier: 'large_v3_turbo' },
    { id: 'tiny-whisper-x', tier: 'tiny_whisper_x' },
  ])('$id → $tier', ({ id, tier }) => {
    expect(modelIdToTier(id)).toBe(tier);
  });
});

describe('active model choice', () => {
  it.each([
    {
      name: 'both installed, none chosen',
      rows: [row('whisper-small', true), row('whisper-large-v3-turbo', true)],
      stored: null,
      id: 'whisper-large-v3-turbo',
    },
    { name: 'only small installed', rows: [row('whisper-small', true), row('whisper-large-v3-turbo', false)], stored: null, id: 'whisper-small' },
    { name: 'a stored choice', rows: [row('whisper-small', true), row('whisper-large-v3-turbo', true)], stored: 'whisper-small', id: 'whisper-small' },
    { name: 'nothing installed', rows: [row('whisper-small', false)], stored: null, id: null },
  ])('$name → $id', ({ rows, stored, id }) => {
    expect(chooseActiveModelId(rows, stored)).toBe(id);
  });
});

describe('transcription model', () => {
  it.each([
    { installed: ['whisper-small', 'whisper-large-v3-turbo'], active: null, id: 'whisper-large-v3-turbo' },
    { installed: ['whisper-small', 'whisper-large-v3-turbo'], active: 'whisper-small', id: 'whisper-small' },
    { installed: ['whisper-small'], active: 'whisper-large-v3-turbo', id: 'whisper-small' },
    { installed: ['whisper-tiny'], active: 'whisper-tiny', id: null },
    { installed: [], active: null, id: null },
  ])('$installed with active $active → $id', ({ installed, active, id }) => {
    expect(pickTranscriptionModel(installed, active)).toBe(id);
  });
});
