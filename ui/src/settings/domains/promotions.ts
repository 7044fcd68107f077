// One-time promotion of the theme and typography legacy keys into typed records. A marker with
// the integer 1 records that the promotion ran; the records and the marker land in one commit,
// so a failed promotion leaves nothing half-done.

import {
  decodeSettingsDeletionEnvelope,
  decodeSettingsValueEnvelope,
  createSettingsValueEnvelope,
  settingsDocumentValueKey,
  type SettingsContext,
  type SettingsDocument,
  type SettingsMutation,
  type SettingValue,
} from '../typed';
import { appearance_theme_family, editor_typography_family, validVerticalValue } from './verticalCompatibilityAdapter';

type PromotionCode = 'invalid-marker' | 'invalid-context' | 'corrupt-canonical' | 'commit-failed' | 'read-failed';

export class AppearanceThemePromotionError extends Error {
  constructor(readonly code: PromotionCode) {
    super(`Appearance theme promotion failed: ${code}`);
    this.name = 'AppearanceThemePromotionError';
  }
}

export class EditorTypographyPromotionError extends Error {
  constructor(readonly code: PromotionCode) {
    super(`Editor typography promotion failed: ${code}`);
    this.name = 'EditorTypographyPromotionError';
  }
}

class PromotionStop {
  constructor(readonly code: PromotionCode) {}
}

async function promote(
  family: typeof appearance_theme_family,
  document: SettingsDocument,
  context: SettingsContext,
  makeError: (code: PromotionCode) => Error,
): Promise<void> {
  try {
    const marker = await document.get(family.marker);
    if (marker === 1) return;
    if (marker !== undefined) throw new PromotionStop('invalid-marker');
    const mutations: SettingsMutation[] = [];
    for (const definition of family.definitions) {
      const key = settingsDocumentValueKey(definition, context);
      if (key === undefined) throw new PromotionStop('invalid-context');
      const typed = await document.get(key);
      if (typed !== undefined) {
        const envelope = decodeSettingsValueEnvelope(typed);
        const sound = decodeSettingsDeletionEnvelope(typed) || (envelope && validVerticalValue(definition, envelope.value) !== undefined);
        if (!sound) throw new PromotionStop('corrupt-canonical');
        continue;
      }
      const legacy = await document.get(family.legacyKeys[definition.id]!);
      const valid = legacy === undefined ? undefined : validVerticalValue(definition, legacy);
      if (valid !== undefined) mutations.push({ type: 'set', key, value: createSettingsValueEnvelope(valid) as unknown as SettingValue });
    }
    mutations.push({ type: 'set', key: family.marker, value: 1 });
    try {
      await document.commit(mutations);
    } catch {
      throw new PromotionStop('commit-failed');
    }
  } catch (error) {
    throw makeError(error instanceof PromotionStop ? error.code : 'read-failed');
  }
}

export function promoteAppearanceThemePreference(document: SettingsDocument, context: SettingsContext): Promise<void> {
  return promote(appearance_theme_family, document, context, (code) => new AppearanceThemePromotionError(code));
}

export function promoteEditorTypographyPreferences(document: SettingsDocument, context: SettingsContext): Promise<void> {
  return promote(editor_typography_family, document, context, (code) => new EditorTypographyPromotionError(code));
}
