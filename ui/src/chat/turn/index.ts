// One chat turn: its parameters, the answer as it streams, and the texts the turn leaves in it.

export * from './chatPayload';
export * from './turnTexts';
export * from './answerSlots';
export * from './sendTurn';
export * from './cardDecision';
export * from './recovery';
export * from './artifactGate';
export * from './voiceTurn';
