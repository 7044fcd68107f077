export * from './memoryInjection';
export * from './contextBlocks';
export * from './searchService';
export * from './chatRecall';
export * from './productKnowledge';
