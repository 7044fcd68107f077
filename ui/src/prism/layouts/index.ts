export * from './categories';
export * from './layoutRegistry';
export type { SlotLayoutSource } from './slotLayoutSource';
