// The compatibility adapters of the theme and typography verticals. Unlike the generic adapter
// they keep the legacy key in step: a write commits the typed record and the plain legacy value
// together, a removal leaves a tombstone and deletes the legacy key, so builds that only know
// the legacy keys keep seeing the user's choice.

import {
  adapterFailure,
  createSettingsDeletionEnvelope,
  createSettingsValueEnvelope,
  readTypedRecordContent,
  readAnswer,
  missing_read,
  persisted,
  settingsDocumentValueKey,
  valueRead,
  type AdapterCall,
  type AdapterFailure,
  type AdapterReadResult,
  type AdapterWriteResult,
  type SettingDefinition,
  type SettingStorageAdapter,
  type SettingsDocument,
  type SettingValue,
} from '../typed';
import { appearance_theme_adapter_id, appearance_theme_definition, editor_typography_adapter_id, editor_typography_definitions } from './definitions';

interface VerticalFamily {
  readonly id: string;
  readonly definitions: readonly SettingDefinition[];
  readonly legacyKeys: Readonly<Record<string, string>>;
  readonly marker: string;
  readonly message: string;
}

export const appearance_theme_marker = 'quorvantis.settings.vertical.appearanceTheme.v1';
export const editor_typography_marker = 'quorvantis.settings.vertical.editorTypography.v1';

export const appearance_theme_family: VerticalFamily = {
  id: appearance_theme_adapter_id,
  definitions: [appearance_theme_definition],
  legacyKeys: { [appearance_theme_definition.id]: 'theme' },
  marker: appearance_theme_marker,
  message: 'The appearance preference could not be stored.',
};

export const editor_typography_family: VerticalFamily = {
  id: editor_typography_adapter_id,
  definitions: editor_typography_definitions,
  legacyKeys: {
    'editor.typography.fontSize': 'editorFontSize',
    'editor.typography.lineHeight': 'editorLineHeight',
    'editor.spellCheck.enabled': 'editorSpellCheck',
  },
  marker: editor_typography_marker,
  message: 'The editor preference could not be stored.',
};

const scalar_fields = [
  'id',
  'owner',
  'domain',
  'kind',
  'scope',
  'defaultValue',
  'storageAdapter',
  'sensitivity',
  'applyMode',
  'visibility',
  'syncPolicy',
  'resetPolicy',
  'introducedIn',
  'validate',
] as const;

const sameList = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((item, idx) => item === b[idx]);

/** A definition equal field by field to a built-in one; a look-alike with another rule is refused. */
function matchesBuiltIn(definition: SettingDefinition, builtIn: SettingDefinition): boolean {
  if (typeof definition !== 'object' || definition === null) return false;
  const prototype = Object.getPrototypeOf(definition);
  if (prototype !== Object.prototype && prototype !== null) return false;
  const keys = Object.keys(definition).sort();
  if (!sameList(keys, Object.keys(builtIn).sort())) return false;
  return (
    scalar_fields.every((field) => definition[field] === builtIn[field]) &&
    sameList(definition.platforms, builtIn.platforms) &&
    sameList(definition.searchKeywords, builtIn.searchKeywords)
  );
}

/** The value when the definition's rule returns it unchanged, else undefined. */
export function validVerticalValue(definition: SettingDefinition, value: unknown): SettingValue | undefined {
  try {
    const checked = definition.validate ? definition.validate(value as SettingValue) : value;
    return Object.is(checked, value) ? (value as SettingValue) : undefined;
  } catch {
    return undefined;
  }
}

export class VerticalCompatibilityAdapter implements SettingStorageAdapter {
  readonly id: string;
  readonly scopes = Object.freeze(['device'] as const);

  constructor(
    private readonly family: VerticalFamily,
    private readonly document: SettingsDocument,
  ) {
    this.id = family.id;
  }

  private fail(code: Parameters<typeof adapterFailure>[0], retryable: boolean): AdapterFailure {
    return adapterFailure(code, this.family.message, retryable);
  }

  private admit({ definition, context }: AdapterCall): { key: string; legacyKey: string; builtIn: SettingDefinition } | AdapterFailure {
    const builtIn = this.family.definitions.find((candidate) => candidate.id === definition?.id);
    if (!builtIn || !matchesBuiltIn(definition, builtIn) || !definition.platforms.includes(context.platform)) {
      return this.fail('invalid-context', false);
    }
    const key = settingsDocumentValueKey(definition, context);
    if (key === undefined) return this.fail('invalid-context', false);
    return { key, legacyKey: this.family.legacyKeys[builtIn.id]!, builtIn };
  }

  async read(call: AdapterCall): Promise<AdapterReadResult> {
    const admitted = this.admit(call);
    if ('ok' in admitted) return admitted;
    try {
      const typed = await this.document.get(admitted.key);
      if (typed !== undefined) {
        const content = readTypedRecordContent(typed, 1, (value) => validVerticalValue(admitted.builtIn, value) !== undefined);
        return content ? readAnswer(content) : this.fail('corrupt-data', false);
      }
      const legacy = await this.document.get(admitted.legacyKey);
      if (legacy === undefined) return missing_read;
      const valid = validVerticalValue(admitted.builtIn, legacy);
      return valid === undefined ? this.fail('corrupt-data', false) : valueRead(valid, 0);
    } catch {
      return this.fail('read-failed', true);
    }
  }

  async write(call: AdapterCall & { readonly value: SettingValue }): Promise<AdapterWriteResult> {
    const admitted = this.admit(call);
    if ('ok' in admitted) return admitted;
    const value = validVerticalValue(admitted.builtIn, call.value);
    if (value === undefined) return this.fail('write-failed', false);
    try {
      await this.document.commit([
        { type: 'set', key: admitted.key, value: createSettingsValueEnvelope(value) as unknown as SettingValue },
        { type: 'set', key: admitted.legacyKey, value },
      ]);
      return persisted(admitted.builtIn.id);
    } catch {
      return this.fail('write-failed', true);
    }
  }

  async remove(call: AdapterCall): Promise<AdapterWriteResult> {
    const admitted = this.admit(call);
    if ('ok' in admitted) return admitted;
    try {
      await this.document.commit([
        { type: 'set', key: admitted.key, value: createSettingsDeletionEnvelope() as unknown as SettingValue },
        { type: 'delete', key: admitted.legacyKey },
      ]);
      return persisted(admitted.builtIn.id);
    } catch {
      return this.fail('remove-failed', true);
    }
  }
}

export class AppearanceThemeCompatibilityAdapter extends VerticalCompatibilityAdapter {
  constructor(document: SettingsDocument) {
    super(appearance_theme_family, document);
  }
}

export class EditorTypographyCompatibilityAdapter extends VerticalCompatibilityAdapter {
  constructor(document: SettingsDocument) {
    super(editor_typography_family, document);
  }
}
