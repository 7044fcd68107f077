export * from './hash';
export * from './slideTextSlots';
export * from './sidecar';
export * from './deckFiles';
