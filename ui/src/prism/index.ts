// The Vovov presentations UI: what other features may import.

export { persistPrismLangState } from './prismLangState';
export { hydratePrismLang, usePrismStore, type PrismLanguageFields, type PrismStore } from './prismStore';
export { resolveOutputLang } from './store/deckText';
export * from './deck';
export * from './render';
export * from './layouts';
export * from './assets';
export * from './surface';
export { PrismPanel } from './panel/LazyPrismPanel';
export { prismWindowHooks } from './panel/windowHooks';
