// The Vovov presentations UI: what other features may import.

export { usePrismStore, type PrismLanguageFields, type PrismStore } from './prismStore';
