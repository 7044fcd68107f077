// The languages the settings know: the five interface locales and the twelve main output
// languages ("auto" and the eleven deck languages), with the validators every write applies.

export const system_ui_locales = ['en', 'zh-CN', 'zh-TW', 'ja', 'ko'] as const;
export type SystemUiLocale = (typeof system_ui_locales)[number];

export const system_ai_output_languages = ['auto', 'en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'fr', 'de', 'es', 'pt', 'ru', 'ar'] as const;
export type SystemAiOutputLanguage = (typeof system_ai_output_languages)[number];

export const appearance_theme_modes = ['dark', 'light', 'system'] as const;
export type AppearanceThemeMode = (typeof appearance_theme_modes)[number];

export interface LanguageOption {
  readonly value: string;
  /** Absent for "auto", whose label comes from the catalog. */
  readonly nativeLabel?: string;
}

const native_labels: Readonly<Record<string, string>> = {
  en: 'English',
  'zh-CN': '简体中文',
  'zh-TW': '繁體中文',
  ja: '日本語',
  ko: '한국어',
  fr: 'Français',
  de: 'Deutsch',
  es: 'Español',
  pt: 'Português',
  ru: 'Русский',
  ar: 'العربية',
};

export const ui_locale_options: readonly LanguageOption[] = system_ui_locales.map((value) => ({ value, nativeLabel: native_labels[value] }));
export const output_language_options: readonly LanguageOption[] = system_ai_output_languages.map((value) =>
  value === 'auto' ? { value } : { value, nativeLabel: native_labels[value] },
);
export const prism_language_options: readonly LanguageOption[] = output_language_options.filter((option) => option.value !== 'auto');

export function isSystemUiLocale(value: unknown): value is SystemUiLocale {
  return typeof value === 'string' && (system_ui_locales as readonly string[]).includes(value);
}

export function isSystemAiOutputLanguage(value: unknown): value is SystemAiOutputLanguage {
  return typeof value === 'string' && (system_ai_output_languages as readonly string[]).includes(value);
}

export function isPrismLanguage(value: unknown): boolean {
  return isSystemAiOutputLanguage(value) && value !== 'auto';
}

function validator<T>(accepts: (value: unknown) => value is T, message: string): (value: unknown) => T {
  return (value) => {
    if (!accepts(value)) throw new TypeError(message);
    return value;
  };
}

export const validateAppearanceThemeMode = validator(
  (value): value is AppearanceThemeMode => typeof value === 'string' && (appearance_theme_modes as readonly string[]).includes(value),
  'Invalid appearance theme mode.',
);
export const validateSystemUiLocale = validator(isSystemUiLocale, 'Invalid system UI locale.');
export const validateSystemAiOutputLanguage = validator(isSystemAiOutputLanguage, 'Invalid system AI output language.');

const inRange =
  (low: number, high: number) =>
  (value: unknown): value is number =>
    typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high;

export const validateEditorFontSize = validator(inRange(12, 32), 'Invalid editor font size.');
export const validateEditorLineHeight = validator(inRange(1, 3), 'Invalid editor line height.');
export const validateEditorSpellCheck = validator((value): value is boolean => typeof value === 'boolean', 'Invalid editor spell-check preference.');

export interface PrismLanguageState {
  readonly deckLang: string;
  readonly userOverride: boolean;
  readonly syncDismissed: boolean;
}

export function validatePrismLanguageState(value: unknown): PrismLanguageState {
  if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
    const keys = Object.keys(value).sort();
    const { deckLang, userOverride, syncDismissed } = value as Record<string, unknown>;
    if (
      keys.join(',') === 'deckLang,syncDismissed,userOverride' &&
      isPrismLanguage(deckLang) &&
      typeof userOverride === 'boolean' &&
      typeof syncDismissed === 'boolean'
    ) {
      return Object.freeze({ deckLang: deckLang as string, userOverride, syncDismissed });
    }
  }
  throw new TypeError('Invalid Vovov language state.');
}

export function defaultPrismLanguageState(locale: SystemUiLocale): PrismLanguageState {
  return Object.freeze({ deckLang: locale, userOverride: false, syncDismissed: false });
}

export interface PrismLanguageBootSnapshot {
  readonly version: 1;
  readonly state: PrismLanguageState;
}

export function createPrismLanguageBootSnapshot(state: PrismLanguageState): PrismLanguageBootSnapshot {
  return Object.freeze({ version: 1 as const, state: validatePrismLanguageState(state) });
}

export function decodePrismLanguageBootSnapshot(raw: unknown): PrismLanguageBootSnapshot | undefined {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return undefined;
  const record = raw as Record<string, unknown>;
  if (Object.keys(record).sort().join(',') !== 'state,version' || record.version !== 1) return undefined;
  try {
    return createPrismLanguageBootSnapshot(record.state as PrismLanguageState);
  } catch {
    return undefined;
  }
}
