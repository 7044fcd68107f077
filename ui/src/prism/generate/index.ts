// Generated decks: the task client, the quality gate, the hand-off and the generating view.
// The view itself is loaded on demand by the panel.

export * from './qualityGate';
export * from './PrismTaskService';
export { startWizardGeneration, cancelWizardGeneration, loadAssembledDeck, useDeckReadyNotice } from './wizardRun';
export { readPendingGeneration, clearPendingGeneration, resumePendingGeneration, PENDING_TASK_KEY, PENDING_PARAMS_KEY } from './pendingGeneration';
export { DeckReadyNotice } from './DeckReadyNotice';
