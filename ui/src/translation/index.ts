// On-device translation: what other features may import.

export {
  DeviceSystemDomainTranslator,
  SystemTranslationUnavailableError,
  TARGET_LANGUAGE_BY_LOCALE,
  type ProgressListener,
  type TranslationProgress,
} from './DeviceSystemDomainTranslator';
